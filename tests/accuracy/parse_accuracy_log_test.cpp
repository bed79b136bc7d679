/*
 * Checks the accuracy log parsers end to end: the tests write small logs into temporary
 * directories, run the directory form, the named-files form or the file reader on them, and
 * compare pooled columns, percentages, 90 % errors and status rows. Bad input shows up in two
 * ways: a file that cannot be used becomes a status row while the others still count, whereas bad
 * arguments or an absent directory raise an error that error_of turns into a code and message.
 * Most expected figures are time shares: seconds whose error lies below the threshold over all
 * seconds tested. The later tests add FIFOs and sparse oversized files, run on a second thread so
 * that a blocking open fails the test instead of hanging it.
 */
#include "accuracy/parse_accuracy_log_impl.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>

#include "accuracy/accuracy_log_reader.hpp"
#include "accuracy/parse_accuracy_log_filename_impl.hpp"
#include "accuracy_test_support.hpp"

namespace halqon::accuracy {
namespace {

using runtime::Value;
using test::error_of;
using test::InputChecking;
using test::kSampleLog;
using test::sample_lines;
using test::TempDir;
using test::write_text;

constexpr double kInf = std::numeric_limits<double>::infinity();

Value T(const std::string& s) { return Value::text(s); }

// Leaves the image flag at 0, so the empty image name and the 0 x 0 size passed here are not
// examined. Only the directory, threshold and version vary.
AccuracyLogResult run(const std::string& dir, double threshold_m, const Value& ver = Value::scalar(0)) {
    return parse_accuracy_log_impl(T(dir), Value::scalar(threshold_m), T(""), Value::zeros(0, 0), Value::scalar(0),
                                   ver);
}

// The status value is a two-column cell indexed column by column: entry i of the first column is
// the code, and its message sits rows() entries later. With 2 rows, the pairs are (0, 2) and (1,
// 3).
std::vector<std::pair<std::string, std::string>> rows_of(const Value& status) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < status.rows(); ++i) {
        out.emplace_back(status.cell_at(i).to_string(), status.cell_at(i + status.rows()).to_string());
    }
    return out;
}

// Both positions are on floor 1, and (0,0) to (3,4) gives an error of sqrt(9 + 16) = 5 ft. `sec`
// must be two digits, because the reader takes the time from fixed character positions.
std::string one_sample(const std::string& mac, const std::string& sec) {
    return sample_lines("Thu Feb 28 12:00:" + sec + " PST 2008", mac, "1,0,0", "1,3,4");
}

