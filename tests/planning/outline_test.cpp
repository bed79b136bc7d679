// The outline's prepared intersection against the clipper run on the whole
// outline: every region the planner clips, on floors of long wavy sides,
// concave stars, notched rectangles and combs (all of them long enough to be
// prepared), must come back vertex for vertex.
#include "planning/outline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "planning/random_floors.hpp"
#include "planning/voronoi_cells.hpp"

namespace halqon::planning {
namespace {

using testing::Draw;
using testing::random_floor;
using testing::sites_for;
using testing::validated;

struct Tally {
    std::size_t regions = 0, shortcuts = 0;
};

void expect_same_clips(const Outline& outline, const PointList& sites, const std::string& what, Tally& tally) {
    const VoronoiDiagram d = voronoin_safe(with_far_points(sites, outline));
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const runtime::Value region = to_value(region_polygon(d, i));
        const runtime::Value fast = outline.clip().intersect(region);
        const runtime::Value whole = outline.clip().intersect_whole(region);
        ++tally.regions;
        tally.shortcuts += outline.clip().takes_part(region);
        ASSERT_TRUE(fast.identical(whole)) << what << ", region of site " << i;
    }
}

TEST(OutlineClip, SameRegionsAsTheWholeOutline) {
    Tally tally;
    for (std::uint32_t seed = 1; seed <= 64; ++seed) {
        Draw d(seed);
        const Outline outline(validated(random_floor(d, seed)));
        const std::string what = "floor seed " + std::to_string(seed);
        const PointList sites = sites_for(d, outline);
        expect_same_clips(outline, sites, what + ", all sites", tally);
        if (HasFatalFailure()) return;
        // Small neighbourhoods, as the pruning clips them: a site and those nearest it.
        for (int t = 0; t < 6; ++t) {
            const PointXY c = sites[d.below(sites.size())];
            PointList near = sites;
            std::sort(near.begin(), near.end(), [&](PointXY a, PointXY b) { return point_distance(a, c) < point_distance(b, c); });
            near.resize(std::min<std::size_t>(near.size(), 4 + d.below(20)));
            expect_same_clips(outline, near, what + ", neighbourhood " + std::to_string(t), tally);
            if (HasFatalFailure()) return;
        }
    }
    // The shortcut must be what runs, or this compares the whole outline with itself.
    EXPECT_GT(tally.shortcuts * 2, tally.regions) << tally.shortcuts << " of " << tally.regions;
    std::printf("%zu of %zu regions clipped against a part of the outline\n", tally.shortcuts, tally.regions);
}


// A vertex the prepared outline reports as surely kept must be a vertex of the
// whole-outline clip, to the bit. Asked of every vertex of the outline for
// every region of small neighbourhoods (those near a region's edges or next to
// a vertex outside are refused) and of points just off them, which no clip
// holds.
TEST(OutlineClip, SurelyKeptVerticesAreVerticesOfTheWholeClip) {
    std::size_t asked = 0, kept = 0;
    for (std::uint32_t seed = 1; seed <= 64; ++seed) {
        Draw d(seed);
        const Outline outline(validated(random_floor(d, seed)));
        const PointList sites = sites_for(d, outline);
        std::vector<double> x, y;
        for (PointXY p : outline.points()) {
            x.push_back(p.x);
            y.push_back(p.y);
            x.push_back(p.x + 0x1p-20);  // a point of the clipper's grid next to the vertex
            y.push_back(p.y);
        }
        for (int t = 0; t < 8; ++t) {
            const PointXY c = sites[d.below(sites.size())];
            PointList near = sites;
            std::sort(near.begin(), near.end(), [&](PointXY a, PointXY b) { return point_distance(a, c) < point_distance(b, c); });
            near.resize(std::min<std::size_t>(near.size(), 2 + d.below(12)));
            const VoronoiDiagram diagram = voronoin_safe(with_far_points(near, outline));
            for (std::size_t i = 0; i < near.size(); ++i) {
                const runtime::Value region = to_value(region_polygon(diagram, i));
                const std::vector<std::uint8_t> sure = outline.clip().surely_keeps(region, x, y);
                ASSERT_EQ(sure.size(), x.size());
                const PointList whole = points_from_value(outline.clip().intersect_whole(region));
                for (std::size_t j = 0; j < x.size(); ++j) {
                    if (j % 2 == 0) asked += std::find(whole.begin(), whole.end(), PointXY{x[j], y[j]}) != whole.end();
                    if (!sure[j]) continue;
                    kept += 1;
                    const PointXY p{x[j], y[j]};
                    ASSERT_TRUE(std::find(whole.begin(), whole.end(), p) != whole.end())
                        << "floor seed " << seed << ", neighbourhood " << t << ", site " << i << ", point " << j;
                    ASSERT_EQ(j % 2, 0u) << "a point off the outline counted as kept";
                }
            }
        }
    }
    // Most vertices a clip keeps lie well inside its region: the answer must mostly be yes.
    EXPECT_GT(kept * 2, asked) << kept << " of " << asked;
    std::printf("%zu of the %zu outline vertices the clips keep shown to be kept\n", kept, asked);
}

}  // namespace
}  // namespace halqon::planning
