#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bridge/value_display.hpp"
#include "radio/heatmap_apply_site_survey.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
using testing::error_of;
using testing::InputChecking;

struct Row {
    double x, y, txp, rssi, count, prop;
};

Value table_of(const std::vector<Row>& rows) {
    const std::size_t n = rows.size();
    std::vector<double> cm(n * 7);
    for (std::size_t r = 0; r < n; ++r) {
        const double v[7] = {rows[r].x, rows[r].y, 5, rows[r].txp, rows[r].rssi, rows[r].count, rows[r].prop};
        for (std::size_t c = 0; c < 7; ++c) cm[r + n * c] = v[c];
    }
    return Value::matrix(n, 7, cm);
}

struct Survey {
    Value map;
    double start_x, start_y, bin;
    double ap_x, ap_y;
    std::vector<Row> rows;
    Value flag{}, params{};
    HeatmapApplySiteSurveyResult run() const {
        return heatmap_apply_site_survey(map, Value::row({start_x, start_y}), Value::scalar(bin), Value::scalar(20),
                                         Value::row({ap_x, ap_y, 10}), table_of(rows), flag, params);
    }
};

// Bin (i, j) (1-based) of a result map.
double at(const Value& m, std::size_t i, std::size_t j) { return m.view<double>()(i - 1, j - 1); }

// Measurements at the corners of a square of half-width h around (cx, cy),
// each heard `rssi` dBm from a 15 dBm client.
std::vector<Row> square(double cx, double cy, double h, double rssi, double prop = 1) {
    return {{cx - h, cy - h, 15, rssi, 3, prop}, {cx + h, cy - h, 15, rssi, 3, prop},
            {cx + h, cy + h, 15, rssi, 3, prop}, {cx - h, cy + h, 15, rssi, 3, prop}};
}

TEST(HeatmapApplySiteSurvey, CorrectionWithProportion) {
    // Map power 20, client 15, heard -60, predicted -70: +15 dB, half of it with proportion 0.5.
    for (double prop : {1.0, 0.5}) {
        Survey s{Value::filled(runtime::Dims(20, 20), -70), 0, 0, 1, 10, 10, square(10, 10, 6, -60, prop)};
        const auto r = s.run();
        EXPECT_DOUBLE_EQ(at(r.heatmap, 11, 11), -70 + 15 * prop);
        EXPECT_DOUBLE_EQ(at(r.heatmap, 5, 5), -70 + 15 * prop);   // (4.5, 4.5), near a corner of the hull
        EXPECT_EQ(r.heatmap_params.to_doubles(), (std::vector<double>{0, 0, 0, 0, 0, 1, 4, 0, 4, 0}));
    }
}

TEST(HeatmapApplySiteSurvey, FewerThanFourUsableLeavesTheMapUnchanged) {
    Value map = Value::filled(runtime::Dims(10, 10), -70);
    map.mutable_view<double>()[0] = -200;  // not clamped on this path
    auto rows = square(5, 5, 3, -60);
    rows[3].count = 1;                      // a single sample is never used
    rows.push_back({50, 50, 15, -60, 3, 1});  // outside the map
    Survey s{map, 0, 0, 1, 5, 5, rows};
    const auto r = s.run();
    EXPECT_TRUE(r.heatmap.identical(map));
    EXPECT_EQ(r.heatmap_params.to_doubles(), (std::vector<double>{0, 0, 0, 0, 0, 1, 5, 0, 3, 0}));
}

TEST(HeatmapApplySiteSurvey, UsableRectangleIsHalfOpen) {
    // start [0 0], bin 2, 10 x 10: x = 0 falls in row 1, x = 19.9 in row 10, x = 20 is out.
    Value map = Value::filled(runtime::Dims(10, 10), -70);
    auto m = map.mutable_view<double>();
    for (std::size_t i : {0u, 9u}) {
        for (std::size_t j : {0u, 9u}) m(i, j) = -80;
    }
    Survey s{map, 0, 0, 2, 10, 10,
             {{0, 0, 15, -60, 2, 1}, {19.9, 0, 15, -60, 2, 1}, {19.9, 19.9, 15, -60, 2, 1}, {0, 19.9, 15, -60, 2, 1},
              {20, 10, 15, -60, 2, 1}}};
    const auto r = s.run();
    EXPECT_EQ(r.heatmap_params.to_doubles()[8], 4);
    // Every usable row read -80 at its bin: +25 dB everywhere inside.
    EXPECT_DOUBLE_EQ(at(r.heatmap, 5, 5), -45);
}

