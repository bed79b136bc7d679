// The heat-map info of many APs gives the same bits, the same pattern cache and
// the same errors on one worker and on eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "../common/parameter_override.hpp"
#include "../common/workers.hpp"
#include "bridge/globals.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/site_survey_heatmap_info.hpp"
#include "survey/site_survey_impl.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;
using halqon::testing::with_workers;
using namespace halqon::survey::testing;

// Runs the heat-map info computation with different numbers of workers and requires the results to
// be identical. fresh_cache_run replaces the process-wide pattern cache before a run and copies
// its final state into the result, so no run gains from patterns built by an earlier one. The
// first test passes an AP list through site_survey_impl and also compares errors and the cache,
// taking the one-worker run as reference. The second test works on a data matrix and keeps a
// HeatmapTermsCache over several models, which puts the prepared terms under the same demand.
constexpr double kDeg = 3.14159265358979323846 / 180;

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

// Twelve APs on two floors and both bands. Tilts -15.2 and -14.8 degrees share
// one cache key, so which of them builds its pattern first shows in the maps.
std::vector<Sample> ap_samples() {
    std::vector<Sample> v;
    // Indexed by k % 6: -15.2 falls on k = 0, 5, 6, 11 and -14.8 on k = 1, 3, 7, 9, so APs that
    // compete for one key are spread over the list.
    const double tilts[] = {-15.2, -14.8, 0, -14.8, 30, -15.2};
    for (int k = 0; k < 12; ++k) {
        Sample s;
        // Starting at 10 keeps the last octet at two digits, from 10 to 21, and gives each AP its
        // own address.
        s.ap_mac_address = "00:00:00:00:01:" + std::to_string(10 + k);
        s.ap_floor_id = k % 4 == 3 ? "F2" : "F1";
        s.ap_xyz_ft = {4.0 + 5 * k, 6.0 + 3 * (k % 5), 10};
        s.ap_azimuth_rad = 0.4 * k;
        s.ap_elevation_rad = tilts[k % 6] * kDeg;
        s.ap_tx_power_dbm = 14 + k % 3;
        if (k % 3 == 2) {
            s.ap_band = 0;
            s.ap_antenna_name = kAntenna5G;
        }
        s.client_xyz_ft = {3.0 + 4 * k, 12, 3};
        s.ap_rssi_dbm = -50 - k;
        s.count = 2;
        v.push_back(s);
    }
    return v;
}

// Row k belongs to samples[k], which lets a test alter one AP by its index.
Value ap_info_of(const std::vector<Sample>& samples) {
    std::vector<Value> v;
    for (const Sample& s : samples) v.push_back(ap_of(s));
    return runtime::vertcat(std::span<const Value>(v));
}

Value floors() {
    const Value walls = Value::matrix_rows(3, 5, {-10, 70, 20, 20, 2, 25, 25, -5, 45, 5, 0, 40, 0, 37.5, 3});
    return runtime::vertcat({Value::make_struct({{"floor_id", T("F1")}, {"wall", walls}, {"rails_and_regions_info", Value()}}),
                             Value::make_struct({{"floor_id", T("F2")}, {"wall", Value::zeros(0, 5)},
                                                 {"rails_and_regions_info", Value()}})});
}

Value plmodel_info() {
    return Value::make_struct({{"a", Value::row({-3.0, -40, 6})},
                               {"bg", Value::row({-3.3, -47, 8})},
                               {"client_tx_power_dbm_is_swept", S(1)}});
}

// The callables leave cache empty; fresh_cache_run fills it once the workers are done.
struct Info {
    Value info, extents, cache;
};

// Slot contents and the order of use, which is what later uses depend on
// (the stamps themselves are clock readings).
void expect_same_cache(const Value& a, const Value& b) {
    // A failed assertion leaves just this helper, before field() is called on something that is no
    // struct.
    ASSERT_TRUE(a.is_struct() && b.is_struct());
    EXPECT_TRUE(a.field("hash").identical(b.field("hash")));
    EXPECT_TRUE(a.field("pattern_smoothed").identical(b.field("pattern_smoothed")));
    auto order = [](const Value& c) {
        const auto t = c.field("last_used").view<double>();
        std::vector<std::size_t> idx(t.size());
        std::iota(idx.begin(), idx.end(), 0);
        // Stable, so slots with equal stamps stay in slot order: stamps {5, 3, 5} give {1, 0, 2}.
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) { return t[x] < t[y]; });
        return idx;
    };
    EXPECT_EQ(order(a), order(b));
}

