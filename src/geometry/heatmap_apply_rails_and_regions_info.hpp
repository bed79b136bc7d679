// Marking of the heat-map bins that a floor's rails and regions exclude.
//
// A marked bin holds its RSSI plus 128 (the exclusion mark): within 0..127 for a
// map of -128..-1 dBm, so a reader tests value >= 0 and subtracts 128.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::geometry {

// heatmap_in: nx x ny (rows = x bins); start_ft: corner of bin (1, 1); bin_ft:
// bin edge; rails_and_regions_info: empty, or a record with
// region_exclusion_outside_xy_ft (allowed area, or empty), region_exclusion_inside_xy_ft
// (cell of excluded polygons), rail_xy_ft (cell of polylines) and rail_width_ft.
// Adds 128 once to every bin whose centre lies outside the allowed area or inside
// (or on the boundary of) an excluded area or rail band, whose area an edge of
// those polygons crosses, or that a rail passes through.
// Errors: "heatmap_apply_rails_and_regions_info02:system" for a bin_ft that is not
// positive and finite, "heatmap_apply_rails_and_regions_info03:system" for a
// start_ft that is not two finite numbers; errors from below pass unchanged.
runtime::Value heatmap_apply_rails_and_regions_info(const runtime::Value& heatmap_in, const runtime::Value& start_ft,
                                                    const runtime::Value& bin_ft,
                                                    const runtime::Value& rails_and_regions_info);

// Marks of bin centres kept on a lattice of bins for many maps whose grids lie
// on it (bin centres exact and shared, as with whole-number bins): only the
// centre tests depend on the bin alone, so only they are kept. Filled on first
// use and again whenever the record or the bin differs.
struct CentreMarkLattice {
    double start_x = 0, start_y = 0;  // corner of the lattice's first bin
    std::size_t nx = 0, ny = 0;
    double bin_ft = 0;
    runtime::Value rails_and_regions_info;  // what marks was made from
    std::vector<std::uint8_t> marks;        // nx * ny, column-major
    bool valid = false;
};

// The same result as above for a map lying on the lattice, the centre tests
// read from it (computed there first when needed); edges and rails are
// rasterised on the map's own grid. A map off the lattice is marked as above.
runtime::Value heatmap_apply_rails_and_regions_info(const runtime::Value& heatmap_in, const runtime::Value& start_ft,
                                                    const runtime::Value& bin_ft,
                                                    const runtime::Value& rails_and_regions_info,
                                                    CentreMarkLattice& lattice);

// The three masks (nx * ny, column-major), each from its own test; the heat map
// serves for its size only.
struct BinGrid {
    std::size_t nx = 0, ny = 0;
    double bin_ft = 1;
    std::vector<double> x_axis_ft, y_axis_ft;  // bin centres; bin (i, j) is element i + j * nx of a mask
};
BinGrid heatmap_bin_grid(std::size_t nx, std::size_t ny, double start_x, double start_y, double bin_ft);

// Bins outside the allowed area (centre not inside) and under its edges.
std::vector<std::uint8_t> heatmap_calc_region_exclusion_outside(const BinGrid& g,
                                                                const runtime::Value& region_exclusion_outside_xy_ft);
// Bins inside (or on the boundary of) each polygon of the list and under its edges.
std::vector<std::uint8_t> heatmap_calc_region_exclusion_inside(const BinGrid& g,
                                                               std::span<const runtime::Value> region_exclusion_inside_xy_ft);
// Bins a rail segment passes through (nearest bin per strip).
std::vector<std::uint8_t> heatmap_calc_rail(const BinGrid& g, const runtime::Value& rail_xy_ft);
// Sets the bins under the edges row v to row v + 1 of one polygon (no closing edge).
void polyline_overlaps_bin(std::vector<std::uint8_t>& is_overlap, const BinGrid& g, const runtime::Value& poly_xy_ft);

}  // namespace halqon::geometry
