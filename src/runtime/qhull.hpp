// Planar convex hull, Delaunay triangulation and Voronoi diagram through Qhull
// (reentrant API).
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

// True when the points span an area: at least three of them are not on one line
// (decided exactly). The Voronoi diagram needs this.
bool points_span_area(std::span<const double> x, std::span<const double> y);

// A planar Voronoi diagram. Vertex 0 is the vertex at infinity (Inf, Inf), shared
// by every unbounded region; then each finite vertex once (sites on one circle
// share one vertex). Region i belongs to site i and names its corners in order
// along its boundary; an unbounded region holds vertex 0 exactly once, where its
// boundary runs off to infinity.
struct VoronoiDiagram {
    std::vector<double> vertex_x, vertex_y;
    std::vector<std::size_t> region_start;   // sites + 1 offsets into region_vertex
    std::vector<std::size_t> region_vertex;  // vertex indices, region after region

    std::size_t sites() const noexcept { return region_start.empty() ? 0 : region_start.size() - 1; }
    std::span<const std::size_t> region(std::size_t i) const {
        return std::span<const std::size_t>(region_vertex).subspan(region_start[i],
                                                                   region_start[i + 1] - region_start[i]);
    }
};

// The Voronoi diagram of the sites (x[i], y[i]), finite coordinates. Raises
// "runtime_qhull01:system" when they do not span an area. A site that the diagram
// cannot tell from another (a repeat, or one within Qhull's tolerance of another)
// gets the region of the nearest site that has one of its own.
// Diagrams of 4 to 256 sites reuse one Qhull context per thread.
VoronoiDiagram voronoi_2d(std::span<const double> x, std::span<const double> y);

// The same diagram from a Qhull context set up and torn down for it alone: the
// plain form the reused context must match bit for bit.
VoronoiDiagram voronoi_2d_fresh(std::span<const double> x, std::span<const double> y);

// While one lives on a thread, voronoi_2d keeps the diagrams it builds there
// (of up to 256 sites, up to a bound on the sites kept) and gives a diagram
// asked for again with the same site bits as a copy of the one it built. A
// plan asks for many diagrams again: trial radii that lay one lattice, and the
// layouts of one request on one floor. A scope inside another adds nothing;
// the kept diagrams go with the outermost.
class VoronoiMemoScope {
public:
    VoronoiMemoScope();
    ~VoronoiMemoScope();
    VoronoiMemoScope(const VoronoiMemoScope&) = delete;
    VoronoiMemoScope& operator=(const VoronoiMemoScope&) = delete;

private:
    bool owner_ = false;
};

}  // namespace halqon::runtime
