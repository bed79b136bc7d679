/*
 * Checks the step that turns a map of signal values into an indexed heat image and writes it to a
 * file. Values are looked up in tables chosen by display type, where an optional range blanks the
 * rows outside it. The tests begin with the tables themselves, go on to the lookup, the
 * transposition and the empty map, and then cover input checks, failed writes and runs without
 * checks. A request passes its checks first, is coloured next and is written last, so a refused
 * input leaves the folder empty.
 */
#include "common/parameter_override.hpp"
#include "images/heatmap_generate_heatimage_impl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "images/heatimage_tables.hpp"
#include "runtime/error.hpp"
#include "runtime/image_read_back.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::EngineError;
using runtime::Value;
using test::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value T(const std::string& s) { return Value::text(s); }

using halqon::testing::ChecksOff;

TEST(HeatimageTables, HaveTheirRowCountsAndStrictlyRisingIndices) {
    // One entry for each type from 0 to 14. The last table has a single row.
    const std::size_t rows[kDisplayTypeCount] = {52, 21, 9, 5, 13, 55, 57, 9, 11, 11, 11, 13, 13, 21, 1};
    for (int t = 0; t < kDisplayTypeCount; ++t) {
        // A row pairs a threshold x with a colour index i. The lookup needs x to rise strictly,
        // since a value between two rows belongs to the lower one.
        const auto& table = map_xyi_list[static_cast<std::size_t>(t)];
        ASSERT_EQ(table.size(), rows[t]) << "type " << t;
        EXPECT_EQ(table[0].i, 0) << "type " << t;
        for (std::size_t k = 1; k < table.size(); ++k) {
            EXPECT_LT(table[k - 1].x, table[k].x) << "type " << t << " row " << k;
            EXPECT_LT(table[k - 1].i, table[k].i) << "type " << t << " row " << k;
        }
        EXPECT_EQ(blank_idx0_list[static_cast<std::size_t>(t)][0], t);
        // Type 1 is the exception with blank 20: there 0 is a real value at the start of the
        // scale.
        EXPECT_EQ(blank_idx0_list[static_cast<std::size_t>(t)][1], t == 1 ? 20 : 0);
    }
}

struct LookupCase {
    int type;
    Value range;
    std::vector<double> values;
    std::vector<int> indices;
};

