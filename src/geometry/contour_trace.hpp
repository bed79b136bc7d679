// Marching-squares contours of gridded data at many levels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::geometry::detail {

// The cell pieces of every level, gathered in one pass over the grid. Grid
// points and cells are numbered p = r + c * rows (a cell by its corner of
// smallest r and c). The horizontal edge of p, 2 p, runs to (r, c + 1); the
// vertical edge, 2 p + 1, to (r + 1, c). A piece of the cell p is stored as
// 16 p + 4 i + o: it enters by the cell's edge i and leaves by its edge o, edge
// k of the cell p being edge 2 p + {0, 2 rows + 1, 2, 1}[k]. An entry
// 16 p + kIsolated stands for the whole four-piece loop round the grid point
// p + rows + 1 when that point alone, of it and its eight neighbours, lies on
// its side of the level. I is wide enough for every edge number.
template <class I>
struct LevelPieces {
    static constexpr I kIsolated = 0;  // no piece enters and leaves by one edge
    std::unique_ptr<I[]> entries;
    std::vector<std::size_t> offset;  // level l: entries[offset[l] .. offset[l + 1])
    std::size_t most = 0;             // entries of the fullest level
};

// The pieces of z at every level, in the column-major scan order of their
// cells; a loop round an isolated point sits where its first piece would.
// Raises too_many_id with too_many_text when the pieces would exceed
// max_segments in total; `expect` (when given) first learns how many cells
// cross a level, summed over the levels.
template <class I>
LevelPieces<I> collect_pieces(std::span<const double> z, std::size_t R, std::size_t C,
                              std::span<const double> levels, std::size_t max_segments, const char* too_many_id,
                              const char* too_many_text, const std::function<void(std::size_t)>& expect);
extern template LevelPieces<std::uint32_t> collect_pieces(std::span<const double>, std::size_t, std::size_t,
                                                          std::span<const double>, std::size_t, const char*,
                                                          const char*, const std::function<void(std::size_t)>&);
extern template LevelPieces<std::uint64_t> collect_pieces(std::span<const double>, std::size_t, std::size_t,
                                                          std::span<const double>, std::size_t, const char*,
                                                          const char*, const std::function<void(std::size_t)>&);

// Each level's pieces joined into loops, handed to emit level by level.
template <class I, class Sink>
void join_pieces(const LevelPieces<I>& lp, std::span<const double> z, std::size_t R, std::size_t C, double x0,
                 double y0, std::span<const double> levels, Sink& emit) {
    constexpr I kNone = std::numeric_limits<I>::max();
    const std::size_t L = levels.size();
    const I edge_offset[4] = {0, static_cast<I>(2 * R + 1), 2, 1};
    auto entry = [&](I piece) { return static_cast<I>(2 * (piece >> 4) + edge_offset[(piece >> 2) & 3]); };
    auto leave = [&](I piece) { return static_cast<I>(2 * (piece >> 4) + edge_offset[piece & 3]); };

    // The column of a grid point: with 32-bit numbers by a multiplication by
    // the rounded-up reciprocal 2^64 / R, exact for every 32-bit p; an integer
    // division per vertex would cost more than the rest.
    __extension__ typedef unsigned __int128 Wide;
    const std::uint64_t inv_rows = std::numeric_limits<std::uint64_t>::max() / R + 1;
    const double inv_rows_d = 1.0 / static_cast<double>(R);
    auto column = [&](std::size_t p) -> std::size_t {
        if constexpr (sizeof(I) <= 4) {
            return static_cast<std::size_t>((static_cast<Wide>(p) * inv_rows) >> 64);
        } else {
            auto c = static_cast<std::size_t>(static_cast<double>(p) * inv_rows_d);
            while (c > 0 && c * R > p) --c;
            while ((c + 1) * R <= p) ++c;
            return c;
        }
    };

    // Where the level crosses an edge; the two kinds of edge differ only in the
    // neighbour read and the coordinate that moves, chosen without a branch (the
    // kinds alternate with no pattern along a contour).
    auto point = [&](I e, double lev, double& px, double& py) {
        const std::size_t p = static_cast<std::size_t>(e / 2);
        const std::size_t c = column(p), r = p - c * R;
        const bool vertical = e % 2 != 0;
        const double v0 = z[p];
        const double t = (lev - v0) / (z[p + (vertical ? 1 : R)] - v0);
        // Signed, the conversions take one instruction each; the same values.
        const double bx = x0 + static_cast<double>(static_cast<std::ptrdiff_t>(c));
        const double by = y0 + static_cast<double>(static_cast<std::ptrdiff_t>(r));
        const double tx = bx + t, ty = by + t;
        px = vertical ? bx : tx;
        py = vertical ? ty : by;
    };

    // Each level's pieces are joined into loops through a table keyed by the edge
    // a piece enters by: every crossed edge has one piece leaving it and one
    // arriving. Walking a loop empties its entries, so the table is clean for the
    // next level.
    std::vector<I> next(2 * R * C, kNone);
    // Vertex lists of one loop, with room for a loop through every piece of a
    // level (an isolated point's loop counts one) and for its start repeated after it.
    const std::size_t room = 2 * std::max<std::size_t>(lp.most, 4) + 1;
    std::vector<double> vx(room), vy(room);
    for (std::size_t l = 0; l < L; ++l) {
        const double lev = levels[l];
        const I* const level_begin = lp.entries.get() + lp.offset[l];
        const I* const level_end = lp.entries.get() + lp.offset[l + 1];
        for (const I* it = level_begin; it != level_end; ++it) {
            const I piece = *it;
            if ((piece & 15) != LevelPieces<I>::kIsolated) next[entry(piece)] = leave(piece);
        }
        // The extreme vertex (smallest x, then smallest y) starts the loop, so
        // that where a loop starts does not depend on the scan; from it round to
        // it again: the vertices before it, and it, follow the list.
        // A loop's vertices as they come, with its extreme vertex so far,
        // chosen without a branch.
        struct Loop {
            double* x;
            double* y;
            std::size_t k = 0, first = 0;
            double fx = 0, fy = 0;
            void add(double px, double py) {
                const bool better = k == 0 || (px < fx) | ((px == fx) & (py < fy));
                first = better ? k : first;
                fx = better ? px : fx;
                fy = better ? py : fy;
                x[k] = px;
                y[k] = py;
                ++k;
            }
        };
        auto finish = [&](std::size_t k, std::size_t first) {
            // Mostly a vertex or two: no call to a copy routine.
            double* const x = vx.data();
            double* const y = vy.data();
            for (std::size_t i = 0; i <= first; ++i) {
                x[k + i] = x[i];
                y[k + i] = y[i];
            }
            emit(l, std::span<const double>(x + first, k + 1), std::span<const double>(y + first, k + 1));
        };
        for (const I* it = level_begin; it != level_end; ++it) {
            const I piece = *it;
            if ((piece & 15) == LevelPieces<I>::kIsolated) {
                // The loop as the walk from the cell's own piece gives it: round a
                // high point clockwise from the edge below it, round a low one
                // counterclockwise from the edge left of it.
                const std::size_t p = static_cast<std::size_t>(piece >> 4), P = p + R + 1;
                const I left = static_cast<I>(2 * (p + 1)), below = static_cast<I>(2 * (p + R) + 1);
                const I right = static_cast<I>(2 * P), above = static_cast<I>(2 * P + 1);
                const bool high = z[P] > lev;
                const I ring[4] = {high ? below : left, high ? left : below, high ? above : right,
                                   high ? right : above};
                Loop loop{vx.data(), vy.data()};
                for (const I edge : ring) {
                    double px, py;
                    point(edge, lev, px, py);
                    loop.add(px, py);
                }
                finish(loop.k, loop.first);
                continue;
            }
            I e = entry(piece);
            if (next[e] == kNone) continue;
            Loop loop{vx.data(), vy.data()};
            while (next[e] != kNone) {
                double px, py;
                point(e, lev, px, py);
                loop.add(px, py);
                const I n = next[e];
                next[e] = kNone;
                e = n;
            }
            finish(loop.k, loop.first);
        }
    }
}

