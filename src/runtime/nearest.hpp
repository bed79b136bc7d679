// Nearest-neighbour resampling of scattered planar samples onto a grid.
#pragma once

#include <span>
#include <vector>

namespace halqon::runtime {

// Each cell (grid_x[j], grid_y[i]) of the grid takes the value z of the sample
// (x, y) nearest to it by Euclidean distance in the plane. Samples at exactly
// the same position are first merged into one whose value is the mean of
// theirs; of samples at the same distance from a cell the one given first
// wins. Samples with a non-finite coordinate are left out; with no sample left
// every cell is NaN. The result has grid_y.size() rows and grid_x.size()
// columns, column-major.
std::vector<double> griddata_nearest(std::span<const double> x, std::span<const double> y,
                                     std::span<const double> z, std::span<const double> grid_x,
                                     std::span<const double> grid_y);

}  // namespace halqon::runtime
