/*
 * Runs the whole location estimate, from AP records and a search rectangle to a position, an error
 * radius and a probability image. Small hand-made maps cover the answers given without a grid, the
 * transmit power sweep, the failures and the snapping of marked estimates. The last part builds a
 * synthetic floor, lets the prepare step choose APs and rectangle, and feeds that choice to the
 * locator. In the results, xy_minvar_ft is the estimate before snapping and xy_ft the one after
 * it.
 */
#include "location/lcs_node_locate_impl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "location/node_locate_expected_location.hpp"
#include "location/node_locate_prepare_impl.hpp"
#include "location/rails_and_regions_line_apply.hpp"
#include "location_test_support.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

// Flattens to a plain vector, so comparisons made through it check the values but not the
// orientation.
std::vector<double> row(const Value& v) { return v.to_doubles(); }

// The 0 x 0 heatmap is what makes the AP count as having no map; fields not set here keep the
// ApRecord defaults.
ApRecord no_map(std::array<double, 2> start, double bin, double rssi) {
    ApRecord a;
    a.start_ft = Value::row({start[0], start[1]});
    a.bin_ft = bin;
    a.heatmap = Value::zeros(0, 0);
    a.ap_rssi_dbm = rssi;
    return a;
}

TEST(LcsNodeLocateImpl, AnswersWithoutAGrid) {
    const Value rect = Value::row({0, 0, 4, 4});
    // No AP has a map: the strongest AP's given start point, 300 ft.
    auto r = lcs_node_locate_impl(records({no_map({3, 5}, 4, -70), no_map({7, 9}, 2, -50), no_map({1, 1}, 8, kNan)}),
                                  rect, Value::scalar(-80));
    // -50 beats -70 and the NaN RSSI is passed over, so the second record supplies the position,
    // the start point and the bin size.
    EXPECT_EQ(row(r.xy_ft), (std::vector<double>{7, 9}));
    EXPECT_EQ(r.err_ft.scalar_value(), 300);
    EXPECT_EQ(row(r.start_ft), row(r.xy_ft));
    EXPECT_EQ(row(r.xy_minvar_ft), row(r.xy_ft));
    EXPECT_EQ(r.bin_ft.scalar_value(), 2);
    EXPECT_TRUE(r.heatimage_location.empty());
    // Every RSSI NaN: the first AP; a zero-width rectangle changes nothing.
    r = lcs_node_locate_impl(records({no_map({3, 5}, 4, kNan), no_map({7, 9}, 2, kNan)}), Value::row({0, 0, 0, 400}),
                             Value::scalar(-80));
    // The missing maps are decisive before the flat rectangle is: its centre would have been (0,
    // 200) with an error of 200.
    EXPECT_EQ(row(r.xy_ft), (std::vector<double>{3, 5}));
    EXPECT_EQ(r.err_ft.scalar_value(), 300);
    // Zero width or height: the rectangle's centre, at least 150 ft.
    ApRecord tall;
    tall.heatmap = Value::filled(runtime::Dims(20, 400), -60);
    struct Case {
        std::vector<double> rect, xy;
        double err;
    };
    // The error is half the side that is not zero, raised to 150 when smaller: 400 gives 200,
    // while 100 and 20 would give only 50 and 10.
    for (const Case& c : {Case{{10, 0, 10, 400}, {10, 200}, 200}, Case{{10, 0, 10, 100}, {10, 50}, 150},
                          Case{{0, 7, 20, 7}, {10, 7}, 150}}) {
        r = lcs_node_locate_impl(records({tall}), Value::row(c.rect), Value::scalar(-80));
        EXPECT_EQ(row(r.xy_ft), c.xy);
        EXPECT_EQ(r.err_ft.scalar_value(), c.err);
        EXPECT_TRUE(r.heatimage_location.empty());
        EXPECT_EQ(r.bin_ft.scalar_value(), 1);
    }
}

// A symmetric map heard at its two equal maxima.
ApRecord symmetric(double swept = 0) {
    ApRecord a;
    // One column of four rows, so x runs down the rows and the floor is a single bin deep in y.
    a.heatmap = Value::matrix(4, 1, {-70, -60, -60, -70});
    a.ap_rssi_dbm = -60;
    a.client_tx_power_dbm_is_swept = swept;
    return a;
}

