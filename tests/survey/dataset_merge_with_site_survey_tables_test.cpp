/*
 * Runs the whole merge from site survey tables to a dataset and checks its rows, its input checks
 * and its behaviour with checking off. A Recording holds one valid set of inputs; a test changes
 * some members and calls run, which converts the tables and passes them on. Readings are grouped
 * into time windows of one request period, and the window of the last reading is incomplete and
 * gives no rows. For that reason many tests add one late reading whose job is to close the
 * recording. Results are often read back as slot, column and signal level through cells_of.
 */
#include "survey/dataset_merge_with_site_survey_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/survey_table.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using namespace testing;

constexpr double E = kEmptyCell;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string disp(const Value& v) { return bridge::variable_disp(v); }

// A recording of M slots and N APs with the request period 100 ms: slot r at
// 30 + 100 r ms in every column (phase 30 ms, so the windows start at 80.5 ms
// and slot r + 1 is window r), every cell empty, status word 0, mask 0.
struct Recording {
    Value dataset;
    SurveyTable rssi, power, time, status;
    Value status_implemented = Value::scalar(0);
    Value stop_time_ms = Value::scalar(1000);
    Value xyz_start_ft = Value::row({0, 0, 0});
    Value xyz_stop_ft = Value::row({100, 50, 0});
    Value active_request_period_ms = Value::scalar(100);

    // Tables start valid but without a reading, so a test states just the cells it needs. A
    // recording left as it is fails the check on rssi.
    Recording(std::size_t m, std::size_t n) : rssi(m, n, E), power(m, n, 15), time(m, n), status(m, n) {
        std::vector<Sample> templ(n);
        for (std::size_t c = 0; c < n; ++c) {
            // The identifier is the 1-based column number. cells_of depends on this to tell which
            // column a result row came from.
            templ[c].dataset_id = static_cast<double>(c + 1);
            templ[c].ap_mac_address = "00:00:00:00:00:0" + std::to_string(c + 1);
        }
        dataset = dataset_of(templ);
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t r = 0; r < m; ++r) time(r, c) = 30 + 100.0 * static_cast<double>(r);
    }
    // Converts the tables at the time of the call, so members can be edited between two runs of
    // the same recording.
    Value run() const {
        return dataset_merge_with_site_survey_tables(dataset, to_value(rssi), to_value(power), to_value(time),
                                                     to_value(status), status_implemented, stop_time_ms,
                                                     xyz_start_ft, xyz_stop_ft, active_request_period_ms);
    }
};

// (1-based row, column, rssi) of every result element.
struct Cell {
    double row, col, rssi;
    bool operator==(const Cell&) const = default;
};
// Recovers the slot from the x position, as rows carry no slot number. This holds just for a walk
// from x = 0 to x = 100 with a usable stop time and the default slot times; a test that changes
// those must read the fields directly.
std::vector<Cell> cells_of(const Value& rows, const Recording& rec) {
    std::vector<Cell> out;
    for (std::size_t e = 0; e < rows.numel(); ++e) {
        // The window centre of slot r is 30.5 + 100 r: x = 100 t / stop.
        const double t = rows.field("client_xyz_ft", e).number_at(0) / 100 * rec.stop_time_ms.scalar_value();
        // With a stop of 10000 ms, x = 4.305 gives t = 430.5, and (430.5 - 30.5) / 100 + 1 is slot
        // 5. Rounding removes the small error of the division and multiplication.
        out.push_back({std::round((t - 30.5) / 100) + 1, rows.field("dataset_id", e).scalar_value(),
                       rows.field("ap_rssi_dbm", e).scalar_value()});
    }
    return out;
}

TEST(SurveyTableMerge, ResultRowsInColumnMajorOrder) {
    Recording rec(9, 2);
    rec.rssi(4, 0) = -61;  // (5, 1)
    rec.rssi(2, 1) = -62;  // (3, 2)
    rec.rssi(6, 1) = -63;  // (7, 2)
    rec.rssi(8, 0) = -64;  // slot 9, the incomplete last window
    rec.power(4, 0) = 17;
    // Far beyond the last slot at 830 ms, so the stop time cuts nothing and only the incomplete
    // window removes a reading.
    rec.stop_time_ms = Value::scalar(10000);
    const Value rows = rec.run();
    EXPECT_EQ(rows.dims(), Dims(3, 1));
    // Column 1 comes first although its reading is later than slot 3 of column 2; within column 2
    // the earlier slot leads. The -64 of slot 9 is absent.
    EXPECT_EQ(cells_of(rows, rec), (std::vector<Cell>{{5, 1, -61}, {3, 2, -62}, {7, 2, -63}}));
    EXPECT_EQ(rows.field("client_tx_power_dbm", 0).scalar_value(), 17);
    EXPECT_EQ(rows.field("count", 0).scalar_value(), 2);
    // Slot 5 is window 4, centred at 430.5 ms of 10000.
    EXPECT_EQ(numbers(rows.field("client_xyz_ft", 0)), (std::vector<double>{4.305, 2.1525, 0}));
    EXPECT_EQ(rows.field_names(), dataset_of({Sample{}}).field_names());
}

