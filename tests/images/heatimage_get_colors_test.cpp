/*
 * Checks the colour settings of a heat image by type, and the conversion of signal strengths into
 * 32 discrete levels with a colour index for each. The first part reads limits, colour map and
 * blank index from a type number. The second turns a map into levels and a table map_y, so that a
 * level looks up its colour in two steps. One test ties both ways of colouring together by
 * comparing the result with the tables that the heat image itself uses.
 */
#include "images/heatimage_get_colors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "images/heatmap_generate_heatimage_impl.hpp"
#include "runtime/error.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::EngineError;
using runtime::Value;

std::vector<double> doubles(const Value& v) { return v.to_doubles(); }

TEST(HeatimageGetColors, GivesTheLimitsMapAndBlankOfTypes0To2) {
    const HeatimageColors c0 = heatimage_get_colors(Value::scalar(0));
    // The limits are the strengths of the first and last colour row: -35 - (-86) = 51, so rows 0
    // to 51 hold colours and row 52 is black padding.
    EXPECT_EQ(doubles(c0.mapLimits), (std::vector<double>{-86, -35}));
    EXPECT_EQ(c0.blankIndex.scalar_value(), 0);
    const auto m0 = c0.mapColormap.view<double>();
    ASSERT_EQ(c0.mapColormap.dims(), Dims(256, 3));
    EXPECT_EQ(m0(0, 0) + m0(0, 1) + m0(0, 2), 3.0);  // white
    EXPECT_EQ(m0(1, 2), 0.44314);                   // rssi row 6
    EXPECT_EQ(m0(51, 0), 0.5);                      // rssi row 56
    EXPECT_EQ(m0(52, 0) + m0(52, 1) + m0(52, 2), 0.0);

    const HeatimageColors c1 = heatimage_get_colors(Value::scalar(1));
    EXPECT_EQ(doubles(c1.mapLimits), (std::vector<double>{0, 20}));
    EXPECT_EQ(c1.blankIndex.scalar_value(), 20);
    EXPECT_EQ(c1.mapColormap.view<double>()(20, 2), 1.0);

    const HeatimageColors c2 = heatimage_get_colors(Value::scalar(2));
    EXPECT_EQ(doubles(c2.mapLimits), (std::vector<double>{0, 12}));
    EXPECT_EQ(c2.mapColormap.view<double>()(12, 1), 1.0);   // rate row 12: yellow
    EXPECT_EQ(c2.mapColormap.view<double>()(13, 0), 0.0);   // no row 13

    // An unknown, empty, text or non-scalar type is no error. It falls back to limits of 0, a
    // white first row and black for the rest; the row {0, 1} does so although both of its elements
    // are known types.
    for (const Value& other : {Value::scalar(5), Value(), Value::text("x"), Value::row({0, 1})}) {
        const HeatimageColors c = heatimage_get_colors(other);
        EXPECT_EQ(doubles(c.mapLimits), (std::vector<double>{0, 0}));
        EXPECT_EQ(c.blankIndex.scalar_value(), 0);
        const auto m = c.mapColormap.view<double>();
        EXPECT_EQ(m(0, 0) + m(0, 1) + m(0, 2), 3.0);
        double rest = 0;
        // Colour channels are not negative, so a sum of 0 means that rows 1 to 255 are black.
        for (std::size_t k = 1; k < 256; ++k) rest += m(k, 0) + m(k, 1) + m(k, 2);
        EXPECT_EQ(rest, 0.0);
    }
}

// The defaults [0 12] and blank 0 are the settings under which the colours equal those of the heat
// image.
HeatimageRate convert(const Value& map, double type, const Value& range, const Value& limits = Value::row({0, 12}),
                      double blank = 0) {
    return heatmap_convert_to_heatimage_rate(map, Value::scalar(type), range, limits, Value::scalar(blank));
}

std::vector<double> colours_of(const HeatimageRate& r) {
    std::vector<double> out;
    const auto y = r.map_y.to_doubles();
    // Levels count from 1, hence the - 1. A level of 0 would wrap to a huge index, so this relies
    // on the conversion keeping levels at 1 or more.
    for (double level : r.heatimage_discrete.to_doubles()) out.push_back(y[static_cast<std::size_t>(level) - 1]);
    return out;
}

