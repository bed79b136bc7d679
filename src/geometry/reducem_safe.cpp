#include "geometry/reducem_safe.hpp"

#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

// The simplification works on coordinates scaled by this factor.
constexpr double kUnit = 1e-6;

using detail::ReduceScratch;

void reset(detail::XY& xy) {
    xy.x.clear();
    xy.y.clear();
}

// The steps of Douglas-Peucker on a chain of at most N rows: never more than N
// pending at once, as every step that splits takes one off and puts two shorter on.
template <std::size_t N>
struct FixedStack {
    // Left unset: only the pushed steps are read.
    std::size_t i[N], j[N];
    std::size_t n = 0;
    void assign(std::size_t, std::pair<std::size_t, std::size_t> p) {
        n = 0;
        push_back(p);
    }
    bool empty() const { return n == 0; }
    std::pair<std::size_t, std::size_t> back() const { return {i[n - 1], j[n - 1]}; }
    void pop_back() { --n; }
    void push_back(std::pair<std::size_t, std::size_t> p) {
        i[n] = p.first;
        j[n] = p.second;
        ++n;
    }
};

// Douglas-Peucker over rows [first, last] of (x, y), calling keep(j) for each
// kept row after `first`, in order. An explicit stack of (i, j) steps keeps long
// chains from exhausting the call stack.
// Stack: a vector of (i, j) pairs or FixedStack.
template <class Stack, class Keep>
void douglas_peucker(std::span<const double> x, std::span<const double> y, std::size_t first,
                     std::size_t last, double tol2, Stack& todo, Keep&& keep) {
    todo.assign(1, {first, last});
    while (!todo.empty()) {
        const auto [i, j] = todo.back();
        todo.pop_back();
        if (j - i <= 1) {
            if (j != i) keep(j);
            continue;
        }
        const double lx = x[j] - x[i], ly = y[j] - y[i];
        const double L2 = lx * lx + ly * ly;
        std::size_t best = i + 1;
        double best_d2 = -1;
        for (std::size_t k = i + 1; k < j; ++k) {
            double d2;
            if (L2 == 0) {
                // Both ends coincide: measure the distance to that point.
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
            keep(j);
        }
    }
}

// Douglas-Peucker on rows [i, j] of (x, y): appends the kept rows to out.
void simplify_chain(std::span<const double> x, std::span<const double> y, double tol2, detail::XY& out,
                    ReduceScratch& scratch) {
    // Of consecutive equal rows only the last stays.
    std::vector<double>& cx = scratch.chain.x;
    std::vector<double>& cy = scratch.chain.y;
    cx.clear();
    cy.clear();
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (k + 1 < x.size() && x[k] == x[k + 1] && y[k] == y[k + 1]) continue;
        cx.push_back(x[k]);
        cy.push_back(y[k]);
    }
    if (cx.empty()) return;
    out.push(cx[0], cy[0]);
    douglas_peucker(cx, cy, 0, cx.size() - 1, tol2, scratch.todo, [&](std::size_t j) { out.push(cx[j], cy[j]); });
}

// False when the contour is dropped (a closed contour that reduces to nothing).
bool simplify_contour(std::span<const double> x, std::span<const double> y, double tol2, detail::XY& out,
                      ReduceScratch& scratch) {
    const std::size_t n = x.size();
    if (n <= 1) {
        for (std::size_t k = 0; k < n; ++k) out.push(x[k], y[k]);
        return true;
    }
    if (x[0] == x[n - 1] && y[0] == y[n - 1]) {
        const std::size_t m = n / 2;  // row m (1-based) is index m - 1
        detail::XY& first = scratch.first;
        detail::XY& second = scratch.second;
        reset(first);
        reset(second);
        simplify_chain(x.first(m), y.first(m), tol2, first, scratch);
        simplify_chain(x.subspan(m - 1), y.subspan(m - 1), tol2, second, scratch);
        if (first.size() == 2 && second.size() == 2) return false;
        out.x.insert(out.x.end(), first.x.begin(), first.x.end());
        out.y.insert(out.y.end(), first.y.begin(), first.y.end());
        if (!second.empty()) {
            out.x.insert(out.x.end(), second.x.begin() + 1, second.x.end());
            out.y.insert(out.y.end(), second.y.begin() + 1, second.y.end());
        }
        return true;
    }
    simplify_chain(x, y, tol2, out, scratch);
    return true;
}

