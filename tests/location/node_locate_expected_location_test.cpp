#include "location/node_locate_expected_location.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "location/heatmap_get_pdf_censored_log.hpp"
#include "location/location_probability_kernel.hpp"
#include "location_test_support.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

NormalisedLocationInfo normalised(const std::vector<ApRecord>& aps, const Value& rails = {}) {
    return location_info_validate(true, records(aps), rails);
}

// An AP with a one-column map of the given values on 1-ft bins at the origin.
ApRecord column_ap(std::vector<double> values, double rssi, double sigma = 2) {
    ApRecord a;
    const std::size_t n = values.size();
    a.heatmap = Value::matrix(n, 1, values);
    a.ap_rssi_dbm = rssi;
    a.plmodel_stddev_db = Value::scalar(sigma);
    return a;
}

// The probability by the formula, with the library's exp and sums, for one-column maps.
std::vector<double> by_formula(const std::vector<std::vector<double>>& maps, const std::vector<double>& rssi,
                               const std::vector<double>& sigma, const std::vector<double>& offsets, double level) {
    const std::size_t n = maps[0].size();
    std::vector<std::vector<double>> arg(offsets.size(), std::vector<double>(n, 0.0));
    double m = -kInf;
    for (std::size_t t = 0; t < offsets.size(); ++t)
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < maps.size(); ++k) {
                const double h = maps[k][i] - offsets[t];
                if (std::isnan(rssi[k])) {
                    arg[t][i] += heatmap_get_pdf_censored_log(Value::scalar(h), Value::scalar(level),
                                                              Value::scalar(sigma[k]))
                                     .scalar_value();
                } else {
                    arg[t][i] += -1 / (2 * sigma[k] * sigma[k]) * (rssi[k] - h) * (rssi[k] - h);
                }
            }
            m = std::fmax(m, arg[t][i]);
        }
    std::vector<double> p(n, 0.0);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t t = 0; t < offsets.size(); ++t) p[i] += std::exp(arg[t][i] - m);
        total += p[i];
    }
    for (double& v : p) v /= total;
    return p;
}

void expect_near_all(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-14 + 1e-12 * b[i]) << i;
}

ExpectedLocation locate(const std::vector<ApRecord>& aps, const std::vector<double>& offsets, double level = -80,
                        const Value& rails = {}, const Value& rect = Value::row({0, 0, 5, 1})) {
    const NormalisedLocationInfo info = normalised(aps, rails);
    return node_locate_expected_location(info, info.bin_ft, rect, offsets, level, rails);
}

TEST(LocationLikelihood, HeardSilentAndSweptApsFollowTheFormula) {
    const std::vector<double> a = {-50, -55, -60, -65, -70}, b = {-72, -66, -61, -57, -52};
    struct Case {
        const char* name;
        std::vector<double> rssi, offsets;
    };
    for (const Case& c : {Case{"one heard", {-60, kNan}, {0}}, Case{"none heard", {kNan, kNan}, {0}},
                          Case{"both heard, swept", {-61, -57}, {-2, 0, 2, 4}},
                          Case{"one heard, swept", {kNan, -64}, {-2, 0, 2, 4}}}) {
        SCOPED_TRACE(c.name);
        const auto r = locate({column_ap(a, c.rssi[0], 2), column_ap(b, c.rssi[1], 3)}, c.offsets);
        expect_near_all(r.location_probability, by_formula({a, b}, c.rssi, {2, 3}, c.offsets, -80));
    }
    // One heard AP: a bump around the bin whose prediction equals the RSSI.
    const auto one = locate({column_ap(a, -60)}, {0});
    EXPECT_EQ(std::max_element(one.location_probability.begin(), one.location_probability.end()) -
                  one.location_probability.begin(),
              2);
    // None heard: most probable where the prediction is weakest.
    const auto none = locate({column_ap(a, kNan)}, {0});
    EXPECT_EQ(std::max_element(none.location_probability.begin(), none.location_probability.end()) -
                  none.location_probability.begin(),
              4);
}

TEST(LocationLikelihood, SigmaIsFlooredAtHalfADecibel) {
    const std::vector<double> a = {-58, -59, -60, -61, -62};
    const auto zero = locate({column_ap(a, -60, 0)}, {0});
    const auto half = locate({column_ap(a, -60, 0.5)}, {0});
    EXPECT_EQ(zero.location_probability, half.location_probability);
    EXPECT_NE(locate({column_ap(a, -60, 1)}, {0}).location_probability, half.location_probability);
    // A sigma that is not one number cannot be floored.
    ApRecord two = column_ap(a, -60);
    two.plmodel_stddev_db = Value::row({1, 2});
    EXPECT_EQ(failure_of([&] { locate({two}, {0}); }).identifier, runtime::ids::dims);
}

