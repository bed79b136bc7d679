/*
 * Builds the full gain pattern of one antenna at one tilt from its two cuts. antenna_smooth finds
 * the table entry, spreads the cuts over a 181 x 361 grid, rotates that by the tilt, smooths it
 * circularly in both angles in the linear domain, and rescales it so that the weighted power sum
 * from before the smoothing is kept. Matrices are column-major, with elevation along the rows.
 * Besides its arguments, the result depends on the parameter antenna_is_zero_elevation_pattern,
 * which is read on each call.
 */
#include "radio/antenna_smooth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "radio/pattern_table.hpp"
#include "runtime/convolution.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/nearest.hpp"

namespace halqon::radio {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

using runtime::kHalfPi;
using runtime::kPi;
using runtime::kTwoPi;
// Rows (elevations) and columns (azimuths) of a pattern on the table's grids.
constexpr std::size_t kRows = 181;
// The last azimuth column stands for the same direction as the first, one full turn later; the
// smoothing therefore works on 360 columns.
constexpr std::size_t kCols = 361;
// The smoothing period: the elevation cut mirrored at both poles, the azimuth
// cut once round the circle.
constexpr std::size_t kPeriod = 360;

// Cosine weights from -pi/2 at the first row to pi/2 at the last, so rows near the ends count
// little. For n = 181, row 90 weighs 1 and row 30 weighs cos(-60 deg) = 0.5. It needs n of at
// least 2, as n = 1 divides zero by zero.
std::vector<double> efficiency_weights(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = std::cos(kPi * (-0.5 + static_cast<double>(i) / static_cast<double>(n - 1)));
    }
    return w;
}

// sum_i sum_j w(i) x(i, j) / mean(w), with x(i, j) = f(data(i, j)).
template <class F>
double efficiency(const double* data, std::size_t rows, std::size_t cols, F f) {
    if (rows == 0) return std::nan("");
    const std::vector<double> w = efficiency_weights(rows);
    double wsum = 0;
    for (double v : w) wsum += v;
    const double wmean = wsum / static_cast<double>(rows);
    double sum = 0;
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i) sum += w[i] * f(data[i + j * rows]);
    // Dividing by the mean weight leaves a sum over the grid, not an average: a pattern that is 1
    // everywhere gives rows * cols, which is 65341 for 181 x 361.
    return sum / wmean;
}

// in_db tells how the input is read: gains in dB are turned into power ratios before summing. The
// result is linear either way.
double efficiency_of(const Value& v, bool in_db) {
    if (!v.is_double() || v.ndims() != 2) {
        raise(runtime::ids::klass, "Unexpected pattern for the efficiency: expected a 2-D double matrix; observed " +
                                       bridge::variable_disp(v));
    }
    const auto x = v.view<double>();
    if (in_db) return efficiency(x.data(), x.rows(), x.cols(), [](double g) { return std::pow(10.0, 0.1 * g); });
    return efficiency(x.data(), x.rows(), x.cols(), [](double g) { return g; });
}

// The symmetric Hann window of 361 taps: 0.5 (1 - cos(2 pi k / 362)), k = 1..361,
// computed over the first half and mirrored.
std::vector<double> hann361() {
    constexpr std::size_t n = 361;
    std::vector<double> h(n);
    for (std::size_t k = 1; k <= (n + 1) / 2; ++k) {
        h[k - 1] = 0.5 * (1 - std::cos(kTwoPi * static_cast<double>(k) / static_cast<double>(n + 1)));
    }
    // Copying the second half makes the window exactly symmetric. The peak of 1 is at k = 181, and
    // k = 182 takes the value of k = 180.
    for (std::size_t k = (n + 1) / 2 + 1; k <= n; ++k) h[k - 1] = h[n - k];
    return h;
}

// A Lorentzian of half-width `factor` (deg) under the Hann window, over the
// offsets -180..179 laid out circularly with offset 0 first.
std::vector<double> smoothing_kernel(const std::vector<double>& hann, double factor) {
    std::vector<double> b(kPeriod);
    for (std::size_t p = 0; p < kPeriod; ++p) {
        // Positions 0..179 are offsets 0..179 and positions 180..359 are offsets -180..-1, so
        // position 359 is one degree before the centre.
        const int d = p < kPeriod / 2 ? static_cast<int>(p) : static_cast<int>(p) - static_cast<int>(kPeriod);
        const double x = d / factor;
        // Offset 0 meets the window's peak at index 180. At an offset of one factor the Lorentzian
        // has fallen to 1 / (1 + 1) = 0.5. The taps are not scaled to a sum of 1; antenna_smooth
        // makes up for that afterwards.
        b[p] = hann[static_cast<std::size_t>(d + 180)] / (1 + x * x);
    }
    return b;
}

