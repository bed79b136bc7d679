#include "geometry/contour_trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"

namespace halqon::geometry::detail {

namespace {

// The pieces of contour in one cell, by which of its corners lie above the level
// (bit k for corner k, counterclockwise): the edge each enters by and the edge it
// leaves by, edge k running from corner k to corner k + 1.
struct CellCase {
    int n;
    int in[2], out[2];
};

constexpr std::array<CellCase, 16> cell_cases(bool join_high) {
    std::array<CellCase, 16> cases{};
    for (unsigned code = 0; code < 16; ++code) {
        bool up[4] = {};
        for (int k = 0; k < 4; ++k) up[k] = (code >> k) & 1;
        int cross[4] = {}, nc = 0;
        for (int k = 0; k < 4; ++k)
            if (up[k] != up[(k + 1) % 4]) cross[nc++] = k;
        // A contour enters where the boundary, walked counterclockwise, rises
        // across the level, and leaves where it falls: higher values lie on its right.
        auto rising = [&](int k) { return !up[k] && up[(k + 1) % 4]; };
        CellCase& cc = cases[code];
        if (nc == 2) {
            cc.n = 1;
            cc.in[0] = rising(cross[0]) ? cross[0] : cross[1];
            cc.out[0] = cc.in[0] == cross[0] ? cross[1] : cross[0];
        } else if (nc == 4) {
            for (int k = 0; k < 4; ++k) {
                if (!rising(k)) continue;
                // Separate high corners: leave by the next falling edge
                // counterclockwise; joined ones: by the previous.
                cc.in[cc.n] = k;
                cc.out[cc.n] = join_high ? (k + 3) % 4 : (k + 1) % 4;
                ++cc.n;
            }
        }
    }
    return cases;
}

// A saddle cell joins its high corners when the mean of its corners lies above the level.
constexpr std::array<CellCase, 16> kSeparate = cell_cases(false);
constexpr std::array<CellCase, 16> kJoined = cell_cases(true);

// Grid points and cells are numbered p = r + c * rows (a cell by its corner of
// smallest r and c). The horizontal edge of p, 2 p, runs to (r, c + 1); the
// vertical edge, 2 p + 1, to (r + 1, c). I is wide enough for every edge number.
template <class I>
void trace_with(std::span<const double> z, std::size_t R, std::size_t C, double x0, double y0,
                std::span<const double> levels, std::size_t max_segments, const char* too_many_id,
                const char* too_many_text, const ContourSink& emit, const std::function<void(std::size_t)>& expect) {
    constexpr I kNone = std::numeric_limits<I>::max();
    const std::size_t L = levels.size();

    // The levels a cell crosses: those with min <= level < max of its corners.
    auto crossed = [&](std::size_t p) {
        const double q0 = z[p], q1 = z[p + R], q2 = z[p + R + 1], q3 = z[p + 1];
        const double lo = std::fmin(std::fmin(q0, q1), std::fmin(q2, q3));
        const double hi = std::fmax(std::fmax(q0, q1), std::fmax(q2, q3));
        const auto a = static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), lo) - levels.begin());
        const auto b = static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), hi) - levels.begin());
        return std::pair{a, std::max(a, b)};
    };

    // First sweep: how many cells cross each level. Every such cell holds at
    // least one piece of contour, so the count bounds the work before any is done.
    std::vector<std::ptrdiff_t> diff(L + 1, 0);
    std::size_t crossings = 0;
    for (std::size_t c = 0; c + 1 < C; ++c) {
        for (std::size_t r = 0; r + 1 < R; ++r) {
            const auto [a, b] = crossed(r + c * R);
            ++diff[a];
            --diff[b];
            crossings += b - a;
        }
        if (crossings > max_segments) runtime::raise(too_many_id, too_many_text);
    }
    if (expect) expect(crossings);
    std::vector<std::size_t> offset(L + 1, 0);
    std::ptrdiff_t running = 0;
    for (std::size_t l = 0; l < L; ++l) {
        running += diff[l];
        offset[l + 1] = offset[l] + static_cast<std::size_t>(running);
    }

    // Second sweep: the cells of each level, in scan order.
    std::vector<I> cells;
    runtime::reserve_large(cells, crossings);
    cells.resize(crossings);
    {
        std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
        for (std::size_t c = 0; c + 1 < C; ++c) {
            for (std::size_t r = 0; r + 1 < R; ++r) {
                const std::size_t p = r + c * R;
                const auto [a, b] = crossed(p);
                for (std::size_t l = a; l < b; ++l) cells[fill[l]++] = static_cast<I>(p);
            }
        }
    }

    // The column of a grid point by a multiplication, corrected to the exact
    // quotient: an integer division per vertex would cost more than the rest.
    const double inv_rows = 1.0 / static_cast<double>(R);
    auto column = [&](std::size_t p) {
        auto c = static_cast<std::size_t>(static_cast<double>(p) * inv_rows);
        while (c > 0 && c * R > p) --c;
        while ((c + 1) * R <= p) ++c;
        return c;
    };

    // Where the level crosses an edge.
    auto point = [&](I e, double lev, double& px, double& py) {
        const std::size_t p = static_cast<std::size_t>(e / 2);
        const std::size_t c = column(p), r = p - c * R;
        const double v0 = z[p];
        if (e % 2 == 0) {
            px = x0 + static_cast<double>(c) + (lev - v0) / (z[p + R] - v0);
            py = y0 + static_cast<double>(r);
        } else {
            px = x0 + static_cast<double>(c);
            py = y0 + static_cast<double>(r) + (lev - v0) / (z[p + 1] - v0);
        }
    };

    // Each level's pieces are joined into loops through a table keyed by the edge
    // a piece enters by: every crossed edge has one piece leaving it and one
    // arriving. Walking a loop empties its entries, so the table is clean for the
    // next level.
    std::vector<I> next(2 * R * C, kNone);
    std::vector<std::pair<I, I>> segs;
    std::vector<double> vx, vy;
    std::size_t made = 0;
    for (std::size_t l = 0; l < L; ++l) {
        const double lev = levels[l];
        segs.clear();
        for (std::size_t s = offset[l]; s < offset[l + 1]; ++s) {
            const std::size_t p = cells[s];
            // Corners counterclockwise with y up: (r, c), (r, c + 1), (r + 1, c + 1), (r + 1, c);
            // edge k runs from corner k to corner k + 1.
            const double q0 = z[p], q1 = z[p + R], q2 = z[p + R + 1], q3 = z[p + 1];
            const unsigned code = unsigned{q0 > lev} | unsigned{q1 > lev} << 1 | unsigned{q2 > lev} << 2 |
                                  unsigned{q3 > lev} << 3;
            const bool saddle = code == 5 || code == 10;
            const CellCase& cc = saddle && (q0 + q1 + q2 + q3) / 4 > lev ? kJoined[code] : kSeparate[code];
            const I edge[4] = {static_cast<I>(2 * p), static_cast<I>(2 * (p + R) + 1), static_cast<I>(2 * (p + 1)),
                               static_cast<I>(2 * p + 1)};
            for (int m = 0; m < cc.n; ++m) segs.emplace_back(edge[cc.in[m]], edge[cc.out[m]]);
        }
        made += segs.size();
        if (made > max_segments) runtime::raise(too_many_id, too_many_text);

        for (const auto& [from, to] : segs) next[from] = to;
        for (const auto& seg : segs) {
            I e = seg.first;
            if (next[e] == kNone) continue;
            vx.clear();
            vy.clear();
            std::size_t first = 0;
            while (next[e] != kNone) {
                double px, py;
                point(e, lev, px, py);
                // The extreme vertex (smallest x, then smallest y) starts the loop, so
                // that where a loop starts does not depend on the scan.
                if (!vx.empty() && (px < vx[first] || (px == vx[first] && py < vy[first]))) first = vx.size();
                vx.push_back(px);
                vy.push_back(py);
                const I n = next[e];
                next[e] = kNone;
                e = n;
            }
            std::rotate(vx.begin(), vx.begin() + static_cast<std::ptrdiff_t>(first), vx.end());
            std::rotate(vy.begin(), vy.begin() + static_cast<std::ptrdiff_t>(first), vy.end());
            vx.push_back(vx.front());
            vy.push_back(vy.front());
            emit(l, vx, vy);
        }
    }
}

}  // namespace

void trace_contours(std::span<const double> z, std::size_t R, std::size_t C, double x0, double y0,
                    std::span<const double> levels, std::size_t max_segments, const char* too_many_id,
                    const char* too_many_text, const ContourSink& emit,
                    const std::function<void(std::size_t)>& expect) {
    if (R < 2 || C < 2 || levels.empty()) return;
    if (z.size() / R < C) {
        runtime::raise(runtime::ids::dims, "Unexpected grid: expected " + std::to_string(R) + "x" + std::to_string(C) +
                                               " values; observed " + std::to_string(z.size()));
    }
    // Edge numbers up to 2 R C, with one value left for "none".
    if (R * C < std::numeric_limits<std::uint32_t>::max() / 2) {
        trace_with<std::uint32_t>(z, R, C, x0, y0, levels, max_segments, too_many_id, too_many_text, emit, expect);
    } else {
        trace_with<std::uint64_t>(z, R, C, x0, y0, levels, max_segments, too_many_id, too_many_text, emit, expect);
    }
}

}  // namespace halqon::geometry::detail
