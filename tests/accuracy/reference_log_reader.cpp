#include "reference_log_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "accuracy/seconds_share.hpp"
#include "runtime/datenum.hpp"
#include "runtime/sort.hpp"

namespace halqon::accuracy::reference {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Field positions, counted from 0; -1 where the layout has no such field.
struct Fields {
    int count, time, mac, afid, ax, ay, fid, x, y, dstatus, ls_name;
};

Fields fields_of(LogLayout layout) {
    switch (layout) {
        case LogLayout::version1: return {17, 0, 2, 3, 4, 5, 6, 11, 12, 15, 16};
        case LogLayout::named12: return {12, 0, 2, 3, 4, 5, 6, 7, 8, 11, -1};
        case LogLayout::version0: break;
    }
    return {13, 0, 2, 3, 4, 5, 6, 7, 8, 11, 12};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool equals_nocase(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != word[i]) return false;
    }
    return true;
}

// Field k of a line (the empty text past its last comma).
std::string_view field(std::string_view line, int k) {
    std::size_t start = 0;
    for (int i = 0; i < k; ++i) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
    const std::size_t end = line.find(',', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The first `count` fields of a line, missing ones empty.
template <std::size_t N>
void split_fields(std::string_view line, int count, std::array<std::string_view, N>& out) {
    std::size_t start = 0;
    bool more = true;
    for (int i = 0; i < count; ++i) {
        if (!more) {
            out[static_cast<std::size_t>(i)] = {};
            continue;
        }
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            out[static_cast<std::size_t>(i)] = line.substr(start);
            more = false;
        } else {
            out[static_cast<std::size_t>(i)] = line.substr(start, comma - start);
            start = comma + 1;
        }
    }
}

// The serial time in whole seconds of a time text (at least 28 characters).
std::optional<std::int64_t> time_seconds(std::string_view t) {
    if (t.size() < 28) return std::nullopt;
    char joined[19];
    // day "-" month "-" year, then the time of day with no blank between.
    const std::string_view day = t.substr(8, 2), month = t.substr(4, 3), year = t.substr(24, 4),
                           clock = t.substr(11, 8);
    std::copy(day.begin(), day.end(), joined);
    joined[2] = '-';
    std::copy(month.begin(), month.end(), joined + 3);
    joined[6] = '-';
    std::copy(year.begin(), year.end(), joined + 7);
    std::copy(clock.begin(), clock.end(), joined + 11);
    return runtime::datenum_seconds(std::string_view(joined, sizeof joined));
}

// The non-empty texts of one field over the data lines, read as numbers; no
// values at all when any of them is not a number.
std::vector<double> numeric_column(const std::vector<std::string_view>& texts) {
    std::vector<double> values;
    values.reserve(texts.size());
    for (std::string_view t : texts) {
        if (t.empty()) continue;
        double v;
        if (!parse_log_number_ref(t, v)) return {};
        values.push_back(v);
    }
    return values;
}

RefResult failed(LogFailure f) {
    RefResult r;
    r.failure = f;
    return r;
}

}  // namespace