TEST(ParseAccuracyLog, PoolsFilesInNameOrderWithAccuracyAndNinetyPercentErrors) {
    TempDir d;
    write_text(d / "logs/rf-0001.log", kSampleLog);
    write_text(d / "logs/rf-0001x-bad.log", "no header here\n");  // between the good ones
    // Two samples 10 s apart: errors 5 and 5.
    write_text(d / "logs/rf-0002.log", one_sample("aa:bb", "00") + one_sample("aa:bb", "10"));
    // Lacks the "rf-" prefix, so it must not be pooled: the 7 rows expected below are 5 from the
    // first log and 2 from rf-0002.
    write_text(d / "logs/other.log", kSampleLog);

    AccuracyLogResult r = run(d.path(), 3);
    ASSERT_EQ(r.AX.rows(), 7u);
    EXPECT_EQ(r.MAC.cell_at(0).to_string(), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(r.MAC.cell_at(5).to_string(), "aa:bb");
    EXPECT_EQ(r.LS_name.cell_at(6).to_string(), "ls");
    // One entry per file that was read, so the bad file between the two good ones leaves no gap
    // and entry 1 belongs to rf-0002. Its first sample carries the whole 10 s, which makes its 90
    // % error 5.
    ASSERT_EQ(r.alys_MSE90.rows(), 2u);
    EXPECT_EQ(r.alys_MSE90.number_at(0), kInf);
    EXPECT_EQ(r.alys_MSE90.number_at(1), 5);
    EXPECT_EQ(r.alys_MSE90MAC.cell_at(1).to_string(), "aa:bb");
    // 3 m: the first file's 20 s of 50 count; the second file's 10 s (error 5 ft) too.
    EXPECT_DOUBLE_EQ(r.accuracy_percentage.scalar_value(), 30.0 * 100 / 60);
    EXPECT_EQ(rows_of(r.status), (std::vector<std::pair<std::string, std::string>>{
                                     {"parse_accuracy_log_impl06:system",
                                      "Check log file format. " + d.path() + "/logs/rf-0001x-bad.log"}}));

    // 1 m: 10 s of 60; an error equal to the threshold does not count.
    EXPECT_DOUBLE_EQ(run(d.path(), 1).accuracy_percentage.scalar_value(), 10.0 * 100 / 60);
    // The threshold is in metres and the errors are in feet. Here both are the same distance, so
    // the second file's 10 s drop out and the share equals the one at 1 m.
    EXPECT_DOUBLE_EQ(run(d.path(), 5 * kMPerFt).accuracy_percentage.scalar_value(), 10.0 * 100 / 60);
    // No error is less than 0, so even an exact position would not count. The result is still the
    // number 0, not empty, because there is test time to divide by.
    EXPECT_DOUBLE_EQ(run(d.path(), 0).accuracy_percentage.scalar_value(), 0);
    // A trailing "/" on the directory adds none.
    EXPECT_EQ(rows_of(run(d.path() + "/", 3).status)[0].second,
              "Check log file format. " + d.path() + "/logs/rf-0001x-bad.log");
}

// Reports g seconds apart, m of every 10 intervals on another floor: exactly
// 10 % of the test time is then on another floor, and the 90 % error is the
// largest finite one. One second more on the wrong floor makes it +Inf.
TEST(ParseAccuracyLog, NinetyPercentErrorDecidedOnWholeSeconds) {
    // Turns seconds after noon into a log time: 125 gives 12:02:05. The longest run, 50 intervals
    // of 60 s, ends at 12:50:00 and so stays within the day.
    auto clock = [](int s) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Thu Feb 28 %02d:%02d:%02d PST 2008", 12 + s / 3600, s / 60 % 60, s % 60);
        return std::string(buf);
    };
    for (const int g : {1, 5, 10, 30, 60}) {
        for (int m = 1; m <= 5; ++m) {
            for (const int shift : {0, 1, -1}) {  // seconds moved onto (+) or off (-) the wrong floor
                SCOPED_TRACE("gap " + std::to_string(g) + " s, " + std::to_string(m) + " wrong, shift " +
                             std::to_string(shift));
                // Samples 0 .. m-1 on floor 2; the rest on floor 1 with errors 1 + i,
                // but the last (weight 0) with error 0.5, so the largest finite
                // error carries weight.
                const int n = 10 * m + 1;
                // Worked case g = 1, m = 1: n is 11 samples over 10 s. With shift 0, 9 s have
                // finite errors, exactly 90 %, and the last of them to be added is sample 9 with
                // error 10 = n - 1. With shift 1 only 8 s are finite, so 90 % is reached only at
                // +Inf.
                std::string log;
                int t = 0;
                for (int i = 0; i < n; ++i) {
                    const bool wrong = i < m;
                    const std::string err = i == n - 1 ? "0.5" : std::to_string(1 + i);
                    log += sample_lines(clock(t), "aa:bb", "1,0,0", (wrong ? "2," : "1,") + err + ",0");
                    // Interval 0 is on the wrong floor and interval m is the first on the right
                    // one. What one gains the other loses, so the total stays 10 * m * g seconds.
                    // At g = 1 one of the two becomes 0 s, but time never runs backwards.
                    t += g + (i == 0 ? shift : 0) - (i == m ? shift : 0);
                }
                TempDir d;
                write_text(d / "logs/rf-1.log", log);
                const AccuracyLogResult r = run(d.path(), 3);
                ASSERT_TRUE(r.status.empty());
                const double mse90 = r.alys_MSE90.number_at(0);
                if (shift > 0) {
                    EXPECT_EQ(mse90, kInf);
                } else if (shift == 0) {
                    EXPECT_EQ(mse90, n - 1);
                } else {
                    // A second less on the wrong floor lets 90 % be reached before the largest
                    // finite error, so only an upper bound is checked. For g = 1, m = 1 the result
                    // is 9, not 10.
                    EXPECT_TRUE(mse90 <= n - 1) << mse90;
                }
            }
        }
    }
}

