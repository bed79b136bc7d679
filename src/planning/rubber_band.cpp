#include "planning/rubber_band.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "bridge/value_display.hpp"
#include "planning/planar_geometry.hpp"
#include "planning/voronoi_cells.hpp"
#include "planning/voronoi_distance.hpp"
#include "runtime/error.hpp"
#include "runtime/format.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/sort.hpp"

namespace halqon::planning {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Population variance of v - shift (the sum of squared deviations over the count).
double var1(std::span<const double> v, double shift) {
    const auto n = static_cast<double>(v.size());
    double mean = 0;
    for (double x : v) mean += x - shift;
    mean /= n;
    double sum = 0;
    for (double x : v) sum += ((x - shift) - mean) * ((x - shift) - mean);
    return sum / n;
}

PointXY step_of(std::size_t slot, double stepsize_ft) {
    const double a = (runtime::kTwoPi * static_cast<double>(slot)) / 8;
    return {stepsize_ft * std::cos(a), stepsize_ft * std::sin(a)};
}

const std::vector<std::size_t>& neighbours_of(const NeighborList& list, std::size_t i) {
    if (i >= list.size()) {
        runtime::raise(runtime::ids::index, "Unexpected index: AP " + std::to_string(i + 1) + " of a neighbour list of " +
                                                std::to_string(list.size()));
    }
    return list[i];
}

PointXY row_of(std::span<const PointXY> list, std::size_t i) {
    if (i >= list.size()) {
        runtime::raise(runtime::ids::index, "Unexpected index: row " + std::to_string(i + 1) + " of an AP list of " +
                                                std::to_string(list.size()));
    }
    return list[i];
}

bool same_sites(const PointList& a, const PointList& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PointXY)) == 0;
}

// The clipped cell of AP k among scratch.cell_sites: kept from an earlier
// evaluation, else built (into fresh when the scratch keeps nothing).
const VoronoiDistance& cell_of(std::size_t k, const Outline& outline, MetricScratch& scratch, VoronoiDistance& fresh) {
    if (k >= scratch.cells.size()) {
        fresh = voronoi_distance(scratch.cell_sites, outline);
        return fresh;
    }
    // Nine costs per move and one per pass: the last ten cover a pass.
    constexpr std::size_t kKept = 10;
    std::vector<MetricScratch::KeptCell>& kept = scratch.cells[k];
    for (const MetricScratch::KeptCell& c : kept)
        if (same_sites(c.sites, scratch.cell_sites)) return c.cell;
    if (kept.size() == kKept) kept.erase(kept.begin());
    VoronoiDistance cell = voronoi_distance(scratch.cell_sites, outline);
    cell.intersect_xy_ft = PointList();
    kept.push_back({scratch.cell_sites, std::move(cell)});
    return kept.back().cell;
}

// The cost's last term outside mode 0, which needs no cell: half the spread of
// the distances and angular gaps from p to its neighbours; NaN without any.
double neighbour_spread(PointXY p, std::span<const PointXY> ap_xy, const std::vector<std::size_t>& around, double r,
                        MetricScratch& scratch) {
    if (around.empty()) return kNaN;
    const double s = std::sqrt(3.0) * r;
    std::vector<double>& distance = scratch.values;
    std::vector<double>& gap = scratch.gaps;
    distance.clear();
    gap.clear();
    for (std::size_t j : around) {
        const PointXY q = row_of(ap_xy, j);
        distance.push_back(point_distance(p, q));
        gap.push_back(point_angle_to_point(p, q));
    }
    // Angles ascending become the gaps between neighbours, closing through -pi/pi.
    std::sort(gap.begin(), gap.end());
    const double first = gap.front(), last = gap.back();
    for (std::size_t i = 0; i + 1 < gap.size(); ++i) gap[i] = gap[i + 1] - gap[i];
    gap.back() = first + runtime::kTwoPi - last;
    const double w = 0.4 * s;
    return 0.5 * std::sqrt(var1(distance, s) + (w * w) * var1(gap, 0));
}

}  // namespace

double ap_compute_rubber_band_metric(std::size_t k, std::span<const PointXY> ap_lm, std::span<const PointXY> ap_xy,
                                     const NeighborList& nb_lm, const NeighborList& nb, const Outline& outline,
                                     double r, int mode, MetricScratch& scratch) {
    const PointXY p = row_of(ap_lm, k);
    const double s = std::sqrt(3.0) * r;
    double metric = outline.contains(p) ? 0 : 100 * s;

    scratch.cell_sites.assign(1, p);
    for (std::size_t j : neighbours_of(nb_lm, k)) scratch.cell_sites.push_back(row_of(ap_lm, j));
    VoronoiDistance fresh;
    const VoronoiDistance& cell = cell_of(k, outline, scratch, fresh);
    if (cell.half_distance_max && *cell.half_distance_max > r) metric += 10 * (*cell.half_distance_max - r);

    if (mode == 0) {
        if (cell.half_distance_list.empty()) return kNaN;
        return metric + std::sqrt(var1(cell.half_distance_list, r));
    }
    return metric + neighbour_spread(p, ap_xy, neighbours_of(nb, k), r, scratch);
}

double ap_compute_rubber_band_metric(std::size_t k, std::span<const PointXY> ap_lm, std::span<const PointXY> ap_xy,
                                     const NeighborList& nb_lm, const NeighborList& nb, const Outline& outline,
                                     double r, int mode) {
    MetricScratch scratch;
    return ap_compute_rubber_band_metric(k, ap_lm, ap_xy, nb_lm, nb, outline, r, mode, scratch);
}

