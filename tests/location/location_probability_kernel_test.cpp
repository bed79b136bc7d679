// The kernels' exponential against the C library's, in each instruction-set
// build, and the likelihood of int8 layers against its plain definition.
#include "location/location_probability_kernel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace halqon::location::kernel {
namespace {

// Distance in representable doubles between two non-negative finite values.
std::uint64_t ulps(double a, double b) {
    const auto ia = std::bit_cast<std::uint64_t>(a), ib = std::bit_cast<std::uint64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

using ExpFn = void (*)(const double*, std::size_t, double*);

// The builds this machine runs: the baseline, and the AVX2 one where the CPU has it.
std::vector<std::pair<const char*, ExpFn>> exp_builds() {
    std::vector<std::pair<const char*, ExpFn>> b = {{"baseline", exp_nonpositive_baseline}};
    if (avx2_available()) b.emplace_back("avx2", exp_nonpositive_avx2);
    return b;
}

struct ExpCheck {
    std::size_t off_by_one[2] = {0, 0};  // per build, against std::exp
    std::size_t builds_differ = 0;
};

// Runs every build on x; each must be within 1 ulp of std::exp. Counts, per
// build, the values off by one, and the values where the builds differ.
ExpCheck check(const std::vector<double>& x) {
    ExpCheck out;
    std::vector<std::vector<double>> ys;
    for (const auto& [name, fn] : exp_builds()) {
        std::vector<double> y(x.size());
        fn(x.data(), x.size(), y.data());
        std::size_t failures = 0, off = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double want = std::exp(x[i]);
            if (std::isnan(want)) {
                if (!std::isnan(y[i]) && failures++ < 10) ADD_FAILURE() << name << ": x = " << x[i] << " gave " << y[i];
                continue;
            }
            const std::uint64_t d = ulps(y[i], want);
            if (d > 1 && failures++ < 10) {
                ADD_FAILURE() << std::hexfloat << name << ": x = " << x[i] << ": " << y[i] << " against " << want;
            }
            off += d == 1 ? 1 : 0;
        }
        out.off_by_one[ys.size()] = off;
        ys.push_back(std::move(y));
    }
    if (ys.size() == 2)
        for (std::size_t i = 0; i < x.size(); ++i)
            out.builds_differ += std::bit_cast<std::uint64_t>(ys[0][i]) != std::bit_cast<std::uint64_t>(ys[1][i]) ? 1 : 0;
    return out;
}

TEST(LocationExp, DenseSweepOfTheDomainIsWithinOneUlp) {
    // 2^24 + 1 evenly spaced values over [-745, 0], and as many at random.
    constexpr std::size_t n = std::size_t{1} << 24;
    std::vector<double> x(n + 1);
    for (std::size_t i = 0; i <= n; ++i) x[i] = -745.0 * static_cast<double>(i) / static_cast<double>(n);
    const ExpCheck sweep = check(x);
    std::mt19937_64 rng(38);
    std::uniform_real_distribution<double> u(-746.0, 0.0);
    for (double& v : x) v = u(rng);
    const ExpCheck random = check(x);
    // Off by one only where the exact value lies close to a midpoint between
    // two doubles: the baseline about 0.14 % of values (a coarser polynomial
    // or a table without its tails would be off far more often); the AVX2
    // build, which also rounds its reduced argument and inner sum, about 9 %.
    EXPECT_LT(sweep.off_by_one[0], n / 200);
    EXPECT_LT(random.off_by_one[0], n / 200);
    EXPECT_LT(sweep.off_by_one[1], n / 8);
    EXPECT_LT(random.off_by_one[1], n / 8);
    RecordProperty("builds_differ_sweep", static_cast<int>(sweep.builds_differ));
    RecordProperty("builds_differ_random", static_cast<int>(random.builds_differ));
}

TEST(LocationExp, SmallArgumentsAndEdges) {
    std::vector<double> x = {-0.0, 0.0, -std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::min(), -1e-300, -1e-17, -1e-16, -1.1102230246251565e-16,
                             -2.2e-16, -1e-10, -0.0027, -0.00270760, -0.5, -1, -std::log(2.0), -708.3964185322641,
                             -708.39641853226408, -708.4, -709.0895657128241, -709.78, -720, -744.44007192138122,
                             -745.0, -745.13321910194110, -745.13321910194122, -745.1332191019412, -745.1332191019413,
                             -745.14, -745.2, -745.3, -750, -1e5, -1e300, -std::numeric_limits<double>::infinity(),
                             std::nan("")};
    // Every double in a small window around some of them.
    for (const double c : {-745.13321910194122, -745.2, -708.39641853226408, -660.0, -0.0027076061740622, -1e-300}) {
        double v = c;
        for (int k = 0; k < 2000; ++k) v = std::nextafter(v, 0.0);
        for (int k = 0; k < 4000; ++k) {
            x.push_back(v);
            v = std::nextafter(v, -1e308);
        }
    }
    check(x);
    // NaN with a payload, and both signs: the result is NaN whatever the packet.
    x.push_back(std::bit_cast<double>(std::uint64_t{0x7ff8000000000fffULL}));
    x.push_back(std::bit_cast<double>(std::uint64_t{0xfff0000000000001ULL}));
    for (const auto& [name, fn] : exp_builds()) {
        SCOPED_TRACE(name);
        std::vector<double> y(x.size());
        fn(x.data(), x.size(), y.data());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(y[0]), std::bit_cast<std::uint64_t>(1.0));  // exp(-0) is 1 exactly
        EXPECT_EQ(y[1], 1.0);
        // Subnormal results, and exactly 0 below them.
        double s = 0;
        fn(&x[22], 1, &s);
        EXPECT_GT(s, 0);
        EXPECT_LT(s, std::numeric_limits<double>::min());
        for (std::size_t i = 27; i < 34; ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(y[i]), 0u) << x[i];
        EXPECT_TRUE(std::isnan(y[34]));
        for (std::size_t i = x.size() - 2; i < x.size(); ++i) {
            EXPECT_TRUE(std::isnan(y[i])) << std::hexfloat << y[i];
            double one[4] = {-1.0, x[i], -700.0, -0.5}, out[4];  // beside values of the plain way and the scaled one
            fn(one, 2, out);
            EXPECT_TRUE(std::isnan(out[1])) << std::hexfloat << out[1];
            fn(one + 1, 3, out);
            EXPECT_TRUE(std::isnan(out[0])) << std::hexfloat << out[0];
        }
    }
}