TEST(SurveyTableMerge, Int8TablesAreReadAsTheirNumbers) {
    Recording rec(9, 2);
    rec.rssi(4, 0) = -61;
    rec.rssi(8, 1) = -64;
    const Value doubles = rec.run();
    // Time and status stay doubles, because times such as 830 do not fit in int8. The empty-cell
    // value must survive the conversion, or empty cells would turn into readings and the results
    // would differ.
    const Value int8 = dataset_merge_with_site_survey_tables(
        rec.dataset, runtime::to_int8(to_value(rec.rssi)), runtime::to_int8(to_value(rec.power)), to_value(rec.time),
        to_value(rec.status), runtime::to_int8(rec.status_implemented), rec.stop_time_ms, rec.xyz_start_ft,
        rec.xyz_stop_ft, rec.active_request_period_ms);
    ASSERT_EQ(doubles.numel(), 1u);
    EXPECT_TRUE(int8.identical(doubles));
}

TEST(SurveyTableMerge, PointCalibrationGivesOneRowPerColumn) {
    Recording rec(6, 2);
    // Four readings in four windows of column 1. The reading of column 2 in the last slot falls in
    // the incomplete window, so that column contributes no row.
    for (std::size_t r = 1; r < 5; ++r) rec.rssi(r, 0) = -60 - static_cast<double>(r);  // -61 .. -64
    rec.rssi(5, 1) = -50;  // closes the recording
    // Equal start and stop mark a point calibration, which merges the readings of a column into a
    // single row.
    rec.xyz_start_ft = rec.xyz_stop_ft = Value::row({10, 20, 3});
    const Value rows = rec.run();
    ASSERT_EQ(rows.numel(), 1u);
    EXPECT_EQ(rows.field("ap_rssi_dbm").scalar_value(), -62.5);
    // A single reading has a count of 2 in the column-major test above, so four merged ones give 4
    // x 2 = 8. The level is the middle of -61 to -64, -62.5.
    EXPECT_EQ(rows.field("count").scalar_value(), 8);
    EXPECT_EQ(numbers(rows.field("client_xyz_ft")), (std::vector<double>{10, 20, 3}));
}

TEST(SurveyTableMerge, StopTimeCutKeepsAReadingAtExactlyTheStop) {
    // The bound is inclusive: at 430 the reading of slot 5 stays, at 429 it goes. Slot 6 at 530 ms
    // is beyond both stops.
    for (double stop : {430.0, 429.0}) {
        Recording rec(6, 1);
        for (std::size_t r = 1; r < 6; ++r) rec.rssi(r, 0) = -60;
        rec.time(4, 0) = 430;  // slot 5, still window 4
        rec.stop_time_ms = Value::scalar(stop);
        // The cut leaves slots 2..5 (or 2..4); the last of them closes the recording.
        EXPECT_EQ(rec.run().numel(), stop == 430 ? 3u : 2u) << stop;
    }
}

TEST(SurveyTableMerge, DroppedTemplateElementsTakeTheirColumns) {
    Recording rec(4, 3);
    rec.rssi(1, 0) = -61;
    rec.rssi(1, 1) = -62;
    rec.rssi(1, 2) = -63;
    // Slot 4 closes the recording, so the three readings in slot 2 lie in a complete window.
    rec.rssi(3, 2) = -50;
    // An unknown antenna makes validation drop element 2. Its column must go from the tables too;
    // otherwise the -62 would be attached to the AP that moves into its place.
    rec.dataset = with_field(rec.dataset, 1, "ap_antenna_name", Value::text("NO-SUCH-ANTENNA"));
    EXPECT_EQ(cells_of(rec.run(), rec), (std::vector<Cell>{{2, 1, -61}, {2, 3, -63}}));

    // All samples in dropped columns (the kept one closes the recording): no element.
    rec.rssi(1, 0) = rec.rssi(1, 2) = E;
    Value extra = with_field(rec.dataset, 0, "extra", Value::scalar(1));
    // Removing count shows that the empty result has the fields of the validated dataset: extra is
    // kept and count is added at the end.
    extra.remove_field("count");
    rec.dataset = extra;
    const Value none = rec.run();
    EXPECT_EQ(none.dims(), Dims(0, 1));
    std::vector<std::string> fields = extra.field_names();
    fields.push_back("count");
    EXPECT_EQ(none.field_names(), fields);

    // Every element dropped: the empty dataset.
    for (std::size_t e = 0; e < 3; ++e) rec.dataset = with_field(rec.dataset, e, "ap_band", Value::scalar(0));
    EXPECT_TRUE(rec.run().identical(dataset_init()));
}

