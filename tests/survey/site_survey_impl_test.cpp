// The store of open site surveys, its input checks, the per-floor extents and
// the heat-map info of many APs.
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bridge/globals.hpp"
#include "bridge/value_display.hpp"
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "radio/floorplan_info_impl.hpp"
#include "radio/plmodel_compute_heatmap_impl.hpp"
#include "survey/datamatrix_add.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/heatmap_extent_info.hpp"
#include "survey/site_survey_heatmap_info.hpp"
#include "survey/site_survey_impl.hpp"
#include "survey/site_survey_validate.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using namespace testing;
using runtime::Value;

// Exercises the open-survey store through the method strings of site_survey_impl, and then the
// validation, extent and heat-map info functions more directly. The store tests share two bridge
// globals that the fixture clears around each test, and a survey has to be opened with init before
// its handle can be used. The info tests need no open survey: they hand over APs or a data matrix
// and compare the result with a single-AP call of the radio model or with a second route to the
// same numbers. Failures are caught by error_of, which yields the error id and message.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }

// Has no walls, and by default no rails or regions either, so such a floor yields no snap lines.
Value floor_of(const char* id, Value rails = {}) {
    return Value::make_struct({{"floor_id", T(id)}, {"wall", Value::zeros(0, 5)}, {"rails_and_regions_info", rails}});
}

// A square allowed region 0..40 ft, which gives snap points.
Value square_region() {
    // The fifth corner repeats the first to close the outline. The inner exclusions and the rails
    // are empty lists with zero rows, not left-out fields.
    return Value::make_struct({{"region_exclusion_outside_xy_ft",
                                Value::matrix_rows(5, 2, {0, 0, 0, 40, 40, 40, 40, 0, 0, 0})},
                               {"region_exclusion_inside_xy_ft", Value::cell(0, 1)},
                               {"rail_xy_ft", Value::cell(0, 1)},
                               {"rail_width_ft", Value::zeros(0, 1)}});
}

// Samples of one AP heard (twice each, as the correction needs) at five
// client spots not on one line, and of a second AP.
std::vector<Sample> survey_samples() {
    // The first five samples keep the default AP and differ in the client spot alone. With the
    // second AP's single sample, a data matrix built from this list has two APs.
    std::vector<Sample> v;
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{10, 5}, {20, 5}, {30, 25}, {5, 30}, {25, 15}}) {
        Sample s;
        s.client_xyz_ft = {x, y, 3};
        s.ap_rssi_dbm = -40;  // far stronger than the model, so a correction shows
        s.count = 2;
        v.push_back(s);
    }
    Sample other;
    other.ap_mac_address = "00:00:00:00:00:02";
    other.ap_xyz_ft = {30, 30, 10};
    v.push_back(other);
    return v;
}

// Clears the store before and after each test, so handles start at 1 whatever ran earlier and no
// open survey is left for later tests in the same process.
class SiteSurveyStore : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // An empty Value in both globals is the state before any call; the next site_survey_impl
        // call has to build the list from it.
        bridge::global(bridge::Global::site_survey_handle) = Value();
        bridge::global(bridge::Global::site_survey_list) = Value();
    }
    // Gives the handles in list order, which is the order in which the surveys were opened. On a
    // store that is not set up the list has no elements and the result is empty.
    static std::vector<double> open_handles() {
        const Value& list = bridge::global(bridge::Global::site_survey_list);
        std::vector<double> h;
        for (std::size_t k = 0; k < list.numel(); ++k) h.push_back(list.field("handle", k).scalar_value());
        return h;
    }
    // Returns the new handle as a plain number; an error from the call passes through to the
    // caller.
    static double init(const Value& dataset) { return site_survey_impl(T("init"), dataset).out1.scalar_value(); }
    static double init() { return init(dataset_of(survey_samples())); }

    // "ap_info_compute_heatmap" with a default call that the tests vary.
    struct Compute {
        // Handle 1 is what the first init after a reset returns, so a test that has called init
        // once can run this unchanged.
        Value handle = S(1);
        Value plmodel = Value::row({-3.3, -47, 7});
        Value ap = ap_of(Sample{});
        Value bin = S(2), cutoff = S(-112), bin_max = S(50000);
        // The default Sample stands on F1, the one floor given here.
        Value floors = floor_of("F1");
        Value location = S(0), site_survey = S(0);
        // Builds the call afresh from the current fields, so a test can change one field and run
        // again on the same object.
        SiteSurveyOutputs run() const {
            return site_survey_impl(T("ap_info_compute_heatmap"), handle, plmodel, ap, bin, cutoff, bin_max, floors,
                                    location, site_survey);
        }
    };
    static Value lines(const Value& handle) {
        return site_survey_impl(T("get_rails_and_regions_line_info"), handle).out1;
    }
};

// Neither first call is init. The unknown method fails, yet the set-up it triggers must still
// leave a store from which init hands out 1.
TEST_F(SiteSurveyStore, FirstCallOfAnyMethodSetsUpTheStore) {
    for (const char* first : {"finish", "no_such_method"}) {
        // Without this the second pass would find the store already set up by the first.
        reset();
        if (std::string(first) == "finish") {
            EXPECT_TRUE(site_survey_impl(T("finish"), S(7)).out1.empty());
        } else {
            EXPECT_EQ(error_of([&] { site_survey_impl(T(first)); }).first, "site_survey_impl13:system");
        }
        EXPECT_EQ(bridge::global(bridge::Global::site_survey_list).rows(), 0u);
        EXPECT_EQ(init(), 1) << first;
    }
}