TEST(LcsNodeLocateImpl, ProbabilityImageAndSnapOptions) {
    const Value rect = Value::row({0, 0, 4, 1});
    const auto r = lcs_node_locate_impl(records({symmetric()}), rect, Value::scalar(-80));
    const auto img = r.heatimage_location.to_doubles();
    ASSERT_EQ(r.heatimage_location.dims(), runtime::Dims(4, 1));
    // Zero marks the most likely bins, here the two whose prediction equals the RSSI; the image is
    // therefore not a probability that sums to 1.
    EXPECT_EQ(img[1], 0);
    EXPECT_EQ(img[2], 0);
    for (double v : img) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 20);
    }
    // Bin centres lie at 0.5, 1.5, 2.5 and 3.5, and equal weights on either side put the mean at x
    // = 2, on the edge between two bins.
    EXPECT_EQ(row(r.xy_ft), (std::vector<double>{2, 0.5}));
    EXPECT_EQ(row(r.start_ft), (std::vector<double>{0, 0}));
    EXPECT_EQ(r.err_ft.scalar_value(), 2);  // bins 2 to 4 around bin 3 hold 0.96
    // Snap points absent or empty: the mean itself.
    for (const Value& rails : {Value(), Value::zeros(0, 0), snap_points(1)}) {
        const auto s = lcs_node_locate_impl(records({symmetric()}), rect, Value::scalar(-80), rails);
        EXPECT_EQ(row(s.xy_ft), row(s.xy_minvar_ft));
    }
}

TEST(LcsNodeLocateImpl, SweepsTheTransmitPowerWhenTheFirstApSaysSo) {
    const Value rect = Value::row({0, 0, 4, 1});
    ApRecord a;
    a.heatmap = Value::matrix(4, 1, {-50, -56, -62, -68});
    // The RSSI misses the four bins by 9, 3, 3 and 9 dB, evenly about the middle. The sweep
    // offsets average 1 dB rather than 0, which tips that balance and lets the swept and unswept
    // answers differ.
    a.ap_rssi_dbm = -59;
    const auto unswept = lcs_node_locate_impl(records({a}), rect, Value::scalar(-80));
    a.client_tx_power_dbm_is_swept = 1;
    const auto swept = lcs_node_locate_impl(records({a}), rect, Value::scalar(-80));
    // Built once for both runs, since the offsets are handed to the expected-location call
    // explicitly.
    const NormalisedLocationInfo info = location_info_validate(true, records({a}), {});
    for (const auto& [result, offsets] :
         {std::pair{&unswept, std::vector<double>{0}}, std::pair{&swept, std::vector<double>{-2, 0, 2, 4}}}) {
        const auto e = node_locate_expected_location(info, 1, rect, offsets, -80, {});
        EXPECT_EQ(row(result->xy_minvar_ft), (std::vector<double>{e.xy_minvar_ft[0], e.xy_minvar_ft[1]}));
    }
    EXPECT_NE(row(swept.xy_ft), row(unswept.xy_ft));
    // The sweep as a row counts as its first entry alone.
    {
        ParameterOverride p("node_locate_client_tx_power_dbm_sweep_db", Value::row({-2, 0, 2, 4}));
        const auto as_row = lcs_node_locate_impl(records({a}), rect, Value::scalar(-80));
        const auto e = node_locate_expected_location(info, 1, rect, std::vector<double>{-2}, -80, {});
        EXPECT_EQ(row(as_row.xy_minvar_ft), (std::vector<double>{e.xy_minvar_ft[0], e.xy_minvar_ft[1]}));
    }
    // Only the first column is used. Column-major data puts 1 and 2 there, and for the same reason
    // a row of four offsets yields just its first.
    EXPECT_EQ(sweep_offsets(Value::matrix(2, 2, {1, 2, 3, 4})), (std::vector<double>{1, 2}));
    // An infinite offset is kept in the list as long as a finite one stands beside it.
    EXPECT_EQ(sweep_offsets(Value::col({kInf, 0})), (std::vector<double>{kInf, 0}));
    // No offset, a NaN offset or none finite: no probability to speak of.
    struct Bad {
        Value sweep;
        const char* shown;
    };
    // The row {NaN, 1} fails although 1 is finite, because its first column holds only the NaN. In
    // {0, NaN} the single NaN is enough to fail.
    for (const Bad& b : {Bad{Value(), "double[0,0] = []"}, Bad{Value::zeros(0, 4), "double[0,4]"},
                         Bad{Value::col({0, kNan}), "double[2,1]"}, Bad{Value::scalar(kInf), "double[1,1] = [Inf]"},
                         Bad{Value::row({kNan, 1}), "double[1,2] = [NaN    1]"}}) {
        ParameterOverride p("node_locate_client_tx_power_dbm_sweep_db", b.sweep);
        EXPECT_EQ(failure_of([&] { lcs_node_locate_impl(records({a}), rect, Value::scalar(-80)); }),
                  (Failure{ids::sweep,
                           std::string("Unexpected node_locate_client_tx_power_dbm_sweep_db: expected at least one "
                                       "finite offset; observed ") +
                               b.shown}));
    }
}