TEST(SurveyTableMerge, EmptyAfterTheSelection) {
    Recording rec(4, 2);
    // The only window with readings is also the last one, hence incomplete, and the result is an
    // empty column with the template's fields.
    rec.rssi(1, 0) = rec.rssi(1, 1) = -60;  // all in one window
    const Value rows = rec.run();
    EXPECT_EQ(rows.dims(), Dims(0, 1));
    EXPECT_EQ(rows.field_names(), rec.dataset.field_names());
}

TEST(SurveyTableMerge, StatusWordsChooseTheFilter) {
    // Two samples in window 1 (slot 2 weaker and quality 5, slot 3 at 131 ms
    // stronger and quality 1), one to close the recording.
    Recording rec(4, 1);
    rec.rssi(1, 0) = -70;
    rec.rssi(2, 0) = -60;
    // Moves slot 3 from 230 to 131 ms, into the window from 80.5 to 180.5 ms that already holds
    // slot 2. The two readings now compete for one row.
    rec.time(2, 0) = 131;
    rec.rssi(3, 0) = -65;
    const double q5 = 5 * 256, q1 = 4 * 256;
    rec.status = table_rows(4, 1, {0, q5, q1, q5});
    // Mask 2 makes the merge look at packet quality, so the weaker reading of quality 5 wins over
    // the stronger one of quality 1. With mask 0, below, strength alone decides and -60 wins.
    rec.status_implemented = Value::scalar(2);
    EXPECT_EQ(cells_of(rec.run(), rec), (std::vector<Cell>{{2, 1, -70}}));  // quality 1 dropped
    rec.status_implemented = Value::scalar(0);
    EXPECT_EQ(cells_of(rec.run(), rec), (std::vector<Cell>{{2, 1, -60}}));  // window-max
    // Samples all of quality 1: the empty cell's word 0 (quality 2) decides the branch.
    rec.status = table_rows(4, 1, {0, q1, q1, q1});
    rec.status_implemented = Value::scalar(2);
    EXPECT_EQ(cells_of(rec.run(), rec), (std::vector<Cell>{{2, 1, -60}}));

    // Now the empty cell has quality 1 as well, so the maximum over the whole table is 1, under
    // the accepted 2 to 5, and the run is refused. In the case before, its word 0 had lifted that
    // maximum to 2.
    rec.status = table_rows(4, 1, {q1, q1, q1, q1});
    rec.status_implemented = Value::scalar(2);
    const auto [id, msg] = error_of([&] { rec.run(); });
    EXPECT_EQ(id, "calibration_convert_to_dataset12:system");
    EXPECT_EQ(msg, "Unexpected maximum packet quality: expected 2-5; observed double[1,1] = [1]");

    // The NaN sits in an empty cell and still fails, since the status table is checked as a whole
    // once the mask asks for it.
    rec.status(0, 0) = kNaN;
    EXPECT_EQ(error_of([&] { rec.run(); }).first, "dataset_merge_with_site_survey_tables_impl14:system");
    rec.status_implemented = Value::scalar(0);  // the words are not read
    EXPECT_NO_THROW(rec.run());
}

// --- the input checks -------------------------------------------------------

Recording valid_recording() {
    Recording rec(4, 2);
    // Slots 2 and 3 lie in different windows. The second reading closes the recording, so a valid
    // run gives exactly one row, from column 1.
    rec.rssi(1, 0) = rec.rssi(2, 1) = -60;
    return rec;
}

