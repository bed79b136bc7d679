/*
 * Checks the geometry, transmit power, path loss and wall losses found for one client position
 * seen from an AP at the plan origin. ap() builds the AP struct, the client and the walls go in as
 * plain numeric rows, and eirp() gives the power to expect in txpwr. Without a path-loss row out1
 * is the 3D distance in feet; with one it is the received level. The wall results are checked in
 * both modes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "radio/antenna.hpp"
#include "radio/heatmap_get_params_at_one_pt.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
using testing::error_of;

Value ap(double z, double azimuth = 0, double band = 0, const char* name = "INTERNAL-OMNI-3") {
    return Value::make_struct({{"xyz_ft", Value::row({0, 0, z})},
                               {"azimuth_rad", Value::scalar(azimuth)},
                               {"elevation_rad", Value::scalar(0)},
                               {"tx_power_dbm", Value::scalar(17)},
                               {"band", Value::scalar(band)},
                               {"antenna_name", Value::text(name)}});
}

// Takes power, band and orientation from the same struct the test passes in, so the expected power
// follows the antenna data instead of a number fixed here.
double eirp(const Value& a, double az, double el) {
    return antenna_call::get_eirp(a.field("band"), a.field("antenna_name"), a.field("tx_power_dbm"),
                                  a.field("azimuth_rad"), a.field("elevation_rad"), Value::scalar(az),
                                  Value::scalar(el))
        .scalar_value();
}

TEST(HeatmapGetParamsAtOnePt, DistanceModeGeometry) {
    const Value a = ap(10);
    const auto r = heatmap_get_params_at_one_pt(a, Value::row({30, 40, 10}), Value());
    EXPECT_EQ(r.out1.scalar_value(), 50);
    EXPECT_EQ(r.azangle.scalar_value(), 0.9272952180016122);
    EXPECT_EQ(r.elangle.scalar_value(), 0);
    EXPECT_EQ(r.shadow.scalar_value(), 0);
    EXPECT_EQ(r.numWalls.scalar_value(), 0);
    // No walls still gives a full row of six zeros, not an empty value; to_doubles() drops the
    // shape, so the column count is checked separately.
    EXPECT_EQ(r.WallInfo.to_doubles(), std::vector<double>(6, 0.0));
    EXPECT_EQ(r.WallInfo.cols(), 6u);
    EXPECT_EQ(r.txpwr.scalar_value(), eirp(a, std::atan2(40.0, 30.0), 0));

    // The client is 10 ft below the AP: sqrt(50^2 + 10^2) = 50.99, and the elevation atan2(-10,
    // 50) is negative for looking down.
    const auto high = heatmap_get_params_at_one_pt(ap(13), Value::row({30, 40, 3}), Value());
    EXPECT_EQ(high.out1.scalar_value(), 50.99019513592785);
    EXPECT_EQ(high.elangle.scalar_value(), -0.19739555984988075);

    // azangle is relative to the AP's azimuth and wrapped to be non-negative: 0.9273 - 1.5708 =
    // -0.6435, plus 2 pi = 5.6397.
    const auto turned = heatmap_get_params_at_one_pt(ap(10, std::numbers::pi / 2), Value::row({30, 40, 10}), Value());
    EXPECT_DOUBLE_EQ(turned.azangle.scalar_value(), 5.639684198386302);

    // Straight below, the horizontal offset is zero, so the direction counts as 0 and azangle is 0
    // - 1 wrapped to 2 pi - 1.
    const auto below = heatmap_get_params_at_one_pt(ap(13, 1), Value::row({0, 0, 3}), Value());
    EXPECT_DOUBLE_EQ(below.azangle.scalar_value(), 2 * std::numbers::pi - 1);
    EXPECT_EQ(below.elangle.scalar_value(), -std::numbers::pi / 2);
    EXPECT_EQ(below.out1.scalar_value(), 10);
}

TEST(HeatmapGetParamsAtOnePt, PathLossModelUnchanged) {
    const Value a = ap(10);
    const auto r = heatmap_get_params_at_one_pt(a, Value::row({32.8083989501312, 0, 10}), Value(),
                                                Value::row({-3.3, -40, 7}));
    // 32.8 ft is 10 m, so the loss is -3.3 * 10 - 40 = -73. The grouping and the final zero matter
    // because the comparison is exact.
    EXPECT_EQ(r.out1.scalar_value(), (r.txpwr.scalar_value() + -73) + 0);
    // The distance is sqrt(8) = 2.83 ft, less than 1 m, so the loss stays at the 1 m value of -40
    // instead of turning into a smaller one.
    const auto near = heatmap_get_params_at_one_pt(a, Value::row({2, 2, 10}), Value(), Value::row({-3.3, -40, 7}));
    EXPECT_EQ(near.out1.scalar_value(), near.txpwr.scalar_value() - 40);
    // A slope of -0.2 is used as given; no clamp.
    const auto weak = heatmap_get_params_at_one_pt(a, Value::row({328.083989501312, 0, 10}), Value(),
                                                   Value::row({-0.2, 30, 7}));
    // 328 ft is 100 m, so 10 * log10 gives 20 and the model adds -4 + 30 = 26 dB, a net gain.
    EXPECT_DOUBLE_EQ(weak.out1.scalar_value(), weak.txpwr.scalar_value() + (-0.2 * 20 + 30));
    EXPECT_GT(weak.out1.scalar_value(), -1);
}

TEST(HeatmapGetParamsAtOnePt, WallsCrossed) {
    struct Case {
        double type, cx, cy, shadow, num;
        std::vector<double> info;
    };
    // The path starts at (0, 0), and touching a wall is not crossing it. The slot in info follows
    // the type: 1 and 4 use their own, while 6, 7 and 9 share the last. Type 7 costs nothing yet
    // is counted, and type 0 costs 10 dB and is counted without a slot.
    const Case cases[] = {
        {1, 10, 0, -13, 1, {1, 0, 0, 0, 0, 0}}, {1, 4, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
        {1, 10, 10, 0, 0, {0, 0, 0, 0, 0, 0}},   // through the wall's endpoint
        {1, 5, 3, 0, 0, {0, 0, 0, 0, 0, 0}},     // on the wall
        {7, 10, 0, 0, 1, {0, 0, 0, 0, 0, 1}},    {6, 10, 0, -1.5, 1, {0, 0, 0, 0, 0, 1}},
        {9, 10, 0, -10, 1, {0, 0, 0, 0, 0, 1}},  {4, 10, 0, -4, 1, {0, 0, 0, 1, 0, 0}},
        {0, 10, 0, -10, 1, {0, 0, 0, 0, 0, 0}},
    };
    // The same losses are expected in both bands.
    for (double band : {0.0, 1.0}) {
        for (const auto& c : cases) {
            // The columns are x1, x2, y1, y2, type: this wall runs from (5, -5) to (5, 5).
            const Value wall = Value::matrix(1, 5, {5, 5, -5, 5, c.type});
            const auto r = heatmap_get_params_at_one_pt(ap(10, 0, band), Value::row({c.cx, c.cy, 3}), wall,
                                                        Value::row({-3.3, -40, 7}));
            EXPECT_EQ(r.shadow.scalar_value(), c.shadow) << c.type << " " << c.cx << " " << c.cy;
            EXPECT_EQ(r.numWalls.scalar_value(), c.num);
            EXPECT_EQ(r.WallInfo.to_doubles(), c.info);
        }
    }
    // Two walls: every row counts, none is removed (a zero-length wall is never crossed).
    const Value two = Value::matrix_rows(3, 5, {5, 5, -5, 5, 1, 7, 7, -5, 5, 3, 6, 6, 0, 0, 1});
    // Types 1 and 3 add up to -13 - 15 = -28. The third wall is the point (6, 0), which lies on
    // the path but adds nothing.
    const auto r = heatmap_get_params_at_one_pt(ap(10), Value::row({10, 0, 3}), two);
    EXPECT_EQ(r.shadow.scalar_value(), -28);
    EXPECT_EQ(r.WallInfo.to_doubles(), (std::vector<double>{1, 0, 1, 0, 0, 0}));
}

TEST(HeatmapGetParamsAtOnePt, UnknownAntennaFailsInTheAntennaService) {
    // The empty model selects distance mode, so the antenna lookup has to fail there too, not just
    // when a level is computed.
    for (const Value& plm : {Value(), Value::row({-3.3, -40, 7})}) {
        EXPECT_EQ(error_of([&] {
                      heatmap_get_params_at_one_pt(ap(10, 0, 1, "NO-SUCH-ANTENNA"), Value::row({1, 1, 3}), Value(), plm);
                  }).first,
                  "antenna06:system");
    }
}

}  // namespace
}  // namespace halqon::radio
