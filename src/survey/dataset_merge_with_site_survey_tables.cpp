/*
 * Narrows the four tables of a recording in stages until only the cells that become dataset rows
 * are left. The optional input checks run first, followed by size checks that always run, because
 * later steps use one index for the same cell in several tables. Template validation then decides
 * which columns stay, the stop time empties late RSSI cells, and the decoded status words steer
 * the calibration selection. The surviving samples pass through the point-calibration collapse and
 * the position interpolation into dataset_merge. Both early returns give a dataset without
 * elements, so the later steps can count on at least one sample.
 */
#include "survey/dataset_merge_with_site_survey_tables.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/dataset_merge.hpp"
#include "survey/rssi_dbm_filter_for_cal.hpp"
#include "survey/status_decode.hpp"
#include "survey/survey_table.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;

std::string disp(const Value& v) { return bridge::variable_disp(v); }

// The number lands inside the identifier: "03" gives
// dataset_merge_with_site_survey_tables_impl03:system.
[[noreturn]] void fail(const char* number, const char* text, const Value& observed) {
    runtime::raise(std::string("dataset_merge_with_site_survey_tables_impl") + number + ":system",
                   std::string(text) + disp(observed));
}

bool numeric_2d(const Value& v) { return v.is_numeric() && v.ndims() == 2; }
bool numeric_of(const Value& v, std::size_t rows, std::size_t cols) {
    return numeric_2d(v) && v.rows() == rows && v.cols() == cols;
}

// Real parts as doubles, whatever the numeric class.
runtime::View<double> doubles(const Value& converted) { return converted.view<double>(); }

// A table without elements also returns true, so check_inputs refuses it like one with nothing
// above kEmptyCell. The negated comparison makes a NaN end the loop with false, since NaN <=
// kEmptyCell does not hold.
bool all_at_most_empty(const Value& rssi_dbm) {
    const Value d = runtime::to_double(rssi_dbm);
    for (double x : doubles(d))
        if (!(x <= kEmptyCell)) return false;
    return true;
}

// Requires one time above 0 anywhere in the table, then compares each cell with the one above it
// in the same column. The times 0, 5, 5, 9 pass because equal neighbours are allowed, while 0, 5,
// 4 fail. Nothing is compared across columns.
bool times_ok(const Value& time_elapsed_ms) {
    const Value d = runtime::to_double(time_elapsed_ms);
    const auto t = doubles(d);
    bool positive = false;
    for (double x : t) positive = positive || x > 0;
    if (!positive) return false;
    for (std::size_t c = 0; c < t.cols(); ++c)
        for (std::size_t r = 1; r < t.rows(); ++r)
            if (t(r, c) < t(r - 1, c)) return false;
    return true;
}

// Above 0; a value that is not a number fails too.
bool positive_scalar(const Value& v) {
    return numeric_of(v, 1, 1) && runtime::to_double(v).view<double>()[0] > 0;
}

// The first failing check raises, so the order decides which error is seen. It also protects the
// later checks: dimensions are compared only between values known to be numeric and
// two-dimensional, and the power check needs those dimensions to be equal.
void check_inputs(const Value& dataset, const Value& rssi_dbm, const Value& client_tx_power_dbm,
                  const Value& time_elapsed_ms, const Value& status, const Value& status_implemented,
                  const Value& stop_time_ms, const Value& xyz_start_ft, const Value& xyz_stop_ft,
                  const Value& active_request_period_ms) {
    if (!numeric_2d(rssi_dbm) || all_at_most_empty(rssi_dbm))
        fail("03", "Unexpected rssi_dbm: expected MxN numeric > -128; observed ", rssi_dbm);
    if (!numeric_2d(client_tx_power_dbm))
        fail("04", "Unexpected client_tx_power_dbm: expected MxN numeric; observed ", client_tx_power_dbm);
    if (!numeric_2d(time_elapsed_ms) || !times_ok(time_elapsed_ms))
        fail("05",
             "Unexpected time_elapsed_ms: expected column-wise non-decreasing MxN numeric with a least one entry > 0 "
             "and ; observed ",
             time_elapsed_ms);
    if (!numeric_2d(status)) fail("06", "Unexpected status: expected MxN numeric; observed ", status);
    // The template is measured by its rows here, so a 1 x 4 template is refused for tables of four
    // columns. The check that always runs uses numel and accepts either orientation.
    if (!(client_tx_power_dbm.dims() == rssi_dbm.dims()) || !(time_elapsed_ms.dims() == rssi_dbm.dims()) ||
        !(status.dims() == rssi_dbm.dims()) || rssi_dbm.cols() != dataset.rows()) {
        runtime::raise("dataset_merge_with_site_survey_tables_impl12:system",
                       "Unexpected tables: expected rssi_dbm,client_tx_power_dbm,time_elapsed_ms,status to all be "
                       "same size; observed " +
                           disp(rssi_dbm) + ", " + disp(client_tx_power_dbm) + ", " + disp(time_elapsed_ms) + ", " +
                           disp(status) + ", ");
    }
    {
        // A transmit power that is not a finite number would reach the rows
        // and every path gain computed from them.
        const Value r = runtime::to_double(rssi_dbm), p = runtime::to_double(client_tx_power_dbm);
        const auto rv = doubles(r), pv = doubles(p);
        // One index addresses the same cell in both tables because their sizes were found equal
        // above. Powers under empty RSSI cells are not tested, so a NaN there passes.
        for (std::size_t i = 0; i < rv.size(); ++i)
            if (holds_sample(rv[i]) && !std::isfinite(pv[i]))
                fail("04", "Unexpected client_tx_power_dbm: expected MxN numeric; observed ", client_tx_power_dbm);
    }
    if (!numeric_of(status_implemented, 1, 1))
        fail("07", "Unexpected status_implemented: expected 1x1 numeric; observed ", status_implemented);
    if (!positive_scalar(stop_time_ms))
        fail("08", "Unexpected stop_time_ms: expected 1x1 numeric > 0; observed ", stop_time_ms);
    if (!numeric_of(xyz_start_ft, 1, 3))
        fail("09", "Unexpected xyz_start_ft: expected 1x3 numeric; observed ", xyz_start_ft);
    if (!numeric_of(xyz_stop_ft, 1, 3))
        fail("10", "Unexpected xyz_stop_ft: expected 1x3 numeric; observed ", xyz_stop_ft);
    if (!positive_scalar(active_request_period_ms))
        fail("11", "Unexpected active_request_period_ms: expected 1x1 numeric > 0; observed ",
             active_request_period_ms);
}

