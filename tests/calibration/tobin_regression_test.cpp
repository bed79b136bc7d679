/*
 * Checks the censored regression against answers obtained independently: a closed-form weighted
 * line, finite differences, and estimates stored with a CSV data set. Parameters run in the order
 * intercept, slope, residual spread and a fourth element tied to censoring, and a parallel list of
 * flags says which are held at their starting value. The last test goes through
 * least_squares_tobin to check which links of a data matrix reach the fit and how the estimate
 * turns into a path-loss model.
 */
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_fixtures.hpp"
#include "calibration/tobin_regression.hpp"
#include "common/parameter_override.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;

TEST(TobinRegression, NormalTail) {
    EXPECT_EQ(get_Phi(0), 0.5);
    // The ratio is tested because an absolute tolerance of 1e-12 would accept 0 for a number near
    // 1e-23. Computing the tail as 1 - Phi(10) would round to exactly 0 in double precision.
    EXPECT_NEAR(get_Phi(-10) / 7.619853024160527e-24, 1, 1e-12);
}

// Uncensored points of a line with a deterministic wobble.
struct Points {
    // Parallel arrays, one entry per point: position, value, censoring flag (1 when censored) and
    // weight.
    std::vector<double> x, y, c, w;
};
// The sine and cosine stand in for noise and keep runs repeatable. Weights stay between 0.5 and
// 1.5, so none is zero; point 0 is x 0.3, y 53.4, weight 1.5.
Points uncensored(std::size_t n) {
    Points p;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = 0.3 + 0.11 * double(k);
        p.x.push_back(x);
        p.y.push_back(45 + 28 * x + 3 * std::sin(1.3 * double(k)));
        p.c.push_back(0);
        p.w.push_back(1 + 0.5 * std::cos(0.7 * double(k)));
    }
    return p;
}

// With no censored point the likelihood is that of a weighted Gaussian fit, so its maximum is the
// ordinary weighted least-squares line.
TEST(TobinRegression, WithoutCensoringIsTheWeightedLine) {
    const Points p = uncensored(40);
    const TobinResult r = tobin_right_and_random_censored_regression(p.x, p.y, p.c, p.w, {0, 0, 0, 0.5},
                                                                     {false, false, false, false});
    // Weighted least squares by the normal equations.
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        sw += p.w[i];
        sx += p.w[i] * p.x[i];
        sy += p.w[i] * p.y[i];
        sxx += p.w[i] * p.x[i] * p.x[i];
        sxy += p.w[i] * p.x[i] * p.y[i];
    }
    const double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx), icpt = (sy - slope * sx) / sw;
    double rr = 0;
    for (std::size_t i = 0; i < p.x.size(); ++i) rr += p.w[i] * std::pow(p.y[i] - icpt - slope * p.x[i], 2);
    EXPECT_NEAR(r.estimate[0], icpt, 1e-3);
    EXPECT_NEAR(r.estimate[1], slope, 1e-3);
    // The maximum-likelihood spread divides by the sum of weights, without the degrees-of-freedom
    // correction of an unbiased estimate.
    EXPECT_NEAR(r.estimate[2], std::sqrt(rr / sw), 1e-3);
    // This element starts at 0.5 and is not held, yet with nothing censored it must come back as
    // exactly 0.
    EXPECT_EQ(r.estimate[3], 0);
}

// A held element must return bit for bit, even the fourth one at 0.2 with no censored points. The
// second run shows that an empty weight list means a weight of one for each point.
TEST(TobinRegression, HeldElementsComeBackExactly) {
    const Points p = uncensored(30);
    const TobinResult r = tobin_right_and_random_censored_regression(p.x, p.y, p.c, {}, {44.5, 0, 0, 0.2},
                                                                     {true, false, false, true});
    EXPECT_EQ(r.estimate[0], 44.5);
    EXPECT_EQ(r.estimate[3], 0.2);
    const std::vector<double> ones(p.x.size(), 1.0);
    const TobinResult r1 = tobin_right_and_random_censored_regression(p.x, p.y, p.c, ones, {44.5, 0, 0, 0.2},
                                                                      {true, false, false, true});
    EXPECT_EQ(r.estimate, r1.estimate);
    EXPECT_EQ(r.cost_fn, r1.cost_fn);
}

