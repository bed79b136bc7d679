/*
 * Tunes the slope and the gain at 1 m of the two bands by trying fixed candidates and keeping the
 * one that locates the survey clients with the smallest error. Coefficients are tuned one after
 * another, so a later pass builds on the choices of the earlier ones. A run starts from the
 * least-squares models, shares maps and locations through its own SearchMemo, and ends with the
 * statistics of the models it chose. When the floor plan has walls a second run is made without
 * them, and the two final metrics decide whether walls are recommended for location.
 */
#include "calibration/plmodel_search.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "bridge/row_table.hpp"
#include "bridge/value_display.hpp"
#include "calibration/calmodel_get_progress_impl.hpp"
#include "calibration/get_stats.hpp"
#include "location/location_compute_quality.hpp"
#include "runtime/error.hpp"
#include "runtime/format.hpp"
#include "survey/datamatrix_select.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// The fixed candidates that follow the least-squares value of each list.
constexpr std::array<double, 16> kSlopes = {-1,   -1.5, -1.9, -2.2, -2.5, -2.7, -2.9, -3.1,
                                            -3.2, -3.3, -3.4, -3.5, -3.6, -3.7, -4,   -4.3};
constexpr std::array<double, 8> kGainsA = {-42, -44, -46, -47, -48, -50, -52, -54};
constexpr std::array<double, 8> kGainsBg = {-36, -38, -40, -41, -42, -44, -46, -48};

// List k (1..4): slope a, slope bg, gain at 1 m a, gain at 1 m bg.
const char* band_of_list(int k) { return k == 1 || k == 3 ? "a" : "bg"; }
// Position within a band's [slope, gain at 1 m, shadowing] model: list 4, for example, stands for
// element 1 of field bg.
std::size_t coeff_of_list(int k) { return k <= 2 ? 0 : 1; }

double coeff(const Value& plmodel_info, int k) {
    const Value& p = plmodel_info.field(band_of_list(k));
    if (p.numel() <= coeff_of_list(k))
        runtime::raise(runtime::ids::index, "Unexpected plmodel: expected 1x3; observed " + bridge::variable_disp(p));
    return p.number_at(coeff_of_list(k));
}

// Changes a single coefficient and leaves the rest of the models as passed in. The type is checked
// as well as the length because the element is written through a view of doubles.
Value with_coeff(Value plmodel_info, int k, double c) {
    Value p = plmodel_info.field(band_of_list(k));
    if (!p.is_double() || p.numel() <= coeff_of_list(k))
        runtime::raise(runtime::ids::index, "Unexpected plmodel: expected 1x3; observed " + bridge::variable_disp(p));
    p.mutable_view<double>()[coeff_of_list(k)] = c;
    plmodel_info.set_field(band_of_list(k), std::move(p));
    return plmodel_info;
}

// A flag that is present but empty reads as false.
bool flag(const Value& calmodel, const char* name) {
    const Value& v = calmodel.field(name);
    return !v.empty() && v.number_at(0) != 0;
}

// location_metric is the one computed by get_stats at the end of the run, not the lowest candidate
// score of the search; the two can come from different clients.
struct RunResult {
    Value plmodel_info_cal, stats, client_xy_info, location_metric;
};

