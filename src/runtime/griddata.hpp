// Linear interpolation of scattered data over a Delaunay triangulation
// (griddata's default method), evaluated on a rectangular grid.
#pragma once

#include <span>
#include <vector>

namespace halqon::runtime {

// Values at the grid points (xq[i], yq[j]), column-major (i fastest), from the
// data (x[k], y[k], v[k]). Data points at the same position are merged into one
// carrying the mean of their values. Grid points outside the convex hull of the
// data get NaN; points on the hull's boundary count as inside. xq and yq must
// be non-decreasing. Raises runtime_qhull01 for a non-finite data position and
// when the distinct data points do not span an area.
std::vector<double> griddata_linear_grid(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> v, std::span<const double> xq,
                                         std::span<const double> yq);

}  // namespace halqon::runtime
