/*
 * Pins down an RSSI-weighted RMS error surface over heatmap bins, and the choice of its lowest
 * bin. Per-AP layers are stacked along a third dimension and compared with one RSSI each, and the
 * resulting surface goes straight into the minimum search. Expected values are recomputed by hand
 * from the same two layers, so changing either layer moves several checks at once.
 */
#include "location/heaterror_compute.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "location_test_support.hpp"
#include "runtime/value.hpp"

namespace halqon::location {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::kNan;

// X x Y x N from layers given column-major each.
Value stack(std::size_t x, std::size_t y, const std::vector<std::vector<double>>& layers) {
    std::vector<double> v;
    for (const auto& l : layers) v.insert(v.end(), l.begin(), l.end());
    return Value::from_vector<double>(Dims{x, y, layers.size()}, v);
}

TEST(HeaterrorCompute, Weights) {
    // Weights grow tenfold per 28 dB, with 1 at -60 dBm: -32 gives 10, -88 gives 0.1, and -59
    // gives 10^(1/28), about 1.0857.
    const Value w = heatmap_get_error_weight(Value::row({-60, -32, -88}));
    EXPECT_EQ(w.rows(), 1u);
    EXPECT_EQ(w.cols(), 3u);
    EXPECT_EQ(w.number_at(0), 1);
    EXPECT_NEAR(w.number_at(1), 10, 1e-12);
    EXPECT_NEAR(w.number_at(2), 0.1, 1e-15);
    EXPECT_NEAR(heatmap_get_error_weight(Value::scalar(-59)).scalar_value(), 1.0857, 1e-4);
}

TEST(HeaterrorCompute, Surfaces) {
    const std::vector<double> a = {-50, -61, -70, -90, -55, -60}, b = {-30, -35, -32, -40, -20, -31};
    // One AP: the weight cancels.
    const Value one = heaterror_compute(Value::scalar(-70), stack(3, 2, {a}));
    ASSERT_EQ(one.rows(), 3u);
    ASSERT_EQ(one.cols(), 2u);
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(one.number_at(k), std::fabs(a[k] + 70), 1e-12) << k;

    // -60 and -32 dBm: the second counts ten times the first. Layers beyond N are not read.
    const std::vector<double> unread(6, kNan);
    // NaN in the third layer would spread into the sum, so a read past the second layer could not
    // go unnoticed.
    const Value pair = heaterror_compute(Value::col({-60, -32}), stack(3, 2, {a, b, unread}));
    for (std::size_t k = 0; k < a.size(); ++k) {
        // For k = 0 the differences are 10 and 2, giving sqrt((100 + 40) / 11), about 3.568.
        const double d1 = a[k] + 60, d2 = b[k] + 32;
        EXPECT_NEAR(pair.number_at(k), std::sqrt((d1 * d1 + 10 * d2 * d2) / 11), 1e-12) << k;
    }

    // The same constant added to every layer and RSSI changes nothing.
    std::vector<double> a7 = a, b7 = b;
    for (double& v : a7) v -= 7;
    for (double& v : b7) v -= 7;
    // Both RSSIs drop by 7, so they stay 28 dB apart; the common weight factor cancels in the
    // division by the weight sum.
    const Value shifted = heaterror_compute(Value::col({-67, -39}), stack(3, 2, {a7, b7}));
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(shifted.number_at(k), pair.number_at(k), 1e-12) << k;

    // NaN in a layer: that bin only. NaN RSSI: everywhere, and no bin to choose.
    std::vector<double> holed = a;
    holed[4] = kNan;
    const Value h = heaterror_compute(Value::col({-60, -32}), stack(3, 2, {holed, b}));
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_EQ(std::isnan(h.number_at(k)), k == 4) << k;
    const Value all_nan = heaterror_compute(Value::col({kNan, -32}), stack(3, 2, {a, b}));
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(std::isnan(all_nan.number_at(k))) << k;
    const HeaterrorFindMinResult none = heaterror_find_min(all_nan);
    EXPECT_TRUE(std::isnan(none.err_min.scalar_value()));
    EXPECT_TRUE(none.xy_bin_idx.empty());
    // Index 5 has the smallest weighted sum, 0 + 10 * 1, and is row 3, column 2; the NaN bin is
    // passed over.
    EXPECT_EQ(heaterror_find_min(h).xy_bin_idx.to_doubles(), (std::vector<double>{3, 2}));

    // Fewer layers than APs.
    EXPECT_EQ(testing::failure_of([&] { heaterror_compute(Value::col({-60, -32, -40}), stack(3, 2, {a, b})); })
                  .identifier,
              runtime::ids::index);
}

TEST(HeaterrorCompute, MinimumNearestTheMedian) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::size_t, std::size_t>> minima;  // 1-based [row column]
        std::vector<double> want;
    };
    // In the last case the squared distances from the median (3, 2) are 5, 4 and 9.
    const std::vector<Case> cases = {
        {"single", {{4, 3}}, {4, 3}},
        {"rows 2, 3, 4 of one column", {{2, 2}, {3, 2}, {4, 2}}, {3, 2}},
        {"rows 2 and 5: the first of two equally near", {{5, 1}, {2, 1}}, {2, 1}},
        // Medians row 3, column 2: (3, 2) is no minimum; (5, 2) is nearest.
        {"several columns", {{1, 1}, {5, 2}, {3, 5}}, {5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v(5 * 5, 9.5);
        // Index 7 is row 3, column 2. It is set before the minima so that the second case can
        // overwrite it.
        v[7] = kNan;
        for (const auto& [r, col] : c.minima) v[(r - 1) + (col - 1) * 5] = 1.25;
        const HeaterrorFindMinResult m = heaterror_find_min(Value::matrix(5, 5, v));
        EXPECT_EQ(m.err_min.scalar_value(), 1.25);
        EXPECT_EQ(m.xy_bin_idx.rows(), 1u);
        EXPECT_EQ(m.xy_bin_idx.to_doubles(), c.want);
    }
}

}  // namespace
}  // namespace halqon::location