// Colours a column of bins (one x bin per value) and writes it.
TEST(HeatmapGenerateHeatimage, LooksUpEachValueThroughItsTypesTables) {
    ScratchDir dir;
    const Value none;
    // A value takes the highest index among the rows at or below it. In type 0 with the range [-80
    // -60], -35 therefore keeps 31, the index of -60. In type 1 with [5 15] the blanked row at 0
    // already holds 20, so even 7 gives 20. A reversed range selects no row, and the result is
    // blank throughout.
    const LookupCase cases[] = {
        {0, none, {-90, -86, -85, -60.5, -35, -20, 0, 5, kNaN}, {0, 0, 6, 30, 56, 56, 56, 56, 0}},
        {0, Value::row({-80, -60}), {-85, -80, -70, -60, -50, -35}, {0, 11, 21, 31, 31, 31}},
        {0, Value::row({-40, -80}), {-86, -70, -50, -35}, {0, 0, 0, 0}},
        {1, none, {-1, 0, 7, 15, 16, 20, 25, kNaN}, {0, 0, 7, 15, 20, 20, 20, 0}},
        {1, Value::row({5, 15}), {-3, 0, 4, 7, 15, 20}, {20, 20, 20, 20, 20, 20}},
        {1, Value::row({15, 0}), {0, 10, 20}, {20, 20, 20}},
        {2, none, {-80, -74, -73, -72, -68, -53, -10, kNaN}, {0, 0, 0, 5, 8, 12, 12, 0}},
        // 11n bins (0 or more) read the own table at value - 128; NaN is no 11n bin.
        {5, none, {-87, 41, -88, 40, -35, 93, kNaN}, {0, 4, 0, 3, 56, 56, 0}},
        {7, none, {-50, 78, -77, 51, 0.4, -0.4, kNaN}, {12, 13, 0, 0, 0, 0, 0}},
        {13, none, {-5, 39, 40, 56, 99, 100, 150}, {0, 0, 1, 3, 19, 20, 20}},
        // Rounding at the halves, infinities and values far beyond every table.
        {0, none, {-85.5, -85.49999999999999, kInf, -kInf, 1e300, -1e300, 3e9}, {0, 6, 56, 0, 56, 0, 56}},
        {5, none, {0.5, -0.5, 0.49999999999999994, kInf, -kInf, 127.5, 3e9}, {0, 56, 0, 56, 0, 56, 56}},
    };
    for (const LookupCase& c : cases) {
        const std::string type = std::to_string(c.type);
        SCOPED_TRACE(std::string("type ").append(type));
        // The first dimension of the map is x, so a column of N values becomes an image of one row
        // and N columns.
        const Value map = Value::col(c.values);
        const std::string path = dir / std::string("t").append(type).append(".png");
        // Rounding comes before the choice of table. In type 5, -0.5 rounds away from zero to -1,
        // is not an 11n bin and gives 56; in type 7, -0.4 rounds to 0, counts as an 11n bin at
        // -128 and gives 0.
        const HeatimageResult r = heatmap_generate_heatimage_impl(map, T(path), Value::scalar(c.type), c.range);
        ASSERT_EQ(r.heatimage.class_id(), ClassId::UInt8);
        ASSERT_EQ(r.heatimage.dims(), Dims(1, c.values.size()));
        const auto got = r.heatimage.view<std::uint8_t>();
        for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(got[k], c.indices[k]) << "value " << c.values[k];
        // The file must hold the same indices as the returned image, in the same order.
        const test::IndexedImage file = test::read_png(path);
        EXPECT_EQ(file.indices, std::vector<std::uint8_t>(got.begin(), got.end()));
    }
}

TEST(HeatmapGenerateHeatimage, ReadsInt8MapsAsTheirValues) {
    ScratchDir dir;
    // The two ends of int8 are included because the shift by 128 leaves them exposed: 127 is -1
    // dBm as an 11n bin and gives 56, while -128 is negative and reads the base table as a very
    // weak signal, index 0. 41 means -87 dBm in type 5 but a strong signal in type 0.
    std::vector<std::int8_t> v = {-85, -86, -35, 41, -128, 127};
    const Value map = Value::from_vector<std::int8_t>(Dims(6, 1), v);
    // The .gif and .tif names send the other two file formats through the writer as well.
    const auto r0 = heatmap_generate_heatimage_impl(map, T(dir / "a.gif"), Value::scalar(0), Value());
    const auto r5 = heatmap_generate_heatimage_impl(map, T(dir / "b.tif"), Value::scalar(5), Value());
    const std::vector<std::uint8_t> want0 = {6, 0, 56, 56, 0, 56}, want5 = {6, 0, 56, 4, 0, 56};
    EXPECT_EQ(std::vector<std::uint8_t>(r0.heatimage.view<std::uint8_t>().begin(), r0.heatimage.view<std::uint8_t>().end()), want0);
    EXPECT_EQ(std::vector<std::uint8_t>(r5.heatimage.view<std::uint8_t>().begin(), r5.heatimage.view<std::uint8_t>().end()), want5);
}

