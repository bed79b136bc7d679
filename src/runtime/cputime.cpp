/*
 * Reads the process-wide CPU clock and joins its seconds and nanoseconds into one double, raising
 * a library error when the read fails.
 */
#include "runtime/cputime.hpp"

#include <ctime>

#include "runtime/error.hpp"

namespace halqon::runtime {

double cputime() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) {
        raise(ids::library, "Unexpected processor clock: expected a readable clock; observed a failure");
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace halqon::runtime
