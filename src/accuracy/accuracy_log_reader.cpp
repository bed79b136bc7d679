#include "accuracy/accuracy_log_reader.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "accuracy/seconds_share.hpp"
#include "runtime/datenum.hpp"
#include "runtime/file_system.hpp"
#include "runtime/sort.hpp"

namespace halqon::accuracy {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// The first `count` fields of a line, missing ones empty. The commas are
// found 16 bytes at a time where SSE2 is there, else one search each.
template <std::size_t N>
void split_fields(std::string_view line, int count, std::array<std::string_view, N>& out) {
    const auto n = static_cast<std::size_t>(count);
    const char* const d = line.data();
    const std::size_t len = line.size();
    std::size_t i = 0, start = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    for (std::size_t base = 0; i < n && base < len; base += 16) {
        unsigned mask = 0;
        if (base + 16 <= len) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + base));
            mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
        } else {
            for (std::size_t k = base; k < len; ++k) mask |= (d[k] == ',' ? 1u : 0u) << (k - base);
        }
        for (; mask != 0 && i < n; mask &= mask - 1) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(mask));
            out[i++] = std::string_view(d + start, at - start);
            start = at + 1;
        }
    }
#else
    while (i < n) {
        const std::size_t at = line.find(',', start);
        if (at == std::string_view::npos) break;
        out[i++] = line.substr(start, at - start);
        start = at + 1;
    }
#endif
    // The field after the last comma found runs to the end of the line.
    if (i < n) out[i++] = std::string_view(d + start, len - start);
    for (; i < n; ++i) out[i] = {};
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

// time_seconds for the times of one log, which mostly share their date: the
// date's start is kept from the last text with that date, and only the time
// of day is read anew, as datenum_seconds reads it.
class LogTimes {
public:
    std::optional<std::int64_t> seconds(std::string_view t) {
        if (t.size() < 28) return std::nullopt;
        const std::string_view clock = t.substr(11, 8);
        if (have_ && t.substr(4, 7) == date_.substr(0, 7) && t.substr(24, 4) == date_.substr(7, 4)) {
            auto two = [&](std::size_t k) {
                const char a = clock[k], b = clock[k + 1];
                return a >= '0' && a <= '9' && b >= '0' && b <= '9' ? (a - '0') * 10 + (b - '0') : -1;
            };
            const int hh = two(0), mm = two(3), ss = two(6);
            if (!day_start_ || clock[2] != ':' || clock[5] != ':' || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
            return *day_start_ + std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss;
        }
        have_ = true;
        date_.assign(t.substr(4, 7));
        date_.append(t.substr(24, 4));
        std::string midnight(t);
        midnight.replace(11, 8, "00:00:00");
        day_start_ = time_seconds(midnight);
        return time_seconds(t);
    }

private:
    bool have_ = false;
    std::string date_;  // positions 5-11 and 25-28 of the last new date
    std::optional<std::int64_t> day_start_;
};

LogReadResult failed(LogFailure f) {
    LogReadResult r;
    r.failure = f;
    return r;
}

}  // namespace

LogLayout layout_for_version(double ver) { return ver == 1 ? LogLayout::version1 : LogLayout::version0; }

bool parse_log_number(std::string_view text, double& out) {
    // The common case first, in one pass: [-]digits[.digits], 15 digits at
    // most, computed as below.
    {
        std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
        std::uint64_t m = 0;
        std::size_t digits = 0, point = 0;
        bool plain = i < text.size();
        for (; plain && i < text.size(); ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                m = m * 10 + static_cast<std::uint64_t>(c - '0');
                plain = ++digits <= 15;
            } else if (c == '.' && point == 0) {
                point = digits + 1;
            } else {
                plain = false;
            }
        }
        if (plain && digits > 0) {
            const double v = static_cast<double>(m) / kPow10[point ? digits - (point - 1) : 0];
            out = text[0] == '-' ? -v : v;
            return true;
        }
    }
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
    std::size_t i = 0, mantissa_digits = 0, fraction_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits, ++fraction_digits;
    }
    if (mantissa_digits == 0) return false;
    const bool has_exponent = i < text.size() && (text[i] == 'e' || text[i] == 'E');
    if (has_exponent) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != text.size()) return false;
    double v = 0;
    // Plain decimals of up to 15 digits: the digits as an integer and the
    // power of ten are exact doubles, so their quotient is correctly rounded,
    // the same double that from_chars gives.
    if (!has_exponent && mantissa_digits <= 15 && fraction_digits <= 22) {
        std::uint64_t m = 0;
        for (char c : text) {
            if (c != '.') m = m * 10 + static_cast<std::uint64_t>(c - '0');
        }
        v = static_cast<double>(m) / kPow10[fraction_digits];
        out = negative ? -v : v;
        return true;
    }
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

