#include "survey/rssi_dbm_filter_for_cal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using namespace testing;

constexpr double E = kEmptyCell;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SurveyTable column(std::vector<double> v) {
    SurveyTable t(v.size(), 1);
    t.v = std::move(v);
    return t;
}

// --- the window phase -------------------------------------------------------

double boundary_of(const std::vector<double>& times, double period, double rssi = -90, double quality = 2) {
    const SurveyTable t = column(times);
    return rssi_dbm_get_boundary(SurveyTable(times.size(), 1, rssi), t, SurveyTable(times.size(), 1, quality),
                                 period);
}

TEST(WindowPhase, PeakPhaseAndItsWindows) {
    EXPECT_DOUBLE_EQ(boundary_of({}, 100), 50.5);                         // no sample: bin 1
    EXPECT_DOUBLE_EQ(boundary_of({1030, 1130, 1230}, 100), 80.5);         // phase 30 ms, bin 31
    EXPECT_DOUBLE_EQ(boundary_of({10, 60}, 100), 60.5);                   // equal peaks: the lower bin
    EXPECT_DOUBLE_EQ(boundary_of({kNaN, kInf, -kInf, 1030}, 100), 80.5);  // such times are in no bin

    // Empty cells add nothing, whatever their time and quality.
    const SurveyTable rssi = table_rows(1, 3, {E, -60, E});
    const SurveyTable times = table_rows(1, 3, {10, 1030, 60});
    EXPECT_DOUBLE_EQ(rssi_dbm_get_boundary(rssi, times, table_rows(1, 3, {5, 2, 5}), 100), 80.5);
}

TEST(WindowPhase, TheSmoothingWeighsNeighbouringBins) {
    // Three neighbouring bins of metric 1 (bins 30 to 32) outweigh a lone bin
    // 81 of metric 2.5 once smoothed: 1 + 2 * 0.98^2 against 2.5 + 2 * 0.02^2.
    const SurveyTable rssi = column({-90, -90, -90, -40});
    const SurveyTable times = column({29.5, 30.5, 31.5, 80.5});
    const SurveyTable quality = column({1, 1, 1, 2});
    EXPECT_DOUBLE_EQ(rssi_dbm_get_boundary(rssi, times, quality, 100), 80.5);
    // A negative time whose remainder is 0 is in bin 1; other negative times are in none.
    const SurveyTable rssi2 = column({-90, -1, -95});
    const SurveyTable times2 = column({-200, -130, 1030});
    EXPECT_DOUBLE_EQ(rssi_dbm_get_boundary(rssi2, times2, column({2, 2, 2}), 100), 50.5);
}

TEST(WindowPhase, HundredBinsForEveryPeriod) {
    // 300 periods of 205 ms, every sample at 62.5 ms into its period: the
    // windows are centred on it, 62.525 ms, with no drift over the periods.
    std::vector<double> times;
    for (int k = 0; k < 300; ++k) times.push_back(62.5 + 205.0 * k);
    const double b = boundary_of(times, 205);
    EXPECT_NEAR(b, 165.025, 1e-9);
    EXPECT_NEAR(std::fmod(b + 102.5, 205), 62.525, 1e-9);
}

TEST(WindowPhase, PeriodsThatCannotBeBinnedFail) {
    for (double period : {0.0, -5.0, kNaN, kInf, -kInf, 1e-322, 5e-324}) {
        const auto [id, msg] = error_of([&] { boundary_of({10}, period); });
        EXPECT_EQ(id, "dataset_merge_with_site_survey_tables_impl13:system") << period;
        EXPECT_EQ(msg.rfind("Unexpected active_request_period_ms: expected finite numeric > 0; observed double[1,1]", 0),
                  0u)
            << msg;
    }
    EXPECT_NO_THROW(boundary_of({10}, 1e-300));
}

// --- window filters ---------------------------------------------------------

FilteredTables window_last(const SurveyTable& rssi, const SurveyTable& times, double period = 100,
                           double boundary = 0) {
    return rssi_dbm_filter_for_cal_by_window_last(rssi, times, period, boundary);
}
FilteredTables window_max(const SurveyTable& rssi, const SurveyTable& times, double period = 100,
                          double boundary = 0) {
    return rssi_dbm_filter_for_cal_by_window_max(rssi, times, period, boundary);
}