TEST(SurveyTableMergeChecks, EachCheckInItsOrder) {
    struct Case {
        const char* what;
        void (*edit)(Recording&);
        const char* number;
        const char* text;
    };
    // Each edit spoils one input of a valid recording, so the number identifies the check without
    // interference from others. "abc" has three characters and thus the right size; it must fail
    // for being text. The two NaN cases need a check that demands "greater than 0", since NaN also
    // fails "less than or equal to 0".
    const Case cases[] = {
        {"all empty", [](Recording& r) { r.rssi = SurveyTable(4, 2, E); }, "03",
         "Unexpected rssi_dbm: expected MxN numeric > -128; observed "},
        {"all below -128", [](Recording& r) { r.rssi = SurveyTable(4, 2, -130); }, "03",
         "Unexpected rssi_dbm: expected MxN numeric > -128; observed "},
        {"empty table", [](Recording& r) { r.rssi = SurveyTable(0, 2); }, "03",
         "Unexpected rssi_dbm: expected MxN numeric > -128; observed "},
        {"decreasing column", [](Recording& r) { r.time(3, 1) = 10; }, "05",
         "Unexpected time_elapsed_ms: expected column-wise non-decreasing MxN numeric with a least one entry > 0 "
         "and ; observed "},
        {"no time > 0", [](Recording& r) { r.time = SurveyTable(4, 2, 0); }, "05",
         "Unexpected time_elapsed_ms: expected column-wise non-decreasing MxN numeric with a least one entry > 0 "
         "and ; observed "},
        {"stop 0", [](Recording& r) { r.stop_time_ms = Value::scalar(0); }, "08",
         "Unexpected stop_time_ms: expected 1x1 numeric > 0; observed "},
        {"stop NaN", [](Recording& r) { r.stop_time_ms = Value::scalar(kNaN); }, "08",
         "Unexpected stop_time_ms: expected 1x1 numeric > 0; observed "},
        {"stop 1x2", [](Recording& r) { r.stop_time_ms = Value::row({1, 2}); }, "08",
         "Unexpected stop_time_ms: expected 1x1 numeric > 0; observed "},
        {"period -5", [](Recording& r) { r.active_request_period_ms = Value::scalar(-5); }, "11",
         "Unexpected active_request_period_ms: expected 1x1 numeric > 0; observed "},
        {"period NaN", [](Recording& r) { r.active_request_period_ms = Value::scalar(kNaN); }, "11",
         "Unexpected active_request_period_ms: expected 1x1 numeric > 0; observed "},
        {"mask 1x2", [](Recording& r) { r.status_implemented = Value::row({1, 2}); }, "07",
         "Unexpected status_implemented: expected 1x1 numeric; observed "},
        {"start 1x2", [](Recording& r) { r.xyz_start_ft = Value::row({1, 2}); }, "09",
         "Unexpected xyz_start_ft: expected 1x3 numeric; observed "},
        {"stop position text", [](Recording& r) { r.xyz_stop_ft = Value::text("abc"); }, "10",
         "Unexpected xyz_stop_ft: expected 1x3 numeric; observed "},
    };
    for (const Case& c : cases) {
        Recording rec = valid_recording();
        c.edit(rec);
        const Value* observed = nullptr;
        // Built after the edit so that they show the spoiled tables. They must outlive the
        // comparison below, because observed may point into this array.
        const Value tables[] = {to_value(rec.rssi), to_value(rec.time)};
        // The check number selects the value whose display ends the expected message. A new case
        // with another number needs a line here, or observed stays null and is dereferenced below.
        const std::string n = c.number;
        if (n == "03") observed = &tables[0];
        if (n == "05") observed = &tables[1];
        if (n == "07") observed = &rec.status_implemented;
        if (n == "08") observed = &rec.stop_time_ms;
        if (n == "09") observed = &rec.xyz_start_ft;
        if (n == "10") observed = &rec.xyz_stop_ft;
        if (n == "11") observed = &rec.active_request_period_ms;
        const auto [id, msg] = error_of([&] { rec.run(); });
        EXPECT_EQ(id, "dataset_merge_with_site_survey_tables_impl" + n + ":system") << c.what;
        EXPECT_EQ(msg, c.text + disp(*observed)) << c.what;
    }
}

