#include <gtest/gtest.h>

#include <vector>

#include "radio/heatmap_crop.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;

struct Crop {
    std::vector<double> start;
    std::size_t rows, cols;
    std::vector<double> values;  // column-major
};

Crop crop(const Value& map, double budget, std::vector<double> start = {40, 80}, double bin = 4) {
    const auto r = heatmap_crop(Value::row(start), Value::scalar(bin), map, Value::scalar(budget), Value::scalar(-104),
                                Value::scalar(-100));
    return {r.startbin.to_doubles(), r.MAP.rows(), r.MAP.cols(), r.MAP.to_doubles()};
}

// An nx x ny map of `strong` with rows (x bins) listed in weak_rows set to `weak`.
Value rows_map(std::size_t nx, std::size_t ny, std::vector<std::size_t> weak_rows, double strong = -60,
               double weak = -120) {
    Value m = Value::filled(runtime::Dims(nx, ny), strong);
    auto v = m.mutable_view<double>();
    for (std::size_t i : weak_rows) {
        for (std::size_t j = 0; j < ny; ++j) v(i, j) = weak;
    }
    return m;
}

TEST(HeatmapCrop, WeakBorderRows) {
    auto low = crop(rows_map(5, 5, {0, 1}), 100);
    EXPECT_EQ(low.start, (std::vector<double>{48, 80}));
    EXPECT_EQ(low.rows, 3u);
    EXPECT_EQ(low.cols, 5u);
    auto high = crop(rows_map(5, 5, {3, 4}), 100);
    EXPECT_EQ(high.start, (std::vector<double>{40, 80}));
    EXPECT_EQ(high.rows, 3u);
    // An inner weak row stays.
    EXPECT_EQ(crop(rows_map(5, 5, {2}), 100).rows, 5u);
}

TEST(HeatmapCrop, BothThresholdsAreStrict) {
    // Row 1: maximum -101 but mean -103 (not below -104): it stays and ends the scan.
    Value m = rows_map(3, 2, {});
    auto v = m.mutable_view<double>();
    v(0, 0) = -101;
    v(0, 1) = -105;
    EXPECT_EQ(crop(m, 100).rows, 3u);
    // A maximum of exactly -100 stays too.
    v(0, 0) = -100;
    v(0, 1) = -120;
    EXPECT_EQ(crop(m, 100).rows, 3u);
    v(0, 0) = -100.5;
    EXPECT_EQ(crop(m, 100).rows, 2u);
}

TEST(HeatmapCrop, EverythingWeakGivesTheEmptyMap) {
    const auto r = crop(Value::filled(runtime::Dims(4, 3), -120), 100);
    EXPECT_EQ(r.start, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.rows, 0u);
    EXPECT_EQ(r.cols, 0u);
    const auto e = crop(Value(), 100);
    EXPECT_EQ(e.start, (std::vector<double>{0, 0}));
}

TEST(HeatmapCrop, Budget) {
    // Equal maxima everywhere: the low-x row goes first each pass.
    const auto a = crop(Value::filled(runtime::Dims(4, 4), -50), 6);
    EXPECT_EQ(a.rows, 1u);
    EXPECT_EQ(a.cols, 4u);
    EXPECT_EQ(a.start, (std::vector<double>{52, 80}));
    // The weakest border line is the high-y column.
    Value m = Value::filled(runtime::Dims(3, 3), -40);
    auto v = m.mutable_view<double>();
    for (std::size_t i = 0; i < 3; ++i) v(i, 2) = -60;
    const auto b = crop(m, 6);
    EXPECT_EQ(b.rows, 3u);
    EXPECT_EQ(b.cols, 2u);
    EXPECT_EQ(b.start, (std::vector<double>{40, 80}));
    // Down to one row the loop stops, still over the budget.
    Value r2 = Value::filled(runtime::Dims(2, 10), -40);
    auto w = r2.mutable_view<double>();
    for (std::size_t j = 0; j < 10; ++j) w(1, j) = -70;
    const auto c = crop(r2, 5);
    EXPECT_EQ(c.rows, 1u);
    EXPECT_EQ(c.cols, 10u);
    EXPECT_EQ(c.values[0], -40);
}

TEST(HeatmapCrop, StatisticsComeFromTheWholeMap) {
    // Row 1 is weak only through its bin in column 1, which the column scan
    // removes; the statistics are not recomputed, so row 1 goes as well.
    Value m = Value::filled(runtime::Dims(3, 3), -60);
    auto v = m.mutable_view<double>();
    for (std::size_t i = 0; i < 3; ++i) v(i, 0) = -120;
    v(0, 1) = -101;
    v(0, 2) = -101;
    const auto r = crop(m, 100);
    EXPECT_EQ(r.rows, 2u);
    EXPECT_EQ(r.cols, 2u);
    EXPECT_EQ(r.start, (std::vector<double>{44, 84}));
    // Nothing weak, within the budget: unchanged.
    const auto same = crop(rows_map(3, 3, {}), 9);
    EXPECT_EQ(same.values, rows_map(3, 3, {}).to_doubles());
    EXPECT_EQ(same.start, (std::vector<double>{40, 80}));
}

TEST(HeatmapCrop, StartOfOneElementIsAnIndexError) {
    const Value map = Value::filled(runtime::Dims(3, 3), -50);
    EXPECT_EQ(testing::error_of([&] {
                  heatmap_crop(Value::scalar(0), Value::scalar(2), map, Value::scalar(100), Value::scalar(-104),
                               Value::scalar(-100));
              }).first,
              runtime::ids::index);
}

}  // namespace
}  // namespace halqon::radio
