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

// Columns pooled over the files read, file after file.
struct Pool {
    TextColumn MAC, time, LS_name;
    std::vector<double> AX, AY, AFID, X, Y, FID, alys_MSE, alys_wt, dstatus;

    // The first record is taken over whole rather than copied.
    void append(LogRecord&& r) {
        auto add = [](auto& to, auto& from) {
            if (to.empty()) {
                std::swap(to, from);
            } else {
                to.insert(to.end(), from.begin(), from.end());
            }
        };
        auto add_texts = [](TextColumn& to, TextColumn& from) {
            if (to.empty()) {
                std::swap(to, from);
            } else {
                to.append(from);
            }
        };
        add_texts(MAC, r.MAC);
        add_texts(time, r.time);
        add_texts(LS_name, r.LS_name);
        add(AX, r.AX);
        add(AY, r.AY);
        add(AFID, r.AFID);
        add(X, r.X);
        add(Y, r.Y);
        add(FID, r.FID);
        add(alys_MSE, r.alys_MSE);
        add(alys_wt, r.alys_wt);
        add(dstatus, r.dstatus);
    }
};

// n x 1 columns; 0x0 when empty. The pooled column is moved in and left empty.
Value number_column(std::vector<double>&& v) {
    if (v.empty()) return Value::zeros(0, 0);
    const std::size_t n = v.size();
    return Value::from_vector<double>(runtime::Dims(n, 1), std::move(v));
}
// A text equal to the one before shares its value: MAC and name columns repeat
// one text over thousands of rows. The texts' characters lie in one block for
// the whole column; the pooled column is emptied.
Value text_column(TextColumn&& v) {
    if (v.empty()) return Value::cell(0, 0);
    std::vector<char16_t> units;
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i] == v[i - 1]) continue;
        ++distinct;
        for (char c : v[i]) units.push_back(static_cast<unsigned char>(c));
    }
    runtime::SliceBlock<char16_t> block(std::move(units), distinct);
    std::vector<Value> cells;
    cells.reserve(v.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i] == v[i - 1]) {
            cells.push_back(cells.back());
        } else {
            cells.push_back(block.make(offset, runtime::Dims(1, v[i].size())));
            offset += v[i].size();
        }
    }
    v.clear();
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
    Pool pool;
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
        pool.append(std::move(rec));
    }

    AccuracyLogResult r = empty_result(status);
    if (!mse90.empty() && total_blocks > 0) {
        r.accuracy_percentage =
            Value::scalar(time_share_below(pool.alys_MSE, pool.alys_wt, threshold_ft(threshold_distance_m), total_blocks));
    }
    // Each pooled column is freed as soon as its value is made.
    r.MAC = text_column(std::move(pool.MAC));
    r.AX = number_column(std::move(pool.AX));
    r.AY = number_column(std::move(pool.AY));
    r.AFID = number_column(std::move(pool.AFID));
    r.X = number_column(std::move(pool.X));
    r.Y = number_column(std::move(pool.Y));
    r.FID = number_column(std::move(pool.FID));
    r.time = text_column(std::move(pool.time));
    r.alys_MSE = number_column(std::move(pool.alys_MSE));
    r.alys_wt = number_column(std::move(pool.alys_wt));
    r.dstatus = number_column(std::move(pool.dstatus));
    r.LS_name = text_column(std::move(pool.LS_name));
    r.alys_MSE90 = number_column(std::move(mse90));
    r.alys_MSE90MAC = text_column(mse90_mac);
    return r;
}

}  // namespace halqon::accuracy
