/*
 * Exercises the log parser, its number reader, the exact share arithmetic behind the 90 % error,
 * and the date conversion. One sample log is rewritten into the other layouts so that all of them
 * can be held to the same expected record. Tables of small logs then pin time gaps, block borders
 * and failure kinds, and random edits check that whatever the parser accepts is still a consistent
 * record.
 */
#include "accuracy/accuracy_log_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "accuracy/seconds_share.hpp"
#include "accuracy_test_support.hpp"
#include "runtime/datenum.hpp"

namespace halqon::accuracy {
namespace {

using test::kSampleLog;
using test::sample_lines;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Weights and span are stored in days; multiplying or dividing by this moves between them and the
// seconds the cases are written in.
constexpr double kDay = 86400.0;

// Drops field `k` (1-based) of every line, or moves fields for version 1.
std::string to_named12(const std::string& v0) {
    std::string out;
    std::size_t start = 0;
    while (start < v0.size()) {
        // The text has to end in a newline: without one, find gives npos, end + 1 wraps to 0 and
        // the loop starts over.
        std::size_t end = v0.find('\n', start);
        std::string line = v0.substr(start, end - start);
        start = end + 1;
        // Drop the 13th field and what follows.
        std::size_t pos = 0;
        // Eleven passes step just past a comma and the twelfth stops on one, so the cut at pos
        // keeps twelve fields without a trailing comma. A line with fewer than twelve commas ends
        // at npos and stays whole, which keeps headers and separators intact.
        for (int i = 0; i < 12 && pos != std::string::npos; ++i) {
            pos = line.find(',', pos);
            if (pos != std::string::npos && i < 11) ++pos;
        }
        if (pos != std::string::npos) line = line.substr(0, pos);
        out += line + "\n";
    }
    return out;
}

// Rebuilds each sample line in the 17-field layout. As in to_named12, the text has to end in a
// newline for the loop to finish.
std::string to_version1(const std::string& v0) {
    std::string out;
    std::size_t start = 0;
    while (start < v0.size()) {
        std::size_t end = v0.find('\n', start);
        std::string line = v0.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> f;
        std::size_t p = 0;
        // Splits on every comma and keeps empty fields, so "a,,b" gives three; the piece after the
        // last comma is stored before the loop ends.
        for (;;) {
            std::size_t c = line.find(',', p);
            f.push_back(line.substr(p, c == std::string::npos ? std::string::npos : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        // Headers and separators have fewer than 13 fields and pass through unchanged.
        if (f.size() < 13) {
            out += line + "\n";
            continue;
        }
        // v1: 1-7 as v0, 8-11 unused, X Y at 12-13, 14-15 unused, status 16, name 17.
        std::string l = f[0];
        for (int i = 1; i < 7; ++i) l += "," + f[static_cast<std::size_t>(i)];
        // f counts from 0: f[7] and f[8] are the v0 fields 8 and 9 and land at 12 and 13, while
        // f[11] and f[12] land at 16 and 17. The v0 fields 10 and 11 are dropped.
        l += ",u,u,u,u," + f[7] + "," + f[8] + ",u,u," + f[11] + "," + f[12];
        out += l + "\n";
    }
    return out;
}

// The three layouts carry the same samples, so one set of expectations serves them all, apart from
// the name column that named12 lacks and the 90 % error.
TEST(AccuracyLogReader, SampleLogGivesBlocksWeightsErrorsAndSpan) {
    for (auto [layout, text] : {std::pair{LogLayout::version0, std::string(kSampleLog)},
                                std::pair{LogLayout::version1, to_version1(kSampleLog)},
                                std::pair{LogLayout::named12, to_named12(kSampleLog)}}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const LogReadResult r = parse_accuracy_log(text, layout, layout != LogLayout::named12);
        ASSERT_EQ(r.failure, LogFailure::none);
        const LogRecord& d = r.record;
        ASSERT_EQ(d.AX.size(), 5u);
        EXPECT_EQ(d.MAC[0], "00:1a:2b:3c:4d:5e");
        EXPECT_EQ(d.time[4], "Tue Mar 04 10:20:30 PST 2008");
        EXPECT_EQ(d.X, (std::vector<double>{42.5, 47, 40.6, 41, 40}));
        EXPECT_EQ(d.Y, (std::vector<double>{21, 18, 20.8, 20, 23}));
        EXPECT_EQ(d.FID, (std::vector<double>{1, 1, 1, 2, 1}));
        EXPECT_EQ(d.dstatus, (std::vector<double>{1, 2, 1, 3, 2}));
        if (layout == LogLayout::named12) {
            EXPECT_TRUE(d.LS_name.empty());
        } else {
            EXPECT_EQ(d.LS_name[2], "ls-east");
        }
        // A weight is the time to the next sample of the same block, so the third and fifth
        // samples, each the last of its block, weigh 0. The weights 10, 10 and 30 s add up to the
        // 50 s span.
        EXPECT_EQ(d.alys_wt, (std::vector<double>{10 / kDay, 10 / kDay, 0, 30 / kDay, 0}));
        EXPECT_DOUBLE_EQ(d.span, 50 / kDay);
        // Measured from (40, 20), the positions above give sqrt(2.5^2 + 1^2) = 2.6926, sqrt(7^2 +
        // 2^2) = 7.2801, sqrt(0.6^2 + 0.8^2) = 1 and 3. The fourth sample is on the wrong floor
        // and gets +Inf whatever its distance.
        EXPECT_NEAR(d.alys_MSE[0], 2.692582, 1e-6);
        EXPECT_NEAR(d.alys_MSE[1], 7.280110, 1e-6);
        EXPECT_NEAR(d.alys_MSE[2], 1.0, 1e-12);
        EXPECT_EQ(d.alys_MSE[3], kInf);
        EXPECT_DOUBLE_EQ(d.alys_MSE[4], 3.0);
        // The other-floor sample holds 60 % of the time: the 90 % error is +Inf.
        if (layout != LogLayout::named12) {
            EXPECT_EQ(d.alys_MSE90, kInf);
        }
    }
}

TEST(AccuracyLogReader, NinetyPercentErrorIsTheFirstPositionReachingNinety) {
    // Weights 9 s, 1 s, 0 over one block: errors 5, 1, 3 → order 1, 3, 5;
    // shares 10 %, 10 %, 100 % → 5.
    std::string log = sample_lines("Tue Mar 04 10:00:00 PST 2008", "m", "1,0,5", "1,0,0") +
                      sample_lines("Tue Mar 04 10:00:09 PST 2008", "m", "1,0,1", "1,0,0") +
                      sample_lines("Tue Mar 04 10:00:10 PST 2008", "m", "1,0,3", "1,0,0");
    LogReadResult r = parse_accuracy_log(log, LogLayout::version0, true);
    ASSERT_EQ(r.failure, LogFailure::none);
    EXPECT_EQ(r.record.alys_MSE90, 5);
    // With the other-floor sample at exactly 10 % the largest finite error wins.
    log = sample_lines("Tue Mar 04 10:00:00 PST 2008", "m", "1,0,5", "1,0,0") +
          sample_lines("Tue Mar 04 10:00:09 PST 2008", "m", "1,0,1", "2,0,0") +
          sample_lines("Tue Mar 04 10:00:10 PST 2008", "m", "1,0,3", "1,0,0");
    // Now 9 s fall on error 5, 1 s on +Inf and 0 s on error 3. In the order 3, 5, +Inf the running
    // shares are 0 %, 90 % and 100 %, so reaching exactly 90 % has to count.
    r = parse_accuracy_log(log, LogLayout::version0, true);
    ASSERT_EQ(r.failure, LogFailure::none);
    EXPECT_EQ(r.record.alys_MSE90, 5);
}

// Expected weights and spans are given in seconds and worked out from the time texts alone; the
// positions are all equal and play no part.
TEST(AccuracyLogReader, TimesAcrossMonthAndYearEndsAndBlockRules) {
    struct Case {
        const char* name;
        std::string log;
        std::vector<double> wt_s;
        double span_s;
    };
    const std::string sep = "=====\n";
    // The year end spans 10 s on either side of midnight. In 2008 the way from February 28 to
    // March 1 takes two days. A clock running backwards gives a negative weight, not a failure.
    // With separators the span is 5 + 7 = 12 s: the 55 s between the two blocks belong to neither.
    const std::vector<Case> cases = {
        {"year end", sample_lines("Wed Dec 31 23:59:50 PST 2008", "m", "1,0,0", "1,0,0") +
                         sample_lines("Thu Jan 01 00:00:10 PST 2009", "m", "1,0,0", "1,0,0"),
         {20, 0}, 20},
        {"leap day", sample_lines("Thu Feb 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0") +
                         sample_lines("Fri Feb 29 12:00:00 PST 2008", "m", "1,0,0", "1,0,0") +
                         sample_lines("Sat Mar 01 12:00:00 PST 2008", "m", "1,0,0", "1,0,0"),
         {86400, 86400, 0}, 172800},
        {"one sample", sample_lines("Thu Feb 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0"), {0}, 0},
        {"same second", sample_lines("Thu Feb 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0") +
                            sample_lines("Thu Feb 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0"),
         {0, 0}, 0},
        {"backwards", sample_lines("Thu Feb 28 12:00:30 PST 2008", "m", "1,0,0", "1,0,0") +
                          sample_lines("Thu Feb 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0"),
         {-30, 0}, -30},
        {"repeated separators start one block",
         sep + sep + sep + sample_lines("Thu Feb 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0") +
             sample_lines("Thu Feb 28 12:00:05 PST 2008", "m", "1,0,0", "1,0,0") + sep + sep +
             sample_lines("Thu Feb 28 12:01:00 PST 2008", "m", "1,0,0", "1,0,0") +
             sample_lines("Thu Feb 28 12:01:07 PST 2008", "m", "1,0,0", "1,0,0") + sep + sep,
         {5, 0, 7, 0}, 12},
        {"month names in any case and a blank-led day",
         sample_lines("Thu FEB  8 12:00:00 PST 2008", "m", "1,0,0", "1,0,0") +
             sample_lines("Thu feb 09 12:00:00 PST 2008", "m", "1,0,0", "1,0,0"),
         {86400, 0}, 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LogReadResult r = parse_accuracy_log(c.log, LogLayout::version0, true);
        ASSERT_EQ(r.failure, LogFailure::none);
        ASSERT_EQ(r.record.alys_wt.size(), c.wt_s.size());
        // Dividing by 86400 and multiplying back may round, hence the comparison within a few
        // units in the last place.
        for (std::size_t i = 0; i < c.wt_s.size(); ++i) EXPECT_DOUBLE_EQ(r.record.alys_wt[i] * kDay, c.wt_s[i]);
        EXPECT_DOUBLE_EQ(r.record.span * kDay, c.span_s);
        // Without a positive total time no share of it can reach 90 %, so the error stays at +Inf.
        if (c.span_s <= 0) {
            EXPECT_EQ(r.record.alys_MSE90, kInf);
        }
    }
}

// Tells three kinds of failure apart, so a case must fail for its own reason and not merely fail.
// Most logs take a good sample and spoil one thing.
TEST(AccuracyLogReader, FailuresByKind) {
    // The full text has 28 characters; the case named for 27 cuts off the last digit of the year.
    const std::string t = "Thu Feb 28 12:00:00 PST 2008";
    const std::string good = sample_lines(t, "m", "1,0,0", "1,0,0");
    struct Case {
        const char* name;
        std::string log;
        LogFailure want;
    };
    // One unreadable AX gives the empty kind even next to a good sample, whereas one blank AY
    // gives missing_entries. A header needs a line after it, and a blank line between separator
    // and header is refused. The long line holds 1048577 characters, one more than 1 MiB.
    const std::vector<Case> cases = {
        {"empty file", "", LogFailure::format},
        {"no header line", t + ",1,m,1,0,0,1,0,0,0,0,1,ls\n", LogFailure::format},
        {"header as the last line", good + t + ",TP#,h", LogFailure::format},
        {"separator, blank line, header", "=====\n\n" + good, LogFailure::format},
        {"text in one AX", good + sample_lines(t, "m", "1,abc,0", "1,0,0"), LogFailure::empty},
        {"AX empty everywhere", sample_lines(t, "m", "1,,0", "1,0,0") + sample_lines(t, "m", "1,,0", "1,0,0"),
         LogFailure::empty},
        {"one empty AY", good + sample_lines(t, "m", "1,0,", "1,0,0"), LogFailure::missing_entries},
        {"every numeric field of one line empty", good + t + ",TP#,h\n" + t + ",1,m,,,,,,,0,0,,ls\n",
         LogFailure::format},
        {"27-character time", sample_lines(t.substr(0, 27), "m", "1,0,0", "1,0,0"), LogFailure::format},
        {"unknown month", sample_lines("Thu Foo 28 12:00:00 PST 2008", "m", "1,0,0", "1,0,0"), LogFailure::format},
        {"four-letter zone", sample_lines("Thu Feb 28 12:00:00 PSTX 2008", "m", "1,0,0", "1,0,0"),
         LogFailure::format},
        {"line over 1 MiB", good + std::string((1 << 20) + 1, 'x') + "\n", LogFailure::format},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_accuracy_log(c.log, LogLayout::version0, true).failure, c.want);
    }
}

// Fixes the accepted grammar: blanks around a number are allowed but not inside it, and NaN and
// Inf are read in any case, while "Infinity", hexadecimal and bare exponents are refused. Overflow
// gives a signed infinity and underflow gives 0, both as successes.
TEST(AccuracyLogReader, NumbersAreReadOnlyAsNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"42", true, 42},        {" -1.5e2 ", true, -150}, {"+.5", true, 0.5},   {"1.", true, 1},
        {"NaN", true, nan},      {"nan", true, nan},       {"-INF", true, -kInf}, {"Inf", true, kInf},
        {"1e999", true, kInf},   {"-1e999", true, -kInf},  {"1e-400", true, 0},   {"\t7\r", true, 7},
        {"0x10", false, 0},      {"1e", false, 0},         {"--1", false, 0},     {"e5", false, 0},
        {"1 2", false, 0},       {"Infinity", false, 0},   {"", false, 0},        {"pi", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, so a reader that reports success without storing a value is caught.
        double v = -99;
        ASSERT_EQ(parse_log_number(c.text, v), c.ok);
        if (!c.ok) continue;
        // NaN is unequal to itself and would fail EXPECT_EQ even when read correctly.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(v));
        } else {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(AccuracyLogReader, NanCoordinateGivesNanErrorAndCarriageReturnsAreDropped) {
    // NaN stands in the AX field and is a legal number, so parsing succeeds. The station name is
    // the last field, where a carriage return left in place would show up.
    std::string log = "Thu Feb 28 12:00:00 PST 2008,TP#,h\r\nThu Feb 28 12:00:00 PST 2008,1,m,1,NaN,0,1,0,0,0,0,1,ls\r\n";
    LogReadResult r = parse_accuracy_log(log, LogLayout::version0, true);
    ASSERT_EQ(r.failure, LogFailure::none);
    EXPECT_TRUE(std::isnan(r.record.alys_MSE[0]));
    EXPECT_EQ(r.record.LS_name[0], "ls");
}

// Makes 3000 damaged copies of the sample log. Refusing one is a valid outcome; the checks concern
// the records that are returned.
TEST(AccuracyLogReader, MutatedLogsNeverBreakTheRecordInvariants) {
    // The fixed seed repeats the same logs on every run, so a failing round can be reproduced.
    std::mt19937 rng(20261227);
    const std::string base = kSampleLog;
    // Drawn from the characters of separators, headers, times and numbers, so that edits often hit
    // the syntax instead of plain text.
    const std::string alphabet = ",=\n\rTP#0123456789.-eNaIf :";
    for (int round = 0; round < 3000; ++round) {
        std::string log = base;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length: an insertion then appends, while erasing and
            // replacing are skipped.
            const std::size_t at = rng() % (log.size() + 1);
            switch (rng() % 3) {
                case 0: log.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
                case 1: if (at < log.size()) log.erase(at, 1); break;
                default: if (at < log.size()) log[at] = alphabet[rng() % alphabet.size()]; break;
            }
        }
        const LogReadResult r = parse_accuracy_log(log, static_cast<LogLayout>(rng() % 3), true);
        if (r.failure != LogFailure::none) continue;
        const LogRecord& d = r.record;
        const std::size_t n = d.AX.size();
        ASSERT_GT(n, 0u);
        // All columns must match AX in length. LS_name is left out because it is empty in the
        // named12 layout.
        for (const auto* col : {&d.AFID, &d.AY, &d.FID, &d.X, &d.Y, &d.dstatus, &d.alys_MSE, &d.alys_wt}) {
            ASSERT_EQ(col->size(), n);
        }
        ASSERT_EQ(d.MAC.size(), n);
        ASSERT_EQ(d.time.size(), n);
        // Edits can reach the time texts too, yet an accepted log must not carry an infinite or
        // NaN weight or span.
        for (double w : d.alys_wt) ASSERT_TRUE(std::isfinite(w));
        ASSERT_TRUE(std::isfinite(d.span));
    }
}

// A share is the added seconds over the span given at construction, compared without rounding: 9
// of 10 reaches 90 % but not 91 %.
TEST(SecondsShare, ExactPercentagesOfAnySignAndSize) {
    SecondsShare s(10);
    s.add(9);
    EXPECT_TRUE(s.at_least_percent(90));
    EXPECT_FALSE(s.at_least_percent(91));
    // Times running backwards: a negative sum in a negative span is a positive share.
    SecondsShare back(-10);
    back.add(-9);
    EXPECT_TRUE(back.above_zero());
    EXPECT_TRUE(back.at_least_percent(90));
    EXPECT_FALSE(back.at_least_percent(91));
    // The sum becomes -9 + 12 = 3, which in a span of -10 is a negative share, below even 0 %.
    back.add(12);
    EXPECT_FALSE(back.above_zero());
    EXPECT_FALSE(back.at_least_percent(0));
    // Sums beyond 64 bits, up and back down.
    const std::int64_t big = std::int64_t{1} << 62;
    // Four times 2^62 is 2^64, past the range of a signed 64-bit sum, and must still count as at
    // least 100 % of 2^63 - 1. Taking the same amounts off again has to return to exactly zero,
    // which is not above zero but does reach 0 %.
    SecondsShare wide(std::numeric_limits<std::int64_t>::max());
    for (int i = 0; i < 4; ++i) wide.add(big);
    EXPECT_TRUE(wide.at_least_percent(100));
    for (int i = 0; i < 4; ++i) wide.add(-big);
    EXPECT_FALSE(wide.above_zero());
    EXPECT_TRUE(wide.at_least_percent(0));
    for (int i = 0; i < 4; ++i) wide.add(-big);
    EXPECT_FALSE(wide.at_least_percent(0));
    // A zero span has no share to speak of and must not lead to a division.
    EXPECT_FALSE(SecondsShare(0).above_zero());

    // Turns days into seconds when the result is a whole number up to rounding: 0.3 days is 25920
    // s although 0.3 has no exact double. 1e-7 days is 0.00864 s, so there is no result, nor for
    // NaN or a value beyond 64 bits.
    EXPECT_EQ(whole_seconds(10 / kDay), 10);
    EXPECT_EQ(whole_seconds(-7 / kDay), -7);
    EXPECT_EQ(whole_seconds(0.3), 25920);
    EXPECT_EQ(whole_seconds(1e-7), std::nullopt);
    EXPECT_EQ(whole_seconds(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(whole_seconds(1e300), std::nullopt);
}

// Day 1 is January 1 of year 0. Days and months outside their range roll over: day 0 of March 2008
// is February 29, and month 13 is January of the next year.
TEST(Datenum, SerialDaysAndSeconds) {
    EXPECT_EQ(runtime::datenum_days(0, 1, 1), 1);
    EXPECT_EQ(runtime::datenum_days(2000, 1, 1), 730486);
    EXPECT_EQ(runtime::datenum_days(2008, 3, 0), runtime::datenum_days(2008, 2, 29));
    EXPECT_EQ(runtime::datenum_days(2008, 13, 1), runtime::datenum_days(2009, 1, 1));
    // Date and time are joined without a blank, and the result counts whole seconds: 730486 days
    // of 86400 s plus one. The form with a blank and a day with a letter in it are refused.
    EXPECT_EQ(runtime::datenum_seconds("01-Jan-200000:00:01"), 730486LL * 86400 + 1);
    EXPECT_FALSE(runtime::datenum_seconds("01-Jan-2000 00:00:01"));
    EXPECT_FALSE(runtime::datenum_seconds("0x-Jan-200000:00:01"));
}

}  // namespace
}  // namespace halqon::accuracy
