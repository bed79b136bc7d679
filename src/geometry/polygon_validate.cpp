#include "geometry/polygon_validate.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

[[noreturn]] void raise_polygon(const Value& shown) {
    runtime::raise("polygon_get_ap_plan_impl03:system",
                   "Unexpected polygon_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed " +
                       bridge::variable_disp(shown));
}

// Whether two of the first n rows of (x, y) are equal; rows holding NaN equal nothing.
bool has_equal_rows(const std::vector<double>& x, const std::vector<double>& y, std::size_t n) {
    std::vector<std::size_t> idx;
    idx.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isnan(x[i]) && !std::isnan(y[i])) idx.push_back(i);
    std::sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        if (x[a] != x[b]) return x[a] < x[b];
        return y[a] < y[b];
    });
    for (std::size_t k = 1; k < idx.size(); ++k)
        if (x[idx[k]] == x[idx[k - 1]] && y[idx[k]] == y[idx[k - 1]]) return true;
    return false;
}

// The cross product's third element and the on-segment flag for W against UV.
AngleIsValid angle_is_valid(double ux, double uy, double vx, double vy, double wx, double wy) {
    const double angle = (ux - vx) * (wy - vy) - (uy - vy) * (wx - vx);
    double valid = 1;
    if (angle == 0 && std::min(ux, vx) <= wx && wx <= std::max(ux, vx) && std::min(uy, vy) <= wy &&
        wy <= std::max(uy, vy)) {
        valid = 0;
    }
    return {angle, valid};
}

// sign() of the array language: -1, 0, +1, or NaN.
double sign_of(double v) {
    if (std::isnan(v)) return v;
    return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0);
}

// Edges k (0-based) from row k to row k + 1: is the pair (a, b) bad?
bool edges_bad(const detail::XY& p, std::size_t a, std::size_t b) {
    const double p1x = p.x[a], p1y = p.y[a], p2x = p.x[a + 1], p2y = p.y[a + 1];
    const double q1x = p.x[b], q1y = p.y[b], q2x = p.x[b + 1], q2y = p.y[b + 1];
    const AngleIsValid a11 = angle_is_valid(p1x, p1y, p2x, p2y, q1x, q1y);
    const AngleIsValid a12 = angle_is_valid(p1x, p1y, p2x, p2y, q2x, q2y);
    const AngleIsValid a21 = angle_is_valid(q1x, q1y, q2x, q2y, p1x, p1y);
    const AngleIsValid a22 = angle_is_valid(q1x, q1y, q2x, q2y, p2x, p2y);
    if (a11.is_valid_polygon == 0 || a12.is_valid_polygon == 0 || a21.is_valid_polygon == 0 ||
        a22.is_valid_polygon == 0) {
        return true;
    }
    // A NaN sign differs from every sign, as the array language compares them.
    const bool differ1 = !(sign_of(a12.angle_pt) == sign_of(a11.angle_pt));
    const bool differ2 = !(sign_of(a22.angle_pt) == sign_of(a21.angle_pt));
    return differ1 && differ2;
}

bool non_adjacent(std::size_t a, std::size_t b, std::size_t edges) {
    if (a > b) std::swap(a, b);
    return b >= a + 2 && !(a == 0 && b == edges - 1);
}

// The extent of every edge along one axis.
struct Extent {
    std::vector<double> lo, hi;
};

Extent extents(const std::vector<double>& c, const std::vector<std::size_t>& edges) {
    Extent e;
    e.lo.reserve(edges.size());
    e.hi.reserve(edges.size());
    for (std::size_t k : edges) {
        e.lo.push_back(std::min(c[k], c[k + 1]));
        e.hi.push_back(std::max(c[k], c[k + 1]));
    }
    return e;
}

// How many pairs of the closed intervals overlap, in O(n log n).
std::size_t overlapping_pairs(const Extent& e) {
    std::vector<double> lo = e.lo;
    std::sort(lo.begin(), lo.end());
    std::size_t pairs = 0;
    for (std::size_t k = 0; k < e.hi.size(); ++k) {
        // Intervals starting at or before this one's end, less those starting at or
        // before its start: each overlapping pair is counted once, by the earlier start.
        const auto upto_hi = std::upper_bound(lo.begin(), lo.end(), e.hi[k]) - lo.begin();
        const auto upto_lo = std::upper_bound(lo.begin(), lo.end(), e.lo[k]) - lo.begin();
        pairs += static_cast<std::size_t>(upto_hi - upto_lo);
    }
    return pairs;
}

