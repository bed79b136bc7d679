// The quadrant count of APs around each pixel, shared by the readiness and
// location-ready images: in how many of the four quarter-discs of radius L
// about a pixel an AP stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halqon::images {

// Radius of the location test in feet, and the counts it asks for.
inline constexpr double kLocationFt = 75;
inline constexpr std::size_t kApNumTotal = 4;
inline constexpr int kApNumImage = 3;

struct ApPosition {
    double x_ft = 0;
    double y_ft = 0;
};

// The 0-based pixel of each AP on an nx x ny grid of `bin_ft` pixels: floor(x /
// bin_ft) + 1 raised to 1 and lowered to nx (y likewise), so APs off the grid,
// NaN positions included, count in the nearest edge pixel. Stored x fastest.
// The grid must hold a pixel.
std::vector<std::size_t> ap_pixels(std::span<const ApPosition> aps, double bin_ft, std::size_t nx, std::size_t ny);

// L = ceil(75 / bin_ft), at least 1.
std::size_t location_bin(double bin_ft);

// The quadrant count (0 to 4) of every pixel of an nx x ny grid stored x
// fastest, for APs at `pixels` (duplicates allowed) and radius L: a marked
// pixel at offset (dx, dy) from the pixel, dx^2 + dy^2 <= L^2, lies in quadrant
// 1 (dx < 0, dy <= 0), 2 (dx <= 0, dy > 0), 3 (dx > 0, dy >= 0) or 4 (dx >= 0,
// dy < 0); one in the pixel itself counts in all four.
std::vector<std::uint8_t> quadrant_count(std::span<const std::size_t> pixels, std::size_t nx, std::size_t ny,
                                         std::size_t L);

}  // namespace halqon::images