TEST(HeatmapGenerateHeatimage, TransposesSoThatTheFirstRowIsTheSmallestY) {
    ScratchDir dir;
    // 3 x bins by 2 y bins.
    const Value map = Value::matrix_rows(3, 2, {-85, -60, -70, -50, -40, -86});
    const std::string path = dir / "map.png";
    const auto r = heatmap_generate_heatimage_impl(map, T(path), Value::scalar(0), Value());
    ASSERT_EQ(r.heatimage.dims(), Dims(2, 3));
    const auto img = r.heatimage.view<std::uint8_t>();
    const int want[2][3] = {{6, 21, 51}, {31, 41, 0}};
    const test::IndexedImage file = test::read_png(path);
    for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t x = 0; x < 3; ++x) {
            EXPECT_EQ(img(y, x), want[y][x]) << y << "," << x;
            EXPECT_EQ(file.at(y, x), want[y][x]) << y << "," << x;
        }
    // The colour map is the type's, padded with black.
    ASSERT_EQ(r.heatimage_colormap.dims(), Dims(256, 3));
    const auto cm = r.heatimage_colormap.view<double>();
    // The map is addressed by index directly: row 1 is the colour of index 1, and row 56 that of
    // the strongest signal.
    EXPECT_EQ(cm(1, 0), 0.1765);
    EXPECT_EQ(cm(56, 0), 0.5);
    EXPECT_EQ(cm(57, 0) + cm(57, 1) + cm(57, 2) + cm(255, 0), 0.0);
    // 0.5 * 255 = 127.5 is stored as 128 in the file.
    EXPECT_EQ(file.palette[56], (std::array<unsigned, 3>{128, 0, 0}));
}

TEST(HeatmapGenerateHeatimage, AnEmptyMapIsOneWhiteBin) {
    ScratchDir dir;
    // Three kinds of empty: no size, no x bins and no y bins. They share one result whatever their
    // class or remaining dimension.
    for (const Value& empty : {Value(), Value::zeros(0, 4), Value::empty_of(ClassId::Int8, Dims(3, 0))}) {
        const std::string path = dir / "empty.png";
        const auto r = heatmap_generate_heatimage_impl(empty, T(path), Value::scalar(2), Value::row({0, 54}));
        ASSERT_EQ(r.heatimage.dims(), Dims(1, 1));
        EXPECT_EQ(r.heatimage.view<std::uint8_t>()[0], 0);
        const test::IndexedImage file = test::read_png(path);
        ASSERT_EQ(file.rows * file.cols, 1u);
        EXPECT_EQ(file.at(0, 0), 0);
        EXPECT_EQ(file.palette[0], (std::array<unsigned, 3>{255, 255, 255}));
        // The palette beyond white is black, so the colours of type 2 are not used for an empty
        // map.
        for (std::size_t k = 1; k < 256; ++k) ASSERT_EQ(file.palette[k], (std::array<unsigned, 3>{0, 0, 0})) << k;
    }
}

// Compares the whole message, so the description of the observed value is checked along with the
// identifier. A call that succeeds is recorded as a failure.
void expect_error(const Value& heatmap, const Value& filename, const Value& type, const Value& range,
                  const std::string& id, const std::string& message) {
    try {
        heatmap_generate_heatimage_impl(heatmap, filename, type, range);
        ADD_FAILURE() << "expected " << id;
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), id);
        EXPECT_EQ(e.message(), message);
    }
}

