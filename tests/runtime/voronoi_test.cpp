/*
 * Builds planar Voronoi diagrams with voronoi_2d and checks them against geometry worked out
 * directly from the sites, so no stored diagram is needed for comparison. Sites keeps the
 * coordinates in two parallel vectors whose index is also the region number. The shared check,
 * expect_valid_diagram, asks on_hull by brute force which regions should be open. The tests feed
 * it random and degenerate layouts, then add exact vertex counts, the region of a repeated site
 * and the error raised when the sites span no area.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/predicates.hpp"
#include "runtime/qhull.hpp"

namespace halqon::runtime {
namespace {

struct Sites {
    std::vector<double> x, y;
    void add(double px, double py) {
        x.push_back(px);
        y.push_back(py);
    }
};

bool on_hull(const Sites& s, std::size_t i) {
    // A site is on the hull when some half-plane through it holds every site: test
    // the lines to every other site (small sets only).
    for (std::size_t j = 0; j < s.x.size(); ++j) {
        // A twin of site i gives no direction: orient2d would be zero for every k, and an inner
        // site would pass as a hull site.
        if (s.x[j] == s.x[i] && s.y[j] == s.y[i]) continue;
        // Zero passes on both sides, so a site in the middle of a straight hull edge counts as on
        // the hull too.
        for (int side : {1, -1}) {
            bool all = true;
            for (std::size_t k = 0; k < s.x.size() && all; ++k)
                all = orient2d(s.x[i], s.y[i], s.x[j], s.y[j], s.x[k], s.y[k]) * side >= 0;
            if (all) return true;
        }
    }
    return false;
}

// The diagram's own promises, checked against the sites.
void expect_valid_diagram(const Sites& s, const VoronoiDiagram& d) {
    // The ASSERT checks leave this function at once, which keeps the indexing below within range.
    ASSERT_EQ(d.sites(), s.x.size());
    // Entry 0 stands for the point at infinity; finite vertices start at 1.
    ASSERT_TRUE(std::isinf(d.vertex_x[0]) && std::isinf(d.vertex_y[0]));
    for (std::size_t v = 1; v < d.vertex_x.size(); ++v) ASSERT_TRUE(std::isfinite(d.vertex_x[v]));
    for (std::size_t i = 0; i < d.sites(); ++i) {
        const auto region = d.region(i);
        ASSERT_GE(region.size(), 2u) << "site " << i;
        // Sorting a copy puts repeated corners side by side and index 0 in front, while region
        // keeps the ring order that the turn test needs.
        std::vector<std::size_t> sorted(region.begin(), region.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "site " << i;
        const bool unbounded = sorted.front() == 0;
        EXPECT_EQ(unbounded, on_hull(s, i)) << "site " << i;
        // Every corner is as near to site i as to the nearest of all sites.
        for (std::size_t v : region) {
            if (v == 0) continue;
            const double vx = d.vertex_x[v], vy = d.vertex_y[v];
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < s.x.size(); ++j) nearest = std::min(nearest, std::hypot(s.x[j] - vx, s.y[j] - vy));
            const double own = std::hypot(s.x[i] - vx, s.y[i] - vy);
            // The tolerance grows with the distance but never drops below 1e-9: a corner 30 away
            // from its site may be off by 3e-8.
            EXPECT_NEAR(own, nearest, 1e-9 * std::max(1.0, own)) << "site " << i << " vertex " << v;
        }
        // The finite corners turn one way only (a convex cell), and a bounded cell
        // holds its site.
        std::vector<std::size_t> finite;
        // Start the ring just after infinity, so the finite corners form one open chain: {3, 0, 5,
        // 7} becomes {5, 7, 3}.
        if (unbounded) {
            const auto at = std::find(region.begin(), region.end(), std::size_t{0});
            for (auto it = at + 1; it != region.end(); ++it) finite.push_back(*it);
            for (auto it = region.begin(); it != at; ++it) finite.push_back(*it);
        } else {
            finite.assign(region.begin(), region.end());
        }
        int sense = 0;
        const std::size_t n = finite.size();
        // A closed cell wraps around and tests n corners; an open chain stops at the last full
        // triple. Adding 2 to k, not taking it from n, avoids unsigned wraparound when n is 1.
        for (std::size_t k = 0; k + (unbounded ? 2 : 0) < n; ++k) {
            const std::size_t a = finite[k], b = finite[(k + 1) % n], c = finite[(k + 2) % n];
            const double cross = (d.vertex_x[b] - d.vertex_x[a]) * (d.vertex_y[c] - d.vertex_y[a]) -
                                 (d.vertex_y[b] - d.vertex_y[a]) * (d.vertex_x[c] - d.vertex_x[a]);
            const int t = cross > 0 ? 1 : cross < 0 ? -1 : 0;
            // The first real turn fixes the direction, so clockwise and counterclockwise rings are
            // both accepted, and straight corners decide nothing.
            if (t != 0 && sense == 0) sense = t;
            EXPECT_TRUE(t == 0 || t == sense) << "site " << i << " turns both ways";
        }
        if (!unbounded) {
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t a = finite[k], b = finite[(k + 1) % n];
                const double cross = (d.vertex_x[b] - d.vertex_x[a]) * (s.y[i] - d.vertex_y[a]) -
                                     (d.vertex_y[b] - d.vertex_y[a]) * (s.x[i] - d.vertex_x[a]);
                // Multiplying by sense makes the inner side positive for either direction. A cell
                // with no turn at all has sense 0 and fails here.
                EXPECT_GT(cross * sense, 0) << "site " << i << " outside its cell";
            }
        }
    }
}

TEST(Voronoi, RandomLatticeAndCocircularSetsKeepTheirPromises) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-500, 500);
    Sites random;
    for (int i = 0; i < 300; ++i) random.add(u(rng), u(rng));
    // The square lattice puts four sites on each smallest circle; far_away repeats a staggerless
    // lattice at large offsets, where coordinates have fewer digits left for small differences.
    Sites square, hex, far_away;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j) {
            square.add(10.0 * i, 10.0 * j);
            hex.add(17.32 * i + (j % 2 ? 8.66 : 0), 15.0 * j);
            far_away.add(6e6 + 51.96 * i, 2e6 + 45.0 * j);
        }
    Sites ring;  // a regular 12-gon and its centre
    for (int k = 0; k < 12; ++k) ring.add(30 * std::cos(k * 0.5235987755982988), 30 * std::sin(k * 0.5235987755982988));
    ring.add(0, 0);
    for (const Sites* s : {&random, &square, &hex, &far_away, &ring}) {
        SCOPED_TRACE(s->x.size());
        expect_valid_diagram(*s, voronoi_2d(s->x, s->y));
    }
}

TEST(Voronoi, CocircularSitesShareOneVertex) {
    // 3 x 3 lattice: the centre cell is a square of four corners, each shared by
    // four sites; the corner site meets the centre in one vertex only.
    Sites s;
    // Site (i, j) gets index 3 * i + j, so the centre (1, 1) is region 4.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s.add(i, j);
    const VoronoiDiagram d = voronoi_2d(s.x, s.y);
    expect_valid_diagram(s, d);
    // Four finite vertices, one per lattice square, plus entry 0 for infinity.
    EXPECT_EQ(d.vertex_x.size(), 5u);
    const auto centre = d.region(4);
    ASSERT_EQ(centre.size(), 4u);
    for (std::size_t v : centre) {
        // The corners lie at 0.5 or 1.5, which doubles hold exactly, so no tolerance is used.
        EXPECT_EQ(std::fabs(d.vertex_x[v] - 1), 0.5);
        EXPECT_EQ(std::fabs(d.vertex_y[v] - 1), 0.5);
        std::size_t sharing = 0;
        for (std::size_t i = 0; i < 9; ++i) sharing += std::count(d.region(i).begin(), d.region(i).end(), v);
        EXPECT_EQ(sharing, 4u);
    }

    // Four sites on one circle: one vertex at the centre, four unbounded regions.
    const std::vector<double> cx{5, 0, -5, 0}, cy{0, 5, 0, -5};
    const VoronoiDiagram c = voronoi_2d(cx, cy);
    ASSERT_EQ(c.vertex_x.size(), 2u);
    EXPECT_NEAR(c.vertex_x[1], 0, 1e-12);
    EXPECT_NEAR(c.vertex_y[1], 0, 1e-12);
    for (std::size_t i = 0; i < 4; ++i) {
        std::vector<std::size_t> r(c.region(i).begin(), c.region(i).end());
        std::sort(r.begin(), r.end());
        EXPECT_EQ(r, (std::vector<std::size_t>{0, 1}));
    }
}

TEST(Voronoi, ARepeatedSiteGetsItsTwinsRegion) {
    Sites s;
    // Shifting the row j == 1 by 3 turns the squares into slanted parallelograms, whose four
    // corners no longer share a circle.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s.add(10.0 * i + (j == 1 ? 3 : 0), 10.0 * j);
    s.add(s.x[4], s.y[4]);
    s.add(s.x[0], s.y[0] + 1e-13);  // within the tolerance of site 0
    const VoronoiDiagram d = voronoi_2d(s.x, s.y);
    // Compares length, corners and their order, so a twin whose ring starts at another corner
    // would not match.
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(d.region(a).begin(), d.region(a).end(), d.region(b).begin(), d.region(b).end());
    };
    EXPECT_TRUE(same(9, 4));
    EXPECT_TRUE(same(10, 0));
    EXPECT_GE(d.region(9).size(), 4u);
}

TEST(Voronoi, SitesThatSpanNoAreaRaise) {
    const double inf = std::numeric_limits<double>::infinity();
    // Entries pair up by index with ys: four sites on a line, two places each given twice, two
    // sites, none, a NaN, and an infinity.
    const std::vector<std::vector<double>> xs{{0, 1, 2, 3}, {0, 0, 1, 1}, {1, 2}, {}, {0, 1, 2}, {inf, 0, 1, 0}};
    const std::vector<std::vector<double>> ys{{0, 2, 4, 6}, {0, 0, 1, 1}, {1, 2}, {}, {0, 1, std::nan("")}, {0, 0, 1, 1}};
    for (std::size_t k = 0; k < xs.size(); ++k) {
        try {
            voronoi_2d(xs[k], ys[k]);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "case " << k;
        } catch (const EngineError& e) {
            EXPECT_EQ(e.identifier(), "runtime_qhull01:system") << "case " << k;
        }
    }
    // The tiny y does not flatten this triangle: (0, 0), (0, 1) and (1, 1e-300) enclose an area of
    // about 0.5.
    EXPECT_TRUE(points_span_area(std::vector<double>{0, 0, 1}, std::vector<double>{0, 1, 1e-300}));
    EXPECT_FALSE(points_span_area(std::vector<double>{2, 2, 2}, std::vector<double>{1, 1, 1}));
}

}  // namespace
}  // namespace halqon::runtime