// In the reference reader a single text that is not a number empties its whole column; the
// column's length then differs from AX's and the file fails with missing_entries. Version 2 is
// read like version 0.
TEST(ParseAccuracyLog, VersionOneOnlyForOne) {
    TempDir d;
    write_text(d / "logs/rf-1", kSampleLog);
    // Version 1 reads X, Y from fields 12 and 13: "1" and "ls-east" → not numbers.
    EXPECT_EQ(rows_of(run(d.path(), 3, Value::scalar(1)).status)[0].first, "parse_accuracy_log_impl08:system");
    EXPECT_EQ(run(d.path(), 3, Value::scalar(2)).AX.rows(), 5u);
}

TEST(ParseAccuracyLog, DirectoryCases) {
    TempDir d;
    std::filesystem::create_directories(d / "logs");
    // The prefix match is case-sensitive: this well-formed log is passed over, and the directory
    // counts as having no logs.
    write_text(d / "logs/RF-upper.log", kSampleLog);
    AccuracyLogResult r = run(d.path(), 3);
    EXPECT_EQ(rows_of(r.status), (std::vector<std::pair<std::string, std::string>>{
                                     {"parse_accuracy_log_impl05:system",
                                      "No log files found in the logs directory " + d.path()}}));
    EXPECT_EQ(r.AX.dims(), runtime::Dims(0, 0));
    EXPECT_TRUE(r.MAC.is_cell() && r.MAC.empty());
    EXPECT_TRUE(r.accuracy_percentage.empty());

    // All files failing, and all spans zero.
    write_text(d / "logs/rf-a", "");
    // A directory whose name matches is treated as a log that fails, not skipped, so it and the
    // empty rf-a give the two status rows.
    std::filesystem::create_directories(d / "logs/rf-dir");
    r = run(d.path(), 3);
    EXPECT_EQ(r.status.rows(), 2u);
    EXPECT_TRUE(r.alys_MSE90.empty() && r.alys_MSE90MAC.empty() && r.accuracy_percentage.empty());
    // A single sample spans 0 s. The file still adds its row and a 90 % error of +Inf, but the
    // percentage stays empty because there is no time to divide by.
    write_text(d / "logs/rf-b", one_sample("m", "00"));
    r = run(d.path(), 3);
    EXPECT_EQ(r.alys_MSE90.number_at(0), kInf);
    EXPECT_TRUE(r.accuracy_percentage.empty());
    EXPECT_EQ(r.AX.rows(), 1u);

    TempDir no_logs;
    // The absent "logs" directory must raise the same error whether input checking is on or off.
    for (bool checks : {true, false}) {
        InputChecking c(checks);
        EXPECT_EQ(error_of([&] { run(no_logs.path(), 3); }),
                  (std::pair<std::string, std::string>{"parse_accuracy_log_impl04:system",
                                                       "Directory \"logs\" not found in " + no_logs.path()}));
    }
}