// Shows that a number does not come from the length of the list: with 1 and 3 open, length plus
// one would give 3, a handle still in use, while the expected answer is 4.
TEST_F(SiteSurveyStore, HandlesCountUpAndAreNeverReused) {
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(init(), 2);
    EXPECT_EQ(init(), 3);
    site_survey_impl(T("finish"), S(2));
    EXPECT_EQ(init(), 4);
    EXPECT_EQ(open_handles(), (std::vector<double>{1, 3, 4}));
    // A second finish, or one of a handle never given out, is silent.
    const Value before = bridge::global(bridge::Global::site_survey_list);
    // Covers a handle already finished, one not yet given out, zero, and NaN, which equals no
    // stored handle.
    for (double h : {2.0, 9.0, 0.0, kNaN}) EXPECT_TRUE(site_survey_impl(T("finish"), S(h)).out1.empty());
    EXPECT_TRUE(bridge::global(bridge::Global::site_survey_list).identical(before));
    // The survey keeps the added samples of its validated dataset.
    EXPECT_EQ(before.field("datamatrix", 0).field("ap_hash_table").rows(), 2u);
    // No map has been computed yet, so no floor has an extent.
    EXPECT_EQ(before.field("heatmap_extent_info", 0).rows(), 0u);
}

TEST_F(SiteSurveyStore, AtMostTwentyOpen) {
    // An assertion, because the rest of the test makes sense only with exactly twenty surveys
    // open.
    for (int k = 1; k <= 20; ++k) ASSERT_EQ(init(), k);
    const auto full = error_of([] { init(); });
    EXPECT_EQ(full.first, "site_survey_impl02:user");
    EXPECT_EQ(full.second,
              "Maximum number of simultaneous site survey models exceeded; please allow some to finish calibrating "
              "before continuing");
    // A bad dataset reports its own error first, even with all slots taken.
    Value bad = dataset_of({Sample{}});
    // Takes away a field the dataset needs, so init fails on the dataset itself.
    bad.remove_field("client_xyz_ft");
    const auto bad_error = error_of([&] { init(bad); });
    EXPECT_NE(bad_error.first, "site_survey_impl02:user");
    // error_of reports "(no error)" when nothing was thrown. The two expectations together demand
    // some error other than the full-store one, without fixing which.
    EXPECT_NE(bad_error.first, "(no error)");
    site_survey_impl(T("finish"), S(5));
    EXPECT_EQ(init(), 21);  // the failed calls used no number
    EXPECT_EQ(open_handles().size(), 20u);
}

// Separates two failures: a numeric scalar that matches no open survey gives 03, while a value of
// the wrong type or shape gives 04 as long as checks are on.
TEST_F(SiteSurveyStore, HandlesThatAreNotOpen) {
    init();
    init();
    site_survey_impl(T("finish"), S(2));
    // Handle 2 is finished and 3 not yet given out; the others can never be handles. 1.5 must not
    // be rounded to the open handle 1 or to 2.
    for (double h : {2.0, 3.0, 0.0, -1.0, 1.5, kNaN}) {
        Compute c;
        c.handle = S(h);
        const auto compute = error_of([&] { c.run(); });
        EXPECT_EQ(compute.first, "site_survey_impl03:system") << h;
        EXPECT_EQ(compute.second,
                  "Unexpectedly unable to find unique site_survey database from handle (verify site_survey is "
                  "initialized and not finished): expected unique known handle; observed " +
                      bridge::variable_disp(S(h)));
        // Reading the lines goes through the same kind of lookup and has to fail with the same id.
        EXPECT_EQ(error_of([&] { lines(S(h)); }).first, "site_survey_impl03:system") << h;
    }
    // Not a numeric scalar: 04 while checking, also for "finish"; else it matches nothing.
    for (const Value& h : {T("1"), Value::row({1, 1}), Value::logical(true)}) {
        Compute c;
        c.handle = h;
        EXPECT_EQ(error_of([&] { c.run(); }).first, "site_survey_impl04:system");
        EXPECT_EQ(error_of([&] { site_survey_impl(T("finish"), h); }).first, "site_survey_impl04:system");
        // Checking stays off until the end of this pass, so the next value meets the checks again.
        InputChecking off(false);
        // "\x01" would be handle 1 by character code.
        c.handle = h.is_char() ? Value::text("\x01") : h;
        EXPECT_EQ(error_of([&] { c.run(); }).first, "site_survey_impl03:system");
        EXPECT_EQ(error_of([&] { lines(c.handle); }).first, "site_survey_impl03:system");
        // Unchecked, "finish" treats such a value like an unknown handle and returns empty without
        // an error.
        EXPECT_TRUE(site_survey_impl(T("finish"), c.handle).out1.empty());
    }
    // Survey 1 is still open, so finishing with the character of code 1 did not close it.
    EXPECT_EQ(open_handles(), (std::vector<double>{1}));
    // The checks come before the lookup.
    Compute c;
    // Both the handle and the bin are bad here; getting 06 and not 03 shows which is looked at
    // first.
    c.handle = S(99);
    c.bin = Value();
    EXPECT_EQ(error_of([&] { c.run(); }).first, "site_survey_impl06:system");
}

