// Placeholder: records without crash dump, until the error records land.
#include "bridge/error_record.hpp"

#include "runtime/error.hpp"
#include "runtime/format.hpp"

namespace halqon::bridge {

using runtime::ClassId;
using runtime::Value;

namespace {
Value empty_text() { return Value::text(""); }
}  // namespace

Value error_init(const Value& function_name) {
    runtime::clear_last_error_text();
    return Value::make_struct({
        {"lasterror_message", Value::text("Unknown error")},
        {"lasterror_stack_trace", empty_text()},
        {"lasterror_identifier", Value::text(function_name.to_string() + "01:system")},
        {"crash_date_time_str", empty_text()},
        {"function_name", function_name},
        {"context_str", empty_text()},
    });
}

Value error_clear(const Value& error_struct) {
    Value out = error_struct;
    out.set_field("lasterror_message", empty_text());
    out.set_field("lasterror_identifier", empty_text());
    return out;
}

Value error_update(const Value& error_struct, const Value&) {
    Value out = error_struct;
    const auto& last = runtime::last_error();
    out.set_field("lasterror_message", Value::text(last.text));
    out.set_field("lasterror_identifier", Value::text(last.identifier));
    out.set_field("crash_date_time_str", Value::text(runtime::local_time_string()));
    return out;
}

Value error_impl(const Value& method_str, const Value& in1, const Value& in2) {
    const std::u16string m = method_str.is_char() ? method_str.to_u16string() : std::u16string();
    if (m == u"init") return error_init(in1);
    if (m == u"update") return error_update(in1, in2);
    if (m == u"clear") return error_clear(in1);
    return Value();
}

}  // namespace halqon::bridge