TEST(ParseAccuracyLog, InputChecks) {
    TempDir d;
    write_text(d / "logs/rf-1", kSampleLog);
    // The threshold is fixed at 3, so each case below can break one argument while the others stay
    // valid.
    auto call = [&](const Value& dir, const Value& name, const Value& size, double img, const Value& ver) {
        return error_of([&] { parse_accuracy_log_impl(dir, Value::scalar(3), name, size, Value::scalar(img), ver); });
    };
    const Value ok_size = Value::row({100, 50});
    // The message holds the path twice: quoted after its char[1,length] size, then bare at the
    // end.
    EXPECT_EQ(call(T(d / "nowhere"), T("f.png"), ok_size, 0, Value::scalar(0)),
              (std::pair<std::string, std::string>{"parse_accuracy_log_impl00:system",
                                                   "Unexpected dirpath: expected dir string; observed char[1," +
                                                       std::to_string((d / "nowhere").size()) + "] = '" + d / "nowhere" + "' " +
                                                       d / "nowhere"}));
    // Code 04 also reports an absent "logs" directory. That directory exists here, so the error
    // can only come from the version, which is not a single number.
    EXPECT_EQ(call(T(d.path()), T("f.png"), ok_size, 0, Value::row({1, 2})).first, "parse_accuracy_log_impl04:system");
    EXPECT_EQ(call(T(d.path()), Value::scalar(3), ok_size, 1, Value::scalar(0)).first,
              "parse_accuracy_log_impl01:system");
    EXPECT_EQ(call(T(d.path()), T("f.png"), Value::scalar(3), 1, Value::scalar(0)).first,
              "parse_accuracy_log_impl02:system");
    // A valid name and size get past codes 01 and 02 and reach the check for the images directory.
    EXPECT_EQ(call(T(d.path()), T("f.png"), ok_size, 1, Value::scalar(0)),
              (std::pair<std::string, std::string>{"parse_accuracy_log_impl03:system",
                                                   "Directory \"images\" not found in " + d.path()}));
    // Without images none of the image inputs is looked at.
    EXPECT_EQ(call(T(d.path()), Value::scalar(3), Value::scalar(3), 0, Value::scalar(0)).first, "(no error)");
    // A threshold that is not one number fails where it is used.
    EXPECT_EQ(error_of([&] {
                  parse_accuracy_log_impl(T(d.path()), Value::row({1, 2}), T(""), ok_size, Value::scalar(0),
                                          Value::scalar(0));
              }).first,
              "runtime_dims01:system");
}

std::vector<std::pair<std::string, std::string>> filename_rows(const AccuracyLogFilenameResult& r) {
    return rows_of(r.status);
}

TEST(ParseAccuracyLogFilename, NamedFilesPooledWithStatusRows) {
    TempDir d;
    // The 12-field form: the sample without its name field.
    std::string twelve;
    // Relies on the sample ending in a line feed. Without one, find would return npos, and npos +
    // 1 wraps to 0, so the loop would start over.
    for (std::size_t start = 0; start < std::string(kSampleLog).size();) {
        const std::string all = kSampleLog;
        const std::size_t end = all.find('\n', start);
        std::string line = all.substr(start, end - start);
        start = end + 1;
        const std::size_t last = line.rfind(',');
        // Only 13-field lines, those with 12 commas, lose their last field. Lines with another
        // comma count are copied unchanged.
        if (std::count(line.begin(), line.end(), ',') == 12) line = line.substr(0, last);
        twelve += line + "\n";
    }
    write_text(d / "a.log", twelve);
    write_text(d / "empty.log", "");
    std::filesystem::create_directories(d / "dir");
    // a.log is listed twice and must count twice: num_pts is 2 * 4 = 8, while the share stays at
    // 40 % because 40 s of 100 s equals 20 s of 50 s.
    Value names = Value::cell_col({T(d / "missing.log"), T(d / "a.log"), T(d / "dir"), T(d / "empty.log"),
                                   T(d / "a.log")});
    AccuracyLogFilenameResult r = parse_accuracy_log_filename_impl(names, Value::scalar(3));
    EXPECT_DOUBLE_EQ(r.accuracy_percentage.scalar_value(), 40);
    EXPECT_EQ(r.num_pts.scalar_value(), 8);  // status at most 2, twice
    EXPECT_EQ(filename_rows(r), (std::vector<std::pair<std::string, std::string>>{
                                    {"parse_accuracy_log_impl04:system", "File not found: " + d / "missing.log"},
                                    {"parse_accuracy_log_impl04:system", "File not found: " + d / "dir"},
                                    {"parse_accuracy_log_impl06:system", "Check log file format. " + d / "empty.log"}}));

    EXPECT_DOUBLE_EQ(parse_accuracy_log_filename_impl(Value::cell_col({T(d / "a.log")}), Value::scalar(1))
                         .accuracy_percentage.scalar_value(),
                     20);
    // An empty list and a list with no usable file end in the same error. The 0 x 1 cell has the
    // column shape the function accepts, so it gets as far as that error.
    for (const Value& none_left : {Value::cell(0, 1), Value::cell_col({T(d / "missing.log"), T(d / "dir")})}) {
        EXPECT_EQ(error_of([&] { parse_accuracy_log_filename_impl(none_left, Value::scalar(3)); }),
                  (std::pair<std::string, std::string>{"parse_accuracy_log_impl05:system", "No valid input log files"}));
    }
    // The names must form a column; the same two names as a row are rejected.
    EXPECT_EQ(error_of([&] { parse_accuracy_log_filename_impl(Value::cell_row({T(d / "a.log"), T(d / "a.log")}),
                                                              Value::scalar(3)); })
                  .first,
              "parse_accuracy_log_impl00:system");
    EXPECT_EQ(error_of([&] { parse_accuracy_log_filename_impl(Value::cell_col({T(d / "a.log")}), T("3")); }),
              (std::pair<std::string, std::string>{"parse_accuracy_log_impl01:system",
                                                   "Unexpected threshold distance: expected scalar double; observed "
                                                   "char[1,1] = '3'"}));
    {
        // With checking off, a name that is not text is not an error: it becomes a "File not
        // found" row with an empty name, and a.log after it is still read.
        InputChecking off(false);
        r = parse_accuracy_log_filename_impl(Value::cell_col({Value::scalar(1), T(d / "a.log")}), Value::scalar(3));
        EXPECT_EQ(filename_rows(r)[0], (std::pair<std::string, std::string>{"parse_accuracy_log_impl04:system",
                                                                            "File not found: "}));
    }
    // One sample per file: no test time, so no figures.
    write_text(d / "one.log", one_sample("m", "00"));
    r = parse_accuracy_log_filename_impl(Value::cell_col({T(d / "one.log")}), Value::scalar(3));
    EXPECT_TRUE(r.accuracy_percentage.empty());
    EXPECT_EQ(r.num_pts.scalar_value(), 0);
    EXPECT_TRUE(r.status.is_cell() && r.status.empty());
}

}  // namespace
}  // namespace halqon::accuracy