TEST(TobinRegression, DerivativesMatchFiniteDifferences) {
    Points p = uncensored(25);
    // Censors points 0, 3, 6 and so on, 9 of the 25, so both the censored and the uncensored terms
    // of the likelihood contribute to the derivatives.
    for (std::size_t i = 0; i < p.x.size(); i += 3) {
        p.c[i] = 1;
        p.y[i] -= 2;
    }
    // Working values y scaled as the regression sees them.
    const Params4 t = {45.0 / 3.5, 28.0 / 3.5, 1 / 3.5, 0.07};
    Params4 g;
    std::array<double, 16> h;
    tobin_derivatives(t, p.x, p.y, p.c, p.w, g, h);
    double sw = 0;
    for (double v : p.w) sw += v;
    const double eps = 1e-6;
    for (std::size_t k = 0; k < 4; ++k) {
        Params4 a = t, b = t;
        a[k] += eps;
        b[k] -= eps;
        // The cost is minus the weighted sum; the derivatives are of the mean log-likelihood.
        const double fd = -(tobin_cost(a, p.x, p.y, p.c, p.w) - tobin_cost(b, p.x, p.y, p.c, p.w)) / (2 * eps) / sw;
        // The tolerance is relative for slopes above 1 and absolute below, so a derivative near
        // zero does not demand impossible precision.
        EXPECT_NEAR(g[k], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << k;
        Params4 ga, gb;
        std::array<double, 16> hh;
        tobin_derivatives(a, p.x, p.y, p.c, p.w, ga, hh);
        tobin_derivatives(b, p.x, p.y, p.c, p.w, gb, hh);
        // Differences the analytic gradient, just checked above, instead of differencing the cost
        // twice, which would divide rounding error by eps squared. No division by sw is needed
        // because the gradient is already a mean.
        for (std::size_t r = 0; r < 4; ++r) {
            const double fdh = (ga[r] - gb[r]) / (2 * eps);
            EXPECT_NEAR(h[r + 4 * k], fdh, 1e-5 * std::max(1.0, std::fabs(fdh))) << r << "," << k;
        }
    }
}

TEST(TobinRegression, CensoredFixtureMatchesReference) {
    std::ifstream in(std::string(HALQON_FIXTURES) + "/tobin_censored.csv");
    ASSERT_TRUE(in);
    std::string header;
    std::getline(in, header);
    Params4 want{};
    // The first line of the file carries the expected estimate, and its text must match this
    // format exactly for all four numbers to be read.
    ASSERT_EQ(std::sscanf(header.c_str(), "# x,y,censored,weight; estimate %lf,%lf,%lf,%lf", &want[0], &want[1], &want[2],
                          &want[3]),
              4);
    Points p;
    std::string line;
    while (std::getline(in, line)) {
        double x, y, c, w;
        // A blank or malformed row stops the test instead of silently leaving points out of the
        // fit.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &c, &w), 4);
        p.x.push_back(x);
        p.y.push_back(y);
        p.c.push_back(c);
        p.w.push_back(w);
    }
    const TobinResult r = tobin_right_and_random_censored_regression(p.x, p.y, p.c, p.w, {40, 0, 0, 0},
                                                                     {true, false, false, false});
    EXPECT_EQ(r.estimate[0], 40);
    EXPECT_NEAR(r.estimate[1], want[1], 2e-3);
    EXPECT_NEAR(r.estimate[2], want[2], 2e-3);
    EXPECT_NEAR(r.estimate[3], want[3], 2e-4);
}

TEST(TobinRegression, DataMatrixLinksSameFloorOnly) {
    // Two floors: the link to the AP on the other floor never enters the fit,
    // so moving its path gain changes nothing.
    std::vector<testing::Link> links;
    for (std::size_t c = 0; c < 6; ++c) {
        for (std::size_t a = 0; a < 3; ++a) {
            const double x = 0.4 + 0.3 * double(c) + 0.2 * double(a);
            // Leaves out 4 of the 18 pairs, such as client 1 with AP 2. The gains follow a line
            // from -40 with slope -25, plus a wobble of at most 1.
            if ((c + a) % 4 != 3) links.push_back({c, a, -50 - 20 * x, x, -40 - 25 * x + std::sin(double(c + 3 * a))});
        }
    }
    auto dm_with = [&](double other_gain) {
        std::vector<testing::Link> l = links;
        // At x = 1 the line predicts -65, so a gain of -10 is 55 dB away and would visibly shift
        // the fit if this link were used.
        l.push_back({0, 3, -70, 1.0, other_gain});
        return testing::make_datamatrix(6, {0, 0, 0, 0}, l, {}, {}, {"f1", "f1", "f1", "f2"});
    };
    const TobinPlmodel a = least_squares_tobin(dm_with(-60), {40, 0, 0, 0});
    const TobinPlmodel b = least_squares_tobin(dm_with(-10), {40, 0, 0, 0});
    EXPECT_EQ(a.estimate, b.estimate);
    // The fit works with positive loss and the model with gain, so the held intercept 40 becomes
    // -40 and the slope changes sign.
    EXPECT_EQ(a.plmodel[1], -40);
    EXPECT_EQ(a.plmodel[0], -a.estimate[1]);
}

}  // namespace
}  // namespace halqon::calibration
