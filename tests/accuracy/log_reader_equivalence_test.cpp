// The streaming log reader against the reader it replaced (kept in
// reference_log_reader.cpp), on randomised logs: the same failure, and for a
// record the same texts and the same bits in every number.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "accuracy/accuracy_log_reader.hpp"
#include "accuracy/parse_accuracy_log_filename_impl.hpp"
#include "accuracy/parse_accuracy_log_impl.hpp"
#include "accuracy_test_support.hpp"
#include "reference_log_reader.hpp"

namespace halqon::accuracy {
namespace {

using reference::parse_accuracy_log_ref;
using reference::parse_log_number_ref;
using reference::RefResult;
using runtime::Value;
using test::TempDir;
using test::write_text;

// Compares bit patterns, not values: == would call 0.0 and -0.0 equal and a NaN unequal to itself.
// Here the two zeros differ, and NaNs match when sign and payload agree. Columns of different
// length differ, and two empty ones are the same.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
    }
    return true;
}
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The length test comes first so that a[i] stays within the column. Texts are compared whole and
// in order, so a swapped pair of rows counts as a difference.
bool same_texts(const TextColumn& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Asserts that a reading matches the reference's; texts only when kept.
void expect_same(const LogReadResult& got, const RefResult& want, bool texts) {
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // comparison.
    ASSERT_EQ(got.failure, want.failure);
    // After an agreed failure the records are not compared, so what a failed reading leaves in its
    // record is not pinned down here.
    if (want.failure != LogFailure::none) return;
    const LogRecord& g = got.record;
    const reference::RefRecord& w = want.record;
    if (texts) {
        EXPECT_TRUE(same_texts(g.MAC, w.MAC));
        EXPECT_TRUE(same_texts(g.time, w.time));
        EXPECT_TRUE(same_texts(g.LS_name, w.LS_name));
    } else {
        // A reading asked to drop its texts must leave all three text columns empty, while the
        // numbers below still have to match in full.
        EXPECT_TRUE(g.MAC.empty() && g.time.empty() && g.LS_name.empty());
    }
    EXPECT_TRUE(same_bits(g.AFID, w.AFID));
    EXPECT_TRUE(same_bits(g.AX, w.AX));
    EXPECT_TRUE(same_bits(g.AY, w.AY));
    EXPECT_TRUE(same_bits(g.FID, w.FID));
    EXPECT_TRUE(same_bits(g.X, w.X));
    EXPECT_TRUE(same_bits(g.Y, w.Y));
    EXPECT_TRUE(same_bits(g.dstatus, w.dstatus));
    EXPECT_TRUE(same_bits(g.alys_MSE, w.alys_MSE));
    EXPECT_TRUE(same_bits(g.alys_wt, w.alys_wt));
    EXPECT_TRUE(same_bits(g.span, w.span));
    EXPECT_TRUE(same_bits(g.alys_MSE90, w.alys_MSE90));
}

// Random logs of every kind of line, with numbers in every notation the
// reader meets, good and bad.
class LogMaker {
public:
    // The same seed repeats the same sequence within one build. Another standard library or
    // compiler may give other logs, because uniform_real_distribution and the order in which the
    // operands of + are evaluated are not fixed by the language.
    explicit LogMaker(std::uint64_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must not be 0, since the remainder would then divide by zero.
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    // The draw lies in [0, 1) and the comparison is strict, so p = 0 never succeeds. Logs with a
    // bad rate of 0 depend on that.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    // n = 0 gives an empty text, which number() uses to leave out one side of a decimal point.
    std::string digits(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }

    // With probability bad_rate the result is malformed, and three in ten of those are empty.
    // Otherwise one of several notations is built, then sometimes signed and padded with blanks.
    // The generator does not record which kind it chose: the tests only ask that both readers
    // judge the text alike.
    std::string number(double bad_rate) {
        // Drawn even when bad_rate is 0. The list holds values at the edges of a double: 1e999
        // overflows, 1e-400 underflows, 4.9e-324 rounds to the smallest subnormal, and
        // 9007199254740993 is 2^53 + 1, which lies halfway between two doubles and so tests
        // rounding.
        static const char* odd[] = {"NaN",  "nan",  "-nan", "+NaN",   "Inf",    "-INF",  "+inf",  "1e999",
                                    "-1e999", "1e-400", "-1e-400", "4.9e-324", "2.2250738585072014e-308",
                                    "-0",   "+0",   "0.0",  "-0.000", "1.",    ".5",   "+.5",   "00012.500",
                                    "9007199254740993", "0.1e1", "123456789012345.6", "1234567890123456",
                                    "0.30000000000000004", "1E+2", "7e-0"};
        // Near misses: texts that start like a number but break off, carry a second sign or point,
        // or use a notation from elsewhere, such as hexadecimal or a comma as decimal point.
        static const char* bad[] = {"0x10", "1e",   "e5",  "--1", "1 2",  "abc", ".",      "+",   "1.2.3",
                                    "1e+",  "Infinity", "inf5", "1,5", "- 1", "1d5", "0x1p3", "1_000", "nana"};
        if (chance(bad_rate)) {
            if (chance(0.3)) return std::string();
            return bad[pick(std::size(bad))];
        }
        std::string s;
        // Cases 0 to 3 come up once in eight each, and the other half of the draws go to the plain
        // decimals of the default case.
        switch (pick(8)) {
            case 0: s = odd[pick(std::size(odd))]; break;
            // Up to 25 digits, which is more than a 64-bit integer can hold and more than a double
            // can keep, so long inputs must still round the same way.
            case 1: s = digits(1 + pick(25)); break;
            case 2: {
                // Either side of the point may be empty, giving forms such as "12." and ".5". When
                // both lengths are 0 one digit is forced after the point, because a lone "."
                // belongs to the bad texts.
                const std::size_t a = pick(18), b = pick(26);
                s = digits(a) + "." + digits(b == 0 && a == 0 ? 1 : b);
                break;
            }
            // Exponents run up to 999 with either sign, so this form reaches overflow, underflow
            // and the subnormal range as well as ordinary values. The sign is minus in 30% of
            // cases; the rest split evenly between plus and none.
            case 3: s = digits(1 + pick(4)) + "." + digits(pick(4)) + (chance(0.5) ? "e" : "E") +
                        (chance(0.3) ? "-" : chance(0.5) ? "+" : "") + digits(1 + pick(3));
                break;
            default: {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(pick(4)),
                              std::uniform_real_distribution<double>(-500, 500)(rng_));
                s = buf;
            }
        }
        // The sign goes on before the blanks of the next step, so padding ends up outside the
        // sign. Texts that already have a sign are left alone, as a second one would make them
        // malformed.
        if (chance(0.1) && s[0] != '-' && s[0] != '+') s = (chance(0.5) ? "-" : "+") + s;
        if (chance(0.05)) s = " " + s + (chance(0.5) ? "\t" : " ");
        return s;
    }

    // t is the log's running clock in seconds: each call moves it and writes the new time as text.
    // Damage touches only the text, so the clock carries on normally after a bad line.
    std::string time_text(std::int64_t& t, double bad_rate) {
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Mostly forward by 0 to 11 seconds, so equal times occur, and now and then back by up to
        // 19. The cast comes before the minus because pick returns an unsigned number, which would
        // wrap when negated.
        t += chance(0.05) ? -static_cast<std::int64_t>(pick(20)) : static_cast<std::int64_t>(pick(12));
        // A jump of 1 to 40 days makes the times cross month and year ends.
        if (chance(0.01)) t += 86400 * static_cast<std::int64_t>(1 + pick(40));
        // The calendar has 28-day months and 336-day years, so every date it produces exists. Day
        // 340 gives month 340 / 28 % 12 = 0, day of month 340 % 28 + 1 = 5 and year 2008 + 340 /
        // 336 = 2009: "Jan 05" of 2009. The weekday is fixed text and does not follow the date.
        const std::int64_t day = t / 86400, sec = t % 86400;
        char buf[64];
        std::snprintf(buf, sizeof buf, "Tue %s %02d %02d:%02d:%02d PST %04d", months[day / 28 % 12],
                      static_cast<int>(day % 28 + 1), static_cast<int>(sec / 3600), static_cast<int>(sec / 60 % 60),
                      static_cast<int>(sec % 60), static_cast<int>(2008 + day / 336));
        std::string s = buf;
        if (chance(bad_rate)) {
            // The undamaged text has 28 characters: month at 4, clock at 11 to 18, zone at 20,
            // year at 24. The cases cut the last digit of the year, put one odd character into the
            // clock, use an unknown month, lengthen the zone by one so the year shifts, or empty
            // the text. The clock case can hit a character equal to its replacement and change
            // nothing.
            switch (pick(5)) {
                case 0: s.resize(27); break;
                case 4: s[11 + pick(8)] = "x:-7 "[pick(5)]; break;
                case 1: s.replace(4, 3, "Foo"); break;
                case 2: s.replace(20, 3, "PSTX"); break;
                default: s.clear();
            }
        }
        return s;
    }

    // Builds a log as pairs of a header line and a data line with the same time, broken up by
    // separator lines of '='. Faults in numbers, times and line structure are kept to noisy logs,
    // so that enough of the logs give a record.
    std::string log(LogLayout layout) {
        const bool noisy = chance(0.3);
        const double bad = noisy ? 0.003 : 0;
        const std::size_t fields = layout == LogLayout::version1 ? 17 : layout == LogLayout::named12 ? 12 : 13;
        const char* eol = chance(0.2) ? "\r\n" : "\n";
        static const char* macs[] = {"00:1a:2b:3c:4d:5e", "aa:bb:cc:dd:ee:ff", "", "m"};
        static const char* names[] = {"ls-east", "ls-west", ""};
        const std::string mac = macs[pick(std::size(macs))];
        std::int64_t t = 36000 + static_cast<std::int64_t>(pick(86400 * 300));
        // Usually 0 to 59 samples, so a log may have none at all; one in twenty has 2000 to 3999,
        // which makes a file of many lines.
        const std::size_t samples = chance(0.05) ? 2000 + pick(2000) : pick(60);
        std::string out;
        if (chance(0.5)) out += std::string(5 + pick(60), '=') + eol;
        for (std::size_t s = 0; s < samples; ++s) {
            if (chance(0.08)) {
                const std::size_t reps = 1 + pick(3);
                for (std::size_t k = 0; k < reps; ++k) out += std::string(5 + pick(3), '=') + (chance(0.2) ? ",x" : "") + eol;
            }
            if (noisy && chance(0.02)) out += chance(0.5) ? std::string(eol) : std::string("junk,line") + eol;
            const std::string tt = time_text(t, bad);
            out += tt + ",TP#" + std::to_string(s) + (chance(0.5) ? ",MAC,AFloor,AX,AY" : "") + eol;
            if (noisy && chance(0.01)) continue;  // a header followed by another header
            // Fields that are not set below keep the filler "u", so a reader that took a number
            // from the wrong column would meet text.
            std::vector<std::string> f(fields, "u");
            f[0] = tt;
            f[1] = std::to_string(s);
            // Two rows in a hundred draw their address afresh, so a log can mix addresses; the
            // draw may also return the same one.
            f[2] = chance(0.98) ? mac : macs[pick(std::size(macs))];
            // One row in ten becomes a candidate and half of those get "2", so about 5% of rows
            // carry another value in field 3. This happens in clean logs too.
            const double floor_bad = chance(0.1) ? 1 : 0;
            f[3] = chance(floor_bad * 0.5) ? "2" : "1";
            f[4] = number(bad);
            f[5] = number(bad);
            f[6] = chance(0.05) ? "2" : "1";
            // In the 17-field form the coordinate pair sits at 11 and 12 and the status at 15; in
            // the shorter forms they sit at 7, 8 and 11. The name, where there is one, is the last
            // field: 16 or 12. The 12-field form ends with the status.
            const std::size_t xi = layout == LogLayout::version1 ? 11 : 7;
            f[xi] = number(bad);
            f[xi + 1] = number(bad);
            f[layout == LogLayout::version1 ? 15 : 11] = std::to_string(pick(5));
            if (layout != LogLayout::named12) f[fields - 1] = names[pick(std::size(names))];
            // pick(fields) is below fields, so the row always comes out short, and a length of 0
            // gives an empty line. This must follow the assignments above, which index the full
            // row.
            if (noisy && chance(0.01)) f.resize(pick(fields));
            if (chance(0.02)) f.push_back("extra");
            std::string line;
            for (std::size_t k = 0; k < f.size(); ++k) line += (k ? "," : "") + f[k];
            out += line + eol;
        }
        if (chance(0.3)) out += std::string(5 + pick(10), '=') + eol;
        // A header with no data line and no line feed, so the log ends in the middle of a pair.
        if (noisy && chance(0.05)) out += "Tue Mar 04 10:00:00 PST 2008,TP#end";
        // Takes off one character: with "\r\n" endings a bare carriage return remains at the end,
        // and after the unpaired header above it removes a letter.
        if (chance(0.1) && !out.empty()) out.pop_back();  // no final line feed
        return out;
    }

private:
    // Each draw advances this one state, so adding or removing a draw anywhere changes everything
    // generated after it.
    std::mt19937_64 rng_;
};

TEST(LogReaderEquivalence, NumbersGiveTheSameDoublesAndTheSameRefusals) {
    LogMaker make(1);
    // Fixed edges: 1.8e308 is above the largest double, 2e-324 is less than half the smallest
    // subnormal, the 400-digit texts overflow or underflow by length alone, and the last exponent
    // does not fit a 64-bit integer. The blanks cover a vertical tab and form feed besides space,
    // tab and carriage return.
    std::vector<std::string> texts = {"", " ", "+", "-", "1", "+1", "-1", " 1", "1 ", "\t1\r", "\v2\f", "1e5",
                                      "1E-5", "1e+5", "0x1A", "0X1A", "1p3", "inf", "INF", "+inf", "-inf",
                                      "infinity", "nan", "NAN", "+nan", "-nan", "nan(1)", "1e", "1e+", ".e1",
                                      ".", "..1", "1..", "1.5.", "0.1", "00.10", "1e308", "1.8e308", "1e-308",
                                      "5e-324", "2e-324", "1e-400", "123456789012345", "1234567890123456",
                                      "12345678901234567890", "0.000000000000000000001", "1.0000000000000002",
                                      "9007199254740992.5", std::string(400, '9'), "0." + std::string(400, '0') + "1",
                                      "1e0000000000000000000000005", "1e-99999999999999999999"};
    for (int k = 0; k < 200000; ++k) texts.push_back(make.number(0.05));
    for (const std::string& t : texts) {
        double got = -99, want = -99;
        const bool ok = parse_log_number(t, got);
        // Both readers must agree on acceptance before values are compared, as a refused text has
        // no value to check. The quotes in the message make blanks visible.
        ASSERT_EQ(ok, parse_log_number_ref(t, want)) << '"' << t << '"';
        if (ok) {
            // Any NaN matches any other here, whatever its sign or payload; all other values,
            // zeros included, must agree in every bit.
            ASSERT_TRUE(same_bits(got, want) || (std::isnan(got) && std::isnan(want))) << '"' << t << '"';
        }
    }
}

TEST(LogReaderEquivalence, RandomLogsInMemoryAndFromFiles) {
    TempDir dir;
    LogMaker make(20261228);
    int records = 0;
    for (int round = 0; round < 600; ++round) {
        // Relies on the three layouts having the values 0 to 2.
        const auto layout = static_cast<LogLayout>(make.pick(3));
        const std::string log = make.log(layout);
        SCOPED_TRACE("round " + std::to_string(round));
        for (bool mse90 : {true, false}) {
            const RefResult want = parse_accuracy_log_ref(log, layout, mse90);
            // Adds one for each reference reading that gives a record. With 600 rounds and two
            // settings the count can reach 1200, and the check after the loop wants more than a
            // third of that.
            records += want.failure == LogFailure::none;
            expect_same(parse_accuracy_log(log, layout, mse90), want, true);
            // The same expected result serves with texts switched off, since dropping them must
            // not change a number or the kind of failure.
            expect_same(parse_accuracy_log(log, layout, LogReadOptions{mse90, false}), want, false);
        }
        const std::string path = dir / ("log-" + std::to_string(round));
        write_text(path, log);
        // Reads of a few bytes put line ends on every offset of a read.
        static constexpr std::size_t kChunks[] = {1, 2, 7, 100, kLogReadChunkBytes};
        const std::size_t chunk = kChunks[make.pick(std::size(kChunks))];
        // The options are left at their defaults and compared with a reference that computes the
        // 90 value and keeps texts, so this also pins down what the defaults mean.
        expect_same(read_accuracy_log_file(path, layout, {}, kLogMaxFileBytes, chunk),
                    parse_accuracy_log_ref(log, layout, true), true);
    }
    // The table must exercise the records as well as the failures.
    EXPECT_GT(records, 400);
}

TEST(LogReaderEquivalence, LongLinesAtTheLimitAndAcrossReadChunks) {
    TempDir dir;
    const std::string good = test::kSampleLog;
    struct Case {
        const char* name;
        std::string log;
    };
    // The cases put max and max + 1 characters before the line end, with and without a carriage
    // return, to show whether that character counts towards the limit. The expected verdict is
    // taken from the reference, not written here.
    const std::size_t max = kLogMaxLineBytes;
    std::vector<Case> cases = {
        {"a line at the limit", good + std::string(max, 'x') + "\n"},
        {"a line at the limit with a carriage return", good + std::string(max, 'x') + "\r\n"},
        {"a line one over", good + std::string(max + 1, 'x') + "\n"},
        {"a line one over with a carriage return", good + std::string(max + 1, 'x') + "\r\n"},
        {"a last line at the limit, no line feed", good + std::string(max, 'x')},
        {"a last line at the limit and a carriage return", good + std::string(max, 'x') + "\r"},
        {"a last line one over, no line feed", good + std::string(max + 1, 'x')},
        {"a long line first", std::string(max - 7, 'y') + "\n" + good},
        {"two carriage returns", good + std::string(max, 'x') + "\r\r\n"},
    };
    // Many short lines whose ends fall on every offset of a read chunk.
    std::string many;
    while (many.size() < (std::size_t{3} << 17)) many += good.substr(0, 60 + many.size() % 37) + "\n";
    // At least 3 * 2^17 = 393216 bytes of cut-up sample text come first, with the whole sample
    // after them.
    cases.push_back({"short lines over several chunks", many + good});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "long.log";
        write_text(path, c.log);
        for (auto layout : {LogLayout::version0, LogLayout::named12}) {
            const RefResult want = parse_accuracy_log_ref(c.log, layout, true);
            // 4093 is no power of two, so its read boundaries fall elsewhere in the text than
            // those of the default chunk.
            for (std::size_t chunk : {std::size_t{4093}, kLogReadChunkBytes}) {
                expect_same(read_accuracy_log_file(path, layout, {}, kLogMaxFileBytes, chunk), want, true);
            }
            expect_same(parse_accuracy_log(c.log, layout, true), want, true);
        }
    }
}