// The simplified list of (x, y), written to result.
void simplify_list(std::span<const double> x, std::span<const double> y, double tol, detail::XY& result,
                   ReduceScratch& scratch) {
    detail::XY& scaled = scratch.scaled;
    scaled.x.resize(x.size());
    scaled.y.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        scaled.x[i] = x[i] * kUnit;
        scaled.y[i] = y[i] * kUnit;
    }
    const double t = tol * kUnit;
    const double tol2 = t * t;

    const std::size_t n = scaled.size();
    const bool leading = n > 0 && std::isnan(scaled.x[0]);
    const bool trailing = n > 1 && std::isnan(scaled.x[n - 1]);
    const std::size_t b = leading ? 1 : 0;
    const std::size_t e = trailing ? n - 1 : n;

    detail::XY& out = scratch.out;
    reset(out);
    out.push_nan_row();
    const std::span<const double> sx(scaled.x), sy(scaled.y);
    std::size_t begin = b;
    for (std::size_t i = b; i <= e; ++i) {
        if (i < e && !std::isnan(sx[i])) continue;
        // A dropped contour takes its separator with it.
        if (simplify_contour(sx.subspan(begin, i - begin), sy.subspan(begin, i - begin), tol2, out, scratch)) {
            out.push_nan_row();
        }
        begin = i + 1;
    }
    reset(result);
    const std::size_t ob = leading ? 0 : 1;
    const std::size_t oe = trailing ? out.size() : out.size() - 1;
    for (std::size_t i = ob; i < oe; ++i) result.push(out.x[i] / kUnit, out.y[i] / kUnit);
}

// v within [0, top], as fmin(fmax(v, 0), top) gives it; NaN stays. The common
// cases are decided here; zeros and sizes of zero or less take the library's
// way, whose sign of zero is its own.
double clamp_to(double v, double top) {
    if (!(top <= 0)) {
        if (v > 0) return v > top ? top : v;
        if (v < 0) return 0.0;
    }
    return std::isnan(v) ? v : std::fmin(std::fmax(v, 0.0), top);
}

void clamp(detail::XY& xy, double w, double h) {
    for (std::size_t i = 0; i < xy.size(); ++i) {
        xy.x[i] = clamp_to(xy.x[i], w);
        xy.y[i] = clamp_to(xy.y[i], h);
    }
}

// True when simplifying the closed contour (x, y) would drop it, the way
// simplify_list does it, decided without copies: no NaN separators, both halves
// keep two distinct rows, and no row lies beyond the tolerance from the chord of
// its half (the same arithmetic as simplify_chain, so the same decision). Small
// outlines, the most numerous, take this way.
bool drops_whole(std::span<const double> x, std::span<const double> y, double tol) {
    const std::size_t n = x.size();
    if (n <= 2 || x[0] != x[n - 1] || y[0] != y[n - 1]) return false;
    for (std::size_t k = 0; k < n; ++k)
        if (std::isnan(x[k])) return false;
    const double t = tol * kUnit;
    const double tol2 = t * t;
    const std::size_t m = n / 2;
    // Rows [lo, hi] of one half; both halves share the chord from row 0 to row m - 1.
    auto half_drops = [&](std::size_t lo, std::size_t hi) {
        bool distinct = false;
        for (std::size_t k = lo; k < hi; ++k)
            if (x[k] != x[k + 1] || y[k] != y[k + 1]) distinct = true;
        if (!distinct) return false;
        const double xi = x[lo] * kUnit, yi = y[lo] * kUnit;
        const double lx = x[hi] * kUnit - xi, ly = y[hi] * kUnit - yi;
        const double L2 = lx * lx + ly * ly;
        for (std::size_t k = lo + 1; k < hi; ++k) {
            const double ex = x[k] * kUnit - xi, ey = y[k] * kUnit - yi;
            double d2;
            if (L2 == 0) {
                d2 = ex * ex + ey * ey;
            } else {
                const double D = lx * ey - ly * ex;
                d2 = D * D / L2;
            }
            if (d2 > tol2) return false;
        }
        return true;
    };
    return half_drops(0, m - 1) && half_drops(m - 1, n - 1);
}