// With input checks off the shape is not known to be 1 x 3, so only the element count is enforced.
// A 3 x 1 value works as well, and elements after the third are ignored.
std::array<double, 3> position_of(const Value& xyz_ft) {
    if (xyz_ft.numel() < 3) runtime::raise(runtime::ids::index, "Unexpected position: expected three coordinates");
    return {xyz_ft.number_at(0), xyz_ft.number_at(1), xyz_ft.number_at(2)};
}

}  // namespace

Value dataset_merge_with_site_survey_tables(const Value& dataset, const Value& rssi_dbm,
                                            const Value& client_tx_power_dbm, const Value& time_elapsed_ms,
                                            const Value& status, const Value& status_implemented,
                                            const Value& stop_time_ms, const Value& xyz_start_ft,
                                            const Value& xyz_stop_ft, const Value& active_request_period_ms) {
    runtime::Frame frame("dataset_merge_with_site_survey_tables");
    if (bridge::input_checking_enabled()) {
        check_inputs(dataset, rssi_dbm, client_tx_power_dbm, time_elapsed_ms, status, status_implemented,
                     stop_time_ms, xyz_start_ft, xyz_stop_ft, active_request_period_ms);
    }
    // Unchecked input still has to agree in size before any table is indexed.
    const Value rssi = runtime::to_double(rssi_dbm), power = runtime::to_double(client_tx_power_dbm),
                time = runtime::to_double(time_elapsed_ms), words = runtime::to_double(status);
    // The RSSI table is in the list too, so that its own number of dimensions is tested. Its
    // comparison with itself is trivially true.
    for (const Value* t : {&rssi, &power, &time, &words}) {
        if (t->ndims() != 2 || !(t->dims() == rssi.dims()))
            runtime::raise(runtime::ids::dims, "Unexpected tables: expected four tables of one size");
    }
    if (dataset.numel() != rssi.cols())
        runtime::raise(runtime::ids::dims, "Unexpected dataset: expected one element per table column");
    const double mask = status_implemented.scalar_value();
    const double stop_ms = stop_time_ms.scalar_value();
    const double period_ms = active_request_period_ms.scalar_value();
    const std::array<double, 3> start = position_of(xyz_start_ft), stop = position_of(xyz_stop_ft);

    const DatasetValidation valid = dataset_validate(dataset, Value::scalar(1));
    if (valid.dataset_valid.empty()) return dataset_init();
    // All four tables are narrowed with the same list, which keeps their cells aligned. If the
    // first and third of three elements are kept, each table has two columns, and the second one
    // belongs to the second element of valid.dataset_valid.
    const std::vector<std::size_t> columns = runtime::positions_from_value(valid.valid_idx, rssi.cols());
    SurveyTable rssi_t = select_columns(rssi.view<double>(), columns);
    const SurveyTable power_t = select_columns(power.view<double>(), columns);
    const SurveyTable time_t = select_columns(time.view<double>(), columns);
    const SurveyTable status_t = select_columns(words.view<double>(), columns);

    // The cut comes before the selection so that a late reading cannot be chosen there. It is
    // strict: with a stop time of 60000, a reading at 60000 stays and one at 60001 becomes empty.
    // This also keeps the time fraction of the remaining timed samples at 1 or below, which
    // matters because the interpolation does not clamp it.
    for (std::size_t i = 0; i < rssi_t.v.size(); ++i)
        if (time_t.v[i] > stop_ms) rssi_t.v[i] = kEmptyCell;

    const StatusFields fields = status_decode(status_t, mask);
    const FilteredTables selected = rssi_dbm_filter_for_cal(rssi_t, time_t, fields.seq_num, fields.is_11b,
                                                            fields.packet_quality, fields.channel, period_ms);
    // The selection's output is tested rather than rssi_t, since both the cut and the selection
    // can remove the last sample.
    bool any_sample = false;
    for (double r : selected.rssi_dbm.v) any_sample = any_sample || holds_sample(r);
    if (!any_sample) return runtime::select_rows(valid.dataset_valid, std::vector<std::size_t>{});

    // The collapse applies only when start equals stop, and then the interpolated position does
    // not depend on time: halfway between 10 and 10 is still 10. The position of the earliest cell
    // therefore serves for the whole collapsed column.
    const PointCalTables merged = rssi_dbm_merge_if_point_cal(selected.rssi_dbm, selected.count, start, stop);
    const CellPositions xyz_ft = time_elapsed_ms_convert_to_xyz_ft(selected.time_elapsed_ms, stop_ms, start, stop);
    // The power table skips the selection and the collapse, so those steps have to leave samples
    // in their original row and column. A collapsed sample takes the power of the cell it ends up
    // in.
    return dataset_merge(valid.dataset_valid, merged.rssi_dbm, power_t, merged.count, xyz_ft);
}

}  // namespace halqon::survey
