#include "radio/wall_loss.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The crossing test of wall k for the point (sx, sy), with the operation order
// that fixes its rounding: side of the point, then the endpoints' sides of the
// AP-to-point line as differences of two dot products.
inline bool crosses(const WallPrep& p, std::size_t k, double sx, double sy) {
    const double pdgs = (p.nx[k] * sx + p.ny[k] * sy) - p.d[k];
    if (!(p.tap[k] * pdgs < 0)) return false;
    const double rise = sy - p.ay;
    const double run = sx - p.ax;
    const double pnd = (-rise) * p.ax + run * p.ay;
    const double pdg1 = ((-rise) * p.x1[k] + run * p.y1[k]) - pnd;
    const double pdg2 = ((-rise) * p.x2[k] + run * p.y2[k]) - pnd;
    return pdg1 * pdg2 < 0;
}

struct Range {
    double lo, hi;  // closed; lo > hi is empty
};

Range intersect(Range a, Range b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

// For f true on a prefix [0, t) of [0, n) and false after, returns t. Looks a
// few steps around the guess first (grid rows are evenly spaced, so the guess
// is nearly always within a step), then bisects what is left.
template <class F>
std::size_t partition_near(F f, std::size_t n, double guess) {
    if (n == 0) return 0;
    std::size_t lo = 0, hi = n;  // f holds below lo, fails from hi on
    const double g0 = guess >= 0 ? std::min(guess, static_cast<double>(n - 1)) : 0.0;
    std::size_t g = static_cast<std::size_t>(g0);
    for (int step = 0; step < 3 && lo < hi; ++step) {
        if (f(g)) {
            lo = g + 1;
            if (lo >= hi) break;
            g = lo;
        } else {
            hi = g;
            if (hi <= lo) break;
            g = hi - 1;
        }
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (f(mid)) lo = mid + 1; else hi = mid;
    }
    return lo;
}

}  // namespace

Value wall_build_pn(const Value& Walls) {
    const std::size_t n = Walls.rows();
    if (n == 0 || Walls.empty()) return Value();
    const Value w = runtime::to_double(Walls);
    if (w.numel() / n < 4) {
        runtime::raise(runtime::ids::index, "Unexpected Walls: expected columns x1, x2, y1, y2; observed " +
                                                w.dims().to_string());
    }
    const auto v = w.view<double>();
    Value pn = Value::zeros(n, 3);
    auto o = pn.mutable_view<double>();
    for (std::size_t i = 0; i < n; ++i) {
        const double rise = v(i, 3) - v(i, 2);
        const double run = v(i, 1) - v(i, 0);
        const double len = std::sqrt(rise * rise + run * run);
        const double nx = rise / len;
        const double ny = (-run) / len;
        o(i, 0) = nx;
        o(i, 1) = ny;
        o(i, 2) = v(i, 0) * nx + v(i, 2) * ny;
    }
    return pn;
}

WallPrep wall_init(const Value& Walls, double ax, double ay, double FreqForCalc) {
    const std::size_t n = Walls.rows();
    if (n == 0 || Walls.empty()) {
        runtime::raise(runtime::ids::index, "Unexpected Walls: expected at least one wall; observed " +
                                                Walls.dims().to_string());
    }
    const Value w = runtime::to_double(Walls);
    if (w.numel() / n < 5) {
        runtime::raise(runtime::ids::index, "Unexpected Walls: expected columns x1, x2, y1, y2 and type; observed " +
                                                w.dims().to_string());
    }
    const auto v = w.view<double>();
    const Value pn_value = wall_build_pn(w);
    const auto pn = pn_value.view<double>();
    WallPrep p;
    p.WallCnt = n;
    p.ax = ax;
    p.ay = ay;
    p.WallLoss.resize(n);
    p.x1.resize(n);
    p.y1.resize(n);
    p.x2.resize(n);
    p.y2.resize(n);
    p.nx.resize(n);
    p.ny.resize(n);
    p.d.resize(n);
    p.tap.resize(n);
    p.plain.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        p.WallLoss[i] = wall_get_transmission(v(i, 4), FreqForCalc);
        p.x1[i] = v(i, 0);
        p.y1[i] = v(i, 2);
        p.x2[i] = v(i, 1);
        p.y2[i] = v(i, 3);
        p.nx[i] = pn(i, 0);
        p.ny[i] = pn(i, 1);
        p.d[i] = pn(i, 2);
        p.tap[i] = (p.nx[i] * ax + p.ny[i] * ay) - p.d[i];
        const double vals[] = {p.x1[i], p.y1[i], p.x2[i], p.y2[i], p.nx[i], p.ny[i], p.d[i], p.tap[i], ax, ay};
        bool finite = true;
        for (double x : vals) finite = finite && std::isfinite(x);
        p.plain[i] = finite ? 0 : 1;
    }
    return p;
}