TEST_F(SiteSurveyStore, MethodNamesAreExact) {
    // Tries other case, a trailing blank, empty text, a number, and "init" stood on end as a 4x1
    // column, which has the right characters but the wrong shape.
    for (const Value& m : {T("INIT"), T("init "), T(""), S(1), runtime::transpose(T("init"))}) {
        const auto e = error_of([&] { site_survey_impl(m, dataset_of(survey_samples())); });
        EXPECT_EQ(e.first, "site_survey_impl13:system");
        EXPECT_EQ(e.second,
                  "Unexpected site_survey_impl method_str: expected one of init, ap_info_compute_heatmap, "
                  "get_rails_and_regions_line_info, finish, ap_info_compute_heatmap_info, "
                  "datamatrix_compute_heatmap_info; observed " +
                      bridge::variable_disp(m));
    }
    // None of the near misses opened a survey, although a valid dataset was passed each time.
    EXPECT_TRUE(open_handles().empty());
}

// Recomputes the map directly with the radio model and compares all five outputs, so the store may
// add nothing but the defaults and the choice of samples.
TEST_F(SiteSurveyStore, HeatMapIsThatOfTheRadioModelWithDefaultsAndOwnSamples) {
    init();
    // Read from the store itself, so the expected map rests on the same samples that the survey
    // holds.
    const Value datamatrix = bridge::global(bridge::Global::site_survey_list).field("datamatrix", 0);
    Compute c;
    // Left empty on purpose, in two shapes, 0x1 and 0x0. The expected call below passes -112 and
    // 50000 outright, which pins the defaults.
    c.cutoff = Value::zeros(0, 1);
    c.bin_max = Value();
    for (double flag : {0.0, 1.0}) {
        c.site_survey = S(flag);
        const SiteSurveyOutputs r = c.run();
        // With flag 1 the radio model receives just the samples of this AP; with flag 0 it
        // receives an empty Value.
        const Value dm_ap = flag ? datamatrix_select_ap_by_ap_info(datamatrix, c.ap).datamatrix : Value();
        const auto want = radio::plmodel_compute_heatmap_impl(c.plmodel, c.ap, c.bin, S(-112), S(50000), c.floors,
                                                              c.location, c.site_survey, dm_ap);
        EXPECT_TRUE(r.out1.identical(want.heatmap)) << flag;
        EXPECT_TRUE(r.out2.identical(want.start_ft));
        EXPECT_TRUE(r.out3.identical(want.bin_ft));
        EXPECT_TRUE(r.out4.identical(want.plmodel_stddev_db));
        EXPECT_TRUE(r.out5.identical(want.heatmap_params));
    }
    // The samples change the map: the flag is not ignored.
    c.site_survey = S(0);
    const Value plain = c.run().out1;
    c.site_survey = S(1);
    EXPECT_FALSE(c.run().out1.identical(plain));
}

// Follows one survey through two successful maps and a failed one: the first two must merge into a
// single row for F1, and the last must not touch the list.
TEST_F(SiteSurveyStore, ExtentsGrowPerFloorAndSurviveAFailedMap) {
    init();
    EXPECT_EQ(lines(S(1)).rows(), 0u);
    // Even with no rows the result carries its fields, so callers can read them before the first
    // map.
    EXPECT_TRUE(lines(S(1)).has_field("lineidx_count_xyidx"));
    Compute c;
    c.floors = floor_of("F1", square_region());
    const SiteSurveyOutputs first = c.run();
    Sample far;
    // Far from the first AP, so the second map reaches ground that the first does not cover.
    far.ap_xyz_ft = {200, 100, 10};
    c.ap = ap_of(far);
    // Coarser than the first map's 2 ft; the stored bin must stay at 2, the smaller of the two.
    c.bin = S(4);
    c.run();
    const Value l = lines(S(1));
    ASSERT_EQ(l.rows(), 1u);
    EXPECT_EQ(l.field("floor_id").to_string(), "F1");
    EXPECT_EQ(l.field("bin_ft").scalar_value(), 2);
    EXPECT_GT(l.field("lineidx_count_xyidx").rows(), 0u);
    const Value extent = bridge::global(bridge::Global::site_survey_list).field("heatmap_extent_info", 0);
    // A union cannot begin to the right of its first part, so the low x is at most the first map's
    // start.
    EXPECT_LE(extent.field("extent_xyxy_ft").to_doubles()[0], first.out2.number_at(0));
    // A map that fails leaves the survey as it was.
    const Value before = bridge::global(bridge::Global::site_survey_list);
    // A limit of 0 bins passes the input checks and fails later, inside the radio model, which is
    // the moment where a half-updated survey could arise.
    c.bin_max = S(0);
    EXPECT_EQ(error_of([&] { c.run(); }).first, "plmodel_compute_heatmap_impl03:system");
    EXPECT_TRUE(bridge::global(bridge::Global::site_survey_list).identical(before));
}

// --- input checks ------------------------------------------------------------------