TEST(WindowFilters, OneWindowOnlyIsTheIncompleteLastOne) {
    for (auto filter : {window_last, window_max}) {
        const FilteredTables f = filter(column({-60, -61, -62}), column({110, 120, 130}), 100, 0);
        EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{E, E, E}));
        EXPECT_EQ(f.count.v, (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(f.time_elapsed_ms.v, (std::vector<double>{150, 150, 150}));
    }
}

TEST(WindowFilters, WindowZeroAndTheCommonLastWindowAreEmptiedInEveryColumn) {
    // Boundary 80.5: window 0 is t < 80.5, window k + 1 starts at 80.5 + k P.
    const SurveyTable rssi = table_rows(5, 2, {-60, -70,  //
                                               -61, -71,  //
                                               -62, -72,  //
                                               -63, E,    //
                                               E, E});
    const SurveyTable times = table_rows(5, 2, {30, 50,    //
                                                80.5, 150,  //
                                                280.5, 250, //
                                                300, 260,   //
                                                400, 400});
    for (auto filter : {window_last, window_max}) {
        const FilteredTables f = filter(rssi, times, 100, 80.5);
        // Windows: column 1 is 0, 1, 3, 3; column 2 is 0, 1, 2, -. bin_num = 2.
        EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{E, -61, E, E, E, E, -71, -72, E, E}));
        EXPECT_EQ(f.count.v, (std::vector<double>{0, 2, 0, 0, 0, 0, 2, 2, 0, 0}));
        EXPECT_EQ(f.time_elapsed_ms.v,
                  (std::vector<double>{30.5, 130.5, 330.5, 330.5, 430.5, 30.5, 130.5, 230.5, 230.5, 430.5}));
    }
}