std::vector<double> ap_compute_rubber_band_metric_all(std::size_t n, std::span<const PointXY> ap_lm,
                                                      std::span<const PointXY> ap_xy, const NeighborList& nb_lm,
                                                      const NeighborList& nb, const Outline& outline, double r,
                                                      int mode, MetricScratch& scratch) {
    std::vector<double> metric(n);
    for (std::size_t k = 0; k < n; ++k)
        metric[k] = ap_compute_rubber_band_metric(k, ap_lm, ap_xy, nb_lm, nb, outline, r, mode, scratch);
    return metric;
}

ApAdaptResult ap_adapt(std::size_t k, std::span<PointXY> ap_xy, std::size_t num_lm, const NeighborList& nb_lm,
                       const NeighborList& nb, double stepsize_ft, const Outline& outline, double r, int mode,
                       MetricScratch& scratch) {
    const std::span<const PointXY> lm(ap_xy.data(), std::min(num_lm, ap_xy.size()));
    const PointXY home = row_of(lm, k);
    // Slots 0..7 step by 45 .. 360 degrees, slot 8 stays.
    std::array<double, 9> cost{};
    cost[8] = ap_compute_rubber_band_metric(k, lm, ap_xy, nb_lm, nb, outline, r, mode, scratch);
    // A step off the floor costs at least 100 S, its other terms being added to
    // that; while a smaller cost is known, such a step cannot be the cheapest,
    // and its cell is not built.
    const double off_floor = 100 * (std::sqrt(3.0) * r);
    double known = std::isnan(cost[8]) ? std::numeric_limits<double>::infinity() : cost[8];
    for (std::size_t j = 0; j < 8; ++j) {
        const PointXY d = step_of(j + 1, stepsize_ft);
        ap_xy[k] = {home.x + d.x, home.y + d.y};
        const bool on_floor = outline.contains(ap_xy[k]);
        if (known < off_floor && !on_floor) {
            cost[j] = std::numeric_limits<double>::infinity();
            continue;
        }
        // Outside mode 0 the cost is the off-floor penalty, a term of the cell
        // that is never negative and the spread over all neighbours, added in
        // that order: the penalty and the spread alone bound it from below, and
        // a step whose bound is above a known cost cannot win.
        if (mode != 0 && (on_floor ? 0 : off_floor) + neighbour_spread(ap_xy[k], ap_xy, nb[k], r, scratch) > known) {
            cost[j] = std::numeric_limits<double>::infinity();
            continue;
        }
        cost[j] = ap_compute_rubber_band_metric(k, lm, ap_xy, nb_lm, nb, outline, r, mode, scratch);
        if (cost[j] < known) known = cost[j];
    }
    ap_xy[k] = home;
    // The first smallest cost; NaN never wins while any cost is a number, and
    // with none the AP stays.
    std::size_t best = 8;
    for (std::size_t j = 0; j < 9; ++j) {
        if (std::isnan(cost[j])) continue;
        if (std::isnan(cost[best]) || cost[j] < cost[best] || (cost[j] == cost[best] && j < best)) best = j;
    }
    if (best == 8) return {home, false};
    const PointXY d = step_of(best + 1, stepsize_ft);
    return {{home.x + d.x, home.y + d.y}, true};
}

PointList rubber_band(const PointList& interior, const PointList& lm, const PointList& mm, const Outline& outline,
                      double r, int mode, const CpuClock& cputime) {
    runtime::Frame frame("rubber_band");
    constexpr std::size_t kMaxIter = 5;
    constexpr double kMaxTimeS = 15;
    const double s = std::sqrt(3.0) * r;
    const double thresh = 0.05 * s;
    const std::array<double, kMaxIter> stepsize{0.14 * s, 0.1 * s, 0.06 * s, 0.06 * s, 0.06 * s};

    const std::size_t ni = interior.size(), num_lm = ni + lm.size();
    PointList all = interior;
    all.insert(all.end(), lm.begin(), lm.end());
    all.insert(all.end(), mm.begin(), mm.end());
    const std::span<PointXY> ap_xy(all);
    const std::span<const PointXY> ap_lm(all.data(), num_lm);

    MetricScratch scratch;
    scratch.cells.resize(ni);
    const double start_time_s = cputime();
    for (std::size_t pass = 1; pass <= kMaxIter; ++pass) {
        const NeighborList nb_lm = ap_compute_neighbor_list(ni, PointList(ap_lm.begin(), ap_lm.end()), r);
        const NeighborList nb = mode == 2 ? ap_compute_neighbor_list(ni, all, r) : nb_lm;
        const std::vector<double> metric =
            ap_compute_rubber_band_metric_all(ni, ap_lm, ap_xy, nb_lm, nb, outline, r, mode, scratch);
        double sum = 0;
        for (double m : metric) sum += m;
        bridge::disp_debug(3, "Accumulated rubber band metric = " + runtime::num2str(sum));

        std::vector<std::size_t> mobile;
        std::vector<double> negated;
        for (std::size_t k = 0; k < ni; ++k) {
            if (metric[k] >= thresh) {
                mobile.push_back(k);
                negated.push_back(-metric[k]);
            }
        }
        if (mobile.empty()) break;
        bool is_changed_all = false;
        for (std::size_t i : runtime::sort_index(negated)) {
            const std::size_t k = mobile[i];
            const ApAdaptResult moved = ap_adapt(k, ap_xy, num_lm, nb_lm, nb, stepsize[pass - 1], outline, r, mode, scratch);
            ap_xy[k] = moved.ap_row_xy_ft;
            is_changed_all = is_changed_all || moved.is_changed;
        }
        if (!is_changed_all) break;
        if (cputime() > start_time_s + kMaxTimeS) {
            bridge::disp_debug(3, "Timeout abort at iteration = " + runtime::num2str(static_cast<double>(pass)));
            break;
        }
    }
    return PointList(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(ni));
}

}  // namespace halqon::planning
