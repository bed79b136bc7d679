/*
 * Checks the map that marks where a floor has access points on enough sides to locate a client.
 * The helpers build a column of AP records, let the function write an indexed PNG into a scratch
 * directory, and read it back, so the tests look at the file itself and not just the return value.
 * Pixel value 1 means ready and 0 means not ready, with palette colours to match. The tests cover
 * the rule for a single spot, the size of the pixel grid, APs outside the floor, and refused
 * inputs.
 */
#include "images/ap_info_generate_location_ready_region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "image_records.hpp"
#include "images/quadrant_count.hpp"
#include "runtime/image_read_back.hpp"
#include "runtime/ops.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using test::ScratchDir;
using namespace test_records;

Value T(const std::string& s) { return Value::text(s); }

// Position in feet at a fixed height of 9. The antenna name matters because an AP whose antenna is
// unknown is not counted.
Value ap(double x, double y, const char* antenna = "INTERNAL-OMNI-3") {
    return Value::make_struct({
        {"mac_address", T("00:11:22:33:44:55")},
        {"floor_id", T("floor-1")},
        {"xyz_ft", Value::row({x, y, 9})},
        {"azimuth_rad", Value::scalar(0)},
        {"elevation_rad", Value::scalar(0)},
        {"tx_power_dbm", Value::scalar(17)},
        {"band", Value::scalar(0)},
        {"antenna_name", T(antenna)},
    });
}

Value ap_info(std::vector<Value> aps) {
    // With no records to stack there would be nothing to take the field names from, so an empty
    // column is made with the names of a sample AP.
    if (aps.empty()) return Value::struct_array(Dims(0, 1), ap(0, 0).field_names());
    return runtime::vertcat(std::span<const Value>(aps));
}

// Draws into a scratch directory and returns the decoded image, which no longer needs the file
// when the directory object goes away.
test::IndexedImage drawn(const Value& info, std::vector<double> size_yx) {
    ScratchDir dir;
    const auto r = ap_info_generate_location_ready_region(info, T(dir / "l.png"), Value::row(size_yx));
    // The 2 x 3 colour map is listed column by column: (204, 0), (0, 204), (0, 0). Read by rows,
    // this is red for index 0 and green for index 1, the palette checked in the file below.
    EXPECT_EQ(r.location_ready_image_colormap.to_doubles(), (std::vector<double>{204, 0, 0, 204, 0, 0}));
    return test::read_png(dir / "l.png");
}