// Traces z (rows x cols, column-major; grid point (r, c) at (x0 + c, y0 + r))
// at every level (ascending), in one pass over the grid for all levels. A grid
// point lies above a level when its value is greater. Every contour runs with the
// higher values on its right; the level is interpolated linearly along cell
// edges; a saddle cell joins its high corners when the mean of its corners lies
// above the level. The border of z must lie below every level, so that every
// contour closes.
// Each closed contour (its last vertex repeating its first) goes to
// emit(level_idx, x, y), the spans valid during the call only. Contours come
// level by level, each level's in the order of the column-major scan of their
// first cell edge; each starts at its extreme vertex (smallest x, then smallest
// y). Raises too_many_id with too_many_text, before any contour is made, when
// the outlines would exceed max_segments cell segments in total. Before the
// first contour, `expect` (when given) learns how many cells cross a level,
// summed over the levels: every one holds one or two vertices of the contours,
// so that a caller can make room for them at once.
template <class Sink>
void trace_contours(std::span<const double> z, std::size_t R, std::size_t C, double x0, double y0,
                    std::span<const double> levels, std::size_t max_segments, const char* too_many_id,
                    const char* too_many_text, Sink&& emit, const std::function<void(std::size_t)>& expect = {}) {
    if (R < 2 || C < 2 || levels.empty()) return;
    if (z.size() / R < C) {
        runtime::raise(runtime::ids::dims, "Unexpected grid: expected " + std::to_string(R) + "x" + std::to_string(C) +
                                               " values; observed " + std::to_string(z.size()));
    }
    // Pieces numbered up to 16 R C, edges up to 2 R C and levels counted, with
    // one value left for "none".
    if (R * C < (std::size_t{1} << 28) - 1 && levels.size() < (std::size_t{1} << 32) - 1) {
        const auto lp = collect_pieces<std::uint32_t>(z, R, C, levels, max_segments, too_many_id, too_many_text, expect);
        join_pieces(lp, z, R, C, x0, y0, levels, emit);
    } else {
        const auto lp = collect_pieces<std::uint64_t>(z, R, C, levels, max_segments, too_many_id, too_many_text, expect);
        join_pieces(lp, z, R, C, x0, y0, levels, emit);
    }
}

}  // namespace halqon::geometry::detail
