/*
 * Turns a planning request into AP positions by reducing each plan entry to a budget of AP count,
 * cell radius and mode, and handing that budget to a layout engine passed in by the caller. Every
 * entry first gets a count-only layout of its own, which yields the number of APs it would need
 * alone. The budgets are then merged into one, and a last engine call lays out the combined plan.
 * Strict input checks run only when input checking is on; the small reader classes and helpers
 * cover the other case by raising an error at the point where a bad value is used.
 */
#include "planning/plan_info_get_ap_plan_impl.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "planning/ap_planning_info_validate.hpp"
#include "planning/link_budget.hpp"
#include "planning/planar_geometry.hpp"
#include "planning/point_xy.hpp"
#include "radio/antenna.hpp"
#include "runtime/error.hpp"
#include "runtime/qhull.hpp"

namespace halqon::planning {
namespace {

using runtime::Value;

// Used when the request leaves the accuracy empty. It leads location_budget to a spacing of 10 /
// 0.4375, about 22.86 m.
constexpr double kDefaultLocationAccuracyM = 10;

bool numeric_2d(const Value& v) { return v.is_numeric() && v.ndims() == 2; }
bool numeric_scalar(const Value& v) { return numeric_2d(v) && v.rows() == 1 && v.cols() == 1; }
bool numeric_row3(const Value& v) { return numeric_2d(v) && v.rows() == 1 && v.cols() == 3; }
bool one_row_text(const Value& v) { return v.is_char() && v.ndims() == 2 && v.rows() == 1; }

// The match is exact and case-sensitive, so "Safe" is not "safe". The shape test comes first so
// that only a one-row text is converted to a string.
template <std::size_t N>
bool text_in(const Value& v, const std::array<std::u16string_view, N>& words) {
    if (!one_row_text(v)) return false;
    const std::u16string s = v.to_u16string();
    return std::find(words.begin(), words.end(), s) != words.end();
}

[[noreturn]] void fail(const char* id, const std::string& text, const Value& observed) {
    runtime::raise(id, text + bridge::variable_disp(observed));
}

// Takes exactly three fields, so a struct with an extra one fails as well. The shape and the field
// names are settled before any field is read, and a NaN flag fails because it equals neither 0 nor
// 1.
void check_plmodel_info(const Value& p) {
    bool ok = p.is_struct() && p.ndims() == 2 && p.rows() == 1 && p.cols() == 1 && p.num_fields() == 3 &&
              p.has_field("a") && p.has_field("bg") && p.has_field("client_tx_power_dbm_is_swept");
    if (ok) {
        const Value& swept = p.field("client_tx_power_dbm_is_swept");
        ok = numeric_row3(p.field("a")) && numeric_row3(p.field("bg")) && numeric_scalar(swept) &&
             (swept.scalar_value() == 0 || swept.scalar_value() == 1);
    }
    if (!ok) {
        fail("plan_info_get_ap_plan_impl11:system",
             "Unexpected plmodel_info; expected 1x1 struct with fields a, bg each containing 1x3 numeric and "
             "client_tx_power_dbm_is_swept containing 0 or 1; observed ",
             p);
    }
}

// The first failed check raises, so the order below decides which error a request with several bad
// inputs reports. The error numbers do not follow that order: accuracy has 13 and comes before the
// path-loss model with 11 and the count-only flag with 12.
void check_inputs(const Value& perimeter_xy_ft, const Value& plan_type, const Value& coverage_safety_margin,
                  const Value& voice_safety_margin, const Value& demand_num_users_per_ap,
                  const Value& demand_num_users_per_floor, const Value& override_area_per_ap_ft2,
                  const Value& location_accuracy_90percent_m, const Value& plmodel_info,
                  const Value& is_get_num_ap_only) {
    if (!(numeric_2d(perimeter_xy_ft) && perimeter_xy_ft.cols() == 2 && perimeter_xy_ft.rows() >= 3)) {
        fail("plan_info_get_ap_plan_impl04:system",
             "Unexpected perimeter_xy_ft: expected Nx2 numeric with N >= 3 and unique rows; observed ",
             perimeter_xy_ft);
    }
    if (!(plan_type.is_cellstr() && plan_type.ndims() == 2 && plan_type.cols() == 1 && !plan_type.empty())) {
        fail("plan_info_get_ap_plan_impl05:system",
             "Unexpected plan_type; expected non-empty Nx1 cell array string; observed ", plan_type);
    }
    for (std::size_t i = 0; i < plan_type.rows(); ++i) {
        const Value& keyword = plan_type.cell_at(i);
        // A keyword that plan_kind does not know comes back as PlanKind::other, so with checking
        // on that kind never reaches the budget loop. The message counts entries from 1: a bad
        // third entry is reported as plan_type{3,1}.
        if (!one_row_text(keyword) || plan_kind(keyword) == PlanKind::other) {
            fail("plan_info_get_ap_plan_impl05:system",
                 "Unexpected plan_type; expected plan_type{" + std::to_string(i + 1) +
                     ",1} to contain string 'coverage', 'voice', 'location', 'location_with_monitor_mode', "
                     "'demand', or 'override'; observed ",
                 keyword);
        }
    }
    if (!text_in(coverage_safety_margin, std::array<std::u16string_view, 3>{u"aggressive", u"safe", u"very_safe"})) {
        fail("plan_info_get_ap_plan_impl06:system",
             "Unexpected coverage_safety_margin; expected string 'aggressive', 'safe', or 'very_safe'; observed ",
             coverage_safety_margin);
    }
    if (!text_in(voice_safety_margin,
                 std::array<std::u16string_view, 4>{u"aggressive", u"safe", u"very_safe", u"zelmo_enabled"})) {
        fail("plan_info_get_ap_plan_impl07:system",
             "Unexpected voice_safety_margin; expected string 'aggressive', 'safe', 'very_safe', or "
             "'zelmo_enabled'; observed ",
             voice_safety_margin);
    }
    if (!numeric_scalar(demand_num_users_per_ap)) {
        fail("plan_info_get_ap_plan_impl08:system",
             "Unexpected demand_num_users_per_ap: expected 1x1 numeric; observed ", demand_num_users_per_ap);
    }
    if (!numeric_scalar(demand_num_users_per_floor)) {
        fail("plan_info_get_ap_plan_impl09:system",
             "Unexpected demand_num_users_per_floor: expected 1x1 numeric; observed ", demand_num_users_per_floor);
    }
    if (!numeric_scalar(override_area_per_ap_ft2)) {
        fail("plan_info_get_ap_plan_impl10:system",
             "Unexpected override_area_per_ap_ft2: expected 1x1 numeric; observed ", override_area_per_ap_ft2);
    }
    if (!numeric_scalar(location_accuracy_90percent_m)) {
        fail("plan_info_get_ap_plan_impl13:system",
             "Unexpected location_accuracy_90percent_m: expected 1x1 numeric; observed ",
             location_accuracy_90percent_m);
    }
    check_plmodel_info(plmodel_info);
    if (!(numeric_scalar(is_get_num_ap_only) &&
          (is_get_num_ap_only.scalar_value() == 0 || is_get_num_ap_only.scalar_value() == 1))) {
        fail("plan_info_get_ap_plan_impl12:system", "Unexpected is_get_num_ap_only: expected 0 or 1; observed ",
             is_get_num_ap_only);
    }
}

// One number of the request, read once at the top. With input checking off it
// may hold anything: it then fails with the runtime's size error where it is
// used, never before.
class ScalarInput {
public:
    // Records whether the value is usable but raises nothing. It keeps a pointer to the value for
    // the error message, so the value must outlive this object.
    ScalarInput(const char* name, const Value& v) : name_(name), source_(&v) {
        ok_ = v.numel() == 1 && (v.is_numeric() || v.is_logical() || v.is_char());
        if (ok_) value_ = v.scalar_value();
    }
    // Raises on the first use of an unusable value. A bad users-per-AP number therefore does no
    // harm to a plan that has no demand entry.
    double get() const {
        if (!ok_) {
            runtime::raise(runtime::ids::dims,
                           std::string("Unexpected ") + name_ + ": expected one number; observed " +
                               bridge::variable_disp(*source_));
        }
        return value_;
    }

private:
    const char* name_;
    const Value* source_;
    bool ok_ = false;
    double value_ = 0;
};

// The count-only flag as a condition: non-empty with every element non-zero.
class FlagInput {
public:
    // An empty value is false, [1 2] is true and [1 0] is false. The loop stops at the first zero,
    // and a NaN element counts as non-zero. As in ScalarInput, a wrong type is only remembered
    // here and the pointer needs a value that outlives the object.
    explicit FlagInput(const Value& v) : source_(&v) {
        ok_ = v.is_numeric() || v.is_logical() || v.is_char();
        if (!ok_) return;
        value_ = !v.empty();
        for (std::size_t k = 0; k < v.numel() && value_; ++k) value_ = v.number_at(k) != 0;
    }
    bool get() const {
        if (!ok_) {
            runtime::raise(runtime::ids::klass, "Unexpected is_get_num_ap_only: expected a number; observed " +
                                                    bridge::variable_disp(*source_));
        }
        return value_;
    }

private:
    const Value* source_;
    bool ok_ = false;
    bool value_ = false;
};

// The keyword of each plan entry; a plan_type that is no cell (possible only
// with input checking off) has none to read.
std::vector<PlanKind> plan_kinds(const Value& plan_type) {
    std::vector<PlanKind> kinds;
    const std::size_t num_plan = plan_type.rows();
    // A plan_type without rows passes whatever its type and gives an empty list, since no element
    // of it is read.
    if (num_plan > 0 && !plan_type.is_cell()) {
        runtime::raise(runtime::ids::klass,
                       "Unexpected plan_type: expected a cell array; observed " + bridge::variable_disp(plan_type));
    }
    kinds.reserve(num_plan);
    for (std::size_t i = 0; i < num_plan; ++i) kinds.push_back(plan_kind(plan_type.cell_at(i)));
    return kinds;
}

// plmodel(1) and plmodel(2) of a band's path-loss model.
std::array<double, 2> plmodel_slope_gain(const Value& plmodel_info, double band) {
    const Value& plmodel = plmodel_info.field(band == 0 ? "a" : "bg");
    if (!(plmodel.is_numeric() || plmodel.is_logical()) || plmodel.numel() < 2) {
        runtime::raise(runtime::ids::index, "Unexpected plmodel: expected a path-loss model of at least 2 numbers; "
                                            "observed " + bridge::variable_disp(plmodel));
    }
    return {plmodel.number_at(0), plmodel.number_at(1)};
}

// The radio bands of the records, each with its average antenna gain at its
// tilt, fetched afresh for every coverage and voice entry.
std::vector<BandRadio> band_radios(const Value& info, std::size_t num_band, const Value& plmodel_info,
                                   bool with_mrsp) {
    std::vector<BandRadio> radios;
    radios.reserve(num_band);
    for (std::size_t j = 0; j < num_band; ++j) {
        const Value& band = info.field("band", j);
        const Value& name = info.field("antenna_name", j);
        const Value& tilt = info.field("elevation_rad", j);
        BandRadio r;
        // The band is read first because the data-rate lookup and the choice of path-loss model
        // below both depend on it. The temporary reader is safe to use this way, as it is gone by
        // the end of the statement.
        r.band = ScalarInput("band", band).get();
        r.tx_power_dbm = ScalarInput("tx_power_dbm", info.field("tx_power_dbm", j)).get();
        // The antenna call gets the band, name and tilt as the record holds them, and only the
        // azimuth cut of its pattern goes into the average gain.
        r.ap_antenna_gain_db = ap_antenna_gain_db(radio::antenna_call::get_pattern(band, name, tilt).azimuth_pattern);
        if (with_mrsp) r.mrsp_dbm = mac_data_rate_get_mrsp(r.band, info.field("mac_data_rate_mbps", j));
        const auto [slope, gain] = plmodel_slope_gain(plmodel_info, r.band);
        r.plmodel_slope = slope;
        r.plmodel_gain_db = gain;
        radios.push_back(r);
    }
    return radios;
}

}  // namespace

ApPlanResult plan_info_get_ap_plan_impl(const Value& ap_planning_info_in, const Value& perimeter_xy_ft,
                                        const Value& plan_type, const Value& coverage_safety_margin,
                                        const Value& voice_safety_margin, const Value& demand_num_users_per_ap,
                                        const Value& demand_num_users_per_floor,
                                        const Value& override_area_per_ap_ft2,
                                        const Value& location_accuracy_in, const Value& plmodel_info,
                                        const Value& is_get_num_ap_only, const LayoutEngine& engine) {
    runtime::Frame frame("plan_info_get_ap_plan_impl");
    // The layouts of one request lay lattices on one floor: many diagrams recur.
    const runtime::VoronoiMemoScope memo;
    // Kept as a named local because accuracy_m below holds a pointer to it until the function
    // ends. From here on, both the checks and the budget see the default in place of an empty
    // value.
    const Value location_accuracy_90percent_m =
        location_accuracy_in.empty() ? Value::scalar(kDefaultLocationAccuracyM) : location_accuracy_in;
    const bool checking = bridge::input_checking_enabled();
    // The records are validated in either mode, with the flag passed along; the other inputs are
    // checked only when checking is on.
    const Value info = ap_planning_info_validate(checking, ap_planning_info_in);
    if (checking) {
        check_inputs(perimeter_xy_ft, plan_type, coverage_safety_margin, voice_safety_margin,
                     demand_num_users_per_ap, demand_num_users_per_floor, override_area_per_ap_ft2,
                     location_accuracy_90percent_m, plmodel_info, is_get_num_ap_only);
    }

    // These readers raise nothing yet. An unusable number fails later, in the turn of the first
    // entry that needs it, after the entries before it have been laid out.
    const ScalarInput users_per_ap("demand_num_users_per_ap", demand_num_users_per_ap);
    const ScalarInput users_per_floor("demand_num_users_per_floor", demand_num_users_per_floor);
    const ScalarInput area_per_ap("override_area_per_ap_ft2", override_area_per_ap_ft2);
    const ScalarInput accuracy_m("location_accuracy_90percent_m", location_accuracy_90percent_m);
    const FlagInput is_num_ap_only(is_get_num_ap_only);
    const double margin_db = shadowing_margin_db(coverage_safety_margin);
    const VoiceMrsp voice_mrsp = mrsp_dbm_info(voice_safety_margin);

    const std::size_t num_band = info.rows();
    const std::vector<PlanKind> kinds = plan_kinds(plan_type);
    const std::size_t num_plan = kinds.size();
    // Settled over the whole list before the loop, so a location entry gives way to a monitor-mode
    // entry even when it comes first.
    const bool is_ignore_location =
        std::find(kinds.begin(), kinds.end(), PlanKind::location_with_monitor_mode) != kinds.end();

    std::vector<double> ap_min_num_list(num_plan, 0), cell_radius_max_ft_list(num_plan, 0),
        num_ap_per_plan_type(num_plan, 0);
    // Each entry's budget runs just before its own layout, so an error stops every later entry.
    for (std::size_t i = 0; i < num_plan; ++i) {
        // Starts as count 0, radius 0 and mode 0. An entry of kind other keeps these values and
        // still goes to the engine.
        PlanBudget b;
        switch (kinds[i]) {
            case PlanKind::coverage:
                // The margin applies to coverage only; voice gets its safety margin through the
                // power needed on each band.
                b = coverage_budget(band_radios(info, num_band, plmodel_info, true), margin_db);
                break;
            case PlanKind::voice:
                b = voice_budget(band_radios(info, num_band, plmodel_info, false), voice_mrsp);
                break;
            case PlanKind::location:
            case PlanKind::location_with_monitor_mode:
                b = location_budget(kinds[i] == PlanKind::location_with_monitor_mode, is_ignore_location,
                                    accuracy_m.get());
                break;
            case PlanKind::demand:
                b = demand_budget(users_per_floor.get(), users_per_ap.get());
                break;
            case PlanKind::override_area:
                // The area comes from the perimeter as given, through the variant of the area
                // function that closes the ring. It is worked out only for an override entry, so
                // other plans do not depend on it here.
                b = override_budget(polyarea_safe_closing(points_from_value(perimeter_xy_ft)), area_per_ap.get());
                break;
            case PlanKind::other:
                break;
        }
        ap_min_num_list[i] = b.ap_min_num;
        cell_radius_max_ft_list[i] = b.cell_radius_max_ft;
        // The last argument asks for a count only, so just the number of rows is used. The entry
        // keeps its own mode, which means monitor-mode APs are part of its count.
        const PlanLayout quick = engine(perimeter_xy_ft, b.ap_min_num, b.cell_radius_max_ft, b.plan_type_mode, true);
        num_ap_per_plan_type[i] = static_cast<double>(quick.ap_xy_ft.rows());
    }

    // Merges the budgets, not the counts just found. Minimum counts of 1 and 8 with radii of 60
    // and 45 ft give 8 APs and 45 ft. One location and one monitor-mode entry give mode min(2, 1 +
    // 2) = 2.
    const PlanBudget combined = combined_budget(ap_min_num_list, cell_radius_max_ft_list, kinds);
    // The count-only flag is first needed here, so with checking off a flag of the wrong type
    // fails only after every entry has been laid out.
    PlanLayout layout = engine(perimeter_xy_ft, combined.ap_min_num, combined.cell_radius_max_ft,
                               combined.plan_type_mode, is_num_ap_only.get());
    ApPlanResult out;
    // One row for each plan entry, in the order of plan_type. These are the counts of the separate
    // layouts, so their sum need not equal the number of rows in ap_xy_ft.
    out.num_ap_per_plan_type = Value::col(num_ap_per_plan_type);
    out.ap_xy_ft = std::move(layout.ap_xy_ft);
    out.is_monitor_mode = std::move(layout.is_monitor_mode);
    return out;
}

}  // namespace halqon::planning
