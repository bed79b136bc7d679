/*
 * Adds 128 to the cells of a heat map that a record's regions and rails cover. Both public
 * overloads check the bin and the corner, build a BinGrid, and gather the record's polygons, rail
 * bands and rails into one MarkShapes. The plain overload then builds three byte masks on the
 * map's grid and adds 128 wherever at least one is set. The lattice overload takes the centre
 * tests from marks kept in the caller's CentreMarkLattice and rasterises just the edges and rails
 * for the map; a map off the lattice goes the plain way. Masks share one layout, x index plus y
 * index times nx, which matches the map's column-major cells.
 */
#include "geometry/heatmap_apply_rails_and_regions_info.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "geometry/buffer_polyline.hpp"
#include "geometry/inpolygon_safe.hpp"
#include "geometry/vector_line_to_raster.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

void set_cells(std::vector<std::uint8_t>& mask, const BinGrid& g, const std::vector<std::size_t>& xi,
               const std::vector<std::size_t>& yi) {
    // Storing 1 rather than counting makes repeated cells harmless, such as the vertex shared by
    // two segments. The indices are not checked here, so they have to lie within the grid.
    for (std::size_t k = 0; k < xi.size(); ++k) mask[xi[k] + yi[k] * g.nx] = 1;
}

// The mode goes straight to raster_segment_cells: polygon edges come with 2, rails with 0. The
// chain is not closed, so a polygon's last edge is drawn only if its first vertex is repeated at
// the end.
void rasterise_chain(std::vector<std::uint8_t>& mask, const BinGrid& g, const Value& chain, int mode) {
    const detail::XY p = detail::xy_from_value(chain);
    std::vector<std::size_t> xi, yi;
    // Writing the test as v + 1 < size keeps an empty chain from wrapping the unsigned size; a
    // chain of one point marks nothing.
    for (std::size_t v = 0; v + 1 < p.size(); ++v) {
        xi.clear();
        yi.clear();
        raster_segment_cells({p.x[v], p.y[v], p.x[v + 1], p.y[v + 1]}, g.x_axis_ft, g.y_axis_ft, g.bin_ft, mode, xi,
                             yi);
        set_cells(mask, g, xi, yi);
    }
}

// Sets the bins whose centre the polygon contains, its boundary included. Only
// the bins within the polygon's bounding box need the test.
void mark_centres_inside(std::vector<std::uint8_t>& mask, const BinGrid& g, const Value& polygon) {
    if (polygon.empty()) return;
    const detail::XY ring = detail::xy_from_value(polygon);
    const PointInPolygon poly(ring.x, ring.y);
    if (poly.empty()) return;
    auto range = [](const std::vector<double>& axis, double lo, double hi, std::size_t& a, std::size_t& b) {
        // lower_bound keeps a centre equal to lo and upper_bound one equal to hi, so centres on
        // the bounding box are still tested. With centres 0.5, 1.5, 2.5, 3.5 and a box from 1.5 to
        // 2.5, a is 1 and b is 3, which leaves bins 1 and 2. Both searches need an ascending axis,
        // which a positive bin gives.
        a = static_cast<std::size_t>(std::lower_bound(axis.begin(), axis.end(), lo) - axis.begin());
        b = static_cast<std::size_t>(std::upper_bound(axis.begin(), axis.end(), hi) - axis.begin());
    };
    std::size_t i0, i1, j0, j1;
    range(g.x_axis_ft, poly.xmin(), poly.xmax(), i0, i1);
    range(g.y_axis_ft, poly.ymin(), poly.ymax(), j0, j1);
    for (std::size_t j = j0; j < j1; ++j)
        for (std::size_t i = i0; i < i1; ++i) {
            const std::size_t k = i + j * g.nx;
            // A bin that is already set skips the polygon test, so overlapping polygons can share
            // one mask and form a union.
            if (!mask[k] && poly.contains(g.x_axis_ft[i], g.y_axis_ft[j])) mask[k] = 1;
        }
}

// The shared static empty value gives a missing field an address that stays valid, so callers may
// keep a pointer to the result and test it with empty() like a present field.
const Value& field_or_empty(const Value& record, const char* name) {
    static const Value empty;
    const Value* f = record.find_field(name);
    return f ? *f : empty;
}

}  // namespace

