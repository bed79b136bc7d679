/*
 * Tests how a planning request becomes calls to a layout engine and then a reply. Request holds a
 * valid set of inputs; a test changes some of them, runs it with a FakeEngine and reads the logged
 * calls, so counts, radii, modes and call order are seen without real geometry. A request lays
 * each plan entry in turn and then a combined layout, and an error on the way ends it. Later tests
 * put the library's own layout_engine in the fake's place, and the last one compares replies with
 * stored lines.
 */
#include "planning/plan_info_get_ap_plan_impl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "planning/link_budget.hpp"
#include "radio/antenna.hpp"
#include "request_support.hpp"
#include "runtime/ops.hpp"

namespace halqon::planning {
namespace {

using namespace testing;

// As a radius in a logged call it means that the entry puts no limit on the cell size; as a count
// it comes from a division by 0.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A layout engine that logs its calls and lays ceil(count) + mode APs (at
// least one), monitor-mode ones last.
struct FakeEngine {
    // The arguments of one layout apart from the outline, which is not logged.
    struct Call {
        double ap_min_num, radius;
        int mode;
        bool is_quick;
    };
    // In call order, so the combined layout of a request that succeeds is the last element.
    std::vector<Call> calls;
    // While this is set every call fails, not just the first. The call is logged before the error
    // is raised, so calls counts it too.
    bool fail_first = false;

    // The returned function holds a pointer to this object, so the fake must stay in place and
    // alive while the engine is in use.
    LayoutEngine engine() {
        return [this](const Value&, double n, double r, int mode, bool quick) {
            calls.push_back({n, r, mode, quick});
            if (fail_first) runtime::raise("polygon_get_ap_plan_impl03:system", "outline");
            // A count of 2.5 in mode 0 gives 3 APs, and 5 in mode 1 gives 6. A count of 0 still
            // gives one, and an infinite or NaN count is taken as 1, because converting such a
            // double to an integer is undefined. Adding the mode lets the row count show which
            // mode was asked for.
            const std::size_t m = static_cast<std::size_t>(std::fmax(1, std::isfinite(n) ? std::ceil(n) : 1)) + mode;
            PlanLayout out{Value::zeros(m, 2), Value::zeros(m, 1)};
            // In mode 2 m is at least 1 + 2 = 3, so row m - 1 exists.
            if (mode == 2) out.is_monitor_mode.mutable_view<double>().data()[m - 1] = 1;
            return out;
        };
    }
};

// Builds a column, since the request's check refuses a row of keywords.
Value plan(std::vector<const char*> keywords) {
    std::vector<Value> v;
    for (const char* k : keywords) v.push_back(T(k));
    return Value::cell_col(std::move(v));
}

// 60 by 100 ft, with the first vertex not repeated at the end. Its area decides the count of an
// override entry.
Value floor_outline() { return Value::matrix_rows(4, 2, {0, 0, 0, 100, 60, 100, 60, 0}); }

// The request's eleven inputs, valid as they stand; a case changes one.
struct Request {
    // The fields stand in the order in which run passes them on.
    Value info = radio_record(1, "INTERNAL-OMNI-2G4", "6");
    Value perimeter = floor_outline();
    Value plan_type = plan({"coverage"});
    Value coverage_margin = T("safe");
    Value voice_margin = T("safe");
    Value users_per_ap = S(10);
    // With 10 users per AP this asks for 25 / 10 = 2.5 APs, a fraction that shows whether the
    // count is rounded before it reaches the engine.
    Value users_per_floor = S(25);
    Value area_per_ap = S(1200);
    // Empty counts as not given and passes the check, whereas text in its place is refused.
    Value accuracy = Value();
    Value plmodel = plmodel_info();
    Value num_ap_only = S(0);

