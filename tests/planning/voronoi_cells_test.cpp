#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "geometry/ispolycw.hpp"
#include "planning/random_floors.hpp"
#include "planning/voronoi_cells.hpp"
#include "runtime/error.hpp"
#include "runtime/predicates.hpp"

namespace halqon::planning {
namespace {

using Neighbours = std::vector<std::vector<std::size_t>>;

Outline rectangle(double x0, double y0, double x1, double y1) {
    return Outline({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}});
}

// A U whose notch, x in (30, 70) above y = 30, is not floor.
Outline u_floor() {
    return Outline({{0, 0}, {0, 100}, {30, 100}, {30, 30}, {70, 30}, {70, 100}, {100, 100}, {100, 0}, {0, 0}});
}

std::size_t contours(const PointList& xy) {
    if (xy.empty()) return 0;
    return 1 + static_cast<std::size_t>(std::count_if(xy.begin(), xy.end(), is_separator));
}

// The area a clockwise contour list encloses, contour by contour.
double area(const PointList& xy) {
    double total = 0;
    std::vector<double> x, y;
    for (std::size_t k = 0; k <= xy.size(); ++k) {
        if (k == xy.size() || is_separator(xy[k])) {
            total -= geometry::signed_area(x, y);
            x.clear();
            y.clear();
        } else {
            x.push_back(xy[k].x);
            y.push_back(xy[k].y);
        }
    }
    return total;
}

TEST(VoronoinSafe, SmallSetsGetTheFixedForm) {
    for (std::size_t n = 0; n <= 3; ++n) {
        PointList xy;
        for (std::size_t i = 0; i < n; ++i) xy.push_back({2.0 * static_cast<double>(i), 6.0});
        const VoronoiDiagram d = voronoin_safe(xy);
        ASSERT_EQ(d.vertex_x.size(), 2u);
        ASSERT_EQ(d.sites(), n);
        if (n == 0) {
            EXPECT_TRUE(std::isnan(d.vertex_x[0]) && std::isnan(d.vertex_y[1]));
            continue;
        }
        const double mx = static_cast<double>(n - 1);
        EXPECT_EQ(d.vertex_x[0], mx * 1.0000000001);
        EXPECT_EQ(d.vertex_x[1], mx * 0.9999999999);
        EXPECT_EQ(d.vertex_y[0], 6);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(std::vector<std::size_t>(d.region(i).begin(), d.region(i).end()), (std::vector<std::size_t>{0, 1}));
    }
    // The value form: 1-based, row 1 the vertex at infinity.
    const auto [vertices, cells] = voronoin_safe_value(to_value({{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 4}}));
    EXPECT_TRUE(std::isinf(vertices.number_at(0)) && std::isinf(vertices.number_at(vertices.rows())));
    ASSERT_EQ(cells.numel(), 5u);
    const runtime::Value& centre = cells.cell_at(4);
    EXPECT_EQ(centre.numel(), 4u);
    for (std::size_t k = 0; k < centre.numel(); ++k) EXPECT_GE(centre.number_at(k), 2);
    const auto [fixed_vertices, fixed_cells] = voronoin_safe_value(to_value({{3, 3}}));
    EXPECT_EQ(fixed_cells.cell_at(0).number_at(1), 2);
}

TEST(NeighbourList, SmallSetsLatticeAndTheVertexAtInfinity) {
    // Two or three APs: every other one within 2R; one AP alone has none.
    EXPECT_EQ(ap_compute_neighbor_list(3, {{0, 0}, {10, 0}, {50, 0}}, 10), (Neighbours{{1}, {0}, {}}));
    EXPECT_EQ(ap_compute_neighbor_list(2, {{0, 0}, {10, 0}, {5, 5}}, 10), (Neighbours{{1, 2}, {0, 2}}));
    EXPECT_EQ(ap_compute_neighbor_list(1, {{4, 4}}, 10), (Neighbours{{}}));
    EXPECT_TRUE(ap_compute_neighbor_list(0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 3}}, 10).empty());

    // 3 x 3 lattice, site 3 * i + j at (10 i, 10 j): diagonal sites share only a
    // vertex and are no neighbours; the centre has four.
    PointList lattice;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) lattice.push_back({10.0 * i, 10.0 * j});
    const Neighbours all = ap_compute_neighbor_list(9, lattice, 100);
    EXPECT_EQ(all[4], (std::vector<std::size_t>{1, 3, 5, 7}));
    EXPECT_EQ(all[0], (std::vector<std::size_t>{1, 3}));
    // The edge site (0, 10) also has (10, 0) and (10, 20): their regions hold the
    // vertex where its infinite edges start, and the vertex at infinity.
    EXPECT_EQ(all[1], (std::vector<std::size_t>{0, 2, 3, 4, 5}));
    // 2R inclusive: at R = 5 the neighbours 10 ft away stay.
    EXPECT_EQ(ap_compute_neighbor_list(5, lattice, 5)[4], (std::vector<std::size_t>{1, 3, 5, 7}));
    EXPECT_EQ(ap_compute_neighbor_list(5, lattice, 4.999)[4], (std::vector<std::size_t>{}));

    // Four sites on one circle: every region runs off to infinity beside the one
    // centre vertex, so the opposite sites, which meet only there, are neighbours.
    EXPECT_EQ(ap_compute_neighbor_list(1, {{5, 0}, {0, 5}, {-5, 0}, {0, -5}}, 100)[0],
              (std::vector<std::size_t>{1, 2, 3}));
}

