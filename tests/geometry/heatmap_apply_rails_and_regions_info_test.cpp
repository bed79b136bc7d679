#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/heatmap_apply_rails_and_regions_info.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::Dims;
using runtime::Value;
using testing::M;

// A 10 x 10 map of -50 dBm, 1-ft bins from the origin: bin (i, j) spans
// x in [i - 1, i], y in [j - 1, j].
Value map10() { return Value::filled(Dims(10, 10), -50); }

Value rri(Value allowed, std::vector<Value> excluded, std::vector<Value> rails, std::vector<double> widths) {
    return Value::make_struct({{"region_exclusion_outside_xy_ft", std::move(allowed)},
                               {"region_exclusion_inside_xy_ft", Value::cell_col(std::move(excluded))},
                               {"rail_xy_ft", Value::cell_col(std::move(rails))},
                               {"rail_width_ft", Value::col(widths)}});
}

// The marked bins as rows of '#' (marked) and '.', row j = y bin from the top.
std::vector<std::string> picture(const Value& heatmap) {
    std::vector<std::string> rows;
    for (std::size_t j = heatmap.cols(); j-- > 0;) {
        std::string s;
        for (std::size_t i = 0; i < heatmap.rows(); ++i) s += heatmap.number_at(i + j * heatmap.rows()) >= 0 ? '#' : '.';
        rows.push_back(s);
    }
    return rows;
}

Value apply(const Value& info, const Value& map = map10()) {
    return heatmap_apply_rails_and_regions_info(map, Value::row({0, 0}), Value::scalar(1), info);
}

TEST(HeatmapApplyRailsAndRegions, NothingToApply) {
    const Value m = map10();
    EXPECT_TRUE(apply(Value(), m).identical(m));
    EXPECT_TRUE(apply(rri(Value::zeros(0, 2), {}, {}, {}), m).identical(m));
    EXPECT_EQ(apply(rri(M(5, {2, 2, 2, 6, 7, 6, 7, 2, 2, 2}), {}, {}, {}), Value::zeros(0, 0)).dims(), Dims(0, 0));
}

TEST(HeatmapApplyRailsAndRegions, GridAlignedAllowedArea) {
    // Edges on bin boundaries: every bin inside stays, every bin outside is marked.
    const Value out = apply(rri(M(5, {2, 2, 2, 6, 7, 6, 7, 2, 2, 2}), {}, {}, {}));
    EXPECT_EQ(picture(out), (std::vector<std::string>{"##########", "##########", "##########", "##########",
                                                       "##.....###", "##.....###", "##.....###", "##.....###",
                                                       "##########", "##########"}));
    // Marked bins keep their RSSI under the mark.
    EXPECT_EQ(out.number_at(0), 78);
    EXPECT_EQ(out.number_at(2 + 2 * 10), -50);

    // A map wholly outside the allowed area: every bin raised by 128.
    const Value far = apply(rri(M(5, {20, 20, 20, 30, 30, 30, 30, 20, 20, 20}), {}, {}, {}));
    for (double v : far.to_doubles()) EXPECT_EQ(v, 78);
}

TEST(HeatmapApplyRailsAndRegions, CentresOnBoundaries) {
    // The allowed area's right edge runs through the centres of x bin 7: the centre
    // test keeps them, the edge crossing their area marks them.
    const Value allowed = M(5, {2, 2, 2, 6, 6.5, 6, 6.5, 2, 2, 2});
    const auto outside = heatmap_calc_region_exclusion_outside(heatmap_bin_grid(10, 10, 0, 0, 1), Value());
    EXPECT_EQ(std::count(outside.begin(), outside.end(), 1), 0);
    const Value out = apply(rri(allowed, {}, {}, {}));
    EXPECT_GE(out.number_at(6 + 3 * 10), 0);
    EXPECT_LT(out.number_at(5 + 3 * 10), 0);
    // An excluded area marks bins whose centre lies on its boundary.
    const Value excl = apply(rri(Value(), {M(5, {2.5, 2.5, 2.5, 4.5, 4.5, 4.5, 4.5, 2.5, 2.5, 2.5})}, {}, {}));
    EXPECT_EQ(picture(excl), (std::vector<std::string>{"..........", "..........", "..........", "..........",
                                                        "..........", "..###.....", "..###.....", "..###.....",
                                                        "..........", ".........."}));
    // An empty polygon in the list marks nothing.
    EXPECT_TRUE(apply(rri(Value(), {Value::zeros(0, 2)}, {}, {})).identical(map10()));
}

