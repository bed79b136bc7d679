/*
 * Turns radio settings and plan choices into a minimum AP count, a largest cell radius and a
 * location mode. Coverage and voice plans compute a received-power budget per band and keep the
 * smallest radius, while location plans derive the radius from the wanted accuracy. Demand and
 * override plans set only a count and leave the radius infinite. combined_budget then merges the
 * separate results by taking the strictest of each.
 */
#include "planning/link_budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace halqon::planning {
namespace {

using runtime::Value;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kClientAntennaGainDb = 2;
constexpr double kHandsetTxPowerDbm = 13;
constexpr double kHandsetAntennaGainDb = -4;
constexpr double kLocationSpacingFactor = 0.4375;
constexpr double kLocationApNum = 4;

// A value that is not row text matches nothing, so the lookups below fall through to their last
// return.
bool is_text(const Value& v, std::u16string_view s) { return v.is_row_text() && v.to_u16string() == s; }

double smallest_radius(std::span<const double> radii) {
    if (radii.empty()) {
        runtime::raise(runtime::ids::dims,
                       "Unexpected ap_planning_info: expected at least one radio band for a link budget");
    }
    // fmin ignores a NaN operand, so starting from NaN gives the smallest usable radius, and NaN
    // only if all of them are NaN.
    double r = kNaN;
    for (double x : radii) r = std::fmin(r, x);
    return r;
}

}  // namespace

// Band 0 has its own table. An unlisted rate gets the last value of its band, -66.2 or -59.9.
double mac_data_rate_get_mrsp(double band, const Value& rate) {
    if (band == 0) {
        if (is_text(rate, u"10-12")) return -68.9;
        if (is_text(rate, u"15-18")) return -66.2;
        if (is_text(rate, u"18-24")) return -68.9;
        return -66.2;
    }
    if (is_text(rate, u"0.8")) return -77.15;
    if (is_text(rate, u"5")) return -62.85;
    if (is_text(rate, u"6")) return -59.9;
    if (is_text(rate, u"8-9")) return -62.85;
    return -59.9;
}

// Averages the pattern as linear power rather than in dB: gains of 0 and 10 dB average to (1 + 10)
// / 2 = 5.5, which is 7.4 dB.
double ap_antenna_gain_db(const Value& azim_pattern) {
    if (!azim_pattern.is_double() || azim_pattern.ndims() != 2 || azim_pattern.cols() < 2 || azim_pattern.empty()) {
        runtime::raise(runtime::ids::dims, "Unexpected azimuth pattern: expected Nx2 double");
    }
    const auto v = azim_pattern.view<double>();
    const std::size_t n = azim_pattern.rows();
    double sum = 0;
    // Values are stored by column, so n + r is row r of the second column.
    for (std::size_t r = 0; r < n; ++r) sum += std::pow(10.0, 0.1 * v.data()[n + r]);
    return 10 * std::log10(sum / static_cast<double>(n));
}

// Solves p + 10 * slope * log10(d) = t for d in metres, then converts to feet. The slope must be
// negative for more power to reach further: p = 10, t = -60 and slope -3.5 give 70 / 35 = 2, so
// 100 m.
double budget_radius_ft(double p_dbm, double t_dbm, double plmodel_slope) {
    const double exponent = (p_dbm - t_dbm) / (-10 * plmodel_slope);
    return (1 / m_per_ft) * std::pow(10.0, exponent);
}

PlanKind plan_kind(const Value& keyword) {
    if (is_text(keyword, u"coverage")) return PlanKind::coverage;
    if (is_text(keyword, u"voice")) return PlanKind::voice;
    if (is_text(keyword, u"location")) return PlanKind::location;
    if (is_text(keyword, u"location_with_monitor_mode")) return PlanKind::location_with_monitor_mode;
    if (is_text(keyword, u"demand")) return PlanKind::demand;
    if (is_text(keyword, u"override")) return PlanKind::override_area;
    return PlanKind::other;
}

// The margin is added to the required signal level in coverage_budget, so a larger one shrinks the
// radius. Unknown text gets the widest margin, 3.
double shadowing_margin_db(const Value& margin) {
    if (is_text(margin, u"aggressive")) return -3;
    if (is_text(margin, u"safe")) return 0;
    return 3;
}