RunResult plmodel_get_via_brute_force(const Value& datamatrix_a, const Value& datamatrix_bg,
                                      const Value& plmodel_info_default, const Value& plmodel_info_mmse,
                                      const Value& floorplan_info, const Value& calmodel, bool bypass_brute_force,
                                      const SearchOptions& options) {
    runtime::Frame frame("plmodel_get_via_brute_force");
    const Value& datamatrix = calmodel.field("datamatrix");
    // The memo is bound to this floor plan and lives for one run, so maps made with walls cannot
    // be reused in the run without them.
    SearchMemo memo({datamatrix, datamatrix_a, datamatrix_bg, calmodel.field("bin_ft"),
                     calmodel.field("rssi_heatmap_cutoff_dbm"), calmodel.field("heatmap_bin_num_max"), floorplan_info,
                     Value::scalar(1)},
                    options.memo, options.counts);
    const bool is_heatmap_site_survey = flag(calmodel, "is_heatmap_site_survey");
    // Without any pass below, these least-squares models are the calibrated models of the run.
    Value plmodel_info_cal = plmodel_info_mmse;

    std::vector<std::pair<int, int>> param_list;
    if (!bypass_brute_force) {
        const Progress progress = calmodel_get_progress_impl(datamatrix);
        // A band is searched once its relative progress has reached 1. If neither has, the list
        // stays empty and only the statistics are computed.
        const bool a = progress.relative[0] >= 1, bg = progress.relative[1] >= 1;
        // Pairs of band and list number, slopes before gains. With both bands ready the passes try
        // 17 + 17 + 9 + 9 = 52 candidates, where a full grid would need 17 * 17 * 9 * 9.
        if (a && bg)
            param_list = {{0, 1}, {1, 2}, {0, 3}, {1, 4}};
        else if (a)
            param_list = {{0, 1}, {0, 3}};
        else if (bg)
            param_list = {{1, 2}, {1, 4}};
    }

    if (!param_list.empty()) {
        // Candidates are scored on uncorrected maps; the snap points of the
        // starting maps serve the whole run.
        const SearchMemo::Maps start = memo.all_maps(plmodel_info_mmse, false);
        Value heatmap_info = start.heatmap_info;
        const Value& snap = start.rails_and_regions_line_info;
        const bool debug = bridge::disp_debug() >= 2;

        for (const auto& [band, k] : param_list) {
            // Columns of this band in the survey's AP order; they tell which rows of heatmap_info
            // a candidate replaces, while the other band's rows stay as the earlier passes left
            // them.
            const std::vector<std::size_t>& rows = memo.rows_of_band(band);
            // The list starts from the least-squares value, not from the current one; the two
            // agree because a coefficient is visited by one pass only.
            const std::vector<double> list = plmodel_candidates(plmodel_info_mmse, k);
            // The band's rows in use are its maps under the current models.
            memo.enter_band_maps(band, plmodel_info_cal, bridge::struct_ridx(heatmap_info, rows));
            // Each candidate stands on its own; the choice waits for every score.
            // The candidates' maps first, then their locations in one loop;
            // an error is raised where scoring them one by one would meet it.
            std::vector<Value> models, maps;
            // Holds the error of the first candidate that failed, so that it can be raised after
            // the candidates before it have been scored.
            std::exception_ptr failed;
            std::vector<const char*> unwound;
            try {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    Value model = with_coeff(plmodel_info_cal, k, list[i]);
                    // The map set is stored before its model, and locate_batches goes by the
                    // shorter of the two lists, so a candidate that fails here is not located.
                    maps.push_back(bridge::struct_set_ridx(heatmap_info, rows, memo.band_maps(band, model)));
                    models.push_back(std::move(model));
                }
            } catch (...) {
                failed = std::current_exception();
                unwound = runtime::detail::thread_unwound();
            }
            std::vector<location::NodeLocateAllResult> located;
            try {
                memo.locate_batches(maps, datamatrix, snap, models, false, located);
            } catch (...) {
                // Location covers only candidates whose maps were built, so this error belongs to
                // an earlier candidate than a map error caught above and replaces it.
                failed = std::current_exception();
                unwound = runtime::detail::thread_unwound();
            }
            std::vector<double> metric(list.size(), 0.0);
            for (std::size_t i = 0; i < list.size(); ++i) {
                // locate_batches leaves the results in candidate order and stops at the failing
                // one, so the number of results is the index of that candidate. With 17 candidates
                // and 5 results, candidates 0 to 4 are scored and the error is raised at index 5.
                if (i == located.size()) {
                    if (!failed) runtime::raise(runtime::ids::index, "Unexpected candidate scores: fewer than candidates");
                    // The record of unwound frames is put back as it stood when the error was
                    // caught, since the work done in between may have changed it.
                    runtime::detail::thread_unwound() = unwound;
                    std::rethrow_exception(failed);
                }
                const location::NodeLocateAllResult& r = located[i];
                metric[i] = location::location_compute_quality(r.estimated_floor_xy_ft, r.true_xy_ft)
                                .location_metric.number_at(0);
            }
            // Ties go to the earlier candidate, so the least-squares value at index 0 wins against
            // a fixed value that is merely as good. It is also kept when no score is a number.
            const auto [min_metric, min_metric_idx] = first_minimum(metric);
            plmodel_info_cal = with_coeff(plmodel_info_cal, k, list[min_metric_idx]);
            // The winner's maps were already computed as a candidate, so with the memo on this is
            // a lookup. It has to come before keep_maps_of, which drops the maps of the losing
            // candidates.
            heatmap_info = bridge::struct_set_ridx(heatmap_info, rows, memo.band_maps(band, plmodel_info_cal));
            // Entries are matched on the whole model pair, so the other band's maps are dropped
            // here too; the next pass enters them again from heatmap_info. That relies on a band's
            // maps depending on its own coefficients alone.
            memo.keep_maps_of(plmodel_info_cal);

            if (debug) {
                // One line per pass: band, list number, the score of each candidate, the lowest
                // score, then the models of a and bg after the choice.
                std::vector<double> line{static_cast<double>(band), static_cast<double>(k)};
                line.insert(line.end(), metric.begin(), metric.end());
                line.push_back(min_metric);
                for (const char* b : {"a", "bg"}) {
                    const std::vector<double> p = plmodel_info_cal.field(b).to_doubles();
                    line.insert(line.end(), p.begin(), p.end());
                }
                bridge::disp_debug(2, runtime::num2str_row(line));
            }
        }
        // The maps the passes end with are those of the calibrated models.
        memo.enter_all_maps(plmodel_info_cal, heatmap_info);
    }

    // The accuracy data are located when the model holds some; else the survey.
    const Value& accuracy = calmodel.field("datamatrix_accuracy");
    // is_struct is tested first because the field can be read only from a struct; an accuracy set
    // without clients falls back to the survey.
    const bool has_accuracy = accuracy.is_struct() && accuracy.field("client_hash_table").rows() >= 1;
    const Value& datamatrix_accuracy = has_accuracy ? accuracy : datamatrix;
    const Value datamatrix_accuracy_a = has_accuracy ? survey::datamatrix_select_band(accuracy, 0) : datamatrix_a;
    const Value datamatrix_accuracy_bg = has_accuracy ? survey::datamatrix_select_band(accuracy, 1) : datamatrix_bg;
    StatsResult s = get_stats(memo, datamatrix_accuracy, datamatrix_accuracy_a, datamatrix_accuracy_bg,
                              plmodel_info_default, plmodel_info_cal, is_heatmap_site_survey);
    return {std::move(plmodel_info_cal), std::move(s.stats), std::move(s.client_xy_info),
            std::move(s.location_metric)};
}