void TextColumn::push_back(std::string_view text) {
    if (!spans_.empty() && back() == text) {
        spans_.push_back(spans_.back());
        return;
    }
    spans_.push_back({chars_.size(), text.size()});
    chars_.append(text);
}

void TextColumn::assign(std::size_t n, std::string_view text) {
    clear();
    spans_.assign(n, Span{0, text.size()});
    chars_.assign(text);
}

void TextColumn::clear() {
    std::string().swap(chars_);
    std::vector<Span>().swap(spans_);
}

namespace {

// One numeric column as it is read: the values of its non-empty texts, or
// none at all once one of them is not a number.
struct NumericColumn {
    std::vector<double> values;
    bool bad = false;

    void add(std::string_view text) {
        if (text.empty() || bad) return;
        double v;
        if (!parse_log_number(text, v)) {
            bad = true;
            std::vector<double>().swap(values);
            return;
        }
        values.push_back(v);
    }
    std::vector<double> take() { return bad ? std::vector<double>{} : std::move(values); }
};

// Reads a log line by line, keeping of each line only what the record needs,
// and judges the file once its last line has been seen.
class LogScanner {
public:
    LogScanner(LogLayout layout, LogReadOptions options) : f_(fields_of(layout)), options_(options) {}

    // One line without its line feed. False once the file has failed, when
    // the rest of it need not be read.
    bool line(std::string_view line);
    LogReadResult finish();

private:
    void data_line(const std::array<std::string_view, 17>& row);

    const Fields f_;
    const LogReadOptions options_;
    bool failed_ = false;
    std::size_t next_line_ = 0;   // lines numbered from 0
    bool after_header_ = false;   // the line before was a header line
    std::vector<std::size_t> data_lines_;
    std::vector<std::size_t> block_marks_;  // lines two below a separator
    LogRecord rec_;
    NumericColumn afid_, ax_, ay_, fid_, x_, y_, status_;
    // Times in whole seconds, so that equal times give exactly zero spans;
    // kept while every time text so far converts.
    std::vector<std::int64_t> secs_;
    bool times_ok_ = true;
    LogTimes times_;
    std::array<std::string_view, 17> row_;
};

bool LogScanner::line(std::string_view line) {
    if (failed_) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLogMaxLineBytes) {
        failed_ = true;
        return false;
    }
    const std::size_t l = next_line_++;
    // Kept between lines: split_fields sets every field it is asked for, and
    // only those are read, so the array need not be cleared for each line.
    std::array<std::string_view, 17>& row = row_;
    // A data line is split anyway; its first two fields tell its own kind.
    if (after_header_) {
        split_fields(line, f_.count, row);
        data_lines_.push_back(l);
        data_line(row);
    } else {
        split_fields(line, 2, row);
    }
    after_header_ = row[1].starts_with("TP#");
    if (row[0].starts_with("=====")) block_marks_.push_back(l + 2);
    return true;
}