TEST(LocationLikelihood, MeanAndOneBinGrid) {
    ApRecord a;
    a.heatmap = Value::filled(runtime::Dims(3, 3), -60);
    a.start_ft = Value::row({8, 4});
    a.bin_ft = 2;
    const auto r = locate({a}, {0}, -80, {}, Value::row({10, 6, 12, 8}));
    EXPECT_EQ(r.location_probability, std::vector<double>{1});
    EXPECT_EQ(r.xy_minvar_ft, (std::array<double, 2>{11, 7}));
    EXPECT_EQ(r.xy_ft, r.xy_minvar_ft);
    // Uniform on a 3x3 grid: the centre bin.
    EXPECT_EQ(location_mean(std::vector<double>(9, 1.0 / 9), 3, 3)[0], 3.0 / 9 + 2 * (3.0 / 9));
    EXPECT_EQ(location_mean(std::vector<double>{0, 0, 0, 0, 0, 1}, 3, 2), (std::array<double, 2>{2, 1}));
}

TEST(LocationLikelihood, MarksSteerTheSnapOnlyWhenSnapPointsAreGiven) {
    // The client is heard as in bin 3, which AP 2 alone marks (a value of exactly 0: -128 dBm).
    ApRecord a = column_ap({-50, -55, -60, -65, -70}, -60, 1);
    ApRecord b = column_ap({-100, -110, 0, -120, -121}, -125, 1);  // heard at (0 + 3) - 128
    b.heatmap_tx_power_dbm = 12;  // a +3 dB shift
    const Value lines = Value::matrix_rows(2, 4, {1, 2, 0.5, 0.5, 1, 2, 3.5, 0.5});
    const Value rails = snap_points(1, lines);
    const auto snapped = locate({a, b}, {0}, -80, rails);
    EXPECT_NEAR(snapped.xy_minvar_ft[0], 2.5, 0.01);
    EXPECT_EQ(snapped.xy_ft, (std::array<double, 2>{3.5, 0.5}));
    // No snap points: the mark is matched as an RSSI, 128 dB too strong.
    const auto plain = locate({a, b}, {0});
    EXPECT_EQ(plain.xy_ft, plain.xy_minvar_ft);
    EXPECT_GT(std::fabs(plain.xy_minvar_ft[0] - 2.5), 0.5);
    // Snap points and no marked bin: unchanged.
    const auto unmarked = locate({a}, {0}, -80, rails);
    EXPECT_EQ(unmarked.xy_ft, unmarked.xy_minvar_ft);
}

// A stack of every kind of layer, on a grid whose size is no multiple of a packet.
HeatmapStack mixed_stack(std::size_t nx, std::size_t ny) {
    HeatmapStack st;
    st.nx = nx;
    st.ny = ny;
    st.layers.resize(4);
    for (std::size_t k = 0; k < 4; ++k) {
        StackLayer& l = st.layers[k];
        l.coded = k < 2;
        for (std::size_t i = 0; i < nx * ny; ++i) {
            const double v = -40 - static_cast<double>((i * (7 + 3 * k) + 11 * k) % 80) - (l.coded ? 0 : 0.37 * k);
            if (l.coded) {
                l.codes.push_back(static_cast<std::uint8_t>(v + 128));
            } else {
                l.values.push_back(v);
            }
        }
        for (int c = 0; c < 256; ++c) l.code_value[static_cast<std::size_t>(c)] = c - 128 + 1.25;
    }
    st.layers[3].values[5] = 300;      // z far below the table
    st.layers[3].values[6] = -1000;    // far above
    return st;
}

// The run-time choice gives its build's bits; the two builds' exponentials
// may differ by an ulp, so they agree within the tolerance of the formula.
TEST(LocationLikelihood, InstructionSetBuildsAgree) {
    const HeatmapStack st = mixed_stack(37, 11);
    std::vector<std::vector<double>> maps(4);
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < st.bins(); ++i) maps[k].push_back(st.layers[k].value_at(i));
    const std::vector<double> sigma = {4, 6, 5, 3}, rssi = {-61, kNan, -70.5, kNan};
    const std::vector<double> coded_rssi = {-61, kNan};
    HeatmapStack coded_stack = mixed_stack(37, 11);
    coded_stack.layers.resize(2);  // the tight path of int8 maps alone
    const HeatmapStack& coded = coded_stack;
    for (const std::vector<double>& offsets :
         {std::vector<double>{-2, 0, 2, 4}, std::vector<double>{0}, std::vector<double>{-3, 1, 5}}) {
        SCOPED_TRACE(offsets.size());
        for (const auto& [stack, r] : {std::pair{&st, rssi}, std::pair{&coded, coded_rssi}}) {
            const auto base =
                heatmap_all_compute_location_probability(*stack, sigma, r, offsets, -82, kernel::compute_baseline);
            const auto chosen = heatmap_all_compute_location_probability(*stack, sigma, r, offsets, -82);
            if (kernel::avx2_available()) {
                EXPECT_EQ(chosen,
                          heatmap_all_compute_location_probability(*stack, sigma, r, offsets, -82, kernel::compute_avx2));
                expect_near_all(chosen, base);
            } else {
                EXPECT_EQ(chosen, base) << kernel::path_name();
            }
        }
        // And both follow the formula.
        expect_near_all(heatmap_all_compute_location_probability(st, sigma, rssi, offsets, -82),
                        by_formula(maps, rssi, sigma, offsets, -82));
    }
}