TEST(SiteSurveyValidate, ChecksInOrderAndDefaults) {
    // The five inputs in the order in which they are checked, with the id expected when checks are
    // on.
    struct Case {
        Value bin, cutoff, bin_max, location, site_survey;
        const char* id;
    };
    // The value 1 is valid in all five places, so a row fails only for the entries that replace
    // it.
    const Value ok = S(1);
    // The first row breaks both the bin and the last flag and must report the bin. The final row
    // shows what passes: a negative bin, and an empty cutoff and bin limit.
    const std::vector<Case> cases = {
        {Value(), ok, ok, ok, S(2), "site_survey_impl06:system"},  // bin first
        {T("1"), ok, ok, ok, ok, "site_survey_impl06:system"},
        {ok, Value::row({1, 2}), ok, ok, ok, "site_survey_impl07:system"},
        {ok, ok, T("x"), ok, ok, "site_survey_impl08:system"},
        {ok, ok, ok, S(2), ok, "site_survey_impl10:system"},
        {ok, ok, ok, Value::row({0, 1}), ok, "site_survey_impl10:system"},
        {ok, ok, ok, Value(), ok, "site_survey_impl10:system"},
        {ok, ok, ok, ok, Value(), "site_survey_impl11:system"},
        {ok, ok, ok, ok, Value::logical(true), "site_survey_impl11:system"},
        {S(-3), Value(), Value::zeros(1, 0), S(0), S(1), "(no error)"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(error_of([&] {
                      site_survey_validate(true, k.bin, k.cutoff, k.bin_max, floor_of("F1"), k.location,
                                           k.site_survey);
                  }).first,
                  k.id);
        // The same inputs go in a second time with checking off. The floor plan is sound, so even
        // the rows that failed above must now pass.
        InputChecking off(false);
        EXPECT_EQ(error_of([&] {
                      site_survey_validate(false, k.bin, k.cutoff, k.bin_max, floor_of("F1"), k.location,
                                           k.site_survey);
                  }).first,
                  "(no error)");
    }
    // Everything optional is empty here, and the flags and bin are too, which is accepted because
    // checks are off; the defaults must be filled in all the same.
    const auto v = site_survey_validate(false, Value(), Value::zeros(0, 1), Value::zeros(1, 0), floor_of("F1"), {}, {});
    EXPECT_EQ(v.rssi_heatmap_cutoff_dbm.scalar_value(), -112);
    EXPECT_EQ(v.heatmap_bin_num_max.scalar_value(), 50000);
    EXPECT_TRUE(v.floorplan_info.has_field("rails_and_regions_info"));
    // The messages join their parts as they always have.
    EXPECT_EQ(error_of([] { site_survey_validate(true, Value(), {}, {}, floor_of("F1"), S(0), S(0)); }).second,
              "Unexpected bin_ft; expected scalar numeric; observed double[0,0] = []");
    EXPECT_EQ(error_of([] { site_survey_validate(true, S(1), {}, {}, floor_of("F1"), S(3), S(0)); }).second,
              "Unexpected is_heatmap_location: expected 0 or 1; observed double[1,1] = [3]");
    // With checks off only the floor plan can fail.
    Value bad_rails = square_region();
    // Text in place of a number for the rail width spoils the floor plan. The bin and both flags
    // in the call below are bad as well, but they must not be what is reported.
    bad_rails.set_field("rail_width_ft", T("wide"));
    InputChecking off(false);
    // rfind with start 0 can match at the very beginning only, so anything but npos means that the
    // id begins with this prefix.
    EXPECT_NE(error_of([&] { site_survey_validate(false, T("x"), {}, {}, floor_of("F1", bad_rails), S(5), S(5)); })
                  .first.rfind("floorplan_info_impl", 0),
              std::string::npos);
}

TEST(SiteSurveyValidate, PlmodelAndPlmodelInfo) {
    // An empty value, a column, a row of four, and "abc", which has the size 1x3 but is not
    // numeric.
    for (const Value& p : {Value(), Value::col({1, 2, 3}), Value::row({1, 2, 3, 4}), T("abc")}) {
        const auto e = error_of([&] { plmodel_validate(p); });
        EXPECT_EQ(e.first, "site_survey_impl05:system");
        EXPECT_EQ(e.second, "Unexpected plmodel; expected empty or 1x3 numeric; observed " + bridge::variable_disp(p));
    }
    EXPECT_EQ(error_of([] { plmodel_validate(Value::row({-3, -40, 7})); }).first, "(no error)");

    const Value a = Value::row({-3, -40, 7}), bg = Value::row({-3.3, -47, 7});
    // Varies the swept flag alone; a and bg stay valid, so a failure must come from the flag or
    // from what a test adds afterwards.
    const auto info = [&](Value swept) {
        return Value::make_struct({{"a", a}, {"bg", bg}, {"client_tx_power_dbm_is_swept", std::move(swept)}});
    };
    Value extra = info(S(0));
    // One field too many is enough to fail: the set of fields has to match exactly.
    extra.set_field("c", S(1));
    // In turn: an extra field, a missing one, a bg of two numbers, a flag of 0.5, an empty flag,
    // two structs instead of one, and a number that is no struct.
    const std::vector<Value> bad = {
        extra,
        Value::make_struct({{"a", a}, {"bg", bg}}),
        Value::make_struct({{"a", a}, {"bg", Value::row({1, 2})}, {"client_tx_power_dbm_is_swept", S(0)}}),
        info(S(0.5)),
        info(Value()),
        runtime::vertcat({info(S(0)), info(S(0))}),
        S(1),
    };
    for (const Value& p : bad) {
        const auto e = error_of([&] { plmodel_info_validate(p); });
        EXPECT_EQ(e.first, "site_survey_impl12:system");
        EXPECT_EQ(e.second,
                  "Unexpected plmodel_info; expected 1x1 struct with fields a, bg each containing 1x3 numeric and "
                  "client_tx_power_dbm_is_swept containing 0 or 1; observed " +
                      bridge::variable_disp(p));
    }
    // The same three fields in another order are accepted, so fields are found by name and not by
    // position.
    const Value reordered = Value::make_struct({{"client_tx_power_dbm_is_swept", S(1)}, {"bg", bg}, {"a", a}});
    EXPECT_EQ(error_of([&] { plmodel_info_validate(reordered); }).first, "(no error)");
    // NaN is still a numeric scalar and passes here. It is turned away later, at the lookup, since
    // it equals no open handle.
    EXPECT_EQ(error_of([] { handle_validate(S(kNaN)); }).first, "(no error)");
    EXPECT_EQ(error_of([] { handle_validate(Value::row({1, 2})); }).second,
              "Unexpected handle: expected numeric scalar; observed " + bridge::variable_disp(Value::row({1, 2})));
}

// --- extents -----------------------------------------------------------------------

TEST(HeatmapExtentInfo, UnionPerFloorSmallestBinFirstRails) {
    // F1 has a region and F2 has none, which makes a difference in the stored rails and in the
    // lines at the end.
    const Value floors = runtime::vertcat({floor_of("F1", square_region()), floor_of("F2")});
    Value e = heatmap_extent_info_init();
    EXPECT_EQ(e.rows(), 0u);
    EXPECT_EQ(e.field_names(),
              (std::vector<std::string>{"floor_id", "bin_ft", "extent_xyxy_ft", "rails_and_regions_info"}));
    // Size times bin is added to the start: 10 + 30 * 2 = 70 in x and 20 + 40 * 2 = 100 in y.
    e = heatmap_extent_info_update(e, floors, T("F1"), Value::row({30, 40}), Value::row({10, 20}), S(2));
    ASSERT_EQ(e.rows(), 1u);
    EXPECT_EQ(numbers(e.field("extent_xyxy_ft")), (std::vector<double>{10, 20, 70, 100}));
    EXPECT_TRUE(e.field("rails_and_regions_info").identical(square_region()));
    // A later floor plan does not replace the rails and regions.
    e = heatmap_extent_info_update(e, floor_of("F1"), T("F1"), Value::row({5, 5}), Value::row({0, 32}), S(4));
    // The new map covers 0 to 20 in x and 32 to 52 in y, so just the low x moves, from 10 to 0.
    EXPECT_EQ(numbers(e.field("extent_xyxy_ft")), (std::vector<double>{0, 20, 70, 100}));
    // The coarser 4 ft map leaves the smaller bin of 2 in place; the 1 ft map further down lowers
    // it.
    EXPECT_EQ(e.field("bin_ft").scalar_value(), 2);
    EXPECT_TRUE(e.field("rails_and_regions_info").identical(square_region()));
    e = heatmap_extent_info_update(e, floors, T("F1"), Value::row({1, 1}), Value::row({10, 20}), S(1));
    EXPECT_EQ(e.field("bin_ft").scalar_value(), 1);
    // Other floors append; an empty map is its corner point; ids compare exactly.
    e = heatmap_extent_info_update(e, floors, T("F2"), Value::row({0, 0}), Value::row({-8, 6}), S(2));
    e = heatmap_extent_info_update(e, floors, T("f1"), Value::row({2, 2}), Value::row({0, 0}), S(2));
    e = heatmap_extent_info_update(e, floors, T("F1 "), Value::row({2, 2}), Value::row({0, 0}), S(2));
    ASSERT_EQ(e.rows(), 4u);
    // A map of size 0x0 starting at (-8, 6) has equal low and high corners, and still counts as a
    // point for later unions.
    EXPECT_EQ(numbers(e.field("extent_xyxy_ft", 1)), (std::vector<double>{-8, 6, -8, 6}));
    // The second point (4, -2) stretches the first into a box from (-8, -2) to (4, 6), although
    // neither map had any cells.
    e = heatmap_extent_info_update(e, floors, T("F2"), Value::row({0, 0}), Value::row({4, -2}), S(2));
    EXPECT_EQ(numbers(e.field("extent_xyxy_ft", 1)), (std::vector<double>{-8, -2, 4, 6}));
    // Row 2 is "f1", which matches no floor in the plan by exact comparison; it is added with
    // empty rails and no error.
    EXPECT_TRUE(e.field("rails_and_regions_info", 2).empty());

    // One line row per extent row, in the same order, whether or not the floor has anything to
    // snap to.
    const Value l = geometry::heatmap_extent_to_rails_and_regions_line(e);
    ASSERT_EQ(l.rows(), 4u);
    EXPECT_EQ(l.field("floor_id", 0).to_string(), "F1");
    EXPECT_GT(l.field("lineidx_count_xyidx", 0).rows(), 0u);
    // Floors without rails or regions give a 0x4 table, so its column count is kept for callers
    // that index by column.
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(l.field("lineidx_count_xyidx", k).rows(), 0u);
        EXPECT_EQ(l.field("lineidx_count_xyidx", k).cols(), 4u);
    }
}