void LogScanner::data_line(const std::array<std::string_view, 17>& row) {
    auto at = [&](int k) { return row[static_cast<std::size_t>(k)]; };
    if (options_.keep_texts) {
        rec_.time.push_back(at(f_.time));
        rec_.MAC.push_back(at(f_.mac));
        if (f_.ls_name >= 0) rec_.LS_name.push_back(at(f_.ls_name));
    }
    afid_.add(at(f_.afid));
    ax_.add(at(f_.ax));
    ay_.add(at(f_.ay));
    fid_.add(at(f_.fid));
    x_.add(at(f_.x));
    y_.add(at(f_.y));
    status_.add(at(f_.dstatus));
    if (times_ok_) {
        const auto s = times_.seconds(at(f_.time));
        if (s) {
            secs_.push_back(*s);
        } else {
            times_ok_ = false;
            std::vector<std::int64_t>().swap(secs_);
        }
    }
}

LogReadResult LogScanner::finish() {
    // A header line that is the last line has no data line.
    if (failed_ || after_header_ || data_lines_.empty()) return failed(LogFailure::format);
    const std::vector<std::size_t>& data_lines = data_lines_;
    const std::size_t n = data_lines.size();

    // The boundary list of block starts, closed by one entry past the end.
    std::vector<std::size_t> bounds;
    const std::size_t first = data_lines.front(), last = data_lines.back();
    if (block_marks_.empty()) {
        bounds = {first, last + 2};
    } else {
        bounds = std::move(block_marks_);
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

    LogRecord rec = std::move(rec_);
    rec.AX = ax_.take();
    if (rec.AX.empty()) return failed(LogFailure::empty);
    rec.AFID = afid_.take();
    rec.AY = ay_.take();
    rec.FID = fid_.take();
    rec.X = x_.take();
    rec.Y = y_.take();
    rec.dstatus = status_.take();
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

    if (!times_ok_) return failed(LogFailure::format);
    const std::vector<std::int64_t>& secs = secs_;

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

    if (options_.with_mse90) {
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
    LogReadResult out;
    out.record = std::move(rec);
    return out;
}

}  // namespace

LogReadResult parse_accuracy_log(std::string_view bytes, LogLayout layout, LogReadOptions options) {
    // Lines split on "\n", one trailing "\r" dropped; a final line feed ends
    // the last line and starts none.
    LogScanner scan(layout, options);
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        if (!scan.line(bytes.substr(start, end - start))) break;
        start = end + 1;
    }
    return scan.finish();
}

LogReadResult read_accuracy_log_file(std::string_view path, LogLayout layout, LogReadOptions options,
                                     std::uint64_t max_bytes, std::size_t chunk_bytes) {
    auto file = runtime::InputFile::open(path);
    if (!file || file->size() > max_bytes) return failed(LogFailure::format);
    LogScanner scan(layout, options);
    // Whole lines are handed on as soon as they are in; the buffer grows only
    // for a line longer than a chunk, and never much beyond the line limit.
    const std::size_t chunk = std::max<std::size_t>(chunk_bytes, 1);
    std::string buf(2 * chunk, '\0');
    std::size_t have = 0;
    std::uint64_t total = 0;
    for (;;) {
        if (buf.size() - have < chunk) buf.resize(std::max(buf.size() * 2, have + chunk));
        const auto got = file->read(buf.data() + have, chunk);
        if (!got) return failed(LogFailure::format);
        if (*got == 0) break;
        total += *got;
        // The file may have grown since it was opened.
        if (total > max_bytes) return failed(LogFailure::format);
        const std::size_t end = have + *got;
        std::size_t start = 0;
        // Only the new bytes can hold the line feed that ends the pending line.
        std::size_t from = have;
        for (;;) {
            const void* nl = std::memchr(buf.data() + from, '\n', end - from);
            if (!nl) break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data());
            if (!scan.line(std::string_view(buf.data() + start, at - start))) return failed(LogFailure::format);
            start = from = at + 1;
        }
        have = end - start;
        std::memmove(buf.data(), buf.data() + start, have);
        // Whatever follows, a pending line this long is too long: a line feed
        // can at most be preceded by one carriage return that does not count.
        if (have > kLogMaxLineBytes + 1) return failed(LogFailure::format);
    }
    if (have > 0) scan.line(std::string_view(buf.data(), have));
    return scan.finish();
}

}  // namespace halqon::accuracy
