// Point-in-polygon test with the boundary counted as inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::geometry {

// point_xy: N x 2 points; perimeter_xy: a polygon (closed or not; rows of NaN
// separate loops, read with the even-odd rule); is_quick: absent, empty or 0 adds
// a pass that also counts points closer than 100 * 2^-52 to the chain of
// perimeter_xy (its segments row i to row i + 1) as inside.
// Returns an N x 1 double column of 0 and 1 (0 x 1 without points, all 0 without polygon).
runtime::Value inpolygon_safe(const runtime::Value& point_xy, const runtime::Value& perimeter_xy,
                              const runtime::Value& is_quick = {});

// The exact test of one polygon (rows of NaN separate its loops; every loop is
// closed from its last row back to its first), prepared once for many points.
class PointInPolygon {
public:
    PointInPolygon(std::span<const double> ring_x, std::span<const double> ring_y);
    bool empty() const noexcept { return edges_.empty(); }
    // Inside, or exactly on an edge or vertex.
    bool contains(double x, double y) const;
    double xmin() const noexcept { return xmin_; }
    double xmax() const noexcept { return xmax_; }
    double ymin() const noexcept { return ymin_; }
    double ymax() const noexcept { return ymax_; }

private:
    struct Edge {
        double ax, ay, bx, by, ylo, yhi, xlo, xhi;
    };
    std::size_t band_of(double y) const;
    std::vector<Edge> edges_;
    double xmin_ = std::numeric_limits<double>::infinity(), xmax_ = -xmin_, ymin_ = xmin_, ymax_ = -xmin_;
    std::size_t nband_ = 0;
    double height_ = 0;
    std::vector<std::size_t> start_;
    std::vector<std::uint32_t> in_band_;
};

// The exact test itself over many points: out[i] becomes 1 for every point
// inside the ring(s) or exactly on an edge or vertex; other entries are left alone.
void mark_points_in_polygon(std::span<const double> px, std::span<const double> py, std::span<const double> ring_x,
                            std::span<const double> ring_y, std::span<std::uint8_t> out);

}  // namespace halqon::geometry