// The request's values as they were made before: each text its own value,
// each column a copy.
Value old_text_column(const std::vector<std::string>& v) {
    // No texts means a 0 by 0 cell, and old_number_column likewise gives 0 by 0 for no numbers.
    // The comparisons below expect these shapes when no file gave a record.
    if (v.empty()) return Value::cell(0, 0);
    std::vector<Value> cells;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A text equal to the one before it copies that value instead of making a new one: for a,
        // a, b the first a is made, the second copied, and b made.
        cells.push_back(i > 0 && v[i] == v[i - 1] ? cells.back() : Value::text(v[i]));
    }
    return Value::cell_col(std::move(cells));
}
Value old_number_column(const std::vector<double>& v) { return v.empty() ? Value::zeros(0, 0) : Value::col(v); }

TEST(LogReaderEquivalence, RequestValuesOverRandomDirectories) {
    LogMaker make(77);
    // From round 25 on some files repeat the log before them, so that a file's
    // first texts (or all of them) equal the last texts of the file before.
    for (int round = 0; round < 45; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const auto layout = make.chance(0.5) ? LogLayout::version0 : LogLayout::version1;
        const std::size_t files = 1 + make.pick(8);
        std::vector<std::string> names;
        for (std::size_t k = 0; k < files; ++k) names.push_back("rf-" + std::to_string(100 + make.pick(900)));
        // Results are expected in name order, so the names are sorted before anything is
        // collected. Sorting also puts duplicates side by side for unique; a name kept twice would
        // be one file on disk but two in the expected values. Suffixes all have three digits, so
        // text order is also number order.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::vector<std::string> mac, time, ls;
        std::vector<double> ax, ay, afid, x, y, fid, mse, wt, st, mse90;
        std::vector<std::string> mse90_mac;
        std::vector<std::pair<std::string, std::string>> rows, named_rows;
        double total = 0, named_total = 0;
        std::vector<double> named_err, named_wt, named_st;
        std::vector<Value> named_paths;
        std::string before;
        for (const std::string& name : names) {
            // Before round 25 the chance is not drawn at all, because the conditions stop at the
            // first false one.
            const std::string log = round >= 25 && !before.empty() && make.chance(0.4) ? before : make.log(layout);
            before = log;
            const std::string path = dir / ("logs/" + name);
            write_text(path, log);
            // The same file named in the other request, read in its 12-field form.
            named_paths.push_back(Value::text(path));
            // The log was generated with 13 or 17 fields, so this reading takes its numbers from
            // wherever the 12-field form looks for them. Whatever the reference makes of that is
            // the expected result.
            const RefResult named = parse_accuracy_log_ref(log, LogLayout::named12, false);
            if (named.failure == LogFailure::none) {
                const reference::RefRecord& r = named.record;
                named_err.insert(named_err.end(), r.alys_MSE.begin(), r.alys_MSE.end());
                named_wt.insert(named_wt.end(), r.alys_wt.begin(), r.alys_wt.end());
                named_st.insert(named_st.end(), r.dstatus.begin(), r.dstatus.end());
                named_total += r.span;
            } else {
                // The message is left empty because only the identifiers are compared for this
                // request.
                named_rows.emplace_back(named.failure == LogFailure::format  ? "parse_accuracy_log_impl06:system"
                                        : named.failure == LogFailure::empty ? "parse_accuracy_log_impl07:system"
                                                                             : "parse_accuracy_log_impl08:system",
                                        "");
            }
            const RefResult ref = parse_accuracy_log_ref(log, layout, true);
            // Each continue moves on to the next file, so a failed log adds one status row and no
            // data. The break for none leaves only the switch.
            switch (ref.failure) {
                case LogFailure::format: rows.emplace_back("parse_accuracy_log_impl06:system", "Check log file format. " + path); continue;
                case LogFailure::empty: rows.emplace_back("parse_accuracy_log_impl07:system", "Log file empty. " + path); continue;
                case LogFailure::missing_entries: rows.emplace_back("parse_accuracy_log_impl08:system", "Missing field entries. " + path); continue;
                case LogFailure::none: break;
            }
            const reference::RefRecord& r = ref.record;
            auto add = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
            add(mac, r.MAC), add(time, r.time), add(ls, r.LS_name), add(ax, r.AX), add(ay, r.AY), add(afid, r.AFID);
            add(x, r.X), add(y, r.Y), add(fid, r.FID), add(mse, r.alys_MSE), add(wt, r.alys_wt), add(st, r.dstatus);
            mse90.push_back(r.alys_MSE90);
            // One address per file, taken from its first row, to stand beside that file's single
            // 90 value.
            mse90_mac.push_back(r.MAC.front());
            total += r.span;
        }
        const double threshold_m = 1 + static_cast<double>(make.pick(10));
        const AccuracyLogResult got =
            parse_accuracy_log_impl(Value::text(dir.path()), Value::scalar(threshold_m), Value::text(""),
                                    Value::zeros(0, 0), Value::scalar(0),
                                    Value::scalar(layout == LogLayout::version1 ? 1 : 0));
        EXPECT_TRUE(got.MAC.identical(old_text_column(mac)));
        EXPECT_TRUE(got.time.identical(old_text_column(time)));
        EXPECT_TRUE(got.LS_name.identical(old_text_column(ls)));
        EXPECT_TRUE(got.alys_MSE90MAC.identical(old_text_column(mse90_mac)));
        EXPECT_TRUE(got.AX.identical(old_number_column(ax)));
        EXPECT_TRUE(got.AY.identical(old_number_column(ay)));
        EXPECT_TRUE(got.AFID.identical(old_number_column(afid)));
        EXPECT_TRUE(got.X.identical(old_number_column(x)));
        EXPECT_TRUE(got.Y.identical(old_number_column(y)));
        EXPECT_TRUE(got.FID.identical(old_number_column(fid)));
        EXPECT_TRUE(got.alys_MSE.identical(old_number_column(mse)));
        EXPECT_TRUE(got.alys_wt.identical(old_number_column(wt)));
        EXPECT_TRUE(got.dstatus.identical(old_number_column(st)));
        EXPECT_TRUE(got.alys_MSE90.identical(old_number_column(mse90)));
        if (!mse90.empty() && total > 0) {
            double sum = 0;
            // The weights are added in file order and multiplied by 100 before dividing, because
            // the result is compared bit for bit and another order could round differently.
            // Weights 2, 1, 1 with only the second error over the limit and a total of 4 give 3 *
            // 100 / 4 = 75. An error equal to the limit does not count.
            for (std::size_t i = 0; i < mse.size(); ++i) {
                if (mse[i] < threshold_m / kMPerFt) sum += wt[i];
            }
            ASSERT_FALSE(got.accuracy_percentage.empty());
            EXPECT_TRUE(same_bits(got.accuracy_percentage.scalar_value(), sum * 100 / total));
        } else {
            // Without a record, or with a total span of 0, there is nothing to divide by and the
            // percentage must be empty.
            EXPECT_TRUE(got.accuracy_percentage.empty());
        }
        // Asserted, not just expected, since the loop below indexes cells by this count.
        ASSERT_EQ(got.status.rows(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(got.status.cell_at(i).to_string(), rows[i].first);
            // Cells are stored column by column, so the message of row i lies one full column
            // further on: with 3 rows, row 1 has its identifier at 1 and its message at 4.
            EXPECT_EQ(got.status.cell_at(i + rows.size()).to_string(), rows[i].second);
        }
        const AccuracyLogFilenameResult named =
            parse_accuracy_log_filename_impl(Value::cell_col(named_paths), Value::scalar(threshold_m));
        ASSERT_EQ(named.status.rows(), named_rows.size());
        for (std::size_t i = 0; i < named_rows.size(); ++i) {
            EXPECT_EQ(named.status.cell_at(i).to_string(), named_rows[i].first);
        }
        if (named_total > 0) {
            double sum = 0, good = 0;
            for (std::size_t i = 0; i < named_err.size(); ++i) {
                if (named_err[i] < threshold_m / kMPerFt) sum += named_wt[i];
                // Counts points with a status of 2 or less, whatever their error, so the threshold
                // does not affect num_pts.
                good += named_st[i] <= 2 ? 1 : 0;
            }
            EXPECT_TRUE(same_bits(named.accuracy_percentage.scalar_value(), sum * 100 / named_total));
            EXPECT_EQ(named.num_pts.scalar_value(), good);
        } else {
            EXPECT_TRUE(named.accuracy_percentage.empty());
        }
        // A text value copied from the request and then written to stays the
        // request's own.
        if (!time.empty()) {
            Value first = got.time.cell_at(0);
            first.mutable_view<char16_t>();
            EXPECT_TRUE(got.time.cell_at(0).identical(Value::text(time[0])));
        }
    }
}

}  // namespace
}  // namespace halqon::accuracy
