// Snap points along a floor's rails and the edges of its allowed area
// (rails_and_regions_line_info), to which location moves estimates that fall
// into excluded bins.
//
// Multi-floor form: N x 1 struct with floor_id, start_idx ([1.5 1.5]), bin_ft and
// lineidx_count_xyidx (P x 4: line number, points on that line, x index, y
// index, with index = position / bin_ft - (start_idx - 1.5)), sorted by rows,
// without repeated rows; zeros(0, 4) means no constraint. Per-floor form: the same
// record without floor_id, or [].
#pragma once

#include "runtime/value.hpp"

namespace halqon::geometry {

// heatmap_extent_info: N x 1 with floor_id, bin_ft and rails_and_regions_info per floor.
// Error: "heatmap_extent_to_rails_and_regions_line02:user" when a floor that has
// rails or regions yields no point (everything excluded).
runtime::Value heatmap_extent_to_rails_and_regions_line(const runtime::Value& heatmap_extent_info);

// The element of floor_id (exact text comparison) without its floor_id, or [].
runtime::Value rails_and_regions_line_info_get_floor(const runtime::Value& rails_and_regions_line_info,
                                                     const runtime::Value& floor_id);

// The line points of one floor.
runtime::Value rails_and_regions_info_to_idx(const runtime::Value& rails_and_regions_info,
                                             const runtime::Value& bin_ft, const runtime::Value& start_idx);

// A contour list with every contour closed (its first row repeated at its end
// when it differs from its last), one [NaN NaN] row between two contours.
runtime::Value polybool_close(const runtime::Value& polyline_xy_ft_in);

}  // namespace halqon::geometry