TEST(LocationExp, EveryLengthAndTailGivesTheSameBits) {
    // Tails go through a padded packet; every length must give each value's own bits.
    std::vector<double> x(19);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = -0.73 * static_cast<double>(i * i);
    for (const auto& [name, fn] : exp_builds()) {
        std::vector<double> all(x.size());
        fn(x.data(), x.size(), all.data());
        for (std::size_t n = 1; n <= x.size(); ++n) {
            for (std::size_t at = 0; at + n <= x.size(); at += 3) {
                std::vector<double> y(n);
                fn(x.data() + at, n, y.data());
                for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(y[i], all[at + i]) << name << " " << n << " " << at;
            }
        }
    }
}


// The likelihood of int8 layers by its plain definition: each value the sum
// of its APs' tabulated terms in AP order from 0, the largest value (NaN
// passed over), each bin's exponentials added in offset order from 0, the
// total in bin order, and each bin's share of it.
// exp: the build's own exponential.
std::vector<double> coded_reference(const Input& in, ExpFn exp) {
    const std::size_t r = in.offset_count;
    std::vector<double> x(in.bins * r);
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < in.bins; ++i)
        for (std::size_t t = 0; t < r; ++t) {
            double acc = 0.0;
            for (std::size_t k = 0; k < in.ap_count; ++k) acc = acc + in.aps[k].terms[in.aps[k].codes[i] * r + t];
            x[i * r + t] = acc;
            if (acc > m) m = acc;
        }
    for (double& v : x) v = v - m;
    std::vector<double> e(x.size()), p(in.bins);
    exp(x.data(), x.size(), e.data());
    double total = 0.0;
    for (std::size_t i = 0; i < in.bins; ++i) {
        double s = 0.0;
        for (std::size_t t = 0; t < r; ++t) s = s + e[i * r + t];
        p[i] = s;
        total = total + s;
    }
    for (double& v : p) v = v / total;
    return p;
}

