#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/qhull.hpp"

namespace halqon::runtime {
namespace {

TEST(Qhull, HullIsCounterclockwiseFromTheLowestLeftVertex) {
    // A square with an interior point and a point on an edge.
    const std::vector<double> x{2, 0, 2, 0, 1, 1};
    const std::vector<double> y{2, 2, 0, 0, 1, 0};
    EXPECT_EQ(convex_hull_2d(x, y), (std::vector<std::size_t>{3, 2, 0, 1}));
}

TEST(Qhull, DegenerateInputRaisesAnEngineError) {
    const std::vector<double> line_x{0, 1, 2, 3}, line_y{0, 1, 2, 3};
    try {
        convex_hull_2d(line_x, line_y);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), kQhullErrorId);
    }
    const std::vector<double> two{0, 1};
    EXPECT_THROW(delaunay_2d(two, two), EngineError);
    const std::vector<double> nan_x{0, 1, std::nan("")}, nan_y{0, 0, 1};
    EXPECT_THROW(convex_hull_2d(nan_x, nan_y), EngineError);
}

TEST(Qhull, DelaunayOfASquareWithCentreHasFourTriangles) {
    const std::vector<double> x{0, 2, 2, 0, 1}, y{0, 0, 2, 2, 1};
    const auto tri = delaunay_2d(x, y);
    ASSERT_EQ(tri.size(), 4u);
    double area = 0;
    for (const auto& t : tri) {
        const double a = (x[t[1]] - x[t[0]]) * (y[t[2]] - y[t[0]]) - (y[t[1]] - y[t[0]]) * (x[t[2]] - x[t[0]]);
        EXPECT_GT(a, 0);
        area += a / 2;
    }
    EXPECT_DOUBLE_EQ(area, 4.0);
    // A cocircular square is split into two triangles.
    EXPECT_EQ(delaunay_2d(std::vector<double>{0, 1, 1, 0}, std::vector<double>{0, 0, 1, 1}).size(), 2u);
}


// The same diagram, to the last bit of every vertex.
// Qhull's error text names a run id drawn from the clock's second when its
// context was set up; two contexts set up in different seconds differ there.
std::string without_run_id(std::string text) {
    const std::string tag = "run-id ";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + tag.size())) {
        std::size_t end = at + tag.size();
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        text.erase(at + tag.size(), end - at - tag.size());
    }
    return text;
}

void expect_same_diagram(const VoronoiDiagram& got, const VoronoiDiagram& want, const std::string& what) {
    ASSERT_EQ(got.vertex_x.size(), want.vertex_x.size()) << what;
    for (std::size_t v = 0; v < got.vertex_x.size(); ++v) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.vertex_x[v]), std::bit_cast<std::uint64_t>(want.vertex_x[v]))
            << what << " vertex " << v;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.vertex_y[v]), std::bit_cast<std::uint64_t>(want.vertex_y[v]))
            << what << " vertex " << v;
    }
    EXPECT_EQ(got.region_start, want.region_start) << what;
    EXPECT_EQ(got.region_vertex, want.region_vertex) << what;
}

// Site sets of the kinds the planner builds: a few APs with four far points,
// lattices, points on one circle, repeats, near-repeats and sets that fail.
std::vector<std::pair<std::vector<double>, std::vector<double>>> site_table() {
    std::mt19937 rng(77);
    const auto unit = [&] { return static_cast<double>(rng() >> 5) / 134217728.0; };
    std::vector<std::pair<std::vector<double>, std::vector<double>>> table;
    for (int c = 0; c < 120; ++c) {
        std::vector<double> x, y;
        const int kind = c % 6;
        const int n = 4 + static_cast<int>(rng() % 30);
        const double ox = 4000 * (unit() - 0.5), oy = 4000 * (unit() - 0.5), scale = 1 + 300 * unit();
        if (kind == 0 || kind == 1) {
            // An AP, its neighbours and the far points that bound every region.
            for (int i = 0; i < n % 9 + 1; ++i) {
                x.push_back(ox + scale * (unit() - 0.5));
                y.push_back(oy + scale * (unit() - 0.5));
            }
            const double f = 100 * scale;
            for (double sx : {1.0, -1.0})
                for (double sy : {1.0, -1.0}) {
                    x.push_back(ox + sx * f);
                    y.push_back(oy + sy * f);
                }
        } else if (kind == 2) {
            // A stretched hexagonal lattice.
            const int cols = 2 + n % 7, rows = 2 + n % 5;
            for (int i = 0; i < cols; ++i)
                for (int j = 0; j < rows; ++j) {
                    x.push_back(ox + scale * (i + (j % 2) * 0.5));
                    y.push_back(oy + scale * 0.87 * j);
                }
        } else if (kind == 3) {
            // On one circle, with the centre sometimes.
            for (int i = 0; i < n; ++i) {
                x.push_back(ox + scale * std::cos(2 * M_PI * i / n));
                y.push_back(oy + scale * std::sin(2 * M_PI * i / n));
            }
            if (c % 4 == 1) {
                x.push_back(ox);
                y.push_back(oy);
            }
        } else if (kind == 4) {
            // Repeats and near-repeats.
            for (int i = 0; i < n; ++i) {
                x.push_back(ox + std::round(4 * unit()) * scale);
                y.push_back(oy + std::round(4 * unit()) * scale + (i % 3 == 0 ? 1e-13 * scale : 0));
            }
        } else {
            // On one line (fails), or all at one point but one.
            for (int i = 0; i < n; ++i) {
                x.push_back(ox + i * scale);
                y.push_back(oy + (c % 4 == 1 && i == n - 1 ? 0.5 : 2 * i * scale));
            }
        }
        table.emplace_back(std::move(x), std::move(y));
    }
    return table;
}

