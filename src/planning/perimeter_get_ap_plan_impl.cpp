/*
 * Lays out APs on a floor by trying cell radii until the layout holds enough of them. The outline
 * is checked and prepared first; the radius search then calls back a function that walks the
 * perimeter, fills the interior and returns the total count. That function leaves its points in
 * two variables of the caller, which hold the layout of the returned radius once the search ends.
 * A full request then refines the interior points, while a count-only request returns zero
 * matrices of the right size.
 */
#include "planning/perimeter_get_ap_plan_impl.hpp"

#include <array>
#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "geometry/polygon_validate.hpp"
#include "planning/get_ap_interior.hpp"
#include "planning/get_ap_perimeter.hpp"
#include "planning/layout_limits.hpp"
#include "planning/outline.hpp"
#include "planning/planar_geometry.hpp"
#include "planning/voronoi_cells.hpp"
#include "runtime/cputime.hpp"
#include "runtime/error.hpp"
#include "runtime/qhull.hpp"

namespace halqon::planning {

namespace {

// Sets the first trial radius: an area of 40000 square feet and 16 APs give sqrt(40000 / (0.25 *
// 16)) = 100 ft.
constexpr double kWasteFactor = 0.25;
constexpr double kMmRangeFactor = 1.5;
constexpr double kMaxApMinNum = 10000;
constexpr double kMaxCoordinateFt = 1e9;
constexpr std::size_t kMaxSearchTrials = 200;

[[noreturn]] void raise_outline(const runtime::Value& perimeter_xy_ft) {
    runtime::raise("perimeter_get_ap_plan_impl06:system",
                   "Unexpected perimeter_xy_ft: expected finite coordinates within 1e9 ft enclosing a positive area; "
                   "observed " + bridge::variable_disp(perimeter_xy_ft));
}

// A NaN compares false and an infinity exceeds the limit, so this one comparison rejects both.
bool within_reach(double c) { return std::fabs(c) <= kMaxCoordinateFt; }

// Coordinates are checked before the outline is oriented, which cannot orient
// a NaN or Inf; the area once it is closed.
void check_coordinates(const runtime::Value& perimeter_xy_ft) {
    if (!perimeter_xy_ft.is_numeric()) return;
    for (std::size_t i = 0; i < perimeter_xy_ft.numel(); ++i)
        if (!within_reach(perimeter_xy_ft.number_at(i))) raise_outline(perimeter_xy_ft);
}

void check_search_inputs(double ap_min_num, double bound, const PointList& ring, double area,
                         const runtime::Value& perimeter_xy_ft) {
    // Written as area > 0 so that a NaN area fails too. The ring is tested again because it is the
    // validated polygon, not the value the host gave.
    bool sound = area > 0;
    for (PointXY p : ring) sound = sound && within_reach(p.x) && within_reach(p.y);
    if (!sound) raise_outline(perimeter_xy_ft);
    if (!(std::isfinite(ap_min_num) && ap_min_num <= kMaxApMinNum)) {
        runtime::raise("perimeter_get_ap_plan_impl04:system",
                       "Unexpected ap_min_num: expected a finite number of at most 10000; observed " +
                           bridge::variable_disp(runtime::Value::scalar(ap_min_num)));
    }
    // A NaN bound passes this comparison, as it must, since NaN means no bound.
    if (bound <= 0) {
        runtime::raise("perimeter_get_ap_plan_impl05:system",
                       "Unexpected cell_radius_max_ft: expected a number above 0; observed " +
                           bridge::variable_disp(runtime::Value::scalar(bound)));
    }
}

PointList stack(const PointList& a, const PointList& b, const PointList& c) {
    PointList all;
    all.reserve(a.size() + b.size() + c.size());
    all.insert(all.end(), a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    return all;
}

}  // namespace

// Example with 10 APs needed, starting at 100 ft: 6 APs at 100 shrink the radius to 76.9, where 12
// are too many. The search goes back to 100, tries 100 / 1.1 = 90.9 and finds 8, goes on to 82.6,
// finds 10 and returns it.
double search_cell_radius(double start_radius, double ap_min_num, double bound,
                          const std::function<std::size_t(double)>& lay) {
    constexpr std::array<double, 4> kRatio{1.3, 1.1, 1.03, 1.01};
    double r = start_radius, r_ok = start_radius;
    std::size_t ratio_idx = 0;
    for (std::size_t trial = 0;; ++trial) {
        // Counts that grow as the radius shrinks end the search in a few dozen
        // trials; counts that do not (whatever the path-loss model made of the
        // bound) would walk the radius down to the layout cap at the finest
        // ratio, a full layout each time.
        if (trial == kMaxSearchTrials) {
            runtime::raise("perimeter_get_ap_plan_impl08:system",
                           "Unexpected cell radius search: expected an end within " +
                               std::to_string(kMaxSearchTrials) + " trial radii; observed trial radius " +
                               bridge::variable_disp(runtime::Value::scalar(r)));
        }
        const auto ap_num = static_cast<double>(lay(r));
        // Enough APs at the bound end the search, as no larger radius is allowed. The exact
        // comparison works because std::fmin in the caller hands the bound over unchanged; a NaN
        // bound never matches.
        if (ap_num >= ap_min_num && r == bound) return r;
        if (ap_num < ap_min_num) {
            r_ok = r;
            r = r / kRatio[ratio_idx];
            continue;
        }
        // A fractional minimum such as 10.4 is never equalled, so away from the bound such a
        // search can succeed only at the finest ratio.
        if (ap_num == ap_min_num) return r;
        if (ratio_idx + 1 == kRatio.size()) return r;
        ++ratio_idx;
        // r_ok is the last radius that gave too few APs, or start_radius if none did yet.
        r = r_ok / kRatio[ratio_idx];
    }
}

ApPlanLayout perimeter_get_ap_plan_impl(const runtime::Value& perimeter_xy_ft, double ap_min_num_in, double bound,
                                        int mode, bool is_quick, const CpuClock& cputime) {
    runtime::Frame frame("perimeter_get_ap_plan_impl");
    // Trial radii that lay one lattice ask for its diagrams again.
    const runtime::VoronoiMemoScope memo;
    check_coordinates(perimeter_xy_ft);
    const geometry::PolygonXyFtValidateResult valid = geometry::polygon_xy_ft_validate(perimeter_xy_ft);
    const bool is_rectangle = valid.is_rectangle.scalar_value() != 0;
    const PointList ring = points_from_value(valid.polygon_xy_ft);
    // std::fmax ignores a NaN, so a NaN count becomes 1, as do zero and negative counts.
    const double ap_min_num = std::fmax(1, ap_min_num_in);
    const double area = polyarea_safe(ring);
    check_search_inputs(ap_min_num, bound, ring, area, perimeter_xy_ft);
    const Outline outline(ring);
    const RegionClipScope clips(outline);

    PerimeterAps perimeter;
    PointList interior;
    // std::fmin returns the other operand when the bound is NaN, so an unbounded plan starts from
    // the area alone.
    const double start_radius = std::fmin(bound, std::sqrt(area / (kWasteFactor * ap_min_num)));
    const double r = search_cell_radius(start_radius, ap_min_num, bound, [&](double trial) {
        const PerimeterWalk walk = perimeter_walk(outline, trial, mode, kMmRangeFactor);
        // The size comes from the lattice frame and the walk before any point is placed, so too
        // small a radius fails early.
        check_layout_size(lattice_frame(outline, trial, mode).count() + walk.ap_count, trial);
        perimeter = place_perimeter_walk(walk, outline);
        interior = get_ap_interior(perimeter.ap_lm_xy_ft, outline, ap_min_num, trial, mode, is_rectangle,
                                   perimeter.ap_lm_xy_ft.size() + perimeter.ap_mm_xy_ft.size());
        return interior.size() + perimeter.ap_lm_xy_ft.size() + perimeter.ap_mm_xy_ft.size();
    });

    const std::size_t num_plain = interior.size() + perimeter.ap_lm_xy_ft.size();
    const std::size_t num_ap = num_plain + perimeter.ap_mm_xy_ft.size();
    ApPlanLayout out;
    out.is_monitor_mode = runtime::Value::zeros(num_ap, 1);
    if (is_quick) {
        out.ap_xy_ft = runtime::Value::zeros(num_ap, 2);
        return out;
    }
    // The refinement has to keep the number of interior points, because num_ap and the first
    // monitor-mode row are already fixed.
    interior = rubber_band(interior, perimeter.ap_lm_xy_ft, perimeter.ap_mm_xy_ft, outline, r, mode, cputime);
    out.ap_xy_ft = to_value(stack(interior, perimeter.ap_lm_xy_ft, perimeter.ap_mm_xy_ft));
    std::vector<double> flags(num_ap, 0);
    // With 5 interior, 3 local-mode and 2 monitor-mode APs, rows 8 and 9, counted from 0, get the
    // flag.
    for (std::size_t i = num_plain; i < num_ap; ++i) flags[i] = 1;
    out.is_monitor_mode = runtime::Value::from_vector<double>(runtime::Dims(num_ap, 1), std::move(flags));
    return out;
}

ApPlanLayout perimeter_get_ap_plan_impl(const runtime::Value& perimeter_xy_ft, double ap_min_num, double bound,
                                        int mode, bool is_quick) {
    return perimeter_get_ap_plan_impl(perimeter_xy_ft, ap_min_num, bound, mode, is_quick, runtime::cputime);
}

}  // namespace halqon::planning