namespace halqon::accuracy {
namespace {

// Runs `call` on its own thread and waits at most a few seconds for it; if it
// is still waiting in a FIFO's open then, a writer set up here releases it.
template <class F>
bool returns_in_time(F call, const std::vector<std::string>& fifos) {
    // A future from std::async blocks in its destructor until the task ends, so a stuck call
    // cannot simply be abandoned. It has to be released first.
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        // get() rethrows what the call threw, so an exception surfaces in the test's own thread.
        done.get();
        return true;
    }
    for (const std::string& f : fifos) {
        // O_NONBLOCK keeps this open from blocking in turn: with no reader on the FIFO it fails at
        // once, hence the fd check. When a reader is waiting, the open lets it proceed, and the
        // close gives it end of file.
        const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    // Returns only after the thread has ended, because `call` holds references to the caller's
    // locals.
    done.wait();
    return false;
}

// A file at `path` that claims `size` bytes: the log, then a hole.
void write_sparse(const std::string& path, const std::string& log, std::uint64_t size) {
    write_text(path, log);
    // Growing a file with truncate fills the new part with bytes that read as zero, so no large
    // buffer is written. The ASSERT needs a void function and leaves only this helper when it
    // fails.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(ParseAccuracyLog, FifosAndOversizedLogsBecomeStatusRows) {
    TempDir d;
    std::filesystem::create_directories(d / "logs");
    std::filesystem::create_directories(d / "images");
    write_text(d / "logs/rf-1", kSampleLog);
    ASSERT_EQ(::mkfifo((d / "logs/rf-2-fifo").c_str(), 0600), 0);
    write_sparse(d / "logs/rf-3-big", kSampleLog, kLogMaxFileBytes + 1);
    ASSERT_EQ(::mkfifo((d / "floor-fifo.png").c_str(), 0600), 0);
    const std::vector<std::string> fifos = {d / "logs/rf-2-fifo", d / "floor-fifo.png"};
    // With 0 the FIFO named as the floor image must not matter. With 1 it adds a code 14 row ahead
    // of the log rows, and the logs are still parsed: rf-1 gives its 5 samples in both rounds.
    for (const double images : {0.0, 1.0}) {
        SCOPED_TRACE(images);
        AccuracyLogResult r;
        ASSERT_TRUE(returns_in_time(
            [&] {
                r = parse_accuracy_log_impl(T(d.path()), Value::scalar(3), T(d / "floor-fifo.png"),
                                            Value::row({100, 50}), Value::scalar(images), Value::scalar(0));
            },
            fifos));
        std::vector<std::pair<std::string, std::string>> want;
        if (images == 1) {
            want.emplace_back("parse_accuracy_log_impl14:system",
                              "Could not read floor image: " + d / "floor-fifo.png" + " . Check image file/format.");
        }
        want.emplace_back("parse_accuracy_log_impl06:system", "Check log file format. " + d / "logs/rf-2-fifo");
        want.emplace_back("parse_accuracy_log_impl06:system", "Check log file format. " + d / "logs/rf-3-big");
        EXPECT_EQ(rows_of(r.status), want);
        EXPECT_EQ(r.AX.rows(), 5u);
    }
}

TEST(ParseAccuracyLogFilename, FifosAndOversizedLogsBecomeStatusRows) {
    TempDir d;
    std::string twelve;
    for (const char* p = kSampleLog; *p;) {
        const char* e = std::strchr(p, '\n');
        std::string line(p, e);
        if (std::count(line.begin(), line.end(), ',') == 12) line = line.substr(0, line.rfind(','));
        twelve += line + "\n";
        p = e + 1;
    }
    write_text(d / "a.log", twelve);
    ASSERT_EQ(::mkfifo((d / "fifo.log").c_str(), 0600), 0);
    write_sparse(d / "big.log", twelve, kLogMaxFileBytes + 1);
    AccuracyLogFilenameResult r{Value(), Value(), Value()};
    ASSERT_TRUE(returns_in_time(
        [&] {
            r = parse_accuracy_log_filename_impl(Value::cell_col({T(d / "fifo.log"), T(d / "a.log"), T(d / "big.log")}),
                                                 Value::scalar(3));
        },
        {d / "fifo.log"}));
    // The named-files form reports a FIFO as not found, whereas the directory form reports it as a
    // format failure. The oversized file gets the format row in both.
    EXPECT_EQ(rows_of(r.status), (std::vector<std::pair<std::string, std::string>>{
                                     {"parse_accuracy_log_impl04:system", "File not found: " + d / "fifo.log"},
                                     {"parse_accuracy_log_impl06:system", "Check log file format. " + d / "big.log"}}));
    EXPECT_DOUBLE_EQ(r.accuracy_percentage.scalar_value(), 40);
}

TEST(AccuracyLogReader, FilesAboveTheLimitAreRefusedAndThoseAtItRead) {
    TempDir d;
    const std::string path = d / "rf-1";
    write_text(path, kSampleLog);
    const std::uint64_t size = std::filesystem::file_size(path);
    // The last argument is the size limit, and it is inclusive: a file of exactly that size is
    // read, and one byte over is refused.
    EXPECT_EQ(read_accuracy_log_file(path, LogLayout::version0, {}, size).failure, LogFailure::none);
    EXPECT_EQ(read_accuracy_log_file(path, LogLayout::version0, {}, size - 1).failure, LogFailure::format);
    // A hole reads as NULs: one line far beyond the line limit, given up after
    // its first MiB rather than read to the end.
    write_sparse(path, kSampleLog, kLogMaxFileBytes);
    EXPECT_EQ(read_accuracy_log_file(path, LogLayout::version0, {}).failure, LogFailure::format);
    // None of these names a regular file: an absent path, a directory, a device and a name
    // containing a NUL. The explicit length 1 keeps that NUL in the string; the literal alone
    // would add nothing.
    for (const std::string& bad : {d / "missing", d.path(), std::string("/dev/null"), path + std::string("\0", 1)}) {
        EXPECT_EQ(read_accuracy_log_file(bad, LogLayout::version0, {}).failure, LogFailure::format) << bad;
    }
}

}  // namespace
}  // namespace halqon::accuracy