// A 400 x 400 ft floor in 4-ft pixels (L = 19); the spot at (200, 200) is
// pixel (row 51, column 51).
TEST(LocationReadyRegion, NeedsApsOnThreeSidesOfASpot) {
    const Value far = ap(10, 10);  // a fourth AP that reaches no side of the spot
    struct Case {
        std::vector<Value> aps;
        int ready;
    };
    // The far AP brings the number of known APs up to four without covering another side, which
    // separates the two conditions: at least four known APs, and three sides covered. In the last
    // row the unknown antenna leaves three known APs, so the spot is not ready.
    const Case cases[] = {
        {{ap(150, 200), ap(250, 200), ap(200, 150), ap(200, 250)}, 1},  // four sides at 50 ft
        {{ap(150, 200), ap(250, 200), ap(200, 150), far}, 1},           // three
        {{ap(150, 200), ap(250, 200), far, ap(10, 390)}, 0},            // two
        {{ap(150, 200), ap(250, 200), ap(200, 150)}, 0},                // three APs are too few
        {{ap(150, 200), ap(250, 200), ap(200, 150), ap(200, 250, "NO-SUCH-ANTENNA")}, 0},
    };
    for (const Case& c : cases) {
        const test::IndexedImage image = drawn(ap_info(c.aps), {400, 400});
        ASSERT_EQ(image.rows, 100u);
        // Index 50 counts from 0 and is the row and column called 51 above: 200 ft / 4 ft = 50.
        EXPECT_EQ(image.at(50, 50), c.ready) << c.aps.size();
        EXPECT_EQ(image.palette[0], (std::array<unsigned, 3>{204, 0, 0}));
        EXPECT_EQ(image.palette[1], (std::array<unsigned, 3>{0, 204, 0}));
    }
    // Fewer than four known APs: all 0.
    const test::IndexedImage none = drawn(ap_info({ap(1, 1), ap(2, 2), ap(3, 3)}), {400, 400});
    for (const std::uint8_t v : none.indices) EXPECT_EQ(v, 0);
    // Without any AP an image is still written: 8 ft / 4 ft gives 2 x 2 pixels, each 0.
    EXPECT_EQ(drawn(ap_info({}), {8, 8}).indices, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(LocationReadyRegion, GridFollowsTheFloorArea) {
    struct Case {
        double size_y, size_x;
        std::size_t ny, nx, L;
    };
    // Pixels are 4 ft wide until the floor passes 1,600,000 square feet, then grow to keep about
    // 100,000 of them. For 2000 x 3000 ft the width is sqrt(60) = 7.746 ft, and 258.2 x 387.3
    // rounds up to 259 x 388.
    const Case cases[] = {{300, 400, 75, 100, 19}, {2000, 3000, 259, 388, 10}, {10000, 10000, 317, 317, 3}};
    for (const Case& c : cases) {
        const test::IndexedImage image = drawn(ap_info({}), {c.size_y, c.size_x});
        EXPECT_EQ(image.rows, c.ny);
        EXPECT_EQ(image.cols, c.nx);
        // The pixel width is worked out again here, because L depends on it: wider pixels give a
        // smaller L.
        EXPECT_EQ(location_bin(std::fmax(4.0, std::sqrt(c.size_y * c.size_x / 100000))), c.L);
    }
}

TEST(LocationReadyRegion, ApsOffTheFloorCountAtItsEdge) {
    // Four APs in column 1 (x = -10 among them) and rows far apart: the
    // column-1 pixels between them see APs above, below and in their own column.
    const Value info = ap_info({ap(-10, 20), ap(-10, 60), ap(-10, 100), ap(2, 60)});
    // The floor is 30 x 30 pixels of 4 ft, so y = 60 is row index 15 and y = 20 is row index 5.
    // The APs at x = -10 are moved to column index 0, where x = 2 lies anyway.
    const test::IndexedImage image = drawn(info, {120, 120});
    EXPECT_EQ(image.at(15, 0), 1);  // the AP pixel at y = 60
    EXPECT_EQ(image.at(5, 0), 1);   // the AP pixel at y = 20
}

TEST(LocationReadyRegion, ChecksAndFailures) {
    const Value info = ap_info({ap(1, 1)});
    struct Case {
        Value filename, size;
        const char* id;
        const char* message;
    };
    // The last size passes the shape check and fails on its extent. Its pixels would be sqrt(1e12
    // / 100000) = 3162 ft wide, which still makes about 316 million of them in one row, above the
    // limit of 33554432.
    const Case cases[] = {
        {Value::empty_of(ClassId::Char, Dims(0, 0)), Value::row({1, 1}), "03",
         "Unexpected filename: expected string; observed char[0,0]"},
        {T(""), Value::col({1, 1}), "04", "Unexpected image_size_yx_ft: expected 1x2 numeric; observed double[2,1]"},
        {T(""), Value::row({1, 1e12}), "06",
         "Unexpected image_size_yx_ft: expected a finite extent of at most 33554432 pixels; observed double[1,2] = "},
    };
    for (const Case& c : cases) {
        const Failure f = failure_of([&] { ap_info_generate_location_ready_region(info, c.filename, c.size); });
        EXPECT_EQ(f.identifier, std::string("ap_info_generate_location_ready_region") + c.id + ":system");
        // Only the start of the message is compared, which leaves the printed value at its end
        // open.
        EXPECT_EQ(f.message.rfind(c.message, 0), 0u) << f.message;
    }
    ScratchDir dir;
    const Failure f =
        failure_of([&] { ap_info_generate_location_ready_region(info, T(dir / "x/l.png"), Value::row({8, 8})); });
    EXPECT_EQ(f.identifier, "ap_info_generate_location_ready_region05:system");
    // The text stops inside the size of the file name, because the length of the scratch path
    // varies. The image is 2 x 2 as 8 ft / 4 ft = 2.
    EXPECT_EQ(f.message.rfind("Unexpected inability to imwrite image uint8[2,2] to char[1,", 0), 0u) << f.message;
    EXPECT_TRUE(dir.listing().empty());
    // A 1x0 name writes nothing; the colours still come back.
    EXPECT_EQ(ap_info_generate_location_ready_region(info, Value::empty_of(ClassId::Char, Dims(1, 0)),
                                                     Value::row({8, 8}))
                  .location_ready_image_colormap.dims(),
              Dims(2, 3));
}

}  // namespace
}  // namespace halqon::images
