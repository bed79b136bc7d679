#include "accuracy/parse_accuracy_log_impl.hpp"

#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "accuracy/accuracy_common.hpp"
#include "accuracy/accuracy_log_reader.hpp"
#include "accuracy/generate_error_dist_heatmap.hpp"
#include "accuracy/status_table.hpp"
#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/file_system.hpp"
#include "runtime/memory_hints.hpp"

namespace halqon::accuracy {

using runtime::Value;

namespace {

bool is_2d_row_text(const Value& v) { return v.is_char() && v.ndims() == 2 && v.rows() == 1; }
bool is_numeric_2d(const Value& v) { return v.is_numeric() && v.ndims() == 2; }
// The text a message appends after the value display.
std::string text_of(const Value& v) { return v.is_char() ? v.to_string() : std::string(); }

bool equals_one(const Value& v) {
    return (v.is_numeric() || v.is_logical()) && v.numel() == 1 && v.scalar_value() == 1;
}

// The records of the files read, in file order. Each pooled column is made
// once, at its full size, and each record's part of it freed as it is copied.
using Records = std::vector<LogRecord>;

std::vector<double> pooled(Records& recs, std::vector<double> LogRecord::*col) {
    if (recs.size() == 1) return std::move(recs.front().*col);
    std::size_t n = 0;
    for (const LogRecord& r : recs) n += (r.*col).size();
    std::vector<double> out;
    runtime::reserve_large(out, n);
    for (LogRecord& r : recs) {
        out.insert(out.end(), (r.*col).begin(), (r.*col).end());
        std::vector<double>().swap(r.*col);
    }
    return out;
}

// n x 1 columns; 0x0 when empty.
Value number_column(std::vector<double>&& v) {
    if (v.empty()) return Value::zeros(0, 0);
    const std::size_t n = v.size();
    return Value::from_vector<double>(runtime::Dims(n, 1), std::move(v));
}

// A text equal to the one before shares its value: MAC and name columns repeat
// one text over thousands of rows. The characters of the column's texts lie
// in one block.
Value text_column(Records& recs, TextColumn LogRecord::*col) {
    std::size_t count = 0, distinct = 0, units = 0;
    const TextColumn* before = nullptr;  // the column holding the text before
    for (const LogRecord& r : recs) {
        const TextColumn& c = r.*col;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const bool same = i > 0 ? c.same_as_previous(i) : before && before->back() == c[i];
            if (!same) ++distinct, units += c[i].size();
        }
        count += c.size();
        if (!c.empty()) before = &c;
    }
    if (count == 0) return Value::cell(0, 0);
    std::vector<char16_t> chars;
    runtime::reserve_large(chars, units);
    chars.resize(units);
    std::vector<char> fresh;  // per text: not the same as the one before
    fresh.reserve(count);
    std::size_t at = 0;
    before = nullptr;
    for (const LogRecord& r : recs) {
        const TextColumn& c = r.*col;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const bool same = i > 0 ? c.same_as_previous(i) : before && before->back() == c[i];
            fresh.push_back(!same);
            if (same) continue;
            for (char ch : c[i]) chars[at++] = static_cast<unsigned char>(ch);
        }
        if (!c.empty()) before = &c;
    }
    runtime::SliceBlock<char16_t> block(std::move(chars), distinct);
    std::vector<Value> cells;
    runtime::reserve_large(cells, count);
    std::size_t offset = 0, k = 0;
    for (LogRecord& r : recs) {
        TextColumn& c = r.*col;
        for (std::size_t i = 0; i < c.size(); ++i, ++k) {
            if (!fresh[k]) {
                cells.push_back(cells.back());
            } else {
                cells.push_back(block.make(offset, runtime::Dims(1, c[i].size())));
                offset += c[i].size();
            }
        }
    }
    for (LogRecord& r : recs) (r.*col).clear();
    return Value::cell_col(std::move(cells));
}
// The per-file MAC texts, each its own value.
Value text_column(const std::vector<std::string>& v) {
    if (v.empty()) return Value::cell(0, 0);
    std::vector<Value> cells;
    cells.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i] == v[i - 1]) {
            cells.push_back(cells.back());
        } else {
            cells.push_back(Value::text(v[i]));
        }
    }
    return Value::cell_col(std::move(cells));
}

AccuracyLogResult empty_result(const StatusTable& status) {
    AccuracyLogResult r;
    for (Value* v : {&r.AX, &r.AY, &r.AFID, &r.X, &r.Y, &r.FID, &r.alys_MSE, &r.alys_wt, &r.dstatus, &r.alys_MSE90,
                     &r.accuracy_percentage}) {
        *v = Value::zeros(0, 0);
    }
    for (Value* v : {&r.MAC, &r.time, &r.LS_name, &r.alys_MSE90MAC}) *v = Value::cell(0, 0);
    r.status = status.to_value();
    return r;
}

}  // namespace