// Tests type and element count only; the angles themselves are not compared with an even grid.
void check_grid(const Value& pattern_table) {
    const Value& az = pattern_table.field("azimuth_angle_rad");
    const Value& el = pattern_table.field("elevation_angle_rad");
    if (!az.is_double() || az.numel() != kCols || !el.is_double() || el.numel() != kRows) {
        raise(runtime::ids::dims, "Unexpected pattern table grids: expected 361 azimuths and 181 elevations");
    }
}

// The pattern before the tilt: the azimuth cut, faded towards the poles with the
// cosine of the elevation, on top of the elevation cut (or the azimuth cut alone
// in every row when the elevation cut is switched off).
std::vector<double> build_pattern(const double* az, const double* el, bool zero_elevation) {
    std::vector<double> g(kRows * kCols);
    const double az1 = az[0];
    for (std::size_t i = 0; i < kRows; ++i) {
        const double theta =
            (kPi / static_cast<double>(kRows - 1)) * (static_cast<double>(i) - static_cast<double>(kRows - 1) / 2);
        const double c = std::cos(theta);
        for (std::size_t j = 0; j < kCols; ++j) {
            // At the horizon c is 1 and the full azimuth cut applies; at the poles c is
            // practically 0, so all columns meet in one value. With el = -10, az1 = 2 and az = -6
            // the sum is -16 where c is 1, and -10 + 2 - 4 = -12 at 60 degrees, where c is 0.5.
            g[i + j * kRows] = zero_elevation ? az[j] : el[i] + az1 + c * (az[j] - az1);
        }
    }
    return g;
}

// Moves each sample to its tilted direction and then reads the regular grid back by nearest
// neighbour. A positive tilt raises azimuth 0: with 0.1, the sample at azimuth 0 on the horizon
// lands at elevation 0.1, and the one at azimuth pi at -0.1.
std::vector<double> rotate(const double* gain, const double* elevation_rad, const double* azimuth_rad, std::size_t rows,
                           std::size_t cols, double tilt) {
    const std::size_t n = rows * cols;
    const double st = std::sin(tilt), ct = std::cos(tilt);
    std::vector<double> sin_phi(rows), cos_phi(rows), sin_theta(cols), cos_theta(cols);
    for (std::size_t i = 0; i < rows; ++i) {
        // The angle from the zenith, so that sine and cosine give the horizontal and vertical
        // parts of the unit vector.
        const double phi = kHalfPi - elevation_rad[i];
        sin_phi[i] = std::sin(phi);
        cos_phi[i] = std::cos(phi);
    }
    for (std::size_t j = 0; j < cols; ++j) {
        sin_theta[j] = std::sin(azimuth_rad[j]);
        cos_theta[j] = std::cos(azimuth_rad[j]);
    }
    std::vector<double> x, y, z;
    // An estimate that saves reallocations; the vectors may grow past it. The second term covers
    // the two cap rows of cols + 2 points each.
    const std::size_t seam_guess = n / 40 + 2 * (cols + 2);
    x.reserve(n + seam_guess);
    y.reserve(n + seam_guess);
    z.reserve(n + seam_guess);
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t i = 0; i < rows; ++i) {
            double a = std::atan2(sin_theta[j] * sin_phi[i], ct * cos_theta[j] * sin_phi[i] - st * cos_phi[i]);
            if (a < 0) a += kTwoPi;
            // Rounding can push the vertical part slightly past 1 or -1, and std::acos would then
            // return NaN.
            const double v = std::clamp(st * cos_theta[j] * sin_phi[i] + ct * cos_phi[i], -1.0, 1.0);
            x.push_back(a);
            y.push_back(kHalfPi - std::acos(v));
            z.push_back(gain[i + j * rows]);
        }
    }
    // Both poles of the moved pattern, before the seam copies join in.
    const std::size_t north = static_cast<std::size_t>(std::max_element(y.begin(), y.end()) - y.begin());
    // Both extremes must be found before the cap rows are added, as those lie beyond every real
    // sample and would win.
    const std::size_t south = static_cast<std::size_t>(std::min_element(y.begin(), y.end()) - y.begin());
    const double north_gain = z[north], south_gain = z[south];
    // Repeat the samples near the 0/2pi seam on its other side.
    for (std::size_t k = 0; k < n; ++k) {
        // A sample at 0.02 is repeated at about 6.303, so grid azimuths just below 2 pi can find
        // it as a neighbour.
        if (x[k] < 0.05) {
            x.push_back(x[k] + kTwoPi);
            y.push_back(y[k]);
            z.push_back(z[k]);
        }
    }
    // Stops at the original n samples: the copies just added lie at 2 pi or more and would
    // otherwise be copied back again.
    for (std::size_t k = 0; k < n; ++k) {
        if (x[k] > kTwoPi - 0.05) {
            x.push_back(x[k] - kTwoPi);
            y.push_back(y[k]);
            z.push_back(z[k]);
        }
    }
    // Cap rows a little beyond both poles, from the first to the last grid azimuth.
    constexpr double kCap = 1.5723671231216914;
    auto cap_row = [&](double elevation, double cap_gain) {
        auto add = [&](double a) {
            x.push_back(a);
            y.push_back(elevation);
            z.push_back(cap_gain);
        };
        add(azimuth_rad[0]);
        for (std::size_t j = 0; j < cols; ++j) add(azimuth_rad[j]);
        add(azimuth_rad[cols - 1]);
    };
    cap_row(-kCap, south_gain);
    cap_row(kCap, north_gain);
    std::vector<double> out = runtime::griddata_nearest(x, y, z, std::span<const double>(azimuth_rad, cols),
                                                        std::span<const double>(elevation_rad, rows));
    // A grid point left as NaN counts as 0 dB, so that it cannot spread through the later
    // smoothing.
    for (double& g : out)
        if (std::isnan(g)) g = 0;
    return out;
}