bool parse_log_number_ref(std::string_view text, double& out) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (equals_nocase(text, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (equals_nocase(text, "inf")) {
        out = negative ? -kInf : kInf;
        return true;
    }
    // digits [. digits] [e [sign] digits], at least one mantissa digit
    std::size_t i = 0, mantissa_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != text.size()) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value unset: overflow is Inf, underflow 0.
        const std::string copy(text);
        v = std::strtod(copy.c_str(), nullptr);
        if (!std::isinf(v)) v = 0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

RefResult parse_accuracy_log_ref(std::string_view bytes, LogLayout layout, bool with_mse90) {
    const Fields f = fields_of(layout);

    // Lines, numbered from 0 here: split on "\n", one trailing "\r" dropped;
    // a final line feed ends the last line and starts none.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kLogMaxLineBytes) return failed(LogFailure::format);
        lines.push_back(line);
        start = next;
    }
    const std::size_t num_lines = lines.size();

    // Data lines are the lines right after header lines; separators start blocks.
    std::vector<std::size_t> data_lines;
    std::vector<std::size_t> block_marks;  // lines two below a separator
    for (std::size_t l = 0; l < num_lines; ++l) {
        if (field(lines[l], 1).starts_with("TP#")) {
            if (l + 1 >= num_lines) return failed(LogFailure::format);
            data_lines.push_back(l + 1);
        }
        if (field(lines[l], 0).starts_with("=====")) block_marks.push_back(l + 2);
    }
    if (data_lines.empty()) return failed(LogFailure::format);
    const std::size_t n = data_lines.size();

    // The boundary list of block starts, closed by one entry past the end.
    std::vector<std::size_t> bounds;
    const std::size_t first = data_lines.front(), last = data_lines.back();
    if (block_marks.empty()) {
        bounds = {first, last + 2};
    } else {
        bounds = block_marks;
        if (bounds.back() <= last) bounds.push_back(last + 2);
        if (std::find(bounds.begin(), bounds.end(), first) == bounds.end()) bounds.insert(bounds.begin(), first);
    }
    // Of separators on consecutive lines only the last starts a block.
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < bounds.size(); ++k) {
        if (k + 1 < bounds.size() && bounds[k + 1] == bounds[k] + 1) continue;
        kept.push_back(bounds[k]);
    }
    // Every entry but the last must be a data line; block k starts at its sample.
    std::vector<std::size_t> block_first;
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const auto it = std::lower_bound(data_lines.begin(), data_lines.end(), kept[k]);
        if (it == data_lines.end() || *it != kept[k]) return failed(LogFailure::format);
        block_first.push_back(static_cast<std::size_t>(it - data_lines.begin()));
    }
    if (block_first.empty()) return failed(LogFailure::format);

    // Columns of the data lines.
    RefRecord rec;
    std::array<std::string_view, 17> row{};
    std::vector<std::string_view> t_afid(n), t_ax(n), t_ay(n), t_fid(n), t_x(n), t_y(n), t_status(n);
    std::vector<std::string_view> t_time(n);
    rec.MAC.reserve(n);
    rec.time.reserve(n);
    if (f.ls_name >= 0) rec.LS_name.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        split_fields(lines[data_lines[i]], f.count, row);
        auto at = [&](int k) { return row[static_cast<std::size_t>(k)]; };
        t_time[i] = at(f.time);
        rec.time.emplace_back(at(f.time));
        rec.MAC.emplace_back(at(f.mac));
        if (f.ls_name >= 0) rec.LS_name.emplace_back(at(f.ls_name));
        t_afid[i] = at(f.afid);
        t_ax[i] = at(f.ax);
        t_ay[i] = at(f.ay);
        t_fid[i] = at(f.fid);
        t_x[i] = at(f.x);
        t_y[i] = at(f.y);
        t_status[i] = at(f.dstatus);
    }
    rec.AX = numeric_column(t_ax);
    if (rec.AX.empty()) return failed(LogFailure::empty);
    rec.AFID = numeric_column(t_afid);
    rec.AY = numeric_column(t_ay);
    rec.FID = numeric_column(t_fid);
    rec.X = numeric_column(t_x);
    rec.Y = numeric_column(t_y);
    rec.dstatus = numeric_column(t_status);
    for (const auto* col : {&rec.AFID, &rec.AY, &rec.FID, &rec.X, &rec.Y, &rec.dstatus}) {
        if (col->size() != rec.AX.size()) return failed(LogFailure::missing_entries);
    }
    // From here every numeric column has one value per sample.
    if (rec.X.size() != n) return failed(LogFailure::format);

    rec.alys_MSE.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = rec.AX[i] - rec.X[i], dy = rec.AY[i] - rec.Y[i];
        rec.alys_MSE[i] = rec.AFID[i] == rec.FID[i] ? std::sqrt(dx * dx + dy * dy) : kInf;
    }

    // Times in whole seconds, so that equal times give exactly zero spans.
    std::vector<std::int64_t> secs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = time_seconds(t_time[i]);
        if (!s) return failed(LogFailure::format);
        secs[i] = *s;
    }

    // Weights in whole seconds beside their day fractions: the 90 % share is
    // decided on the seconds, where exactly 90 % is exactly 90 %.
    std::vector<std::int64_t> wt_secs(n, 0);
    rec.alys_wt.assign(n, 0.0);
    std::int64_t span_secs = 0;
    for (std::size_t b = 0; b < block_first.size(); ++b) {
        const std::size_t lo = block_first[b];
        const std::size_t hi = b + 1 < block_first.size() ? block_first[b + 1] - 1 : n - 1;
        const std::int64_t block_span = secs[hi] - secs[lo];
        span_secs += block_span;
        if (block_span == 0) continue;
        for (std::size_t i = lo; i < hi; ++i) {
            wt_secs[i] = secs[i + 1] - secs[i];
            rec.alys_wt[i] = static_cast<double>(wt_secs[i]) / 86400.0;
        }
    }
    rec.span = static_cast<double>(span_secs) / 86400.0;

    if (with_mse90) {
        if (span_secs > 0) {
            const std::vector<std::size_t> order = runtime::sort_index(rec.alys_MSE);
            SecondsShare acc(span_secs);
            bool found = false;
            for (std::size_t p : order) {
                acc.add(wt_secs[p]);
                if (acc.at_least_percent(90)) {
                    rec.alys_MSE90 = rec.alys_MSE[p];
                    found = true;
                    break;
                }
            }
            if (!found) return failed(LogFailure::format);
        } else {
            rec.alys_MSE90 = kInf;
        }
    }
    RefResult out;
    out.record = std::move(rec);
    return out;
}

}  // namespace halqon::accuracy::reference