TEST(WindowFilters, KeepRulesAndCounts) {
    struct Case {
        bool last;
        std::vector<double> rssi, times, kept, count;
    };
    // Window 1 is [0, 100); the sample at 250 closes the recording.
    const Case cases[] = {
        {true, {-70, -50}, {10, 250}, {-70, E}, {2, 0}},                            // a lone sample: count 2
        {true, {-60, -61, -62, -63, -50}, {10, 20, 30, 40, 250}, {E, E, E, -63, E}, {0, 0, 0, 4, 0}},
        {true, {-60, -61, -50}, {40, 40, 250}, {E, -61, E}, {0, 2, 0}},            // equal times: further down
        {false, {-70, -62, -62, -50}, {10, 20, 30, 250}, {E, -62, E, E}, {0, 3, 0, 0}},
        {false, {kNaN, -80, -50}, {10, 20, 250}, {E, -80, E}, {0, 2, 0}},         // the maximum skips NaN
        // Times out of order (unchecked input) still group by window; the last row wins.
        {true, {-60, -61, -62, -63, -50}, {150, 50, 160, 40, 350}, {E, E, -62, -63, E}, {0, 0, 2, 2, 0}},
    };
    for (const Case& c : cases) {
        const FilteredTables f = c.last ? window_last(column(c.rssi), column(c.times))
                                        : window_max(column(c.rssi), column(c.times));
        EXPECT_EQ(f.rssi_dbm.v.size(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(f.rssi_dbm.v[i], c.kept[i]) << "case " << &c - cases << " row " << i;
            EXPECT_EQ(f.count.v[i], c.count[i]) << "case " << &c - cases << " row " << i;
        }
    }
}

TEST(WindowFilters, NeighbourCheckOfTheMaxFilter) {
    struct Case {
        std::vector<double> kept;
        std::vector<double> count;
    };
    const Case cases[] = {
        {{-70, -60, -70}, {2, 1, 2}},  // a peak 10 dB above both neighbours keeps its window count
        {{-70, -80, -70}, {2, 1, 2}},  // a dip
        {{-70, -66, -62}, {2, 2, 2}},  // rising through it
        {{-62, -66, -70}, {2, 2, 2}},  // falling through it
        {{-70, -68, -75}, {2, 2, 2}},  // within 3 dB of the previous one
        {{-70, -73, -80}, {2, 2, 2}},
        {{-70, -60, -64, -70}, {2, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        // One sample per window, then one in a later window of a second column.
        const std::size_t k = c.kept.size();
        SurveyTable rssi(k + 1, 2, E), times(k + 1, 2);
        for (std::size_t i = 0; i <= k; ++i) {
            times(i, 0) = times(i, 1) = 50 + 100.0 * static_cast<double>(i + 1) * 2;  // windows 3, 5, 7, ...
            if (i < k) rssi(i, 0) = c.kept[i];
        }
        rssi(k, 1) = -50;
        const FilteredTables f = window_max(rssi, times);
        for (std::size_t i = 0; i < k; ++i) {
            EXPECT_EQ(f.rssi_dbm(i, 0), c.kept[i]);
            EXPECT_EQ(f.count(i, 0), c.count[i]) << "case " << &c - cases << " sample " << i;
        }
        EXPECT_EQ(f.rssi_dbm(k, 1), E);
    }
}

TEST(WindowFilters, ExtremeTimesAndPeriodsDoNotWalkEveryWindow) {
    // About 2e18 windows between the samples: only occupied ones are visited.
    const FilteredTables f = window_last(column({-60, -61, -62}), column({0, 1e12, 2e12}), 1e-6, 0);
    EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{-60, -61, E}));
    EXPECT_EQ(f.count.v, (std::vector<double>{2, 2, 0}));
    // An infinite time is the latest window; a time of minus infinity is in no window to reduce.
    const FilteredTables g = window_max(column({-60, -61, -62, -63}), column({-kInf, 10, 20, kInf}));
    EXPECT_EQ(g.rssi_dbm.v, (std::vector<double>{-60, -61, E, E}));
}

// --- weighted filter --------------------------------------------------------

struct Reading {
    double rssi, time, seq, channel;
};
SurveyTable weighted(const std::vector<Reading>& readings) {
    // One reading per AP column, one slot.
    const std::size_t n = readings.size();
    SurveyTable rssi(1, n), times(1, n), seq(1, n), channel(1, n);
    for (std::size_t k = 0; k < n; ++k) {
        rssi.v[k] = readings[k].rssi;
        times.v[k] = readings[k].time;
        seq.v[k] = readings[k].seq;
        channel.v[k] = readings[k].channel;
    }
    return rssi_dbm_filter_for_cal_by_weighted_metric(rssi, times, seq, channel);
}

TEST(WeightedFilter, TheChannelOfTheLargestMetricWins) {
    struct Case {
        std::vector<Reading> readings;
        std::vector<double> kept;
    };
    const Case cases[] = {
        {{{-60, 0, 7, 1}, {-70, 5, 7, 1}, {-50, 9, 7, 6}}, {-60, -70, E}},  // 50 against 40
        {{{-60, 0, 7, 11}, {-60, 5, 7, 1}}, {E, -60}},                     // equal metrics: the lower channel
        {{{-95, 0, 7, 6}, {-93, 5, 7, 6}, {-91, 9, 7, 11}}, {E, E, -91}},  // -8 against -1
        {{{-60, 0, 7, 1}, {-50, 1999, 7, 6}}, {E, -50}},                   // one group
        {{{-60, 0, 7, 1}, {-50, 2000, 7, 6}}, {-60, -50}},                 // +2000 ms opens the next group
        {{{-60, 0, 7, 1}, {-50, 2000, 7, 6}, {-40, 3999, 7, 1}}, {-60, E, -40}},
        {{{-60, 0, 7, 1}, {-50, 9, 8, 6}}, {-60, -50}},                    // sequence numbers apart
        {{{E, 0, 7, 1}, {-60, 5, 7, 6}}, {E, -60}},                        // empty cells take no part
        {{{-60, 0, 7, 1}, {-50, kNaN, 7, 6}, {-50, kInf, 7, 6}, {-50, -kInf, 7, 6}}, {-60, -50, -50, -50}},
    };
    for (const Case& c : cases) EXPECT_EQ(weighted(c.readings).v, c.kept) << "case " << &c - cases;
}

TEST(WeightedFilter, GroupsSpanColumnsAndRows) {
    // Two slots of two APs; seq 3 in slot 1 on channels 1 and 6, in slot 2 on channel 6 only.
    const SurveyTable rssi = table_rows(2, 2, {-60, -50, -55, -80});
    const SurveyTable times = table_rows(2, 2, {0, 10, 100, 110});
    const SurveyTable seq = table_rows(2, 2, {3, 3, 3, 4});
    const SurveyTable channel = table_rows(2, 2, {1, 6, 6, 1});
    // Channel 6: 40 + 35 = 75 against channel 1: 30.
    EXPECT_EQ(rssi_dbm_filter_for_cal_by_weighted_metric(rssi, times, seq, channel).v,
              (std::vector<double>{E, -55, -50, -80}));
}

// --- the selection ----------------------------------------------------------

struct Selection {
    SurveyTable rssi, times, quality, seq, channel;
    double period = 100;
    FilteredTables run() const {
        return rssi_dbm_filter_for_cal(rssi, times, seq, SurveyTable(), quality, channel, period);
    }
};

// One column: two samples in window 1 (the earlier stronger), one sample to
// close the recording; the phase puts window 1 at [80.5, 180.5).
Selection two_in_a_window(double q1, double q2, double q_closing) {
    Selection s;
    s.rssi = column({-60, -70, -65, E});
    s.times = column({130, 131, 330, 340});
    s.quality = column({q1, q2, q_closing, 2});
    return s;
}

TEST(SampleSelection, BranchByTheBestQuality) {
    // Qualities 4 and 5: window-last on the samples of quality 4 and up.
    FilteredTables f = two_in_a_window(4, 5, 4).run();
    EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{E, -70, E, E}));
    EXPECT_EQ(f.count(1, 0), 2);
    // A quality-3 sample is emptied before the windows are reduced.
    f = two_in_a_window(3, 5, 4).run();
    EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{E, -70, E, E}));
    // Best quality 2 or 3: window-max keeps the stronger, earlier sample.
    f = two_in_a_window(3, 2, 3).run();
    EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{-60, E, E, E}));
    EXPECT_EQ(f.count(0, 0), 2);
    // Samples all of quality 1: the empty cell's quality 2 decides the branch.
    f = two_in_a_window(1, 1, 1).run();
    EXPECT_EQ(f.rssi_dbm.v, (std::vector<double>{-60, E, E, E}));
}

