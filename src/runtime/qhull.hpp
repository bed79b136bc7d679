// Planar convex hull and Delaunay triangulation through Qhull (reentrant API).
// Qhull reports failures by a non-local jump inside its own call; each call here
// runs in its own Qhull context and turns a failure into an EngineError with
// Qhull's message ("runtime_qhull01:system").
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace halqon::runtime {

inline constexpr const char* kQhullErrorId = "runtime_qhull01:system";

// Indices of the hull vertices of the points (x[i], y[i]), counterclockwise,
// without the closing repeat, starting at the vertex of smallest x (then y).
// Points on a hull edge between two vertices are not vertices. Raises when the
// points do not span an area (fewer than 3, all on one line or at one point).
std::vector<std::size_t> convex_hull_2d(std::span<const double> x, std::span<const double> y);

// Triangles of a Delaunay triangulation, as counterclockwise index triples.
// Coincident points must be merged by the caller; cocircular sets are split.
std::vector<std::array<std::size_t, 3>> delaunay_2d(std::span<const double> x, std::span<const double> y);

}  // namespace halqon::runtime