TEST(NeighbourList, AgreesWithTheDelaunayEdgesOfInteriorSites) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 400);
    PointList xy;
    std::vector<double> x, y;
    for (int i = 0; i < 120; ++i) {
        xy.push_back({u(rng), u(rng)});
        x.push_back(xy.back().x);
        y.push_back(xy.back().y);
    }
    std::vector<std::set<std::size_t>> edges(xy.size());
    for (const auto& t : runtime::delaunay_2d(x, y))
        for (int k = 0; k < 3; ++k) {
            edges[t[k]].insert(t[(k + 1) % 3]);
            edges[t[(k + 1) % 3]].insert(t[k]);
        }
    const double r = 40;
    const Neighbours got = ap_compute_neighbor_list(xy.size(), xy, r);
    std::vector<std::size_t> hull = runtime::convex_hull_2d(x, y);
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (std::find(hull.begin(), hull.end(), i) != hull.end()) continue;
        std::vector<std::size_t> want;
        for (std::size_t j : edges[i])
            if (point_distance(xy[i], xy[j]) <= 2 * r) want.push_back(j);
        EXPECT_EQ(got[i], want) << "site " << i;
    }
    // Perimeter APs after the interior ones count as neighbours too.
    const Neighbours first = ap_compute_neighbor_list(1, xy, r);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], got[0]);
}

TEST(NeighbourList, SitesOnOneLineAndRepeatedSites) {
    // A corridor row: next to each other along the line, within 2R.
    const PointList row{{112.5, 10}, {37.5, 10}, {262.5, 10}, {187.5, 10}};
    EXPECT_EQ(ap_compute_neighbor_list(4, row, 40), (Neighbours{{1, 3}, {0}, {3}, {0, 2}}));
    EXPECT_EQ(ap_compute_neighbor_list(4, row, 37), (Neighbours{{}, {}, {}, {}}));
    // A slanted line, and a repeated position on it.
    const PointList slanted{{0, 0}, {3, 4}, {6, 8}, {3, 4}, {9, 12}};
    EXPECT_EQ(ap_compute_neighbor_list(5, slanted, 10), (Neighbours{{1, 3}, {0, 2, 3}, {1, 3, 4}, {0, 1, 2}, {2}}));
    // On one line only up to rounding, which Qhull takes for flat; and a steep
    // line whose x order is not its order along the line.
    const PointList nearly{{23.301408520560919, 10.000000000000002}, {98.301408520560926, 10.000000000000002},
                           {187.5, 10}, {248.30140852056093, 10.000000000000002}};
    EXPECT_EQ(ap_compute_neighbor_list(4, nearly, 50), (Neighbours{{1}, {0, 2}, {1, 3}, {2}}));
    const PointList steep{{2e-12, 0}, {0, 10}, {1e-12, 20}, {3e-12, 30}};
    EXPECT_EQ(ap_compute_neighbor_list(4, steep, 10), (Neighbours{{1}, {0, 2}, {1, 3}, {2}}));
    // Every site at one position.
    EXPECT_EQ(ap_compute_neighbor_list(2, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 10), (Neighbours{{1, 2, 3}, {0, 2, 3}}));
    // A repeat off any line shares its twin's region: the two are neighbours and
    // have the same other neighbours.
    PointList twins;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) twins.push_back({10.0 * i, 10.0 * j});
    twins.push_back({10, 10});
    const Neighbours n = ap_compute_neighbor_list(10, twins, 100);
    EXPECT_EQ(n[4], (std::vector<std::size_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(n[9], (std::vector<std::size_t>{1, 3, 4, 5, 7}));
}

TEST(VoronoiVertex, RegionsClippedToTheFloor) {
    const Outline floor = rectangle(0, 0, 100, 80);
    EXPECT_TRUE(voronoi_vertex({}, floor).empty());
    // One site: its region among the far points holds the whole floor.
    auto cells = voronoi_vertex({{50, 40}}, floor);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].size(), 4u);
    EXPECT_DOUBLE_EQ(area(cells[0]), 8000);
    // Two sites split it at x = 50; a third far away misses the floor.
    cells = voronoi_vertex({{25, 40}, {75, 40}, {900, 900}}, floor);
    EXPECT_DOUBLE_EQ(area(cells[0]), 4000);
    EXPECT_DOUBLE_EQ(area(cells[1]), 4000);
    EXPECT_TRUE(cells[2].empty());
    // A concave floor cuts the region of a site above its notch in two.
    cells = voronoi_vertex({{50, 80}, {50, 10}}, u_floor());
    EXPECT_EQ(contours(cells[0]), 2u);
    EXPECT_DOUBLE_EQ(area(cells[0]), 2 * 30 * 55);
    EXPECT_EQ(contours(cells[1]), 1u);
    // Negative coordinates, a site at the origin, a site near the origin of a
    // larger floor and a floor far from the origin all get bounded regions.
    const struct {
        PointList sites;
        Outline floor;
        double area;
    } far_cases[] = {
        {{{-400, -300}, {-100, -300}}, rectangle(-500, -400, -1, -1), 250.0 * 399.0},
        {{{0, 0}}, rectangle(-40, -40, 40, 40), 6400},
        {{{0.05, 0}}, rectangle(-40, -40, 40, 40), 6400},
        {{{6e5 + 10, 2e5 + 10}, {6e5 + 30, 2e5 + 10}}, rectangle(6e5, 2e5, 6e5 + 40, 2e5 + 20), 400},
    };
    for (const auto& c : far_cases) {
        cells = voronoi_vertex(c.sites, c.floor);
        EXPECT_NEAR(area(cells[0]), c.area, 1e-6 * c.area);
    }
}

