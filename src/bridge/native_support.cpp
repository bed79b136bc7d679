#include "bridge/native_support.hpp"

#include <cstdio>
#include <new>
#include <string>

#include "runtime/error.hpp"

namespace halqon::bridge {

void issue_matlab_error(const char* message) {
    std::string text;
    try {
        text = message ? message : "";
    } catch (const std::bad_alloc&) {
        // Without the text there is nothing to raise: say so, then let the
        // allocation failure itself travel up, so that this never returns.
        std::fprintf(stderr, "external_function_helpers: issue_matlab_error: cannot create string for \"%s\"",
                     message);
        throw;
    }
    runtime::raise_noid(std::move(text));
}

void bz_internal_error(int errcode) {
    issue_matlab_error("bzip library encountered error " + std::to_string(errcode));
}

bool isfloat(const runtime::Value& in) { return in.is_numeric(); }

}  // namespace halqon::bridge
