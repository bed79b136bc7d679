/*
 * Checks how a floor's allowed area, excluded areas and rails become numbered lines of sample
 * points. Small builders make the floor records, which go either straight to the per-floor
 * conversion or through the list function, whose result the floor lookup then reads. A point row
 * holds line number, count of points on that line, x and y, with x and y in bins: 8 ft at 4-ft
 * bins reads 2. The expected points are worked out by hand, and a shared check covers the
 * numbering and order of rows.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <vector>

#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"
#include "geometry/inpolygon_safe.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::M;
using testing::SameMatrix;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Widths pair with rails by position, so both lists need the same length and order.
Value rri(Value allowed, std::vector<Value> excluded, std::vector<Value> rails, std::vector<double> widths) {
    return Value::make_struct({{"region_exclusion_outside_xy_ft", std::move(allowed)},
                               {"region_exclusion_inside_xy_ft", Value::cell_col(std::move(excluded))},
                               {"rail_xy_ft", Value::cell_col(std::move(rails))},
                               {"rail_width_ft", Value::col(widths)}});
}

// One struct element per floor, in the order given. The floors share one bin size and one 200 x
// 200 ft extent, so only the id and the record tell them apart.
Value extents(std::vector<std::pair<const char*, Value>> floors, double bin_ft = 4) {
    Value e = Value::struct_array(Dims(floors.size(), 1), {"floor_id", "bin_ft", "rails_and_regions_info", "extent_xyxy_ft"});
    for (std::size_t k = 0; k < floors.size(); ++k) {
        e.set_field("floor_id", Value::text(floors[k].first), k);
        e.set_field("bin_ft", Value::scalar(bin_ft), k);
        e.set_field("rails_and_regions_info", floors[k].second, k);
        e.set_field("extent_xyxy_ft", Value::row({-100, -100, 100, 100}), k);
    }
    return e;
}

// Skips the floor list and converts one record directly, with the same start index that ListShape
// expects for the extent used above.
Value points_of(const Value& rri_value, double bin_ft = 4) {
    return rails_and_regions_info_to_idx(rri_value, Value::scalar(bin_ft), Value::row({1.5, 1.5}));
}

// Vertices are listed row by row as x, y: (0, 0), (0, 8), (8, 8), (8, 0), then the first again to
// close the ring.
const Value kSquare8 = M(5, {0, 0, 0, 8, 8, 8, 8, 0, 0, 0});

// Line numbers run 1..M without gaps, every count is its line's row count, and
// rows are sorted and distinct.
void expect_well_formed(const Value& p) {
    // The map iterates in ascending line number, so comparing its keys with a running counter
    // finds gaps as well as a wrong start. Rows compare as whole vectors, and the strict less-than
    // rejects duplicates along with wrong order.
    const auto rows = testing::rows_of(p);
    std::map<double, double> per_line;
    for (const auto& r : rows) per_line[r[0]] += 1;
    double expect_line = 1;
    for (const auto& [line, n] : per_line) EXPECT_EQ(line, expect_line++);
    for (const auto& r : rows) EXPECT_EQ(r[1], per_line[r[0]]);
    for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_LT(rows[k - 1], rows[k]);
}

TEST(SnapPoints, ListShape) {
    // An empty floor list still has to carry the output field names, so that callers can read
    // fields without a special case.
    const Value none = heatmap_extent_to_rails_and_regions_line(Value::struct_array(
        Dims(0, 1), {"floor_id", "bin_ft", "rails_and_regions_info", "extent_xyxy_ft"}));
    EXPECT_EQ(none.dims(), Dims(0, 1));
    EXPECT_EQ(none.field_names(), (std::vector<std::string>{"floor_id", "start_idx", "bin_ft", "lineidx_count_xyidx"}));

    // A floor with no record and one whose record holds only empty lists both keep their place in
    // the list, with a 0 x 4 point matrix.
    const Value two = heatmap_extent_to_rails_and_regions_line(
        extents({{"F1", Value()}, {"F2", rri(Value::zeros(0, 2), {}, {}, {})}}));
    ASSERT_EQ(two.dims(), Dims(2, 1));
    EXPECT_EQ(two.field("floor_id", 1).to_string(), "F2");
    EXPECT_TRUE(SameMatrix(two.field("start_idx", 0), 1, {1.5, 1.5}));
    EXPECT_EQ(two.field("bin_ft", 0).number_at(0), 4);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(two.field("lineidx_count_xyidx", k).dims(), Dims(0, 4));
}

TEST(SnapPoints, EightFootSquare) {
    const Value p = points_of(rri(kSquare8, {}, {}, {}));
    ASSERT_EQ(p.dims(), Dims(16, 4));
    expect_well_formed(p);
    // Four lines of four points 8/3 ft apart; every corner twice, once per edge.
    std::map<std::pair<double, double>, int> seen;
    for (const auto& r : testing::rows_of(p)) {
        EXPECT_EQ(r[1], 4);
        seen[{r[2], r[3]}] += 1;
    }
    for (const auto& corner : {std::pair<double, double>{0, 0}, {0, 2}, {2, 2}, {2, 0}}) EXPECT_EQ(seen[corner], 2);
    // Line 1 is the first edge of the polygon, (0, 0) to (0, 8).
    const auto rows = testing::rows_of(p);
    // The points are 8/3 ft apart, which is 2/3 of a 4-ft bin. Thirds are not exact in binary,
    // hence the small tolerance below.
    const double ys[] = {0, 2.0 / 3, 4.0 / 3, 2};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(rows[k][0], 1);
        EXPECT_EQ(rows[k][2], 0);
        EXPECT_NEAR(rows[k][3], ys[k], 1e-15);
    }
}

TEST(SnapPoints, TenFootRail) {
    // 10 ft gives five points 2.5 ft apart, or 0.625 bins. The rail is 1 ft wide, yet the points
    // stay on its centre line y = 0.
    const Value p = points_of(rri(Value(), {}, {M(2, {0, 0, 10, 0})}, {1}));
    EXPECT_TRUE(SameMatrix(p, 5, {1, 5, 0, 0, 1, 5, 0.625, 0, 1, 5, 1.25, 0, 1, 5, 1.875, 0, 1, 5, 2.5, 0}));
    // Rails of width 0 on a floor without areas put no constraint...
    EXPECT_EQ(points_of(rri(Value(), {}, {M(2, {0, 0, 10, 0})}, {0})).dims(), Dims(0, 4));
    // ...until the floor has an excluded area anywhere.
    const Value with_area = points_of(rri(Value(), {M(5, {40, 40, 40, 48, 48, 48, 48, 40, 40, 40})},
                                          {M(2, {0, 0, 10, 0})}, {0}));
    expect_well_formed(with_area);
    // Four outline edges of 8 ft give 4 points each, and the 10-ft rail adds 5.
    EXPECT_EQ(with_area.rows(), 16u + 5u);
    EXPECT_EQ(testing::rows_of(with_area).back()[0], 5);  // the rail follows the four outline edges
}

TEST(SnapPoints, DegenerateRails) {
    // Coincident vertices: one row, count 1. One vertex: no row, no line number.
    const Value p = points_of(rri(Value(), {}, {M(1, {3, 3}), M(2, {4, 8, 4, 8}), M(2, {0, 0, 0, 4})}, {1, 1, 1}));
    EXPECT_TRUE(SameMatrix(p, 4, {1, 1, 1, 2, 2, 3, 0, 0, 2, 3, 0, 0.5, 2, 3, 0, 1}));
}

TEST(SnapPoints, EntireFloorExcluded) {
    // The excluded square runs from -1 to 9 on both axes and so covers the allowed 0 to 8 square
    // with a margin, leaving no outline to sample.
    const Value covered = rri(kSquare8, {M(5, {-1, -1, -1, 9, 9, 9, 9, -1, -1, -1})}, {}, {});
    EXPECT_EQ(testing::error_id([&] { points_of(covered); }), "heatmap_extent_to_rails_and_regions_line02:user");
    EXPECT_EQ(testing::error_message([&] { heatmap_extent_to_rails_and_regions_line(extents({{"F", covered}})); }),
              "Entire floor is excluded at the sampled resolution: please remove or shrink exclusion regions");
    // With a rail on the floor only the rail's points remain, numbered from 1.
    const Value with_rail = rri(kSquare8, {M(5, {-1, -1, -1, 9, 9, 9, 9, -1, -1, -1})}, {M(2, {0, 0, 10, 0})}, {1});
    EXPECT_TRUE(SameMatrix(points_of(with_rail), 5, {1, 5, 0, 0, 1, 5, 0.625, 0, 1, 5, 1.25, 0, 1, 5, 1.875, 0, 1, 5, 2.5, 0}));
}

TEST(SnapPoints, OutlinesOfClippedAreas) {
    // Two overlapping excluded areas without an allowed area: sampled along their union.
    const Value a = M(5, {0, 0, 0, 8, 8, 8, 8, 0, 0, 0}), b = M(5, {4, 4, 4, 12, 12, 12, 12, 4, 4, 4});
    const Value p = points_of(rri(Value(), {a, b}, {}, {}));
    expect_well_formed(p);
    EXPECT_EQ(testing::rows_of(p).back()[0], 8);  // the union has eight edges
    // (1, 1) is the corner of b inside a, and (2, 2) the corner of a inside b. Sampling each
    // square on its own would produce both, so their absence shows that the areas were merged
    // first.
    const Value inner = M(4, {1, 1, 1.5, 1.5, 2, 2, 1.25, 1.75});  // inside the union, off its outline (in bins)
    std::set<std::pair<double, double>> pts;
    for (const auto& r : testing::rows_of(p)) pts.insert({r[2], r[3]});
    for (const auto& q : testing::rows_of(inner)) EXPECT_EQ(pts.count({q[0], q[1]}), 0u);
    // Every point lies on the union's outline: inside-or-on, but off the interior.
    const Value union_outline = M(9, {0, 0, 0, 2, 1, 2, 1, 3, 3, 3, 3, 1, 2, 1, 2, 0, 0, 0});
    Value xy = Value::zeros(p.rows(), 2);
    auto v = xy.mutable_view<double>();
    for (std::size_t k = 0; k < p.rows(); ++k) {
        // Values are stored column by column, so an offset of 2 or 3 times the row count reaches
        // the x and y columns.
        v(k, 0) = p.number_at(k + 2 * p.rows());
        v(k, 1) = p.number_at(k + 3 * p.rows());
    }
    for (double in : inpolygon_safe(xy, union_outline).to_doubles()) EXPECT_EQ(in, 1);

    // An excluded area inside the allowed area leaves a hole whose edges are sampled too.
    const Value holed = points_of(rri(M(5, {0, 0, 0, 40, 40, 40, 40, 0, 0, 0}),
                                      {M(5, {10, 10, 10, 20, 20, 20, 20, 10, 10, 10})}, {}, {}));
    expect_well_formed(holed);
    // Four edges of the allowed area plus four of the hole.
    EXPECT_EQ(testing::rows_of(holed).back()[0], 8);
    bool hole_corner = false;
    // The hole's corner at 10 ft is 2.5 bins, exact in binary, so plain equality works.
    for (const auto& r : testing::rows_of(holed)) hole_corner = hole_corner || (r[2] == 2.5 && r[3] == 2.5);
    EXPECT_TRUE(hole_corner);
}

TEST(SnapPoints, GetFloor) {
    const Value list = heatmap_extent_to_rails_and_regions_line(
        extents({{"F1", rri(kSquare8, {}, {}, {})}, {"F2", Value()}}));
    // A lookup that finds nothing returns an empty value and raises no error. Ids match by exact
    // case, and a numeric id matches no floor.
    EXPECT_EQ(rails_and_regions_line_info_get_floor(Value(), Value::text("F1")).dims(), Dims(0, 0));
    EXPECT_TRUE(rails_and_regions_line_info_get_floor(list, Value::text("F3")).empty());
    EXPECT_TRUE(rails_and_regions_line_info_get_floor(list, Value::text("f1")).empty());
    EXPECT_TRUE(rails_and_regions_line_info_get_floor(list, Value::scalar(1)).empty());
    const Value f1 = rails_and_regions_line_info_get_floor(list, Value::text("F1"));
    ASSERT_EQ(f1.dims(), Dims(1, 1));
    // The result drops floor_id, since the caller already knows which floor it asked for.
    EXPECT_EQ(f1.field_names(), (std::vector<std::string>{"start_idx", "bin_ft", "lineidx_count_xyidx"}));
    EXPECT_EQ(f1.field("lineidx_count_xyidx").rows(), 16u);
}

TEST(SnapPoints, PolyboolClose) {
    EXPECT_EQ(polybool_close(Value()).dims(), Dims(0, 2));
    // NaN rows separate the parts. Each part gets its own first vertex appended, so 3 + 1 + 3 rows
    // become 4 + 1 + 4. A ring that is already closed gains no second closing vertex.
    EXPECT_TRUE(SameMatrix(polybool_close(M(7, {0, 0, 0, 1, 1, 1, kNaN, kNaN, 5, 5, 5, 6, 6, 6})), 9,
                           {0, 0, 0, 1, 1, 1, 0, 0, kNaN, kNaN, 5, 5, 5, 6, 6, 6, 5, 5}));
    EXPECT_TRUE(polybool_close(kSquare8).identical(kSquare8));
}

}  // namespace
}  // namespace halqon::geometry