void wall_get_loss(const WallPrep& prep, std::span<const double> px, std::span<const double> py,
                   std::span<double> shadow) {
    if (px.size() != py.size() || shadow.size() != px.size()) {
        runtime::raise(runtime::ids::dims, "Unexpected ps: expected one x and one y per point");
    }
    std::fill(shadow.begin(), shadow.end(), 0.0);
    for (std::size_t k = 0; k < prep.WallCnt; ++k) {
        const double loss = -prep.WallLoss[k];
        for (std::size_t j = 0; j < px.size(); ++j) {
            if (crosses(prep, k, px[j], py[j])) shadow[j] += loss;
        }
    }
}

WallRowLoss::WallRowLoss(const WallPrep& prep) : prep_(prep), cones_(prep.WallCnt) {
    for (std::size_t k = 0; k < prep.WallCnt; ++k) {
        if (prep.plain[k] != 0) continue;
        Cone& c = cones_[k];
        const double ex[2] = {prep.x1[k], prep.x2[k]};
        const double ey[2] = {prep.y1[k], prep.y2[k]};
        bool ok = true;
        double bk[2];
        for (int e = 0; e < 2; ++e) {
            bk[e] = ex[e] - prep.ax;
            const double ck = ey[e] - prep.ay;
            c.s[e] = ck / bk[e];
            c.g[e] = (std::fabs(ex[e]) + std::fabs(prep.ax) + std::fabs(ey[e]) + std::fabs(prep.ay) + 1) / std::fabs(bk[e]);
            ok = ok && bk[e] != 0 && std::isfinite(c.s[e]) && std::isfinite(c.g[e]);
        }
        c.kind = !ok ? 0 : (bk[0] > 0) == (bk[1] > 0) ? 1 : 2;
    }
}

