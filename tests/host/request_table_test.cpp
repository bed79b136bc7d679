/*
 * Tests the table of requests and the one request that runs as a sequence of site survey calls.
 * The table tests fix the order of the names, the exact lookup, the results converted to 8-bit
 * integers, and that each adapter gets through to its entry function. The sequence tests hand
 * plmodel_compute_heatmap_sequence a fake survey that logs its calls and can fail at any step.
 * They check that init, compute and finish run in that order, that an opened survey is finished
 * even after a failure, and that the first error is the one reported.
 */
#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

#include "host/matlab_function_caller.hpp"
#include "host/request_table.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::host {
namespace {

using runtime::Value;

Value T(const char* s) { return Value::text(s); }

TEST(RequestTable, HoldsTheTwentySevenRequestsInLookupOrder) {
    const std::vector<std::string> expected = {
        "lcs_node_locate", "node_locate_prepare", "ap_info_generate_location_ready_region", "buffer_polyline",
        "calmodel_compute_plmodel", "calmodel_finish", "calmodel_get_progress", "calmodel_init", "calmodel_update",
        "client_xy_generate_errimage", "dataset_merge_with_site_survey_tables", "heatmap_generate_heatimage",
        "image_extract_contour", "parameter_get_set", "parse_accuracy_log_filename", "parse_accuracy_log",
        "plan_info_get_ap_plan", "plmodel_compute_heatmap", "polygon_validate",
        "readiness_info_generate_readiness_image", "heatmap_apply_site_survey", "heatmap_info_generate_generic_image",
        "site_survey_init", "site_survey_ap_info_compute_heatmap", "site_survey_get_rails_and_regions_line_info",
        "site_survey_finish", "site_survey_plmodel_info_ap_info_compute_heatmap_info"};
    const auto table = request_table();
    // Fatal, because the loop below indexes the table up to the expected length.
    ASSERT_GE(table.size(), expected.size());
    // Collects each converted result as request.field, in table order. The list compared below is
    // therefore complete for these requests: a conversion added to or dropped from any of them
    // fails the test.
    std::vector<std::string> converted;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(table[k].name, expected[k]);
        for (const auto& r : table[k].results)
            if (r.int8 != Int8Conversion::none) converted.push_back(table[k].name + "." + r.name);
    }
    EXPECT_EQ(converted, (std::vector<std::string>{
                             "lcs_node_locate.heatimage_location", "plmodel_compute_heatmap.heatmap",
                             "heatmap_info_generate_generic_image.generic_image_yx",
                             "site_survey_ap_info_compute_heatmap.heatmap",
                             "site_survey_plmodel_info_ap_info_compute_heatmap_info.heatmap_info"}));
#if defined(HALQON_TEST_HOOKS) && HALQON_TEST_HOOKS
    // Builds with test hooks hold three more requests. The loop above has already shown that the
    // regular ones keep the leading places.
    EXPECT_EQ(table.size(), expected.size() + 3);
#else
    EXPECT_EQ(table.size(), expected.size());
#endif
}

TEST(RequestTable, NamesMatchExactly) {
    const auto table = request_table();
    EXPECT_NE(find_request(table, T("buffer_polyline")), nullptr);
    // The near misses cover a change of case, a trailing space, one letter too few, one too many,
    // and no name at all.
    for (const char* name : {"Buffer_polyline", "buffer_polyline ", "buffer_polylin", "buffer_polylinex", ""}) {
        EXPECT_EQ(find_request(table, T(name)), nullptr) << name;
    }
    // The same characters as a column are not a name: the shape has to match as well as the text.
    EXPECT_EQ(find_request(table, runtime::transpose(T("buffer_polyline"))), nullptr);
    EXPECT_EQ(find_request(table, Value::scalar(1)), nullptr);
}

// With its required fields present, every request reaches its entry function:
// the adapters read only fields that the frame guarantees, and no request is
// left unavailable.
TEST(RequestTable, EveryRequestReachesItsEntryFunction) {
    for (const auto& d : request_table()) {
        // The adapter of parameter_get_set reads parameter_value beyond its required fields, so
        // filling in just those would not be enough for it.
        if (d.name == "parameter_get_set" || d.name.rfind("test_", 0) == 0) continue;
        std::vector<Value::Field> fields;
        // Each required field gets the same small struct, whatever it should hold. Most entries
        // can be expected to fail on that, which is fine: the test rules out a single identifier
        // and accepts any other outcome.
        for (const auto& f : d.required) fields.push_back({f, Value::make_struct({{"floor_id", T("f1")}})});
        Value in = Value::cell(1, 1);
        in.set_cell(0, Value::make_struct(std::move(fields)));
        const CallerResult r = matlab_function_caller(T(d.name.c_str()), in);
        EXPECT_NE(r.error_struct.field("lasterror_identifier").to_string(), "request_table02:system") << d.name;
    }
}

// A fake store of site surveys that logs its calls and fails where told.
struct FakeSurveys {
    std::vector<std::string> log;
    std::vector<Value> compute_args;
    bool fail_init = false, fail_compute = false, fail_finish = false;