// The result type of f needs a cache member. It is filled even when the run failed, because the
// failing cases compare the cache too.
template <class F>
auto fresh_cache_run(std::size_t workers, F&& f) {
    bridge::global(bridge::Global::pattern_table_smoothed_cache) = radio::pattern_table_smoothed_cache_new();
    auto out = with_workers(workers, f);
    out.result.cache = bridge::global(bridge::Global::pattern_table_smoothed_cache);
    return out;
}

TEST(HeatmapInfoWorkers, ApListGivesTheSameInfoCacheAndErrors) {
    const std::vector<Sample> samples = ap_samples();
    const Value dataset = dataset_of(samples);
    const Value all_aps = ap_info_of(samples);
    struct Case {
        const char* name;
        double site_survey;
        std::vector<std::size_t> failing;  // APs given a non-finite tilt, checks off
    };
    // With two failing APs the reported error must not depend on which worker reaches its AP
    // first. The last case fails at the end of the list, when other results may already exist.
    const Case cases[] = {{"plain", 0, {}}, {"surveyed", 1, {}}, {"two fail", 0, {9, 5}}, {"last fails", 1, {11}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value ap_info = all_aps;
        // Held by pointer so that checks go off just for the failing cases and stay off through
        // all the runs of that case.
        std::unique_ptr<halqon::testing::ChecksOff> off;
        if (!c.failing.empty()) off = std::make_unique<halqon::testing::ChecksOff>();
        for (std::size_t k : c.failing) ap_info.set_field("elevation_rad", S(NAN), k);
        auto run = [&] {
            const SiteSurveyOutputs r =
                site_survey_impl(T("ap_info_compute_heatmap_info"), plmodel_info(), ap_info, S(2), S(-100),
                                 S(50000), floors(), S(0), S(c.site_survey), dataset);
            return Info{r.out1, r.out2, {}};
        };
        const auto one = fresh_cache_run(1, run);
        // Proves that a NaN tilt really raises an error; otherwise the failing cases would compare
        // successful runs unnoticed.
        EXPECT_EQ(one.failed, !c.failing.empty());
        // Two workers split 12 APs unevenly; eight leave some idle.
        for (std::size_t w : {2u, 8u}) {
            SCOPED_TRACE(w);
            const auto many = fresh_cache_run(w, run);
            HALQON_EXPECT_SAME_ERROR(one, many);
            expect_same_cache(one.result.cache, many.result.cache);
            // A failed run produced no info or extents; its error and cache have been compared by
            // now.
            if (one.failed) continue;
            EXPECT_TRUE(one.result.info.identical(many.result.info));
            EXPECT_TRUE(one.result.extents.identical(many.result.extents));
        }
        if (!one.failed) {
            ASSERT_EQ(one.result.info.field("heatmap").numel(), 12u);
        }
    }
}

TEST(HeatmapInfoWorkers, DataMatrixWithPreparedTermsGivesTheSameInfo) {
    const Value dm = datamatrix_add(datamatrix_empty(), dataset_of(ap_samples()));
    const Value floorplan = radio::floorplan_info_validate(floors(), S(1));
    std::vector<Value> infos[2];
    // Eight workers first: their items meet a cold cache and prepare the terms.
    for (std::size_t w : {8u, 1u}) {
        // Lives across the three slopes, while the pattern cache is renewed for each: the first
        // slope fills the terms and the later two reuse them.
        HeatmapTermsCache terms;
        for (double slope : {-3.3, -2.2, -4.1}) {
            Value model = plmodel_info();
            model.set_field("bg", Value::row({slope, -47, 8}));
            const auto r = fresh_cache_run(w, [&] {
                const HeatmapInfoResult h = site_survey_datamatrix_compute_heatmap_info(
                    model, dm, S(2), S(-100), S(50000), floorplan, S(0), S(1), &terms);
                return Info{h.heatmap_info, h.heatmap_extent_info, {}};
            });
            ASSERT_FALSE(r.failed) << r.message;
            // Index 1 collects the infos of eight workers and index 0 those of one, both in slope
            // order.
            infos[w == 8].push_back(r.result.info);
        }
        // One entry per AP, not 36 for twelve APs under three models.
        EXPECT_EQ(terms.size(), 12u);
    }
    for (std::size_t k = 0; k < infos[0].size(); ++k) EXPECT_TRUE(infos[0][k].identical(infos[1][k])) << k;
}

}  // namespace
}  // namespace halqon::survey
