/*
 * Checks that a heat map computed with a HeatmapTerms kept from call to call has the same bits as
 * one computed from nothing. A MapCall holds the inputs; the tests run it once with a null pointer
 * and once with the shared terms, and expect_same_map compares the two results. The terms carry
 * state between calls, so the order of models and of input changes is part of each test. The cases
 * vary slope and gain over fixed inputs, change the inputs one after another, and put a failing
 * call between good ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "radio/heatmap_terms.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
using testing::error_of;

// The floor_id matches that of floor_plan, so the AP and the plan describe the same floor.
Value ap_record(std::array<double, 3> xyz, double azimuth, double elevation, double tx, double band,
                const char* antenna) {
    return Value::make_struct({{"mac_address", Value::text("00:00:00:00:00:01")},
                               {"floor_id", Value::text("f1")},
                               {"xyz_ft", Value::row({xyz[0], xyz[1], xyz[2]})},
                               {"azimuth_rad", Value::scalar(azimuth)},
                               {"elevation_rad", Value::scalar(elevation)},
                               {"tx_power_dbm", Value::scalar(tx)},
                               {"band", Value::scalar(band)},
                               {"antenna_name", Value::text(antenna)}});
}

// Every wall type, crossing the floor in several directions, two of them
// through grid-line positions.
Value fixture_walls() {
    // Each row is x1, x2, y1, y2, type. The first wall runs from (-20, 40) to (120, 40).
    return Value::matrix_rows(8, 5, {-20, 120, 40, 40, 1,   //
                                     60, 60, -30, 90, 2,    //
                                     10, 50, -10, 70, 3,    //
                                     -40, 0, 80, 20, 4,     //
                                     90, 140, 0, 30, 5,     //
                                     0, 0, 0, 60, 6,        //
                                     30.5, 80.25, 10, 10, 7,  //
                                     -60, -10, -50, -5, 3});
}

// The polygons are closed rings: each repeats its first corner as its fifth row.
Value floor_plan(Value walls) {
    // Allowed region x -40..160, y -30..100, with an excluded block inside.
    Value rr = Value::make_struct(
        {{"region_exclusion_outside_xy_ft", Value::matrix_rows(5, 2, {-40, -30, -40, 100, 160, 100, 160, -30, -40, -30})},
         {"region_exclusion_inside_xy_ft",
          Value::cell_col({Value::matrix_rows(5, 2, {70, 50, 70, 70, 90, 70, 90, 50, 70, 50})})},
         {"rail_xy_ft", Value::cell(0, 1)},
         {"rail_width_ft", Value::zeros(0, 1)}});
    return Value::make_struct({{"floor_id", Value::text("f1")}, {"wall", std::move(walls)},
                               {"rails_and_regions_info", std::move(rr)}});
}

// One set of inputs with defaults that a test overrides field by field. Slope, gain and terms are
// left to run, because they are what differs between two calls being compared.
struct MapCall {
    Value ap;
    double bin = 4, budget = 4000, location = 0, survey = 0;
    Value floors = floor_plan(fixture_walls());
    Value datamatrix_ap;
    // A null terms gives the map from scratch, the expected side of each comparison.
    PlmodelComputeHeatmapResult run(double slope, double gain, HeatmapTerms* terms) const {
        return plmodel_compute_heatmap_impl(Value::row({slope, gain, 6.5}), ap, Value::scalar(bin),
                                            Value::scalar(-112), Value::scalar(budget), floors,
                                            Value::scalar(location), Value::scalar(survey), datamatrix_ap, terms);
    }
};

// Compares the bytes of the doubles, which is stricter than ==: 0 and -0 differ, while a NaN
// equals a NaN of the same bits. Class and dimensions are checked first, so both views have the
// same length when memcmp reads them.
bool same_bits(const Value& a, const Value& b) {
    if (a.class_id() != b.class_id() || !(a.dims() == b.dims())) return false;
    // Two empty values of equal class and size match without taking a view as double.
    if (a.empty()) return true;
    const auto va = a.view<double>(), vb = b.view<double>();
    return std::memcmp(va.begin(), vb.begin(), a.numel() * sizeof(double)) == 0;
}

// Uses EXPECT, so one call reports each field that differs, labelled by what.
void expect_same_map(const PlmodelComputeHeatmapResult& want, const PlmodelComputeHeatmapResult& got,
                     const std::string& what) {
    EXPECT_TRUE(same_bits(want.heatmap, got.heatmap)) << what;
    EXPECT_TRUE(same_bits(want.start_ft, got.start_ft)) << what;
    EXPECT_TRUE(same_bits(want.bin_ft, got.bin_ft)) << what;
    EXPECT_TRUE(same_bits(want.plmodel_stddev_db, got.plmodel_stddev_db)) << what;
    EXPECT_TRUE(same_bits(want.heatmap_params, got.heatmap_params)) << what;
}

// The search's slopes and one-metre gains of both bands, with a slope above
// the cap and one far steeper.
const std::vector<double> kSlopes = {-1,   -1.5, -1.9, -2.2, -2.5, -2.7, -2.9, -3.1, -3.2,
                                     -3.3, -3.4, -3.5, -3.6, -3.7, -4,   -4.3, -0.2, -6};
// With the 18 slopes this makes 216 models for each AP and location.
const std::vector<double> kGains = {-36, -38, -40, -41, -42, -44, -46, -47, -48, -50, -52, -54};

class HeatmapTermsTest : public testing::WithMaterialTable {};

// Keeps one HeatmapTerms through all the models of an AP and location, so any trace of an earlier
// slope or gain in the terms would show as a difference.
TEST_F(HeatmapTermsTest, EveryCandidateMapEqualsTheMapFromScratch) {
    const std::vector<Value> aps = {
        ap_record({30, 20, 10}, 0, 0, 20, 0, "CEILING-OMNI-5G"),
        ap_record({-15.5, 40.25, 9}, 1.1, -0.2, 17, 1, "BEAM-PATCH-2G4"),
        ap_record({70, -10, 12}, -2, 0, 14, 0, "CEILING-MOUNT-5G"),
    };
    std::vector<std::pair<double, double>> models;
    for (double s : kSlopes)
        for (double g : kGains) models.emplace_back(s, g);
    // Shuffled with a fixed seed, so slope and gain usually both jump between neighbouring calls
    // instead of one changing slowly.
    std::mt19937 rng(5);
    std::shuffle(models.begin(), models.end(), rng);

    for (std::size_t a = 0; a < aps.size(); ++a) {
        for (double location : {0.0, 1.0}) {
            MapCall c;
            c.ap = aps[a];
            c.location = location;
            // Declared inside the loop: each AP and location starts with empty terms.
            HeatmapTerms terms;
            for (const auto& [slope, gain] : models) {
                const std::string what = "ap " + std::to_string(a) + " location " + std::to_string(location) +
                                         " model " + std::to_string(slope) + " " + std::to_string(gain);
                expect_same_map(c.run(slope, gain, nullptr), c.run(slope, gain, &terms), what);
            }
            // Shows that the terms were really filled; otherwise the equality above could hold
            // with the terms left unused.
            EXPECT_TRUE(terms.valid());
            EXPECT_GT(terms.nx() * terms.ny(), 0u);
        }
    }
}

TEST_F(HeatmapTermsTest, TermsFollowTheirInputs) {
    MapCall c;
    c.ap = ap_record({30, 20, 10}, 0.4, 0, 20, 1, "CEILING-MOUNT-2G4");
    c.location = 1;
    HeatmapTerms terms;
    // The first of the three models meets terms left from the previous inputs, and the other two
    // meet terms that have already seen the new ones.
    auto check = [&](const std::string& what) {
        for (const auto& [slope, gain] : {std::pair{-3.3, -47.0}, {-1.0, -36.0}, {-4.3, -54.0}})
            expect_same_map(c.run(slope, gain, nullptr), c.run(slope, gain, &terms), what);
    };
    check("first");
    // Another floor plan, a moved AP, another power and a tilt each start afresh.
    c.floors = floor_plan(Value::matrix_rows(1, 5, {0, 100, 30, 30, 4}));
    check("other walls");
    c.floors = floor_plan(Value::zeros(0, 5));
    check("no walls");
    c.ap = ap_record({31, 20, 10}, 0.4, 0, 20, 1, "CEILING-MOUNT-2G4");
    check("moved");
    c.ap = ap_record({31, 20, 10}, 0.4, 0, 18, 1, "CEILING-MOUNT-2G4");
    check("power");
    c.ap = ap_record({31, 20, 10}, 0.4, -0.3, 18, 1, "CEILING-MOUNT-2G4");
    check("tilt");
    c.bin = 2;
    check("bin 2");
    // A fractional bin is computed from scratch and leaves the terms as they were.
    const double held = static_cast<double>(terms.nx() * terms.ny());
    c.bin = 2.5;
    check("bin 2.5");
    EXPECT_EQ(static_cast<double>(terms.nx() * terms.ny()), held);
    // Returns to a whole bin size after the fractional one, with a budget of a million bins in
    // place of 4000.
    c.bin = 4;
    c.budget = 1e6;
    check("large budget");
    c.location = 0;
    check("no location");
}

TEST_F(HeatmapTermsTest, SiteSurveyCorrectionAndFailures) {
    MapCall c;
    c.ap = ap_record({30, 20, 10}, 0, 0, 20, 0, "CEILING-OMNI-5G");
    c.survey = 1;
    const std::size_t n = 4;
    // The client fields have n rows each, one per client, and must stay the same length. The power
    // and position in ap_info repeat those of c.ap.
    c.datamatrix_ap = Value::make_struct(
        {{"client_hash_table", Value::zeros(n, 1)},
         {"client_info", Value::make_struct({{"xyz_ft", Value::matrix_rows(n, 3, {10, 5, 3, 40, 30, 3, 25, 60, 3,
                                                                                    -10, 0, 3})}})},
         {"link_info", Value::make_struct({{"client_tx_power_dbm", Value::col({15, 15, 15, 15})},
                                           {"ap_rssi_dbm", Value::col({-45, -70, -80, -60})},
                                           {"count", Value::col({2, 1, 3, 1})}})},
         {"ap_info", Value::make_struct({{"tx_power_dbm", Value::scalar(20)}, {"xyz_ft", Value::row({30, 20, 10})}})}});
    HeatmapTerms terms;
    for (double slope : {-2.2, -3.3, -4.3})
        expect_same_map(c.run(slope, -44, nullptr), c.run(slope, -44, &terms), "survey " + std::to_string(slope));

    // A failing call fails the same way and leaves the terms serving the next.
    c.survey = 0;
    // A copy of the good call with a NaN azimuth, so c itself stays usable for the check after the
    // failure.
    MapCall bad = c;
    bad.ap = ap_record({30, 20, 10}, std::numeric_limits<double>::quiet_NaN(), 0, 20, 0, "CEILING-OMNI-5G");
    const auto want_error = error_of([&] { bad.run(-3.3, -44, nullptr); });
    // Makes sure that the call does fail, since two calls without an error would also compare
    // equal.
    EXPECT_NE(want_error.first, "(no error)");
    EXPECT_EQ(error_of([&] { bad.run(-3.3, -44, &terms); }), want_error);
    // Uses the same terms that the failing call was given, with a slope and gain they have not yet
    // seen.
    expect_same_map(c.run(-3.1, -42, nullptr), c.run(-3.1, -42, &terms), "after the failure");
}

}  // namespace
}  // namespace halqon::radio
