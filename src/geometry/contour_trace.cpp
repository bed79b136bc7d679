#include "geometry/contour_trace.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "runtime/error.hpp"
#include "runtime/format.hpp"

namespace halqon::geometry::detail {

namespace {

// Cell edges by the grid point they start from: the horizontal edge of (r, c)
// goes to (r, c + 1), the vertical one to (r + 1, c).
struct Grid {
    std::size_t rows, cols;
    std::uint64_t h(std::size_t r, std::size_t c) const { return 2 * (r + c * rows); }
    std::uint64_t v(std::size_t r, std::size_t c) const { return 2 * (r + c * rows) + 1; }
};

struct Seg {
    std::uint64_t from, to;
};

}  // namespace

std::vector<TracedContour> trace_contours(std::span<const double> z, std::size_t R, std::size_t C, double x0,
                                          double y0, std::span<const double> levels, std::size_t max_segments,
                                          const char* too_many_id, const char* too_many_text) {
    std::vector<TracedContour> out;
    if (R < 2 || C < 2 || levels.empty()) return out;
    const Grid g{R, C};
    auto Z = [&](std::size_t r, std::size_t c) { return z[r + c * R]; };
    // Levels a cell crosses: those with min <= level < max of its corners.
    auto range = [&](double lo, double hi, std::size_t& a, std::size_t& b) {
        a = static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), lo) - levels.begin());
        b = static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), hi) - levels.begin());
        if (b < a) b = a;
    };
    auto corners = [&](std::size_t r, std::size_t c, double q[4]) {
        // Counterclockwise with y up: (r, c), (r, c + 1), (r + 1, c + 1), (r + 1, c).
        q[0] = Z(r, c);
        q[1] = Z(r, c + 1);
        q[2] = Z(r + 1, c + 1);
        q[3] = Z(r + 1, c);
    };
    auto lohi = [](const double q[4], double& lo, double& hi) {
        lo = q[0];
        hi = q[0];
        for (int k = 1; k < 4; ++k) {
            lo = std::fmin(lo, q[k]);
            hi = std::fmax(hi, q[k]);
        }
    };

    // Count first, so that no image can make the outlines grow without bound.
    std::vector<std::size_t> per_level(levels.size() + 1, 0);
    std::size_t total = 0;
    for (std::size_t c = 0; c + 1 < C; ++c) {
        for (std::size_t r = 0; r + 1 < R; ++r) {
            double q[4], lo, hi;
            corners(r, c, q);
            lohi(q, lo, hi);
            std::size_t a, b;
            range(lo, hi, a, b);
            for (std::size_t l = a; l < b; ++l) {
                std::size_t crossings = 0;
                for (int k = 0; k < 4; ++k) crossings += (q[k] > levels[l]) != (q[(k + 1) % 4] > levels[l]);
                per_level[l] += crossings / 2;
                total += crossings / 2;
            }
            if (total > max_segments) {
                runtime::raise(too_many_id, too_many_text);
            }
        }
    }
    std::vector<std::size_t> offset(levels.size() + 1, 0);
    for (std::size_t l = 0; l < levels.size(); ++l) offset[l + 1] = offset[l] + per_level[l];
    std::vector<Seg> segs(total);
    std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);

    for (std::size_t c = 0; c + 1 < C; ++c) {
        for (std::size_t r = 0; r + 1 < R; ++r) {
            double q[4], lo, hi;
            corners(r, c, q);
            lohi(q, lo, hi);
            std::size_t a, b;
            range(lo, hi, a, b);
            // The four cell edges in counterclockwise order, from corner k to k + 1.
            const std::uint64_t edge[4] = {g.h(r, c), g.v(r, c + 1), g.h(r + 1, c), g.v(r, c)};
            for (std::size_t l = a; l < b; ++l) {
                const double lev = levels[l];
                bool up[4];
                for (int k = 0; k < 4; ++k) up[k] = q[k] > lev;
                int cross[4], nc = 0;
                for (int k = 0; k < 4; ++k)
                    if (up[k] != up[(k + 1) % 4]) cross[nc++] = k;
                // A contour enters where the boundary, walked counterclockwise, rises
                // across the level, and leaves where it falls: higher values lie on its right.
                auto rising = [&](int k) { return !up[k] && up[(k + 1) % 4]; };
                if (nc == 2) {
                    const int in = rising(cross[0]) ? cross[0] : cross[1];
                    const int outk = in == cross[0] ? cross[1] : cross[0];
                    segs[fill[l]++] = {edge[in], edge[outk]};
                } else if (nc == 4) {
                    const double mean = (q[0] + q[1] + q[2] + q[3]) / 4;
                    const bool join_high = mean > lev;
                    for (int k = 0; k < 4; ++k) {
                        if (!rising(k)) continue;
                        // Separate high corners: leave by the next falling edge
                        // counterclockwise; joined ones: by the previous.
                        const int outk = join_high ? (k + 3) % 4 : (k + 1) % 4;
                        segs[fill[l]++] = {edge[k], edge[outk]};
                    }
                }
            }
        }
    }

    // Where the level crosses an edge.
    auto point = [&](std::uint64_t e, double lev, double& px, double& py) {
        const std::size_t base = static_cast<std::size_t>(e / 2);
        const std::size_t r = base % R, c = base / R;
        const double v0 = Z(r, c);
        if (e % 2 == 0) {
            const double t = (lev - v0) / (Z(r, c + 1) - v0);
            px = x0 + static_cast<double>(c) + t;
            py = y0 + static_cast<double>(r);
        } else {
            const double t = (lev - v0) / (Z(r + 1, c) - v0);
            px = x0 + static_cast<double>(c);
            py = y0 + static_cast<double>(r) + t;
        }
    };

    // Link each level's segments into loops: every crossed edge has one segment
    // leaving it and one arriving.
    const std::uint64_t nedges = 2 * static_cast<std::uint64_t>(R) * C;
    std::vector<std::uint64_t> next(nedges, UINT64_MAX);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const std::size_t s0 = offset[l], s1 = offset[l + 1];
        for (std::size_t s = s0; s < s1; ++s) next[segs[s].from] = segs[s].to;
        for (std::size_t s = s0; s < s1; ++s) {
            const std::uint64_t start = segs[s].from;
            if (next[start] == UINT64_MAX) continue;
            TracedContour tc;
            tc.level_idx = l;
            std::uint64_t e = start;
            while (next[e] != UINT64_MAX) {
                double px, py;
                point(e, levels[l], px, py);
                tc.x.push_back(px);
                tc.y.push_back(py);
                const std::uint64_t n = next[e];
                next[e] = UINT64_MAX;
                e = n;
            }
            // Start at the extreme vertex (smallest x, then smallest y), so that where
            // a loop starts does not depend on the scan.
            std::size_t first = 0;
            for (std::size_t k = 1; k < tc.x.size(); ++k)
                if (tc.x[k] < tc.x[first] || (tc.x[k] == tc.x[first] && tc.y[k] < tc.y[first])) first = k;
            std::rotate(tc.x.begin(), tc.x.begin() + first, tc.x.end());
            std::rotate(tc.y.begin(), tc.y.begin() + first, tc.y.end());
            tc.x.push_back(tc.x.front());
            tc.y.push_back(tc.y.front());
            out.push_back(std::move(tc));
        }
    }
    return out;
}

}  // namespace halqon::geometry::detail
