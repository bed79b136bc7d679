/*
 * Lays a hexagonal lattice over the outline's box and returns its points as interior APs.
 * lattice_frame fixes the box and a starting count, interior_of tries that count and slightly
 * smaller ones through ap_place_axes and ap_provide_coverage, and ap_place lays the winner. The
 * frame may have x and y exchanged, so points are swapped back before anything compares them with
 * the outline. Floors that are not rectangles are then trimmed and thinned.
 */
#include "planning/get_ap_interior.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bridge/value_display.hpp"
#include "planning/ap_delete_redundant_ap.hpp"
#include "planning/layout_limits.hpp"
#include "planning/trim_border.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::planning {

LatticeAxes ap_place_axes(const Box& e, std::size_t nx, std::size_t ny) {
    const double ex = e.xmax - e.xmin, ey = e.ymax - e.ymin;
    const auto dnx = static_cast<double>(nx), dny = static_cast<double>(ny);
    LatticeAxes a;
    a.x_axis_left.resize(nx);
    // A single row splits the width into nx equal cells with an AP in the middle of each, at half
    // the height.
    if (ny == 1) {
        for (std::size_t j = 0; j < nx; ++j) a.x_axis_left[j] = e.xmin + ((static_cast<double>(j) + 0.5) * ex) / dnx;
        a.y_axis = {e.ymin + ey / 2};
        return a;
    }
    // The left rows start on xmin and the right rows, shifted by half a step, end on xmax. A width
    // of 30 with nx = 2 gives dx = 20, so left APs at 0 and 20 and right APs at 10 and 30.
    const double dx = ex / (dnx - 0.5);
    // Rows lie sqrt(3)/2 * dy apart, with a third of that pitch left free below the first and
    // above the last. A height of 50 with 2 rows gives a pitch of 30 and rows at 10 and 40.
    const double dy = ((2 / std::sqrt(3.0)) * ey) / (dny - 1.0 / 3);
    const double start_y = e.ymin + dy * (((std::sqrt(3.0) / 2) * 1) / 3);
    a.x_axis_right.resize(nx);
    for (std::size_t j = 0; j < nx; ++j) {
        a.x_axis_left[j] = e.xmin + static_cast<double>(j) * dx;
        a.x_axis_right[j] = e.xmin + (static_cast<double>(j + 1) - 0.5) * dx;
    }
    a.y_axis.resize(ny);
    for (std::size_t k = 0; k < ny; ++k) a.y_axis[k] = start_y + ((static_cast<double>(k) * std::sqrt(3.0)) / 2) * dy;
    return a;
}

PointList ap_place(const Box& e, std::size_t nx, std::size_t ny) {
    const LatticeAxes a = ap_place_axes(e, nx, ny);
    PointList xy;
    xy.reserve(nx * ny);
    for (std::size_t j = 0; j < nx; ++j)
        for (std::size_t k = 0; k < ny; ++k) xy.push_back({(k % 2 == 0 ? a.x_axis_left : a.x_axis_right)[j], a.y_axis[k]});
    return xy;
}