// reducem_into for one closed contour free of NaN and of repeated rows, the
// shape of nearly every traced outline: the same arithmetic as simplify_list
// and clamp, without the separator rows, the chain copies and a pass per step.
// False, with no result, for a contour of another shape. The working rows
// sx, sy and kept and the result out_x, out_y have room for x.size() rows;
// todo is a stack of Douglas-Peucker steps.
template <class Stack>
bool reduce_closed_into(std::span<const double> x, std::span<const double> y, const double* image_size_xy,
                        double tol, double* sx, double* sy, std::size_t* kept, Stack& todo, double* out_x,
                        double* out_y, std::size_t& rows) {
    const std::size_t n = x.size();
    if (n < 3) return false;
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i) {
        sx[i] = x[i] * kUnit;
        sy[i] = y[i] * kUnit;
        plain &= !std::isnan(sx[i]) && !std::isnan(sy[i]);
    }
    for (std::size_t i = 0; i + 1 < n; ++i) plain &= sx[i] != sx[i + 1] || sy[i] != sy[i + 1];
    if (!plain || sx[0] != sx[n - 1] || sy[0] != sy[n - 1]) return false;
    const double t = tol * kUnit;
    const double tol2 = t * t;

    // Two chains cut at row floor(n/2): rows [0, m) and [m - 1, n).
    const std::size_t m = n / 2;
    const std::span<const double> cx(sx, n), cy(sy, n);
    std::size_t k = 1;
    kept[0] = 0;
    auto chain = [&](std::size_t first, std::size_t last) {
        if (last - first <= 1) {
            if (last != first) kept[k++] = last;
        } else {
            douglas_peucker(cx, cy, first, last, tol2, todo, [&](std::size_t j) { kept[k++] = j; });
        }
    };
    chain(0, m - 1);
    const std::size_t first_half = k;
    chain(m - 1, n - 1);
    // A contour whose halves keep only their ends is dropped, and a result of
    // two rows or fewer is no simplification: the input stays.
    const bool simplified = !(first_half == 2 && k - first_half + 1 == 2) && k > 2;
    rows = simplified ? k : n;
    const bool frame = image_size_xy != nullptr;
    const double w = frame ? image_size_xy[0] : 0, h = frame ? image_size_xy[1] : 0;
    for (std::size_t i = 0; i < rows; ++i) {
        double vx, vy;
        if (simplified) {
            vx = sx[kept[i]] / kUnit;
            vy = sy[kept[i]] / kUnit;
        } else {
            vx = x[i];
            vy = y[i];
        }
        out_x[i] = frame ? clamp_to(vx, w) : vx;
        out_y[i] = frame ? clamp_to(vy, h) : vy;
    }
    return true;
}

// The working rows in the caller's scratch, for a contour of any length.
bool reduce_closed(std::span<const double> x, std::span<const double> y, const double* image_size_xy, double tol,
                   detail::XY& out, ReduceScratch& scratch) {
    const std::size_t n = x.size();
    if (scratch.scaled.x.size() < n) {
        scratch.scaled.x.resize(n);
        scratch.scaled.y.resize(n);
    }
    if (scratch.kept.size() < n) scratch.kept.resize(n);
    out.x.resize(n);
    out.y.resize(n);
    std::size_t rows = 0;
    const bool done = reduce_closed_into(x, y, image_size_xy, tol, scratch.scaled.x.data(), scratch.scaled.y.data(),
                                         scratch.kept.data(), scratch.todo, out.x.data(), out.y.data(), rows);
    out.x.resize(rows);
    out.y.resize(rows);
    return done;
}

