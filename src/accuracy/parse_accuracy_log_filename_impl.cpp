/*
 * Computes, over several log files together, the share of test time with an error below a
 * threshold, and counts samples by status. Names are sorted into existing files and status rows,
 * then each file is read and its columns are appended to common vectors. A file that cannot be
 * used costs only a status row; bad arguments, or no existing file at all, raise.
 */
#include "accuracy/parse_accuracy_log_filename_impl.hpp"

#include <string>
#include <vector>

#include "accuracy/accuracy_common.hpp"
#include "accuracy/accuracy_log_reader.hpp"
#include "accuracy/status_table.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/file_system.hpp"

namespace halqon::accuracy {

using runtime::Value;

AccuracyLogFilenameResult parse_accuracy_log_filename_impl(const Value& log_filenames,
                                                           const Value& threshold_distance_m) {
    runtime::Frame frame("parse_accuracy_log_filename_impl");
    // Read once, so both arguments are checked under the same setting.
    const bool checks = bridge::input_checking_enabled();
    if (checks) {
        // The cell test comes first because the later tests read cells. An empty cell passes here
        // and ends in the "No valid input log files" error.
        bool names_ok = log_filenames.is_cell() && log_filenames.ndims() == 2;
        // One name per row: one column of one-row texts.
        if (names_ok && !log_filenames.empty()) {
            names_ok = log_filenames.cols() == 1;
            for (std::size_t i = 0; names_ok && i < log_filenames.numel(); ++i) {
                const Value& e = log_filenames.cell_at(i);
                names_ok = e.is_char() && e.ndims() == 2 && e.rows() == 1;
            }
        }
        if (!names_ok) {
            runtime::raise("parse_accuracy_log_impl00:system",
                           "Unexpected log_filenames: expected 2D cell array of file names; observed " +
                               bridge::variable_disp(log_filenames));
        }
        // Any numeric class is accepted; only the 1 by 1 shape is enforced.
        if (!threshold_distance_m.is_numeric() || threshold_distance_m.ndims() != 2 ||
            threshold_distance_m.rows() != 1 || threshold_distance_m.cols() != 1) {
            runtime::raise("parse_accuracy_log_impl01:system",
                           "Unexpected threshold distance: expected scalar double; observed " +
                               bridge::variable_disp(threshold_distance_m));
        }
    }

    // Names that denote no file come first in the status table; with checks
    // off, anything but one row of text in a one-column cell names no file.
    StatusTable status;
    // text is the name as given, for messages; path is the form used to open the file.
    struct Named {
        std::string text, path;
    };
    std::vector<Named> files;
    if (log_filenames.is_cell()) {
        const bool one_column = log_filenames.ndims() == 2 && log_filenames.cols() == 1;
        // More than two dimensions give no rows at all; with several columns, each row adds a
        // "File not found" entry, since no path is formed.
        const std::size_t rows = log_filenames.ndims() == 2 ? log_filenames.rows() : 0;
        for (std::size_t i = 0; i < rows; ++i) {
            const Value& e = log_filenames.cell_at(i);
            const std::string text = e.is_char() ? e.to_string() : std::string();
            const auto path = one_column ? row_text_name(e) : std::nullopt;
            if (path && runtime::is_file(*path)) {
                files.push_back({text, *path});
            } else {
                status.add("parse_accuracy_log_impl04:system", "File not found: " + text);
            }
        }
    }
    // Raising here drops the rows collected so far, as the status table is returned only with a
    // result.
    if (files.empty()) runtime::raise("parse_accuracy_log_impl05:system", "No valid input log files");

    // Parallel columns: err[i] and wt[i] must describe the same sample, so all are appended
    // together.
    std::vector<double> err, wt, dstatus;
    double total_blocks = 0;
    for (const Named& file : files) {
        LogReadResult read = read_accuracy_log_file(file.path, LogLayout::named12, {.with_mse90 = false, .keep_texts = false});
        // In the failure cases, continue moves on to the next file, so nothing of a failed log
        // reaches the totals.
        switch (read.failure) {
            case LogFailure::format: status.add("parse_accuracy_log_impl06:system", "Check log file format. " + file.text); continue;
            case LogFailure::empty: status.add("parse_accuracy_log_impl07:system", "Log file empty. " + file.text); continue;
            case LogFailure::missing_entries:
                status.add("parse_accuracy_log_impl08:system", "Missing field entries. " + file.text);
                continue;
            case LogFailure::none: break;
        }
        const LogRecord& rec = read.record;
        err.insert(err.end(), rec.alys_MSE.begin(), rec.alys_MSE.end());
        wt.insert(wt.end(), rec.alys_wt.begin(), rec.alys_wt.end());
        dstatus.insert(dstatus.end(), rec.dstatus.begin(), rec.dstatus.end());
        // Spans add up to a common divisor: files of 2 and 3 give shares of 5, so longer logs
        // weigh more.
        total_blocks += rec.span;
    }

    // Without any test time the percentage stays a 0 by 0 value and the count 0, which also avoids
    // dividing by zero.
    AccuracyLogFilenameResult r{Value::zeros(0, 0), Value::scalar(0), status.to_value()};
    if (total_blocks > 0) {
        r.accuracy_percentage = Value::scalar(time_share_below(err, wt, threshold_ft(threshold_distance_m), total_blocks));
        double num = 0;
        // Counts samples of status 2 or lower across all files; NaN fails the comparison and is
        // not counted.
        for (double s : dstatus) num += s <= 2 ? 1 : 0;
        r.num_pts = Value::scalar(num);
    }
    return r;
}

}  // namespace halqon::accuracy
