/*
 * Checks the distance, antenna gain and path gain of survey records, first straight from the
 * per-record computation and then as stored in the link matrices by datamatrix_add. Expected gains
 * are read through gain_toward at a direction worked out in the test, and most comparisons are
 * exact, so the order of floating-point operations matters. The later tests grow a matrix in two
 * adds to see which cells are recomputed, which are filled by assumption and which stay as they
 * were.
 */
#include "survey/datamatrix_link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "survey/datamatrix_add.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;
using namespace testing;

constexpr double kPi = 3.141592653589793;
// Metres per foot, as a double slightly below 0.3048. Positions are in feet and the distances
// checked are in metres, so dividing by it places a client at a given number of metres.
constexpr double kMPerFt = 0.30479999999999996;
constexpr double kRad = kPi / 180;

// Runs the per-record computation over every sample by passing the 0-based indices 0 to n-1; with
// no samples the index list is empty.
RecordLinks links_of(const std::vector<Sample>& samples) {
    const Value d = dataset_of(samples);
    std::vector<std::size_t> all(samples.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    return dataset_get_distance_antenna_gain(dataset_columns(DatasetRecords(d), kLinkFields), all);
}

Sample at(std::array<double, 3> client) {
    Sample s;
    s.ap_xyz_ft = {0, 0, 10};
    s.ap_azimuth_rad = 1.0;
    s.ap_elevation_rad = 5 * kRad;
    s.client_xyz_ft = client;
    return s;
}

// Directions run from the AP to the client in room axes. For the last case the offset is (-10, 0,
// -10), so azimuth is atan2(0, -10) = pi and elevation is atan2(-10, 10), or -45 degrees. At the
// AP itself the offset is zero and both angles are 0.
TEST(DatamatrixLink, RecordGeometry) {
    struct Case {
        const char* what;
        Sample sample;
        double ten_log10_distance_m;  // NaN: not compared
        double azimuth, elevation;    // the direction the gain is read at
    };
    const double half_metre_ft = 0.5 / kMPerFt;
    const Case cases[] = {
        {"at the AP", at({0, 0, 10}), -INFINITY, 0, 0},
        {"half a metre away", at({half_metre_ft, 0, 10}), 10 * std::log10(0.5), 0, 0},
        {"ten metres away", at({0, 10 / kMPerFt, 10}), 10, kPi / 2, 0},
        {"directly above", at({0, 0, 20}), NAN, 0, kPi / 2},
        {"directly below", at({0, 0, 0}), NAN, 0, -kPi / 2},
        {"lower and behind", at({-10, 0, 0}), NAN, kPi, std::atan2(-10.0, 10.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordLinks l = links_of({c.sample});
        // Equal infinities are compared directly because their difference is NaN, which a
        // tolerance check cannot judge.
        if (std::isinf(c.ten_log10_distance_m)) {
            EXPECT_EQ(l.ten_log10_distance_m[0], -INFINITY);
        } else if (!std::isnan(c.ten_log10_distance_m)) {
            EXPECT_NEAR(l.ten_log10_distance_m[0], c.ten_log10_distance_m, 1e-12);
        }
        const double gain = gain_toward(c.sample, c.azimuth, c.elevation);
        EXPECT_EQ(l.antenna_gain_db[0], gain);
        // Path gain is received power minus transmit power and antenna gain: 20 dBm sent, 3 dB
        // gain and -60 dBm received give -83. The grouping is kept as written because the
        // comparison is exact.
        EXPECT_EQ(l.pathgain_db[0], -((c.sample.client_tx_power_dbm + gain) - c.sample.ap_rssi_dbm));
    }
    // A distance under one metre must go negative and not be held at 0; the literal checks this
    // without repeating the formula.
    EXPECT_NEAR(links_of({at({0.5 / kMPerFt, 0, 10})}).ten_log10_distance_m[0], -3.0103, 1e-4);
    EXPECT_TRUE(links_of({}).antenna_gain_db.empty());
}

TEST(DatamatrixLink, EachRecordGetsTheGainsOfItsOwnTilt) {
    struct Case {
        const char* what;
        double tilt1_deg, tilt2_deg;
    };
    // 10.0 and 10.3 degrees round alike: grouping by whole degrees would
    // hand the antenna service unequal tilts and fail.
    const Case cases[] = {{"10 and 11 degrees", 10, 11}, {"10.0 and 10.3 degrees", 10, 10.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample a = at({30, 0, 3}), b = at({30, 0, 3});
        a.ap_elevation_rad = c.tilt1_deg * kRad;
        b.ap_elevation_rad = c.tilt2_deg * kRad;
        b.ap_xyz_ft = {0, 0, 10};
        // The two tilts are interleaved, so gains worked out per tilt must be put back at the
        // positions of their own records.
        const RecordLinks l = links_of({a, b, a});
        const double down = std::atan2(-7.0, 30.0);
        EXPECT_EQ(l.antenna_gain_db[0], gain_toward(a, 0, down));
        EXPECT_EQ(l.antenna_gain_db[1], gain_toward(b, 0, down));
        EXPECT_EQ(l.antenna_gain_db[2], l.antenna_gain_db[0]);
    }
}

// Five client rows heard by AP A; then a new column B heard by rows 2 and 4.
TEST(DatamatrixLink, NewColumnCellsWithoutSamplesTakeTheAssumedPower) {
    // The band decides the transmit power assumed for cells without a sample: 18 for band 1 and 15
    // for band 0.
    for (const double band : {1.0, 0.0}) {
        SCOPED_TRACE(band);
        std::vector<Sample> rows;
        // x runs from 10 to 50 ft, which gives key numbers 100 to 500. All have three digits, so
        // text order matches number order and matrix row r is rows[r].
        for (int r = 0; r < 5; ++r) rows.push_back(at({10.0 * (r + 1), 5, 3}));
        const Value dm = datamatrix_add(Value(), dataset_of(rows));
        Sample b = at({0, 0, 0});
        b.ap_xyz_ft = {40, 40, 9};
        b.ap_band = band;
        b.ap_antenna_name = band == 1 ? kAntenna2G4 : kAntenna5G;
        std::vector<Sample> heard = {b, b};
        heard[0].client_xyz_ft = rows[1].client_xyz_ft;
        heard[1].client_xyz_ft = rows[3].client_xyz_ft;
        const Value grown = datamatrix_add(dm, dataset_of(heard));
        ASSERT_EQ(link(grown, "order").cols(), 2u);
        const double assumed = band == 1 ? 18 : 15;
        for (std::size_t r = 0; r < 5; ++r) {
            SCOPED_TRACE(r);
            const auto& c = rows[r].client_xyz_ft;
            const double dx = c[0] - 40, dy = c[1] - 40, dz = c[2] - 9;
            // The gain depends on geometry alone, so it is expected in every row of the new
            // column, sampled or not.
            const double gain = gain_toward(b, std::atan2(dy, dx), std::atan2(dz, std::sqrt(dx * dx + dy * dy)));
            EXPECT_EQ(cell(grown, "antenna_gain_db", r, 1), gain);
            const bool sampled = r == 1 || r == 3;
            const double power = sampled ? b.client_tx_power_dbm : assumed;
            EXPECT_EQ(cell(grown, "client_tx_power_dbm", r, 1), power);
            // An unsampled cell counts received power as 0, so its path gain is minus the sum of
            // assumed power and gain.
            EXPECT_EQ(cell(grown, "pathgain_db", r, 1), -((power + gain) - (sampled ? b.ap_rssi_dbm : 0)));
        }
    }
}

TEST(DatamatrixLink, AddOntoKnownKeysLeavesOtherCellsAlone) {
    Sample a = at({10, 0, 3}), b = at({20, 0, 3});
    const Value dm = datamatrix_add(Value(), dataset_of({a, b}));
    Sample again = a;
    again.client_xyz_ft = {10.04, 0, 3};  // the same row, a position below the rounding
    again.ap_rssi_dbm = -50;
    const Value grown = datamatrix_add(dm, dataset_of({again}));
    // Row 1 has no record in the second add and must keep its exact values.
    for (const char* m : {"ten_log10_distance_m", "antenna_gain_db", "client_tx_power_dbm", "pathgain_db"}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(cell(grown, m, 1, 0), cell(dm, m, 1, 0));
    }
    const RecordLinks own = links_of({again});
    EXPECT_EQ(cell(grown, "ten_log10_distance_m", 0, 0), own.ten_log10_distance_m[0]);
    // The repeated record falls on row 0 but its 10.04 ft replaces the earlier 10 ft in the
    // distance, and its path gain replaces the old one without averaging.
    EXPECT_NE(cell(grown, "ten_log10_distance_m", 0, 0), cell(dm, "ten_log10_distance_m", 0, 0));
    EXPECT_EQ(cell(grown, "pathgain_db", 0, 0), own.pathgain_db[0]);
}

TEST(DatamatrixLink, TiltsWithinOneDegreeAddWithoutError) {
    Sample a = at({30, 0, 3}), b = at({30, 0, 3});
    a.ap_elevation_rad = 10 * kRad;
    b.ap_elevation_rad = 10.3 * kRad;
    // Both tilts round to 10 degrees in the AP key, so the different position is what gives b a
    // column of its own.
    b.ap_xyz_ft = {5, 0, 10};
    const Value dm = datamatrix_add(Value(), dataset_of({a, b}));
    // Both records again, now onto their own rows and columns.
    const Value again = datamatrix_add(dm, dataset_of({a, b}));
    EXPECT_EQ(link(again, "order").cols(), 2u);
    // The shared client position makes one row; b stands 5 ft along x, leaving an offset of 25 ft
    // across and 7 ft down.
    EXPECT_EQ(cell(again, "antenna_gain_db", 0, 1), gain_toward(b, std::atan2(0.0, 25.0), std::atan2(-7.0, 25.0)));
}

}  // namespace
}  // namespace halqon::survey
