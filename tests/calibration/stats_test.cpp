/*
 * Runs get_stats on small synthetic surveys and checks the error table, the location metric and
 * the per-band client records it returns. The tests go through stats_of, which fixes the shared
 * settings and lets each test vary the survey, the located clients and the site-survey flag; one
 * test also calls client_xy_info_calc directly on handmade cells. Where a result must match the
 * locator itself, the test repeats the chain from heatmaps to snapped regions to node_locate_all
 * and compares bits, so its arguments have to equal those in stats_of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration/calmodel_init_impl.hpp"
#include "calibration/get_stats.hpp"
#include "location/location_compute_quality.hpp"
#include "location/node_locate_all.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/site_survey_heatmap_info.hpp"
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "survey_fixture.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using testing::SurveySpec;

Value T(const char* s) { return Value::text(s); }

// Shared by stats_of and by the tests that rebuild the heatmaps themselves. Both sides must use
// the same values, or the identical() checks would compare locations from different maps.
const Value kBin = Value::scalar(8), kCutoff = Value::scalar(-112), kBinMax = Value::scalar(1500);

// Calibrated models a little off the defaults.
Value cal_models() {
    // The first two numbers of each row are the slope and intercept survey_dataset uses to
    // generate RSSI: -3.5 and -44 for band 0 ("a"), -3.0 and -38 for band 1 ("bg"). Changing one
    // side alone makes the models disagree with the data.
    return Value::make_struct({{"a", Value::row({-3.5, -44, 6})},
                               {"bg", Value::row({-3.0, -38, 6})},
                               {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
}

// The survey argument and the located argument are separate so that a test can locate clients, or
// AP columns, that the survey does not have.
StatsResult stats_of(const Value& survey, const Value& located, bool site_survey = false) {
    // Both band matrices are cut from the located data, not from the survey, so the "a" and "bg"
    // records describe the same clients as the whole set.
    return get_stats(survey, located, survey::datamatrix_select_band(located, 0),
                     survey::datamatrix_select_band(located, 1), plmodel_info_default(), cal_models(), kBin, kCutoff,
                     kBinMax, testing::survey_floorplan(false), Value::scalar(1), Value::scalar(site_survey ? 1 : 0));
}

// Zero-based indices in order; passed to datamatrix_keep_by_idx they keep every row or column
// where it is.
std::vector<std::size_t> iota(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

// Survey and located data are the same matrix here, so every client's true floor is one the survey
// covers.
TEST(CalibrationStats, TableLayoutAndClientsPerFloor) {
    const Value dm = testing::survey_datamatrix({testing::dual_band_aps()});
    const StatsResult s = stats_of(dm, dm);
    // Values are read column by column, so row r of column c is at r + 5 * c: row 2 of column 6 is
    // element 32. Column 0 holds the radii, and columns 1-3, 4-6 and 7-9 form three blocks of
    // three.
    ASSERT_EQ(s.stats.dims(), runtime::Dims(5, 10));
    const double radius[5] = {15, 10, 7, 5, 3};
    for (std::size_t r = 0; r < 5; ++r) {
        EXPECT_EQ(s.stats.number_at(r), radius[r]);
        EXPECT_EQ(s.stats.number_at(r + 5 * 4), 0);  // the empty floor block
        EXPECT_EQ(s.stats.number_at(r + 5 * 5), 0);
        EXPECT_EQ(s.stats.number_at(r + 5 * 6), 100);
        // In the first and last blocks the second column may not exceed the first; 1e-9 absorbs
        // rounding. The middle block is left out because its values are pinned just above.
        for (std::size_t c : {1, 7}) EXPECT_LE(s.stats.number_at(r + 5 * (c + 1)), s.stats.number_at(r + 5 * c) + 1e-9);
    }
    EXPECT_TRUE(std::isfinite(s.location_metric.number_at(0)));
    const Value& xy = s.client_xy_info;
    EXPECT_EQ(xy.field_names(), (std::vector<std::string>{"abg", "a", "bg"}));
    for (const char* band : {"abg", "a", "bg"}) {
        const Value& f = xy.field(band);
        ASSERT_EQ(f.numel(), 1u);
        EXPECT_EQ(f.field("true_floor_id").to_string(), "f1");
        // One row per client, not per link: the 8 x 8 grid gives 64 clients, though with six APs
        // it has 384 links.
        EXPECT_EQ(f.field("true_xy_ft").dims(), runtime::Dims(64, 2));
        EXPECT_EQ(f.field("estimated_floor_id").dims(), runtime::Dims(64, 1));
    }
    // The whole-set location is the one the metric comes from.
    const location::NodeLocateAllResult r = location::node_locate_all(
        survey::site_survey_datamatrix_compute_heatmap_info(cal_models(), dm, kBin, kCutoff, kBinMax,
                                                            testing::survey_floorplan(false), Value::scalar(1),
                                                            Value::scalar(0))
            .heatmap_info,
        dm,
        geometry::heatmap_extent_to_rails_and_regions_line(
            survey::site_survey_datamatrix_compute_heatmap_info(cal_models(), dm, kBin, kCutoff, kBinMax,
                                                                testing::survey_floorplan(false), Value::scalar(1),
                                                                Value::scalar(0))
                .heatmap_extent_info));
    // Bit equality is fair here because the chain above repeats the same inputs, including a
    // site-survey flag of 0, which is the default in stats_of.
    EXPECT_TRUE(xy.field("abg").field("estimated_xy_ft").identical(r.estimated_xy_ft));
    EXPECT_TRUE(location::location_compute_quality(r.estimated_floor_xy_ft, r.true_xy_ft)
                    .location_metric.identical(s.location_metric));
}

TEST(CalibrationStats, NoClientsAndWrongFloors) {
    const Value dm = testing::survey_datamatrix({testing::dual_band_aps()});
    const std::size_t na = dm.field("ap_hash_table").rows();
    // An empty client list with the full AP list leaves a matrix with AP columns but no client
    // rows.
    const Value none = survey::datamatrix_keep_by_idx(dm, {}, iota(na));
    const StatsResult e = stats_of(dm, none);
    // No clients gives infinity, whereas clients that are all on a wrong floor give 0 further
    // down; the two cases must stay distinct.
    EXPECT_EQ(e.location_metric.number_at(0), INFINITY);
    // Columns 3, 6 and 9 close their blocks and read 100, the others 0. Column 0 is skipped
    // because it still holds the radii.
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 1; c < 10; ++c) EXPECT_EQ(e.stats.number_at(r + 5 * c), c % 3 == 0 ? 100 : 0);
    // Empty records keep their column count, so code that reads x and y columns works without a
    // special case.
    EXPECT_EQ(e.client_xy_info.field("abg").field("true_xy_ft").dims(), runtime::Dims(0, 2));
    EXPECT_EQ(e.client_xy_info.field("abg").field("estimated_floor_id").dims(), runtime::Dims(0, 1));

    // Clients of a floor without APs: never on their own floor, in no record.
    SurveySpec spec{testing::dual_band_aps()};
    // Only the located clients move to f2. The survey passed to stats_of is still dm, whose APs
    // are all on f1.
    spec.client_floor = "f2";
    const StatsResult w = stats_of(dm, testing::survey_datamatrix(spec));
    EXPECT_EQ(w.location_metric.number_at(0), 0);
    for (std::size_t r = 0; r < 5; ++r) {
        EXPECT_EQ(w.stats.number_at(r + 5 * 1), 0);
        EXPECT_EQ(w.stats.number_at(r + 5 * 7), 0);
    }
    // Records are made per survey AP floor, so clients whose true floor is f2 have none to go
    // into.
    EXPECT_EQ(w.client_xy_info.field("abg").field("true_xy_ft").rows(), 0u);
}

TEST(CalibrationStats, FloorsMatchExactlyAndSortByCode) {
    // F1 and f1 differ only in case and must stay separate floors, while g has no clients and the
    // client on x matches no listed floor.
    const Value floors = Value::cell_col({T("F1"), T("f1"), T("g")});
    const Value truth = Value::cell_col({T("f1"), T("F1"), T("f1"), T("x")});
    const Value est = Value::cell_col({T("f1"), T("f1"), T("F1"), T("f1")});
    // Filled column by column: the clients are at (1,5), (2,6), (3,7) and (4,8).
    const Value xy = Value::matrix(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    const Value xy_floor = Value::matrix(4, 2, {1, INFINITY, INFINITY, 4, 5, INFINITY, INFINITY, 8});
    const Value out = client_xy_info_calc(floors, truth, xy, est, xy, xy_floor);
    ASSERT_EQ(out.dims(), runtime::Dims(3, 1));
    EXPECT_EQ(out.field("true_xy_ft", 0).to_doubles(), (std::vector<double>{2, 6}));
    // Clients 0 and 2 are truly on f1, so their rows (1,5) and (3,7) read back by column as 1, 3,
    // 5, 7. Client 2 was estimated on F1, yet it stays here because grouping goes by the true
    // floor.
    EXPECT_EQ(out.field("true_xy_ft", 1).to_doubles(), (std::vector<double>{1, 3, 5, 7}));
    EXPECT_EQ(out.field("estimated_floor_id", 1).cell_at(1).to_string(), "F1");
    EXPECT_EQ(out.field("estimated_floor_xy_ft", 0).to_doubles(), (std::vector<double>{INFINITY, INFINITY}));
    EXPECT_EQ(out.field("true_xy_ft", 2).dims(), runtime::Dims(0, 2));
    EXPECT_EQ(out.field("estimated_floor_id", 2).dims(), runtime::Dims(0, 1));

    // The floors of the survey APs, sorted by character codes.
    std::vector<testing::SurveyAp> aps = testing::dual_band_aps();
    // Moves one AP to F1 while all clients stay on f1. 'F' sorts before 'f', so record 0 is F1
    // with no clients and record 1 holds all 64.
    aps[0].floor = "F1";
    const StatsResult s = stats_of(testing::survey_datamatrix({aps}), testing::survey_datamatrix({aps}));
    const Value& abg = s.client_xy_info.field("abg");
    ASSERT_EQ(abg.numel(), 2u);
    EXPECT_EQ(abg.field("true_floor_id", 0).to_string(), "F1");
    EXPECT_EQ(abg.field("true_xy_ft", 0).rows(), 0u);
    EXPECT_EQ(abg.field("true_xy_ft", 1).rows(), 64u);
}

TEST(CalibrationStats, CorrectionReachesOnlyTheCalibratedColumns) {
    const Value dm = testing::survey_datamatrix({testing::dual_band_aps()});
    const StatsResult plain = stats_of(dm, dm, false);
    const StatsResult corrected = stats_of(dm, dm, true);
    // Twenty values are the first four columns of five rows: the radii and the first block. These
    // must not depend on the site-survey flag.
    for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(plain.stats.number_at(k), corrected.stats.number_at(k));
    const Value maps = survey::site_survey_datamatrix_compute_heatmap_info(
                           cal_models(), dm, kBin, kCutoff, kBinMax, testing::survey_floorplan(false),
                           Value::scalar(1), Value::scalar(1))
                           .heatmap_info;
    // The last argument is 1 here to match stats_of(dm, dm, true); with 0 the comparison below
    // would be against uncorrected maps.
    const Value snap = geometry::heatmap_extent_to_rails_and_regions_line(
        survey::site_survey_datamatrix_compute_heatmap_info(cal_models(), dm, kBin, kCutoff, kBinMax,
                                                            testing::survey_floorplan(false), Value::scalar(1),
                                                            Value::scalar(1))
            .heatmap_extent_info);
    const location::NodeLocateAllResult r = location::node_locate_all(maps, dm, snap);
    EXPECT_TRUE(corrected.client_xy_info.field("abg").field("estimated_xy_ft").identical(r.estimated_xy_ft));
    EXPECT_TRUE(location::location_compute_quality(r.estimated_floor_xy_ft, r.true_xy_ft)
                    .location_metric.identical(corrected.location_metric));
}

TEST(CalibrationStats, BandWithoutApsHasEmptyRecords) {
    std::vector<testing::SurveyAp> aps;
    // Keeps the band 1 APs only, so selecting band 0 finds none, and the "a" record must still
    // exist with zero rows.
    for (const testing::SurveyAp& ap : testing::dual_band_aps())
        if (ap.band == 1) aps.push_back(ap);
    const Value dm = testing::survey_datamatrix({aps});
    const StatsResult s = stats_of(dm, dm);
    EXPECT_EQ(s.client_xy_info.field("a").field("true_xy_ft").rows(), 0u);
    EXPECT_EQ(s.client_xy_info.field("bg").field("true_xy_ft").rows(), 64u);
}

TEST(CalibrationStats, LocatedColumnsFollowTheSurveyByApKey) {
    const Value dm = testing::survey_datamatrix({testing::dual_band_aps()});
    const std::size_t na = dm.field("ap_hash_table").rows();
    std::vector<std::size_t> reversed(na);
    // The last AP comes first: six APs would give 5, 4, 3, 2, 1, 0. Matching survey and located
    // columns by position would pair the wrong APs and change the table.
    for (std::size_t j = 0; j < na; ++j) reversed[j] = na - 1 - j;
    const Value shuffled = survey::datamatrix_keep_by_idx(dm, iota(dm.field("client_hash_table").rows()), reversed);
    const StatsResult in_order = stats_of(dm, dm);
    const StatsResult reordered = stats_of(dm, shuffled);
    EXPECT_TRUE(in_order.stats.identical(reordered.stats));
    // A located AP the survey lacks gets an empty map: its clients are still
    // located, from the other APs.
    const std::vector<testing::SurveyAp> all = testing::dual_band_aps();
    // dual_band_aps lists both bands of one position together, so the first four entries drop the
    // third position in both bands. The located matrix still has it.
    const Value fewer = testing::survey_datamatrix({{all[0], all[1], all[2], all[3]}});
    const StatsResult extra = stats_of(fewer, dm);
    EXPECT_EQ(extra.client_xy_info.field("abg").field("true_xy_ft").rows(), 64u);
    EXPECT_TRUE(std::isfinite(extra.location_metric.number_at(0)));

    // Sums over the APs may run in another order.
    EXPECT_NEAR(in_order.location_metric.number_at(0), reordered.location_metric.number_at(0),
                1e-9 * in_order.location_metric.number_at(0));
}

}  // namespace
}  // namespace halqon::calibration
