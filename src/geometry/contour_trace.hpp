// Contour lines of gridded data (marching squares), for the outlines of index images.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace halqon::geometry::detail {

struct TracedContour {
    std::size_t level_idx;  // position in the list of levels
    std::vector<double> x, y;  // closed: the last vertex repeats the first
};

// Traces z (rows x cols, column-major; grid point (r, c) at (x0 + c, y0 + r))
// at every level (ascending). A grid point lies above a level when its value is
// greater. Every contour runs with the higher values on its right; the level is
// interpolated linearly along cell edges; a saddle cell joins its high corners
// when the mean of its corners lies above the level. The border of z must lie
// below every level, so that every contour closes.
// Contours come level by level, each level's in the order of the column-major
// scan of their first cell edge; each starts at its extreme vertex (smallest x,
// then smallest y). Raises when the outlines would exceed
// max_segments cell segments in total.
std::vector<TracedContour> trace_contours(std::span<const double> z, std::size_t rows, std::size_t cols, double x0,
                                          double y0, std::span<const double> levels, std::size_t max_segments,
                                          const char* too_many_id, const char* too_many_text);

}  // namespace halqon::geometry::detail