BinGrid heatmap_bin_grid(std::size_t nx, std::size_t ny, double start_x, double start_y, double bin_ft) {
    BinGrid g;
    g.nx = nx;
    g.ny = ny;
    g.bin_ft = bin_ft;
    g.x_axis_ft.resize(nx);
    g.y_axis_ft.resize(ny);
    // Bin i, counted from 0, has its centre half a bin past its lower edge: with a start of 10 and
    // a bin of 2 the centres are 11, 13, 15.
    for (std::size_t i = 0; i < nx; ++i) g.x_axis_ft[i] = start_x + (static_cast<double>(i + 1) - 0.5) * bin_ft;
    for (std::size_t j = 0; j < ny; ++j) g.y_axis_ft[j] = start_y + (static_cast<double>(j + 1) - 0.5) * bin_ft;
    return g;
}

void polyline_overlaps_bin(std::vector<std::uint8_t>& is_overlap, const BinGrid& g, const Value& poly_xy_ft) {
    rasterise_chain(is_overlap, g, poly_xy_ft, 2);
}

std::vector<std::uint8_t> heatmap_calc_region_exclusion_outside(const BinGrid& g, const Value& allowed) {
    std::vector<std::uint8_t> mask(g.nx * g.ny, 0);
    // No allowed area means no limit, so nothing is marked; going on would mark the whole map, as
    // no centre would be inside.
    if (allowed.empty()) return mask;
    std::vector<std::uint8_t> in(g.nx * g.ny, 0);
    mark_centres_inside(in, g, allowed);
    // The inversion assigns every cell of the mask, so the edges have to be drawn after it. Drawn
    // before, an edge bin whose centre is inside would be reset to 0.
    for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = in[k] ? 0 : 1;
    polyline_overlaps_bin(mask, g, allowed);
    return mask;
}

std::vector<std::uint8_t> heatmap_calc_region_exclusion_inside(const BinGrid& g, std::span<const Value> polygons) {
    std::vector<std::uint8_t> mask(g.nx * g.ny, 0);
    for (const Value& polygon : polygons) {
        if (polygon.empty()) continue;
        mark_centres_inside(mask, g, polygon);
        polyline_overlaps_bin(mask, g, polygon);
    }
    return mask;
}

std::vector<std::uint8_t> heatmap_calc_rail(const BinGrid& g, const Value& rail_xy_ft) {
    std::vector<std::uint8_t> mask(g.nx * g.ny, 0);
    // Rail widths play no part here: this marks the rail's line itself, while its width enters
    // through the bands among the excluded polygons.
    for (std::size_t r = 0; r < rail_xy_ft.rows(); ++r) rasterise_chain(mask, g, rail_xy_ft.cell_at(r), 0);
    return mask;
}