TEST(HeatmapGenerateHeatimage, ChecksItsInputsInOrder) {
    ScratchDir dir;
    const Value map = Value::matrix_rows(2, 2, {-80, -70, -60, -50});
    const Value name = T(dir / "x.png");
    // The three dimensions are the fault here; the class and the values would pass.
    const Value bad_map = Value::zeros(runtime::ClassId::Double, Dims{2, 2, 2});
    const Value type = Value::scalar(0);
    const std::string e04 = "heatmap_generate_heatimage_impl04:system", e07 = "heatmap_generate_heatimage_impl07:system",
                      e02 = "heatmap_generate_heatimage_impl02:system", e08 = "heatmap_generate_heatimage_impl08:system";
    // Everything wrong: the heat map is named first, then each in turn.
    expect_error(bad_map, Value(), Value::scalar(20), T("ab"), e04,
                 "Unexpected heatmap: expected MxN numeric; observed double[2,2,2]");
    expect_error(T("ab"), name, type, Value(), e04, "Unexpected heatmap: expected MxN numeric; observed char[1,2] = 'ab'");
    expect_error(map, Value::empty_of(ClassId::Char), Value::scalar(20), T("ab"), e07,
                 "Unexpected filename: expected string; observed char[0,0]");
    expect_error(map, Value::scalar(3), type, Value(), e07, "Unexpected filename: expected string; observed double[1,1] = [3]");
    expect_error(map, Value::zeros(ClassId::Char, Dims(2, 3)), type, Value(), e07,
                 "Unexpected filename: expected string; observed char[2,3]");
    // Type 14 has a table but is refused as input: the allowed numbers end at 13. The range is
    // wrong as well, which shows that the type is checked before it.
    expect_error(map, name, Value::scalar(14), T("ab"), e02,
                 "Unexpected type: expected between 0 and 13 inclusive; observed double[1,1] = [14]");
    expect_error(map, name, Value::scalar(2.5), Value(), e02,
                 "Unexpected type: expected between 0 and 13 inclusive; observed double[1,1] = [2.5]");
    expect_error(map, name, Value::row({1, 2}), Value(), e02,
                 "Unexpected type: expected between 0 and 13 inclusive; observed double[1,2] = [1  2]");
    expect_error(map, name, T("a"), Value(), e02,
                 "Unexpected type: expected between 0 and 13 inclusive; observed char[1,1] = 'a'");
    expect_error(map, name, type, Value::row({1, 2, 3}), e08,
                 "Unexpected range_y: expected empty or 1x2 numeric; observed double[1,3]");
    // Two numbers are not enough, because the range has to be a row; a column of two is refused.
    expect_error(map, name, type, Value::col({1, 2}), e08,
                 "Unexpected range_y: expected empty or 1x2 numeric; observed double[2,1]");
    expect_error(map, name, type, T("ab"), e08,
                 "Unexpected range_y: expected empty or 1x2 numeric; observed char[1,2] = 'ab'");
    // None of the refused calls has created a file, not even those with a valid name.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // An empty map still needs a valid type.
    expect_error(Value(), name, Value::scalar(14), Value(), e02,
                 "Unexpected type: expected between 0 and 13 inclusive; observed double[1,1] = [14]");
}

TEST(HeatmapGenerateHeatimage, AFailedWriteIsRaisedAfterTheImageIsComputed) {
    ScratchDir dir;
    const Value map = Value::matrix_rows(3, 2, {-85, -60, -70, -50, -40, -86});
    // The message gives the size of the finished image, 2 x 3 from a 3 x 2 map, so colouring and
    // transposing are done by the time the write fails.
    const std::string head =
        "Unexpected inability to imwrite heatimage uint8[2,3] with color map double[256,3] to ";
    const std::string e03 = "heatmap_generate_heatimage_impl03:system";
    const std::string bmp = dir / "x.bmp";
    expect_error(map, T(bmp), Value::scalar(0), Value(), e03,
                 head + bmp + ": unsupported image file extension '.bmp': expected .png, .gif, .tif or .tiff");
    // An empty char of 1 x 0 passes the name check, which refuses 0 x 0, and fails later in the
    // writer.
    expect_error(map, Value::empty_of(ClassId::Char, Dims(1, 0)), Value::scalar(0), Value(), e03,
                 head + ": image file name is empty");
    const std::string missing = dir / "no/x.png";
    expect_error(map, T(missing), Value::scalar(0), Value(), e03,
                 head + missing + ": cannot create a file in '" + dir / "no/" + "': No such file or directory");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // With the checks off, a 0x0 name reaches the writer as well.
    ChecksOff off;
    expect_error(map, Value::empty_of(ClassId::Char), Value::scalar(0), Value(), e03, head + ": image file name is empty");
}

