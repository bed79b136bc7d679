#include "host/unavailable_entries.hpp"

#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

namespace halqon::host::unavailable {
namespace {

[[noreturn]] void not_available(const char* operation) {
    runtime::Frame frame(operation);
    runtime::raise("request_table02:system",
                   "Unexpected operation not available in this build: expected an operation built into this "
                   "library; observed " +
                       bridge::variable_disp(Value::text(operation)));
}

}  // namespace

LcsNodeLocateResult lcs_node_locate_impl(const Value&, const Value&, const Value&, const Value&) {
    not_available("lcs_node_locate_impl");
}

}  // namespace halqon::host::unavailable