// Checks on values that are not survey tables, and the order among them.
TEST(SurveyTableMergeChecks, ClassesSizesAndOrder) {
    const Value text = Value::text("x");
    const Value table = to_value(valid_recording().rssi);
    const Value three = Value::matrix(4, 3, std::vector<double>(12, -60));
    // Takes the five inputs that vary, with the template last although the merged function expects
    // it first; the rest come from a valid recording.
    auto run = [&](const Value& rssi, const Value& power, const Value& time, const Value& status,
                   const Value& templ) {
        Recording rec = valid_recording();
        return error_of([&] {
            dataset_merge_with_site_survey_tables(templ, rssi, power, time, status, rec.status_implemented,
                                                  rec.stop_time_ms, rec.xyz_start_ft, rec.xyz_stop_ft,
                                                  rec.active_request_period_ms);
        });
    };
    const Value templ = valid_recording().dataset;
    const Value times = to_value(valid_recording().time);
    // Several inputs are wrong at once and the reported one reveals the order: rssi, then transmit
    // power, then time, then status. Each following call repairs one more input.
    EXPECT_EQ(run(text, text, text, text, templ).second,
              "Unexpected rssi_dbm: expected MxN numeric > -128; observed char[1,1] = 'x'");
    EXPECT_EQ(run(table, text, text, text, templ).second,
              "Unexpected client_tx_power_dbm: expected MxN numeric; observed char[1,1] = 'x'");
    EXPECT_EQ(run(table, table, text, text, templ).first, "dataset_merge_with_site_survey_tables_impl05:system");
    EXPECT_EQ(run(table, table, times, text, templ).second,
              "Unexpected status: expected MxN numeric; observed char[1,1] = 'x'");
    const std::string sizes =
        "Unexpected tables: expected rssi_dbm,client_tx_power_dbm,time_elapsed_ms,status to all be same size; "
        "observed ";
    // The size check runs after the class checks and lists all four tables, including a separator
    // after the last one.
    EXPECT_EQ(run(table, three, times, table, templ).second,
              sizes + disp(table) + ", " + disp(three) + ", " + disp(times) + ", " + disp(table) + ", ");
    // Three template elements for two columns.
    Recording wide = valid_recording();
    const Value three_elements = dataset_of({Sample{}, Sample{}, Sample{}});
    // The sizes of the tables agree here, so the comparison of template elements with columns is
    // what fails.
    EXPECT_EQ(run(table, table, times, table, three_elements).first,
              "dataset_merge_with_site_survey_tables_impl12:system");
    // A 3-D table is not two-dimensional.
    const Value cube = Value::zeros(runtime::ClassId::Double, Dims{4, 2, 2});
    // The extra dimension is refused by the check on the power table itself, before the sizes are
    // compared.
    EXPECT_EQ(run(table, cube, times, table, templ).first, "dataset_merge_with_site_survey_tables_impl04:system");
}

TEST(SurveyTableMergeChecks, TransmitPowersOfSamplesMustBeFinite) {
    for (double bad : {kNaN, kInf}) {
        Recording rec = valid_recording();
        rec.power(0, 0) = bad;  // an empty cell: no matter
        EXPECT_NO_THROW(rec.run());
        // Cell (2, 1) has a reading, so its power would end up in a row and must be finite. The
        // failure uses the same number and text as the class check on this table.
        rec.power(1, 0) = bad;
        const auto [id, msg] = error_of([&] { rec.run(); });
        EXPECT_EQ(id, "dataset_merge_with_site_survey_tables_impl04:system");
        EXPECT_EQ(msg, "Unexpected client_tx_power_dbm: expected MxN numeric; observed " + disp(to_value(rec.power)));
    }
}

TEST(SurveyTableMergeChecks, PeriodsThatCannotBeBinnedFailChecksOnOrOff) {
    // Infinity and 1e-323 both pass the check for a period above 0, the latter being a tiny
    // positive number. Division into windows still cannot work with them, so this check does not
    // depend on the checking switch.
    for (bool checking : {true, false}) {
        InputChecking scope(checking);
        Recording rec = valid_recording();
        rec.active_request_period_ms = Value::scalar(kInf);
        EXPECT_EQ(error_of([&] { rec.run(); }).first, "dataset_merge_with_site_survey_tables_impl13:system");
        rec.active_request_period_ms = Value::scalar(1e-323);
        EXPECT_EQ(error_of([&] { rec.run(); }).first, "dataset_merge_with_site_survey_tables_impl13:system");
    }
}

