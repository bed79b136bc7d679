// The budget of one plan type: the least number of APs it needs and the
// largest cell radius it allows, and the layout mode it asks for; then the
// budget of the combined plan. Coverage and voice rest on link budgets per
// radio band, location on a spacing rule, demand and override on a quotient.
//
// The functions here are pure: the average antenna gain of each band is
// fetched by the caller, so the arithmetic can be checked on its own.
#pragma once

#include <span>
#include <string_view>

#include "runtime/value.hpp"

namespace halqon::planning {

// Metres per foot as 12 * 0.0254, one unit in the last place below 0.3048.
inline constexpr double m_per_ft = 12 * 0.0254;

// The least received power (dBm) a client needs for a data-rate keyword: band
// 0 reads the band-a list, any other band the band-bg list; a value that is no
// keyword of the list (text or not) gets the list's last value.
double mac_data_rate_get_mrsp(double band, const runtime::Value& mac_data_rate_mbps);

// 10 log10 of the mean linear gain over the rows of a 361x2 azimuth cut
// (column 2 in dB). The runtime's size error for fewer than two columns.
double ap_antenna_gain_db(const runtime::Value& azim_pattern);

// The distance in feet at which P (dBm) falls to T (dBm) under a path-loss
// slope: (1 / m_per_ft) * 10^((P - T) / (-10 * slope)).
double budget_radius_ft(double p_dbm, double t_dbm, double plmodel_slope);

// One radio band of the planned AP, as the link budgets read it.
struct BandRadio {
    double band = 1;                // 0: band a, any other: band bg
    double tx_power_dbm = 0;
    double mrsp_dbm = 0;            // coverage only: mac_data_rate_get_mrsp of the record
    double ap_antenna_gain_db = 0;  // average azimuth gain at the record's tilt
    double plmodel_slope = 0;       // plmodel(1) of the band
    double plmodel_gain_db = 0;     // plmodel(2) of the band
};

struct PlanBudget {
    double ap_min_num = 0;
    double cell_radius_max_ft = 0;  // +Inf: no bound
    int plan_type_mode = 0;
};

enum class PlanKind { coverage, voice, location, location_with_monitor_mode, demand, override_area, other };

// The kind of a plan keyword: an exact, case-sensitive match of a one-row text.
PlanKind plan_kind(const runtime::Value& keyword);

// The coverage margin: "aggressive" -3 dB, "safe" 0 dB, anything else +3 dB.
double shadowing_margin_db(const runtime::Value& coverage_safety_margin);

// The received power voice needs on each band.
struct VoiceMrsp {
    double a = 0, bg = 0;
};
VoiceMrsp mrsp_dbm_info(const runtime::Value& voice_safety_margin);

// Count 1 and the smallest radius over the bands (NaN radii skipped). No band
// at all raises the runtime's size error.
PlanBudget coverage_budget(std::span<const BandRadio> radios, double shadowing_margin_db);
PlanBudget voice_budget(std::span<const BandRadio> radios, VoiceMrsp mrsp);

// "location" (is_monitor_mode false) or "location_with_monitor_mode": count 4
// and the radius of the spacing accuracy / 0.4375; a "location" entry beside a
// monitor-mode one (is_ignore_location) asks for nothing (0, +Inf) in mode 1.
PlanBudget location_budget(bool is_monitor_mode, bool is_ignore_location, double location_accuracy_90percent_m);
PlanBudget demand_budget(double demand_num_users_per_floor, double demand_num_users_per_ap);
PlanBudget override_budget(double floor_area_ft2, double override_area_per_ap_ft2);

// The combined plan: the largest count and the smallest radius (NaN skipped;
// NaN when every entry is NaN) and mode min(2, L + 2W) from the kinds.
PlanBudget combined_budget(std::span<const double> ap_min_num_list, std::span<const double> cell_radius_max_ft_list,
                           std::span<const PlanKind> kinds);

}  // namespace halqon::planning
