/*
 * Locates surveyed clients with the default models and again with the calibrated ones, and turns
 * the estimates into quality figures and per-floor lists. A SearchMemo holds the inputs that stay
 * the same during a run, gives the heat maps for a model and locates clients on them; the steps of
 * one evaluation share it. The overloads that take the inputs one by one build a memo and hand
 * over to those that take one. The floors listed are those of the survey's APs, so a client whose
 * true floor has no AP appears in no list.
 */
#include "calibration/get_stats.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "location/location_compute_quality.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_select.hpp"
#include "survey/site_survey_validate.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// The data matrix goes in three times: whole, and narrowed to band 0 and to band 1. The braced
// values are matched by position, so their order must follow RunInputs.
SearchMemo memo_for(const Value& datamatrix, const Value& bin_ft, const Value& cutoff, const Value& bin_num_max,
                    const Value& floorplan_info, const Value& is_heatmap_location) {
    RunInputs in{datamatrix,
                 survey::datamatrix_select_band(datamatrix, 0),
                 survey::datamatrix_select_band(datamatrix, 1),
                 bin_ft,
                 cutoff,
                 bin_num_max,
                 floorplan_info,
                 is_heatmap_location};
    return SearchMemo(std::move(in), true, nullptr);
}

// The distinct AP floors of the survey, by character codes; 0x1 without APs.
Value floor_id_unique_of(const Value& datamatrix) {
    // The AP count comes from the hash table, because floor_id may be plain text instead of a cell
    // with one entry per AP. With three APs and the text "F1", "F1" is collected three times and
    // reduced to one.
    const std::size_t na = datamatrix.field("ap_hash_table").rows();
    const Value& floors = datamatrix.field("ap_info").field("floor_id");
    std::vector<std::u16string> ids;
    for (std::size_t j = 0; j < na; ++j) ids.push_back(floors.is_cell() ? floors.cell_at(j).to_u16string()
                                                                        : floors.to_u16string());
    // std::unique drops only neighbouring duplicates, so the sort must come first: B, A, B becomes
    // A, B. The sorted order is also the floor order of the per-floor results.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Value out = Value::cell(ids.size(), 1);
    for (std::size_t i = 0; i < ids.size(); ++i) out.set_cell(i, Value::text16(ids[i]));
    return out;
}

// All five lists come from one location run, so row c means the same client in each of them.
Value xy_info_of(const Value& floor_id_unique, const location::NodeLocateAllResult& r) {
    return client_xy_info_calc(floor_id_unique, r.true_floor_id, r.true_xy_ft, r.estimated_floor_id,
                               r.estimated_xy_ft, r.estimated_floor_xy_ft);
}

Value columns_2_to_4(const Value& stats) {
    // Indices are 0-based, so 1 to 3 are the second to fourth columns. The first is left out
    // because the joined table already has it from the default stats.
    const std::size_t cols[] = {1, 2, 3};
    return runtime::select_cols(stats, cols);
}

}  // namespace

