/*
 * Checks the path-loss search that starts from the least-squares fit and tries candidate slopes
 * and then gains, band by band, keeping the candidate with the lowest location score. Most tests
 * build a synthetic survey record, derive the search inputs from it with inputs_of and run
 * plmodel_search through the search helper. With walls in the record the search runs twice, with
 * and without them, and recommends the walls only if their metric is strictly lower. Memoised maps
 * and scores and prepared heatmap terms are shortcuts, so their results are compared bit for bit
 * with the plain computation. Captured debug output and work counters show which passes took
 * place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/calmodel_compute_plmodel_impl.hpp"
#include "calibration/plmodel_search.hpp"
#include "common/error_of.hpp"
#include "common/parameter_override.hpp"
#include "common/workers.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/site_survey_heatmap_info.hpp"
#include "survey_fixture.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using testing::SurveySpec;

// Holds the derived arguments so that they outlive the plmodel_search call or the RunInputs built
// from them.
struct Inputs {
    Value datamatrix_a, datamatrix_bg, plmodel_info_default, plmodel_info_mmse;
};

// What the compute entry hands the search.
Inputs inputs_of(const Value& rec) {
    Inputs in;
    in.datamatrix_a = survey::datamatrix_select_band(rec.field("datamatrix"), 0);
    in.datamatrix_bg = survey::datamatrix_select_band(rec.field("datamatrix"), 1);
    in.plmodel_info_default = rec.field("plmodel_info_default");
    const Value& swept = rec.field("client_tx_power_dbm_is_swept");
    // The default and the fitted model both carry the record's swept flag, because plmodel_search
    // gets the models as structs with that field included.
    in.plmodel_info_default.set_field("client_tx_power_dbm_is_swept", swept);
    // Mode 1 returns the bare fits, out1 for band a and out2 for bg, without running a search.
    const CalmodelComputePlmodelResult fit = calmodel_compute_plmodel_impl(rec, Value::scalar(1));
    in.plmodel_info_mmse =
        Value::make_struct({{"a", fit.out1}, {"bg", fit.out2}, {"client_tx_power_dbm_is_swept", swept}});
    return in;
}

PlmodelSearchResult search(const Value& rec, SearchOptions options = {}) {
    const Inputs in = inputs_of(rec);
    return plmodel_search(rec, in.datamatrix_a, in.datamatrix_bg, in.plmodel_info_default, in.plmodel_info_mmse,
                          options);
}

std::vector<std::vector<double>> debug_lines(const std::string& out) {
    std::vector<std::vector<double>> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        std::istringstream nums(line);
        std::vector<double> row;
        // Turns the printed NaN and Inf into numbers. A word that does not begin as a number makes
        // std::stod throw, so stray text in the debug output fails the test.
        for (std::string w; nums >> w;) row.push_back(w == "NaN" ? std::nan("") : w == "Inf" ? INFINITY : std::stod(w));
        lines.push_back(row);
    }
    return lines;
}

// Uses identical and not a tolerance: a shortcut that changes even the last bit could tip a tie
// between candidates and so change the chosen model.
void expect_identical(const PlmodelSearchResult& x, const PlmodelSearchResult& y) {
    EXPECT_TRUE(x.plmodel_extended_with_wall_info.identical(y.plmodel_extended_with_wall_info));
    EXPECT_TRUE(x.plmodel_extended_without_wall_info.identical(y.plmodel_extended_without_wall_info));
    EXPECT_TRUE(x.use_wall_for_location_is_recommended.identical(y.use_wall_for_location_is_recommended));
}

// Returns a reference into the argument, so the result must not be used after that Value is gone.
const Value& plmodel_info(const Value& extended) { return extended.field("plmodel_info"); }

TEST(PathLossSearch, MemoLeavesResultsBitIdenticalWithLessWork) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), true);
    SearchCounts fresh, memo;
    // The first option switches the memo and the second collects the work counts. The plain run
    // comes out at 2 * 192 = 384 heatmaps, the one with the memo at 2 * 150 = 300.
    const PlmodelSearchResult plain = search(rec, {false, &fresh});
    const PlmodelSearchResult kept = search(rec, {true, &memo});
    expect_identical(plain, kept);
    // Two runs over 6 APs: 6 starting maps, 18 per slope pass, 10 per gain
    // pass, 18 in the statistics; 52 scorings and 5 statistics batches.
    EXPECT_EQ(fresh.heatmaps, 2u * (6 + 2 * 18 * 3 + 2 * 10 * 3 + 18));
    // 52 scorings are 17 + 17 slope candidates and 9 + 9 gain candidates; the 5 statistics batches
    // make 57 per run. A heatmap pass counts one more than its candidates, 18 and 10, for the
    // recompute, times three APs of the band.
    EXPECT_EQ(fresh.batches, 2u * 57);
    // Each pass's first candidate and recompute, and the final maps, repeat;
    // so does the held gain at 1 m (the default's), which the fixed gains hold.
    EXPECT_EQ(memo.heatmaps, 2u * (6 + 2 * 16 * 3 + 2 * 7 * 3 + 6));
    // An upper limit, not an exact count: the memo has to spare at least 57 - 53 = 4 batches per
    // run.
    EXPECT_LE(memo.batches, 2u * 53);
    // A second call knows nothing of the first.
    expect_identical(kept, search(rec));
}

// The search's inputs for a survey record, on one worker.
RunInputs run_inputs_of(const Value& rec, const Inputs& in) {
    return {rec.field("datamatrix"),
            in.datamatrix_a,
            in.datamatrix_bg,
            rec.field("bin_ft"),
            rec.field("rssi_heatmap_cutoff_dbm"),
            rec.field("heatmap_bin_num_max"),
            rec.field("floorplan_info"),
            Value::scalar(1)};
}

TEST(PathLossSearch, MapsPutTogetherFromBandsEqualTheFullComputation) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), true);
    const Inputs in = inputs_of(rec);
    const RunInputs run = run_inputs_of(rec, in);
    SearchMemo memo(run, true, nullptr), fresh(run, false, nullptr);
    // Both models pass through the same memo, so the second request finds the first model's
    // entries there. Reusing a map that belongs to other parameters would show up as a difference
    // from fresh, which keeps nothing.
    for (const Value* model : {&in.plmodel_info_default, &in.plmodel_info_mmse}) {
        const SearchMemo::Maps a = memo.all_maps(*model, false), b = fresh.all_maps(*model, false);
        EXPECT_TRUE(a.heatmap_info.identical(b.heatmap_info));
        EXPECT_TRUE(a.rails_and_regions_line_info.identical(b.rails_and_regions_line_info));
    }
}

// Scores located together, some from the memo, give the scores of locating
// each set alone; a set that fails leaves those before it and raises as alone.
TEST(PathLossSearch, CandidatesLocatedTogetherGiveTheBatchesOneByOne) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), true);
    const Inputs in = inputs_of(rec);
    const RunInputs run = run_inputs_of(rec, in);
    std::vector<Value> models;
    // Only the bg slope differs between the three models; band a is the same in all of them.
    for (double slope : {-2.0, -3.0, -4.0}) {
        Value model = in.plmodel_info_mmse;
        Value p = model.field("bg");
        p.mutable_view<double>()[0] = slope;
        model.set_field("bg", p);
        models.push_back(model);
    }
    SearchMemo maker(run, false, nullptr);
    std::vector<Value> maps;
    Value snap;
    for (const Value& m : models) {
        const SearchMemo::Maps all = maker.all_maps(m, false);
        maps.push_back(all.heatmap_info);
        // Overwritten on each turn, so the last model's line info serves all sets below.
        snap = all.rails_and_regions_line_info;
    }
    Value broken = maps[1];
    // Set 3 is set 1 with a replaced start_ft and a swept flag of 7. Locating it must raise an
    // error, and since both its maps and its model differ from set 1, it is distinct from the sets
    // that succeed.
    broken.set_field("start_ft", Value::zeros(2, 2));
    Value broken_model = models[1];
    broken_model.set_field("client_tx_power_dbm_is_swept", Value::scalar(7));
    const Value& dm = rec.field("datamatrix");

    struct Case {
        const char* name;
        std::vector<std::size_t> sets;  // 3: the broken set
        // Number of sets that come before the broken one, or all of them if none is broken. For
        // {2, 0, 3, 1} it is 2: sets 2 and 0 must be delivered, and set 1 after the failure must
        // not.
        std::size_t whole;
    };
    const std::vector<Case> cases = {
        {"fresh and known", {0, 1, 2}, 3},
        {"repeats", {1, 1, 0, 1}, 4},
        {"broken in the middle", {2, 0, 3, 1}, 2},
        {"broken first", {3, 0}, 0},
    };
    for (const Case& c : cases) {
        // The outcome must not depend on the worker count, including which error is raised and how
        // many results precede it.
        for (std::size_t workers : {1, 2, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            std::vector<Value> set_maps, set_models;
            for (std::size_t k : c.sets) {
                set_maps.push_back(k == 3 ? broken : maps[k]);
                set_models.push_back(k == 3 ? broken_model : models[k]);
            }
            // Made anew for each case and worker count; otherwise scores from an earlier round
            // would already be known and the mix of fresh and known sets would be lost.
            SearchMemo memo(run, true, nullptr), fresh(run, false, nullptr);
            // The memo knows the first model's batch already.
            memo.locate(maps[0], dm, snap, models[0], false);
            std::vector<location::NodeLocateAllResult> together, alone;
            // The results arrive through `together`, so the returned 0 is only a placeholder.
            // with_workers records a failure instead of letting it end the test, which allows the
            // partial results to be checked afterwards.
            const auto a = halqon::testing::with_workers(workers, [&] {
                memo.locate_batches(set_maps, dm, snap, set_models, false, together);
                return 0;
            });
            const auto b = halqon::testing::with_workers(workers, [&] {
                fresh.locate_batches(set_maps, dm, snap, set_models, false, alone);
                return 0;
            });
            EXPECT_EQ(a.failed, c.whole < c.sets.size());
            HALQON_EXPECT_SAME_ERROR(a, b);
            // The sizes must be settled before the loop indexes both vectors up to whole.
            ASSERT_EQ(together.size(), c.whole);
            ASSERT_EQ(alone.size(), c.whole);
            for (std::size_t k = 0; k < c.whole; ++k) {
                EXPECT_TRUE(together[k].estimated_xy_ft.identical(alone[k].estimated_xy_ft)) << k;
                EXPECT_TRUE(together[k].estimated_floor_xy_ft.identical(alone[k].estimated_floor_xy_ft)) << k;
                EXPECT_TRUE(together[k].estimated_floor_id.identical(alone[k].estimated_floor_id)) << k;
            }
        }
    }
}

TEST(PathLossSearch, DebugLinePerPassOnlyFromLevelTwo) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), false);
    {
        // Plain testing:: finds the project's own namespace here, so the GoogleTest calls need the
        // leading colons.
        testing::ParameterOverride level("verbosity_level", Value::scalar(1));
        ::testing::internal::CaptureStdout();
        search(rec);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    testing::ParameterOverride level("verbosity_level", Value::scalar(2));
    ::testing::internal::CaptureStdout();
    const PlmodelSearchResult r = search(rec);
    const auto lines = debug_lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 4u);  // no walls: one run
    // Pairs of band and candidate list, in the order the search works: slopes for band a and bg
    // first, then gains for both.
    const std::vector<std::pair<double, double>> passes = {{0, 1}, {1, 2}, {0, 3}, {1, 4}};
    for (std::size_t p = 0; p < 4; ++p) {
        // Lists 1 and 2 hold 17 slopes, lists 3 and 4 hold 9 gains. A line has band, list, the
        // scores, their minimum and six model values, so 26 or 18 numbers.
        const std::size_t n = passes[p].second <= 2 ? 17 : 9;
        ASSERT_EQ(lines[p].size(), 2 + n + 1 + 6);
        EXPECT_EQ(lines[p][0], passes[p].first);
        EXPECT_EQ(lines[p][1], passes[p].second);
        EXPECT_LE(lines[p][2 + n], lines[p][2]);  // the minimum is at most the first score
    }
    // The last line ends with the calibrated models.
    const std::vector<double> a = plmodel_info(r.plmodel_extended_with_wall_info).field("a").to_doubles();
    // Column 12 is the first model value after 2 + 9 scores and the minimum. The tolerance is
    // relative because the printed number is compared with the full-precision result.
    EXPECT_NEAR(lines[3][2 + 9 + 1], a[0], 1e-3 * std::abs(a[0]));
}

TEST(PathLossSearch, NoWallsGiveOneRunAndNoRecommendation) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), false);
    // Mode 0 runs the search. Without walls there is only one run, which fills both results, so no
    // metric can be strictly lower and out3 is 0.
    const CalmodelComputePlmodelResult r = calmodel_compute_plmodel_impl(rec, Value::scalar(0));
    EXPECT_TRUE(r.out1.identical(r.out2));
    EXPECT_EQ(r.out3.number_at(0), 0);
    EXPECT_EQ(r.out1.field("stats").dims(), runtime::Dims(5, 10));
    EXPECT_TRUE(r.out4.empty() && r.out5.empty());
    // The search starts from the fit and keeps the shadowing.
    const Inputs in = inputs_of(rec);
    for (const char* band : {"a", "bg"}) {
        // Element 2 is the shadowing. The passes change only element 0, the slope, and element 1,
        // the gain.
        EXPECT_EQ(plmodel_info(r.out1).field(band).number_at(2), in.plmodel_info_mmse.field(band).number_at(2));
    }
}

TEST(PathLossSearch, WallRunsRecommendOnlyStrictlyBetterMetrics) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), true);
    const PlmodelSearchResult r = search(rec);
    const double with = r.plmodel_extended_with_wall_info.field("metric").number_at(0);
    const double without = r.plmodel_extended_without_wall_info.field("metric").number_at(0);
    // Equal metrics give 0, as does a NaN on either side, since the comparison is then false.
    EXPECT_EQ(r.use_wall_for_location_is_recommended.number_at(0), with < without ? 1 : 0);

    // A wall far from every AP and client leaves both runs alike: 0.
    Value far = rec;
    // The floorplan is edited on its own and then set back into `far`, leaving `rec` as it was.
    Value fp = far.field("floorplan_info");
    fp.set_field("wall", Value::matrix(1, 5, {5000, 5001, 5000, 5000, 1}));
    far.set_field("floorplan_info", fp);
    const PlmodelSearchResult same = search(far);
    EXPECT_EQ(same.plmodel_extended_with_wall_info.field("metric").number_at(0),
              same.plmodel_extended_without_wall_info.field("metric").number_at(0));
    EXPECT_EQ(same.use_wall_for_location_is_recommended.number_at(0), 0);
}

TEST(PathLossSearch, WallsThatShapedTheSurveyAreRecommended) {
    testing::SurveySpec spec{testing::dual_band_aps()};
    // The survey is generated with 20 dB of wall loss, so a model that ignores the walls explains
    // it worse.
    spec.wall_db = 20;
    Value rec = testing::survey_calmodel(testing::survey_datamatrix(spec), true);
    rec.set_field("is_rssi_gathering_reliable", Value::scalar(1));  // the fits alone: quick
    const PlmodelSearchResult r = search(rec);
    EXPECT_LT(r.plmodel_extended_with_wall_info.field("metric").number_at(0),
              r.plmodel_extended_without_wall_info.field("metric").number_at(0));
    EXPECT_EQ(r.use_wall_for_location_is_recommended.number_at(0), 1);
}

TEST(PathLossSearch, BypassFlagsKeepTheFitsWithTheirOwnStatistics) {
    const Value base = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), true);
    const Inputs in = inputs_of(base);
    for (const char* flag : {"is_rssi_gathering_reliable", "is_heatmap_site_survey"}) {
        SCOPED_TRACE(flag);
        Value rec = base;
        // Either flag alone is enough to skip the candidate passes. Both results then keep the
        // fitted model, and since there are no passes there is no debug line even at level 2.
        rec.set_field(flag, Value::scalar(1));
        testing::ParameterOverride level("verbosity_level", Value::scalar(2));
        ::testing::internal::CaptureStdout();
        SearchCounts counts;
        const PlmodelSearchResult r = search(rec, {true, &counts});
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        for (const Value* e : {&r.plmodel_extended_with_wall_info, &r.plmodel_extended_without_wall_info})
            EXPECT_TRUE(plmodel_info(*e).identical(in.plmodel_info_mmse));
        // Two runs with four batches each; a single scoring pass would add at least nine
        // candidates to consider.
        EXPECT_EQ(counts.batches, 2u * 4);  // statistics only
    }
}

TEST(PathLossSearch, OnlyEligibleBandsAreSearched) {
    // Band bg heard at one position only: 64 links, too few to search.
    const std::vector<testing::SurveyAp> all = testing::dual_band_aps();
    // Keeps three APs of band a and a single one of bg, so bg falls short of what a search needs.
    const std::vector<testing::SurveyAp> aps = {all[0], all[1], all[2], all[4]};
    SurveySpec spec{aps};
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix(spec), false);
    const Inputs in = inputs_of(rec);
    testing::ParameterOverride level("verbosity_level", Value::scalar(2));
    ::testing::internal::CaptureStdout();
    const PlmodelSearchResult r = search(rec);
    const auto lines = debug_lines(::testing::internal::GetCapturedStdout());
    // Only lists 1 and 3 appear, the slopes and gains of band a. Band bg keeps its fitted values
    // untouched.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], 0);
    EXPECT_EQ(lines[0][1], 1);
    EXPECT_EQ(lines[1][1], 3);
    EXPECT_TRUE(
        plmodel_info(r.plmodel_extended_with_wall_info).field("bg").identical(in.plmodel_info_mmse.field("bg")));

    // Neither band: the fits stand, the statistics are still made.
    const Value few =
        testing::survey_calmodel(testing::survey_datamatrix(SurveySpec{testing::dual_band_aps(), 4}), false);
    const PlmodelSearchResult n = search(few);
    EXPECT_TRUE(plmodel_info(n.plmodel_extended_with_wall_info).identical(inputs_of(few).plmodel_info_mmse));
    EXPECT_EQ(n.plmodel_extended_with_wall_info.field("stats").dims(), runtime::Dims(5, 10));
}

TEST(PathLossSearch, EqualScoresKeepTheLeastSquaresValue) {
    // Clients on a floor without APs are never placed on their own floor:
    // every score is 0, so every pass keeps its first candidate.
    SurveySpec spec{testing::dual_band_aps()};
    spec.client_floor = "f2";
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix(spec), false);
    const PlmodelSearchResult r = search(rec);
    // Works because each candidate list begins with the current fitted value. If a later candidate
    // could win a tie, the models would drift away from the fit without any gain.
    EXPECT_TRUE(plmodel_info(r.plmodel_extended_with_wall_info).identical(inputs_of(rec).plmodel_info_mmse));
    EXPECT_EQ(r.plmodel_extended_with_wall_info.field("metric").number_at(0), 0);
}

TEST(PathLossSearch, ModesAndTheirCheck) {
    const Value rec =
        testing::survey_calmodel(testing::survey_datamatrix(SurveySpec{testing::dual_band_aps(), 4}), false);
    const CalmodelComputePlmodelResult one = calmodel_compute_plmodel_impl(rec, Value::scalar(1));
    const CalmodelComputePlmodelResult two = calmodel_compute_plmodel_impl(rec, Value::scalar(2));
    // Modes 1 and 2 must agree in all five outputs, not only in the two models.
    for (auto [x, y] : {std::pair{&one.out1, &two.out1}, {&one.out2, &two.out2}, {&one.out3, &two.out3},
                        {&one.out4, &two.out4}, {&one.out5, &two.out5}})
        EXPECT_TRUE(x->identical(*y));
    // Out of range on either side, not a scalar, or text: each is refused with the same
    // identifier, which is the first part of what error_of returns.
    for (const Value& bad : {Value::scalar(3), Value::scalar(-1), Value::row({0, 1}), Value::text("0")})
        EXPECT_EQ(testing::error_of([&] { calmodel_compute_plmodel_impl(rec, bad); }).first,
                  "calmodel_compute_plmodel_impl04:system");
    // Unchecked: at least 1 everywhere is the fit, anything else the search.
    testing::ChecksOff off;
    EXPECT_TRUE(calmodel_compute_plmodel_impl(rec, Value::row({3, 1})).out1.identical(one.out1));
    // The loop variable hides the search function inside this loop. A NaN, a negative number and
    // an empty value all fail the test for at least 1 and so lead to the search. A struct in out1
    // proves that path, because the fit returns a bare model there.
    for (const Value& search : {Value::scalar(-1), Value::scalar(std::nan("")), Value()})
        EXPECT_TRUE(calmodel_compute_plmodel_impl(rec, search).out1.is_struct());
}

TEST(PathLossSearch, PreparedTermsGiveTheCandidateMapsBitForBit) {
    const Value rec = testing::survey_calmodel(testing::survey_datamatrix({testing::dual_band_aps()}), true);
    const Inputs in = inputs_of(rec);
    // One cache per band, kept across all candidates, so that each sees only one data matrix while
    // slopes and later gains vary. Terms that wrongly depended on a changed parameter would make a
    // later candidate differ.
    survey::HeatmapTermsCache terms_a, terms_bg;
    for (int k = 1; k <= 4; ++k) {
        // Odd lists belong to band a and even ones to bg; lists 1 and 2 replace element 0, the
        // slope, and lists 3 and 4 element 1, the gain.
        const bool a = k == 1 || k == 3;
        const Value& dm = a ? in.datamatrix_a : in.datamatrix_bg;
        for (double c : plmodel_candidates(in.plmodel_info_mmse, k)) {
            Value model = in.plmodel_info_mmse;
            Value p = model.field(a ? "a" : "bg");
            p.mutable_view<double>()[k <= 2 ? 0 : 1] = c;
            model.set_field(a ? "a" : "bg", p);
            // With nullptr the maps are computed without stored terms, which gives the reference
            // for the same model.
            auto maps = [&](survey::HeatmapTermsCache* terms) {
                return survey::site_survey_datamatrix_compute_heatmap_info(
                    model, dm, rec.field("bin_ft"), rec.field("rssi_heatmap_cutoff_dbm"),
                    rec.field("heatmap_bin_num_max"), rec.field("floorplan_info"), Value::scalar(1), Value::scalar(0),
                    terms);
            };
            const survey::HeatmapInfoResult plain = maps(nullptr), prepared = maps(a ? &terms_a : &terms_bg);
            EXPECT_TRUE(plain.heatmap_info.identical(prepared.heatmap_info)) << "list " << k << " candidate " << c;
            EXPECT_TRUE(plain.heatmap_extent_info.identical(prepared.heatmap_extent_info));
        }
    }
}

TEST(PathLossSearch, CandidateListsAndFirstMinimum) {
    const Value mmse = Value::make_struct({{"a", Value::row({-3.3, -45, 6})},
                                           {"bg", Value::row({-2.8, -41, 5})},
                                           {"client_tx_power_dbm_is_swept", Value::scalar(0)}});
    const std::vector<double> slopes = plmodel_candidates(mmse, 1);
    ASSERT_EQ(slopes.size(), 17u);
    EXPECT_EQ(slopes[0], -3.3);
    EXPECT_EQ(slopes[10], -3.3);  // a least-squares value among the fixed ones stands twice
    EXPECT_EQ(plmodel_candidates(mmse, 2)[0], -2.8);
    // The fitted gain comes first, then eight fixed ones. The fixed gains of bg are those of band
    // a plus 6, from -42 + 6 = -36 to -54 + 6 = -48, and its fitted -41 is among them and so
    // stands twice.
    EXPECT_EQ(plmodel_candidates(mmse, 3), (std::vector<double>{-45, -42, -44, -46, -47, -48, -50, -52, -54}));
    EXPECT_EQ(plmodel_candidates(mmse, 4), (std::vector<double>{-41, -36, -38, -40, -41, -42, -44, -46, -48}));

    const double nan = std::nan("");
    struct Case {
        std::vector<double> metric;
        double min;
        std::size_t at;
    };
    // If no score is a number, or all are infinite, index 0 is returned, which in the search is
    // the fitted value.
    const std::vector<Case> cases = {
        {{3, 5, 3}, 3, 0},       // ties keep the earlier candidate
        {{nan, 4, 2, 2}, 2, 2},  // NaN is passed over
        {{INFINITY, INFINITY}, INFINITY, 0},
        {{nan, nan}, nan, 0},
    };
    for (const Case& c : cases) {
        const auto [min, at] = first_minimum(c.metric);
        EXPECT_EQ(at, c.at);
        // NaN is not equal to itself, so an expected NaN needs its own check.
        if (std::isnan(c.min))
            EXPECT_TRUE(std::isnan(min));
        else
            EXPECT_EQ(min, c.min);
    }
}

}  // namespace
}  // namespace halqon::calibration
