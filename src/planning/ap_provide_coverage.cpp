/*
 * Decides whether a trial lattice covers a box by working out how far the discs reach on each side
 * and comparing that with the box. The caller passes the axes of a regular lattice, so a few APs
 * at the first and last corners stand for all of them. Each pair of neighbours goes through
 * circle_get_intercept, low and high pick the outer crossing, and covers makes the final
 * comparison. Axis lengths are checked by need before the elements they guard are read, since a
 * span does not check its index.
 */
#include "planning/ap_provide_coverage.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "geometry/polybool_safe.hpp"
#include "planning/coverage.hpp"
#include "runtime/error.hpp"

namespace halqon::planning {

// Moves p1 to the origin, so p2 is (a, b), and puts the line through both crossings into the
// circle equation, which leaves A*y^2 + B*y + C = 0. For centres (0,0) and (6,0) with r = 5, A =
// 1, B = 0 and C = 9 - 25 = -16, so y is 4 and -4 and x is 3.
CircleIntercept circle_get_intercept(PointXY p1, PointXY p2, double r) {
    const double a = p2.x - p1.x, b = p2.y - p1.y;
    const double aa = a * a, bb = b * b;
    const double A = 1 + bb / aa;
    const double B = -b * (1 + bb / aa);
    const double C = aa / 4 + bb / 2 + (bb * bb) / (4 * aa) - r * r;
    const double D = B * B - 4 * A * C;
    CircleIntercept c;
    // Written as a negation so that a NaN discriminant, as from centres with equal x, still counts
    // as real.
    c.real = !(D < 0);
    // The root of a negative discriminant is imaginary; NaN stays NaN.
    const std::complex<double> root = D < 0 ? std::complex<double>(0, std::sqrt(-D)) : std::complex<double>(std::sqrt(D), 0);
    const std::complex<double> y1 = (-B + root) / (2 * A);
    const std::complex<double> y2 = (-B - root) / (2 * A);
    const auto x_of = [&](std::complex<double> y) { return ((aa + bb) - 2 * b * y) / (2 * a); };
    c.x1 = p1.x + x_of(y1);
    c.y1 = p1.y + y1;
    c.x2 = p1.x + x_of(y2);
    c.y2 = p1.y + y2;
    return c;
}

namespace {

// The smaller or larger real part of a pair of crossing coordinates, NaN skipped.
double low(std::complex<double> u, std::complex<double> v) { return std::fmin(u.real(), v.real()); }
double high(std::complex<double> u, std::complex<double> v) { return std::fmax(u.real(), v.real()); }

void need(std::span<const double> axis, std::size_t n, const char* name) {
    if (axis.size() < n) {
        runtime::raise(runtime::ids::index, std::string("Unexpected index: ") + name + " has " +
                                                std::to_string(axis.size()) + " entries; expected at least " +
                                                std::to_string(n));
    }
}

// Touching sides count as covered, and a NaN side makes the comparison false, so it never passes
// as coverage.
bool covers(const Box& e, double left, double bottom, double right, double top) {
    return left <= e.xmin && bottom <= e.ymin && right >= e.xmax && top >= e.ymax;
}

// Subtracts the disc polygon from the box and asks whether anything is left. The polygon lies
// inside the true circle, so this is slightly stricter than a test against the circle.
bool first_disc_covers(const Box& e, PointXY ap, double r) {
    static const runtime::Value minus = runtime::Value::text("-");
    const PointList box{{e.xmin, e.ymin}, {e.xmin, e.ymax}, {e.xmax, e.ymax}, {e.xmax, e.ymin}};
    return geometry::polybool_safe(minus, to_value(box), to_value(ap_get_coverage_all({ap}, r))).empty();
}

}  // namespace

bool ap_provide_coverage(const Box& extent, std::size_t columns, std::size_t rows, std::span<const double> xl,
                         std::span<const double> xr, std::span<const double> y, double r) {
    runtime::Frame frame("ap_provide_coverage");
    need(xl, 1, "x_axis_left");
    need(y, 1, "y_axis");
    if (columns < 2) return first_disc_covers(extent, {xl[0], y[0]}, r);

    need(xl, 2, "x_axis_left");
    const PointXY xy1{xl[0], y[0]}, xy3{xl[1], y[0]};
    const CircleIntercept c13 = circle_get_intercept(xy1, xy3, r);
    // Below the lower crossing of the first two discs a gap opens between them, so the bottom row
    // covers only down to there.
    const double bottom = low(c13.y1, c13.y2);
    if (rows < 2) {
        const std::size_t n = xl.size(), m = y.size();
        const PointXY xy4{xl[n - 1], y[m - 1]}, xy6{xl[n - 2], y[m - 1]};
        const CircleIntercept c46 = circle_get_intercept(xy4, xy6, r);
        // Half a column spacing beyond the end APs: with the first two at x = 10 and 30, left is
        // 10 - 10 = 0.
        const double left = 1.5 * xy1.x - 0.5 * xy3.x;
        const double right = 1.5 * xy4.x - 0.5 * xy6.x;
        return covers(extent, left, bottom, right, high(c46.y1, c46.y2));
    }

    need(xr, 2, "x_axis_right");
    need(y, 2, "y_axis");
    const PointXY xy2{xr[0], y[1]};
    const CircleIntercept c12 = circle_get_intercept(xy1, xy2, r);
    // Discs of rows 1 and 2 that do not meet, or a hole in the first triangle.
    if (!c12.real) return false;
    // The inner crossing of discs 1 and 2 must reach the line midway between APs 1 and 3, where
    // disc 3 meets it by symmetry.
    if (high(c12.x1, c12.x2) < (xy1.x + xy3.x) / 2) return false;
    const double left = low(c12.x1, c12.x2);

    const std::size_t m = y.size();
    // The parity of the row count tells which axis the top row uses: 4 rows end on x_axis_right, 3
    // rows on x_axis_left.
    const bool even = m % 2 == 0;
    const std::span<const double> top_row = even ? xr : xl, below = even ? xl : xr;
    need(top_row, 2, even ? "x_axis_right" : "x_axis_left");
    need(below, 1, even ? "x_axis_left" : "x_axis_right");
    const PointXY xy4{top_row[top_row.size() - 1], y[m - 1]};
    const PointXY xy5{below[below.size() - 1], y[m - 2]};
    const PointXY xy6{top_row[top_row.size() - 2], y[m - 1]};
    const CircleIntercept c45 = circle_get_intercept(xy4, xy5, r);
    const CircleIntercept c46 = circle_get_intercept(xy4, xy6, r);
    return covers(extent, left, bottom, high(c45.x1, c45.x2), high(c46.y1, c46.y2));
}

}  // namespace halqon::planning
