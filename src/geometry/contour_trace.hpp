// Marching-squares contours of gridded data at many levels.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace halqon::geometry::detail {

// Receives one closed contour (its last vertex repeats its first) at the level
// levels[level_idx]. The spans are valid during the call only.
using ContourSink = std::function<void(std::size_t level_idx, std::span<const double> x, std::span<const double> y)>;

// Traces z (rows x cols, column-major; grid point (r, c) at (x0 + c, y0 + r))
// at every level (ascending), in one pass over the grid for all levels. A grid
// point lies above a level when its value is greater. Every contour runs with the
// higher values on its right; the level is interpolated linearly along cell
// edges; a saddle cell joins its high corners when the mean of its corners lies
// above the level. The border of z must lie below every level, so that every
// contour closes.
// Contours come level by level, each level's in the order of the column-major
// scan of their first cell edge; each starts at its extreme vertex (smallest x,
// then smallest y). Raises too_many_id with too_many_text, before any contour
// is made, when the outlines would exceed max_segments cell segments in total. Before the first contour, `expect` (when given) learns how
// many cells cross a level, summed over the levels: every one holds one or two
// vertices of the contours, so that a caller can make room for them at once.
void trace_contours(std::span<const double> z, std::size_t rows, std::size_t cols, double x0, double y0,
                    std::span<const double> levels, std::size_t max_segments, const char* too_many_id,
                    const char* too_many_text, const ContourSink& emit,
                    const std::function<void(std::size_t)>& expect = {});

}  // namespace halqon::geometry::detail