// The minimum and maximum pass over NaN whichever side holds it; two NaNs stay NaN.
TEST(HeatmapExtentInfo, WideningPassesOverNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value floors = floor_of("F1");
    // The size is fixed at 5x5, so the high corner is the start plus 5 * bin; a NaN in the start
    // or in the bin spreads to it.
    auto update = [&](const Value& e, double sx, double sy, double bin) {
        return heatmap_extent_info_update(e, floors, T("F1"), Value::row({5, 5}), Value::row({sx, sy}), S(bin));
    };
    // NaN is not equal to itself, so vectors of doubles holding NaN would never compare equal. As
    // text they do, to six decimals.
    auto bits = [](const Value& v) {
        std::vector<std::string> out;
        for (double d : numbers(v)) out.push_back(std::isnan(d) ? "NaN" : std::to_string(d));
        return out;
    };
    using Texts = std::vector<std::string>;
    const Value plain = update(heatmap_extent_info_init(), 10, 20, 2);        // [10 20 20 30], bin 2
    const Value nan_x = update(heatmap_extent_info_init(), nan, 20, 2);       // [NaN 20 NaN 30]
    const Value nan_bin = update(heatmap_extent_info_init(), 10, 20, nan);    // [10 20 NaN NaN], bin NaN

    // A stored NaN gives way to the new corner, and a stored NaN bin to the new bin.
    EXPECT_EQ(bits(update(nan_x, 0, 0, 1).field("extent_xyxy_ft")),
              (Texts{"0.000000", "0.000000", "5.000000", "30.000000"}));
    // The new map spans [0 0 5 5]. It lowers the stored 10 and 20 to 0 and replaces the NaN high
    // corner with 5 and 5.
    Value e = update(nan_bin, 0, 0, 1);
    EXPECT_EQ(bits(e.field("extent_xyxy_ft")), (Texts{"0.000000", "0.000000", "5.000000", "5.000000"}));
    EXPECT_EQ(e.field("bin_ft").scalar_value(), 1);
    // A new NaN leaves the stored values.
    EXPECT_EQ(bits(update(plain, nan, 25, 2).field("extent_xyxy_ft")),
              (Texts{"10.000000", "20.000000", "20.000000", "35.000000"}));
    // A NaN bin makes the new high corner NaN, while its low corner repeats the stored one, so the
    // extent must come back unchanged.
    e = update(plain, 10, 20, nan);
    EXPECT_EQ(bits(e.field("extent_xyxy_ft")), (Texts{"10.000000", "20.000000", "20.000000", "30.000000"}));
    EXPECT_EQ(e.field("bin_ft").scalar_value(), 2);
    // NaN on both sides stays NaN.
    EXPECT_EQ(bits(update(nan_x, nan, 0, 2).field("extent_xyxy_ft")),
              (Texts{"NaN", "0.000000", "NaN", "30.000000"}));
    // Neither side offers a number, so no bin is made up.
    EXPECT_TRUE(std::isnan(update(nan_bin, 0, 0, nan).field("bin_ft").scalar_value()));
}