    // The returned function keeps a pointer to this object, so the object has to outlive it and
    // must not be moved in the meantime.
    SiteSurveyCall call() {
        return [this](const char* method, std::span<const Value> args) -> std::vector<Value> {
            // Logged before any failure is raised, so a call that fails appears in the log too.
            log.push_back(method);
            const std::string m = method;
            if (m == "init") {
                if (fail_init) runtime::raise("site_survey_impl02:user", "Maximum number reached");
                return {Value::scalar(7)};
            }
            if (m == "ap_info_compute_heatmap") {
                // Copied because the span refers to the caller's arguments, which may be gone once
                // the call returns.
                compute_args.assign(args.begin(), args.end());
                if (fail_compute) runtime::raise("site_survey_impl06:system", "Unexpected bin_ft");
                // Five results come back, and the sequence is expected to pass on four of them,
                // leaving out the last.
                return {Value::row({-130.2, -64.5}), Value::row({0, 4}), Value::scalar(4), Value::scalar(7),
                        Value::zeros(10, 1)};
            }
            EXPECT_EQ(m, "finish");
            // The handle given out by init must come back here, or the wrong survey would be
            // closed.
            EXPECT_EQ(args[0].scalar_value(), 7);
            if (fail_finish) runtime::raise("site_survey_impl13:system", "Unexpected finish failure");
            return {};
        };
    }
};

Value heat_map_request() {
    return Value::make_struct({{"plmodel", Value::row({-3.3, -40, 7})},
                               {"ap_info", Value::make_struct({{"floor_id", T("f2")}, {"band", Value::scalar(1)}})},
                               {"walls", Value::zeros(0, 5)},
                               {"dataset", T("the dataset")},
                               {"bin_ft", Value::scalar(4)},
                               {"rssi_heatmap_cutoff_dbm", Value()},
                               {"heatmap_bin_num_max", Value()},
                               {"is_heatmap_location", Value::scalar(1)}});
}

TEST(PlmodelComputeHeatmap, ComputesOnAOneFloorPlanAndFinishes) {
    FakeSurveys s;
    const auto r = plmodel_compute_heatmap_sequence(heat_map_request(), s.call());
    EXPECT_EQ(s.log, (std::vector<std::string>{"init", "ap_info_compute_heatmap", "finish"}));
    ASSERT_EQ(s.compute_args.size(), 9u);
    EXPECT_EQ(s.compute_args[0].scalar_value(), 7);  // the handle
    EXPECT_EQ(s.compute_args[3].scalar_value(), 4);  // bin_ft
    // The request has walls but no floor plan, so the sequence builds one: the floor_id comes from
    // ap_info, here f2, and the plan has just that and a wall field.
    const Value& plan = s.compute_args[6];
    EXPECT_EQ(plan.field_names(), (std::vector<std::string>{"floor_id", "wall"}));
    EXPECT_EQ(plan.field("floor_id").to_string(), "f2");
    EXPECT_EQ(s.compute_args[7].scalar_value(), 1);  // is_heatmap_location
    EXPECT_EQ(s.compute_args[8].scalar_value(), 0);  // the survey does not correct this map
    ASSERT_EQ(r.size(), 4u);
    // The map is already 8-bit when the sequence returns: -130.2 saturates at -128, and -64.5
    // rounds away from zero to -65.
    EXPECT_TRUE(r[0].identical(Value::from_vector<std::int8_t>(runtime::Dims(1, 2), {-128, -65})));
    EXPECT_EQ(r[3].scalar_value(), 7);
}

// The survey must be finished in both runs. In the second one finish fails as well, and that later
// error must not replace the one from the computation.
TEST(PlmodelComputeHeatmap, FinishesAfterAFailureAndReportsTheFirst) {
    for (bool finish_fails : {false, true}) {
        FakeSurveys s;
        s.fail_compute = true;
        s.fail_finish = finish_fails;
        try {
            plmodel_compute_heatmap_sequence(heat_map_request(), s.call());
            FAIL() << "no error";
        } catch (const runtime::EngineError& e) {
            EXPECT_EQ(e.identifier(), "site_survey_impl06:system");
        }
        EXPECT_EQ(s.log.back(), "finish");
        // The last error is kept apart from the exception, so it is checked separately: a failing
        // finish must not leave its own identifier behind there.
        EXPECT_EQ(runtime::last_error().identifier, "site_survey_impl06:system");
    }
}

// When init fails there is no handle to pass on, so calling finish would be wrong. The log must
// end after the one call.
TEST(PlmodelComputeHeatmap, NothingToFinishWhenTheSurveyDidNotOpen) {
    FakeSurveys s;
    s.fail_init = true;
    EXPECT_THROW(plmodel_compute_heatmap_sequence(heat_map_request(), s.call()), runtime::EngineError);
    EXPECT_EQ(s.log, std::vector<std::string>{"init"});
}

}  // namespace
}  // namespace halqon::host
