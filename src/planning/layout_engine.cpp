// The request's link to the layout engine, which this build does not hold yet.
#include "bridge/value_display.hpp"
#include "planning/plan_info_get_ap_plan_impl.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {

PlanLayout layout_engine(const runtime::Value&, double, double, int, bool) {
    runtime::Frame frame("perimeter_get_ap_plan_impl");
    runtime::raise("request_table02:system",
                   "Unexpected operation not available in this build: expected an operation built into this "
                   "library; observed " +
                       bridge::variable_disp(runtime::Value::text("perimeter_get_ap_plan_impl")));
}

}  // namespace halqon::planning