// --- heat-map info -----------------------------------------------------------------

struct InfoCall {
    // The two rows differ in their third number, 6 against 8, so the spread reported for an AP
    // tells which row was used.
    Value plmodel_info = Value::make_struct({{"a", Value::row({-3.0, -40, 6})},
                                             {"bg", Value::row({-3.3, -47, 8})},
                                             {"client_tx_power_dbm_is_swept", S(1)}});
    Value ap_info;
    // Cutoff and bin limit stay empty and take their defaults, which single() passes as explicit
    // numbers.
    Value bin = S(2), cutoff, bin_max;
    Value floors = runtime::vertcat({floor_of("F1", square_region()), floor_of("F2")});
    Value location = S(0), site_survey = S(0);
    // Left empty, as the dataset matters only when site_survey is 1.
    Value dataset;
    SiteSurveyOutputs run() const {
        return site_survey_impl(T("ap_info_compute_heatmap_info"), plmodel_info, ap_info, bin, cutoff, bin_max,
                                floors, location, site_survey, dataset);
    }
};

// Keeps the order of samples, so row i of the resulting info can be matched with samples[i].
Value aps(const std::vector<Sample>& samples) {
    std::vector<Value> v;
    for (const Sample& s : samples) v.push_back(ap_of(s));
    return runtime::vertcat(std::span<const Value>(v));
}

// The heat map a single AP gets from the radio model.
radio::PlmodelComputeHeatmapResult single(const InfoCall& c, const Value& ap, const Value& datamatrix_ap = {}) {
    // Band 0 takes the row a and any other band takes bg.
    const Value& plmodel = c.plmodel_info.field(ap.field("band").scalar_value() == 0 ? "a" : "bg");
    return radio::plmodel_compute_heatmap_impl(plmodel, ap, c.bin, S(-112), S(50000),
                                               radio::floorplan_info_validate(c.floors, S(1)), c.location,
                                               c.site_survey, datamatrix_ap);
}