Value extended_info(RunResult r) {
    return Value::make_struct({{"plmodel_info", std::move(r.plmodel_info_cal)},
                               {"stats", std::move(r.stats)},
                               {"client_xy_info", std::move(r.client_xy_info)},
                               {"metric", std::move(r.location_metric)}});
}

// A plan without floors counts as having no wall, which spares the second run.
bool has_no_wall(const Value& floorplan_info) {
    for (std::size_t i = 0; i < floorplan_info.numel(); ++i)
        if (floorplan_info.field("wall", i).rows() > 0) return false;
    return true;
}

}  // namespace

std::vector<double> plmodel_candidates(const Value& plmodel_info_mmse, int k) {
    std::vector<double> list{coeff(plmodel_info_mmse, k)};
    if (k <= 2)
        list.insert(list.end(), kSlopes.begin(), kSlopes.end());
    else if (k == 3)
        list.insert(list.end(), kGainsA.begin(), kGainsA.end());
    else
        list.insert(list.end(), kGainsBg.begin(), kGainsBg.end());
    return list;
}

// NaN marks that no number has been seen yet, so the first number is taken whatever its size. For
// NaN, 5, 3, 3 the result is 3 at position 2.
std::pair<double, std::size_t> first_minimum(std::span<const double> metric) {
    double best = std::numeric_limits<double>::quiet_NaN();
    std::size_t at = 0;
    for (std::size_t i = 0; i < metric.size(); ++i) {
        if (std::isnan(metric[i])) continue;
        if (std::isnan(best) || metric[i] < best) {
            best = metric[i];
            at = i;
        }
    }
    return {best, at};
}

PlmodelSearchResult plmodel_search(const Value& calmodel, const Value& datamatrix_a, const Value& datamatrix_bg,
                                   const Value& plmodel_info_default, const Value& plmodel_info_mmse) {
    return plmodel_search(calmodel, datamatrix_a, datamatrix_bg, plmodel_info_default, plmodel_info_mmse, {});
}

PlmodelSearchResult plmodel_search(const Value& calmodel, const Value& datamatrix_a, const Value& datamatrix_bg,
                                   const Value& plmodel_info_default, const Value& plmodel_info_mmse,
                                   const SearchOptions& options) {
    Value floorplan_info = calmodel.field("floorplan_info");
    const bool is_no_wall = has_no_wall(floorplan_info);
    // Either flag skips the candidate passes, but the runs still compute their statistics with the
    // least-squares models.
    const bool bypass_brute_force =
        flag(calmodel, "is_rssi_gathering_reliable") || flag(calmodel, "is_heatmap_site_survey");

    // Both runs start from the least-squares models.
    PlmodelSearchResult out;
    RunResult with_wall = plmodel_get_via_brute_force(datamatrix_a, datamatrix_bg, plmodel_info_default,
                                                      plmodel_info_mmse, floorplan_info, calmodel,
                                                      bypass_brute_force, options);
    // Read before with_wall is moved from on the next line.
    const double with_metric = with_wall.location_metric.number_at(0);
    out.plmodel_extended_with_wall_info = extended_info(std::move(with_wall));
    // Without walls the two metrics stay equal, so the strict comparison at the end recommends no
    // walls.
    double without_metric = with_metric;
    if (is_no_wall) {
        out.plmodel_extended_without_wall_info = out.plmodel_extended_with_wall_info;
    } else {
        // An empty wall table with five columns on every floor; the other floor plan fields stay
        // as they are.
        for (std::size_t i = 0; i < floorplan_info.numel(); ++i)
            floorplan_info.set_field("wall", Value::zeros(0, 5), i);
        RunResult without_wall = plmodel_get_via_brute_force(datamatrix_a, datamatrix_bg, plmodel_info_default,
                                                             plmodel_info_mmse, floorplan_info, calmodel,
                                                             bypass_brute_force, options);
        without_metric = without_wall.location_metric.number_at(0);
        out.plmodel_extended_without_wall_info = extended_info(std::move(without_wall));
    }
    // Walls need a strictly smaller error: 9.5 against 10 gives 1, while equal metrics, two
    // infinite ones or a NaN give 0.
    out.use_wall_for_location_is_recommended = Value::scalar(with_metric < without_metric ? 1 : 0);
    return out;
}

}  // namespace halqon::calibration
