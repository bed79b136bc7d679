// Rasterisation of one segment onto a square grid of bins.
//
// The cell form names the bins a segment touches (1-based x and y indices) under
// a quantization mode: 0 (or any value but 1 and 2) the bin nearest to the line
// in every strip along the major direction, 1 the bins whose centres bracket the
// line, 2 the bins the line passes through. The sample form gives points along
// the segment less than one bin apart as fractional indices.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::geometry {

struct VectorLineToRasterResult {
    runtime::Value line_x_idx;  // K x 1 double
    runtime::Value line_y_idx;  // K x 1 double
};

// Cell form: xyxy_ft [x1 y1 x2 y2]; x_axis_ft, y_axis_ft ascending bin centres
// bin_ft apart; quantization_mode 0, 1 or 2.
VectorLineToRasterResult vector_line_to_raster(const runtime::Value& xyxy_ft, const runtime::Value& x_axis_ft,
                                               const runtime::Value& y_axis_ft, const runtime::Value& bin_ft,
                                               const runtime::Value& quantization_mode);
// Sample form: ceil(L / bin_ft) + 2 samples from (x2, y2) to (x1, y1), as
// position / bin_ft - (start_idx - 1.5).
VectorLineToRasterResult vector_line_to_raster(const runtime::Value& xyxy_ft, const runtime::Value& bin_ft,
                                               const runtime::Value& start_idx);

// The kernels under both forms, for callers that loop over many segments.
struct Segment {
    double x1, y1, x2, y2;
};
// Appends the 0-based (x, y) indices of the bins the segment touches.
void raster_segment_cells(const Segment& s, std::span<const double> x_axis, std::span<const double> y_axis,
                          double bin_ft, int quantization_mode, std::vector<std::size_t>& x_idx0,
                          std::vector<std::size_t>& y_idx0);
// Appends the fractional indices of the samples of the segment.
void sample_segment(const Segment& s, double bin_ft, double start_idx_x, double start_idx_y,
                    std::vector<double>& x_idx, std::vector<double>& y_idx);

// A segment of more samples than this is beyond any floor.
inline constexpr double kMaxSamplesPerSegment = 1e6;

}  // namespace halqon::geometry