TEST(HeatmapConvertToHeatimageRate, LevelsAndRateColours) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A level is the strength rounded, plus 81, held between 1 and 32. So -73 gives 8 and -40
    // gives 41, cut to 32. Halves round away from zero after the shift: -72.5 becomes 8.5 and then
    // 9. NaN takes level 1, the same as a very weak signal.
    const Value map = Value::row({-73, -72, -53, -40, -72.5, -79.5, -79.6, -49.5, -49.6, nan});
    const HeatimageRate r = convert(map, 2, Value::row({0, 54}));
    EXPECT_EQ(doubles(r.heatimage_discrete), (std::vector<double>{8, 9, 28, 32, 9, 2, 1, 32, 31, 1}));
    EXPECT_EQ(colours_of(r), (std::vector<double>{0, 5, 12, 12, 5, 0, 0, 12, 12, 0}));
    EXPECT_EQ(r.map_x.dims(), Dims(32, 1));
    EXPECT_EQ(r.map_x.number_at(31), 32);
    EXPECT_EQ(r.heatimage_discrete.dims(), map.dims());

    // Type 4 inside [12 24]: 12, 18 and 24 Mbit/s only.
    const HeatimageRate r4 = convert(Value::scalar(-70), 4, Value::row({12, 24}));
    std::vector<double> want(32, 0);
    // Element k belongs to level k + 1, so want[10] is level 11, or -70 dBm. Rates above 24 are
    // left out, and the colour of 24 carries on up to level 32.
    want[10] = 7;
    for (int k = 11; k < 14; ++k) want[static_cast<std::size_t>(k)] = 8;
    for (int k = 14; k < 32; ++k) want[static_cast<std::size_t>(k)] = 9;
    EXPECT_EQ(doubles(r4.map_y), want);

    // Type 3 from another base, and a range that selects no rate.
    const HeatimageRate r3 = convert(Value::scalar(-70), 3, Value::row({0, 11}), Value::row({20, 99}), 7);
    EXPECT_EQ(r3.map_y.number_at(2), 7);
    EXPECT_EQ(r3.map_y.number_at(3), 21);
    EXPECT_EQ(r3.map_y.number_at(31), 24);
    const HeatimageRate none = convert(Value::scalar(-70), 4, Value::row({100, 200}), Value::row({0, 12}), 3);
    EXPECT_EQ(doubles(none.map_y), std::vector<double>(32, 3));

    // An int8 map keeps its class.
    const Value int8_map = Value::from_vector<std::int8_t>(Dims(1, 3), {-128, -72, 100});
    const HeatimageRate ri = convert(int8_map, 2, Value::row({0, 54}));
    EXPECT_EQ(ri.heatimage_discrete.class_id(), ClassId::Int8);
    EXPECT_EQ(doubles(ri.heatimage_discrete), (std::vector<double>{1, 9, 32}));
}

// With [0 12], blank 0 and every rate selected, the colours are those of the
// heat image's types 2, 3 and 4 at every whole dBm.
TEST(HeatmapConvertToHeatimageRate, AgreesWithTheHeatImageRateTypes) {
    std::vector<double> dbm;
    // The span runs past both ends of the 32 levels, -80 and -49 dBm, so the cut at level 1 and
    // level 32 is compared too.
    for (int v = -100; v <= -20; ++v) dbm.push_back(v);
    for (int type : {2, 3, 4}) {
        const HeatimageRate r = convert(Value::col(dbm), type, Value::row({0, 1000}));
        // The range up to 1000 takes in the rates of the three types, so no colour is blanked on
        // either side.
        const Value tables = type_get_parameters(Value::scalar(type), Value::row({0, 1000})).map_xyi;
        const Value img = heatmap_map(Value::col(dbm), tables);
        EXPECT_EQ(colours_of(r), img.to_doubles()) << "type " << type;
    }
}

TEST(HeatmapConvertToHeatimageRate, Errors) {
    struct Case {
        Value map, type, limits;
        std::string id, message;
    } cases[] = {
        {Value(), Value::scalar(2), Value::row({0, 12}), "heatmap_convert_to_heatimage_rate03:system",
         "Unexpected heatmap: expected non-empty MxN numeric; observed double[0,0] = []"},
        {Value::text("ab"), Value::scalar(2), Value::row({0, 12}), "heatmap_convert_to_heatimage_rate03:system",
         "Unexpected heatmap: expected non-empty MxN numeric; observed char[1,2] = 'ab'"},
        {Value::scalar(-70), Value::scalar(0), Value::row({0, 12}), "heatmap_convert_to_heatimage_rate04:system",
         "Unexpected type: expected 2, 3 or 4; observed double[1,1] = [0]"},
        {Value::scalar(-70), Value::row({2, 3}), Value::row({0, 12}), "heatmap_convert_to_heatimage_rate04:system",
         "Unexpected type: expected 2, 3 or 4; observed double[1,2] = [2  3]"},
        {Value::scalar(-70), Value::scalar(2), Value::row({0, 13}), runtime::ids::dims,
         "Unexpected mapLimits double[1,2] = [0  13]: its colour indices do not match the 8 rates"},
        {Value::scalar(-70), Value::scalar(4), Value::row({0, 11}), runtime::ids::dims,
         "Unexpected mapLimits double[1,2] = [0  11]: its colour indices do not match the 12 rates"},
        {Value::scalar(-70), Value::scalar(2), Value::scalar(0), runtime::ids::index,
         "Unexpected mapLimits: expected at least 2 elements; observed double[1,1] = [0]"},
    };
    for (const Case& c : cases) {
        try {
            heatmap_convert_to_heatimage_rate(c.map, c.type, Value::row({0, 54}), c.limits, Value::scalar(0));
            // ADD_FAILURE records the failure and the loop goes on, so one case that does not
            // throw leaves the others to be tested.
            ADD_FAILURE() << "expected " << c.id;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.identifier(), c.id);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Type 3 takes its four indices from mapLimits(1) alone.
    EXPECT_NO_THROW(convert(Value::scalar(-70), 3, Value::row({0, 54}), Value::row({0, 3})));
}

}  // namespace
}  // namespace halqon::images
