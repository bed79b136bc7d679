/*
 * Checks DirectionCells against a plain reference, old_cell, which finds the cell of a direction
 * with two atan2 calls. Checker sends one direction through the reference, the full lookup and the
 * fast placement, and requires the fast answer, when there is one, to equal the reference. The
 * tests differ in the directions they feed it: random ones, ones on rounding edges, zeros and
 * non-finite values, and a regular grid. Only the grid test sets a minimum for how often the fast
 * placement answers.
 */
#include "radio/direction_cells.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace halqon::radio {
namespace {

constexpr std::size_t kRows = 181, kCols = 361;
constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 57.29577951308232;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The cell lookup as it was written before the placement: two std::atan2,
// then the column and row on the one-degree grids.
struct Expected {
    bool ok = false, column_bad = false;
    double az = 0, el = 0;
    std::uint32_t cell = 0;
};
double old_round(double v) {
    // From 2^52 up a double has no fraction, and converting a huge value to long long would be
    // undefined. The negated test also returns NaN and infinities unchanged. Halves go away from
    // zero: 2.5 gives 3 and -2.5 gives -3.
    if (!(std::fabs(v) < 4503599627370496.0)) return v;
    const double t = static_cast<double>(static_cast<long long>(v));
    const double f = v - t;
    return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}
Expected old_cell(double ap_az, double down, double dx, double dy, double h) {
    Expected e;
    e.az = std::atan2(dy, dx);
    e.el = std::atan2(-down, h);
    const double x = e.az - ap_az;
    // Both ends of the turn have their own column: a remainder near 0 gives column 1 and one just
    // below 2 pi gives column 361.
    const double col = old_round(kDeg * (x - std::floor(x / 6.283185307179586) * 6.283185307179586)) + 1;
    const double row = old_round(kDeg * (e.el + 1.5707963267948966)) + 1;
    // Written as a negation so that NaN fails too. The column is judged first, so column_bad is
    // set even when the row would also fail.
    if (!(col >= 1 && col <= static_cast<double>(kCols))) {
        e.column_bad = true;
        return e;
    }
    if (!(row >= 1 && row <= static_cast<double>(kRows))) return e;
    e.ok = true;
    // Cells count from zero, down the columns. With ap_az 0 and down 7, dx 0 and dy 7 give azimuth
    // 90 and elevation -45 degrees, hence column 91, row 46 and cell 45 + 90 * 181 = 16335.
    e.cell = static_cast<std::uint32_t>(static_cast<std::size_t>(row) - 1 + (static_cast<std::size_t>(col) - 1) * kRows);
    return e;
}

// Unlike ==, this tells 0.0 from -0.0. Two NaNs may differ in their bits, so Checker tests for NaN
// separately.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Compares one direction both ways; counts those the fast placement took.
struct Checker {
    std::size_t checked = 0, fast = 0;
    // dc must have been built with the ap_az and down passed here, or the two sides answer
    // different questions. A failed ASSERT leaves only this function, so the calling loops test
    // HasFatalFailure and return themselves.
    void operator()(const DirectionCells& dc, double ap_az, double down, double dx, double dy) {
        const double h = std::sqrt(dx * dx + dy * dy);
        const Expected e = old_cell(ap_az, down, dx, dy, h);
        std::uint32_t cell = 0;
        const DirectionCells::Bad bad = dc.cells(dx, std::span<const double>(&dy, 1), std::span<const double>(&h, 1),
                                                 std::span<std::uint32_t>(&cell, 1));
        ++checked;
        std::uint32_t fast_cell = 0;
        // A false return means that the fast placement leaves the direction undecided, which is no
        // error. A direction without a valid cell must not be answered here.
        if (dc.fast_cell(dx, dy, h, fast_cell)) {
            ++fast;
            ASSERT_TRUE(e.ok);
            ASSERT_EQ(fast_cell, e.cell) << "fast, ap " << ap_az << " down " << down << " dx " << dx << " dy " << dy;
        }
        ASSERT_EQ(bad.index < 0, e.ok) << "ap " << ap_az << " down " << down << " dx " << dx << " dy " << dy;
        if (e.ok) {
            ASSERT_EQ(cell, e.cell) << "ap " << ap_az << " down " << down << " dx " << dx << " dy " << dy;
        } else {
            ASSERT_EQ(bad.column, e.column_bad);
            ASSERT_TRUE(same_bits(bad.azimuth_rad, e.az) || (std::isnan(bad.azimuth_rad) && std::isnan(e.az)));
            ASSERT_TRUE(same_bits(bad.elevation_rad, e.el) || (std::isnan(bad.elevation_rad) && std::isnan(e.el)));
        }
    }
};

// AP azimuths and heights: ordinary, on and beside the wrap, signed zeros,
// tiny and huge values (where the fast placement gives up), non-finite.
const double kApAzimuths[] = {0.3, 0.0, -0.0, kPi, -kPi, 2 * kPi, 0.5 / kDeg, -1.25, 5.9, 1e-300, 1234.5678, 1e12,
                              kNan, kInf};
const double kDowns[] = {7, 0, -0.0, -4.5, 1e-3, 1e5, 10.5, kNan};

TEST(DirectionCells, RandomDirectionsGetTheCellsOfTheAtan2Formula) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> unit(-1, 1), scale(-3, 3), ang(-4, 4);
    Checker check;
    for (double ap : kApAzimuths) {
        for (double down : kDowns) {
            const DirectionCells dc(kRows, kCols, ap, down);
            for (int k = 0; k < 12000; ++k) {
                const double r = std::pow(10.0, scale(rng));
                check(dc, ap, down, r * unit(rng), r * unit(rng));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GE(check.checked, 1000000u);
}

// Directions on the steps' edges: the exact half-degree angles from the AP's
// azimuth and above the horizon, and their neighbouring doubles.
TEST(DirectionCells, DirectionsOnAndNextToStepEdges) {
    Checker check;
    for (double ap : {0.3, 0.0, -1.25, 2 * kPi, 5.9}) {
        for (double down : {7.0, 0.0, -4.5}) {
            const DirectionCells dc(kRows, kCols, ap, down);
            for (int k = -720; k <= 720; ++k) {
                // old_round changes its result at half degrees: just below 10.5 gives 10, and 10.5
                // gives 11. The scales below keep the direction but change how dx and dy are
                // rounded.
                const double a = ap + (k + 0.5) / kDeg;
                const double wrap = ap + k * (2 * kPi / 360);  // whole degrees, and the remainder's wrap
                for (double t : {a, wrap}) {
                    double dx = std::cos(t), dy = std::sin(t);
                    for (double scale : {1.0, 37.0, 1e-4}) {
                        double x = dx * scale, y = dy * scale;
                        for (int u = 0; u < 4; ++u) {
                            check(dc, ap, down, x, y);
                            check(dc, ap, down, std::nextafter(x, kInf), y);
                            check(dc, ap, down, x, std::nextafter(y, -kInf));
                            x = std::nextafter(x, -kInf);
                            y = std::nextafter(y, kInf);
                        }
                    }
                }
            }
            // Elevation edges: a bin at horizontal distance h = down / tan(edge).
            for (int k = 0; k < 180; ++k) {
                const double e = (k + 0.5) / kDeg - 1.5707963267948966;
                // For down 7 and k 44 the edge is -45.5 degrees and h is about 6.88, where the row
                // changes between 45 and 46. With down 0 the elevation is zero at any positive
                // distance, so 1.0 serves.
                const double h = down == 0 ? 1.0 : std::fabs(down / std::tan(e));
                double hx = h;
                for (int u = 0; u < 6; ++u) {
                    check(dc, ap, down, hx, 0.0);
                    check(dc, ap, down, hx * 0.6, hx * 0.8);
                    hx = std::nextafter(hx, kInf);
                }
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The AP's own bin, bins straight above or below, axis directions with both
// signs of zero, and points that are not finite.
TEST(DirectionCells, SpecialDirections) {
    Checker check;
    const double zs[] = {0.0, -0.0};
    // The square of 1e-310 underflows to 0 and that of 1e200 overflows to infinity, so h can be 0
    // or infinite although dx and dy are neither.
    const double vals[] = {0.0, -0.0, 1.0, -1.0, 4.0, -4.0, 1e-310, -1e-310, 1e200, kInf, -kInf, kNan};
    for (double ap : kApAzimuths) {
        for (double down : kDowns) {
            const DirectionCells dc(kRows, kCols, ap, down);
            for (double x : vals)
                for (double y : vals) check(dc, ap, down, x, y);
            for (double z : zs) {
                check(dc, ap, down, z, z);
                check(dc, ap, down, -3.0, z);
                check(dc, ap, down, 3.0, z);
                check(dc, ap, down, z, -3.0);
                check(dc, ap, down, z, 3.0);
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The heat-map grid's bins around an AP: the same cells, and nearly all of
// them placed without the exact formula.
TEST(DirectionCells, GridBinsArePlacedFast) {
    Checker check;
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> pos(-50, 50), az(-3, 3), z(0, 20);
    for (int ap = 0; ap < 12; ++ap) {
        const double x = ap == 0 ? 0 : pos(rng), y = ap == 0 ? 0 : pos(rng), a = az(rng), down = z(rng) - 3;
        const DirectionCells dc(kRows, kCols, a, down);
        const double b = 1 + ap % 4;
        for (int i = -120; i < 120; ++i)
            for (int j = -120; j < 120; ++j) {
                const double X = (-b / 2) + (i + 1) * b, Y = (-b / 2) + (j + 1) * b;
                check(dc, a, down, X - x, Y - y);
            }
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Of 12 * 240 * 240 = 691200 bins, at most 691 may need the exact formula. A fast_cell that
    // always gave up would pass the other tests and fail here.
    EXPECT_GT(static_cast<double>(check.fast), 0.999 * static_cast<double>(check.checked));
}

}  // namespace
}  // namespace halqon::radio