void WallRowLoss::operator()(double X, std::span<const double> Y, std::span<double> shadow) {
    const WallPrep& p = prep_;
    const std::size_t m = Y.size();
    if (shadow.size() != m) runtime::raise(runtime::ids::dims, "Unexpected shadow: expected one value per point");
    std::fill(shadow.begin(), shadow.end(), 0.0);
    if (m == 0) return;

    // The search below relies on finite, non-decreasing y; anything else gets
    // the full test.
    bool ordered = std::isfinite(X) && std::isfinite(p.ax) && std::isfinite(p.ay);
    for (std::size_t j = 0; ordered && j < m; ++j) {
        ordered = std::isfinite(Y[j]) && (j == 0 || Y[j - 1] <= Y[j]);
    }
    if (!ordered) {
        for (std::size_t k = 0; k < p.WallCnt; ++k) {
            const double loss = -p.WallLoss[k];
            for (std::size_t j = 0; j < m; ++j) {
                if (crosses(p, k, X, Y[j])) shadow[j] += loss;
            }
        }
        return;
    }

    // rise_j = Y_j - Ay as the test rounds it; non-decreasing with j.
    rise_.resize(m);
    for (std::size_t j = 0; j < m; ++j) rise_[j] = Y[j] - p.ay;
    const double run = X - p.ax;
    const double rmax = std::max(std::fabs(rise_.front()), std::fabs(rise_.back()));
    const double* rb = rise_.data();
    const double step = m > 1 ? (rb[m - 1] - rb[0]) / static_cast<double>(m - 1) : 0.0;
    auto guess_of = [&](double r) { return (r - rb[0]) / step; };
    // First j with rise_j >= v, and first with rise_j > v.
    auto lower = [&](double v) { return partition_near([&](std::size_t j) { return rb[j] < v; }, m, guess_of(v)); };
    auto upper = [&](double v) { return partition_near([&](std::size_t j) { return rb[j] <= v; }, m, guess_of(v)); };

    for (std::size_t k = 0; k < p.WallCnt; ++k) {
        const double loss = -p.WallLoss[k];
        std::size_t jlo = 0, jhi = m;  // candidate range [jlo, jhi)
        if (p.plain[k] == 0) {
            if (p.tap[k] == 0) continue;  // an AP on the wall's line is never charged for it
            // The rises where the endpoints' sides may differ lie within the
            // roots run * slope of the two endpoints, widened by far more than
            // the bounds used below (1e-9 against 1e-14 relative): with both
            // beside the row's rises, no bin of the row is charged.
            if (const Cone& c = cones_[k]; c.kind != 0) {
                const double r0 = run * c.s[0], r1 = run * c.s[1];
                const double base = rmax + std::fabs(run);
                const double w0 = 1e-9 * (base * c.g[0] + std::fabs(r0)) + 1e-140 * c.g[0];
                const double w1 = 1e-9 * (base * c.g[1] + std::fabs(r1)) + 1e-140 * c.g[1];
                const double lo = std::min(r0 - w0, r1 - w1), hi = std::max(r0 + w0, r1 + w1);
                const double gap_lo = std::min(r0 + w0, r1 + w1), gap_hi = std::max(r0 - w0, r1 - w1);
                if (c.kind == 1 ? (hi < rb[0] || lo > rb[m - 1]) : (gap_lo < rb[0] && gap_hi > rb[m - 1])) continue;
            }
            // Side of the point: h_j = tap * ((nx*X + ny*Y_j) - d) is rounded from
            // monotone steps in Y_j, so {h_j < 0} is a prefix or a suffix of the row.
            const double cx = p.nx[k] * X;
            auto h = [&](std::size_t j) { return p.tap[k] * ((cx + p.ny[k] * Y[j]) - p.d[k]); };
            const bool first_in = h(0) < 0;
            const bool last_in = h(m - 1) < 0;
            if (!first_in && !last_in) continue;
            // Endpoint sides: pdg of endpoint P is, without rounding, the linear
            // function E(r) = run*(Py - Ay) - r*(Px - Ax) of r = rise_j, and its
            // rounding error stays below B: where |E| > B the rounded sign is E's.
            // B is never below 1e-150, so a product of two such pdg cannot underflow.
            Range may_pos[2], may_neg[2], is_pos[2], is_neg[2];
            const double ex[2] = {p.x1[k], p.x2[k]};
            const double ey[2] = {p.y1[k], p.y2[k]};
            for (int e = 0; e < 2; ++e) {
                const double B = 1e-15 * (rmax * (std::fabs(ex[e]) + std::fabs(p.ax)) +
                                          std::fabs(run) * (std::fabs(ey[e]) + std::fabs(p.ay))) +
                                 1e-150;
                const double bk = ex[e] - p.ax;
                const double ck = ey[e] - p.ay;
                constexpr Range all{-kInf, kInf}, none{kInf, -kInf};
                if (bk == 0) {
                    const double ec = run * ck;
                    may_pos[e] = ec > -2 * B ? all : none;
                    may_neg[e] = ec < 2 * B ? all : none;
                    is_pos[e] = ec > 2 * B ? all : none;
                    is_neg[e] = ec < -2 * B ? all : none;
                    continue;
                }
                const double root = (run * ck) / bk;
                const double hw = 2 * B / std::fabs(bk) + 1e-14 * std::fabs(root);
                double below = root - hw, above = root + hw;
                if (std::isnan(below) || std::isnan(above)) {
                    may_pos[e] = may_neg[e] = all;
                    is_pos[e] = is_neg[e] = none;
                    continue;
                }
                // E falls with r when bk > 0. The certain sets are open, the
                // possible ones closed.
                if (bk > 0) {
                    may_pos[e] = {-kInf, above};
                    may_neg[e] = {below, kInf};
                    is_pos[e] = {-kInf, below};
                    is_neg[e] = {above, kInf};
                } else {
                    may_pos[e] = {below, kInf};
                    may_neg[e] = {-kInf, above};
                    is_pos[e] = {above, kInf};
                    is_neg[e] = {-kInf, below};
                }
            }
            // Endpoints on opposite sides: first positive and second negative, or
            // the reverse. A wall whose possible ranges both miss the row's
            // rises shadows none of its bins (the searches below would find
            // them empty): most walls, for most rows.
            Range may[2] = {intersect(may_pos[0], may_neg[1]), intersect(may_neg[0], may_pos[1])};
            for (Range& r : may) {
                if (!(r.lo <= r.hi && r.hi >= rb[0] && r.lo <= rb[m - 1])) r = {kInf, -kInf};
            }
            if (!(may[0].lo <= may[0].hi) && !(may[1].lo <= may[1].hi)) continue;
            if (first_in != last_in) {
                // The boundary, searched from where the wall's line meets the row.
                const double y0 = (p.d[k] - cx) / p.ny[k];
                const std::size_t t =
                    partition_near([&](std::size_t j) { return (h(j) < 0) == first_in; }, m, (y0 - Y[0]) / step);
                if (first_in) jhi = t; else jlo = t;
            }
            // Where that is certain the loss is added without the test; in the
            // bands around the roots the test decides.
            std::array<std::size_t, 2> test[4];
            std::size_t ntest = 0;
            for (int combo = 0; combo < 2; ++combo) {
                if (!(may[combo].lo <= may[combo].hi)) continue;
                const Range sure = combo == 0 ? intersect(is_pos[0], is_neg[1]) : intersect(is_neg[0], is_pos[1]);
                std::size_t t0 = lower(may[combo].lo);
                std::size_t t1 = upper(may[combo].hi);
                t0 = std::max(t0, jlo);
                t1 = std::min(t1, jhi);
                if (t0 >= t1) continue;
                std::size_t c0 = t1, c1 = t1;
                if (sure.lo < sure.hi) {
                    c0 = upper(sure.lo);
                    c1 = lower(sure.hi);
                    c0 = std::clamp(c0, t0, t1);
                    c1 = std::clamp(c1, c0, t1);
                }
                for (std::size_t j = c0; j < c1; ++j) shadow[j] += loss;
                if (c0 == c1) c0 = c1 = t1;
                if (t0 < c0) test[ntest++] = {t0, c0};
                if (c1 < t1) test[ntest++] = {c1, t1};
            }
            // The uncertain bands of the two cases may overlap: test each bin once.
            for (std::size_t q = 1; q < ntest; ++q) {
                for (std::size_t r = q; r > 0 && test[r][0] < test[r - 1][0]; --r) std::swap(test[r], test[r - 1]);
            }
            std::size_t done = 0;
            for (std::size_t q = 0; q < ntest; ++q) {
                for (std::size_t j = std::max(test[q][0], done); j < test[q][1]; ++j) {
                    if (crosses(p, k, X, Y[j])) shadow[j] += loss;
                }
                done = std::max(done, test[q][1]);
            }
            continue;
        }
        for (std::size_t j = 0; j < m; ++j) {
            if (crosses(p, k, X, Y[j])) shadow[j] += loss;
        }
    }
}

}  // namespace halqon::radio
