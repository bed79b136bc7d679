/*
 * Checks the arithmetic that turns radio data, safety margins, location accuracy, demand and floor
 * area into a PlanBudget: a maximum cell radius, a minimum AP count and a plan mode. The rate
 * table and antenna gain are tested first, then the budget of each kind of plan, and finally
 * combined_budget, which merges several budgets into one. An infinite radius means that a plan
 * sets no limit on cell size, and a NaN stands for a result that could not be computed.
 */
#include "planning/link_budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "planning/planar_geometry.hpp"
#include "request_support.hpp"

namespace halqon::planning {
namespace {

using namespace testing;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MacDataRateGetMrsp, TableAndFallbacks) {
    struct Case {
        double band;
        Value rate;
        double mrsp_dbm;
    };
    // NaN is not equal to 0, so it reads the band-bg list like 2 and -1 do. The number 6 is not
    // the text "6" and therefore takes the fallback.
    const Case cases[] = {
        {0, T("10-12"), -68.9}, {0, T("15-18"), -66.2}, {0, T("18-24"), -68.9}, {0, T("24-27"), -66.2},
        {1, T("0.8"), -77.15},  {1, T("5"), -62.85},    {1, T("6"), -59.9},     {1, T("8-9"), -62.85},
        {1, T("10"), -59.9},
        // The other band's keywords, and values that are no keyword, get the list's last value.
        {0, T("5"), -66.2},     {1, T("10-12"), -59.9}, {0, T("10-12 "), -66.2}, {1, S(6), -59.9},
        // Any band other than 0 reads the band-bg list.
        {2, T("0.8"), -77.15},  {-1, T("5"), -62.85},   {kNaN, T("8-9"), -62.85},
    };
    for (const Case& c : cases) EXPECT_EQ(mac_data_rate_get_mrsp(c.band, c.rate), c.mrsp_dbm) << c.band;
}

TEST(LinkBudget, AverageGainIsTheMeanOfTheLinearGains) {
    std::vector<double> m(2 * 361, 0);
    EXPECT_EQ(ap_antenna_gain_db(Value::matrix(361, 2, m)), 0);
    // Values are stored column by column, so index 361 + r is row r of the second column. It now
    // has 181 rows at 0 dB (linear 1) and 180 at 10 dB (linear 10), giving 1981 / 361 = 5.49, or
    // about 7.39 dB; averaging the decibels directly would give only 4.99.
    for (std::size_t r = 181; r < 361; ++r) m[361 + r] = 10;
    EXPECT_DOUBLE_EQ(ap_antenna_gain_db(Value::matrix(361, 2, m)), 10 * std::log10((181 + 180 * 10.0) / 361));
    EXPECT_EQ(failure_of([] { ap_antenna_gain_db(Value::zeros(361, 1)); }).identifier, "runtime_dims01:system");
}

// A flat 0 dB antenna at 20 dBm; plmodel a [-3.3 -47 7], bg [-3.3 -40 7].
BandRadio flat(double band, double mrsp_dbm = 0) {
    // The default mrsp_dbm of 0 serves the voice tests, whose result does not depend on it. The
    // two intercepts differ by 7 dB, which shows up directly in the voice radii.
    return {band, 20, mrsp_dbm, 0, -3.3, band == 0 ? -47.0 : -40.0};
}

TEST(LinkBudget, CoverageAndVoiceRadii) {
    // The product is rounded to a double slightly below the literal 0.3048. Using the literal
    // instead would shift radii in their last bits and break the exact comparison further down.
    EXPECT_EQ(m_per_ft, 12 * 0.0254);
    EXPECT_LT(m_per_ft, 0.3048);

    const BandRadio bg[] = {flat(1, -59.9)};
    const PlanBudget coverage_bg = coverage_budget(bg, shadowing_margin_db(T("safe")));  // 20 dBm capped to 13
    // 37.4594 ft is 10^(34.9 / 33) m. The exponent's 34.9 dB is 2 more than 13 - 40 + 59.9, and
    // the band a radius below contains the same extra 2 dB: 20 - 47 + 66.2 - 3 + 2 = 38.2, where 3
    // is the very_safe margin.
    EXPECT_NEAR(coverage_bg.cell_radius_max_ft, 37.4594, 1e-4);
    EXPECT_EQ(coverage_bg.ap_min_num, 1);
    EXPECT_EQ(coverage_bg.plan_type_mode, 0);
    const BandRadio a[] = {flat(0, -66.2)};  // band a keeps its 20 dBm
    EXPECT_NEAR(coverage_budget(a, shadowing_margin_db(T("very_safe"))).cell_radius_max_ft, 47.1586, 1e-4);

    const VoiceMrsp safe = mrsp_dbm_info(T("safe"));
    // These radii correspond to 44 dB for bg and 37 dB for a. The gap of 7 is exactly the
    // intercept difference, so the lower power cap that coverage applies to bg has no counterpart
    // here.
    EXPECT_NEAR(voice_budget(bg, safe).cell_radius_max_ft, 70.6836, 1e-4);
    EXPECT_NEAR(voice_budget(a, safe).cell_radius_max_ft, 43.3708, 1e-4);
    // Band a comes second yet decides the result, because the smallest radius wins. Its mrsp_dbm
    // is 0 here and -66.2 in the single-band array, and the radii still agree exactly: voice takes
    // its threshold from the margin keyword.
    const BandRadio both[] = {flat(1), flat(0)};
    EXPECT_EQ(voice_budget(both, safe).cell_radius_max_ft, voice_budget(a, safe).cell_radius_max_ft);
    EXPECT_EQ(voice_budget(both, safe).ap_min_num, 1);

    // The power-to-distance rule, in its own operation order.
    EXPECT_EQ(budget_radius_ft(-25, -60, -3.3), (1 / m_per_ft) * std::pow(10.0, 35 / 33.0));
}

TEST(LinkBudget, MarginKeywords) {
    EXPECT_EQ(shadowing_margin_db(T("aggressive")), -3);
    EXPECT_EQ(shadowing_margin_db(T("safe")), 0);
    EXPECT_EQ(shadowing_margin_db(T("very_safe")), 3);
    // Matching is case-sensitive, and anything unrecognised, even a number, gets the most cautious
    // margin of 3 dB.
    EXPECT_EQ(shadowing_margin_db(T("Safe")), 3);
    EXPECT_EQ(shadowing_margin_db(S(0)), 3);
    struct Case {
        const char* margin;
        double a, bg;
    };
    for (const Case& c : {Case{"aggressive", -78, -78}, Case{"safe", -75, -75}, Case{"very_safe", -72, -72},
                          Case{"zelmo_enabled", -72, -67}, Case{"other", -72, -67}}) {
        const VoiceMrsp m = mrsp_dbm_info(T(c.margin));
        EXPECT_EQ(m.a, c.a) << c.margin;
        EXPECT_EQ(m.bg, c.bg) << c.margin;
    }
    const BandRadio both[] = {flat(0), flat(1)};
    // From the safe thresholds, band a tightens by 3 dB (37 to 34) and bg by 8 (44 to 36), so band
    // a still sets the radius.
    EXPECT_NEAR(voice_budget(both, mrsp_dbm_info(T("zelmo_enabled"))).cell_radius_max_ft, 35.1794, 1e-4);
}

TEST(LinkBudget, NaNRadiiAreSkippedAndNoBandFails) {
    BandRadio nan_band = flat(0);
    // A NaN slope makes this band's radius NaN. It is ignored beside a usable band and returned
    // when it stands alone; only an empty band list raises an error.
    nan_band.plmodel_slope = kNaN;
    const BandRadio radios[] = {nan_band, flat(1, -59.9)};
    EXPECT_NEAR(coverage_budget(radios, 0).cell_radius_max_ft, 37.4594, 1e-4);
    const BandRadio only_nan[] = {nan_band};
    EXPECT_TRUE(std::isnan(coverage_budget(only_nan, 0).cell_radius_max_ft));
    EXPECT_EQ(failure_of([] { coverage_budget({}, 0); }).identifier, "runtime_dims01:system");
}

TEST(LinkBudget, LocationDemandOverride) {
    const PlanBudget loc = location_budget(false, false, 10);
    EXPECT_NEAR(loc.cell_radius_max_ft * std::sqrt(3.0), 74.9906, 1e-4);
    EXPECT_NEAR(loc.cell_radius_max_ft, 43.2959, 1e-4);
    EXPECT_EQ(loc.ap_min_num, 4);
    EXPECT_EQ(loc.plan_type_mode, 1);
    // With the second flag set and the first clear, the budget turns neutral: count 0 and infinite
    // radius can never win the later maximum and minimum. The mode stays 1. When the first flag is
    // set, the second changes nothing.
    const PlanBudget ignored = location_budget(false, true, 10);
    EXPECT_EQ(ignored.ap_min_num, 0);
    EXPECT_EQ(ignored.cell_radius_max_ft, kInf);
    EXPECT_EQ(ignored.plan_type_mode, 1);
    const PlanBudget monitor = location_budget(true, true, 10);
    EXPECT_EQ(monitor.cell_radius_max_ft, loc.cell_radius_max_ft);
    EXPECT_EQ(monitor.ap_min_num, 4);
    EXPECT_EQ(monitor.plan_type_mode, 2);
    EXPECT_EQ(location_budget(false, false, 0).cell_radius_max_ft, 0);

    // The quotient 25 / 10 stays fractional. A zero divisor follows floating-point rules instead
    // of failing: Inf for 25 / 0, NaN for 0 / 0.
    const PlanBudget demand = demand_budget(25, 10);
    EXPECT_EQ(demand.ap_min_num, 2.5);
    EXPECT_EQ(demand.cell_radius_max_ft, kInf);
    EXPECT_EQ(demand_budget(25, 0).ap_min_num, kInf);
    EXPECT_TRUE(std::isnan(demand_budget(0, 0).ap_min_num));

    const double area = polyarea_safe_closing({{0, 0}, {100, 0}, {100, 50}, {0, 50}});
    // The ring is left open and closed by the area function: 100 x 50 = 5000 square feet. Unlike
    // demand, 5000 / 1200 = 4.17 is rounded up to 5.
    const PlanBudget over = override_budget(area, 1200);
    EXPECT_EQ(over.ap_min_num, 5);
    EXPECT_EQ(over.cell_radius_max_ft, kInf);
    EXPECT_EQ(override_budget(area, 0).ap_min_num, kInf);
}

TEST(LinkBudget, CombinedPlan) {
    using K = PlanKind;
    const double spacing_r = location_budget(false, false, 10).cell_radius_max_ft;
    struct Case {
        const char* what;
        std::vector<double> counts, radii;
        std::vector<K> kinds;
        double count, radius;
        int mode;
    };
    // The merged plan takes the largest count and the smallest radius independently, so they may
    // come from different plans: with coverage and location, 4 comes from location and 37.46 from
    // coverage. The mode follows the kinds alone, and monitor mode (2) outranks location (1).
    const Case cases[] = {
        {"location and monitor", {0, 4}, {kInf, spacing_r}, {K::location, K::location_with_monitor_mode}, 4,
         spacing_r, 2},
        {"location alone", {4}, {spacing_r}, {K::location}, 4, spacing_r, 1},
        {"coverage and location", {1, 4}, {37.46, spacing_r}, {K::coverage, K::location}, 4, 37.46, 1},
        {"demand and override", {2.5, 5}, {kInf, kInf}, {K::demand, K::override_area}, 5, kInf, 0},
        {"NaN skipped", {kNaN, 3}, {kNaN, 20}, {K::demand, K::coverage}, 3, 20, 0},
        {"NaN only", {kNaN}, {kNaN}, {K::demand}, kNaN, kNaN, 0},
        {"monitor alone", {4}, {spacing_r}, {K::location_with_monitor_mode}, 4, spacing_r, 2},
    };
    for (const Case& c : cases) {
        const PlanBudget b = combined_budget(c.counts, c.radii, c.kinds);
        // NaN never equals itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(c.count)) {
            EXPECT_TRUE(std::isnan(b.ap_min_num)) << c.what;
            EXPECT_TRUE(std::isnan(b.cell_radius_max_ft)) << c.what;
        } else {
            EXPECT_EQ(b.ap_min_num, c.count) << c.what;
            EXPECT_EQ(b.cell_radius_max_ft, c.radius) << c.what;
        }
        EXPECT_EQ(b.plan_type_mode, c.mode) << c.what;
    }
}

TEST(LinkBudget, PlanKeywordsAreExact) {
    EXPECT_EQ(plan_kind(T("coverage")), PlanKind::coverage);
    EXPECT_EQ(plan_kind(T("location_with_monitor_mode")), PlanKind::location_with_monitor_mode);
    EXPECT_EQ(plan_kind(T("override")), PlanKind::override_area);
    // The cell holds a valid keyword but is not unwrapped, so it counts as other, just like a
    // wrong capital or a trailing blank.
    for (const Value& v : {T("Voice"), T("demand "), T(""), S(1), runtime::Value::cell_col({T("voice")})})
        EXPECT_EQ(plan_kind(v), PlanKind::other);
}

}  // namespace
}  // namespace halqon::planning