// An empty parameter value means the switch is off.
bool zero_elevation_pattern() {
    const Value v = bridge::parameter_get("antenna_is_zero_elevation_pattern");
    return !v.empty() && v.scalar_value() != 0;
}

double finite_tilt(const Value& ap_elevation_rad) {
    // The type and element count are tested before scalar_value is read; the short-circuit order
    // has to stay.
    if (!(ap_elevation_rad.is_numeric() || ap_elevation_rad.is_logical()) || ap_elevation_rad.numel() != 1 ||
        !std::isfinite(ap_elevation_rad.scalar_value())) {
        raise("antenna06:system", "Unexpected ap_elevation_rad: expected a finite number; observed " +
                                      bridge::variable_disp(ap_elevation_rad));
    }
    return ap_elevation_rad.scalar_value();
}

}  // namespace

// The result is the 1-based position in the table, not the antenna number with 100 added.
// antenna_smooth takes the 1 off again to index columns.
Value get_antenna_idx(const Value& pattern_table, const Value& band, const Value& antenna_name) {
    const auto k = pattern_table_find(pattern_table, band, antenna_name);
    if (!k) {
        raise("antenna06:system",
              "Unexpected band and antenna_name: expected a well-known combination; observed band = " +
                  bridge::variable_disp(band) + " and antenna_name = " + bridge::variable_disp(antenna_name));
    }
    return Value::scalar(static_cast<double>(*k + 1));
}

Value spherical_rotation(const Value& elevation_azimuth_gain_db, const Value& elevation_rad, const Value& azimuth_rad,
                         const Value& ap_elevation_rad) {
    runtime::Frame frame("spherical_rotation");
    const auto g = elevation_azimuth_gain_db.view<double>();
    const auto el = elevation_rad.view<double>();
    const auto az = azimuth_rad.view<double>();
    // rotate works on bare pointers and trusts these sizes, and its cap rows read the first and
    // last azimuth, so empty grids are refused too.
    if (g.rows() != el.size() || g.cols() != az.size() || el.size() == 0 || az.size() == 0) {
        raise(runtime::ids::dims, "Unexpected pattern size: expected one row per elevation and one column per azimuth");
    }
    const double tilt = finite_tilt(ap_elevation_rad);
    return Value::from_vector(Dims(el.size(), az.size()),
                              rotate(g.data(), el.data(), az.data(), el.size(), az.size(), tilt));
}

Value antenna_get_efficiency_db(const Value& elevation_azimuth_gain_db) {
    return Value::scalar(efficiency_of(elevation_azimuth_gain_db, true));
}

Value antenna_get_efficiency(const Value& elevation_azimuth_gain_lin) {
    return Value::scalar(efficiency_of(elevation_azimuth_gain_lin, false));
}