TEST(HeatmapApplySiteSurvey, FadeOutsideTheHull) {
    // AP at (0, 1); the hull is the square of half-width 30 around it, corrections 10.
    // Bin centres sit on odd feet: (45, 1) lies at 45 ft in the direction 0, whose
    // boundary distance is 30.
    Survey s{Value::filled(runtime::Dims(70, 70), -70), -70, -70, 2, 0, 1, square(0, 1, 30, -65)};
    const auto r = s.run();
    auto bin_at = [&](double x, double y) {
        return at(r.heatmap, static_cast<std::size_t>((x + 71) / 2), static_cast<std::size_t>((y + 71) / 2));
    };
    EXPECT_DOUBLE_EQ(bin_at(29, 1), -60);   // inside: interpolated, unweighted
    EXPECT_DOUBLE_EQ(bin_at(45, 1), -65);   // half the boundary correction
    EXPECT_DOUBLE_EQ(bin_at(61, 1), -70);   // twice the distance and beyond: none
    EXPECT_DOUBLE_EQ(bin_at(-45, 1), -65);  // exactly 180 degrees uses the entry of -180
}

TEST(HeatmapApplySiteSurvey, MarksAreKept) {
    Value map = Value::filled(runtime::Dims(20, 20), -70);
    auto m = map.mutable_view<double>();
    m(10, 10) = 0;        // marked, RSSI -128
    m(5, 5) = 128 - 70;   // marked, RSSI -70
    m(12, 12) = -2;       // pushed above -1 by the correction
    Survey s{map, 0, 0, 1, 10, 10, square(10, 10, 6, -60)};
    s.flag = Value::scalar(0);
    const auto r = s.run();
    EXPECT_DOUBLE_EQ(at(r.heatmap, 11, 11), -128 + 15 + 128);
    EXPECT_DOUBLE_EQ(at(r.heatmap, 6, 6), -55 + 128);
    EXPECT_DOUBLE_EQ(at(r.heatmap, 13, 13), -1);
    for (std::size_t q = 0; q < 400; ++q) {
        const double v = r.heatmap.to_doubles()[q];
        if (q == 10 + 20 * 10 || q == 5 + 20 * 5) {
            EXPECT_GE(v, 0);
        } else {
            EXPECT_LE(v, -1);
            EXPECT_GE(v, -128);
        }
    }
    EXPECT_EQ(r.heatmap_params.to_doubles()[7], 1);
    // An unmarked map with the flag set is corrected like any other; entry 8 stays.
    Survey u{Value::filled(runtime::Dims(20, 20), -70), 0, 0, 1, 10, 10, square(10, 10, 6, -60)};
    u.flag = Value::scalar(1);
    const auto ru = u.run();
    EXPECT_DOUBLE_EQ(at(ru.heatmap, 11, 11), -55);
    EXPECT_EQ(ru.heatmap_params.to_doubles()[7], 0);
}

TEST(HeatmapApplySiteSurvey, WideningWhenTheApIsOutside) {
    // Measurements 40 to 60 ft east of the AP: corrections 10 at x = 40, 20 at x = 60.
    Survey s{Value::filled(runtime::Dims(80, 80), -70), -80, -80, 2, 0, 0,
             {{40, -10, 15, -65, 3, 1}, {60, -10, 15, -55, 3, 1}, {60, 10, 15, -55, 3, 1}, {40, 10, 15, -65, 3, 1}}};
    s.params = Value::zeros(10, 1);
    const auto r = s.run();
    const auto p = r.heatmap_params.to_doubles();
    EXPECT_EQ(p[9], 1);
    EXPECT_EQ(p[8], 4);
    EXPECT_EQ(p[5], 0);  // a given record keeps entries 6 and 7
    // Beyond the AP, away from the measurements, the added points carry the
    // mean correction, 15 dB; between them and the measurements the correction
    // lies between the near measurements' 10 dB and that mean.
    EXPECT_NEAR(at(r.heatmap, 16, 40), -55, 0.2);  // centre (-49, -1), next to an added point
    for (std::size_t i : {40u, 48u, 56u}) {           // centres (-1, -1), (15, -1), (31, -1)
        EXPECT_GT(at(r.heatmap, i, 40), -60) << i;
        EXPECT_LT(at(r.heatmap, i, 40), -55) << i;
    }
}

