/*
 * Runs floorplan_info_impl in its two modes on small floor lists, along with the two lookups that
 * fetch one floor's walls or rails record. The validate mode checks the list, its walls and its
 * rails records, and returns the list with regions normalised and a missing rails_and_regions_info
 * field added. The filter mode cuts down the wall rows and reports through out1 when a floor goes
 * over the limit. The wall shape check obeys the third argument, while the checks on the fields
 * inside a rails record run regardless.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radio/floorplan_info_impl.hpp"
#include "radio_test_support.hpp"

namespace halqon::radio {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using testing::error_of;
using testing::InputChecking;

Value rails(Value outside, Value inside, Value rail_xy, Value width) {
    return Value::make_struct({{"region_exclusion_outside_xy_ft", std::move(outside)},
                               {"region_exclusion_inside_xy_ft", std::move(inside)},
                               {"rail_xy_ft", std::move(rail_xy)},
                               {"rail_width_ft", std::move(width)}});
}

// Each part is empty but keeps its required shape. A 0x0 cell or a 0x0 width would be refused, as
// the error cases below show.
Value no_rails() { return rails(Value::zeros(0, 2), Value::cell(0, 1), Value::cell(0, 1), Value::zeros(0, 1)); }

// A column of floors "f1", "f2", ... with the given walls (and rails, when given).
Value floors(std::vector<Value> walls, std::vector<Value> rr = {}) {
    // When rr is given it needs an entry for each floor in walls, as rr[k] is read without a
    // bounds check. When it is empty the field is absent, a case validate handles by adding it.
    std::vector<std::string> fields{"floor_id", "wall"};
    if (!rr.empty()) fields.push_back("rails_and_regions_info");
    Value fp = Value::struct_array(Dims(walls.size(), 1), fields);
    for (std::size_t k = 0; k < walls.size(); ++k) {
        std::string id = "f";
        id += std::to_string(k + 1);
        fp.set_field("floor_id", Value::text(id), k);
        fp.set_field("wall", walls[k], k);
        if (!rr.empty()) fp.set_field("rails_and_regions_info", rr[k], k);
    }
    return fp;
}

Value heavy(std::size_t n, double type = 1) {
    Value w = Value::zeros(n, 5);
    // Row i becomes (i, i, 0, 10, type). Column 4 is the type the filter looks at, and the 10 in
    // column 3 keeps the wall from having zero length.
    auto v = w.mutable_view<double>();
    for (std::size_t i = 0; i < n; ++i) {
        v(i, 0) = static_cast<double>(i);
        v(i, 1) = static_cast<double>(i);
        v(i, 3) = 10;
        v(i, 4) = type;
    }
    return w;
}

std::string validate_error(const Value& fp, bool checks = true) {
    return error_of([&] { floorplan_info_impl(Value::text("validate"), fp, Value::scalar(checks ? 1 : 0)); }).first;
}

TEST(FloorplanInfoImpl, UnknownMethod) {
    // Method names are matched with case, so the capital V alone makes this one unknown.
    const auto [id, msg] = error_of([] { floorplan_info_impl(Value::text("Validate"), floors({Value()})); });
    EXPECT_EQ(id, "floorplan_info_impl02:system");
    EXPECT_EQ(msg, "Unknown method_str: expected validate, filter; observed char[1,8] = 'Validate'");
}

TEST(FloorplanInfoImpl, ListShape) {
    EXPECT_EQ(validate_error(floors({})), "(no error)");
    EXPECT_EQ(validate_error(floors({heavy(2)})), "(no error)");
    EXPECT_EQ(validate_error(Value()), "floorplan_info_impl03:system");
    // Both floors have a text identifier and both fields exist, so the 1x2 orientation alone gets
    // the list refused.
    Value row = Value::struct_array(Dims(1, 2), {"floor_id", "wall"});
    row.set_field("floor_id", Value::text("a"), 0);
    row.set_field("floor_id", Value::text("b"), 1);
    EXPECT_EQ(validate_error(row), "floorplan_info_impl03:system");
    EXPECT_EQ(validate_error(Value::make_struct({{"floor_id", Value::text("a")}})), "floorplan_info_impl03:system");
    // A numeric floor_id shares its identifier and text with the shape errors. The text describes
    // only the struct, so the value 3 does not appear in it.
    const auto [id, msg] = error_of([] {
        floorplan_info_impl(Value::text("validate"), Value::make_struct({{"floor_id", Value::scalar(3)}, {"wall", Value()}}),
                            Value::scalar(1));
    });
    EXPECT_EQ(id, "floorplan_info_impl03:system");
    EXPECT_EQ(msg, "Unexpected floorplan_info: expected Nx1 struct array with fields floor_id, wall and optionally "
                   "rails_and_regions_info; observed struct[1,1] with fields floor_id, wall");
    // An extra field is kept; duplicate floor identifiers pass.
    Value extra = floors({Value(), Value()});
    extra.set_field("note", Value::text("x"), 0);
    extra.set_field("floor_id", Value::text("f1"), 1);
    const Value out = floorplan_info_impl(Value::text("validate"), extra, Value::scalar(1)).floorplan_info;
    EXPECT_EQ(out.field("note", 0).to_string(), "x");
}

TEST(FloorplanInfoImpl, WallShapes) {
    const auto [id, msg] = error_of([] { floorplan_info_impl(Value::text("validate"), floors({Value::zeros(2, 4)}), Value::scalar(1)); });
    EXPECT_EQ(id, "floorplan_info_imp04:system");
    EXPECT_EQ(msg, "Unexpected floorplan_info: expected wall field to be Nx5; observed struct[1,1] with fields floor_id, wall");
    // The bad wall sits on the second floor, so the check cannot stop after the first.
    EXPECT_EQ(validate_error(floors({heavy(2), Value::zeros(1, 6)})), "floorplan_info_imp04:system");
    // The five letters make a 1x5 value, which has the right width; only its class gets it
    // refused.
    EXPECT_EQ(validate_error(floors({Value::text("walls")})), "floorplan_info_imp04:system");
    EXPECT_EQ(validate_error(floors({Value(), Value::zeros(0, 5), Value()})), "(no error)");
    EXPECT_EQ(validate_error(floors({Value::zeros(2, 4)}), false), "(no error)");
}

TEST(FloorplanInfoImpl, AddsMissingRailsAndRegions) {
    // Checks are off here and the field is still added, with an empty value for each floor.
    const Value out = floorplan_info_impl(Value::text("validate"), floors({Value(), heavy(1)}), Value::scalar(0)).floorplan_info;
    ASSERT_TRUE(out.has_field("rails_and_regions_info"));
    EXPECT_TRUE(out.field("rails_and_regions_info", 0).empty());
    EXPECT_TRUE(out.field("rails_and_regions_info", 1).empty());
}

TEST(FloorplanInfoImpl, RailsRecordShape) {
    // Three ways to miss the shape: a field too many, a field too few, and two records in one
    // floor. The last has the right four fields, so its 2x1 size is what gets it refused.
    Value five = no_rails();
    five.set_field("extra", Value());
    Value three = Value::make_struct({{"region_exclusion_outside_xy_ft", Value()},
                                      {"region_exclusion_inside_xy_ft", Value::cell(0, 1)},
                                      {"rail_xy_ft", Value::cell(0, 1)}});
    Value two = Value::struct_array(Dims(2, 1), no_rails().field_names());
    for (const Value& bad : {five, three, two}) {
        const auto [id, msg] = error_of([&] {
            floorplan_info_impl(Value::text("validate"), floors({Value(), Value()}, {no_rails(), bad}), Value::scalar(1));
        });
        EXPECT_EQ(id, "floorplan_info_impl04:system");
        // rfind with position 0 matches only at the start, so this compares the fixed opening with
        // its one-based floor number; the tail varies with the size and fields of the bad record.
        EXPECT_EQ(msg.rfind("Unexpected floorplan_info(2).rails_and_regions_info: expected Nx1 struct with fields "
                            "region_exclusion_outside_xy_ft, region_exclusion_inside_xy_ft, rail_xy_ft, rail_width_ft; "
                            "observed struct[",
                            0),
                  0u)
            << msg;
    }
    // Fields in another order pass.
    const Value reordered = Value::make_struct({{"rail_width_ft", Value::zeros(0, 1)},
                                                {"rail_xy_ft", Value::cell(0, 1)},
                                                {"region_exclusion_inside_xy_ft", Value::cell(0, 1)},
                                                {"region_exclusion_outside_xy_ft", Value()}});
    EXPECT_EQ(validate_error(floors({Value()}, {reordered})), "(no error)");
}

TEST(FloorplanInfoImpl, NormalisesRegionsAndRails) {
    // Counterclockwise, open: closed and turned clockwise.
    const Value ccw = Value::matrix_rows(4, 2, {0, 0, 10, 0, 10, 5, 0, 5});
    const Value rail = Value::matrix_rows(3, 2, {0, 0, 5, 0, 5, 5});
    const Value rr = rails(ccw, Value::cell_col({ccw}), Value::cell_col({rail}), Value::col({2}));
    const Value out = floorplan_info_impl(Value::text("validate"), floors({Value()}, {rr}), Value::scalar(1)).floorplan_info;
    const Value& got = out.field("rails_and_regions_info");
    const Value outside = got.field("region_exclusion_outside_xy_ft");
    // Four corners become five rows because the first is repeated at the end. The assertion must
    // stop the test on a mismatch, as row 4 is read below.
    ASSERT_EQ(outside.rows(), 5u);
    const auto v = outside.view<double>();
    EXPECT_EQ(v(0, 0), v(4, 0));
    EXPECT_EQ(v(0, 1), v(4, 1));
    // Sums twice the signed area, which is positive for counterclockwise. The 10 by 5 rectangle as
    // given has 0 + 50 + 50 + 0 = 100, so the turned one has -100.
    double area2 = 0;
    for (std::size_t i = 0; i + 1 < 5; ++i) area2 += v(i, 0) * v(i + 1, 1) - v(i + 1, 0) * v(i, 1);
    EXPECT_LT(area2, 0);
    EXPECT_EQ(got.field("region_exclusion_inside_xy_ft").cell_at(0).rows(), 5u);
    EXPECT_EQ(got.field("rail_xy_ft").cell_at(0).cols(), 2u);
    // An outside region without rows is left as it is.
    for (const Value& none : {Value(), Value::zeros(0, 2)}) {
        const Value o = floorplan_info_impl(Value::text("validate"),
                                            floors({Value()}, {rails(none, Value::cell(0, 1), Value::cell(0, 1), Value::zeros(0, 1))}),
                                            Value::scalar(1)).floorplan_info;
        EXPECT_TRUE(o.field("rails_and_regions_info").field("region_exclusion_outside_xy_ft").identical(none));
    }
    // Two rows: the polygon validation refuses it while checks are on.
    const Value two_rows = Value::matrix_rows(2, 2, {0, 0, 1, 1});
    // The expected identifier is not one of floorplan_info_impl's own, so the polygon error must
    // pass through unchanged.
    EXPECT_EQ(validate_error(floors({Value()}, {rails(two_rows, Value::cell(0, 1), Value::cell(0, 1), Value::zeros(0, 1))})),
              "polygon_get_ap_plan_impl03:system");
}

TEST(FloorplanInfoImpl, RailsAndRegionsErrorsRunWithoutChecks) {
    struct Case {
        Value rr;
        const char* id;
        const char* msg;
    };
    const Value c01 = Value::cell(0, 1), w01 = Value::zeros(0, 1);
    const Value rail = Value::matrix_rows(2, 2, {0, 0, 5, 0});
    // Each row spoils one field and keeps the others in a form that passes. The widths must be a
    // column with one entry per rail: no rails demand 0x1, so 0x0 is refused, and two rails refuse
    // a 1x2 row although it holds two numbers.
    const Case cases[] = {
        {rails(Value::zeros(ClassId::Double, Dims{2, 2, 2}), c01, c01, w01), "floorplan_info_impl05:system",
         "Unexpected rails_and_regions_info.region_exclusion_outside_xy_ft; expected double Nx2; observed double[2,2,2]"},
        {rails(Value(), Value::cell(0, 0), c01, w01), "floorplan_info_impl06:system",
         "Unexpected rails_and_regions_info.region_exclusion_inside_xy_ft; expected cell Nx1; observed cellstr[0,0]"},
        {rails(Value(), Value::cell(1, 3), c01, w01), "floorplan_info_impl06:system",
         "Unexpected rails_and_regions_info.region_exclusion_inside_xy_ft; expected cell Nx1; observed cell[1,3]"},
        {rails(Value(), c01, Value::cell(0, 0), w01), "floorplan_info_impl07:system",
         "Unexpected rails_and_regions_info.rail_xy_ft; expected cell Nx1; observed cellstr[0,0]"},
        {rails(Value(), c01, c01, Value()), "floorplan_info_impl08:system",
         "Unexpected rails_and_regions_info.rail_width_ft; expected numeric Nx1=0 x1 ; observed double[0,0] = []"},
        {rails(Value(), c01, Value::cell_col({rail, rail}), Value::row({1, 2})), "floorplan_info_impl08:system",
         "Unexpected rails_and_regions_info.rail_width_ft; expected numeric Nx1=2 x1 ; observed double[1,2] = [1  2]"},
    };
    for (bool checks : {true, false}) {
        // A named object, so that the setting holds through the inner loop. The third argument is
        // switched with it, and both passes must give the same errors.
        InputChecking gate(checks);
        for (const auto& c : cases) {
            const auto [id, msg] = error_of([&] {
                floorplan_info_impl(Value::text("validate"), floors({Value()}, {c.rr}), Value::scalar(checks ? 1 : 0));
            });
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(msg, c.msg);
        }
    }
    // Zero and negative widths are accepted.
    EXPECT_EQ(validate_error(floors({Value()}, {rails(Value(), c01, Value::cell_col({rail, rail}), Value::col({0, -1}))})),
              "(no error)");
}

TEST(FloorplanInfoImpl, FilterKeepsHeavyWalls) {
    // Row 0 alone survives in this floor: rows 1 and 2 get other types, and row 3 ends with zeros
    // in both columns 2 and 3.
    Value mixed = heavy(4);
    auto m = mixed.mutable_view<double>();
    m(1, 4) = 2;
    m(2, 4) = 7;
    m(3, 3) = 0;  // zero-length heavy wall
    const auto r = floorplan_info_impl(Value::text("filter"), floors({heavy(51), heavy(50), mixed}));
    // A floor may keep at most 50 heavy walls. With 51 it loses them all and is left with a 0x5
    // matrix, and out1 becomes 1; a floor with exactly 50 is untouched.
    EXPECT_EQ(r.out1.scalar_value(), 1);
    EXPECT_EQ(r.floorplan_info.field("wall", 0).rows(), 0u);
    EXPECT_EQ(r.floorplan_info.field("wall", 0).cols(), 5u);
    EXPECT_EQ(r.floorplan_info.field("wall", 1).rows(), 50u);
    EXPECT_EQ(r.floorplan_info.field("wall", 2).rows(), 1u);
    EXPECT_EQ(floorplan_info_impl(Value::text("filter"), floors({heavy(50)})).out1.scalar_value(), 0);
    EXPECT_EQ(floorplan_info_impl(Value::text("filter"), floors({})).out1.scalar_value(), 0);
}

TEST(FloorplanInfoLookups, FirstMatchingFloor) {
    // Both floors end up named f1, with 3 and 60 walls, so the row count tells which was picked.
    // The first has an empty rails value and the second a 1x1 record, which separates them for the
    // other lookup too.
    Value fp = floors({heavy(3), heavy(60, 1)}, {Value(), no_rails()});
    fp.set_field("floor_id", Value::text("f1"), 1);
    EXPECT_EQ(floorplan_info_get_wall(fp, Value::text("f1"), Value::scalar(0)).rows(), 3u);
    // An unknown identifier gives a 0x5 matrix and no error; case counts here as well.
    EXPECT_EQ(floorplan_info_get_wall(fp, Value::text("F1"), Value::scalar(0)).rows(), 0u);
    EXPECT_EQ(floorplan_info_get_wall(fp, Value::text("F1"), Value::scalar(0)).cols(), 5u);
    EXPECT_TRUE(floorplan_info_get_rails_and_regions_info(fp, Value::text("f1")).empty());
    EXPECT_TRUE(floorplan_info_get_rails_and_regions_info(floors({heavy(1)}), Value::text("f1")).empty());
    Value big = floors({heavy(60)});
    // With a last argument of 0 all 60 walls come back; with 1 the floor is over the limit and
    // none do.
    EXPECT_EQ(floorplan_info_get_wall(big, Value::text("f1"), Value::scalar(0)).rows(), 60u);
    EXPECT_EQ(floorplan_info_get_wall(big, Value::text("f1"), Value::scalar(1)).rows(), 0u);
}

}  // namespace
}  // namespace halqon::radio