    // Leaves the request unchanged, so a test can run it again with another engine or after
    // altering one field.
    ApPlanResult run(const LayoutEngine& engine) const {
        return plan_info_get_ap_plan_impl(info, perimeter, plan_type, coverage_margin, voice_margin, users_per_ap,
                                          users_per_floor, area_per_ap, accuracy, plmodel, num_ap_only, engine);
    }
};

// Cases that spoil several inputs at once fix the order of the checks. With a bad accuracy,
// plmodel and count-only flag together, check 13 is reported; with only the last two bad, check 11
// is reported ahead of 12.
TEST(PlanInfoGetApPlan, InputChecks) {
    // Begins just after the entry's index, because the message names the offending entry: for
    // 'coverage', 'Voice' it reads plan_type{2,1}, counted from 1.
    const std::string plan_list =
        ",1} to contain string 'coverage', 'voice', 'location', 'location_with_monitor_mode', 'demand', or "
        "'override'; observed ";
    const std::string plmodel_text =
        "Unexpected plmodel_info; expected 1x1 struct with fields a, bg each containing 1x3 numeric and "
        "client_tx_power_dbm_is_swept containing 0 or 1; observed ";
    // Declared before the table because a lambda in it refers to this Value by reference; it must
    // live until the loop has run, as must swept_half.
    Value plmodel_extra = plmodel_info();
    plmodel_extra.set_field("c", S(1));
    // A number of the right size that is neither 0 nor 1.
    Value swept_half = plmodel_info();
    swept_half.set_field("client_tx_power_dbm_is_swept", S(0.5));
    struct Case {
        const char* what;
        std::function<void(Request&)> change;
        const char* identifier;
        // A string and not a pointer, since some of the messages are joined at run time.
        std::string message;
    };
    const Case cases[] = {
        {"outline of two rows", [](Request& r) { r.perimeter = Value::matrix_rows(2, 2, {0, 0, 1, 1}); },
         "plan_info_get_ap_plan_impl04:system",
         "Unexpected perimeter_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed double[2,2]"},
        {"outline as text", [](Request& r) { r.perimeter = T("abc"); }, "plan_info_get_ap_plan_impl04:system",
         "Unexpected perimeter_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed char[1,3] = 'abc'"},
        {"plan row", [](Request& r) { r.plan_type = Value::cell_row({T("coverage"), T("voice")}); },
         "plan_info_get_ap_plan_impl05:system",
         "Unexpected plan_type; expected non-empty Nx1 cell array string; observed cellstr[1,2]"},
        {"plan empty", [](Request& r) { r.plan_type = Value::cell(0, 1); }, "plan_info_get_ap_plan_impl05:system",
         "Unexpected plan_type; expected non-empty Nx1 cell array string; observed cellstr[0,1]"},
        {"plan keyword case", [](Request& r) { r.plan_type = plan({"coverage", "Voice"}); },
         "plan_info_get_ap_plan_impl05:system",
         "Unexpected plan_type; expected plan_type{2" + plan_list + "char[1,5] = 'Voice'"},
        {"coverage margin", [](Request& r) { r.coverage_margin = T("zelmo_enabled"); },
         "plan_info_get_ap_plan_impl06:system",
         "Unexpected coverage_safety_margin; expected string 'aggressive', 'safe', or 'very_safe'; observed "
         "char[1,13] = 'zelmo_enabled'"},
        {"voice margin", [](Request& r) { r.voice_margin = T("Safe"); }, "plan_info_get_ap_plan_impl07:system",
         "Unexpected voice_safety_margin; expected string 'aggressive', 'safe', 'very_safe', or 'zelmo_enabled'; "
         "observed char[1,4] = 'Safe'"},
        {"users per ap", [](Request& r) { r.users_per_ap = Value::row({1, 2}); }, "plan_info_get_ap_plan_impl08:system",
         "Unexpected demand_num_users_per_ap: expected 1x1 numeric; observed double[1,2] = [1  2]"},
        {"users per floor", [](Request& r) { r.users_per_floor = Value::logical(true); },
         "plan_info_get_ap_plan_impl09:system",
         "Unexpected demand_num_users_per_floor: expected 1x1 numeric; observed logical[1,1]"},
        {"area per ap", [](Request& r) { r.area_per_ap = Value(); }, "plan_info_get_ap_plan_impl10:system",
         "Unexpected override_area_per_ap_ft2: expected 1x1 numeric; observed double[0,0] = []"},
        // Check 13 comes before checks 11 and 12.
        {"accuracy before plmodel", [](Request& r) { r.accuracy = T("10"); r.plmodel = S(1); r.num_ap_only = S(2); },
         "plan_info_get_ap_plan_impl13:system",
         "Unexpected location_accuracy_90percent_m: expected 1x1 numeric; observed char[1,2] = '10'"},
        {"plmodel fourth field", [&](Request& r) { r.plmodel = plmodel_extra; r.num_ap_only = S(2); },
         "plan_info_get_ap_plan_impl11:system", plmodel_text + "struct[1,1] with fields a, bg, "
                                                "client_tx_power_dbm_is_swept, c"},
        {"plmodel a column", [](Request& r) { r.plmodel = plmodel_info(Value::col({-3.3, -47, 7})); },
         "plan_info_get_ap_plan_impl11:system",
         plmodel_text + "struct[1,1] with fields a, bg, client_tx_power_dbm_is_swept"},
        {"swept 0.5", [&](Request& r) { r.plmodel = swept_half; }, "plan_info_get_ap_plan_impl11:system",
         plmodel_text + "struct[1,1] with fields a, bg, client_tx_power_dbm_is_swept"},
        {"count only 2", [](Request& r) { r.num_ap_only = S(2); }, "plan_info_get_ap_plan_impl12:system",
         "Unexpected is_get_num_ap_only: expected 0 or 1; observed double[1,1] = [2]"},
        // The records are validated before every other check.
        {"records first", [](Request& r) { r.info = S(1); r.perimeter = Value(); }, "plan_info_get_ap_plan_impl03:system",
         "Unexpected ap_planning_info; expected non-empty Nx1 struct; observed double[1,1] = [1]"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid request, so one change cannot hide behind an earlier
        // one.
        Request r;
        c.change(r);
        FakeEngine fake;
        const Failure f = failure_of([&] { r.run(fake.engine()); });
        EXPECT_EQ(f.identifier, c.identifier) << c.what;
        EXPECT_EQ(f.message, c.message) << c.what;
        // An empty log shows that the checks end before any layout is asked for.
        EXPECT_TRUE(fake.calls.empty()) << c.what;
    }
    // "zelmo_enabled" is a voice margin.
    Request ok;
    // The same word is refused as a coverage margin in the table above.
    ok.voice_margin = T("zelmo_enabled");
    FakeEngine fake;
    EXPECT_NO_THROW(ok.run(fake.engine()));
}

TEST(PlanInfoGetApPlan, OneQuickLayoutPerEntryThenTheCombinedOne) {
    Request r;
    r.plan_type = plan({"coverage", "coverage", "location", "demand", "override"});
    for (double only : {0.0, 1.0}) {
        r.num_ap_only = S(only);
        FakeEngine fake;
        const ApPlanResult out = r.run(fake.engine());
        // An ASSERT, because the lines below index the log up to element 5.
        ASSERT_EQ(fake.calls.size(), 6u);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(fake.calls[i].is_quick) << i;
        // The count-only flag reaches the combined layout alone; the layouts of the five entries
        // are quick either way.
        EXPECT_EQ(fake.calls[5].is_quick, only == 1);
        // Two coverage entries give two equal budgets.
        EXPECT_EQ(fake.calls[0].radius, fake.calls[1].radius);
        // A coverage entry asks for one AP and leaves the rest to its radius.
        EXPECT_EQ(fake.calls[0].ap_min_num, 1);
        // An absent accuracy is 10 m.
        EXPECT_DOUBLE_EQ(fake.calls[2].radius, location_budget(false, false, 10).cell_radius_max_ft);
        EXPECT_EQ(fake.calls[2].mode, 1);
        EXPECT_EQ(fake.calls[3].ap_min_num, 2.5);
        // Demand limits the number of APs and not the cell size, so it drops out when the smallest
        // radius is taken.
        EXPECT_EQ(fake.calls[3].radius, kInf);
        EXPECT_EQ(fake.calls[4].ap_min_num, 5);  // 6000 ft2 at 1200 per AP
        // Combined: the largest count, the smallest radius, mode 1.
        EXPECT_EQ(fake.calls[5].ap_min_num, 5);
        EXPECT_EQ(fake.calls[5].radius, std::fmin(fake.calls[0].radius, fake.calls[2].radius));
        EXPECT_EQ(fake.calls[5].mode, 1);
        // These are the row counts of the quick layouts. Coverage gives 1 twice, location a count
        // that rounds up to 4 plus 1 for mode 1, demand 2.5 rounded up to 3, and override 5.
        EXPECT_TRUE(out.num_ap_per_plan_type.identical(Value::col({1, 1, 5, 3, 5})));
        // The combined layout adds 1 for mode 1 to its count of 5.
        EXPECT_EQ(out.ap_xy_ft.rows(), 6u);
    }
}

// Works out the expected radius from the antenna patterns and requires exactly the same double.
// The two records differ in band, antenna and power, so mixing them up would change the inputs of
// the budget.
TEST(PlanInfoGetApPlan, CoverageGoesThroughTheAntennaService) {
    Request r;
    Value bg = radio_record(1, "PATCH-65-2G4", "5", 17);
    bg.set_field("elevation_rad", S(0.3));
    const Value a = radio_record(0, "PATCH-60-5G", "15-18", 20);
    // The radios below are listed in the same order as these records.
    r.info = runtime::vertcat({bg, a});
    r.coverage_margin = T("aggressive");
    FakeEngine fake;
    r.run(fake.engine());
    // Takes band, antenna name and elevation from the record itself, so the gain belongs to the
    // same antenna and tilt as the request states.
    const auto gain = [](const Value& rec) {
        return ap_antenna_gain_db(radio::antenna_call::get_pattern(rec.field("band"), rec.field("antenna_name"),
                                                                   rec.field("elevation_rad"))
                                      .azimuth_pattern);
    };
    const BandRadio radios[] = {{1, 17, -62.85, gain(bg), -3.3, -40}, {0, 20, -66.2, gain(a), -3.3, -47}};
    // With a gain of 0 the radius could come out right even if the antenna were ignored, and the
    // next check would prove less.
    EXPECT_NE(gain(bg), 0);
    // The -3 goes with the margin 'aggressive' set above.
    EXPECT_EQ(fake.calls[0].radius, coverage_budget(radios, -3).cell_radius_max_ft);
}

TEST(PlanInfoGetApPlan, LocationEntriesAndModes) {
    Request r;
    r.plan_type = plan({"location", "location_with_monitor_mode"});
    r.accuracy = S(5);
    FakeEngine fake;
    const ApPlanResult out = r.run(fake.engine());
    // Two entries and the combined layout: an entry that sets neither a count nor a radius is
    // still laid.
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[0].ap_min_num, 0);
    EXPECT_EQ(fake.calls[0].radius, kInf);
    EXPECT_EQ(fake.calls[0].mode, 1);
    EXPECT_EQ(fake.calls[1].ap_min_num, 4);
    EXPECT_DOUBLE_EQ(fake.calls[1].radius, location_budget(true, false, 5).cell_radius_max_ft);
    EXPECT_EQ(fake.calls[1].mode, 2);
    // The combined call takes the larger count of 0 and 4, the smaller radius, and mode 2 over
    // mode 1.
    EXPECT_EQ(fake.calls[2].ap_min_num, 4);
    EXPECT_EQ(fake.calls[2].radius, fake.calls[1].radius);
    EXPECT_EQ(fake.calls[2].mode, 2);
    // The reply carries the flags of the combined layout: the fake laid 4 + 2 = 6 rows and marked
    // the last.
    EXPECT_EQ(out.is_monitor_mode.view<double>().data()[out.is_monitor_mode.numel() - 1], 1);
}

// Each budget is worked out just before its own layout, not all of them up front. When the demand
// layout fails, the unknown antenna of the later coverage entry is never looked up, so the
// engine's error is the one reported.
TEST(PlanInfoGetApPlan, ErrorsStopLaterEntries) {
    Request r;
    r.plan_type = plan({"demand", "coverage"});
    r.info = radio_record(1, "NO-SUCH-ANTENNA", "6");  // the coverage budget would fail on it
    const ParameterOverride off("input_checking_enable", S(0));
    FakeEngine fake;
    fake.fail_first = true;
    EXPECT_EQ(failure_of([&] { r.run(fake.engine()); }).identifier, "polygon_get_ap_plan_impl03:system");
    EXPECT_EQ(fake.calls.size(), 1u);
    fake.fail_first = false;
    // The log carries over from run to run; without this the last check would see 2 calls.
    fake.calls.clear();
    EXPECT_EQ(failure_of([&] { r.run(fake.engine()); }).identifier, "antenna06:system");
    // The demand entry was laid, and the antenna error came before the coverage layout was asked
    // for.
    EXPECT_EQ(fake.calls.size(), 1u);
}

TEST(PlanInfoGetApPlan, ChecksOff) {
    const ParameterOverride off("input_checking_enable", S(0));
    {
        // Unchecked keywords and margins: a keyword outside the six asks for radius 0, and
        // budgets that cannot be laid out reach the engine unchanged.
        Request r;
        r.plan_type = plan({"Coverage", "demand", "location"});
        // Not even text, yet with checks off the request does not fail on it.
        r.coverage_margin = S(3);
        // 25 / 0 is infinity in floating-point arithmetic and raises no error, so the count
        // arrives at the engine as Inf.
        r.users_per_ap = S(0);
        r.accuracy = S(0);
        r.info = radio_record(1, "INTERNAL-OMNI-2G4", "6", 20, true);
        FakeEngine fake;
        r.run(fake.engine());
        ASSERT_EQ(fake.calls.size(), 4u);
        EXPECT_EQ(fake.calls[0].ap_min_num, 0);
        EXPECT_EQ(fake.calls[0].radius, 0);
        EXPECT_EQ(fake.calls[1].ap_min_num, kInf);
        EXPECT_EQ(fake.calls[2].radius, 0);
        // The combined call takes the extremes of its entries, the infinite count and the radius
        // 0, and passes both on unchanged.
        EXPECT_EQ(fake.calls[3].ap_min_num, kInf);
        EXPECT_EQ(fake.calls[3].radius, 0);
    }
    {
        // The records still gain their tilt: the coverage budget reads it.
        Request r;
        // The same record as above, now with the default coverage entry, so that a coverage budget
        // is really computed from it.
        r.info = radio_record(1, "INTERNAL-OMNI-2G4", "6", 20, true);
        FakeEngine fake;
        EXPECT_NO_THROW(r.run(fake.engine()));
    }
    {
        // A scalar that is not one number fails where it is used, with the runtime's size error.
        Request r;
        r.users_per_ap = Value::row({1, 2});
        // Coverage comes first, so the one logged call shows that it was laid before the demand
        // entry failed on the row of two numbers.
        r.plan_type = plan({"coverage", "demand"});
        FakeEngine fake;
        EXPECT_EQ(failure_of([&] { r.run(fake.engine()); }).identifier, "runtime_dims01:system");
        EXPECT_EQ(fake.calls.size(), 1u);
        // A path-loss model too short to read.
        Request p;
        // The second model is a single number where the first has three, so reading on fails with
        // an index error instead of giving a wrong budget.
        p.plmodel = plmodel_info(Value::row({-3.3, -47, 7}), S(-3.3));
        EXPECT_EQ(failure_of([&] { p.run(fake.engine()); }).identifier, "runtime_index01:system");
        // Records that are not records.
        Request q;
        // A column as expected, but of numbers and not structs. Unlike the keyword and margin
        // checks, this one works with input checking off as well.
        q.info = Value::col({1, 2});
        EXPECT_EQ(failure_of([&] { q.run(fake.engine()); }).identifier, "plan_info_get_ap_plan_impl03:system");
    }
}

// Through the layout engine of this library.
TEST(PlanInfoGetApPlan, WithTheLayoutEngine) {
    // Runs one request as count only and then in full. Both must agree in the counts per entry and
    // in the number of rows, so a count-only reply tells the size of the full one although its
    // coordinates are zeros.
    Request r;
    r.plan_type = plan({"coverage", "location"});
    r.num_ap_only = S(1);
    const ApPlanResult quick = r.run(layout_engine);
    r.num_ap_only = S(0);
    const ApPlanResult full = r.run(layout_engine);
    EXPECT_TRUE(quick.num_ap_per_plan_type.identical(full.num_ap_per_plan_type));
    EXPECT_EQ(quick.ap_xy_ft.rows(), full.ap_xy_ft.rows());
    EXPECT_TRUE(quick.ap_xy_ft.identical(Value::zeros(full.ap_xy_ft.rows(), 2)));
    // The plan reaches mode 1 at most, which lays no monitor-mode APs.
    EXPECT_TRUE(full.is_monitor_mode.identical(Value::zeros(full.ap_xy_ft.rows(), 1)));
    // The location entry's count rounds up to 4, and the combined layout must meet the largest
    // count among its entries.
    EXPECT_GE(full.ap_xy_ft.rows(), 4u);

    // A repeated vertex passes the request's own check and fails at the first layout,
    // before the coverage budget looks its antenna up.
    Request repeated;
    // The row {0, 100} occurs twice, but not side by side.
    repeated.perimeter = Value::matrix_rows(5, 2, {0, 0, 0, 100, 60, 100, 0, 100, 60, 0});
    repeated.plan_type = plan({"demand", "coverage"});
    std::size_t layouts = 0;
    const LayoutEngine counted = [&](const Value& p, double n, double radius, int mode, bool quick_only) {
        // Counted before the call is passed on, so a layout that throws is counted too.
        ++layouts;
        return layout_engine(p, n, radius, mode, quick_only);
    };
    EXPECT_EQ(failure_of([&] { repeated.run(counted); }).identifier, "polygon_get_ap_plan_impl03:system");
    EXPECT_EQ(layouts, 1u);

    // Budgets the engine cannot lay out end at the entry whose layout receives them.
    Request no_users;
    no_users.plan_type = plan({"coverage", "demand"});
    no_users.users_per_ap = S(0);
    // The lambda shares this counter by reference, so it still holds the count of the request
    // before.
    layouts = 0;
    EXPECT_EQ(failure_of([&] { no_users.run(counted); }).identifier, "perimeter_get_ap_plan_impl04:system");
    // Coverage was laid; the second layout received the demand of 25 / 0, an infinite count, which
    // the engine refuses.
    EXPECT_EQ(layouts, 2u);
    Request no_accuracy;
    no_accuracy.plan_type = plan({"location"});
    no_accuracy.accuracy = S(0);
    // Accuracy 0 leads to a radius of 0. The engine needs one above 0, so it reports the radius
    // (impl05) and not the count (impl04).
    EXPECT_EQ(failure_of([&] { no_accuracy.run(layout_engine); }).identifier, "perimeter_get_ap_plan_impl05:system");
}

}  // namespace
}  // namespace halqon::planning

// Every reply field, bit for bit, as the planner gave it when each region was
// clipped against the whole outline (the fixture holds those replies).
#include <fstream>

#include "plan_table.hpp"

namespace halqon::planning {
namespace {

// Entry k is compared with line k of the fixture, so the order of the entries is part of what is
// stored.
TEST(PlanInfoGetApPlan, RepliesOnRandomFloorsAsBefore) {
    std::ifstream in(std::string(HALQON_FIXTURES) + "/planning/plans_on_random_floors.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::string want;
    for (std::uint32_t k = 0; k < plan_table::kEntries; ++k) {
        // An ASSERT, since once the fixture ends every later entry would lack its line as well.
        ASSERT_TRUE(std::getline(in, want)) << "fixture ends before entry " << k;
        EXPECT_EQ(plan_table::entry(k), want) << "entry " << k;
    }
}

}  // namespace
}  // namespace halqon::planning
