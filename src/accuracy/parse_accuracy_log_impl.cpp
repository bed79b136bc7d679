#include "accuracy/parse_accuracy_log_impl.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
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

// The texts of a column as values, file after file. A text equal to the one
// before shares its value: MAC and name columns repeat one text over
// thousands of rows. The characters of each file's texts lie in one block.
class TextCells {
public:
    void reserve(std::size_t n) { runtime::reserve_large(cells_, n); }
    // Takes the texts of one file; the column is emptied.
    void add(TextColumn& c) {
        const std::size_t count = c.size();
        if (count == 0) return;
        const bool first_shared = !cells_.empty() && c[0] == last_;
        std::size_t distinct = first_shared ? 0 : 1;
        for (std::size_t i = 1; i < count; ++i) distinct += c.same_as_previous(i) ? 0 : 1;
        std::optional<runtime::SliceBlock<char16_t>> block;
        if (distinct > 0) {
            // The characters of the texts that differ from the one before
            // them, the first text's included.
            const std::string_view bytes = c.chars();
            std::vector<char16_t> chars(bytes.size());
            for (std::size_t k = 0; k < bytes.size(); ++k) chars[k] = static_cast<unsigned char>(bytes[k]);
            block.emplace(std::move(chars), distinct);
        }
        std::size_t offset = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const bool shared = i == 0 ? first_shared : c.same_as_previous(i);
            if (shared) {
                cells_.push_back(cells_.back());
                if (i == 0) offset += c[0].size();
            } else {
                const std::size_t n = c[i].size();
                cells_.push_back(block->make(offset, runtime::Dims(1, n)));
                offset += n;
            }
        }
        last_.assign(c.back());
        c.clear();
    }
    // n x 1; 0x0 when there is no text.
    Value take() {
        if (cells_.empty()) return Value::cell(0, 0);
        return Value::cell_col(std::move(cells_));
    }

private:
    std::vector<Value> cells_;
    std::string last_;
};

// The columns of every file read so far, in file order. Each record joins
// them as soon as it is read, so that its buffers go back to the allocator for
// the next file instead of every record being held to the end.
constexpr std::vector<double> LogRecord::*kNumberColumns[] = {
    &LogRecord::AX,  &LogRecord::AY,       &LogRecord::AFID,    &LogRecord::X,       &LogRecord::Y,
    &LogRecord::FID, &LogRecord::alys_MSE, &LogRecord::alys_wt, &LogRecord::dstatus,
};

class Pool {
public:
    // paths: every file that may be read, so that the first record read can
    // size the columns for all of them.
    explicit Pool(const std::vector<std::string>& paths) : paths_(paths) {}

    void add(LogRecord& rec, const std::string& path) {
        if (!sized_) size_for(rec, path);
        for (auto col : kNumberColumns) {
            (numbers_.*col).insert((numbers_.*col).end(), (rec.*col).begin(), (rec.*col).end());
            std::vector<double>().swap(rec.*col);
        }
        MAC.add(rec.MAC);
        time.add(rec.time);
        LS_name.add(rec.LS_name);
    }
    // The numeric columns; the text columns are left empty.
    LogRecord& numbers() { return numbers_; }
    TextCells MAC, time, LS_name;

private:
    // Room for the columns of all files, guessed from the first file's share
    // of their bytes: a guess too small only lets the columns grow as they
    // would have.
    void size_for(const LogRecord& rec, const std::string& path) {
        sized_ = true;
        const auto own = runtime::file_size(path);
        if (!own || *own == 0) return;
        double total = 0;
        for (const std::string& p : paths_) {
            if (auto n = runtime::file_size(p)) total += static_cast<double>(std::min(*n, kLogMaxFileBytes));
        }
        const double scale = std::max(1.0, total / static_cast<double>(*own)) * 1.02;
        auto room = [&](std::size_t n) {
            // A sample takes a header line and a data line, 18 bytes at least.
            return static_cast<std::size_t>(std::min(static_cast<double>(n) * scale, total / 18)) + 16;
        };
        // Room that cannot be had is no failure: the columns grow instead.
        try {
            for (auto col : kNumberColumns) runtime::reserve_large(numbers_.*col, room((rec.*col).size()));
            MAC.reserve(room(rec.MAC.size()));
            time.reserve(room(rec.time.size()));
            LS_name.reserve(room(rec.LS_name.size()));
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }

    const std::vector<std::string>& paths_;
    bool sized_ = false;
    LogRecord numbers_;
};

// n x 1 columns; 0x0 when empty.
Value number_column(std::vector<double>&& v) {
    if (v.empty()) return Value::zeros(0, 0);
    const std::size_t n = v.size();
    return Value::from_vector<double>(runtime::Dims(n, 1), std::move(v));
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
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const std::string& name : entries) paths.push_back(runtime::path_join({logs_dir, name}));
    Pool pool(paths);
    FloorImage floor(flr_imagename);
    std::vector<double> mse90;
    std::vector<std::string> mse90_mac;
    double total_blocks = 0;
    for (const std::string& path : paths) {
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
        pool.add(rec, path);
    }

    AccuracyLogResult r = empty_result(status);
    LogRecord& all = pool.numbers();
    if (!mse90.empty() && total_blocks > 0) {
        r.accuracy_percentage =
            Value::scalar(time_share_below(all.alys_MSE, all.alys_wt, threshold_ft(threshold_distance_m), total_blocks));
    }
    // Each column is freed as soon as its value is made.
    r.MAC = pool.MAC.take();
    r.AX = number_column(std::move(all.AX));
    r.AY = number_column(std::move(all.AY));
    r.AFID = number_column(std::move(all.AFID));
    r.X = number_column(std::move(all.X));
    r.Y = number_column(std::move(all.Y));
    r.FID = number_column(std::move(all.FID));
    r.time = pool.time.take();
    r.alys_MSE = number_column(std::move(all.alys_MSE));
    r.alys_wt = number_column(std::move(all.alys_wt));
    r.dstatus = number_column(std::move(all.dstatus));
    r.LS_name = pool.LS_name.take();
    r.alys_MSE90 = number_column(std::move(mse90));
    r.alys_MSE90MAC = text_column(mse90_mac);
    return r;
}

}  // namespace halqon::accuracy
