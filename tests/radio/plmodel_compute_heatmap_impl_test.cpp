/*
 * Runs plmodel_compute_heatmap_impl end to end and checks the map, its origin start_ft, the bin
 * size, the deviation and the ten flags and counts in heatmap_params. A Call holds a complete set
 * of default inputs; a test changes a few fields and calls run() again, so edits carry over from
 * one run to the next. Expected values are worked out by hand or rebuilt from the antenna, path
 * gain, wall and survey functions that have their own entry points. Map rows follow x and columns
 * follow y. The globalRfProperties slot outlives a test: a normal run leaves it filled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bridge/globals.hpp"
#include "radio/antenna.hpp"
#include "radio/heatmap_apply_site_survey.hpp"
#include "radio/heatmap_grid.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "radio/wall_loss.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::error_of;

// An omnidirectional antenna whose horizontal cut is one value at every azimuth.
constexpr const char* kOmni = "INTERNAL-OMNI-3";

// Reads row 0 of the azimuth cut, which stands for every azimuth because kOmni has a flat cut.
// Tests subtract the result from 20 dBm so that the EIRP on the horizon comes out at 20 whatever
// the antenna gain is.
double omni_horizon_gain(double band) {
    const auto p = antenna_call::get_pattern(Value::scalar(band), Value::text(kOmni), Value::scalar(0));
    return p.azimuth_pattern.view<double>()(0, 1);
}

// Ap{13, -7, 10} sets only the position; the remaining members keep their defaults, including the
// floor "f1" that one_floor also uses.
struct Ap {
    double x = 0, y = 0, z = 10;
    double tx = 20, azimuth = 0, band = 0;
    const char* antenna = kOmni;
    const char* floor = "f1";
    Value record() const {
        return Value::make_struct({{"mac_address", Value::text("00:00:00:00:00:01")},
                                   {"floor_id", Value::text(floor)},
                                   {"xyz_ft", Value::row({x, y, z})},
                                   {"azimuth_rad", Value::scalar(azimuth)},
                                   {"elevation_rad", Value::scalar(0)},
                                   {"tx_power_dbm", Value::scalar(tx)},
                                   {"band", Value::scalar(band)},
                                   {"antenna_name", Value::text(antenna)}});
    }
};

// Leaving out rr gives an empty rails_and_regions_info, which means nothing is clipped even when a
// location map is asked for.
Value one_floor(Value wall, Value rr = {}) {
    return Value::make_struct({{"floor_id", Value::text("f1")}, {"wall", std::move(wall)}, {"rails_and_regions_info", std::move(rr)}});
}

// plmodel is ordered slope, path gain at 1 m, deviation. The default floor has the AP's floor_id
// and no walls, so the default map holds just EIRP plus path gain.
struct Call {
    Value plmodel = Value::row({-3.3, -47, 7});
    Ap ap;
    double bin = 4, cutoff = -112, budget = 50000;
    Value floors = one_floor(Value::zeros(0, 5));
    double location = 0, survey = 0;
    Value datamatrix_ap;
    // Wraps the plain numbers afresh at every call, so a field changed between two runs takes
    // effect in the second without rebuilding anything.
    PlmodelComputeHeatmapResult run() const {
        return plmodel_compute_heatmap_impl(plmodel, ap.record(), Value::scalar(bin), Value::scalar(cutoff),
                                            Value::scalar(budget), floors, Value::scalar(location),
                                            Value::scalar(survey), datamatrix_ap);
    }
};

std::vector<double> params_of(const PlmodelComputeHeatmapResult& r) { return r.heatmap_params.to_doubles(); }

// Each row is x1, x2, y1, y2, type, with both x values first. {20, 20, -100, 100, 1} is therefore
// a type 1 wall standing at x = 20 from y = -100 to y = 100.
Value walls_of(std::initializer_list<std::array<double, 5>> rows) {
    Value w = Value::zeros(rows.size(), 5);
    auto v = w.mutable_view<double>();
    std::size_t r = 0;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < 5; ++c) v(r, c) = row[c];
        ++r;
    }
    return w;
}

TEST(PlmodelComputeHeatmap, UnknownAntenna) {
    // A reference to the shared slot, not a copy: the marker text written through it shows whether
    // the run assigned the slot. The saved value has to go back at the end, or later tests would
    // find the marker instead of the material table.
    Value& rf = bridge::global(bridge::Global::globalRfProperties);
    const Value saved = rf;
    rf = Value::text("untouched");
    Call c;
    c.ap = Ap{13, -7, 10};
    c.ap.antenna = "NO-SUCH-ANTENNA";
    const auto r = c.run();
    EXPECT_TRUE(r.heatmap.empty());
    EXPECT_EQ(r.heatmap.rows(), 0u);
    EXPECT_EQ(r.heatmap.cols(), 0u);
    // With no map, the origin is the AP position rounded to a multiple of the bin: 13 / 4 = 3.25
    // gives 3 and so 12, and -7 / 4 = -1.75 gives -2 and so -8.
    EXPECT_EQ(r.start_ft.to_doubles(), (std::vector<double>{12, -8}));
    EXPECT_EQ(r.bin_ft.scalar_value(), 4);
    EXPECT_EQ(r.plmodel_stddev_db.scalar_value(), 7);
    EXPECT_EQ(r.heatmap_params.rows(), 10u);
    // Entry 0 flags the unknown antenna; the other nine stay zero because no later stage ran.
    EXPECT_EQ(params_of(r), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rf.to_string(), "untouched");
    // Halves round away from zero.
    c.ap.x = 6;
    // 6 / 4 = 1.5 goes to 2 and -6 / 4 = -1.5 goes to -2, hence 8 and -8.
    c.ap.y = -6;
    EXPECT_EQ(c.run().start_ft.to_doubles(), (std::vector<double>{8, -8}));
    // Known at band 0 only: unknown at band 1.
    rf = saved;
}

TEST(PlmodelComputeHeatmap, ExtentShrinksToTheBudget) {
    Call c;
    c.ap.tx = 20 - omni_horizon_gain(0);
    c.ap.z = 3;
    const auto r = c.run();
    // The grid is symmetric about the AP at (0, 0), so its side is even: 222 x 222 = 49284 fits
    // the budget of 50000, while 224 x 224 = 50176 does not. The 111 bins of 4 ft on either side
    // put the origin at -444.
    EXPECT_EQ(r.heatmap.rows(), 222u);
    EXPECT_EQ(r.heatmap.cols(), 222u);
    EXPECT_EQ(r.start_ft.to_doubles(), (std::vector<double>{-444, -444}));
    EXPECT_EQ(r.plmodel_stddev_db.scalar_value(), 7);
    EXPECT_EQ(params_of(r), (std::vector<double>(10, 0.0)));
    EXPECT_FALSE(bridge::global(bridge::Global::globalRfProperties).empty());
    // Bins within -128..-1; the AP stands at a bin corner, 3 ft up: the bin
    // centre next to it sees the horizon gain and the 1 m path gain.
    for (double v : r.heatmap.to_doubles()) {
        EXPECT_GE(v, -128);
        EXPECT_LE(v, -1);
    }
}

TEST(PlmodelComputeHeatmap, BinSlopeAndBand) {
    Call c;
    c.cutoff = -60;
    // Bins below 1 ft, zero and negative ones included, are raised to 1, and the result reports
    // the bin that was used rather than the one passed in.
    for (double b : {0.25, 0.0, -3.0}) {
        c.bin = b;
        EXPECT_EQ(c.run().bin_ft.scalar_value(), 1);
    }
    c.bin = 4;
    EXPECT_EQ(c.run().bin_ft.scalar_value(), 4);
    // A slope above -0.5 is used as -0.5; the deviation is passed through.
    c.plmodel = Value::row({-0.3, -40, 6});
    const auto capped = c.run();
    c.plmodel = Value::row({-0.5, -40, 6});
    const auto half = c.run();
    EXPECT_TRUE(capped.heatmap.identical(half.heatmap));
    EXPECT_EQ(capped.plmodel_stddev_db.scalar_value(), 6);
    // Band 1 sets entry 2; band 0 leaves it.
    c.ap.band = 1;
    EXPECT_EQ(params_of(c.run())[1], 1);
    c.ap.band = 0;
    EXPECT_EQ(params_of(c.run())[1], 0);
}

TEST(PlmodelComputeHeatmap, BinValueIsShadowPlusEirpPlusPathGain) {
    // AP at a bin centre 3 ft up: that bin has elevation 0 and the 1 m path gain.
    Call c;
    // The origin is a multiple of 4, so bin centres lie at 4k + 2 and (2, 2) is one of them.
    c.ap = Ap{2, 2, 3};
    c.bin = 4;
    c.cutoff = -80;
    c.floors = one_floor(walls_of({{20, 20, -100, 100, 1}}));
    const auto r = c.run();
    const auto start = r.start_ft.to_doubles();
    // Takes a bin centre. It lies half a bin past the lower edge, so the division ends in .5 and
    // the cast drops to the right index without a rounding risk.
    auto bin_of = [&](double x, double y) {
        return r.heatmap.view<double>()(static_cast<std::size_t>((x - start[0]) / 4),
                                        static_cast<std::size_t>((y - start[1]) / 4));
    };
    auto eirp = [&](double az, double el) {
        return antenna_call::get_eirp(Value::scalar(0), Value::text(kOmni), Value::scalar(20), Value::scalar(0),
                                      Value::scalar(0), Value::scalar(az), Value::scalar(el))
            .scalar_value();
    };
    // EXPECT_EQ compares doubles exactly, so the grouping must follow the implementation: shadow
    // plus EIRP first, path gain last. Another order could differ in the last bit.
    EXPECT_EQ(bin_of(2, 2), (0 + eirp(0, 0)) + -47);
    // Behind the heavy wall at x = 20: (-13 + EIRP) + path gain, in that order.
    const double dx = 30 - 2, dy = 10 - 2;
    const double d = std::sqrt(dx * dx + dy * dy + 0.0);
    double g = 0;
    heatmap_get_freespace_loss(std::span<const double>(&d, 1), -3.3, -47, std::span<double>(&g, 1));
    // The ray from (2, 2) to (30, 10) meets x = 20 at y = 2 + 8 * 18 / 28, about 7.1, well inside
    // the wall, so the type 1 loss of 13 dB applies once. AP and bin are at the same height, which
    // makes the elevation a negative zero.
    EXPECT_EQ(bin_of(30, 10), (-13 + eirp(std::atan2(dy, dx), std::atan2(-0.0, std::sqrt(dx * dx + dy * dy)))) + g);
    // Entry 4 grows by five for each wall taking part, so one wall gives 5.
    EXPECT_EQ(params_of(r)[4], 5);
}

TEST(PlmodelComputeHeatmap, ClampAtBothEnds) {
    // A strong model saturates near the AP; a stack of doors drives bins behind it to the floor.
    Call c;
    c.plmodel = Value::row({-3.3, 10, 7});
    c.cutoff = -60;
    Value w = Value::zeros(20, 5);
    auto v = w.mutable_view<double>();
    // Twenty type 3 walls one foot apart, at 15 dB each, take 300 dB from a ray that passes them
    // all, far more than the range down to -128.
    for (std::size_t k = 0; k < 20; ++k) {
        v(k, 0) = v(k, 1) = 10 + static_cast<double>(k);
        v(k, 2) = -3;
        v(k, 3) = 3;
        v(k, 4) = 3;
    }
    c.floors = one_floor(w);
    const auto r = c.run();
    const auto vals = r.heatmap.to_doubles();
    EXPECT_EQ(*std::max_element(vals.begin(), vals.end()), -1);
    EXPECT_EQ(*std::min_element(vals.begin(), vals.end()), -128);
}

TEST(PlmodelComputeHeatmap, WallsTakingPart) {
    Call c;
    c.cutoff = -60;
    // The second wall has equal end points and is dropped, which leaves two walls and an entry of
    // 10.
    c.floors = one_floor(walls_of({{5, 5, -5, 5, 1}, {1, 1, 1, 1, 2}, {0, 9, 7, 7, 3}}));
    EXPECT_EQ(params_of(c.run())[4], 10);
    Value sixty = Value::zeros(60, 5);
    auto v = sixty.mutable_view<double>();
    for (std::size_t k = 0; k < 60; ++k) {
        v(k, 0) = v(k, 1) = 30 + static_cast<double>(k);
        v(k, 2) = -5;
        v(k, 3) = 5;
        v(k, 4) = 1;
    }
    c.floors = one_floor(sixty);
    EXPECT_EQ(params_of(c.run())[4], 300);
    // The same sixty type 1 walls now count for nothing: more than 50 heavy walls in a location
    // map means that none are used. With location 0 all sixty took part, giving 300.
    c.location = 1;
    const auto loc = c.run();
    EXPECT_EQ(params_of(loc)[4], 0);
    EXPECT_EQ(params_of(loc)[2], 1);
    EXPECT_EQ(params_of(loc)[3], 0);  // no rails and regions: nothing clipped
    // A floor the AP is not on contributes nothing.
    c.location = 0;
    c.ap.floor = "f2";
    EXPECT_EQ(params_of(c.run())[4], 0);
}

// Crossings through the whole computation: bins whose ray touches a wall's
// endpoint, runs along collinear walls or beside a parallel wall are not
// charged; every other bin is charged exactly what testing every wall gives.
TEST(PlmodelComputeHeatmap, WallCrossingsInTheMap) {
    Call c;
    // With 1 ft bins the centres lie at half-integers, so the AP is on a bin centre and rays can
    // run exactly along walls or through their end points.
    c.ap = Ap{0.5, 0.5, 10};
    c.bin = 1;
    c.cutoff = -200;  // nothing is cropped: both maps keep the same grid
    const Value walls = walls_of({{5.5, 5.5, 1.5, 5.5, 1},      // its top end lies on the diagonal
                                  {2.5, 4.5, 0.5, 0.5, 2},       // collinear with the AP
                                  {6.5, 8.5, 0.5, 0.5, 2},
                                  {-10.5, 10.5, -2.5, -2.5, 3},  // parallel to the x axis
                                  {-3, -3, -8, 8, 9}});          // a type outside the table
    const auto bare = c.run();
    c.floors = one_floor(walls);
    const auto r = c.run();
    ASSERT_TRUE(r.start_ft.identical(bare.start_ft));
    const auto s = r.start_ft.to_doubles();
    const std::size_t nx = r.heatmap.rows(), ny = r.heatmap.cols();
    ASSERT_GT(nx, 40u);
    // Must follow the runs above, which leave the material table in globalRfProperties; with that
    // slot empty, wall_get_transmission answers 10 for every type.
    const WallPrep prep = wall_init(walls, 0.5, 0.5, 5.1);
    const auto with = r.heatmap.view<double>(), without = bare.heatmap.view<double>();
    for (std::size_t i = 0; i < nx; ++i) {
        for (std::size_t j = 0; j < ny; ++j) {
            // Centre of bin (i, j), from the origin less half a bin plus a count starting at one:
            // an origin of -10 puts bin 0 at -10.5 + 1 = -9.5.
            const double X = (s[0] - 0.5) + static_cast<double>(i + 1), Y = (s[1] - 0.5) + static_cast<double>(j + 1);
            double shadow = 0;
            wall_get_loss(prep, std::span<const double>(&X, 1), std::span<const double>(&Y, 1),
                          std::span<double>(&shadow, 1));
            // An uncharged bin must match exactly, since nothing was added to it. A charged one
            // gets a tolerance because the implementation adds the shadow before the other terms,
            // and bins that the clamp at -128 would alter are skipped.
            if (shadow == 0) {
                ASSERT_EQ(with(i, j), without(i, j)) << X << " " << Y;
            } else if (without(i, j) + shadow > -128) {
                ASSERT_NEAR(with(i, j), without(i, j) + shadow, 1e-9) << X << " " << Y;
            }
        }
    }
    auto at = [&](double X, double Y) {
        return std::pair{with(static_cast<std::size_t>(X - s[0]), static_cast<std::size_t>(Y - s[1])),
                         without(static_cast<std::size_t>(X - s[0]), static_cast<std::size_t>(Y - s[1]))};
    };
    const auto [touch, touch0] = at(10.5, 10.5);
    EXPECT_EQ(touch, touch0);
    // This ray reaches x = 5.5 at y = 0.5 + 5 * 0.9 = 5, below the wall's top end at 5.5, so it is
    // charged 13 dB where the diagonal just above was not.
    const auto [behind, behind0] = at(10.5, 9.5);
    EXPECT_NEAR(behind, behind0 - 13, 1e-9);
    const auto [along, along0] = at(12.5, 0.5);
    EXPECT_EQ(along, along0);
    const auto [beside, beside0] = at(12.5, -1.5);
    EXPECT_EQ(beside, beside0);
    // Looking the other way, the ray crosses x = -3, where type 9 is outside the table and costs
    // the fallback of 10 dB.
    const auto [far, far0] = at(-8.5, 0.5);
    EXPECT_NEAR(far, far0 - 10, 1e-9);
}

Value rails_record(Value outside) {
    return Value::make_struct({{"region_exclusion_outside_xy_ft", std::move(outside)},
                               {"region_exclusion_inside_xy_ft", Value::cell(0, 1)},
                               {"rail_xy_ft", Value::cell(0, 1)},
                               {"rail_width_ft", Value::zeros(0, 1)}});
}

TEST(PlmodelComputeHeatmap, LocationMapIsClippedAndMarked) {
    Call c;
    c.ap = Ap{50, 25, 10};
    c.location = 1;
    // Large enough that the budget does not shrink the grid, so the size checked below comes from
    // the clipping alone.
    c.budget = 1e6;
    // Clockwise rectangle x 0..100, y 0..50.
    c.floors = one_floor(Value::zeros(0, 5),
                         rails_record(Value::matrix_rows(5, 2, {0, 0, 0, 50, 100, 50, 100, 0, 0, 0})));
    const auto r = c.run();
    EXPECT_EQ(params_of(r)[2], 1);
    EXPECT_EQ(params_of(r)[3], 1);
    // [-100 -50 200 100] in bins of 4: x -25..50, y -13..25.
    EXPECT_EQ(r.start_ft.to_doubles(), (std::vector<double>{-100, -52}));
    // 25 + 50 = 75 bins along x and 13 + 25 = 38 along y; -50 / 4 = -12.5 went outward to -13,
    // hence the origin at -52.
    EXPECT_EQ(r.heatmap.rows(), 75u);
    EXPECT_EQ(r.heatmap.cols(), 38u);
    const auto v = r.heatmap.view<double>();
    // Signal values are clamped to -1 or less, so zero and above is free to serve as the mark.
    EXPECT_GE(v(0, 0), 0);                 // outside the allowed region: marked
    EXPECT_LE(v(37, 19), -1);              // centre (50, 26): inside
    EXPECT_GE(v(37, 19) + 128, 0);
}

TEST(PlmodelComputeHeatmap, EverythingBelowTheCutoffGivesTheEmptyMap) {
    Call c;
    // At 20 dBm and -47 dB of path gain at 1 m, the antenna would need 17 dB of gain for a bin to
    // reach -10.
    c.cutoff = -10;
    c.location = 1;
    c.floors = one_floor(Value::zeros(0, 5), rails_record(Value::matrix_rows(5, 2, {0, 0, 0, 5, 5, 5, 5, 0, 0, 0})));
    const auto r = c.run();
    EXPECT_TRUE(r.heatmap.empty());
    EXPECT_EQ(r.start_ft.to_doubles(), (std::vector<double>{0, 0}));
}

// Each row is x, y, RSSI, count; client height (3 ft) and client power (15 dBm) are fixed. tx and
// ap_xyz describe the AP as the survey saw it and may differ from Call::ap.
Value survey_column(const std::vector<std::array<double, 4>>& rows, double tx, std::vector<double> ap_xyz) {
    const std::size_t n = rows.size();
    Value xyz = Value::zeros(n, 3);
    std::vector<double> txp(n), rssi(n), count(n);
    auto x = xyz.mutable_view<double>();
    for (std::size_t k = 0; k < n; ++k) {
        x(k, 0) = rows[k][0];
        x(k, 1) = rows[k][1];
        x(k, 2) = 3;
        txp[k] = 15;
        rssi[k] = rows[k][2];
        count[k] = rows[k][3];
    }
    return Value::make_struct(
        {{"client_hash_table", Value::zeros(n, 1)},
         {"client_info", Value::make_struct({{"xyz_ft", xyz}})},
         {"link_info", Value::make_struct({{"client_tx_power_dbm", Value::col(txp)},
                                           {"ap_rssi_dbm", Value::col(rssi)},
                                           {"count", Value::col(count)}})},
         {"ap_info", Value::make_struct({{"tx_power_dbm", Value::scalar(tx)}, {"xyz_ft", Value::row(ap_xyz)}})}});
}

TEST(PlmodelComputeHeatmap, SiteSurveyCorrection) {
    Call c;
    c.ap.tx = 20 - omni_horizon_gain(0);
    const auto plain = c.run();
    c.survey = 1;
    // A survey without rows, like the empty Value further down, still sets entry 5 for the request
    // but leaves the count in entry 6 at zero and the map as it was.
    c.datamatrix_ap = survey_column({}, 20, {0, 0, 10});
    const auto empty_survey = c.run();
    EXPECT_TRUE(empty_survey.heatmap.identical(plain.heatmap));
    EXPECT_EQ(params_of(empty_survey), (std::vector<double>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    c.datamatrix_ap = Value();
    EXPECT_EQ(params_of(c.run()), (std::vector<double>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

    // The correction uses the data matrix's AP power and position, on the clamped map before the crop.
    const std::vector<std::array<double, 4>> rows{{-50, -50, -60, 3}, {50, -50, -62, 3}, {50, 50, -64, 3},
                                                  {-50, 50, -66, 3}, {0, 10, -50, 1}};
    // 18 dBm and (1, 2, 10) differ from the AP record on purpose: the comparison with want would
    // fail if the correction took its power or position from the record.
    c.datamatrix_ap = survey_column(rows, 18, {1, 2, 10});
    const auto r = c.run();
    EXPECT_EQ(params_of(r), (std::vector<double>{0, 0, 0, 0, 0, 1, 5, 0, 4, 0}));
    // Columns are x, y, z, client power, RSSI, count and a constant 1, the layout handed to
    // heatmap_apply_site_survey.
    Value table = Value::zeros(5, 7);
    auto t = table.mutable_view<double>();
    for (std::size_t k = 0; k < 5; ++k) {
        t(k, 0) = rows[k][0];
        t(k, 1) = rows[k][1];
        t(k, 2) = 3;
        t(k, 3) = 15;
        t(k, 4) = rows[k][2];
        t(k, 5) = rows[k][3];
        t(k, 6) = 1;
    }
    Value params = Value::zeros(10, 1);
    // Entries 5 and 6, the survey flag and its five rows, are filled in before the correction is
    // applied, so the direct call needs them too.
    params.mutable_view<double>()[5] = 1;
    params.mutable_view<double>()[6] = 5;
    const auto want = heatmap_apply_site_survey(plain.heatmap, plain.start_ft, Value::scalar(4), Value::scalar(18),
                                                Value::row({1, 2, 10}), table, Value(), params);
    EXPECT_TRUE(r.heatmap.identical(want.heatmap));

    // Client positions given as one column of 3n values are not rows of three.
    Value column_xyz = c.datamatrix_ap;
    Value info = column_xyz.field("client_info");
    // Fifteen values are as many as five rows of three, so only a check on the shape, not on the
    // element count, can reject them.
    info.set_field("xyz_ft", Value::zeros(15, 1));
    column_xyz.set_field("client_info", info);
    c.datamatrix_ap = column_xyz;
    EXPECT_EQ(testing::error_of([&] { c.run(); }).first, runtime::ids::dims);
}

TEST(PlmodelComputeHeatmap, UnboundedSizesFail) {
    Call c;
    c.ap.tx = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl02:system");
    c.ap.tx = 20;
    c.ap.azimuth = std::numeric_limits<double>::infinity();
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl02:system");
    // Each bad input is put back before the next is tried, so every error has a single cause. The
    // number in the identifier tells the failures apart: 02 for power, azimuth and cutoff, 05 for
    // the bin, 03 for the budget.
    c.ap.azimuth = 0;
    c.cutoff = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl02:system");
    c.cutoff = -112;
    c.bin = std::numeric_limits<double>::infinity();
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl05:system");
    c.bin = 4;
    // A NaN or infinite slope falls back to the cap or leaves the range finite.
    for (double slope : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        c.plmodel = Value::row({slope, -47, 7});
        const auto r = c.run();
        EXPECT_LE(r.heatmap.numel(), 50000u);
    }
    c.plmodel = Value::row({-3.3, -47, 7});
    c.budget = 0;
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl03:system");
    c.budget = -1;
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl03:system");
}

}  // namespace
}  // namespace halqon::radio