TEST(HeatmapApplySiteSurvey, ApInsideLeavesEntryTen) {
    Survey s{Value::filled(runtime::Dims(20, 20), -70), 0, 0, 1, 10, 10, square(10, 10, 6, -60)};
    Value params = Value::zeros(10, 1);
    params.mutable_view<double>()[9] = 7;
    s.params = params;
    EXPECT_EQ(s.run().heatmap_params.to_doubles()[9], 7);
    // An AP on the hull's boundary counts as inside.
    Survey edge{Value::filled(runtime::Dims(20, 20), -70), 0, 0, 1, 4, 10, square(10, 10, 6, -60)};
    EXPECT_EQ(edge.run().heatmap_params.to_doubles()[9], 0);
}

TEST(HeatmapApplySiteSurvey, CollinearSurveysFail) {
    for (const auto& rows : {std::vector<Row>{{1, 1, 15, -60, 2, 1}, {3, 3, 15, -60, 2, 1}, {5, 5, 15, -60, 2, 1},
                                              {7, 7, 15, -60, 2, 1}},
                             std::vector<Row>(4, Row{2, 2, 15, -60, 2, 1})}) {
        Survey s{Value::filled(runtime::Dims(10, 10), -70), 0, 0, 1, 0, 0, rows};
        const auto [id, msg] = error_of([&] { s.run(); });
        EXPECT_EQ(id, "heatmap_apply_site_survey11:system");
        EXPECT_EQ(msg, "Unexpected client_xyz_txp_rssi_count_prop: expected usable measurements that do not all lie "
                       "on one line; observed double[4,7]");
    }
}

TEST(HeatmapApplySiteSurvey, InputErrors) {
    const Value map = Value::filled(runtime::Dims(4, 4), -70);
    const Value start = Value::row({0, 0}), bin = Value::scalar(2), tx = Value::scalar(20);
    const Value ap = Value::row({1, 1, 10}), table = Value::zeros(0, 7);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Value map, start, bin, tx, ap, table, flag;
        const char* id;
        const char* msg;
    };
    const Case cases[] = {
        {Value::text("m"), start, bin, tx, ap, table, {}, "heatmap_apply_site_survey03:system",
         "Unexpected heatmap: expected 2D numeric; observed char[1,1] = 'm'"},
        {Value::zeros(runtime::ClassId::Double, runtime::Dims{2, 2, 2}), start, bin, tx, ap, table, {},
         "heatmap_apply_site_survey03:system", "Unexpected heatmap: expected 2D numeric; observed double[2,2,2]"},
        {map, Value::col({0, 0}), bin, tx, ap, table, {}, "heatmap_apply_site_survey04:system",
         "Unexpected start_ft: expected 1x2 numeric; observed double[2,1]"},
        {map, start, Value::row({1, 2}), tx, ap, table, {}, "heatmap_apply_site_survey05:system",
         "Unexpected bin_ft: expected 1x1 numeric; observed double[1,2] = [1  2]"},
        {map, Value::row({4, 3}), bin, tx, ap, table, {}, "heatmap_apply_site_survey06:system",
         "Unexpected start_ft: expected a multiple of bin_ft; observed double[1,2] = [4  3] with bin_ft = "
         "double[1,1] = [2]"},
        {map, start, Value::scalar(0), tx, ap, table, {}, "heatmap_apply_site_survey06:system",
         "Unexpected start_ft: expected a multiple of bin_ft; observed double[1,2] = [0  0] with bin_ft = "
         "double[1,1] = [0]"},
        {map, start, bin, Value(), ap, table, {}, "heatmap_apply_site_survey07:system",
         "Unexpected heatmap_tx_power_dbm: expected 1x1 numeric; observed double[0,0] = []"},
        {map, start, bin, tx, Value::row({1, 1}), table, {}, "heatmap_apply_site_survey08:system",
         "Unexpected ap_xyz_ft: expected 1x3 numeric; observed double[1,2] = [1  1]"},
        {map, start, bin, tx, ap, Value::zeros(3, 6), {}, "heatmap_apply_site_survey09:system",
         "Unexpected client_xyz_txp_rssi_count_prop: expected Nx7 numeric; observed double[3,6]"},
        {map, start, bin, tx, ap, Value(), {}, "heatmap_apply_site_survey09:system",
         "Unexpected client_xyz_txp_rssi_count_prop: expected Nx7 numeric; observed double[0,0] = []"},
        {map, start, bin, tx, ap, table, Value::row({0, 1}), "heatmap_apply_site_survey10:system",
         "Unexpected is_heatmap_with_exclusion: expected 1x1 numeric; observed double[1,2] = [0  1]"},
        {map, start, bin, tx, ap, table, Value::logical(true), "heatmap_apply_site_survey10:system",
         "Unexpected is_heatmap_with_exclusion: expected 1x1 numeric; observed logical[1,1]"},
    };
    for (const auto& c : cases) {
        const auto [id, msg] = error_of([&] { heatmap_apply_site_survey(c.map, c.start, c.bin, c.tx, c.ap, c.table, c.flag); });
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(msg, c.msg);
    }
    // A NaN power, RSSI or proportion is refused instead of ending as -128 dBm.
    for (std::size_t col : {3u, 4u, 6u}) {
        Value t = table_of(square(4, 4, 2, -60));
        t.mutable_view<double>()(2, col) = kNaN;
        const auto [id, msg] = error_of([&] { heatmap_apply_site_survey(map, start, bin, tx, ap, t); });
        EXPECT_EQ(id, "heatmap_apply_site_survey09:system") << col;
        EXPECT_EQ(msg, "Unexpected client_xyz_txp_rssi_count_prop: expected Nx7 numeric with finite transmit "
                       "power, RSSI and proportion; observed double[4,7]");
    }
    // A NaN or infinite map power is refused instead of giving a map of -128 or -1.
    for (double p : {kNaN, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        const Value power = Value::scalar(p);
        const auto [id, msg] = error_of(
            [&] { heatmap_apply_site_survey(map, start, bin, power, ap, table_of(square(4, 4, 2, -60))); });
        EXPECT_EQ(id, "heatmap_apply_site_survey12:system") << p;
        EXPECT_EQ(msg, "Unexpected heatmap_tx_power_dbm: expected a finite 1x1 numeric; observed " +
                           bridge::variable_disp(power));
    }
    // With the checks off nothing of the table is raised.
    InputChecking off(false);
    const auto r = heatmap_apply_site_survey(map, start, bin, tx, ap, table, Value::row({0, 1}));
    EXPECT_EQ(r.heatmap_params.to_doubles()[8], 0);
}

