// The two steps that finish a location: moving an estimate that falls in an
// excluded bin onto the nearest snap point of the floor's rails and region
// edges, and the error radius around the final estimate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/value.hpp"

namespace halqon::location {

namespace ids {
inline constexpr const char* empty_snap_list = "lcs_node_locate_impl14:system";
}

// xy_idx0: the estimate in 0-based continuous bins of the grid (nx x ny bins,
// is_exclusion column-major, grid bin (1, 1) at start_idx on the global grid
// of bin_ft). Returns it unchanged unless its bin is excluded; then the first
// nearest snap point. A snap list on a coarser bin is scaled onto the grid.
std::array<double, 2> rails_and_regions_line_apply(const runtime::Value& rails_and_regions_line_info,
                                                   const std::array<double, 2>& xy_idx0,
                                                   std::span<const std::uint8_t> is_exclusion, std::size_t nx,
                                                   std::size_t ny, const std::array<double, 2>& start_idx,
                                                   double bin_ft);

// The error radius in feet: one bin more than the smallest half-width m >= 1
// whose square of bins around the estimate holds more than 0.95 of the
// probability (nx x ny, column-major), at least two bins.
double location_probability_compute_err(const std::array<double, 2>& xy_ft, const std::array<double, 2>& start_ft,
                                        double bin_ft, std::span<const double> location_probability, std::size_t nx,
                                        std::size_t ny);

}  // namespace halqon::location