Value antenna_smooth(const Value& pattern_table, const Value& band, const Value& antenna_name,
                     const Value& ap_elevation_rad) {
    runtime::Frame frame("antenna_smooth");
    const std::size_t entry =
        static_cast<std::size_t>(get_antenna_idx(pattern_table, band, antenna_name).scalar_value()) - 1;
    const double tilt = finite_tilt(ap_elevation_rad);
    check_grid(pattern_table);
    const auto az_gain = pattern_table.field("azimuth_gain_db").view<double>();
    const auto el_gain = pattern_table.field("elevation_gain_db").view<double>();
    const auto az_rad = pattern_table.field("azimuth_angle_rad").view<double>();
    const auto el_rad = pattern_table.field("elevation_angle_rad").view<double>();
    // build_pattern reads whole columns through pointers, so the length of both cuts and the
    // entry's column must be confirmed first.
    if (az_gain.rows() != kCols || el_gain.rows() != kRows || entry >= az_gain.cols() || entry >= el_gain.cols()) {
        raise(runtime::ids::dims, "Unexpected pattern table gains: expected one 361-row and one 181-row cut per entry");
    }

    std::vector<double> r = build_pattern(&az_gain(0, entry), &el_gain(0, entry), zero_elevation_pattern());
    // Without a tilt the built pattern is kept as it is and skips the nearest-neighbour
    // resampling.
    if (tilt != 0) r = rotate(r.data(), el_rad.data(), az_rad.data(), kRows, kCols, tilt);

    // Indoor antennas are smoothed harder than outdoor ones (deg).
    const bool outdoor = pattern_table.field("is_outdoor").number_at(entry) != 0;
    // Half-widths in degrees for the two kernels: an indoor azimuth kernel has its Lorentzian at
    // half height 25 degrees from the centre, an outdoor one at 5.
    const double elevation_factor = outdoor ? 1 : 3;
    const double azimuth_factor = outdoor ? 5 : 25;

    // E: rows 1..180 then 180..1, columns 1..360. Its rows mirror, so 10^x is
    // taken once per distinct row.
    constexpr std::size_t half = kPeriod / 2;
    std::vector<double> lin(kPeriod * kPeriod), pow_tenth(kPeriod * kPeriod);
    for (std::size_t j = 0; j < kPeriod; ++j) {
        for (std::size_t i = 0; i < half; ++i) {
            const double e = r[i + j * kRows];
            // Two linear versions are kept: the one with exponent 0.095 is smoothed, the one with
            // 0.1 gives the reference power. A gain of 10 dB becomes about 8.91 and 10.
            const double a = std::pow(10.0, 0.095 * e);
            const double b = std::pow(10.0, 0.1 * e);
            lin[i + j * kPeriod] = a;
            // Row 0 is repeated at 359 and row 179 at 180, so that going past either end of the
            // elevations continues on the mirrored side instead of jumping to the other pole.
            lin[kPeriod - 1 - i + j * kPeriod] = a;
            pow_tenth[i + j * kPeriod] = b;
            pow_tenth[kPeriod - 1 - i + j * kPeriod] = b;
        }
    }
    const double m = efficiency(pow_tenth.data(), kPeriod, kPeriod, [](double v) { return v; });

    const std::vector<double> hann = hann361();
    std::vector<double>& l = lin;  // smoothed in place
    // The output overwrites lin; the reference m is unaffected because it was taken from
    // pow_tenth.
    runtime::circular_convolve_separable(lin, kPeriod, kPeriod, smoothing_kernel(hann, elevation_factor),
                                         smoothing_kernel(hann, azimuth_factor), l);
    // Measured with the same weights and grid as m, so that m / e is a pure scale factor.
    const double e = efficiency(l.data(), kPeriod, kPeriod, [](double v) { return v; });

    std::vector<double> s(kRows * kCols);
    for (std::size_t j = 0; j < kPeriod; ++j)
        for (std::size_t i = 0; i < kRows; ++i) s[i + j * kRows] = 10 * std::log10(l[i + j * kPeriod] * m / e);
    // Column 360 gets a copy of column 0, so both ends of the circle agree exactly.
    std::copy_n(s.begin(), kRows, s.begin() + static_cast<std::ptrdiff_t>(kPeriod * kRows));
    return Value::from_vector(Dims(kRows, kCols), std::move(s));
}

}  // namespace halqon::radio
