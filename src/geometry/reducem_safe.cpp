#include "geometry/reducem_safe.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

// The simplification works on coordinates scaled by this factor.
constexpr double kUnit = 1e-6;

// Douglas-Peucker on rows [i, j] of (x, y): appends the kept rows after row i
// (which the caller has already written) to out.
void simplify_chain(const std::vector<double>& x, const std::vector<double>& y, double tol2,
                    detail::XY& out) {
    // Of consecutive equal rows only the last stays.
    std::vector<double> cx, cy;
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (k + 1 < x.size() && x[k] == x[k + 1] && y[k] == y[k + 1]) continue;
        cx.push_back(x[k]);
        cy.push_back(y[k]);
    }
    if (cx.empty()) return;
    out.push(cx[0], cy[0]);
    // Explicit stack of (i, j) steps so that long chains cannot exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> todo{{0, cx.size() - 1}};
    while (!todo.empty()) {
        const auto [i, j] = todo.back();
        todo.pop_back();
        if (j - i <= 1) {
            if (j != i) out.push(cx[j], cy[j]);
            continue;
        }
        const double lx = cx[j] - cx[i], ly = cy[j] - cy[i];
        const double L2 = lx * lx + ly * ly;
        std::size_t best = i + 1;
        double best_d2 = -1;
        for (std::size_t k = i + 1; k < j; ++k) {
            double d2;
            if (L2 == 0) {
                // Both ends coincide: measure the distance to that point.
                const double ex = cx[k] - cx[i], ey = cy[k] - cy[i];
                d2 = ex * ex + ey * ey;
            } else {
                const double D = lx * (cy[k] - cy[i]) - ly * (cx[k] - cx[i]);
                d2 = D * D / L2;
            }
            if (d2 > best_d2) {
                best_d2 = d2;
                best = k;
            }
        }
        if (best_d2 > tol2) {
            todo.push_back({best, j});
            todo.push_back({i, best});
        } else {
            out.push(cx[j], cy[j]);
        }
    }
}

// False when the contour is dropped (a closed contour that reduces to nothing).
bool simplify_contour(const std::vector<double>& x, const std::vector<double>& y, double tol2, detail::XY& out) {
    const std::size_t n = x.size();
    if (n <= 1) {
        for (std::size_t k = 0; k < n; ++k) out.push(x[k], y[k]);
        return true;
    }
    if (x[0] == x[n - 1] && y[0] == y[n - 1]) {
        const std::size_t m = n / 2;  // row m (1-based) is index m - 1
        detail::XY first, second;
        simplify_chain({x.begin(), x.begin() + m}, {y.begin(), y.begin() + m}, tol2, first);
        simplify_chain({x.begin() + (m - 1), x.end()}, {y.begin() + (m - 1), y.end()}, tol2, second);
        if (first.size() == 2 && second.size() == 2) return false;
        out.x.insert(out.x.end(), first.x.begin(), first.x.end());
        out.y.insert(out.y.end(), first.y.begin(), first.y.end());
        if (!second.empty()) {
            out.x.insert(out.x.end(), second.x.begin() + 1, second.x.end());
            out.y.insert(out.y.end(), second.y.begin() + 1, second.y.end());
        }
        return true;
    }
    simplify_chain(x, y, tol2, out);
    return true;
}

detail::XY simplify_list(const detail::XY& in, double tol) {
    detail::XY scaled;
    scaled.x.resize(in.size());
    scaled.y.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        scaled.x[i] = in.x[i] * kUnit;
        scaled.y[i] = in.y[i] * kUnit;
    }
    const double t = tol * kUnit;
    const double tol2 = t * t;

    const std::size_t n = scaled.size();
    const bool leading = n > 0 && std::isnan(scaled.x[0]);
    const bool trailing = n > 1 && std::isnan(scaled.x[n - 1]);
    const std::size_t b = leading ? 1 : 0;
    const std::size_t e = trailing ? n - 1 : n;

    detail::XY out;
    out.push_nan_row();
    const std::span<const double> body(scaled.x.data() + b, e - b);
    for (const detail::Run& r : detail::split_at_nan_rows(body)) {
        const std::size_t rb = b + r.begin, re = b + r.end;
        // A dropped contour takes its separator with it.
        if (simplify_contour({scaled.x.begin() + rb, scaled.x.begin() + re},
                             {scaled.y.begin() + rb, scaled.y.begin() + re}, tol2, out)) {
            out.push_nan_row();
        }
    }
    detail::XY result;
    const std::size_t ob = leading ? 0 : 1;
    const std::size_t oe = trailing ? out.size() : out.size() - 1;
    for (std::size_t i = ob; i < oe; ++i) result.push(out.x[i] / kUnit, out.y[i] / kUnit);
    return result;
}

}  // namespace