TEST(VoronoiVertex, AFloorFarFromTheOriginKeepsItsRegions) {
    // A 5 x 4 hexagonal lattice on its floor, at the origin and moved by (6e6, 2e6):
    // the regions keep their areas and still tile the floor.
    const auto regions = [](double dx, double dy) {
        PointList sites;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i) sites.push_back({dx + 30 + 51.96 * i + (j % 2 ? 25.98 : 0), dy + 25 + 45.0 * j});
        return voronoi_vertex(sites, rectangle(dx, dy, dx + 260, dy + 180));
    };
    const auto home = regions(0, 0), away = regions(6e6, 2e6);
    ASSERT_EQ(away.size(), 20u);
    double total = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_NEAR(area(away[i]), area(home[i]), 1e-6 * area(home[i])) << "site " << i;
        total += area(away[i]);
    }
    EXPECT_NEAR(total, 260.0 * 180.0, 1e-3);
}

TEST(NeighbourList, NonFiniteSitesRaise) {
    try {
        ap_compute_neighbor_list(1, {{0, 0}, {1, 0}, {2, 0}, {std::nan(""), 0}}, 10);
        FAIL();
    } catch (const runtime::EngineError& e) {
        EXPECT_EQ(e.identifier(), "runtime_qhull01:system");
    }
}

TEST(FarPoints, CentredOnTheFloorInTheirOrder) {
    const Outline floor = rectangle(-40, -40, 40, 40);
    const auto f = far_points({{0.05, 0}}, floor);
    EXPECT_EQ(f[0], (PointXY{4000, 4000}));
    EXPECT_EQ(f[1], (PointXY{4000, -4000}));
    EXPECT_EQ(f[2], (PointXY{-4000, 4000}));
    EXPECT_EQ(f[3], (PointXY{-4000, -4000}));
    const auto g = far_points({{150, 20}}, rectangle(100, 0, 120, 10));
    EXPECT_EQ(g[0], (PointXY{110 + 4000, 5 + 4000}));
    EXPECT_EQ(g[3], (PointXY{110 - 4000, 5 - 4000}));
}

}  // namespace
}  // namespace halqon::planning

