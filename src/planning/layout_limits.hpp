// The largest layout the engine lays: a radius so small that it would lay more
// APs than this fails before anything is allocated. A full plan of this many
// APs takes up to about 3 s on one core (monitor-mode location plans, whose
// refinement builds two diagrams of all APs per pass, the longest).
#pragma once

namespace halqon::planning {

inline constexpr double kMaxLayoutAps = 12000;

// "perimeter_get_ap_plan_impl07:system", showing the trial radius.
[[noreturn]] void raise_layout_too_large(double cell_radius_max_ft);

// Raises the error above unless count (a size held in double, possibly NaN or
// Inf) is at most kMaxLayoutAps; after this it converts to an integer safely.
void check_layout_size(double count, double cell_radius_max_ft);

}  // namespace halqon::planning