AccuracyLogResult parse_accuracy_log_impl(const Value& log_dir, const Value& threshold_distance_m,
                                          const Value& flr_imagename, const Value& flr_width_length,
                                          const Value& get_err_img, const Value& ver) {
    runtime::Frame frame("parse_accuracy_log_impl");
    const bool checks = bridge::input_checking_enabled();
    const bool draw_images = equals_one(get_err_img);
    const std::optional<std::string> dir_name = row_text_name(log_dir);
    const std::string dir_text = text_of(log_dir);

    if (checks) {
        if (!is_2d_row_text(log_dir) || !dir_name || !runtime::is_dir(*dir_name)) {
            runtime::raise("parse_accuracy_log_impl00:system", "Unexpected dirpath: expected dir string; observed " +
                                                                   bridge::variable_disp(log_dir) + " " + dir_text);
        }
        if (!is_numeric_2d(ver) || ver.rows() != 1 || ver.cols() != 1) {
            runtime::raise("parse_accuracy_log_impl04:system",
                           "Unexpected ver: expected numeric scalar; observed " + bridge::variable_disp(ver));
        }
        if (draw_images) {
            if (!is_2d_row_text(flr_imagename)) {
                runtime::raise("parse_accuracy_log_impl01:system",
                               "Unexpected filename: expected image filename string; observed " +
                                   bridge::variable_disp(flr_imagename) + " " + text_of(flr_imagename));
            }
            if (!is_numeric_2d(flr_width_length) || flr_width_length.rows() != 1 || flr_width_length.cols() != 2) {
                runtime::raise("parse_accuracy_log_impl02:system",
                               "Unexpected flr_width_height: expected 1x2 numeric; observed " +
                                   bridge::variable_disp(flr_width_length));
            }
            if (!runtime::is_dir(runtime::path_join({*dir_name, "images"}))) {
                runtime::raise("parse_accuracy_log_impl03:system", "Directory \"images\" not found in " + dir_text);
            }
        }
    }

    StatusTable status;
    // The logs directory must exist whatever the checks; a log_dir that is no
    // name names no directory.
    const std::string logs_dir = dir_name ? runtime::path_join({*dir_name, "logs"}) : std::string();
    if (!dir_name || !runtime::is_dir(logs_dir)) {
        runtime::raise("parse_accuracy_log_impl04:system", "Directory \"logs\" not found in " + dir_text);
    }

    std::vector<std::string> entries;
    for (std::string& name : runtime::list_dir(logs_dir)) {
        if (name.starts_with("rf-")) entries.push_back(std::move(name));
    }
    if (entries.empty()) {
        status.add("parse_accuracy_log_impl05:system", "No log files found in the logs directory " + dir_text);
        return empty_result(status);
    }

    const LogLayout layout =
        (ver.is_numeric() || ver.is_logical()) && ver.numel() >= 1 ? layout_for_version(ver.number_at(0))
                                                                    : LogLayout::version0;
    Records records;
    FloorImage floor(flr_imagename);
    std::vector<double> mse90;
    std::vector<std::string> mse90_mac;
    double total_blocks = 0;
    for (const std::string& name : entries) {
        const std::string path = runtime::path_join({logs_dir, name});
        LogReadResult read = read_accuracy_log_file(path, layout, true);
        switch (read.failure) {
            case LogFailure::format: status.add("parse_accuracy_log_impl06:system", "Check log file format. " + path); continue;
            case LogFailure::empty: status.add("parse_accuracy_log_impl07:system", "Log file empty. " + path); continue;
            case LogFailure::missing_entries:
                status.add("parse_accuracy_log_impl08:system", "Missing field entries. " + path);
                continue;
            case LogFailure::none: break;
        }
        LogRecord& rec = read.record;
        if (draw_images) {
            StatusTable attempt = status;
            try {
                const double width = flr_width_length.number_at(0);
                const double length = flr_width_length.number_at(1);
                generate_error_dist_heatmap(*dir_name, rec, rec.span, floor, width, length,
                                            kErrorImageColormap, attempt);
                status = std::move(attempt);
            } catch (const std::exception&) {
                status.add("parse_accuracy_log_impl09:system", "Could not creat error heatmap image for file " + path);
            }
        }
        total_blocks += rec.span;
        mse90.push_back(rec.alys_MSE90);
        mse90_mac.emplace_back(rec.MAC.front());
        records.push_back(std::move(rec));
    }

    AccuracyLogResult r = empty_result(status);
    std::vector<double> alys_MSE = pooled(records, &LogRecord::alys_MSE);
    std::vector<double> alys_wt = pooled(records, &LogRecord::alys_wt);
    if (!mse90.empty() && total_blocks > 0) {
        r.accuracy_percentage =
            Value::scalar(time_share_below(alys_MSE, alys_wt, threshold_ft(threshold_distance_m), total_blocks));
    }
    // Each pooled column is freed as soon as its value is made.
    r.MAC = text_column(records, &LogRecord::MAC);
    r.AX = number_column(pooled(records, &LogRecord::AX));
    r.AY = number_column(pooled(records, &LogRecord::AY));
    r.AFID = number_column(pooled(records, &LogRecord::AFID));
    r.X = number_column(pooled(records, &LogRecord::X));
    r.Y = number_column(pooled(records, &LogRecord::Y));
    r.FID = number_column(pooled(records, &LogRecord::FID));
    r.time = text_column(records, &LogRecord::time);
    r.alys_MSE = number_column(std::move(alys_MSE));
    r.alys_wt = number_column(std::move(alys_wt));
    r.dstatus = number_column(pooled(records, &LogRecord::dstatus));
    r.LS_name = text_column(records, &LogRecord::LS_name);
    r.alys_MSE90 = number_column(std::move(mse90));
    r.alys_MSE90MAC = text_column(mse90_mac);
    return r;
}

}  // namespace halqon::accuracy