// Gives one element per floor, in the order of floor_id_unique, and keeps the clients of a floor
// in their input order.
Value client_xy_info_calc(const Value& floor_id_unique, const Value& true_floor_id, const Value& true_xy_ft,
                          const Value& estimated_floor_id, const Value& estimated_xy_ft,
                          const Value& estimated_floor_xy_ft) {
    runtime::Frame frame("client_xy_info_calc");
    const std::size_t nf = floor_id_unique.numel();
    const std::size_t nc = true_floor_id.numel();
    // Rows are picked by client index further down, so a list that is too short is refused before
    // any is read. Longer lists pass, and their extra rows are not used.
    if (true_xy_ft.rows() < nc || estimated_floor_id.numel() < nc || estimated_xy_ft.rows() < nc ||
        estimated_floor_xy_ft.rows() < nc)
        runtime::raise(runtime::ids::dims, "Unexpected located clients: expected one row per client in every list");
    // The ids are converted once here, since the loop below compares each of them with every
    // floor.
    std::vector<std::u16string> client_floor(nc);
    for (std::size_t c = 0; c < nc; ++c) client_floor[c] = true_floor_id.cell_at(c).to_u16string();

    Value out = Value::struct_array(runtime::Dims(nf, 1), {"true_floor_id", "true_xy_ft", "estimated_floor_id",
                                                           "estimated_xy_ft", "estimated_floor_xy_ft"});
    for (std::size_t i = 0; i < nf; ++i) {
        const Value& floor = floor_id_unique.cell_at(i);
        const std::u16string id = floor.to_u16string();
        // For floors A, B and clients on B, A, B, floor A gets row 1 and floor B gets rows 0 and
        // 2.
        std::vector<std::size_t> rows;
        for (std::size_t c = 0; c < nc; ++c)
            if (client_floor[c] == id) rows.push_back(c);
        // Set before the test for no clients, so a floor without clients still carries its id.
        out.set_field("true_floor_id", floor, i);
        if (rows.empty()) {
            // The empty lists keep the shape of filled ones, two columns for positions and a cell
            // for floor ids, so readers need no special case for such a floor.
            out.set_field("true_xy_ft", Value::zeros(0, 2), i);
            out.set_field("estimated_floor_id", Value::cell(0, 1), i);
            out.set_field("estimated_xy_ft", Value::zeros(0, 2), i);
            out.set_field("estimated_floor_xy_ft", Value::zeros(0, 2), i);
            continue;
        }
        // The same row list is used for all four fields, which keeps truth and estimates of a
        // client side by side.
        out.set_field("true_xy_ft", runtime::select_rows(true_xy_ft, rows), i);
        out.set_field("estimated_floor_id", runtime::select_rows(estimated_floor_id, rows), i);
        out.set_field("estimated_xy_ft", runtime::select_rows(estimated_xy_ft, rows), i);
        out.set_field("estimated_floor_xy_ft", runtime::select_rows(estimated_floor_xy_ft, rows), i);
    }
    return out;
}

Value datamatrix_get_client_xy_info(SearchMemo& memo, const Value& datamatrix_accuracy,
                                    const Value& datamatrix_accuracy_a, const Value& datamatrix_accuracy_bg,
                                    const Value& plmodel_info_cal, bool is_heatmap_site_survey) {
    runtime::Frame frame("datamatrix_get_client_xy_info");
    // Taken from the survey and not from the accuracy data, so abg, a and bg list the same floors
    // in the same order and can be compared element by element.
    const Value floor_id_unique = floor_id_unique_of(memo.inputs().datamatrix);
    // The maps depend on the models and not on the clients, so one set serves all three location
    // runs.
    const SearchMemo::Maps cal = memo.all_maps(plmodel_info_cal, is_heatmap_site_survey);
    auto of = [&](const Value& located) {
        return xy_info_of(floor_id_unique, memo.locate(cal.heatmap_info, located, cal.rails_and_regions_line_info,
                                                       plmodel_info_cal, is_heatmap_site_survey));
    };
    // Each result has its own location run; abg is not put together from a and bg.
    Value abg = of(datamatrix_accuracy);
    Value a = of(datamatrix_accuracy_a);
    Value bg = of(datamatrix_accuracy_bg);
    return Value::make_struct({{"abg", std::move(abg)}, {"a", std::move(a)}, {"bg", std::move(bg)}});
}