// True when reduce_closed_into would give the closed five-row contour (x, y)
// back as it is: the loop round an isolated point, most of the outlines
// traced. Its first half, rows 0 and 1, keeps both ends, so the second, rows 1
// to 4, decides: it keeps only its ends when rows 2 and 3 both lie within the
// tolerance of the chord from row 1 to row 4. A correctly rounded division by
// L2 > 0 keeps the order of what it divides, so the farther of the two takes
// one division.
bool five_rows_unchanged(std::span<const double> x, std::span<const double> y, double tol) {
    double sx[5], sy[5];
    bool plain = true;
    for (std::size_t i = 0; i < 5; ++i) {
        sx[i] = x[i] * kUnit;
        sy[i] = y[i] * kUnit;
        plain &= (sx[i] == sx[i]) & (sy[i] == sy[i]);
    }
    for (std::size_t i = 0; i < 4; ++i) plain &= (sx[i] != sx[i + 1]) | (sy[i] != sy[i + 1]);
    plain &= (sx[0] == sx[4]) & (sy[0] == sy[4]);
    const double lx = sx[4] - sx[1], ly = sy[4] - sy[1];
    const double L2 = lx * lx + ly * ly;
    if (!plain || !(L2 > 0)) return false;
    const double D2 = lx * (sy[2] - sy[1]) - ly * (sx[2] - sx[1]);
    const double D3 = lx * (sy[3] - sy[1]) - ly * (sx[3] - sx[1]);
    const double A = D2 * D2, B = D3 * D3;
    const double t = tol * kUnit;
    return (A > B ? A : B) / L2 <= t * t;
}

}  // namespace

namespace detail {

void reducem_into(std::span<const double> x, std::span<const double> y, const double* image_size_xy, double tol,
                  XY& out, ReduceScratch& scratch) {
    if (reduce_closed(x, y, image_size_xy, tol, out, scratch)) return;
    bool simplified = false;
    if (!x.empty() && !drops_whole(x, y, tol)) {
        simplify_list(x, y, tol, out, scratch);
        simplified = out.size() > 2;
    }
    if (!simplified) {
        out.x.assign(x.begin(), x.end());
        out.y.assign(y.begin(), y.end());
    }
    if (image_size_xy) clamp(out, image_size_xy[0], image_size_xy[1]);
}

// The working rows in fixed arrays, for a contour of at most kSmallRows rows:
// nothing to size or grow.
bool reducem_small(std::span<const double> x, std::span<const double> y, const double* image_size_xy, double tol,
                   double* out_x, double* out_y, std::size_t& rows) {
    constexpr std::size_t N = kSmallRows;
    if (x.size() > N) return false;
    if (x.size() == 5 && five_rows_unchanged(x, y, tol)) {
        const bool frame = image_size_xy != nullptr;
        const double w = frame ? image_size_xy[0] : 0, h = frame ? image_size_xy[1] : 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            out_x[i] = frame ? clamp_to(x[i], w) : x[i];
            out_y[i] = frame ? clamp_to(y[i], h) : y[i];
        }
        rows = x.size();
        return true;
    }
    double sx[N], sy[N];
    std::size_t kept[N];
    FixedStack<N> todo;
    return reduce_closed_into(x, y, image_size_xy, tol, sx, sy, kept, todo, out_x, out_y, rows);
}

}  // namespace detail

Value reducem_safe(const Value& contour_xy, const Value& image_size_xy, const Value& err_thresh_pixel) {
    const double tol = err_thresh_pixel.empty() ? 1.0 : err_thresh_pixel.scalar_value();
    Value out = contour_xy;
    if (contour_xy.rows() >= 1 && !contour_xy.empty()) {
        const detail::XY in = detail::xy_from_value(contour_xy);
        detail::XY simplified;
        detail::ReduceScratch scratch;
        simplify_list(in.x, in.y, tol, simplified, scratch);
        if (simplified.size() > 2) out = detail::xy_to_value(simplified);
    }
    if (!image_size_xy.empty() && !out.empty()) {
        if (image_size_xy.numel() < 2) {
            runtime::raise(runtime::ids::index, "Unexpected image_size_xy: expected [width height]");
        }
        detail::XY xy = detail::xy_from_value(out);
        clamp(xy, image_size_xy.number_at(0), image_size_xy.number_at(1));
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
    std::vector<std::pair<std::size_t, std::size_t>> todo;
    douglas_peucker(x, y, first, last, tol2, todo, [&](std::size_t j) { kept.push_back(j); });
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
