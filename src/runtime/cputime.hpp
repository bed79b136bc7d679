// The processor-time clock.
#pragma once

namespace halqon::runtime {

// Processor seconds used by the process so far (all of its threads).
double cputime();

}  // namespace halqon::runtime