// The figures in stats rest on datamatrix_accuracy alone. The two band matrices are used only for
// client_xy_info.
StatsResult get_stats(SearchMemo& memo, const Value& datamatrix_accuracy, const Value& datamatrix_accuracy_a,
                      const Value& datamatrix_accuracy_bg, const Value& plmodel_info_default,
                      const Value& plmodel_info_cal, bool is_heatmap_site_survey) {
    runtime::Frame frame("get_stats");
    // The default models are never corrected by the survey.
    const SearchMemo::Maps def = memo.all_maps(plmodel_info_default, false);
    // The flag must match the one the maps were made with, so false is passed here as well.
    const location::NodeLocateAllResult located_default = memo.locate(
        def.heatmap_info, datamatrix_accuracy, def.rails_and_regions_line_info, plmodel_info_default, false);
    // The default and the calibrated run are both judged by estimated_floor_xy_ft against the true
    // positions of the same clients, which makes their columns comparable.
    const location::LocationQualityResult stats_default =
        location::location_compute_quality(located_default.estimated_floor_xy_ft, located_default.true_xy_ft);
    // Computed from two empty position lists. It keeps the middle group of columns in the table,
    // so the calibrated columns stay at a fixed place.
    const location::LocationQualityResult stats_applied_to_floor =
        location::location_compute_quality(Value::zeros(0, 2), Value::zeros(0, 2));

    const SearchMemo::Maps cal = memo.all_maps(plmodel_info_cal, is_heatmap_site_survey);
    // Models, maps and flag must belong together: all three are the calibrated ones here, with the
    // caller's choice on survey correction.
    const location::NodeLocateAllResult located_cal = memo.locate(
        cal.heatmap_info, datamatrix_accuracy, cal.rails_and_regions_line_info, plmodel_info_cal,
        is_heatmap_site_survey);
    // Not const like the others, because its location_metric is moved into the result at the end.
    location::LocationQualityResult stats_cal =
        location::location_compute_quality(located_cal.estimated_floor_xy_ft, located_cal.true_xy_ft);

    StatsResult out;
    out.client_xy_info = datamatrix_get_client_xy_info(memo, datamatrix_accuracy, datamatrix_accuracy_a,
                                                       datamatrix_accuracy_bg, plmodel_info_cal,
                                                       is_heatmap_site_survey);
    // Default, applied-to-floor and calibrated stats stand side by side. If each has four columns,
    // the table has 4 + 3 + 3 = 10, with the first column taken from the default stats only.
    out.stats = runtime::horzcat(
        {stats_default.stats, columns_2_to_4(stats_applied_to_floor.stats), columns_2_to_4(stats_cal.stats)});
    // The metric returned is that of the calibrated run; the default run contributes only to the
    // table.
    out.location_metric = std::move(stats_cal.location_metric);
    return out;
}

StatsResult get_stats(const Value& datamatrix, const Value& datamatrix_accuracy, const Value& datamatrix_accuracy_a,
                      const Value& datamatrix_accuracy_bg, const Value& plmodel_info_default,
                      const Value& plmodel_info_cal, const Value& bin_ft, const Value& rssi_heatmap_cutoff_dbm,
                      const Value& heatmap_bin_num_max, const Value& floorplan_info,
                      const Value& is_heatmap_location, const Value& is_heatmap_site_survey) {
    // This memo lives for one call. A caller that evaluates several models on the same inputs can
    // keep its own and use the overload above.
    SearchMemo memo = memo_for(datamatrix, bin_ft, rssi_heatmap_cutoff_dbm, heatmap_bin_num_max, floorplan_info,
                               is_heatmap_location);
    // The survey flag becomes a bool here, while is_heatmap_location went into the memo as the
    // value it was given.
    return get_stats(memo, datamatrix_accuracy, datamatrix_accuracy_a, datamatrix_accuracy_bg, plmodel_info_default,
                     plmodel_info_cal, survey::flag_is_true(is_heatmap_site_survey));
}

Value datamatrix_get_client_xy_info(const Value& datamatrix, const Value& datamatrix_accuracy,
                                    const Value& datamatrix_accuracy_a, const Value& datamatrix_accuracy_bg,
                                    const Value& plmodel_info_cal, const Value& bin_ft,
                                    const Value& rssi_heatmap_cutoff_dbm, const Value& heatmap_bin_num_max,
                                    const Value& floorplan_info, const Value& is_heatmap_location,
                                    const Value& is_heatmap_site_survey) {
    // Built from the same inputs as in get_stats, so both entry points locate clients under the
    // same conditions.
    SearchMemo memo = memo_for(datamatrix, bin_ft, rssi_heatmap_cutoff_dbm, heatmap_bin_num_max, floorplan_info,
                               is_heatmap_location);
    return datamatrix_get_client_xy_info(memo, datamatrix_accuracy, datamatrix_accuracy_a, datamatrix_accuracy_bg,
                                         plmodel_info_cal, survey::flag_is_true(is_heatmap_site_survey));
}

}  // namespace halqon::calibration