TEST(HeatmapGenerateHeatimage, WithChecksOffBadTypesAndRangesAreIndexErrors) {
    ScratchDir dir;
    ChecksOff off;
    const Value map = Value::matrix_rows(2, 2, {-80, -70, -60, -50});
    const Value name = T(dir / "x.png");
    const std::string index = runtime::ids::index;
    // Without the type check these values are stopped when they are used as a table index: too
    // large, negative, not a whole number, not a scalar or not numeric.
    for (const Value& type : {Value::scalar(15), Value::scalar(-1), Value::scalar(kNaN), Value::scalar(2.5),
                              Value::row({1, 2}), Value(), Value::make_struct({{"a", Value::scalar(1)}})}) {
        try {
            heatmap_generate_heatimage_impl(map, name, type, Value());
            ADD_FAILURE() << "a bad type must fail";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.identifier(), index);
        }
    }
    // A range needs two elements, for its lower and upper bound. With one, reading the second is
    // an index error.
    for (const Value& range : {Value::scalar(-70), T("a")}) {
        try {
            heatmap_generate_heatimage_impl(map, name, Value::scalar(0), range);
            ADD_FAILURE() << "a short range must fail";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.identifier(), index);
        }
    }
    try {
        heatmap_generate_heatimage_impl(Value::zeros(ClassId::Double, Dims{2, 2, 2}), name, Value::scalar(0), Value());
        ADD_FAILURE() << "an N-d map must fail";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), runtime::ids::dims);
    }
    // The name was valid in these calls, so the empty folder shows that they failed before the
    // write.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // Type 14 is taken like the internal one: every bin gets index 0.
    const auto r = heatmap_generate_heatimage_impl(map, name, Value::scalar(14), Value());
    EXPECT_EQ(r.heatimage.dims(), Dims(2, 2));
    for (std::uint8_t v : r.heatimage.view<std::uint8_t>()) EXPECT_EQ(v, 0);
    // A longer range is read by its first two elements.
    const auto r2 = heatmap_generate_heatimage_impl(map, name, Value::scalar(0), Value::row({-80, -60, 0}));
    // The value at (1, 1) is -50, above the upper bound of -60, and keeps 31, the index of -60.
    // The third element, 0, does not widen the range.
    EXPECT_EQ(r2.heatimage.view<std::uint8_t>()(1, 1), 31);
}

TEST(TypeGetParameters, GivesTheBaseTableFirstAndBlanksBothByTheRange) {
    const TypeParameters p = type_get_parameters(Value::scalar(7), Value::row({6, 26}));
    ASSERT_EQ(p.map_xyi.numel(), 2u);
    // Cell 0 is the table for ordinary bins, here that of type 2, and cell 1 is type 7's own table
    // for 11n bins. The columns are threshold, rate and index.
    const auto base = p.map_xyi.cell_at(0).view<double>();
    const auto own = p.map_xyi.cell_at(1).view<double>();
    ASSERT_EQ(base.rows(), 9u);
    ASSERT_EQ(own.rows(), 9u);
    // Type 2's rows: 0 Mbit/s and 36, 48, 54 lie outside [6 26].
    const double base_i[] = {0, 5, 6, 7, 8, 9, 0, 0, 0};
    const double own_i[] = {0, 5, 7, 8, 9, 0, 0, 0, 0};
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(base(k, 2), base_i[k]) << k;
        EXPECT_EQ(own(k, 2), own_i[k]) << k;
    }
    EXPECT_EQ(base(0, 0), -73);
    EXPECT_EQ(own(8, 1), 65);
    EXPECT_EQ(p.heatimage_colormap.view<double>()(17, 2), 0.5);

    // heatmap_map takes the transposed map as it is.
    const Value img = heatmap_map(Value::matrix_rows(1, 3, {-50, 78, -60}), p.map_xyi);
    EXPECT_EQ(img.dims(), Dims(1, 3));
    EXPECT_EQ(img.view<std::uint8_t>()[0], 9);  // -50 in type 2: 24 Mbit/s, the highest inside the range
    EXPECT_EQ(img.view<std::uint8_t>()[1], 9);  // 11n -50 in type 7: 26 Mbit/s
    EXPECT_EQ(img.view<std::uint8_t>()[2], 9);
}

}  // namespace
}  // namespace halqon::images