// With the checks off, inputs of the wrong form fail with the runtime's own
// error before anything is read out of range.
TEST(HeatmapApplySiteSurvey, NarrowInputsWithChecksOff) {
    InputChecking off(false);
    const Value map = Value::filled(runtime::Dims(4, 4), -70);
    const Value start = Value::row({0, 0}), bin = Value::scalar(2), tx = Value::scalar(20);
    const Value ap = Value::row({1, 1, 10});
    for (const Value& t : {Value::filled(runtime::Dims(5, 2), 3), Value::zeros(2, 0), Value::zeros(4, 6),
                           Value::filled(runtime::Dims{4, 2, 3}, 3)}) {
        const auto [id, msg] = error_of([&] { heatmap_apply_site_survey(map, start, bin, tx, ap, t); });
        EXPECT_EQ(id, "runtime_index01:system") << t.dims().to_string();
        EXPECT_EQ(msg.rfind("Unexpected index: client_xyz_txp_rssi_count_prop has ", 0), 0u) << msg;
    }
    EXPECT_EQ(error_of([&] { heatmap_apply_site_survey(map, Value::scalar(0), bin, tx, ap, Value::zeros(0, 7)); })
                  .first,
              "runtime_index01:system");
    EXPECT_EQ(error_of([&] { heatmap_apply_site_survey(map, start, bin, tx, Value::scalar(1),
                                                       table_of(square(4, 4, 2, -60))); })
                  .first,
              "runtime_index01:system");
    // A table without rows reads nothing and passes, whatever its width.
    EXPECT_EQ(heatmap_apply_site_survey(map, start, bin, tx, ap, Value::zeros(0, 2)).heatmap_params.to_doubles()[8],
              0);
}

// An infinite bin whose start lies far below the measurements: the distance
// over the bin is NaN and the measurement must still land in a bin of the map.
TEST(HeatmapApplySiteSurvey, InfiniteBinWithChecksOff) {
    InputChecking off(false);
    const double inf = std::numeric_limits<double>::infinity();
    const Value map = Value::filled(runtime::Dims(3, 3), -70);
    std::vector<Row> rows = {{1e308, 1e308, 15, -60, 3, 1}, {9e307, 1e308, 15, -60, 3, 1},
                             {1e308, 9e307, 15, -60, 3, 1}, {9.5e307, 9.5e307, 15, -60, 3, 1},
                             {0, 0, 15, -60, 3, 1}};
    try {
        const auto r = heatmap_apply_site_survey(map, Value::row({-1e308, -1e308}), Value::scalar(inf),
                                                 Value::scalar(20), Value::row({0, 0, 0}), table_of(rows));
        EXPECT_EQ(r.heatmap.dims(), map.dims());
    } catch (const runtime::EngineError&) {
        // An error is as good as a result here: only a read out of range is a fault.
    }
}

}  // namespace
}  // namespace halqon::radio