// Whether any two non-adjacent edges of the closed ring cross or touch.
bool is_simple(const detail::XY& p) {
    const std::size_t n = p.size();
    if (n < 4) return true;
    const std::size_t edges = n - 1;
    auto finite_vertex = [&](std::size_t i) { return std::isfinite(p.x[i]) && std::isfinite(p.y[i]); };

    // Edges at a non-finite vertex are tested against every other edge, as the
    // rule states it: no box bounds where they lie.
    std::vector<std::size_t> finite;
    finite.reserve(edges);
    for (std::size_t a = 0; a < edges; ++a) {
        if (finite_vertex(a) && finite_vertex(a + 1)) {
            finite.push_back(a);
            continue;
        }
        for (std::size_t b = 0; b < edges; ++b)
            if (non_adjacent(a, b, edges) && edges_bad(p, std::min(a, b), std::max(a, b))) return false;
    }

    // A bad pair of finite edges always shares a point, so only edges whose boxes
    // meet need the test: sweep along the axis on which fewer edges overlap, so
    // that outlines whose edges all span the same x (or y) stay fast.
    Extent ex = extents(p.x, finite), ey = extents(p.y, finite);
    if (overlapping_pairs(ey) < overlapping_pairs(ex)) std::swap(ex, ey);
    std::vector<std::size_t> order(finite.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ex.lo[a] < ex.lo[b]; });
    for (std::size_t s = 0; s < order.size(); ++s) {
        const std::size_t a = order[s];
        for (std::size_t t = s + 1; t < order.size() && ex.lo[order[t]] <= ex.hi[a]; ++t) {
            const std::size_t b = order[t];
            if (ey.hi[b] < ey.lo[a] || ey.lo[b] > ey.hi[a]) continue;
            const std::size_t ea = finite[a], eb = finite[b];
            if (non_adjacent(ea, eb, edges) && edges_bad(p, std::min(ea, eb), std::max(ea, eb))) return false;
        }
    }
    return true;
}

}  // namespace

PolygonXyFtValidateResult polygon_xy_ft_validate(const Value& polygon_xy_ft) {
    runtime::Frame frame("polygon_xy_ft_validate");
    const bool checking = bridge::input_checking_enabled();
    const Value& p = polygon_xy_ft;
    if (checking) {
        if (!p.is_numeric() || p.ndims() > 2 || p.cols() != 2 || p.rows() < 3) raise_polygon(p);
        const detail::XY xy = detail::xy_from_value(p);
        if (has_equal_rows(xy.x, xy.y, xy.size() - 1)) raise_polygon(p);
    }

    // Close: append the first row when any coordinate of the last row differs.
    if (p.rows() == 0 || p.numel() == 0) {
        runtime::raise(runtime::ids::index,
                       "Unexpected polygon_xy_ft: a polygon without rows cannot be closed; observed " +
                           bridge::variable_disp(p));
    }
    const std::size_t n = p.rows();
    const std::size_t cols = p.numel() / n;
    bool open = false;
    for (std::size_t c = 0; c < cols; ++c) {
        const double first = p.number_at(c * n), last = p.number_at(c * n + n - 1);
        if (!(first == last)) open = true;
    }
    Value closed = p;
    if (open) {
        std::vector<std::size_t> rows(n + 1);
        std::iota(rows.begin(), rows.end() - 1, 0);
        rows.back() = 0;
        closed = runtime::select_rows(runtime::reshape(p, runtime::Dims(n, cols)), rows);
    }

    if (checking) {
        const detail::XY xy = detail::xy_from_value(closed);
        if (closed.rows() < 4 || has_equal_rows(xy.x, xy.y, xy.size() - 1)) raise_polygon(closed);
    }

    Value oriented = poly2cw_safe(closed);
    bool rect = false;
    if (oriented.rows() == 5) {
        const auto v = oriented.view<double>();
        auto X = [&](std::size_t k) { return v(k - 1, 0); };
        auto Y = [&](std::size_t k) { return v(k - 1, 1); };
        rect = (X(1) == X(2) && X(3) == X(4) && Y(2) == Y(3) && Y(1) == Y(4)) ||
               (X(1) == X(4) && X(2) == X(3) && Y(1) == Y(2) && Y(3) == Y(4));
    }
    return {std::move(oriented), Value::logical(rect)};
}

Value polyline_xy_ft_validate(const Value& polyline_xy_ft) {
    runtime::Frame frame("polyline_xy_ft_validate");
    Value p = polyline_xy_ft;
    if (bridge::input_checking_enabled()) {
        if (p.empty()) p = Value::zeros(0, 2);
        if (!p.is_numeric() || p.ndims() > 2 || p.cols() != 2) {
            runtime::raise("polyline_xy_ft_validate03:system",
                           "Unexpected polyline_xy_ft: expected Nx2 numeric; observed " + bridge::variable_disp(p));
        }
    }
    return poly2cw_safe(p);
}

AngleIsValid get_angle_is_valid(const Value& polygon_xy_ft, std::size_t line_pt11, std::size_t line_pt12,
                                std::size_t line_pt21) {
    const detail::XY p = detail::xy_from_value(polygon_xy_ft);
    const std::size_t n = p.size();
    if (line_pt11 < 1 || line_pt11 > n || line_pt12 < 1 || line_pt12 > n || line_pt21 < 1 || line_pt21 > n) {
        runtime::raise(runtime::ids::index, "Unexpected index: expected rows of the polygon");
    }
    const std::size_t u = line_pt11 - 1, v = line_pt12 - 1, w = line_pt21 - 1;
    return angle_is_valid(p.x[u], p.y[u], p.x[v], p.y[v], p.x[w], p.y[w]);
}

PolygonValidateResult polygon_validate_impl(const Value& polygon_xy_ft) {
    runtime::Frame frame("polygon_validate_impl");
    Value validated;
    try {
        validated = polygon_xy_ft_validate(polygon_xy_ft).polygon_xy_ft;
    } catch (const std::exception&) {
        // A polygon that does not validate is an answer, not a failure.
        return {Value(), Value::scalar(0)};
    }
    const bool simple = is_simple(detail::xy_from_value(validated));
    return {std::move(validated), Value::scalar(simple ? 1 : 0)};
}

}  // namespace halqon::geometry