TEST(LcsNodeLocateImpl, ChecksOffStillStandsOnCheckedSizes) {
    // Lives until the end of the test body, so each call below runs with input checking off.
    ParameterOverride off("input_checking_enable", Value::scalar(0));
    ApRecord a;
    // A map that misses the rectangle.
    EXPECT_EQ(failure_of([&] { lcs_node_locate_impl(records({a}), Value::row({8, 8, 12, 12}), Value::scalar(-80)); })
                  .identifier,
              runtime::ids::index);
    // No AP at all to answer with.
    EXPECT_EQ(failure_of([&] {
                  // Built by hand because an array without elements must still carry the field
                  // names.
                  lcs_node_locate_impl(Value::struct_array(runtime::Dims(0, 1), {"start_ft", "bin_ft", "heatmap",
                                                                                 "plmodel_stddev_db",
                                                                                 "heatmap_tx_power_dbm", "ap_rssi_dbm",
                                                                                 "client_tx_power_dbm",
                                                                                 "client_tx_power_dbm_is_swept"}),
                                       Value::row({0, 0, 4, 4}), Value::scalar(-80));
              }).identifier,
              runtime::ids::index);
    // A grid beyond any floor.
    a.bin_ft = 0.5;
    // Half-foot bins over 1e6 ft a side would need 2e6 x 2e6 = 4e12 bins; the request ends in its
    // own identifier, not in an index error.
    EXPECT_EQ(failure_of([&] { lcs_node_locate_impl(records({a}), Value::row({0, 0, 1e6, 1e6}), Value::scalar(-80)); })
                  .identifier,
              ids::grid_size);
}

TEST(LcsNodeLocateImpl, AMarkedEstimateNeedsASnapPoint) {
    ApRecord a;
    // A mark adds 128 to the prediction, so -60 is stored as 68 and any value of zero or more
    // reads as marked.
    a.heatmap = Value::matrix(3, 1, {-70, 68, -70});  // the middle bin marked, at -60 dBm
    a.ap_rssi_dbm = -60;
    // The same snap points without lines do no harm to an unmarked estimate; here the best bin is
    // marked and there is nowhere to move it.
    EXPECT_EQ(failure_of([&] {
                  lcs_node_locate_impl(records({a}), Value::row({0, 0, 3, 1}), Value::scalar(-80), snap_points(1));
              }).identifier,
              ids::empty_snap_list);
}

// A synthetic floor of 64 x 48 ft: six APs with log-distance maps, three on
// 1-ft bins (int8) and three on 4-ft bins (double), a region x 40..48,
// y 8..16 that every map marks, and a rail along x = 44.
struct Floor {
    // Both sides are multiples of 4, so the 1-ft and the 4-ft bins each tile the floor exactly, as
    // 64 x 48 and 16 x 12.
    static constexpr double kW = 64, kH = 48;
    std::vector<std::array<double, 2>> ap_xy = {{5, 5}, {60, 6}, {30, 44}, {8, 40}, {58, 42}, {32, 20}};

    static double model(std::array<double, 2> ap, double x, double y) {
        // Loses 25 dB per decade: -30 up to 1 ft and -55 at 10 ft. Clamping the distance at 1
        // keeps the logarithm away from zero at the AP itself.
        return -30 - 25 * std::log10(std::fmax(std::hypot(x - ap[0], y - ap[1]), 1));
    }
    // The edges fall on 4-ft bin borders, so maps of either bin size mark exactly the same area
    // when tested at their bin centres.
    static bool in_region(double x, double y) { return x >= 40 && x < 48 && y >= 8 && y < 16; }
    static double bin_of(std::size_t k) { return k < 3 ? 1 : 4; }

