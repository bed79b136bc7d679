/*
 * Fails each call the same way: an entry function ignores its arguments and passes its own name to
 * one shared helper, which raises the error, so no adapter gets a result back.
 */
#include "host/unavailable_entries.hpp"

#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::host::unavailable {
namespace {

// Must stay noreturn: the callers have a struct to return but no return statement. The name serves
// as the frame and as the observed value in the message.
[[noreturn]] void not_available(const char* operation) {
    runtime::Frame frame(operation);
    runtime::raise("request_table02:system",
                   "Unexpected operation not available in this build: expected an operation built into this "
                   "library; observed " +
                       bridge::variable_disp(Value::text(operation)));
}

}  // namespace

SiteSurveyResult site_survey_impl(const Value&, const Value&, const Value&, const Value&, const Value&,
                                  const Value&, const Value&, const Value&, const Value&, const Value&) {
    not_available("site_survey_impl");
}

CalmodelResult calmodel_impl(const Value&, const Value&, const Value&, const Value&, const Value&, const Value&,
                             const Value&, const Value&, const Value&, const Value&, const Value&, const Value&,
                             const Value&) {
    not_available("calmodel_impl");
}

CalmodelProgressResult calmodel_get_progress_impl(const Value&) { not_available("calmodel_get_progress_impl"); }

}  // namespace halqon::host::unavailable