TEST(HeatmapApplyRailsAndRegions, RailsOfWidthZero) {
    // On the grid line y = 3 the tie goes to the upper y bin; on the lower outer
    // edge to the first; a rail ending on the outer boundary marks the border bin.
    const Value out = apply(rri(Value(), {}, {M(2, {1.5, 3, 4.5, 3}), M(2, {6.5, 0, 8.5, 0}), M(2, {9.5, 7.5, 10, 7.5})},
                                {0, 0, 0}));
    EXPECT_EQ(picture(out), (std::vector<std::string>{"..........", "..........", ".........#", "..........",
                                                       "..........", "..........", ".####.....", "..........",
                                                       "..........", "......###."}));
}

TEST(HeatmapApplyRailsAndRegions, RailBandsAndTheirUnrasterisedSide) {
    // Width 1 around y = 5.3 from x = 2 to 8: the band's long side at y = 6.3
    // crosses y bin 7 without covering its centres.
    const Value forward = apply(rri(Value(), {}, {M(2, {2, 5.3, 8, 5.3})}, {1}));
    const Value backward = apply(rri(Value(), {}, {M(2, {8, 5.3, 2, 5.3})}, {1}));
    auto marked = [](const Value& m, std::size_t i, std::size_t j) { return m.number_at((i - 1) + (j - 1) * 10) >= 0; };
    // The centre test and the rail line agree both ways.
    for (std::size_t i = 3; i <= 8; ++i) {
        EXPECT_TRUE(marked(forward, i, 5) && marked(backward, i, 5) && marked(forward, i, 6) && marked(backward, i, 6));
    }
    // Travelling +x the side at y = 6.3 is the rasterised left side; travelling -x
    // it is the side from the sixth vertex back to the first, which is not.
    EXPECT_TRUE(marked(forward, 5, 7));
    EXPECT_FALSE(marked(backward, 5, 7));
    // The side at y = 4.3 falls in y bin 5, whose centres are inside: no difference there.
    EXPECT_FALSE(marked(forward, 5, 4));
}

TEST(HeatmapApplyRailsAndRegions, MarksOnceAndAgainOnAMarkedMap) {
    const Value both = rri(Value(), {M(5, {0, 0, 0, 4, 4, 4, 4, 0, 0, 0})}, {M(2, {0.5, 1.5, 9.5, 1.5})}, {0});
    const Value once = apply(both);
    EXPECT_EQ(once.number_at(0 + 1 * 10), 78);  // inside the area and on the rail
    EXPECT_EQ(apply(both, once).number_at(0 + 1 * 10), 206);
}

TEST(HeatmapApplyRailsAndRegions, RefusesBadGrids) {
    const Value info = rri(Value(), {}, {M(2, {1, 1, 2, 2})}, {0});
    for (double b : {0.0, -4.0}) {
        EXPECT_EQ(testing::error_id([&] {
                      heatmap_apply_rails_and_regions_info(map10(), Value::row({0, 0}), Value::scalar(b), info);
                  }),
                  "heatmap_apply_rails_and_regions_info02:system");
    }
    EXPECT_EQ(testing::error_id([&] {
                  heatmap_apply_rails_and_regions_info(map10(), Value::row({0, std::nan("")}), Value::scalar(1), info);
              }),
              "heatmap_apply_rails_and_regions_info03:system");
}

// Maps at several places on a lattice of 2-ft bins get the marks they get on
// their own; off the lattice, or with another record, too.
TEST(HeatmapApplyRailsAndRegions, CentreMarksKeptOnALatticeAgree) {
    const Value allowed = M(5, {-3, -3, -3, 30, 31, 30, 31, -3, -3, -3});
    const Value info = rri(allowed, {M(4, {4, 4, 10, 4, 7, 12, 4, 4})},
                           {M(3, {0, 20, 12, 21, 25, 14})}, {3});
    const Value other = rri(allowed, {}, {}, {});
    CentreMarkLattice lattice;
    lattice.start_x = -10;
    lattice.start_y = -8;
    lattice.nx = 30;
    lattice.ny = 25;
    lattice.bin_ft = 2;
    struct Case {
        double sx, sy;
        std::size_t nx, ny;
        const Value* info;
    };
    const Case cases[] = {{-10, -8, 30, 25, &info}, {0, 2, 12, 9, &info},  {30, 32, 10, 1, &info},
                          {-4, 10, 7, 14, &other},  {-4, 10, 7, 14, &info}, {1, 2, 5, 5, &info},
                          {40, 2, 8, 5, &info},     {-12, 0, 3, 3, &info}};
    for (const Case& c : cases) {
        const Value map = Value::filled(Dims(c.nx, c.ny), -60);
        const Value start = Value::row({c.sx, c.sy});
        const Value want = heatmap_apply_rails_and_regions_info(map, start, Value::scalar(2), *c.info);
        const Value got = heatmap_apply_rails_and_regions_info(map, start, Value::scalar(2), *c.info, lattice);
        EXPECT_TRUE(got.identical(want)) << c.sx << " " << c.sy;
    }
    EXPECT_TRUE(lattice.valid);
}

}  // namespace
}  // namespace halqon::geometry
