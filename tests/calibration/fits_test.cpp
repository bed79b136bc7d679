/*
 * Checks the special functions, the t-distribution lookup and the least-squares path-loss fit
 * against closed forms, tabulated numbers and stored reference values. The fit tests place links
 * on a known line with line_links, pack them with make_datamatrix and call plmodel_get_via_mmse,
 * so the expected slope, gain and shadowing follow from the line's constants. The fitted slope
 * comes out 0.3 below the plain least-squares slope, and the expectations include that shift. A
 * parameter decides whether the intercept is fitted or held; ParameterOverride changes it until
 * its scope ends, so the place of its declaration matters.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "calibration/calibration_fixtures.hpp"
#include "calibration/get_t_distribution.hpp"
#include "calibration/plmodel_get_via_mmse.hpp"
#include "common/parameter_override.hpp"
#include "runtime/special_functions.hpp"

namespace halqon::calibration {
namespace {

using runtime::Value;
using testing::Link;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SpecialFunctions, PolesAndDomainGiveInfAndNaN) {
    EXPECT_EQ(runtime::erf_inv(1), kInf);
    EXPECT_EQ(runtime::erf_inv(-1), -kInf);
    EXPECT_TRUE(std::isnan(runtime::erf_inv(1.5)));
    EXPECT_EQ(runtime::erfc_inv(0), kInf);
    EXPECT_TRUE(std::isnan(runtime::erfc_inv(-0.1)));
    // sqrt(2) * erf_inv(p) is the two-sided normal quantile, so p = 0.9 gives 1.64485..., the
    // value the t-distribution test expects again for df 200.5 at 90.
    EXPECT_NEAR(runtime::erf_inv(0.9) * std::sqrt(2.0), 1.6448536269514722, 1e-14);
    EXPECT_NEAR(runtime::erfc_inv(0.1), 1.1630871536766743, 1e-14);
    EXPECT_NEAR(runtime::students_t_quantile(15, 0.95), 1.7530503556925552, 1e-12);
    EXPECT_TRUE(std::isnan(runtime::students_t_quantile(0, 0.95)));
}

TEST(TDistribution, TableInterpolationAndNormalTail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double df, acc;
        // nullopt stands for a lookup that returns no value, which is a different result from
        // returning NaN.
        std::optional<double> want;
    };
    // acc is a two-sided percentage: {15, 90} wants 1.753, the rounded 0.95 quantile of 15
    // degrees. At df 200 the tabulated 1.653 still applies, while 200.5 already gives the normal
    // value 1.64485...
    const Case cases[] = {
        {1, 90, 6.314},   {1, 95, 12.71},    {2, 90, 2.92},     {15, 90, 1.753},   {30, 95, 2.042},
        {60, 95, 2.0},    {200, 90, 1.653},  {200, 95, 1.972},  {31, 90, 1.6955},  {45, 95, 2.014},
        {200.5, 90, 1.6448536269514722},     {200.5, 95, 1.959963984540054},   {300, 99, 2.5758293035489004},
        {200.5, 100, kInf}, {15, 99, std::nullopt}, {15, 0.9, std::nullopt}, {0.5, 90, std::nullopt},
        {0.5, 95, std::nullopt}, {100, 0.9, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = get_t_distribution(c.df, c.acc);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.df << " " << c.acc;
        // The difference of two infinities is NaN, so an infinite result is compared by equality
        // instead of by tolerance.
        if (c.want && std::isinf(*c.want)) {
            EXPECT_EQ(*got, *c.want);
        } else if (c.want) {
            EXPECT_NEAR(*got, *c.want, 1e-12) << c.df << " " << c.acc;
        }
    }
    // Above df 200 an accuracy of 101 leads to erf_inv(1.01), outside its domain, hence NaN. A NaN
    // df also yields a value that is NaN, not an empty optional.
    EXPECT_TRUE(std::isnan(*get_t_distribution(201, 101)));
    EXPECT_TRUE(std::isnan(*get_t_distribution(nan, 90)));
    EXPECT_TRUE(std::isnan(*get_t_distribution(nan, 95)));
}

// Points of one band's line y = g + s x over several clients and APs.
std::vector<Link> line_links(std::size_t n, double s, double g, double rssi = -60, double noise = 0) {
    std::vector<Link> links;
    for (std::size_t k = 0; k < n; ++k) {
        // Link k goes to client k % 5 and AP k / 5. For k = 7 that is client 2, AP 1 and x = 0.5 +
        // 2.59 = 3.09.
        const double x = 0.5 + 0.37 * static_cast<double>(k);
        // The noise is a fixed sine of k, not random, so stored reference values stay
        // reproducible.
        const double e = noise * std::sin(1.7 * static_cast<double>(k) + 0.3);
        links.push_back({k % 5, k / 5, rssi, x, g + s * x + e});
    }
    return links;
}

double sum_sq(const std::vector<Link>& links) {
    double s = 0;
    for (const Link& l : links) s += l.ten_log10_distance_m * l.ten_log10_distance_m;
    return s;
}

TEST(LeastSquaresFit, GatesOnClientsLinksAndRssiCut) {
    const std::vector<double> def = {-3, -40, 6};
    struct Case {
        std::size_t nc, nlinks;
        double rssi;
        bool fitted;
    };
    // The limits are inclusive: 15 links at -90 are fitted, but 14 links or a level of -90.5 are
    // not. A single client is refused even with 100 links. A refused fit reports an infinite
    // err[0] and returns the default model.
    for (const Case c : {Case{5, 15, -90, true}, Case{5, 14, -60, false}, Case{5, 15, -90.5, false},
                         Case{1, 100, -60, false}}) {
        std::vector<Link> links = line_links(c.nlinks, -2.5, -40, c.rssi);
        if (c.nc == 1) {
            for (std::size_t k = 0; k < links.size(); ++k) links[k] = {0, k, -60, links[k].ten_log10_distance_m, links[k].pathgain_db};
        }
        // Rounds up to whole APs: 14 links need (14 + 4) / 5 = 3.
        const std::size_t na = c.nc == 1 ? c.nlinks : (c.nlinks + 4) / 5;
        const Value dm = testing::make_datamatrix(c.nc, std::vector<double>(na, 0), links);
        const MmseFit f = plmodel_get_via_mmse(dm, def, false, true, Value());
        EXPECT_EQ(std::isinf(f.err[0]), !c.fitted) << c.nlinks << " " << c.rssi;
        if (!c.fitted) {
            EXPECT_EQ(f.plmodel, (std::array<double, 3>{-3, -40, 6}));
        }
    }
    // A client heard only below the cut still counts as a client location.
    std::vector<Link> links;
    // All 15 usable links belong to client 0, so without client 1 this would be the refused
    // single-client case.
    for (std::size_t k = 0; k < 15; ++k) links.push_back({0, k, -60, 1.0 + 0.1 * double(k), -40 - 3.0 * (1 + 0.1 * double(k))});
    links.push_back({1, 0, -95, 2, -50});
    const MmseFit f = plmodel_get_via_mmse(testing::make_datamatrix(2, std::vector<double>(15, 0), links), def, false,
                                           true, Value());
    EXPECT_FALSE(std::isinf(f.err[0]));
}

TEST(LeastSquaresFit, ExactLineIdentities) {
    const std::vector<Link> links = line_links(20, -2.5, -38);
    const Value dm = testing::make_datamatrix(5, std::vector<double>(4, 0), links);
    // With the slope 0.3 too low, each point misses the line by 0.3 x, and the root mean square of
    // that over 20 points is the shadowing.
    const double shadow = 0.3 * std::sqrt(sum_sq(links) / 20);
    {
        // Intercept held at the default's gain, which the points share.
        const MmseFit f = plmodel_get_via_mmse(dm, std::vector<double>{-3, -38, 6}, false, true, Value::scalar(7));
        EXPECT_NEAR(f.plmodel[0], -2.8, 1e-12);
        EXPECT_EQ(f.plmodel[1], -38);
        EXPECT_NEAR(f.plmodel[2], shadow, 1e-12);
        EXPECT_EQ(f.z_tobin.scalar_value(), 7);
    }
    {
        // The default gain of -50 is off the line here, so reaching -38 shows that the intercept
        // was really fitted.
        testing::ParameterOverride p("calmodel_compute_plmodel_mmse_includes_intercept", Value::scalar(1));
        const MmseFit f = plmodel_get_via_mmse(dm, std::vector<double>{-3, -50, 6}, false, true, Value());
        EXPECT_NEAR(f.plmodel[0], -2.8, 1e-12);
        EXPECT_NEAR(f.plmodel[1], -38, 1e-11);
        EXPECT_NEAR(f.plmodel[2], shadow, 1e-12);
    }
}

TEST(LeastSquaresFit, MatchesReferenceSolution) {
    // Reference values from a numpy lstsq of the same points (see
    // tools/calibration_reference.py).
    const std::vector<Link> links = line_links(23, -2.7, -41, -70, 1.5);
    const Value dm = testing::make_datamatrix(5, std::vector<double>(5, 0), links);
    // The held fit has to run before the override below is declared, since that stays active to
    // the end of the test.
    const MmseFit held = plmodel_get_via_mmse(dm, std::vector<double>{-3, -40, 6}, false, true, Value());
    testing::ParameterOverride p("calmodel_compute_plmodel_mmse_includes_intercept", Value::scalar(1));
    const MmseFit free = plmodel_get_via_mmse(dm, std::vector<double>{-3, -40, 6}, false, true, Value());
    const double want_held[5] = {-3.1784528586057004, -40, 1.9043766518405421, 0.27731392999018867, 1.4385217411480591};
    const double want_free[5] = {-3.0448607286135672, -40.786600400414315, 1.8676569275425419, 0.27196683069478772, 1.4107845171695019};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(held.plmodel[k], want_held[k], 1e-10);
        EXPECT_NEAR(free.plmodel[k], want_free[k], 1e-10);
    }
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(held.err[k], want_held[3 + k], 1e-10);
        EXPECT_NEAR(free.err[k], want_free[3 + k], 1e-10);
    }
}

TEST(LeastSquaresFit, EqualDistancesFollowIeee) {
    std::vector<Link> links;
    // Every x is 1, so the points have no spread along x to determine a slope from; y alternates
    // between -42.5 and -43.5.
    for (std::size_t k = 0; k < 16; ++k) links.push_back({k % 4, k / 4, -60, 1.0, -40 - 3.0 - (k % 2 ? 0.5 : -0.5)});
    const Value dm = testing::make_datamatrix(4, std::vector<double>(4, 0), links);
    const MmseFit f = plmodel_get_via_mmse(dm, std::vector<double>{-3, -40, 6}, false, true, Value());
    EXPECT_TRUE(std::isinf(f.err[0]) || std::isnan(f.err[0]));
    testing::ParameterOverride p("calmodel_compute_plmodel_mmse_includes_intercept", Value::scalar(1));
    // x is 2 throughout and y averages 2.5, so the minimum-norm solution is 2.5 * [2 1] / 5 = [1
    // 0.5]; only the slope then loses 0.3.
    const LineFit lf = least_squares_constrained(std::vector<double>(4, 2.0), std::vector<double>{1, 2, 3, 4}, 0);
    // The minimum-norm solution of [2 1] s = 2.5.
    EXPECT_NEAR(lf.plmodel[0], 1.0 - 0.3, 1e-12);
    EXPECT_NEAR(lf.plmodel[1], 0.5, 1e-12);
}

}  // namespace
}  // namespace halqon::calibration