namespace halqon::planning {
namespace {

// Regions clipped on demand are voronoi_vertex's, asked for in any order; sites
// whose regions the clipper cannot take (coordinates beyond its range) fail
// with voronoi_vertex's error, before any region is asked for.
TEST(VoronoiRegions, TheRegionsOfVoronoiVertex) {
    const Outline floor = rectangle(0, 0, 100, 80);
    const PointList sites{{25, 40}, {75, 40}, {900, 900}, {50, 75}, {10, 5}};
    const std::vector<PointList> all = voronoi_vertex(sites, floor);
    VoronoiRegions lazy(sites, floor);
    ASSERT_EQ(lazy.size(), all.size());
    for (std::size_t k : {3u, 0u, 4u, 1u, 2u, 0u}) EXPECT_EQ(lazy.region(k), all[k]) << "region " << k;
    EXPECT_EQ(VoronoiRegions({}, floor).size(), 0u);

    const PointList beyond{{25, 40}, {75, 40}, {2e12, 40}};
    std::string want, got;
    try {
        voronoi_vertex(beyond, floor);
    } catch (const runtime::EngineError& e) {
        want = e.message();
    }
    try {
        VoronoiRegions eager(beyond, floor);
    } catch (const runtime::EngineError& e) {
        got = e.message();
    }
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace halqon::planning

namespace halqon::planning {
namespace {

bool same_bits(const PointList& a, const PointList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a[i].x) != std::bit_cast<std::uint64_t>(b[i].x) ||
            std::bit_cast<std::uint64_t>(a[i].y) != std::bit_cast<std::uint64_t>(b[i].y))
            return false;
    return true;
}

// Neighbourhoods on random long floors that differ by one site share most
// regions: through one memo, each region, asked for in a shuffled order, is
// voronoi_vertex's to the bit, whether it was clipped or kept.
TEST(VoronoiRegions, RegionsKeptInAMemoAreTheClippedOnes) {
    std::size_t hits = 0, asked = 0;
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        testing::Draw d(seed);
        const Outline floor(testing::validated(testing::random_floor(d, seed)));
        PointList sites = testing::sites_for(d, floor);
        // The sites nearest some point of the floor, as one AP's neighbourhood.
        const PointXY centre = sites[d.below(sites.size())];
        std::sort(sites.begin(), sites.end(),
                  [&](PointXY a, PointXY b) { return point_distance(a, centre) < point_distance(b, centre); });
        sites.resize(std::min<std::size_t>(sites.size(), 12 + d.below(12)));
        RegionClipMemo memo;
        for (int drop = -1; drop < 4; ++drop) {
            PointList set = sites;
            if (drop >= 0) set.erase(set.begin() + static_cast<std::ptrdiff_t>(d.below(set.size())));
            const std::vector<PointList> want = voronoi_vertex(set, floor);
            VoronoiRegions lazy(set, floor, &memo);
            ASSERT_TRUE(lazy.quiet());
            std::vector<std::size_t> order(set.size());
            for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
            std::shuffle(order.begin(), order.end(), std::mt19937(seed * 10 + static_cast<std::uint32_t>(drop + 1)));
            for (std::size_t k : order) {
                ++asked;
                EXPECT_TRUE(same_bits(lazy.region(k), want[k])) << "floor seed " << seed << ", set " << drop << ", region " << k;
            }
        }
        hits += memo.hits;
    }
    // Enough regions come from the memo, or this compares clipping with itself.
    EXPECT_GT(hits * 4, asked) << hits << " of " << asked;
}

// A scope serves its own outline only, the outermost of nested ones for the
// same outline, and nothing once it is gone.
TEST(VoronoiRegions, AClipScopeServesItsOutline) {
    const Outline floor = rectangle(0, 0, 100, 80), other = rectangle(0, 0, 50, 50);
    EXPECT_EQ(RegionClipScope::memo_for(floor), nullptr);
    const PointList sites{{25, 40}, {75, 40}, {50, 75}, {10, 5}};
    {
        const RegionClipScope outer(floor);
        RegionClipMemo* memo = RegionClipScope::memo_for(floor);
        ASSERT_NE(memo, nullptr);
        EXPECT_EQ(RegionClipScope::memo_for(other), nullptr);
        {
            const RegionClipScope inner(floor), beside(other);
            EXPECT_EQ(RegionClipScope::memo_for(floor), memo);
            EXPECT_NE(RegionClipScope::memo_for(other), nullptr);
            EXPECT_NE(RegionClipScope::memo_for(other), memo);
            // A memo given is set aside for the scope's.
            RegionClipMemo given;
            VoronoiRegions lazy(sites, floor, &given);
            for (std::size_t k = 0; k < sites.size(); ++k) lazy.region(k);
            EXPECT_TRUE(given.clipped.empty());
        }
        EXPECT_EQ(RegionClipScope::memo_for(other), nullptr);
        EXPECT_EQ(memo->clipped.size(), sites.size());
        // Again: every region from the memo, as voronoi_vertex clips it.
        const std::vector<PointList> want = voronoi_vertex(sites, floor);
        VoronoiRegions again(sites, floor);
        for (std::size_t k = 0; k < sites.size(); ++k) EXPECT_TRUE(same_bits(again.region(k), want[k])) << k;
        EXPECT_EQ(memo->hits, sites.size());
    }
    EXPECT_EQ(RegionClipScope::memo_for(floor), nullptr);
}

}  // namespace
}  // namespace halqon::planning