// Places an AP with an unknown antenna between two good ones. It must keep its row, without a map,
// and must not shift the values of its neighbours.
TEST(SiteSurveyHeatmapInfo, EveryApHasItsRowWithTheModelOfItsBand) {
    Sample first, unknown, third;
    first.ap_floor_id = "F2";
    unknown.ap_antenna_name = "NO-SUCH-ANTENNA";
    unknown.ap_xyz_ft = {13, 7, 10};
    unknown.ap_tx_power_dbm = 11;
    unknown.ap_floor_id = "F1";
    third.ap_floor_id = "F2";
    third.ap_antenna_name = kAntenna5G;
    third.ap_band = 0;
    third.ap_xyz_ft = {20, 20, 10};
    InfoCall c;
    c.ap_info = aps({first, unknown, third});
    const SiteSurveyOutputs r = c.run();
    const Value& info = r.out1;
    EXPECT_EQ(info.field_names(), (std::vector<std::string>{"heatmap", "start_ft", "bin_ft", "plmodel_stddev_db",
                                                             "heatmap_tx_power_dbm", "client_tx_power_dbm_is_swept"}));
    ASSERT_EQ(info.field("heatmap").rows(), 3u);
    EXPECT_TRUE(info.field("heatmap").cell_at(1).empty());
    // The start of the missing map is the AP's position rounded to the 2 ft grid: 13 / 2 = 6.5
    // rounds to 7 and gives 14, and 7 / 2 = 3.5 rounds to 4 and gives 8.
    EXPECT_EQ(info.field("start_ft").view<double>()(1, 0), 2 * std::round(13.0 / 2));
    EXPECT_EQ(info.field("start_ft").view<double>()(1, 1), 2 * std::round(7.0 / 2));
    // 8 comes from bg and 6 from a; the 7 of the unknown antenna belongs to neither row.
    EXPECT_EQ(numbers(info.field("plmodel_stddev_db")), (std::vector<double>{8, 7, 6}));
    // The middle value is the unknown AP's own transmit power, 11, so that row is filled in
    // although no map exists.
    EXPECT_EQ(numbers(info.field("heatmap_tx_power_dbm")), (std::vector<double>{20, 11, 20}));
    EXPECT_EQ(numbers(info.field("client_tx_power_dbm_is_swept")), (std::vector<double>{1, 1, 1}));
    // Index 1 is left out because its map is empty and there is nothing to compare.
    for (std::size_t i : {0u, 2u}) {
        const auto want = single(c, c.ap_info.element(i));
        EXPECT_TRUE(info.field("heatmap").cell_at(i).identical(want.heatmap)) << i;
        EXPECT_EQ(info.field("start_ft").view<double>()(i, 0), want.start_ft.number_at(0));
    }
    // Floors in the order of first appearance: F2, then F1 of the unknown AP.
    ASSERT_EQ(r.out2.rows(), 2u);
    // F2 comes first in the AP list although F1 leads the floor plan, which tells the two possible
    // orders apart.
    EXPECT_EQ(r.out2.field("floor_id", 0).to_string(), "F2");
    EXPECT_EQ(r.out2.field("floor_id", 1).to_string(), "F1");
}

TEST(SiteSurveyHeatmapInfo, SamplesCorrectOnlyTheirOwnAp) {
    InfoCall c;
    Sample unheard;
    // An address that occurs in none of the samples, so the survey has nothing to correct this AP
    // with.
    unheard.ap_mac_address = "00:00:00:00:00:09";
    unheard.ap_xyz_ft = {5, 30, 10};
    c.ap_info = aps({Sample{}, unheard});
    // Flag 0: the dataset is not looked at.
    c.dataset = T("not a dataset");
    // Succeeds with text where the dataset belongs, and serves as the uncorrected reference for
    // both APs.
    const Value plain = c.run().out1.field("heatmap");
    c.site_survey = S(1);
    c.dataset = dataset_of(survey_samples());
    const Value corrected = c.run().out1.field("heatmap");
    // Repeats by hand the steps of validating the dataset and adding it to an empty matrix, so
    // that the samples of one AP can be selected for the expected map.
    const Value datamatrix = datamatrix_add(datamatrix_empty(), dataset_validate(c.dataset).dataset_valid);
    const Value ap0 = c.ap_info.element(0);
    EXPECT_TRUE(corrected.cell_at(0).identical(
        single(c, ap0, datamatrix_select_ap_by_ap_info(datamatrix, ap0).datamatrix).heatmap));
    // Makes sure that the samples do change the map of the heard AP; without it, an ignored flag
    // could pass the last check.
    EXPECT_FALSE(corrected.cell_at(0).identical(plain.cell_at(0)));
    EXPECT_TRUE(corrected.cell_at(1).identical(plain.cell_at(1)));
}

TEST(SiteSurveyHeatmapInfo, EmptyListsBinsAndShapes) {
    InfoCall c;
    // Zero rows, but with the field names of a real AP, so that the list is a valid AP struct
    // without elements.
    c.ap_info = Value::struct_array(runtime::Dims(0, 1), ap_of(Sample{}).field_names());
    c.bin = S(0.5);
    SiteSurveyOutputs r = c.run();
    for (const char* f : {"heatmap", "start_ft", "bin_ft", "plmodel_stddev_db", "heatmap_tx_power_dbm",
                          "client_tx_power_dbm_is_swept"})
        EXPECT_EQ(r.out1.field(f).rows(), 0u) << f;
    EXPECT_EQ(r.out2.rows(), 0u);
    // A row list counts by its elements when unchecked.
    c.ap_info = runtime::transpose(aps({Sample{}, Sample{}}));
    EXPECT_EQ(error_of([&] { c.run(); }).first, "ap_info_validate03:system");
    InputChecking off(false);
    r = c.run();
    // The requested bin of 0.5 comes back as 1 for both APs.
    EXPECT_EQ(numbers(r.out1.field("bin_ft")), (std::vector<double>{1, 1}));
}

