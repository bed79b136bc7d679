// The requests the dispatcher knows: for each its exact name, the required
// fields of in{1} in the order of the presence check, the optional fields with
// the value each gets when absent, the result fields in order (with their 8-bit
// conversion) and the adapter that calls the owning subsystem's entry function.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::host {

// How a result field is converted to int8 after the entry function returns.
enum class Int8Conversion {
    none,
    whole,          // the field's value
    each_heat_map,  // every heat map in the cell of the field's `heatmap` field
};

struct OptionalField {
    std::string name;
    runtime::Value absent;  // the value an absent field receives
};

struct ResultField {
    std::string name;
    Int8Conversion int8 = Int8Conversion::none;
};

// Calls the entry function with in{1} (optional fields already added) and
// returns one value per result field, in order.
using RequestCall = std::vector<runtime::Value> (*)(const runtime::Value& in1);

struct RequestDescriptor {
    std::string name;
    std::vector<std::string> required;
    std::vector<OptionalField> optional;
    std::vector<ResultField> results;  // empty: the output holds time_elapsed_sec alone
    RequestCall call;
};

// The built-in table, in lookup order (with the test-only requests last when
// the library is built with HALQON_TEST_HOOKS).
std::span<const RequestDescriptor> request_table();

// The request whose name equals function_name exactly (a one-row char of the
// same characters), or null.
const RequestDescriptor* find_request(std::span<const RequestDescriptor> table, const runtime::Value& function_name);

// The store of open site surveys as the one-shot survey of
// "plmodel_compute_heatmap" calls it: a method, its arguments, its results.
using SiteSurveyCall =
    std::function<std::vector<runtime::Value>(const char* method, std::span<const runtime::Value> args)>;

// That request's sequence over a given store (the table passes the built-in
// one): open a survey on `dataset`, compute the AP's heat map on a one-floor
// plan, and finish the survey whenever it was opened, the first failure being
// the one reported. Returns heatmap (int8), start_ft, bin_ft, plmodel_stddev_db.
std::vector<runtime::Value> plmodel_compute_heatmap_sequence(const runtime::Value& in1,
                                                             const SiteSurveyCall& surveys);

}  // namespace halqon::host