namespace {

// The shapes of a record: the allowed area, the excluded polygons followed by
// one band per rail segment, and the rails.
struct MarkShapes {
    // Both pointers refer to fields of the record, or to the static empty value, so the record
    // must outlive this struct. The polygons are held as values.
    const Value* allowed = nullptr;
    const Value* rails = nullptr;
    std::vector<Value> polygons;
};

MarkShapes mark_shapes(const Value& rails_and_regions_info) {
    MarkShapes s;
    s.allowed = &field_or_empty(rails_and_regions_info, "region_exclusion_outside_xy_ft");
    const Value& inside = field_or_empty(rails_and_regions_info, "region_exclusion_inside_xy_ft");
    s.rails = &field_or_empty(rails_and_regions_info, "rail_xy_ft");
    const Value& widths = field_or_empty(rails_and_regions_info, "rail_width_ft");

    // Rail bands: one hexagon per rail segment, treated as excluded areas.
    for (std::size_t k = 0; k < inside.rows() && inside.is_cell(); ++k) s.polygons.push_back(inside.cell_at(k));
    const Value& rails = *s.rails;
    if (rails.is_cell()) {
        // Checked before the first band is built, because widths are read by rail index below.
        // Surplus widths are ignored.
        if (widths.numel() < rails.rows()) {
            runtime::raise(runtime::ids::index, "Unexpected rail_width_ft: expected one width per rail; observed " +
                                                    bridge::variable_disp(widths));
        }
        const Value one = Value::scalar(1);
        for (std::size_t r = 0; r < rails.rows(); ++r) {
            const Value band =
                buffer_polyline(rails.cell_at(r), Value::scalar(widths.number_at(r)), Value(), one).xy_buffer;
            for (std::size_t h = 0; h < band.numel(); ++h) s.polygons.push_back(band.cell_at(h));
        }
    }
    return s;
}

// The checks of the record-independent inputs, then the map's grid.
BinGrid checked_grid(const Value& heatmap, const Value& start_ft, const Value& bin_ft) {
    // An empty bin_ft becomes NaN so that it fails the next check and gets the same error as a
    // zero or negative one. The test is written !(b > 0) because NaN fails each comparison.
    const double b = bin_ft.empty() ? std::nan("") : bin_ft.scalar_value();
    if (!(b > 0) || !std::isfinite(b)) {
        runtime::raise("heatmap_apply_rails_and_regions_info02:system",
                       "Unexpected bin_ft: expected positive finite scalar; observed " + bridge::variable_disp(bin_ft));
    }
    if (start_ft.numel() < 2 || !std::isfinite(start_ft.number_at(0)) || !std::isfinite(start_ft.number_at(1))) {
        runtime::raise("heatmap_apply_rails_and_regions_info03:system",
                       "Unexpected start_ft: expected 1x2 finite numeric; observed " + bridge::variable_disp(start_ft));
    }
    const std::size_t nx = heatmap.rows();
    // The guard avoids dividing by zero for a map without rows, which then gets a grid of no bins.
    const std::size_t ny = nx ? heatmap.numel() / nx : 0;
    return heatmap_bin_grid(nx, ny, start_ft.number_at(0), start_ft.number_at(1), b);
}

// Bins marked for their centre alone: outside the allowed area (when there is
// one), or inside or on an excluded polygon.
std::vector<std::uint8_t> centre_marks(const BinGrid& g, const MarkShapes& s) {
    std::vector<std::uint8_t> mask(g.nx * g.ny, 0);
    if (!s.allowed->empty()) {
        std::vector<std::uint8_t> in(g.nx * g.ny, 0);
        mark_centres_inside(in, g, *s.allowed);
        // Inverted before the excluded polygons are added, since they must set bins inside the
        // allowed area as well.
        for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = in[k] ? 0 : 1;
    }
    for (const Value& polygon : s.polygons) {
        if (!polygon.empty()) mark_centres_inside(mask, g, polygon);
    }
    return mask;
}

// Where the map's bins sit on the lattice: whole offsets within it, or false.
bool lattice_offsets(const CentreMarkLattice& l, const BinGrid& g, double start_x, double start_y, std::size_t& di,
                     std::size_t& dj) {
    if (g.nx == 0 || g.ny == 0 || g.bin_ft != l.bin_ft) return false;
    const double ox = (start_x - l.start_x) / g.bin_ft;
    const double oy = (start_y - l.start_y) / g.bin_ft;
    // Negating the whole condition also rejects NaN offsets. With a lattice corner at 0 and a bin
    // of 2, a map starting at 6 has offset 3 and lies on the lattice; one starting at 7 has 3.5
    // and does not.
    if (!(ox >= 0 && oy >= 0) || ox != std::floor(ox) || oy != std::floor(oy)) return false;
    // Compared as doubles, before the conversion to size_t, so that a huge offset is turned away
    // first. On a lattice 10 bins wide, offset 3 takes a map of up to 7 bins.
    if (ox + static_cast<double>(g.nx) > static_cast<double>(l.nx) ||
        oy + static_cast<double>(g.ny) > static_cast<double>(l.ny))
        return false;
    di = static_cast<std::size_t>(ox);
    dj = static_cast<std::size_t>(oy);
    return true;
}

// Every mask on the map's own grid.
Value apply_on_grid(Value heatmap, const BinGrid& g, const MarkShapes& s) {
    const Value& rails = *s.rails;
    // The order outside, inside, rails decides which error surfaces first when several shapes are
    // bad; the lattice overload falls back to this function to keep it.
    const std::vector<std::uint8_t> outside_mask = heatmap_calc_region_exclusion_outside(g, *s.allowed);
    const std::vector<std::uint8_t> inside_mask = heatmap_calc_region_exclusion_inside(g, s.polygons);
    const std::vector<std::uint8_t> rail_mask =
        rails.is_cell() ? heatmap_calc_rail(g, rails) : std::vector<std::uint8_t>(g.nx * g.ny, 0);

    auto m = heatmap.mutable_view<double>();
    for (std::size_t k = 0; k < m.size(); ++k)
        if (outside_mask[k] || inside_mask[k] || rail_mask[k]) m[k] += 128;
    return heatmap;
}

}  // namespace

