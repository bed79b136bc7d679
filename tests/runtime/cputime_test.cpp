#include <gtest/gtest.h>

#include <cmath>

#include "runtime/cputime.hpp"

namespace halqon::runtime {
namespace {

TEST(Cputime, CountsTheProcessorTimeOfWork) {
    const double start = cputime();
    EXPECT_GE(start, 0);
    // Busy work, never sleeping: processor time must advance.
    volatile double sink = 0;
    double now = start;
    for (int round = 0; round < 1000 && now == start; ++round) {
        for (int i = 0; i < 100000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
        now = cputime();
    }
    EXPECT_GT(now, start);
}

}  // namespace
}  // namespace halqon::runtime