// The diagram (or the failure) of the reused context against a fresh one's,
// counted as built or failed.
void compare_with_fresh(const std::vector<double>& x, const std::vector<double>& y, const std::string& what,
                        std::size_t& built, std::size_t& failed) {
    std::optional<VoronoiDiagram> want;
    std::string want_error;
    try {
        want = voronoi_2d_fresh(x, y);
    } catch (const EngineError& e) {
        want_error = e.identifier() + " " + e.message();
    }
    try {
        const VoronoiDiagram got = voronoi_2d(x, y);
        ASSERT_TRUE(want) << what << ": fresh context failed with " << want_error;
        expect_same_diagram(got, *want, what);
        ++built;
    } catch (const EngineError& e) {
        EXPECT_FALSE(want) << what;
        EXPECT_EQ(without_run_id(e.identifier() + " " + e.message()), without_run_id(want_error)) << what;
        ++failed;
    }
}

// The context that outlives one diagram gives what a fresh one gives, also
// after a failure, on every thread.
TEST(Qhull, ReusedContextGivesTheDiagramOfAFreshOneBitForBit) {
    const auto table = site_table();
    const auto compare_all = [&](const char* where) {
        std::size_t built = 0, failed = 0;
        for (int round = 0; round < 2; ++round) {
            for (std::size_t c = 0; c < table.size(); ++c) {
                const auto& [x, y] = table[c];
                const std::string what = std::string(where) + " case " + std::to_string(c);
                compare_with_fresh(x, y, what, built, failed);
            }
        }
        EXPECT_GT(built, failed) << where;
        EXPECT_GT(failed, 0u) << where;
    };
    compare_all("main thread");
    std::thread other([&] { compare_all("second thread"); });
    other.join();
}

// A kept diagram is the one a fresh context gives for the same site bits: asked
// for again, in a nested scope, for sites one ulp or one sign of zero apart,
// and where the sites fail (which is never kept).
TEST(Qhull, KeptDiagramsAreThoseOfAFreshContextForTheSameSiteBits) {
    std::vector<std::pair<std::vector<double>, std::vector<double>>> table;
    for (const auto& [x, y] : site_table()) {
        table.emplace_back(x, y);
        std::vector<double> nudged = x;
        nudged[nudged.size() / 2] = std::nextafter(nudged[nudged.size() / 2], INFINITY);
        table.emplace_back(nudged, y);
        nudged = y;
        nudged.back() = std::nextafter(nudged.back(), -INFINITY);
        table.emplace_back(x, nudged);
    }
    // Sites at the origin with +0 and -0 are one point to Qhull, not to the memo.
    const std::vector<double> zx{0, 1, 0, 1, 0.5}, zy{0, 0, 1, 1, 0.25};
    std::vector<double> nx = zx;
    nx[0] = -0.0;
    table.emplace_back(zx, zy);
    table.emplace_back(nx, zy);

    const VoronoiMemoScope scope;
    std::size_t built = 0, failed = 0;
    for (int round = 0; round < 3; ++round) {
        const std::optional<VoronoiMemoScope> inner = round == 1 ? std::optional<VoronoiMemoScope>(std::in_place)
                                                                 : std::nullopt;
        for (std::size_t c = 0; c < table.size(); ++c) {
            const auto& [x, y] = table[c];
            const std::string what = "round " + std::to_string(round) + " case " + std::to_string(c);
            compare_with_fresh(x, y, what, built, failed);
        }
    }
    EXPECT_GT(built, failed);
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace halqon::runtime