TEST(SampleSelection, EveryCellOfQualityOneFails) {
    Selection s = two_in_a_window(1, 1, 1);
    s.quality = SurveyTable(4, 1, 1);
    const auto [id, msg] = error_of([&] { s.run(); });
    EXPECT_EQ(id, "calibration_convert_to_dataset12:system");
    EXPECT_EQ(msg, "Unexpected maximum packet quality: expected 2-5; observed double[1,1] = [1]");
    s.quality = SurveyTable(4, 1, 2);
    s.period = kNaN;
    EXPECT_EQ(error_of([&] { s.run(); }).first, "dataset_merge_with_site_survey_tables_impl13:system");
}

TEST(SampleSelection, TheWeightedFilterNeedsSequenceNumbersAndChannels) {
    // Two APs hear sequence number 5 on different channels in one slot: the
    // weaker channel's sample goes only when both tables are present.
    Selection s;
    s.rssi = table_rows(3, 2, {E, E, -60, -50, -61, -51});
    s.times = table_rows(3, 2, {30, 30, 130, 130, 330, 330});
    s.quality = SurveyTable(3, 2, 2);
    const SurveyTable seq = table_rows(3, 2, {0, 0, 5, 5, 6, 6});
    const SurveyTable channel = table_rows(3, 2, {0, 0, 1, 6, 1, 6});
    s.seq = seq;
    s.channel = channel;
    EXPECT_EQ(s.run().rssi_dbm(1, 0), E);
    s.channel = SurveyTable();
    EXPECT_EQ(s.run().rssi_dbm(1, 0), -60);
    s.channel = channel;
    s.seq = SurveyTable();
    EXPECT_EQ(s.run().rssi_dbm(1, 0), -60);
}

}  // namespace
}  // namespace halqon::survey
