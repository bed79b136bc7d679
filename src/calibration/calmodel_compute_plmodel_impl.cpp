/*
 * Splits the survey data of one calibration record by band and fits a path-loss model to each band
 * with plmodel_get_via_mmse, starting from the record's default model. A fit-only call returns
 * those fits at once. Otherwise the fits and the defaults both go on to plmodel_search, and its
 * three results are returned instead. The mode therefore decides what out1 to out3 hold, and a
 * caller has to read them by the mode it passed.
 */
#include "calibration/calmodel_compute_plmodel_impl.hpp"

#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "calibration/plmodel_get_via_mmse.hpp"
#include "calibration/plmodel_search.hpp"
#include "runtime/error.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// A NaN mode equals none of the three numbers and is refused. An empty value already fails the 1
// by 1 test, so number_at(0) is reached only with an element present.
bool is_mode_value(const Value& v) {
    if (!(v.is_numeric() && v.ndims() == 2 && v.rows() == 1 && v.cols() == 1) || v.is_complex()) return false;
    const double m = v.number_at(0);
    return m == 0 || m == 1 || m == 2;
}

// With the checks off a mode of at least 1 in every element (and not empty)
// asks for the fit alone; anything else, NaN included, for the search.
bool is_fit_only(const Value& v) {
    if (v.empty() || !(v.is_numeric() || v.is_logical() || v.is_char())) return false;
    // The negated >= matters: NaN compares false either way, so a test for < 1 would let NaN
    // through as a fit. [1 2] gives true, [2 0.5] gives false.
    for (std::size_t i = 0; i < v.numel(); ++i)
        if (!(v.number_at(i) >= 1)) return false;
    return true;
}

// Elements are read in linear order, so a row and a column give the same list; the fit results go
// back out as rows.
std::vector<double> plmodel_of(const Value& plmodel_info, const char* band) {
    const Value& p = plmodel_info.field(band);
    std::vector<double> out(p.numel());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = p.number_at(i);
    return out;
}

// An empty field reads as off; otherwise the first element alone decides.
bool flag(const Value& calmodel, const char* name) {
    const Value& v = calmodel.field(name);
    return !v.empty() && v.number_at(0) != 0;
}

}  // namespace

CalmodelComputePlmodelResult calmodel_compute_plmodel_impl(const Value& calmodel, const Value& is_mmse_plmodel) {
    runtime::Frame frame("calmodel_compute_plmodel_impl");
    if (bridge::input_checking_enabled() && !is_mode_value(is_mmse_plmodel)) {
        runtime::raise("calmodel_compute_plmodel_impl04:system",
                       "Unexpected is_mmse_plmodel: expected 0, 1 or 2; observed " +
                           bridge::variable_disp(is_mmse_plmodel));
    }
    const bool fit_only = is_fit_only(is_mmse_plmodel);

    Value plmodel_info_default = calmodel.field("plmodel_info_default");
    const Value& swept = calmodel.field("client_tx_power_dbm_is_swept");
    // Set on the local copy, so the caller's record keeps its own defaults. The search gets this
    // struct beside plmodel_info_mmse, and both carry the same field.
    plmodel_info_default.set_field("client_tx_power_dbm_is_swept", swept);

    // A model never updated holds empty values, which the selection reads as
    // data matrices without clients: each band keeps its default.
    const Value& datamatrix = calmodel.field("datamatrix");
    const Value& selectable = datamatrix.empty() ? survey::datamatrix_empty() : datamatrix;
    const Value datamatrix_a = survey::datamatrix_select_band(selectable, 0);
    const Value datamatrix_bg = survey::datamatrix_select_band(selectable, 1);

    const bool reliable = flag(calmodel, "is_rssi_gathering_reliable");
    const Value& z_tobin = calmodel.field("z_tobin");
    const MmseFit fit_a = plmodel_get_via_mmse(datamatrix_a, plmodel_of(plmodel_info_default, "a"), reliable, fit_only,
                                               z_tobin.field("a"));
    const MmseFit fit_bg = plmodel_get_via_mmse(datamatrix_bg, plmodel_of(plmodel_info_default, "bg"), reliable,
                                                fit_only, z_tobin.field("bg"));
    const Value plmodel_a = Value::row(fit_a.plmodel);
    const Value plmodel_bg = Value::row(fit_bg.plmodel);

    CalmodelComputePlmodelResult out;
    // Returning here, ahead of the check for survey data below, lets modes 1 and 2 answer for a
    // model never updated.
    if (fit_only) {
        out.out1 = plmodel_a;
        out.out2 = plmodel_bg;
        out.out3 = Value::row(fit_a.err);
        out.out4 = Value::row(fit_bg.err);
        out.out5 = Value::make_struct({{"a", fit_a.z_tobin}, {"bg", fit_bg.z_tobin}});
        return out;
    }
    // The search counts progress and picks its located clients from data
    // matrix records, which a model never updated does not hold.
    if (!datamatrix.is_struct()) {
        runtime::raise("calmodel_compute_plmodel_impl05:system",
                       "Unexpected datamatrix: expected the survey data of at least one calmodel_update; observed " +
                           bridge::variable_disp(datamatrix));
    }
    const Value plmodel_info_mmse =
        Value::make_struct({{"a", plmodel_a}, {"bg", plmodel_bg}, {"client_tx_power_dbm_is_swept", swept}});
    PlmodelSearchResult s = plmodel_search(calmodel, datamatrix_a, datamatrix_bg, plmodel_info_default,
                                           plmodel_info_mmse);
    out.out1 = std::move(s.plmodel_extended_with_wall_info);
    out.out2 = std::move(s.plmodel_extended_without_wall_info);
    out.out3 = std::move(s.use_wall_for_location_is_recommended);
    return out;
}

}  // namespace halqon::calibration