VoiceMrsp mrsp_dbm_info(const Value& margin) {
    if (is_text(margin, u"aggressive")) return {-78, -78};
    if (is_text(margin, u"safe")) return {-75, -75};
    if (is_text(margin, u"very_safe")) return {-72, -72};
    return {-72, -67};
}

PlanBudget coverage_budget(std::span<const BandRadio> radios, double margin_db) {
    std::vector<double> radii;
    radii.reserve(radios.size());
    for (const BandRadio& b : radios) {
        // Clients on band bg answer at handset power, so the AP gains nothing above it there.
        const double tx = b.band == 0 ? b.tx_power_dbm : std::fmin(b.tx_power_dbm, kHandsetTxPowerDbm);
        // A radio of 17 dBm outside band 0 counts as 13; with an antenna gain of 4, a model gain
        // of -40 and the client's 2, p is -21.
        const double p = ((tx + b.ap_antenna_gain_db) + b.plmodel_gain_db) + kClientAntennaGainDb;
        const double t = b.mrsp_dbm + margin_db;
        radii.push_back(budget_radius_ft(p, t, b.plmodel_slope));
    }
    // The smallest radius wins so that every band in the plan reaches the cell edge.
    return {1, smallest_radius(radii), 0};
}

PlanBudget voice_budget(std::span<const BandRadio> radios, VoiceMrsp mrsp) {
    std::vector<double> radii;
    radii.reserve(radios.size());
    for (const BandRadio& b : radios) {
        // Unlike coverage_budget, this caps the transmit power at the handset's on all bands.
        const double p = ((std::fmin(b.tx_power_dbm, kHandsetTxPowerDbm) + b.ap_antenna_gain_db) + b.plmodel_gain_db) +
                         kHandsetAntennaGainDb;
        const double t = b.band == 0 ? mrsp.a : mrsp.bg;
        radii.push_back(budget_radius_ft(p, t, b.plmodel_slope));
    }
    return {1, smallest_radius(radii), 0};
}

PlanBudget location_budget(bool is_monitor_mode, bool is_ignore_location, double accuracy_m) {
    const int mode = is_monitor_mode ? 2 : 1;
    // Zero APs and an infinite radius are the neutral values for combined_budget, so an ignored
    // local-mode plan constrains nothing.
    if (!is_monitor_mode && is_ignore_location) return {0, kInf, mode};
    const double ap_spacing_ft = accuracy_m / (kLocationSpacingFactor * m_per_ft);
    // The lattice stands at sqrt(3) R, so dividing the spacing by sqrt(3) gives the matching
    // radius.
    return {kLocationApNum, ap_spacing_ft / std::sqrt(3.0), mode};
}

// The count may be fractional: 100 users at 30 per AP give 3.33, a lower bound that 4 whole APs
// are the first to meet.
PlanBudget demand_budget(double users_per_floor, double users_per_ap) { return {users_per_floor / users_per_ap, kInf, 0}; }

PlanBudget override_budget(double floor_area_ft2, double area_per_ap_ft2) {
    return {std::ceil(floor_area_ft2 / area_per_ap_ft2), kInf, 0};
}

PlanBudget combined_budget(std::span<const double> counts, std::span<const double> radii,
                           std::span<const PlanKind> kinds) {
    // NaN marks "nothing yet", since fmax and fmin skip it; an empty list leaves its field NaN.
    PlanBudget out{kNaN, kNaN, 0};
    for (double c : counts) out.ap_min_num = std::fmax(out.ap_min_num, c);
    for (double r : radii) out.cell_radius_max_ft = std::fmin(out.cell_radius_max_ft, r);
    int local = 0, monitor = 0;
    for (PlanKind k : kinds) {
        if (k == PlanKind::location) local = 1;
        if (k == PlanKind::location_with_monitor_mode) monitor = 1;
    }
    // Monitor mode wins when both location kinds are present: 1 + 2 = 3 is cut to 2.
    out.plan_type_mode = std::min(2, local + 2 * monitor);
    return out;
}

}  // namespace halqon::planning
