#include "location/heatmap_get_pdf_censored_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bridge/globals.hpp"
#include "location_test_support.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

// ln Phi(z) through the table, for a bin predicting -z at level 0 with sigma 1.
double censored_at(double z) {
    return heatmap_get_pdf_censored_log(Value::scalar(-z), Value::scalar(0), Value::scalar(1)).scalar_value();
}

TEST(GaussianCdfSqrtlogMap, IsFilledOnFirstUseAndThenKept) {
    Value& slot = bridge::global(bridge::Global::gaussian_cdf_sqrtlog_map);
    slot = Value();
    censored_at(0);
    ASSERT_EQ(slot.rows(), 512u);
    ASSERT_EQ(slot.cols(), 2u);
    const auto t = slot.view<double>();
    EXPECT_EQ(t(0, 0), -25.6);
    EXPECT_EQ(t(256, 0), 0);
    EXPECT_EQ(t(511, 0), 25.5);
    EXPECT_NEAR(t(0, 1), 18.2166, 1e-4);
    EXPECT_NEAR(t(226, 1), 2.5705, 1e-4);
    EXPECT_NEAR(t(256, 1), std::sqrt(std::log(2.0)), 1e-15);
    EXPECT_NEAR(t(286, 1), 0.0368, 1e-4);
    EXPECT_EQ(t(511, 1), 0);
    const double* before = t.data();
    censored_at(1);
    EXPECT_EQ(slot.view<double>().data(), before);
}

TEST(HeatmapGetPdfCensoredLog, ReadsTheTable) {
    const double first = censored_at(-25.6);
    EXPECT_NEAR(first, -331.84, 0.01);
    struct Case {
        double z, expected, tolerance;
    };
    for (const Case& c : {Case{0, -0.6931, 1e-4}, Case{-3, -6.6077, 1e-4}, Case{3, -0.0013508, 1e-7},
                          Case{9, 0, 0}, Case{100, 0, 0}}) {
        EXPECT_NEAR(censored_at(c.z), c.expected, c.tolerance) << c.z;
    }
    // Below the first row, and NaN anywhere, read the first row.
    EXPECT_EQ(censored_at(-30), first);
    EXPECT_EQ(censored_at(kNan), first);
    const Value all = heatmap_get_pdf_censored_log(Value::row({-90, -40, 0}), Value::scalar(kNan), Value::scalar(3));
    for (double v : all.view<double>()) EXPECT_EQ(v, first);
}

TEST(HeatmapGetPdfCensoredLog, InterpolatesHalfwayAndKeepsTheShape) {
    const CensoredTable t = gaussian_cdf_sqrtlog_table();
    const double z = t.start + 200.5 * t.step;
    const double mean = (t.sqrtlog[200] + t.sqrtlog[201]) / 2;
    EXPECT_NEAR(censored_at(z), -(mean * mean), 1e-12);
    for (const runtime::Dims& d : {runtime::Dims(1, 3), runtime::Dims(3, 1)}) {
        const Value out = heatmap_get_pdf_censored_log(Value::filled(d, -70), Value::scalar(-80), Value::scalar(5));
        EXPECT_EQ(out.dims(), d);
    }
    // The interpolation itself, on a table of its own.
    const Value map = Value::matrix(3, 2, {0, 1, 2, 1, 3, 7});
    const Value v = map_interp(Value::row({0.5, 1, 1.25, -4, 9}), map);
    EXPECT_EQ(v.to_doubles(), (std::vector<double>{2, 3, 4, 1, 7}));
}

// The kernels' form (products with reciprocals) against the divisions, on a
// randomised table of predictions, levels and sigmas: the same row at the
// clamped ends and for NaN, and within the last bits elsewhere.
TEST(HeatmapGetPdfCensoredLog, KernelFormFollowsTheDivisions) {
    const CensoredTable t = gaussian_cdf_sqrtlog_table();
    EXPECT_EQ(t.inv_step, 1 / t.step);
    std::mt19937_64 rng(38);
    std::uniform_real_distribution<double> pred(-140, 10), level(-100, -60), sigma(0.5, 12);
    double worst = 0;
    for (int k = 0; k < 200000; ++k) {
        const double p = pred(rng), l = level(rng), s = sigma(rng);
        const double want = censored_log_one(p, l, s, t), got = censored_log_scaled(p, l, 1 / s, t);
        const double err = std::fabs(got - want) / std::fmax(1, std::fabs(want));
        worst = std::fmax(worst, err);
        ASSERT_LE(err, 1e-13) << p << " " << l << " " << s;
    }
    EXPECT_GT(worst, 0);  // the table did reach the interpolated rows
    for (const double p : {-1e6, 1e6, kNan}) {
        EXPECT_EQ(censored_log_scaled(p, -80, 1 / 3.0, t), censored_log_one(p, -80, 3, t)) << p;
    }
    EXPECT_EQ(censored_log_scaled(-70, kNan, 1 / 3.0, t), censored_log_one(-70, kNan, 3, t));
}

TEST(HeatmapGetPdfCensoredLog, NeedsOneNumberForSigma) {
    EXPECT_EQ(failure_of([] { heatmap_get_pdf_censored_log(Value::scalar(-70), Value::scalar(-80), Value::row({1, 2})); })
                  .identifier,
              runtime::ids::dims);
}

}  // namespace
}  // namespace halqon::location