TEST(SurveyTableMergeChecks, NoneRunsWithChecksOff) {
    // The inputs below would each be refused with checking on. The run must still finish, reading
    // what it needs from them.
    InputChecking off(false);
    Recording rec = valid_recording();
    rec.rssi = SurveyTable(4, 2, E);                 // 03
    rec.time(3, 1) = 10;                             // 05
    rec.status_implemented = Value::row({0, 8});     // 07: the first element is read
    // A 3x1 start has the three elements in the same order as a 1x3 one, so it is read without
    // trouble.
    rec.xyz_start_ft = Value::matrix(3, 1, {0, 0, 0});  // 09
    EXPECT_EQ(rec.run().dims(), Dims(0, 1));
    rec.rssi(1, 0) = -60;
    rec.rssi(2, 1) = -60;
    // No time compares as later than NaN in a useful way, yet the readings must survive the cut:
    // the row is there and its position is NaN.
    rec.stop_time_ms = Value::scalar(kNaN);  // 08: positions that are not numbers
    const Value rows = rec.run();
    ASSERT_EQ(rows.numel(), 1u);
    EXPECT_TRUE(std::isnan(rows.field("client_xyz_ft").number_at(0)));
}

TEST(SurveyTableMergeChecks, UncheckedSizesFailBeforeAnyTableIsRead) {
    InputChecking off(false);
    Recording rec = valid_recording();
    auto run = [&](const Value& templ, const Value& power, const Value& start) {
        return error_of([&] {
                   dataset_merge_with_site_survey_tables(templ, to_value(rec.rssi), power, to_value(rec.time),
                                                         to_value(rec.status), rec.status_implemented,
                                                         rec.stop_time_ms, start, rec.xyz_stop_ft,
                                                         rec.active_request_period_ms);
               })
            .first;
    };
    const Value power = to_value(rec.power);
    EXPECT_EQ(run(rec.dataset, Value::zeros(4, 3), rec.xyz_start_ft), runtime::ids::dims);
    // A 2x4 table has eight elements like the 4x2 ones, so comparing element counts would let it
    // through; rows and columns must match one by one.
    EXPECT_EQ(run(rec.dataset, Value::zeros(2, 4), rec.xyz_start_ft), runtime::ids::dims);
    EXPECT_EQ(run(dataset_of({Sample{}}), power, rec.xyz_start_ft), runtime::ids::dims);
    // A start with two elements, or none as in the next call, fails on access to an element that
    // is not there, hence the index identifier rather than the one for sizes.
    EXPECT_EQ(run(rec.dataset, power, Value::row({1, 2})), runtime::ids::index);
    EXPECT_EQ(run(rec.dataset, power, Value()), runtime::ids::index);
}

// Odd values anywhere, checks on or off: a clean result or an engine error.
TEST(SurveyTableMergeChecks, OddValuesNeverEscapeTheTables) {
    const double odd[] = {kNaN, kInf, -kInf, -0.0, 0, -128, -129, 1e308, -1e308, 5e-324, 4095 * 4096.0 + 7 * 256 + 255, -1};
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(odd) - 1), size(1, 5);
    std::uniform_real_distribution<double> u(0, 1);
    // Swaps in an odd value about once in five, so a recording mixes usual and odd cells and often
    // gets past the first checks.
    auto value = [&](double usual) { return u(rng) < 0.2 ? odd[pick(rng)] : usual; };
    for (int k = 0; k < 400; ++k) {
        // Even rounds run with checks and odd rounds without, so the odd values meet both paths.
        InputChecking scope(k % 2 == 0);
        Recording rec(size(rng), size(rng));
        for (std::size_t i = 0; i < rec.rssi.v.size(); ++i) {
            // About half the cells start as -128 and the others between -90 and -60, before value
            // may replace them.
            rec.rssi.v[i] = value(u(rng) < 0.5 ? -128 : -60 - 30 * u(rng));
            rec.power.v[i] = value(15);
            rec.time.v[i] = value(rec.time.v[i]);
            rec.status.v[i] = value(std::floor(16777216 * u(rng)));
        }
        // The mask changes from round to round as well, so the status words are read in some
        // rounds and ignored in others.
        rec.status_implemented = Value::scalar(value(std::floor(16 * u(rng))));
        rec.stop_time_ms = Value::scalar(value(500));
        rec.active_request_period_ms = Value::scalar(value(100));
        rec.xyz_stop_ft = Value::row({value(10), 0, 0});
        // An EngineError is an accepted end of a round. Another exception type is not caught here
        // and makes the test fail.
        try {
            const Value rows = rec.run();
            // A cell gives at most one row, so the result cannot be longer than the table has
            // cells.
            EXPECT_LE(rows.numel(), rec.rssi.v.size());
        } catch (const runtime::EngineError&) {
        }
    }
}

}  // namespace
}  // namespace halqon::survey
