#include "geometry/contour_trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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

// The corner on its own side of the level in a code of one corner up or of
// three, or -1.
constexpr std::array<int, 16> kLoneCorner = {-1, 0, 1, -1, 2, -1, -1, 3, 3, -1, -1, 2, -1, 1, 0, -1};

}  // namespace

template <class I>
LevelPieces<I> collect_pieces(std::span<const double> z, std::size_t R, std::size_t C,
                              std::span<const double> levels, std::size_t max_segments, const char* too_many_id,
                              const char* too_many_text, const std::function<void(std::size_t)>& expect) {
    const std::size_t L = levels.size();
    const auto* lv = levels.data();

    // The pieces of a code, separate and joined:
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

    // Where each grid point lies among the levels: above levels[0 .. rank[p])
    // and at or below the rest; a NaN point lies above none, marked kNaN. I
    // holds every level count below its largest value.
    using Rank = I;
    constexpr Rank kNaN = std::numeric_limits<Rank>::max();
    std::vector<Rank> rank(R * C);
    for (std::size_t p = 0; p < R * C; ++p) {
        rank[p] = std::isnan(z[p]) ? kNaN : static_cast<Rank>(std::lower_bound(lv, lv + L, z[p]) - lv);
    }

    // The levels a cell crosses are those from the lowest rank of its corners
    // to the highest. Along them its corner code changes only where a level
    // passes a corner value: the cell is read as a few runs of levels of one
    // code, and hands each run's pieces to visit(level_begin, level_end, code, q).
    auto runs = [&](std::size_t p, auto&& visit) {
        const std::size_t at[4] = {p, p + R, p + R + 1, p + 1};
        Rank up[4];
        Rank l = kNaN, b = 0;
        for (int k = 0; k < 4; ++k) {
            const Rank rk = rank[at[k]];
            l = std::min(l, rk);
            up[k] = rk == kNaN ? 0 : rk;
            b = std::max(b, up[k]);
        }
        if (l >= b) return;
        const double q[4] = {z[at[0]], z[at[1]], z[at[2]], z[at[3]]};
        while (l < b) {
            unsigned code = 0;
            // The code holds until a level reaches the lowest corner above this one.
            Rank end = kNaN;
            for (int k = 0; k < 4; ++k) {
                if (up[k] > l) {
                    code |= 1u << k;
                    end = std::min(end, up[k]);
                }
            }
            visit(static_cast<std::size_t>(l), static_cast<std::size_t>(end), code, q);
            l = end;
        }
    };

    // The levels [iso_lo[p], iso_hi[p]) at which the grid point p alone, of it
    // and its eight neighbours, lies on its side of the level: above when the
    // neighbours all lie at or below those levels, below when they all lie
    // above. Such a point's loop is four pieces joined in a known order, stored
    // as one entry. A NaN among them leaves the point without.
    std::vector<Rank> iso_lo(R * C, 0), iso_hi(R * C, 0);
    std::vector<std::ptrdiff_t> diff(L + 1, 0);
    for (std::size_t c = 1; c + 1 < C; ++c) {
        for (std::size_t r = 1; r + 1 < R; ++r) {
            const std::size_t p = r + c * R;
            const Rank v = rank[p];
            const Rank nb[8] = {rank[p - R - 1], rank[p - R], rank[p - R + 1], rank[p - 1],
                                         rank[p + 1],     rank[p + R - 1], rank[p + R], rank[p + R + 1]};
            Rank nb_lo = kNaN, nb_hi = 0;
            for (Rank w : nb) {
                nb_lo = std::min(nb_lo, w);
                nb_hi = std::max(nb_hi, w);
            }
            if (v == kNaN || nb_hi == kNaN) continue;
            Rank a, e;
            if (nb_hi < v) {
                a = nb_hi;
                e = v;
            } else if (v < nb_lo) {
                a = v;
                e = nb_lo;
            } else {
                continue;
            }
            iso_lo[p] = a;
            iso_hi[p] = e;
            // Four pieces become one entry.
            diff[a] -= 3;
            diff[e] += 3;
        }
    }
    const std::size_t corner_at[4] = {0, R, R + 1, 1};

    // First sweep: how many pieces each level has (cells crossing it, and
    // saddles twice), so that the work is bounded before any is done.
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
    LevelPieces<I> lp;
    lp.offset.assign(L + 1, 0);
    std::ptrdiff_t running = 0;
    for (std::size_t l = 0; l < L; ++l) {
        running += diff[l];
        const auto n = static_cast<std::size_t>(running);
        lp.offset[l + 1] = lp.offset[l] + n;
        lp.most = std::max(lp.most, n);
    }

    // Second sweep: each level's pieces, in scan order.
    // Every entry is written below: no need to clear them first.
    const std::size_t stored = lp.offset[L];
    lp.entries.reset(new I[stored]);
    runtime::advise_huge_pages(lp.entries.get(), stored * sizeof(I));
    I* const segs = lp.entries.get();
    std::vector<std::size_t> fill(lp.offset.begin(), lp.offset.end() - 1);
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
                    return;
                }
                const I seg = p16 + pieces[2 * code].io[0];
                const int k = kLoneCorner[code];
                if (k >= 0) {
                    // The levels at which the lone corner is an isolated point: its
                    // loop is one entry, made by the cell that has it as corner 2.
                    const std::size_t pk = p + corner_at[k];
                    const std::size_t a = std::max<std::size_t>(l0, iso_lo[pk]);
                    const std::size_t b = std::min<std::size_t>(l1, iso_hi[pk]);
                    if (a < b) {
                        for (std::size_t l = l0; l < a; ++l) segs[fill[l]++] = seg;
                        if (k == 2) {
                            for (std::size_t l = a; l < b; ++l) segs[fill[l]++] = p16 + LevelPieces<I>::kIsolated;
                        }
                        for (std::size_t l = b; l < l1; ++l) segs[fill[l]++] = seg;
                        return;
                    }
                }
                for (std::size_t l = l0; l < l1; ++l) segs[fill[l]++] = seg;
            });
        }
    }
    return lp;
}

template LevelPieces<std::uint32_t> collect_pieces(std::span<const double>, std::size_t, std::size_t,
                                                   std::span<const double>, std::size_t, const char*, const char*,
                                                   const std::function<void(std::size_t)>&);
template LevelPieces<std::uint64_t> collect_pieces(std::span<const double>, std::size_t, std::size_t,
                                                   std::span<const double>, std::size_t, const char*, const char*,
                                                   const std::function<void(std::size_t)>&);

}  // namespace halqon::geometry::detail
