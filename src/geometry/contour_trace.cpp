#include "geometry/contour_trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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

    // A piece of the cell p is stored as 16 p + 4 i + o: it enters by the cell's
    // edge i and leaves by its edge o, edge k of the cell p being edge
    // 2 p + edge_offset[k]. The pieces of a code, separate and joined:
    const I edge_offset[4] = {0, static_cast<I>(2 * R + 1), 2, 1};
    struct Pieces {
        I io[2];
    };
    std::array<Pieces, 32> pieces{};
    for (unsigned code = 0; code < 16; ++code) {
        for (int joined = 0; joined < 2; ++joined) {
            const CellCase& cc = joined ? kJoined[code] : kSeparate[code];
            Pieces& pc = pieces[2 * code + static_cast<unsigned>(joined)];
            for (int m = 0; m < cc.n; ++m) pc.io[m] = static_cast<I>(4 * cc.in[m] + cc.out[m]);
        }
    }
    auto entry = [&](I piece) { return static_cast<I>(2 * (piece >> 4) + edge_offset[(piece >> 2) & 3]); };
    auto leave = [&](I piece) { return static_cast<I>(2 * (piece >> 4) + edge_offset[piece & 3]); };

    // The levels a cell crosses are those with min <= level < max of its
    // corners. Along them its corner code changes only where a level passes a
    // corner value: the cell is read as a few runs of levels of one code, and
    // hands each run's pieces to visit(level_begin, level_end, code, q).
    auto runs = [&](std::size_t p, auto&& visit) {
        const double q[4] = {z[p], z[p + R], z[p + R + 1], z[p + 1]};
        const double lo = std::fmin(std::fmin(q[0], q[1]), std::fmin(q[2], q[3]));
        const double hi = std::fmax(std::fmax(q[0], q[1]), std::fmax(q[2], q[3]));
        const auto* lv = levels.data();
        std::size_t l = static_cast<std::size_t>(std::lower_bound(lv, lv + L, lo) - lv);
        const std::size_t b = static_cast<std::size_t>(std::lower_bound(lv + l, lv + L, hi) - lv);
        while (l < b) {
            const double lev = lv[l];
            unsigned code = 0;
            double above = std::numeric_limits<double>::infinity();
            for (int k = 0; k < 4; ++k) {
                if (q[k] > lev) {
                    code |= 1u << k;
                    above = std::fmin(above, q[k]);
                }
            }
            // The code holds until a level reaches the lowest corner above this one.
            const std::size_t end =
                std::min(b, static_cast<std::size_t>(std::lower_bound(lv + l + 1, lv + b, above) - lv));
            visit(l, end, code, q);
            l = end;
        }
    };

    // First sweep: how many pieces each level has (cells crossing it, and
    // saddles twice), so that the work is bounded before any is done.
    std::vector<std::ptrdiff_t> diff(L + 1, 0);
    std::size_t crossings = 0, total = 0;
    for (std::size_t c = 0; c + 1 < C; ++c) {
        for (std::size_t r = 0; r + 1 < R; ++r) {
            runs(r + c * R, [&](std::size_t l0, std::size_t l1, unsigned code, const double*) {
                const std::ptrdiff_t n = code == 5 || code == 10 ? 2 : 1;
                diff[l0] += n;
                diff[l1] -= n;
                crossings += l1 - l0;
                total += static_cast<std::size_t>(n) * (l1 - l0);
            });
        }
        if (total > max_segments) runtime::raise(too_many_id, too_many_text);
    }
    if (expect) expect(crossings);
    std::vector<std::size_t> offset(L + 1, 0);
    std::ptrdiff_t running = 0;
    for (std::size_t l = 0; l < L; ++l) {
        running += diff[l];
        offset[l + 1] = offset[l] + static_cast<std::size_t>(running);
    }

    // Second sweep: each level's pieces, in scan order.
    // Every entry is written below: no need to clear them first.
    const std::unique_ptr<I[]> segs(new I[total]);
    runtime::advise_huge_pages(segs.get(), total * sizeof(I));
    {
        std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
        for (std::size_t c = 0; c + 1 < C; ++c) {
            for (std::size_t r = 0; r + 1 < R; ++r) {
                const std::size_t p = r + c * R;
                const I p16 = static_cast<I>(16 * p);
                runs(p, [&](std::size_t l0, std::size_t l1, unsigned code, const double* q) {
                    if (code == 5 || code == 10) {
                        // A saddle joins its high corners when the mean of its corners lies above the level.
                        for (std::size_t l = l0; l < l1; ++l) {
                            const bool joined = (q[0] + q[1] + q[2] + q[3]) / 4 > levels[l];
                            const Pieces& pc = pieces[2 * code + (joined ? 1 : 0)];
                            I* out = &segs[fill[l]];
                            out[0] = p16 + pc.io[0];
                            out[1] = p16 + pc.io[1];
                            fill[l] += 2;
                        }
                    } else {
                        const Pieces& pc = pieces[2 * code];
                        const I seg = p16 + pc.io[0];
                        for (std::size_t l = l0; l < l1; ++l) segs[fill[l]++] = seg;
                    }
                });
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

    // Where the level crosses an edge; the two kinds of edge differ only in the
    // neighbour read and the coordinate that moves, chosen without a branch (the
    // kinds alternate with no pattern along a contour).
    auto point = [&](I e, double lev, double& px, double& py) {
        const std::size_t p = static_cast<std::size_t>(e / 2);
        const std::size_t c = column(p), r = p - c * R;
        const bool vertical = e % 2 != 0;
        const double v0 = z[p];
        const double t = (lev - v0) / (z[p + (vertical ? 1 : R)] - v0);
        const double bx = x0 + static_cast<double>(c), by = y0 + static_cast<double>(r);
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
    // level and for its start repeated after it.
    std::size_t most = 0;
    for (std::size_t l = 0; l < L; ++l) most = std::max(most, offset[l + 1] - offset[l]);
    std::vector<double> vx(2 * most + 1), vy(2 * most + 1);
    for (std::size_t l = 0; l < L; ++l) {
        const double lev = levels[l];
        const std::span<const I> level_segs(segs.get() + offset[l], offset[l + 1] - offset[l]);
        for (const I piece : level_segs) next[entry(piece)] = leave(piece);
        for (const I piece : level_segs) {
            I e = entry(piece);
            if (next[e] == kNone) continue;
            std::size_t k = 0;
            // The extreme vertex (smallest x, then smallest y) starts the loop, so
            // that where a loop starts does not depend on the scan.
            std::size_t first = 0;
            double fx = 0, fy = 0;
            while (next[e] != kNone) {
                double px, py;
                point(e, lev, px, py);
                const bool better = k == 0 || (px < fx) | ((px == fx) & (py < fy));
                first = better ? k : first;
                fx = better ? px : fx;
                fy = better ? py : fy;
                vx[k] = px;
                vy[k] = py;
                ++k;
                const I n = next[e];
                next[e] = kNone;
                e = n;
            }
            // From the start vertex round to it again: the vertices before it, and
            // it, follow the list.
            std::copy(vx.data(), vx.data() + first + 1, vx.data() + k);
            std::copy(vy.data(), vy.data() + first + 1, vy.data() + k);
            emit(l, std::span<const double>(vx.data() + first, k + 1),
                 std::span<const double>(vy.data() + first, k + 1));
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
    // Pieces numbered up to 16 R C, edges up to 2 R C, with one value left for "none".
    if (R * C < (std::size_t{1} << 28) - 1) {
        trace_with<std::uint32_t>(z, R, C, x0, y0, levels, max_segments, too_many_id, too_many_text, emit, expect);
    } else {
        trace_with<std::uint64_t>(z, R, C, x0, y0, levels, max_segments, too_many_id, too_many_text, emit, expect);
    }
}

}  // namespace halqon::geometry::detail