// A bin whose codes all equal those of the bin before it or a grid row back
// is worked out once; every build must still give the bits of the plain
// definition with its own exponential, whether bins repeat never (the per-bin path), half the time,
// nearly always or always, with repeats at every place of a 16-bin group,
// rows shorter and longer than a group, no row, and tails.
TEST(LocationLikelihood, RepeatedCodesGiveTheBitsOfThePlainDefinition) {
    struct Case {
        std::size_t bins, row, aps, offsets;
        double repeat;  // chance that a bin takes the codes of the one before or above
        bool nan_term;
    };
    const Case cases[] = {{1, 0, 1, 4, 0.5, false},     {2, 1, 3, 4, 1.0, false},     {17, 0, 8, 4, 0.9, false},
                          {1203, 37, 8, 4, 0.5, false}, {1203, 37, 8, 4, 0.0, false}, {1203, 0, 3, 2, 0.95, false},
                          {1203, 5, 2, 3, 0.6, false},  {1203, 224, 5, 8, 0.7, true}, {4099, 64, 1, 5, 1.0, false},
                          {4099, 61, 8, 4, 0.43, true}, {999, 20, 4, 4, 0.99, false}, {50, 9999, 4, 4, 0.7, false},
                          {6000, 50, 8, 4, 0.2, false},   {6000, 50, 8, 4, 0.55, false},  // given up, or not, early
                          {300, 20, 0, 4, 0.0, false}};  // no AP: every bin alike
    std::mt19937_64 rng(3801);
    std::uniform_real_distribution<double> term(-60.0, 0.0), u01(0.0, 1.0);
    std::vector<KernelFn> fns = {compute_baseline};
    if (avx2_available()) fns.push_back(compute_avx2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bins << " bins, rows of " << c.row << ", " << c.aps << " APs, "
                                        << c.offsets << " offsets, repeat " << c.repeat);
        std::vector<std::vector<std::uint8_t>> codes(c.aps, std::vector<std::uint8_t>(c.bins));
        for (std::size_t i = 0; i < c.bins; ++i) {
            const bool repeat = i > 0 && u01(rng) < c.repeat;
            // Repeats from a row back where there is one, else from the bin before.
            const std::size_t from = c.row != 0 && i >= c.row && u01(rng) < 0.5 ? i - c.row : i - 1;
            for (std::size_t k = 0; k < c.aps; ++k) {
                // A fresh bin mostly changes one AP's code, as a map changes by one dB.
                const bool change = k == i % c.aps || u01(rng) < 0.2;
                codes[k][i] = i == 0 ? static_cast<std::uint8_t>(rng() % 256)
                              : repeat || !change ? codes[k][from]
                                                  : static_cast<std::uint8_t>(codes[k][i - 1] + 1 + rng() % 3);
            }
        }
        std::vector<std::vector<double>> terms(c.aps, std::vector<double>(256 * c.offsets));
        for (auto& t : terms)
            for (double& v : t) v = term(rng);
        if (c.nan_term) terms[0][codes[0][c.bins / 2] * c.offsets + 1] = std::nan("");
        std::vector<ApTerms> aps(c.aps);
        for (std::size_t k = 0; k < c.aps; ++k) {
            aps[k].codes = codes[k].data();
            aps[k].terms = terms[k].data();
        }
        std::vector<double> offsets(c.offsets, 0.0);
        Input in;
        in.bins = c.bins;
        in.row_bins = c.row;
        in.offsets_db = offsets.data();
        in.offset_count = c.offsets;
        in.aps = aps.data();
        in.ap_count = c.aps;
        for (KernelFn fn : fns) {
            const std::vector<double> want =
                coded_reference(in, fn == compute_baseline ? exp_nonpositive_baseline : exp_nonpositive_avx2);
            std::vector<double> scratch(c.bins * c.offsets), p(c.bins);
            fn(in, scratch.data(), p.data());
            for (std::size_t i = 0, shown = 0; i < c.bins && shown < 5; ++i) {
                if (std::bit_cast<std::uint64_t>(p[i]) != std::bit_cast<std::uint64_t>(want[i])) {
                    ++shown;
                    ADD_FAILURE() << std::hexfloat << (fn == compute_baseline ? "baseline" : "avx2") << " bin " << i
                                  << ": " << p[i] << " against " << want[i];
                }
            }
        }
    }
}

}  // namespace
}  // namespace halqon::location::kernel
