#include "calibration/plmodel_search.hpp"

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::calibration {

// Until the search is built it answers as the request table answers for
// operations this build lacks.
PlmodelSearchResult plmodel_search(const runtime::Value&, const runtime::Value&, const runtime::Value&,
                                   const runtime::Value&, const runtime::Value&) {
    runtime::Frame frame("plmodel_get_via_brute_force");
    runtime::raise("request_table02:system",
                   "Unexpected operation not available in this build: expected an operation built into this "
                   "library; observed " +
                       bridge::variable_disp(runtime::Value::text("plmodel_get_via_brute_force")));
}

}  // namespace halqon::calibration