LatticeFrame lattice_frame(const Outline& outline, double r, int mode) {
    LatticeFrame f;
    const std::span<const double> x = outline.x(), y = outline.y();
    Box& e = f.extent;
    e = {x[0], y[0], x[0], y[0]};
    for (std::size_t i = 1; i < x.size(); ++i) {
        // The skip-NaN forms keep a NaN vertex from spoiling the box.
        e.xmin = runtime::min_skip_nan(e.xmin, x[i]);
        e.ymin = runtime::min_skip_nan(e.ymin, y[i]);
        e.xmax = runtime::max_skip_nan(e.xmax, x[i]);
        e.ymax = runtime::max_skip_nan(e.ymax, y[i]);
    }
    if (e.xmax - e.xmin < e.ymax - e.ymin) {
        f.is_swapped = true;
        e = {e.ymin, e.xmin, e.ymax, e.xmax};
    }
    if (mode == 1) {
        if (e.xmax - e.xmin <= r || e.ymax - e.ymin <= r) {
            f.empty = true;
            return f;
        }
        const double mx = (e.xmin + e.xmax) / 2, my = (e.ymin + e.ymax) / 2;
        e = {std::min(mx, e.xmin + 0.5 * r), std::min(my, e.ymin + 0.5 * r), std::max(mx, e.xmax - 0.5 * r),
             std::max(my, e.ymax - 0.5 * r)};
    }
    // At a spacing of sqrt(3) R three neighbouring discs just meet in one point. The counts are
    // the smallest that keep dx and dy of ap_place_axes within it: R = 10 and a 60 by 30 box give
    // ceil(3.96) = 4 per row and ceil(2.33) = 3 rows.
    const double s = std::sqrt(3.0) * r;
    f.nx = std::ceil((e.xmax - e.xmin) / s + 0.5);
    f.ny = std::ceil(((2 / std::sqrt(3.0)) * (e.ymax - e.ymin)) / s + 1.0 / 3);
    return f;
}

namespace {

// Shows the redundant-AP passes' counts.
constexpr double kPruningDebugLevel = 3;

PointList interior_of(const PointList& lm, const Outline& outline, double ap_min_num, double r, int mode,
                      bool is_rectangle, const std::size_t* perimeter_count) {
    runtime::Frame frame("get_ap_interior");
    const LatticeFrame f = lattice_frame(outline, r, mode);
    PointList xy;
    if (!f.empty) {
        // Must come before the casts below, because converting a NaN or infinite count to an
        // integer is undefined.
        check_layout_size(f.count(), r);
        const auto nx = static_cast<std::size_t>(f.nx), ny = static_cast<std::size_t>(f.ny);
        std::size_t best_x = nx, best_y = ny;
        // Tries one less and the full count each way, but never 0: a 4 by 3 start tries 3x2, 3x3,
        // 4x2 and 4x3.
        for (std::size_t tx = std::max<std::size_t>(1, nx - 1); tx <= nx; ++tx) {
            for (std::size_t ty = std::max<std::size_t>(1, ny - 1); ty <= ny; ++ty) {
                const LatticeAxes a = ap_place_axes(f.extent, tx, ty);
                const bool covers =
                    ap_provide_coverage(f.extent, tx, ty, a.x_axis_left, a.x_axis_right, a.y_axis, r);
                const double product = static_cast<double>(tx * ty);
                // Only a strictly smaller total replaces the best so far, so ties keep the earlier
                // pair, and the starting count stands when nothing smaller qualifies.
                if (product >= ap_min_num && covers && tx * ty < best_x * best_y) {
                    best_x = tx;
                    best_y = ty;
                }
            }
        }
        xy = ap_place(f.extent, best_x, best_y);
        // Trimming and pruning work in the floor's own axes, so the swap has to be undone first.
        if (f.is_swapped)
            for (PointXY& p : xy) std::swap(p.x, p.y);
    }
    if (!is_rectangle) {
        xy = trim_border(xy, outline, r, mode);
        if (perimeter_count && static_cast<double>(xy.size() + *perimeter_count) < ap_min_num &&
            bridge::disp_debug() < kPruningDebugLevel)
            return xy;
        xy = ap_delete_redundant_ap_all(xy, lm, outline, r);
    }
    return xy;
}

}  // namespace

PointList get_ap_interior(const PointList& lm, const Outline& outline, double ap_min_num, double r, int mode,
                          bool is_rectangle) {
    return interior_of(lm, outline, ap_min_num, r, mode, is_rectangle, nullptr);
}

PointList get_ap_interior(const PointList& lm, const Outline& outline, double ap_min_num, double r, int mode,
                          bool is_rectangle, std::size_t perimeter_count) {
    return interior_of(lm, outline, ap_min_num, r, mode, is_rectangle, &perimeter_count);
}

}  // namespace halqon::planning