Value heatmap_apply_rails_and_regions_info(const Value& heatmap_in, const Value& start_ft, const Value& bin_ft,
                                           const Value& rails_and_regions_info) {
    runtime::Frame frame("heatmap_apply_rails_and_regions_info");
    // Without a record the input is returned as it came, neither converted to double nor checked
    // for its bin or start.
    if (rails_and_regions_info.empty()) return heatmap_in;
    Value heatmap = runtime::to_double(heatmap_in);
    const BinGrid g = checked_grid(heatmap, start_ft, bin_ft);
    return apply_on_grid(std::move(heatmap), g, mark_shapes(rails_and_regions_info));
}

Value heatmap_apply_rails_and_regions_info(const Value& heatmap_in, const Value& start_ft, const Value& bin_ft,
                                           const Value& rails_and_regions_info, CentreMarkLattice& lattice) {
    runtime::Frame frame("heatmap_apply_rails_and_regions_info");
    if (rails_and_regions_info.empty()) return heatmap_in;
    Value heatmap = runtime::to_double(heatmap_in);
    const BinGrid g = checked_grid(heatmap, start_ft, bin_ft);
    const MarkShapes s = mark_shapes(rails_and_regions_info);
    std::size_t di = 0, dj = 0;
    if (!lattice_offsets(lattice, g, start_ft.number_at(0), start_ft.number_at(1), di, dj))
        return apply_on_grid(std::move(heatmap), g, s);
    // The bin needs no comparison here, as lattice_offsets has already required it to equal the
    // lattice's.
    if (!lattice.valid || !lattice.rails_and_regions_info.identical(rails_and_regions_info)) {
        // Cleared before the marks are replaced, so an exception on the way out cannot leave new
        // marks paired with the old record.
        lattice.valid = false;
        try {
            lattice.marks =
                centre_marks(heatmap_bin_grid(lattice.nx, lattice.ny, lattice.start_x, lattice.start_y, g.bin_ft), s);
        } catch (const runtime::EngineError&) {
            // Shapes that fail fail here in the order of the full marking.
            return apply_on_grid(std::move(heatmap), g, s);
        }
        lattice.rails_and_regions_info = rails_and_regions_info;
        lattice.valid = true;
    }

    // Edges of the allowed area and of the excluded polygons, and the rails,
    // in the order of the full marking.
    const Value& rails = *s.rails;
    // Edges and rails get a mask of their own size because they are rasterised on the map's grid,
    // not the lattice's.
    std::vector<std::uint8_t> edges(g.nx * g.ny, 0);
    if (!s.allowed->empty()) polyline_overlaps_bin(edges, g, *s.allowed);
    for (const Value& polygon : s.polygons) {
        if (!polygon.empty()) polyline_overlaps_bin(edges, g, polygon);
    }
    if (rails.is_cell()) {
        const std::vector<std::uint8_t> rail_mask = heatmap_calc_rail(g, rails);
        for (std::size_t k = 0; k < edges.size(); ++k) edges[k] |= rail_mask[k];
    }

    auto m = heatmap.mutable_view<double>();
    const std::uint8_t* centres = lattice.marks.data();
    for (std::size_t j = 0; j < g.ny; ++j) {
        // Points at the lattice cell under the map's bin (0, j). With a lattice nx of 10, di 3 and
        // dj 2, column 0 starts at element 23 and column 1 at 33.
        const std::uint8_t* c = centres + di + (dj + j) * lattice.nx;
        for (std::size_t i = 0; i < g.nx; ++i) {
            // One test over both sources adds 128 once, even where a centre mark and an edge fall
            // on the same bin.
            if (c[i] || edges[i + j * g.nx]) m[i + j * g.nx] += 128;
        }
    }
    return heatmap;
}

}  // namespace halqon::geometry
