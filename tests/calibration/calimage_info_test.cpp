/*
 * Checks how a calibration image is first laid out and then redrawn. The helpers build small heat
 * maps, and calimage_info_init turns them into a record with the pixel grid, the palette, the tick
 * spacing and an image of tick crosses. calimage_info_update takes such a record with a data
 * matrix and a list of changed points, and the tests read pixel values out of the result. Image
 * rows follow y and columns follow x, so a size of {200, 300} means 200 ft in y and 300 ft in x.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_fixtures.hpp"
#include "calibration/calimage_info.hpp"
#include "common/error_of.hpp"
#include "common/parameter_override.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using testing::error_of;

// One heat map per AP: constant RSSI over nx x ny bins from start [x y].
Value heatmaps(const std::vector<std::array<double, 5>>& maps) {  // nx, ny, x0, y0, rssi
    Value cells = Value::cell(maps.size(), 1);
    std::vector<double> start(maps.size() * 2);
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const auto& m = maps[i];
        // Here x runs along the first dimension, unlike in the image, where rows follow y.
        cells.set_cell(i, Value::filled(runtime::Dims(std::size_t(m[0]), std::size_t(m[1])), m[4]));
        // start_ft is column-major: the x starts of the maps come first, then their y starts.
        start[i] = m[2];
        start[i + maps.size()] = m[3];
    }
    return Value::make_struct(
        {{"heatmap", cells}, {"start_ft", Value::from_vector(runtime::Dims(maps.size(), 2), std::move(start))}});
}

// The accuracy, which caps the tick spacing, goes before the 4 ft bin size in the call; both are
// plain scalars, so a swap would still compile.
Value init_200x300(const Value& hm, std::vector<double> bands, double accuracy = 30) {
    return calimage_info_init(Value::text("f1"), Value::row({200, 300}), Value::scalar(accuracy), Value::scalar(4), hm,
                              bands);
}

// 80 x 60 bins of 4 ft span 320 x 240 ft, more than the floor. Only the 75 x 50 = 3750 bins that
// lie on the floor count towards coverage.
Value full_cover() { return heatmaps({{80, 60, 0, 0, -50}, {80, 60, 0, 0, -50}, {80, 60, 0, 0, -50}}); }

TEST(CalimageInit, GridTicksAndRecordLayout) {
    // Three APs over the 3750 bins of the floor: 4 * sqrt(75) ft, above the accuracy.
    const Value rec = init_200x300(full_cover(), {0, 0, 0});
    std::vector<std::string> want = {"activeFloorId", "calimage_size_pixel", "calimage_bin_ft", "color_map",
                                     "is_tick",       "calimage",            "tick_spacing_ft"};
    EXPECT_EQ(rec.field_names(), want);
    // The pixel side makes the floor about 100000 pixels: 200 * 300 / 100000 = 0.6 square ft each,
    // so 0.7746 ft a side. Then 200 / 0.7746 = 258.2 and 300 / 0.7746 = 387.3 round up to 259 and
    // 388.
    EXPECT_NEAR(rec.field("calimage_bin_ft").scalar_value(), std::sqrt(0.6), 1e-15);
    EXPECT_TRUE(rec.field("calimage_size_pixel").identical(Value::row({259, 388})));
    // 3 * 3750 = 11250 pairs, over 150 is 75, and 4 * sqrt(75) = 34.6 ft is cut to the accuracy of
    // 30.
    EXPECT_EQ(rec.field("tick_spacing_ft").scalar_value(), 30);
    const Value& cm = rec.field("color_map");
    ASSERT_EQ(cm.rows(), 256u);
    // Pixel values are 0-based palette rows, so row 7 is the colour of the tick crosses.
    EXPECT_EQ(cm.view<double>()(7, 2), 1.0);
    EXPECT_EQ(cm.view<double>()(1, 1), 221.0 / 255);
    EXPECT_EQ(cm.view<double>()(8, 0), 0.0);
    const auto img = rec.field("calimage").view<double>();
    // Crosses centred on rows 28, 63, ..., 238 and columns 22, 57, ..., 372.
    double n7 = 0;
    for (double v : img) n7 += v == 7 ? 1 : 0;
    // Centres step by 35 pixels, which gives 7 rows and 11 columns of crosses. A cross has 9
    // pixels: its centre and four arms of 2, one pixel wide, so diagonal neighbours and the third
    // pixel out stay 0.
    EXPECT_EQ(n7, 7 * 11 * 9);
    for (double r : {28.0, 63.0, 238.0}) {
        for (double c : {22.0, 57.0, 372.0}) {
            const std::size_t ri = std::size_t(r) - 1, ci = std::size_t(c) - 1;
            EXPECT_EQ(img(ri, ci), 7);
            EXPECT_EQ(img(ri - 2, ci), 7);
            EXPECT_EQ(img(ri, ci + 2), 7);
            EXPECT_EQ(img(ri - 1, ci - 1), 0);
            EXPECT_EQ(img(ri - 3, ci), 0);
        }
    }
}

TEST(CalimageInit, TickSpacingFromCoverage) {
    // 100 bins (a 10x10 square) by 3 band-a APs: 300 pairs, 4*sqrt(2), raised to 7 pixels.
    const Value small = init_200x300(heatmaps({{10, 10, 40, 40, -50}, {10, 10, 40, 40, -50}, {10, 10, 40, 40, -50}}),
                                     {0, 0, 0});
    // 300 pairs over 150 is 2, so the spacing is 4 * sqrt(2) = 5.66 ft, well under the accuracy of
    // 30.
    EXPECT_NEAR(small.field("tick_spacing_ft").scalar_value(), 4 * std::sqrt(2.0), 1e-12);
    // Only band bg predicted: band a does not limit.
    const Value bg = init_200x300(heatmaps({{10, 10, 40, 40, -50}, {10, 10, 40, 40, -50}, {10, 10, 40, 40, -50}}),
                                  {1, 1, 1});
    EXPECT_NEAR(bg.field("tick_spacing_ft").scalar_value(), 4 * std::sqrt(2.0), 1e-12);
    // Nothing above -80 dBm (-80 itself is not above), a one-bin overlap and an
    // empty map: the accuracy, and no cross.
    const Value none = init_200x300(heatmaps({{80, 60, 0, 0, -80}, {1, 60, 296, 0, -50}, {0, 0, 0, 0, -50}}), {0, 1, 0});
    EXPECT_EQ(none.field("tick_spacing_ft").scalar_value(), 30);
    for (double v : none.field("calimage").view<double>()) ASSERT_EQ(v, 0);
}

TEST(CalimageInit, UnboundedGridsFailBeforeAllocating) {
    const double nan = std::nan(""), inf = INFINITY;
    // No heat maps, so the size, the bin and the accuracy are the only inputs that can fail.
    const Value hm = heatmaps({});
    struct Case {
        Value size, bin, acc;
        const char* subject;
    };
    // Finite positive values can still ask for a huge grid. {1e-6, 1e6} has an area of just 1
    // square ft, yet its long side would need some 3e8 pixels, and a bin of 1e-4 ft would cut the
    // floor into 2e6 x 3e6 bins.
    const Case cases[] = {
        {Value::row({200, 300}), Value::scalar(0), Value::scalar(30), "Unexpected bin_ft"},
        {Value::row({200, 300}), Value::scalar(nan), Value::scalar(30), "Unexpected bin_ft"},
        {Value::row({200, 300}), Value::scalar(inf), Value::scalar(30), "Unexpected bin_ft"},
        {Value::row({nan, 300}), Value::scalar(4), Value::scalar(30), "Unexpected calimage_size_ft"},
        {Value::row({200, inf}), Value::scalar(4), Value::scalar(30), "Unexpected calimage_size_ft"},
        {Value::row({1e-6, 1e6}), Value::scalar(4), Value::scalar(30), "Unexpected calimage_size_ft"},
        {Value::row({200, 300}), Value::scalar(1e-4), Value::scalar(30), "Unexpected bin_ft"},
        {Value::row({200, 300}), Value::scalar(4), Value::scalar(nan), "Unexpected tick_spacing_ft"},
        {Value::row({200, 300}), Value::scalar(4), Value::scalar(inf), "Unexpected tick_spacing_ft"},
    };
    for (const Case& c : cases) {
        const auto [id, msg] = error_of([&] {
            calimage_info_init(Value::text("f1"), c.size, c.acc, c.bin, hm, std::vector<double>{});
        });
        EXPECT_EQ(id, "calimage03:system");
        // Matches the start of the message only, which names the argument that was refused.
        EXPECT_EQ(msg.rfind(c.subject, 0), 0u) << msg;
    }
    // Method names are case-sensitive, and "finish" is a method of the model store, not of the
    // image.
    EXPECT_EQ(error_of([] { calimage_method_validate(Value::text("Init")); }).first, "calimage02:system");
    EXPECT_EQ(error_of([] { calimage_method_validate(Value::text("finish")); }).second,
              "Unexpected calimage method_str: expected one of init, update; observed char[1,6] = 'finish'");
}

// An empty list gives a 0 x 1 struct array, which the update takes as no change.
Value changed_at(std::vector<std::array<double, 2>> xy) {
    Value ds = Value::struct_array(runtime::Dims(xy.size(), 1), {"client_xyz_ft"});
    for (std::size_t i = 0; i < xy.size(); ++i) ds.set_field("client_xyz_ft", Value::row({xy[i][0], xy[i][1], 0}), i);
    return ds;
}

// A white 200 x 300 ft image (no AP predicted) with tick spacing 30 ft.
Value blank_image() { return init_200x300(heatmaps({}), {}); }

// One client is heard by three band-a APs and then by two. Three links earn the wide disk of 39
// pixels (30 ft / 0.7746 = 38.7), two links only the small one of 6. Each pixel of the image is
// compared, so stray drawing fails too.
TEST(CalimageUpdate, OnePointBoxesAndDisks) {
    const Value rec = blank_image();
    for (std::size_t nlinks : {3u, 2u}) {
        std::vector<testing::Link> links;
        for (std::size_t a = 0; a < nlinks; ++a) links.push_back({0, a, -60, 1, -40});
        const Value dm = testing::make_datamatrix(1, std::vector<double>(4, 0), links, {{100, 50}});
        const Value out = calimage_info_update(rec, dm, changed_at({{100, 50}}));
        const auto img = out.field("calimage").view<double>();
        // 50 / 0.7746 = 64.5 rounds to 0-based row 65, and 100 / 0.7746 = 129.1 to column 129.
        const long pr = 66 - 1, pc = 130 - 1;  // the point's pixel, 0-based
        const long w = nlinks >= 3 ? 39 : 6;
        for (long r = 0; r < 259; ++r) {
            for (long c = 0; c < 388; ++c) {
                const double v = img(std::size_t(r), std::size_t(c));
                // The redrawn box is not symmetric: rows run from 65 - 40 to 65 + 38 and columns
                // from 129 - 39 to 129 + 38. It therefore cuts the wide disk at its last row and
                // column, where dy or dx is 39.
                const bool in_box = r >= 25 && r <= 103 && c >= 90 && c <= 167;
                const long dy = r - pr, dx = c - pc;
                // The 3 x 3 mark (4) is tested before the disk (1), as it lies on top of it.
                const double want = !in_box                                   ? 0
                                    : (std::labs(dy) <= 1 && std::labs(dx) <= 1) ? 4
                                    : (double(dx) / w) * (double(dx) / w) + (double(dy) / w) * (double(dy) / w) <= 1
                                        ? 1
                                        : 0;
                ASSERT_EQ(v, want) << nlinks << " at " << r + 1 << "," << c + 1;
            }
        }
    }
}

TEST(CalimageUpdate, PrecedenceFloorsAndOutsidePoints) {
    // The tick image of tick spacing 30 ft.
    const Value rec = init_200x300(full_cover(), {0, 0, 0});
    const auto tick = rec.field("is_tick").view<double>();
    // Client 0 on a tick centre (row 63, column 57) heard on both bands;
    // client 1 on another floor.
    const double cb = std::sqrt(0.6);
    // 0.1 ft is less than half a pixel, so the point still rounds to the tick's own pixel.
    const double x = (57 - 1) * cb + 0.1, y = (63 - 1) * cb + 0.1;
    const Value dm = testing::make_datamatrix(2, {0, 1}, {{0, 0, -60, 1, -40}, {0, 1, -60, 1, -40}, {1, 0, -60, 1, -40}},
                                              {{x, y}, {200, 150}}, {"f1", "f2"});
    const Value out = calimage_info_update(rec, dm, changed_at({{x, y}, {200, 150}}));
    const auto img = out.field("calimage").view<double>();
    EXPECT_EQ(img(62, 56), 7);  // tick over the mark
    // A diagonal neighbour is inside the 3 x 3 mark but not on an arm of the cross.
    EXPECT_EQ(img(61, 55), 6);  // both bands' mark, off the cross
    // Four columns to the right is past both the arm and the mark, yet within the 6-pixel disk.
    EXPECT_EQ(img(62, 60), 3);  // covered on both bands by the small disks
    const std::size_t r2 = std::size_t(std::round(150 / cb)), c2 = std::size_t(std::round(200 / cb));
    // Three columns off the centre would be inside the small disk if this client were drawn.
    EXPECT_EQ(img(r2, c2 + 3), tick(r2, c2 + 3) == 1 ? 7 : 0);  // other floor: nothing
    // Points far outside: only the border strip is redrawn, from the data there.
    const Value far = calimage_info_update(rec, dm, changed_at({{1e6, 1e6}}));
    const auto fimg = far.field("calimage").view<double>();
    const auto orig = rec.field("calimage").view<double>();
    // Client 0 is in the data matrix but far from the redrawn strip, so its mark must not appear.
    for (std::size_t p = 0; p < orig.size(); ++p) ASSERT_EQ(fimg[p], orig[p]);
    // Empty change: unchanged, same storage.
    EXPECT_TRUE(calimage_info_update(rec, dm, changed_at({})).field("calimage").shares_storage_with(rec.field("calimage")));
}

}  // namespace
}  // namespace halqon::calibration