// Computes the info for the whole matrix and for each band's part, and then matches the rows:
// splitting by band must not change an AP's result.
TEST(SiteSurveyHeatmapInfo, DataMatrixBandPartsEqualTheWhole) {
    std::vector<Sample> samples = survey_samples();
    for (double x : {12.0, 24.0}) {
        Sample s;
        // A third AP, in band 0, heard at two spots; the two APs of survey_samples are in band 1.
        s.ap_mac_address = "00:00:00:00:00:05";
        s.ap_antenna_name = kAntenna5G;
        s.ap_band = 0;
        s.ap_xyz_ft = {15, 15, 10};
        s.client_xyz_ft = {x, 10, 3};
        samples.push_back(s);
    }
    const Value dm = datamatrix_add(datamatrix_empty(), dataset_of(samples));
    InfoCall c;
    // The matrix goes in the place of the AP list, and no dataset follows, since the matrix
    // already holds the samples. The survey flag is fixed at 1.
    const auto whole = [&](const Value& d) {
        return site_survey_impl(T("datamatrix_compute_heatmap_info"), c.plmodel_info, d, c.bin, S(-112), S(50000),
                                radio::floorplan_info_validate(c.floors, S(1)), c.location, S(1))
            .out1;
    };
    const Value all = whole(dm);
    const auto bands = numbers(dm.field("ap_info").field("band"));
    ASSERT_EQ(bands.size(), 3u);
    std::vector<std::size_t> seen(2, 0);
    for (double band : {0.0, 1.0}) {
        const Value part = whole(datamatrix_select_band(dm, band));
        // Position within the part, while i runs over the whole matrix. Matching them this way
        // needs the selection to keep the APs in their order.
        std::size_t row = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (bands[i] != band) continue;
            EXPECT_TRUE(part.field("heatmap").cell_at(row).identical(all.field("heatmap").cell_at(i))) << i;
            EXPECT_EQ(part.field("plmodel_stddev_db").number_at(row), all.field("plmodel_stddev_db").number_at(i));
            EXPECT_EQ(part.field("heatmap_tx_power_dbm").number_at(row),
                      all.field("heatmap_tx_power_dbm").number_at(i));
            ++row;
        }
        // Remembers how many APs were compared for this band.
        seen[static_cast<std::size_t>(band)] = row;
    }
    // One AP in band 0 and two in band 1. If the loops skipped everything, the comparisons above
    // would pass without testing anything, and this would fail.
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(numbers(all.field("plmodel_stddev_db")).size(), 3u);
}

}  // namespace
}  // namespace halqon::survey

namespace halqon::survey {
namespace {

// Callers keep one per floor plan and move it around with their other state.
static_assert(std::is_default_constructible_v<HeatmapTermsCache> &&
              std::is_nothrow_move_constructible_v<HeatmapTermsCache> &&
              std::is_nothrow_move_assignable_v<HeatmapTermsCache>);

// Compares each call that uses prepared terms with the same call without them, over both flags,
// two floor plans, four models and three matrices.
TEST(SiteSurveyHeatmapInfo, PreparedTermsGiveTheSameInfo) {
    std::vector<Sample> samples = survey_samples();
    Sample five;
    five.ap_mac_address = "00:00:00:00:00:05";
    five.ap_antenna_name = kAntenna5G;
    five.ap_band = 0;
    five.ap_xyz_ft = {15, 15, 10};
    // Turned away from zero azimuth, so the direction of the antenna enters the terms that are
    // kept for this AP.
    five.ap_azimuth_rad = 0.7;
    samples.push_back(five);
    const Value whole = datamatrix_add(datamatrix_empty(), dataset_of(samples));
    // The band parts share the cache with the whole matrix, as a search's passes do.
    const Value matrices[3] = {whole, datamatrix_select_band(whole, 1), datamatrix_select_band(whole, 0)};
    auto floors_with = [](Value walls) {
        return Value::make_struct(
            {{"floor_id", T("F1")}, {"wall", std::move(walls)}, {"rails_and_regions_info", square_region()}});
    };
    // Both plans name their floor F1 but have different walls. Terms prepared for the first plan
    // must therefore not be used for the second, although the floor id is the same.
    const Value floors[2] = {floors_with(Value::matrix_rows(3, 5, {-10, 50, 20, 20, 2, 25, 25, -5, 45, 5, 0, 40, 0, 37.5, 3})),
                             floors_with(Value::matrix_rows(1, 5, {8, 8, -20, 60, 4}))};
    // Slope and gain vary together while the spread stays fixed, and the row a gets a gain 2 lower
    // than bg, so a mix-up of the bands would show.
    const std::pair<double, double> models[] = {{-3.3, -47}, {-1, -36}, {-4.3, -54}, {-2.2, -41}};
    for (double site_survey : {0.0, 1.0}) {
        for (double location : {0.0, 1.0}) {
            // Renewed for each pair of flags, and then kept through 2 * 4 * 3 = 24 comparisons, so
            // most calls meet terms left by another model, matrix or plan.
            HeatmapTermsCache terms;
            for (const Value& fl : floors) {
                for (const auto& [slope, gain] : models) {
                    const Value plmodel_info = Value::make_struct({{"a", Value::row({slope, gain - 2, 6})},
                                                                   {"bg", Value::row({slope, gain, 8})},
                                                                   {"client_tx_power_dbm_is_swept", S(1)}});
                    for (const Value& dm : matrices) {
                        auto run = [&](HeatmapTermsCache* t) {
                            return site_survey_datamatrix_compute_heatmap_info(plmodel_info, dm, S(4), S(-112),
                                                                               S(3000), fl, S(location),
                                                                               S(site_survey), t);
                        };
                        // A null pointer means that no terms are kept, which makes the first
                        // result the reference for the second.
                        const HeatmapInfoResult want = run(nullptr), got = run(&terms);
                        // Names the flags and the model in a failure message, as the nested loops
                        // would otherwise hide which combination failed.
                        const std::string what = std::to_string(site_survey) + " " + std::to_string(location) +
                                                 " " + std::to_string(slope) + " " + std::to_string(gain);
                        EXPECT_TRUE(got.heatmap_info.identical(want.heatmap_info)) << what;
                        EXPECT_TRUE(got.heatmap_extent_info.identical(want.heatmap_extent_info)) << what;
                    }
                }
            }
            // One entry for each of the three APs. Models, band parts and the second floor plan
            // must add none, so the cache does not grow during a long search.
            EXPECT_EQ(terms.size(), 3u);
        }
    }
}

}  // namespace
}  // namespace halqon::survey