    Value map(std::size_t k) const {
        const double b = bin_of(k);
        const auto nx = static_cast<std::size_t>(kW / b), ny = static_cast<std::size_t>(kH / b);
        std::vector<double> v(nx * ny);
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) {
                const double x = (static_cast<double>(i) + 0.5) * b, y = (static_cast<double>(j) + 0.5) * b;
                double r = model(ap_xy[k], x, y);
                // The later conversion to int8 cuts off towards zero, so -55.6 would become -55
                // without this rounding.
                if (b == 1) r = std::round(r);
                // Predictions on this floor lie between about -77 and -30, so marked values stay
                // between 51 and 98 and fit an int8.
                v[i + j * nx] = in_region(x, y) ? r + 128 : r;
            }
        if (b != 1) return Value::matrix(nx, ny, v);
        std::vector<std::int8_t> c(v.begin(), v.end());
        return Value::from_vector<std::int8_t>(runtime::Dims(nx, ny), c);
    }
    // What AP k's own map predicts for a client at (x, y), marks taken off.
    double rssi(std::size_t k, double x, double y) const {
        const Value m = map(k);
        const double b = bin_of(k);
        // Truncation picks the bin holding the point, which must lie on the floor: x = 45.5 is
        // column index 45 with 1-ft bins and 11 with 4-ft bins. Reading the map instead of the
        // model makes the RSSI agree exactly with the bin, rounding included.
        const auto i = static_cast<std::size_t>(x / b), j = static_cast<std::size_t>(y / b);
        const double v = m.number_at(i + j * m.rows());
        return v >= 0 ? v - 128 : v;
    }
    Value snap_points() const {
        std::vector<double> rows;
        const std::size_t n = static_cast<std::size_t>(kH);
        Value lines = Value::zeros(n, 4);
        auto l = lines.mutable_view<double>();
        // One row per foot of y. The first three columns repeat, and the fourth steps through the
        // bin centres 0.5 to 47.5.
        for (std::size_t j = 0; j < n; ++j) {
            l(j, 0) = 1;
            l(j, 1) = static_cast<double>(n);
            l(j, 2) = 44;  // position / bin_ft with start_idx 1.5
            l(j, 3) = static_cast<double>(j) + 0.5;
        }
        // The qualifier is needed: inside the struct, the plain name would find this member, which
        // takes no arguments.
        return testing::snap_points(1, lines);
    }
};

// Takes a client position through both stages. The prepare step sees only map sizes, positions and
// RSSIs; the maps themselves are attached afterwards, to the APs it kept.
LcsNodeLocateResult locate_on_floor(const Floor& f, double x, double y) {
    std::vector<Value> prep;
    for (std::size_t k = 0; k < f.ap_xy.size(); ++k) {
        const Value m = f.map(k);
        prep.push_back(Value::make_struct({{"ap_floor_id", Value::text("level-1")},
                                           {"ap_xyz_ft", Value::row({f.ap_xy[k][0], f.ap_xy[k][1], 10})},
                                           {"start_ft", Value::row({0, 0})},
                                           {"heatmap_size", Value::row({static_cast<double>(m.rows()),
                                                                        static_cast<double>(m.cols())})},
                                           {"bin_ft", Value::scalar(Floor::bin_of(k))},
                                           {"ap_rssi_dbm", Value::scalar(f.rssi(k, x, y))},
                                           {"client_tx_power_dbm", Value::scalar(15)},
                                           {"pair_id", Value::scalar(static_cast<double>(k))}}));
    }
    const auto choice = node_locate_prepare_impl(runtime::vertcat(std::span<const Value>(prep)));
    std::vector<ApRecord> aps;
    // The indices are 0-based and follow the order of the prep records, so they index the floor's
    // APs directly.
    for (double idx0 : choice.pruned_idx0.to_doubles()) {
        const auto k = static_cast<std::size_t>(idx0);
        ApRecord a;
        a.heatmap = f.map(k);
        a.bin_ft = Floor::bin_of(k);
        a.ap_rssi_dbm = f.rssi(k, x, y);
        a.plmodel_stddev_db = Value::scalar(2);
        aps.push_back(a);
    }
    // An ASSERT would not compile here, since it returns without a value from a function that must
    // return one.
    EXPECT_GE(aps.size(), 4u);
    // The level of -90 lies below the weakest prediction on this floor, so each AP is heard above
    // it.
    return lcs_node_locate_impl(records(aps), choice.search_rectangle_ft, Value::scalar(-90), f.snap_points());
}

TEST(LcsNodeLocateImpl, FindsANoiseFreeClientOnASyntheticFloor) {
    const Floor f;
    for (const auto& [x, y] : {std::pair{20.5, 30.5}, std::pair{50.5, 25.5}, std::pair{10.5, 12.5}}) {
        const auto r = locate_on_floor(f, x, y);
        const auto xy = row(r.xy_ft);
        EXPECT_LE(std::hypot(xy[0] - x, xy[1] - y), 2) << x << "," << y;
        // These three points lie outside the marked region, so the rail must leave the estimate
        // alone.
        EXPECT_EQ(xy, row(r.xy_minvar_ft));
        EXPECT_EQ(r.heatimage_location.dims(), runtime::Dims(64, 48));
    }
    // In the excluded region: onto the rail.
    const auto r = locate_on_floor(f, 45.5, 11.5);
    const auto xy = row(r.xy_ft);
    EXPECT_EQ(xy[0], 44);
    EXPECT_LE(std::fabs(xy[1] - 11.5), 2);
    // Shows that the x of 44 comes from snapping and was not already the mean.
    EXPECT_NE(row(r.xy_minvar_ft)[0], 44);
}

}  // namespace
}  // namespace halqon::location
