#include "radio/wall_loss.hpp"

#include <algorithm>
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
    const double* re = rb + m;

    for (std::size_t k = 0; k < p.WallCnt; ++k) {
        const double loss = -p.WallLoss[k];
        std::size_t jlo = 0, jhi = m;  // candidate range [jlo, jhi)
        if (p.plain[k] == 0) {
            if (p.tap[k] == 0) continue;  // an AP on the wall's line is never charged for it
            // Side of the point: h_j = tap * ((nx*X + ny*Y_j) - d) is rounded from
            // monotone steps in Y_j, so {h_j < 0} is a prefix or a suffix of the row.
            const double cx = p.nx[k] * X;
            auto h = [&](std::size_t j) { return p.tap[k] * ((cx + p.ny[k] * Y[j]) - p.d[k]); };
            const bool first_in = h(0) < 0;
            const bool last_in = h(m - 1) < 0;
            if (!first_in && !last_in) continue;
            if (first_in != last_in) {
                // Binary search of the boundary between the two ends.
                std::size_t a = 0, b = m - 1;  // h(a) and h(b) differ in membership
                while (b - a > 1) {
                    const std::size_t mid = a + (b - a) / 2;
                    if ((h(mid) < 0) == first_in) a = mid; else b = mid;
                }
                if (first_in) jhi = a + 1; else jlo = b;
            }
            // Endpoint sides: pdg of endpoint P is, without rounding, the linear
            // function E(r) = run*(Py - Ay) - r*(Px - Ax) of r = rise_j. Its
            // rounding error is below B, so the sign is known where |E| > B.
            Range pos[2], neg[2];
            const double px[2] = {p.x1[k], p.x2[k]};
            const double py[2] = {p.y1[k], p.y2[k]};
            for (int e = 0; e < 2; ++e) {
                const double B = 1e-15 * (rmax * (std::fabs(px[e]) + std::fabs(p.ax)) +
                                          std::fabs(run) * (std::fabs(py[e]) + std::fabs(p.ay))) +
                                 1e-300;
                const double bk = px[e] - p.ax;
                const double ck = py[e] - p.ay;
                if (bk == 0) {
                    const double ec = run * ck;
                    pos[e] = ec > -2 * B ? Range{-kInf, kInf} : Range{kInf, -kInf};
                    neg[e] = ec < 2 * B ? Range{-kInf, kInf} : Range{kInf, -kInf};
                    continue;
                }
                const double root = (run * ck) / bk;
                const double hw = 2 * B / std::fabs(bk) + 1e-14 * std::fabs(root);
                double below = root - hw, above = root + hw;
                if (std::isnan(below) || std::isnan(above)) {
                    below = -kInf;
                    above = kInf;
                }
                // E falls with r when bk > 0.
                if (bk > 0) {
                    pos[e] = {-kInf, above};
                    neg[e] = {below, kInf};
                } else {
                    pos[e] = {below, kInf};
                    neg[e] = {-kInf, above};
                }
            }
            const Range ra = intersect(pos[0], neg[1]);
            const Range rb2 = intersect(neg[0], pos[1]);
            auto to_j = [&](Range r, std::size_t& lo, std::size_t& hi) {
                if (!(r.lo <= r.hi)) {
                    lo = hi = 0;
                    return;
                }
                lo = static_cast<std::size_t>(std::lower_bound(rb, re, r.lo) - rb);
                hi = static_cast<std::size_t>(std::upper_bound(rb, re, r.hi) - rb);
            };
            std::size_t a0, a1, b0, b1;
            to_j(ra, a0, a1);
            to_j(rb2, b0, b1);
            if (a0 >= a1) {
                a0 = b0;
                a1 = b1;
            } else if (b0 < b1) {
                if (b0 <= a1 && a0 <= b1) {
                    a0 = std::min(a0, b0);
                    a1 = std::max(a1, b1);
                } else {
                    // Two separate pieces: test both.
                    const std::size_t s0 = std::max(b0, jlo), s1 = std::min(b1, jhi);
                    for (std::size_t j = s0; j < s1; ++j) {
                        if (crosses(p, k, X, Y[j])) shadow[j] += loss;
                    }
                }
            }
            jlo = std::max(jlo, a0);
            jhi = std::min(jhi, a1);
        }
        for (std::size_t j = jlo; j < jhi; ++j) {
            if (crosses(p, k, X, Y[j])) shadow[j] += loss;
        }
    }
}

}  // namespace halqon::radio