// One offset runs its packets over bins; the same offset twice takes the
// per-offset path and doubles every exponential and their sum exactly, so
// the shares must agree bit for bit.
TEST(LocationLikelihood, OneOffsetGivesTheBitsOfTheSameOffsetTwice) {
    const HeatmapStack st = mixed_stack(37, 11);
    const std::vector<double> sigma = {4, 6, 5, 3}, rssi = {-61, kNan, -70.5, kNan};
    std::vector<kernel::KernelFn> fns = {kernel::compute_baseline};
    if (kernel::avx2_available()) fns.push_back(kernel::compute_avx2);
    for (kernel::KernelFn fn : fns) {
        for (const double d : {0.0, -0.0, -1.5}) {
            const std::vector<double> one = {d}, twice = {d, d};
            EXPECT_EQ(heatmap_all_compute_location_probability(st, sigma, rssi, one, -82, fn),
                      heatmap_all_compute_location_probability(st, sigma, rssi, twice, -82, fn))
                << d;
        }
    }
}

// Likelihoods run together give each the bits it gets alone: those of one
// offset on one grid go block by block through all of them, the others (a
// sweep, a smaller grid, int8 maps alone) by themselves.
TEST(LocationLikelihood, LikelihoodsRunTogetherGiveTheirOwnBits) {
    const std::size_t n = 1203;  // past two blocks of bins, with a tail
    std::vector<double> a(n), b(n);
    std::vector<std::int8_t> codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        a[i] = -40 - 50 * x / static_cast<double>(n) + 3 * std::sin(0.1 * x);
        b[i] = -90 + 45 * x / static_cast<double>(n);
        codes[i] = static_cast<std::int8_t>(std::lround(a[i]));
    }
    const auto coded = [&](double rssi) {
        ApRecord r = column_ap({0}, rssi, 4);
        r.heatmap = Value::from_vector<std::int8_t>(runtime::Dims(n, 1), codes);
        return r;
    };
    struct Case {
        std::vector<ApRecord> aps;
        std::vector<double> offsets;
        std::size_t bins;
    };
    const std::vector<Case> cases = {
        {{column_ap(a, -60, 4), column_ap(b, -70, 6)}, {0}, n},
        {{column_ap(a, kNan, 4), column_ap(b, -52, 6)}, {0}, n},
        {{column_ap(a, -55, 3), coded(-61)}, {0}, n},
        {{coded(-61), coded(kNan)}, {0}, n},
        {{column_ap(a, -60, 4), column_ap(b, -70, 6)}, {-2, 0, 2}, n},
        {{column_ap(a, -65, 4), column_ap(b, kNan, 6)}, {0}, n - 200},
        {{column_ap(a, -48, 5), column_ap(b, -80, 2)}, {-1.5}, n},
    };
    std::vector<NormalisedLocationInfo> infos;
    std::vector<ExpectedLocationJob> jobs;
    std::vector<ExpectedLocationJob*> pointers;
    std::vector<std::vector<double>> alone;
    infos.reserve(cases.size());
    jobs.reserve(cases.size());
    for (const Case& c : cases) {
        infos.push_back(normalised(c.aps));
        const Value rect = Value::row({0, 0, static_cast<double>(c.bins), 1});
        jobs.push_back(
            node_locate_expected_location_begin(infos.back(), 1, rect, c.offsets, -82, Value(), nullptr));
        pointers.push_back(&jobs.back());
        alone.push_back(node_locate_expected_location(infos.back(), 1, rect, c.offsets, -82, Value())
                            .location_probability);
    }
    node_locate_expected_location_run(pointers);
    for (std::size_t c = 0; c < cases.size(); ++c) EXPECT_EQ(jobs[c].likelihood.probability, alone[c]) << c;
}

// The heat image: the maximum passes over NaN, odd lengths leave a tail, and
// both instruction-set builds give the same bits.
TEST(LocationLikelihood, HeatImageScalesToTheMaximum) {
    const std::vector<double> p = {0.25, kNan, 0.5, 0.125, 1, 0, 0.75, 0.5, kNan, 0.25, 0.875};
    std::vector<double> base = p;
    kernel::heat_image_baseline(base.data(), base.size());
    const std::vector<double> want = {15, kNan, 10, 17.5, 0, 20, 5, 10, kNan, 15, 2.5};
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(base[i])) << i;
        } else {
            EXPECT_EQ(base[i], want[i]) << i;
        }
    }
    if (kernel::avx2_available()) {
        for (std::size_t n : {p.size(), std::size_t{3}, std::size_t{8}}) {
            std::vector<double> a(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n)), b = a;
            kernel::heat_image_baseline(a.data(), n);
            kernel::heat_image_avx2(b.data(), n);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof(double)), 0) << n;
        }
    }
}

}  // namespace
}  // namespace halqon::location
