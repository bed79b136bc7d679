/*
 * Counts, for each pixel of a grid, the quarter-discs around it that hold an AP. ap_pixels turns
 * positions into pixel indices and location_bin gives the radius in pixels; quadrant_count takes
 * both. It works from the APs outwards, marking quadrant bits on the pixels within reach of each
 * AP, and finally replaces the bits by their count.
 */
#include "images/quadrant_count.hpp"

#include <algorithm>
#include <cmath>

namespace halqon::images {

std::vector<std::size_t> ap_pixels(std::span<const ApPosition> aps, double bin_ft, std::size_t nx, std::size_t ny) {
    std::vector<std::size_t> out;
    out.reserve(aps.size());
    const double last_x = static_cast<double>(nx), last_y = static_cast<double>(ny);
    for (const ApPosition& ap : aps) {
        // fmax and fmin carry a NaN position to pixel 1 before any conversion.
        const double ix = std::fmin(std::fmax(std::floor(ap.x_ft / bin_ft) + 1, 1.0), last_x);
        const double iy = std::fmin(std::fmax(std::floor(ap.y_ft / bin_ft) + 1, 1.0), last_y);
        // With 4 ft pixels and nx = 250, an AP at (10, 5) ft has ix = 3 and iy = 2, which gives
        // index 2 + 1 * 250 = 252.
        out.push_back(static_cast<std::size_t>(ix - 1) + static_cast<std::size_t>(iy - 1) * nx);
    }
    return out;
}

std::size_t location_bin(double bin_ft) {
    // 4 ft pixels give ceil(18.75) = 19. A NaN quotient fails the comparison and yields 1.
    const double L = std::ceil(kLocationFt / bin_ft);
    return L >= 1 ? static_cast<std::size_t>(L) : 1;
}

std::vector<std::uint8_t> quadrant_count(std::span<const std::size_t> pixels, std::size_t nx, std::size_t ny,
                                         std::size_t L) {
    std::vector<std::uint8_t> bits(nx * ny, 0);
    if (bits.empty()) return bits;
    // Bits are combined with OR, so a repeated pixel could not change the result; dropping it
    // saves drawing the same disc again.
    std::vector<std::size_t> marked(pixels.begin(), pixels.end());
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());

    // Half-width of the disc on each row offset: the largest w with w^2 + dy^2 <= L^2.
    const auto l = static_cast<long long>(std::min<std::size_t>(L, nx + ny));
    // Capping l at nx + ny loses nothing, since no two pixels of the grid lie that far apart, and
    // it bounds this table.
    std::vector<long long> half(static_cast<std::size_t>(l) + 1);
    // w can only shrink as dy grows, so it carries over between rows: l = 2 gives half-widths 2,
    // 1, 0.
    for (long long dy = 0, w = l; dy <= l; ++dy) {
        while (w * w + dy * dy > l * l) --w;
        half[static_cast<std::size_t>(dy)] = w;
    }
    constexpr std::uint8_t q1 = 1, q2 = 2, q3 = 4, q4 = 8;
    const auto nxl = static_cast<long long>(nx), nyl = static_cast<long long>(ny);
    const auto fill = [&](std::uint8_t* row, long long from, long long to, std::uint8_t bit) {
        from = std::max(from, 0LL);
        to = std::min(to, nxl - 1);
        for (long long c = from; c <= to; ++c) row[c] |= bit;
    };
    // The quadrants are named as the pixel sees the AP, so they appear mirrored here: pixels to
    // the right of the AP have dx < 0.
    for (const std::size_t p : marked) {
        const auto cx = static_cast<long long>(p % nx), cy = static_cast<long long>(p / nx);
        // The pixel (r, c) sees the AP at dx = cx - c, dy = cy - r.
        for (long long dy = -l; dy <= l; ++dy) {
            const long long r = cy - dy;
            if (r < 0 || r >= nyl) continue;
            const long long w = half[static_cast<std::size_t>(dy < 0 ? -dy : dy)];
            std::uint8_t* row = bits.data() + r * nxl;
            // dx < 0 is c > cx; dx > 0 is c < cx.
            if (dy < 0) {
                fill(row, cx + 1, cx + w, q1);
                fill(row, cx - w, cx, q4);
            } else if (dy > 0) {
                fill(row, cx, cx + w, q2);
                fill(row, cx - w, cx - 1, q3);
            } else {
                fill(row, cx + 1, cx + w, q1);
                fill(row, cx - w, cx - 1, q3);
                fill(row, cx, cx, q1 | q2 | q3 | q4);
            }
        }
    }
    constexpr std::uint8_t kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    // Only the low four bits are ever set, so the index stays below 16; q1 | q3 = 5 becomes 2.
    for (std::uint8_t& b : bits) b = kBitCount[b];
    return bits;
}

}  // namespace halqon::images