Value reducem_safe(const Value& contour_xy, const Value& image_size_xy, const Value& err_thresh_pixel) {
    const double tol = err_thresh_pixel.empty() ? 1.0 : err_thresh_pixel.scalar_value();
    Value out = contour_xy;
    if (contour_xy.rows() >= 1 && !contour_xy.empty()) {
        const detail::XY simplified = simplify_list(detail::xy_from_value(contour_xy), tol);
        if (simplified.size() > 2) out = detail::xy_to_value(simplified);
    }
    if (!image_size_xy.empty() && !out.empty()) {
        if (image_size_xy.numel() < 2) {
            runtime::raise(runtime::ids::index, "Unexpected image_size_xy: expected [width height]");
        }
        const double w = image_size_xy.number_at(0), h = image_size_xy.number_at(1);
        detail::XY xy = detail::xy_from_value(out);
        for (std::size_t i = 0; i < xy.size(); ++i) {
            if (!std::isnan(xy.x[i])) xy.x[i] = std::fmin(std::fmax(xy.x[i], 0.0), w);
            if (!std::isnan(xy.y[i])) xy.y[i] = std::fmin(std::fmax(xy.y[i], 0.0), h);
        }
        out = detail::xy_to_value(xy);
    }
    return out;
}

}  // namespace halqon::geometry

namespace halqon::geometry {

namespace {

// Douglas-Peucker over merged rows [first, last] of (x, y), already scaled,
// appending the kept positions into rows; the caller has written `first`.
void keep_chain(const std::vector<double>& x, const std::vector<double>& y, std::size_t first, std::size_t last,
                double tol2, std::vector<std::size_t>& kept) {
    std::vector<std::pair<std::size_t, std::size_t>> todo{{first, last}};
    while (!todo.empty()) {
        const auto [i, j] = todo.back();
        todo.pop_back();
        if (j - i <= 1) {
            if (j != i) kept.push_back(j);
            continue;
        }
        const double lx = x[j] - x[i], ly = y[j] - y[i];
        const double L2 = lx * lx + ly * ly;
        std::size_t best = i + 1;
        double best_d2 = -1;
        for (std::size_t k = i + 1; k < j; ++k) {
            double d2;
            if (L2 == 0) {
                const double ex = x[k] - x[i], ey = y[k] - y[i];
                d2 = ex * ex + ey * ey;
            } else {
                const double D = lx * (y[k] - y[i]) - ly * (x[k] - x[i]);
                d2 = D * D / L2;
            }
            if (d2 > best_d2) {
                best_d2 = d2;
                best = k;
            }
        }
        if (best_d2 > tol2) {
            todo.push_back({best, j});
            todo.push_back({i, best});
        } else {
            kept.push_back(j);
        }
    }
}

}  // namespace

std::vector<std::size_t> reducem_kept_rows(std::span<const double> x, std::span<const double> y, double tolerance) {
    // The merged rows, scaled as reducem_safe scales them, and where each came from.
    std::vector<std::size_t> from;
    std::vector<double> sx, sy;
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (k + 1 < x.size() && x[k] == x[k + 1] && y[k] == y[k + 1]) continue;
        from.push_back(k);
        sx.push_back(x[k] * kUnit);
        sy.push_back(y[k] * kUnit);
    }
    const std::size_t n = from.size();
    const double t = tolerance * kUnit;
    const double tol2 = t * t;
    std::vector<std::size_t> kept;
    if (n <= 1) return from;
    if (sx[0] == sx[n - 1] && sy[0] == sy[n - 1]) {
        const std::size_t m = n / 2 - 1;  // row floor(n/2), 0-based
        kept.push_back(0);
        keep_chain(sx, sy, 0, m, tol2, kept);
        const std::size_t first_half = kept.size();
        keep_chain(sx, sy, m, n - 1, tol2, kept);
        const std::size_t second_half = kept.size() - first_half + 1;
        if (first_half == 2 && second_half == 2) return {};
    } else {
        kept.push_back(0);
        keep_chain(sx, sy, 0, n - 1, tol2, kept);
    }
    for (std::size_t& k : kept) k = from[k];
    return kept;
}

}  // namespace halqon::geometry
