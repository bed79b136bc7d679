#include "runtime/log10.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Checks a batch against std::log10: the scalar form, the bulk form (into a
// separate array and in place) and, where the CPU has it, the vector kernel
// itself, whatever the bulk form chose at first use.
class Batch {
public:
    void add(double x) {
        x_.push_back(x);
        if (x_.size() == 4093) flush();  // not a multiple of 4: every batch has a tail
    }
    void flush() {
        if (x_.empty()) return;
        want_.resize(x_.size());
        for (std::size_t k = 0; k < x_.size(); ++k) want_[k] = std::log10(x_[k]);
        for (std::size_t k = 0; k < x_.size(); ++k) ASSERT_TRUE(same(log10_as_libm(x_[k]), want_[k])) << x_[k];
        got_.assign(x_.size(), 0.0);
        log10_as_libm(x_, got_);
        for (std::size_t k = 0; k < x_.size(); ++k) ASSERT_TRUE(same(got_[k], want_[k])) << "bulk " << x_[k];
        if (detail::log10_avx2_available()) {
            detail::log10_as_libm_avx2(x_.data(), got_.data(), x_.size());
            for (std::size_t k = 0; k < x_.size(); ++k) ASSERT_TRUE(same(got_[k], want_[k])) << "avx2 " << x_[k];
        }
        got_ = x_;
        log10_as_libm(got_, got_);
        for (std::size_t k = 0; k < x_.size(); ++k) ASSERT_TRUE(same(got_[k], want_[k])) << "in place " << x_[k];
        n_ += x_.size();
        x_.clear();
    }
    std::size_t checked() const { return n_; }

private:
    std::vector<double> x_, want_, got_;
    std::size_t n_ = 0;
};

// Every value std::log10 is asked for in a heat map's path gain (distances
// of 1 m to beyond 10 km) and far beyond, densely, plus the values outside
// the split's domain.
TEST(Log10AsLibm, SameBitsAsStdLog10) {
    Batch batch;
    // Each binade from 2^-30 to 2^40 at 2^16 evenly spread mantissas, and the
    // last ones below each power of two.
    for (int e = -30; e <= 40; ++e) {
        for (std::uint64_t m = 0; m < (1u << 16); ++m) {
            const std::uint64_t bits = (static_cast<std::uint64_t>(1023 + e) << 52) | (m << 36) | (m * 2654435761u & 0xfffffffffULL);
            batch.add(std::bit_cast<double>(bits));
            batch.add(std::nextafter(std::ldexp(1.0, e), 0.0));
        }
    }
    ASSERT_NO_FATAL_FAILURE(batch.flush());
    // Random doubles over the whole positive normal range.
    std::mt19937_64 rng(5);
    for (int k = 0; k < 1000000; ++k) {
        const std::uint64_t bits = (rng() >> 1) % 0x7fe0000000000000ULL + 0x0010000000000000ULL;
        batch.add(std::bit_cast<double>(bits));
    }
    ASSERT_NO_FATAL_FAILURE(batch.flush());
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, -1.0, -inf, inf, std::numeric_limits<double>::quiet_NaN(), 4.9e-324, 2.2e-308,
                     2.2250738585072014e-308, 1.7976931348623157e308, 1.0, 10.0, 0.1, 1e300, 1e-300}) {
        batch.add(x);
    }
    ASSERT_NO_FATAL_FAILURE(batch.flush());
    EXPECT_GT(batch.checked(), 10000000u);
}

// The vector code's own edges: both sides of the log's near-1 interval and of
// each of its 128 table subintervals, in every lane position, with values the
// vector code hands to the scalar path mixed into the same groups of four.
TEST(Log10AsLibm, BulkEdgesAndMixedLanes) {
    Batch batch;
    const double inf = std::numeric_limits<double>::infinity();
    const double odd[] = {0.0, -0.0, -2.5, 5e-324, 2.2e-308, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> edges;
    for (std::uint64_t edge : {0x3fee000000000000ULL, 0x3ff1090000000000ULL, 0x3ff0000000000000ULL}) {
        for (std::uint64_t d = 0; d < 64; ++d) {
            edges.push_back(std::bit_cast<double>(edge + d));
            edges.push_back(std::bit_cast<double>(edge - 1 - d));
        }
    }
    for (std::uint64_t j = 0; j < 128; ++j) {
        const std::uint64_t start = 0x3fe6000000000000ULL + (j << 45);
        for (std::uint64_t d : {0ULL, 1ULL, 2ULL}) {
            edges.push_back(std::bit_cast<double>(start + d));
            edges.push_back(std::bit_cast<double>(start - 1 - d));
        }
    }
    std::size_t o = 0;
    for (int e = -1074 / 8; e <= 1023 / 8; ++e) {
        for (double v : edges) {
            const double x = std::ldexp(v, 8 * e);
            batch.add(x);
            if (++o % 7 == 0) batch.add(odd[o / 7 % 8]);
        }
    }
    ASSERT_NO_FATAL_FAILURE(batch.flush());
    // Lengths 0 to 9 (every tail) from every offset into the array.
    std::vector<double> x = {3.0, 1.0, 0.0, 1e-310, 7.5, -1.0, 1.0625, 0.96875, 1e300, inf, 2.0, 0.5, 12.0};
    for (std::size_t from = 0; from < 4; ++from) {
        for (std::size_t n = 0; from + n <= x.size() && n <= 9; ++n) {
            std::vector<double> got(n + 1, 42.0);
            log10_as_libm(std::span<const double>(x).subspan(from, n), std::span<double>(got).first(n));
            for (std::size_t k = 0; k < n; ++k) EXPECT_TRUE(same(got[k], std::log10(x[from + k]))) << from << " " << k;
            EXPECT_EQ(got[n], 42.0);  // nothing written past the end
        }
    }
}

TEST(Log10AsLibm, BulkRefusesSizesThatDiffer) {
    std::vector<double> x(5, 2.0), out(4);
    EXPECT_THROW(log10_as_libm(x, out), EngineError);
    EXPECT_EQ(out, std::vector<double>(4, 0.0));
}

// On a CPU with AVX2 and FMA and this C library, the vector kernel passes its
// check and is used; a kernel that failed would silently cost its speed.
TEST(Log10AsLibm, VectorKernelInUseWhereTheCpuHasIt) {
    if (!detail::log10_avx2_available() || !detail::kLog10Split) GTEST_SKIP() << "no AVX2 and FMA, or another C library";
    EXPECT_TRUE(detail::log10_avx2_matches());
    EXPECT_STREQ(detail::log10_bulk_path(), "avx2");
}

}  // namespace
}  // namespace halqon::runtime
