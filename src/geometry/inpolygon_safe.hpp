// Point-in-polygon test with the boundary counted as inside.
#pragma once

#include <cstdint>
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

// The exact test itself over many points: out[i] becomes 1 for every point
// inside the ring(s) or exactly on an edge or vertex; other entries are left alone.
void mark_points_in_polygon(std::span<const double> px, std::span<const double> py, std::span<const double> ring_x,
                            std::span<const double> ring_y, std::span<std::uint8_t> out);

}  // namespace halqon::geometry
