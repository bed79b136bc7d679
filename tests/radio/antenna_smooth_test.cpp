/*
 * Checks antenna smoothing, tilting and efficiency against reference curves worked out here
 * straight from the gain table. The reference takes one cut of a table entry, turns its decibels
 * into powers, convolves them circularly with a kernel built from its formula, and rescales the
 * result to the power held before. The tests then run the real smoothing on the same entry and
 * bound the largest difference over the grid. For one cut to predict a whole pattern, the other
 * axis has to be constant or switched off, which is what decides the entries used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "helpers.hpp"
#include "radio/antenna_smooth.hpp"
#include "radio/pattern_table.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"

namespace halqon::radio {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::failure_of;
using testing::kRadPerDeg;
using testing::ParameterOverride;

// Loaded on first use and kept for the rest of the run, so the reference stays good across tests.
const Value& table() {
    static const Value t = read_pattern_table();
    return t;
}
// Entry numbers k count from 1, as in the test cases, while cells and columns count from 0; hence
// k - 1 here and in the helpers below.
Value name_of(std::size_t k) { return table().field("antenna_name").cell_at(k - 1); }
Value band_of(std::size_t k) { return Value::scalar(table().field("band").number_at(k - 1)); }
// Each entry is one column of the gain matrix. Its 361 samples lie next to each other in memory,
// so a pointer range from row 0 copies the whole cut.
std::vector<double> azimuth_cut(std::size_t k) {
    const auto g = table().field("azimuth_gain_db").view<double>();
    return {&g(0, k - 1), &g(0, k - 1) + 361};
}
std::vector<double> elevation_cut(std::size_t k) {
    const auto g = table().field("elevation_gain_db").view<double>();
    return {&g(0, k - 1), &g(0, k - 1) + 181};
}
// The entry number is turned back into its band and name, because antenna_smooth finds the entry
// by that pair.
Value smooth(std::size_t k, double tilt_rad = 0) {
    return antenna_smooth(table(), band_of(k), name_of(k), Value::scalar(tilt_rad));
}

// The smoothing kernel written out on its own: a Lorentzian of half-width
// `factor` under a 361-tap Hann window, offsets 0..179, -180..-1.
std::vector<double> kernel(double factor) {
    std::vector<double> b(360);
    for (int p = 0; p < 360; ++p) {
        // Maps the array index to a signed offset: 179 stays 179, 180 becomes -180 and 359 becomes
        // -1. Tap 0 therefore sits at index 0, as the circular convolution needs.
        const int d = p < 180 ? p : p - 360;
        // At d = 0 the argument is pi, so the window is exactly 1; it falls towards 0 at both
        // ends.
        const double hann = 0.5 * (1 - std::cos(2 * 3.141592653589793 * (d + 181) / 362.0));
        b[static_cast<std::size_t>(p)] = hann / (1 + (d / factor) * (d / factor));
    }
    return b;
}

// Needs at least as many taps in k as there are samples in x. Adding n before subtracting p keeps
// the unsigned index from wrapping below zero: with r = 0, p = 1 and n = 360 it reads x[359].
std::vector<double> circular(const std::vector<double>& x, const std::vector<double>& k) {
    const std::size_t n = x.size();
    std::vector<double> y(n, 0.0);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t p = 0; p < n; ++p) y[r] += k[p] * x[(r + n - p) % n];
    return y;
}

// Runs from cos(-pi/2) to cos(pi/2), so the end rows weigh almost nothing and the middle ones
// almost 1. n must be at least 2, or the step divides by zero.
std::vector<double> weights(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = std::cos(3.141592653589793 * (-0.5 + double(i) / double(n - 1)));
    return w;
}

// With every row the azimuth cut (the elevation cut switched off), the
// smoothed pattern is, in every row, 10 log10(A Q / sum A) with A the azimuth
// kernel over 10^(0.095 az) and Q the sum of 10^(az/10): it shows the azimuth
// factor alone.
std::vector<double> expected_azimuth_row(std::size_t k, double factor) {
    const std::vector<double> az = azimuth_cut(k);
    std::vector<double> p(360);
    double q = 0;
    // Sample 361 is left out: it is azimuth 0 over again and would count that direction twice in
    // the circular sum.
    for (std::size_t c = 0; c < 360; ++c) {
        p[c] = std::pow(10.0, 0.095 * az[c]);
        q += std::pow(10.0, 0.1 * az[c]);
    }
    const std::vector<double> a = circular(p, kernel(factor));
    double sum = 0;
    for (double v : a) sum += v;
    std::vector<double> s(360);
    // Scaling by q / sum makes the powers of the smoothed row add up to q, the power of the
    // unsmoothed cut, although the smoothing itself ran on the 0.095 exponent.
    for (std::size_t c = 0; c < 360; ++c) s[c] = 10 * std::log10(a[c] * q / sum);
    return s;
}

// For a constant azimuth cut, every column is the mirrored elevation cut
// smoothed by the elevation kernel and renormalised with the row weights.
std::vector<double> expected_elevation_column(std::size_t k, double factor) {
    const std::vector<double> el = elevation_cut(k);
    const double az1 = azimuth_cut(k)[0];
    std::vector<double> e(360);
    // Rows 0 and 359 share el[0], and rows 179 and 180 share el[179], so the column closes into a
    // circle without a jump. The constant azimuth gain is added as an offset.
    for (std::size_t r = 0; r < 180; ++r) e[r] = e[359 - r] = el[r] + az1;
    std::vector<double> p(360);
    for (std::size_t r = 0; r < 360; ++r) p[r] = std::pow(10.0, 0.095 * e[r]);
    const std::vector<double> a = circular(p, kernel(factor));
    const std::vector<double> w = weights(360);
    double q = 0, sum = 0;
    for (std::size_t r = 0; r < 360; ++r) {
        q += w[r] * std::pow(10.0, 0.1 * e[r]);
        sum += w[r] * a[r];
    }
    std::vector<double> s(181);
    // Row 180 of the result is read from the mirrored half, where it is the twin of row 179.
    for (std::size_t r = 0; r < 181; ++r) s[r] = 10 * std::log10(a[r] * q / sum);
    return s;
}

// Compares all 181 rows with the same expected row. Only the first 360 columns are read, since the
// reference row has no sample for the repeated azimuth.
double max_row_error(const Value& pattern, const std::vector<double>& row) {
    const auto p = pattern.view<double>();
    double err = 0;
    for (std::size_t i = 0; i < 181; ++i)
        for (std::size_t c = 0; c < 360; ++c) err = std::max(err, std::fabs(p(i, c) - row[c]));
    return err;
}

double max_column_error(const Value& pattern, const std::vector<double>& column) {
    const auto p = pattern.view<double>();
    double err = 0;
    for (std::size_t c = 0; c < 361; ++c)
        for (std::size_t i = 0; i < 181; ++i) err = std::max(err, std::fabs(p(i, c) - column[i]));
    return err;
}

// The oracle's kernels carry the tap values known to six decimals.
TEST(AntennaSmooth, KernelTaps) {
    EXPECT_EQ(kernel(3)[0], 1.0);
    EXPECT_NEAR(kernel(3)[3], 0.499661, 5e-7);
    // Index 357 is offset -3, so it must carry the same value as tap 3. At d = factor the
    // Lorentzian is exactly 0.5 and the window takes off the small rest.
    EXPECT_NEAR(kernel(3)[357], 0.499661, 5e-7);
    EXPECT_NEAR(kernel(25)[25], 0.476831, 5e-7);
    EXPECT_NEAR(kernel(1)[1], 0.499962, 5e-7);
    EXPECT_NEAR(kernel(5)[355], 0.499059, 5e-7);
    EXPECT_NEAR(kernel(1e300)[180], 0.000075, 5e-7);  // h(1): the Hann window alone at -180
}

TEST(AntennaSmooth, OutdoorAndIndoorAzimuthFactors) {
    const ParameterOverride flat("antenna_is_zero_elevation_pattern", Value::scalar(1));
    struct Case {
        std::size_t entry;
        double factor, other;
    };
    // 54: the outdoor panel; 11: an indoor patch.
    for (const Case& c : {Case{54, 5, 25}, Case{11, 25, 5}}) {
        SCOPED_TRACE(c.entry);
        const Value s = smooth(c.entry);
        EXPECT_LT(max_row_error(s, expected_azimuth_row(c.entry, c.factor)), 1e-9);
        // The factor of the other kind must miss by a clear margin; otherwise the match above
        // would not show which factor was used.
        EXPECT_GT(max_row_error(s, expected_azimuth_row(c.entry, c.other)), 0.05);
    }
}

// Nothing is switched off here: with a constant azimuth cut, the azimuth smoothing has nothing to
// change and only the elevation factor shows.
TEST(AntennaSmooth, OutdoorAndIndoorElevationFactors) {
    struct Case {
        std::size_t entry;
        double factor, other;
    };
    // 43: an outdoor omni; 4: an indoor one; both constant over azimuth.
    for (const Case& c : {Case{43, 1, 3}, Case{4, 3, 1}}) {
        SCOPED_TRACE(c.entry);
        const Value s = smooth(c.entry);
        EXPECT_LT(max_column_error(s, expected_elevation_column(c.entry, c.factor)), 1e-9);
        EXPECT_GT(max_column_error(s, expected_elevation_column(c.entry, c.other)), 0.05);
    }
}

TEST(AntennaSmooth, ConstantCutWithElevationSwitchedOffStaysConstant) {
    const ParameterOverride flat("antenna_is_zero_elevation_pattern", Value::scalar(1));
    const Value s = smooth(4);
    const auto p = s.view<double>();
    // With a constant gain g, A / sum A is 1/360 and Q is 360 * 10^(g/10), so the formula gives g
    // back, here 5 dB.
    for (double g : p) EXPECT_NEAR(g, 5.0, 1e-12);
}

// The weighted power sum over the mirrored 360 x 360 grid is kept, tilted or not.
TEST(AntennaSmooth, KeepsThePowerSum) {
    const std::vector<double> az = azimuth_cut(78), el = elevation_cut(78);
    std::vector<double> g(181 * 361);
    for (std::size_t i = 0; i < 181; ++i) {
        const double c = std::cos(3.141592653589793 / 180 * (double(i) - 90));
        // Builds the unsmoothed pattern by hand. On the horizon c is 1 and the full azimuth
        // variation is added; at the poles c is 0, so all azimuths share one gain there.
        for (std::size_t j = 0; j < 361; ++j) g[i + 181 * j] = el[i] + az[0] + c * (az[j] - az[0]);
    }
    const Value built = Value::from_vector(Dims(181, 361), g);
    const std::vector<double> w = weights(360);
    auto power = [&](const Value& pattern, double tenth) {
        const auto p = pattern.view<double>();
        double sum = 0;
        for (std::size_t c = 0; c < 360; ++c)
            for (std::size_t r = 0; r < 360; ++r) sum += w[r] * std::pow(10.0, tenth * p(r < 180 ? r : 359 - r, c));
        return sum;
    };
    for (double tilt : {0.0, 10 * kRadPerDeg}) {
        SCOPED_TRACE(tilt);
        // The tilted case is compared with the rotated pattern, not with the built one, because
        // resampling by rotation may itself change the power sum.
        const Value rotated = tilt == 0 ? built
                                        : spherical_rotation(built, table().field("elevation_angle_rad"),
                                                             table().field("azimuth_angle_rad"), Value::scalar(tilt));
        const Value s = smooth(78, tilt);
        EXPECT_NEAR(power(s, 0.1) / power(rotated, 0.1), 1.0, 1e-12);
    }
}

TEST(AntennaSmooth, FinishedPatternShape) {
    for (double tilt : {0.0, -7 * kRadPerDeg}) {
        const Value s = smooth(54, tilt);
        ASSERT_EQ(s.dims(), Dims(181, 361));
        const auto p = s.view<double>();
        for (std::size_t i = 0; i < 181; ++i) {
            // Columns 0 and 360 are the same direction, so they must match exactly, not just
            // closely.
            EXPECT_EQ(p(i, 360), p(i, 0));
            EXPECT_TRUE(std::isfinite(p(i, 0)));
        }
        // Rows 179 and 180 are mirror twins on the 360-row grid, so the last two rows of the
        // finished pattern agree up to rounding.
        for (std::size_t j = 0; j < 361; ++j) EXPECT_NEAR(p(180, j), p(179, j), 1e-9);
    }
    // A constant azimuth cut untilted: every column the same.
    const Value s = smooth(4);
    const auto p = s.view<double>();
    for (std::size_t j = 1; j < 361; ++j)
        for (std::size_t i = 0; i < 181; ++i) EXPECT_NEAR(p(i, j), p(i, 0), 1e-9);
}

// One hot sample shows where the tilt takes a direction: azimuth 0 on the
// horizon rises to +t, azimuth 180 deg falls to -t, azimuth 90 deg stays.
TEST(SphericalRotation, MovesDirectionsAboutTheAxisThroughAzimuth90) {
    struct Case {
        int az_deg, to_el_deg, to_az_deg;
    };
    for (const Case& c : {Case{0, 10, 0}, Case{180, -10, 180}, Case{90, 0, 90}}) {
        SCOPED_TRACE(c.az_deg);
        std::vector<double> g(181 * 361, 0.0);
        // Storage runs down the columns, 181 rows each, and row 90 is the horizon.
        g[90 + 181 * static_cast<std::size_t>(c.az_deg)] = 10;
        // Azimuth 0 is held in both the first and the last column; both are set so that the seam
        // reads the same from either side.
        if (c.az_deg == 0) g[90 + 181 * 360] = 10;
        const Value r = spherical_rotation(Value::from_vector(Dims(181, 361), g), table().field("elevation_angle_rad"),
                                           table().field("azimuth_angle_rad"), Value::scalar(10 * kRadPerDeg));
        const auto p = r.view<double>();
        EXPECT_EQ(p(static_cast<std::size_t>(90 + c.to_el_deg), static_cast<std::size_t>(c.to_az_deg)), 10);
        // At azimuth 90 the sample stays where it was, so the check that its old cell is now empty
        // applies only to the other two cases.
        if (c.to_el_deg != 0) {
            EXPECT_EQ(p(90, static_cast<std::size_t>(c.az_deg)), 0);
        }
        for (double v : p) EXPECT_FALSE(std::isnan(v));
    }
}

TEST(AntennaSmooth, UnknownPairAndBadTilt) {
    const auto unknown = failure_of([] { antenna_smooth(table(), Value::scalar(1), name_of(5), Value::scalar(0)); });
    EXPECT_EQ(unknown.identifier, "antenna06:system");
    EXPECT_EQ(unknown.message, "Unexpected band and antenna_name: expected a well-known combination; observed band = "
                               "double[1,1] = [1] and antenna_name = char[1,16] = 'INTERNAL-OMNI-5G'");
    // The name of entry 1 also exists at band 1, as entry 20, so the index depends on the pair and
    // not on the name alone.
    EXPECT_EQ(get_antenna_idx(table(), Value::scalar(1), name_of(1)).scalar_value(), 20);
    EXPECT_EQ(failure_of([] { smooth(4, std::nan("")); }).identifier, "antenna06:system");
}

TEST(AntennaEfficiency, WeightsSpreadOverTheRowsHandedIn) {
    // Three rows: weights cos(-pi/2), cos(0), cos(pi/2), mean 1/3 (to rounding).
    const Value lin = Value::matrix_rows(3, 2, {5, 7, 1, 2, 11, 13});
    // The outer rows weigh nothing, which leaves (1 + 2) divided by the mean weight 1/3, that is
    // 9.
    EXPECT_NEAR(antenna_get_efficiency(lin).scalar_value(), 3 * (1 + 2), 1e-12);
    const Value db = Value::matrix_rows(3, 1, {40, 10, 40});
    // The middle row's 10 dB is a power of 10, and dividing by 1/3 gives 30: the input is in
    // decibels but the result is linear. The 40 dB rows vanish under their near-zero weights.
    EXPECT_NEAR(antenna_get_efficiency_db(db).scalar_value(), 30, 1e-9);
}

}  // namespace
}  // namespace halqon::radio
