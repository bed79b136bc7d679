/*
 * Checks the steps that turn survey tables into dataset rows: collapsing a column when start and
 * stop positions are equal, placing cells along the walk by their time, and writing one row for
 * each kept cell. Tables have a row per time slot and a column per AP; a cell equal to E holds no
 * reading and gives no row. table_rows lists its numbers row by row, whereas v is stored column by
 * column, so the two orders differ in the expectations.
 */
#include "survey/dataset_merge.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using namespace testing;

constexpr double E = kEmptyCell;

TEST(PointCalibration, EachColumnCollapsesIntoItsEarliestSample) {
    const SurveyTable rssi = table_rows(4, 2, {E, E, -60, E, -64, E, -62, E});
    const SurveyTable count = table_rows(4, 2, {0, 0, 2, 0, 3, 0, 2, 0});
    // Start equals stop, so the three readings of column 1 merge into row 2, the earliest. -60,
    // -64 and -62 give -62 and counts 2 + 3 + 2 give 7; weighting by count would have given about
    // -62.3. The empty second column stays empty.
    const PointCalTables p = rssi_dbm_merge_if_point_cal(rssi, count, {1, 2, 3}, {1, 2, 3});
    EXPECT_EQ(p.rssi_dbm.v, (std::vector<double>{E, -62, E, E, E, E, E, E}));
    EXPECT_EQ(p.count(1, 0), 7);

    // A walk, however short, changes nothing.
    const PointCalTables walk = rssi_dbm_merge_if_point_cal(rssi, count, {10, 20, 0}, {10, 20, 0.5});
    EXPECT_EQ(walk.rssi_dbm.v, rssi.v);
    EXPECT_EQ(walk.count.v, count.v);
}

TEST(Positions, InterpolatedAlongTheWalkAndBeyond) {
    // The fraction is time over stop: 2500 / 10000 puts x at 25 and y at 12.5. 12000 is past the
    // stop and is not clamped, so the line goes on to 120 and 60.
    const SurveyTable times = table_rows(1, 3, {2500, 0, 12000});
    const CellPositions xyz = time_elapsed_ms_convert_to_xyz_ft(times, 10000, {0, 0, 0}, {100, 50, 0});
    const std::array<std::array<double, 3>, 3> expected = {{{25, 12.5, 0}, {0, 0, 0}, {120, 60, 0}}};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(xyz.at(0, c, k), expected[c][k]) << c << "," << k;
}

TEST(DatasetRows, OneRowPerKeptCellInColumnMajorOrder) {
    Sample a, b;
    a.dataset_id = 11;
    b.dataset_id = 22;
    b.ap_mac_address = "00:00:00:00:00:02";
    // The extra value sits on the second element, so it must turn up in the rows that come from
    // column 2.
    Value templ = with_field(dataset_of({a, b}), 1, "extra", Value::text("kept"));

    const SurveyTable rssi = table_rows(3, 2, {E, -51, -60, E, E, -53});
    const SurveyTable power = table_rows(3, 2, {1, 2, 3, 4, 5, 6});
    const SurveyTable count = table_rows(3, 2, {0, 2, 3, 0, 0, 4});
    const SurveyTable times = table_rows(3, 2, {0, 100, 200, 300, 400, 500});
    // Positions are worked out for all cells, empty ones too. The cell at 200 ms of 1000 gets a
    // fifth of the way, {2, 4, 6}.
    const CellPositions xyz = time_elapsed_ms_convert_to_xyz_ft(times, 1000, {0, 0, 0}, {10, 20, 30});
    const Value rows = dataset_merge(templ, rssi, power, count, xyz);

    ASSERT_EQ(rows.dims(), runtime::Dims(3, 1));
    EXPECT_EQ(rows.field_names(), templ.field_names());
    struct Row {
        double id, rssi, power, count;
        std::vector<double> xyz;
    };
    // Cells (2, 1), (1, 2), (3, 2).
    const Row expected[] = {{11, -60, 3, 3, {2, 4, 6}}, {22, -51, 2, 2, {1, 2, 3}}, {22, -53, 6, 4, {5, 10, 15}}};
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(rows.field("dataset_id", r).scalar_value(), expected[r].id);
        EXPECT_EQ(rows.field("ap_rssi_dbm", r).scalar_value(), expected[r].rssi);
        EXPECT_EQ(rows.field("client_tx_power_dbm", r).scalar_value(), expected[r].power);
        EXPECT_EQ(rows.field("count", r).scalar_value(), expected[r].count);
        EXPECT_EQ(numbers(rows.field("client_xyz_ft", r)), expected[r].xyz);
        EXPECT_EQ(rows.field("client_xyz_ft", r).dims(), runtime::Dims(1, 3));
    }
    // The other fields are the template's own values, shared rather than copied.
    EXPECT_EQ(rows.field("extra", 1).to_string(), "kept");
    EXPECT_TRUE(rows.field("extra", 0).identical(templ.field("extra", 0)));
    // Row 3 of the result comes from column 2, hence template element 1. Comparing storage rather
    // than content is what would catch a needless copy.
    EXPECT_TRUE(rows.field("ap_xyz_ft", 2).shares_storage_with(templ.field("ap_xyz_ft", 1)));
    EXPECT_TRUE(rows.field("ap_mac_address", 1).shares_storage_with(templ.field("ap_mac_address", 1)));
}

TEST(DatasetRows, TablesAndTemplateMustAgree) {
    const Value templ = dataset_of({Sample{}});
    const SurveyTable one(1, 1, -60);
    // The table of -60 serves as times here; with start and stop both at the origin the positions
    // are 0 whatever the time.
    const CellPositions xyz = time_elapsed_ms_convert_to_xyz_ft(one, 1, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(error_of([&] { dataset_merge(templ, SurveyTable(1, 2, -60), one, one, xyz); }).first,
              runtime::ids::dims);
    // Two template elements against tables of one column: the template needs an element per
    // column.
    EXPECT_EQ(error_of([&] { dataset_merge(dataset_of({Sample{}, Sample{}}), one, one, one, xyz); }).first,
              runtime::ids::dims);
}

}  // namespace
}  // namespace halqon::survey
