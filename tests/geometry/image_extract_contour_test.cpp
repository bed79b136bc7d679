/*
 * Checks the tracing of an image into closed outlines, each tagged with a pixel level and sorted
 * by area, plus one open rectangle for the image frame. Small images with known shapes pin down
 * tags, orientation and corners. Random small images are compared bit for bit with a slow, plain
 * tracer written here, while images too large for that are held to general rules. The area sort is
 * also tested on its own against a stable sort, and unusable input must raise the expected errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "geometry/image_extract_contour_impl.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/reducem_safe.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using testing::SameMatrix;

// An M x N image of `background` with the block rows r0..r1, columns c0..c1 (1-based) set to `block`.
Value image(std::size_t rows, std::size_t cols, double background, double block, std::size_t r0, std::size_t r1,
            std::size_t c0, std::size_t c1) {
    // Column-major storage puts row r, column c at (r - 1) + (c - 1) * rows. Block bounds must
    // start at 1 and stay within the image, since a 0 would wrap around in unsigned arithmetic.
    std::vector<double> d(rows * cols, background);
    for (std::size_t c = c0; c <= c1; ++c)
        for (std::size_t r = r0; r <= r1; ++r) d[(r - 1) + (c - 1) * rows] = block;
    return Value::from_vector<double>(Dims(rows, cols), d);
}

// One traced outline with the properties the tests ask about. The area is a magnitude; the
// direction is kept apart in cw, true for the outline around a region and false for a hole.
struct Entry {
    double index0;
    Value xy;
    bool cw;
    double area;
};

// Runs the tracer, checks the shape of its result and keeps its order, so tests can rely on
// positions such as smallest outline first. Orientation and area are recomputed here from the
// vertices.
std::vector<Entry> entries(const Value& image_in) {
    const Value c = image_extract_contour_impl(image_in).image_contour;
    EXPECT_EQ(c.cols(), 1u);
    EXPECT_EQ(c.field_names(), (std::vector<std::string>{"index0", "xy_pixel"}));
    std::vector<Entry> out;
    for (std::size_t k = 0; k < c.numel(); ++k) {
        const Value& xy = c.field("xy_pixel", k);
        const auto ring = testing::contours_of(xy).at(0);
        out.push_back({c.field("index0", k).number_at(0), xy,
                       ispolycw(std::span<const double>(ring.x), std::span<const double>(ring.y)),
                       std::fabs(testing::ring_signed_area(ring))});
    }
    return out;
}

// Takes the width n first and the height m second, the reverse of image(): an 8 x 10 image is
// checked with (10, 8).
void expect_within_frame(const std::vector<Entry>& es, double n, double m) {
    for (const Entry& e : es)
        for (const auto& row : testing::rows_of(e.xy)) {
            EXPECT_GE(row[0], 0);
            EXPECT_LE(row[0], n);
            EXPECT_GE(row[1], 0);
            EXPECT_LE(row[1], m);
        }
}

// A single value has no level to trace, so only the frame remains: four corners, not closed,
// tagged with that value.
TEST(ImageExtractContour, OneValue) {
    for (const Value& img : {Value::scalar(3), Value::filled(Dims(4, 6), 2)}) {
        const auto es = entries(img);
        ASSERT_EQ(es.size(), 1u);
        EXPECT_EQ(es[0].index0, img.number_at(0));
        EXPECT_TRUE(SameMatrix(es[0].xy, 4, {0, 0, 0, double(img.rows()), double(img.cols()), double(img.rows()),
                                             double(img.cols()), 0}));
    }
}

TEST(ImageExtractContour, BlockInsideABorder) {
    const auto es = entries(image(8, 10, 0, 1, 3, 5, 4, 7));
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].index0, 1);
    EXPECT_TRUE(es[0].cw);
    // The outline runs through the pixel edges around the block, closed.
    const auto rows = testing::rows_of(es[0].xy);
    EXPECT_EQ(rows.front(), rows.back());
    // Pixel p spans p - 1 to p, so columns 4 to 7 cover x from 3 to 7 and rows 3 to 5 cover y from
    // 2 to 5.
    for (const auto& r : rows) {
        EXPECT_GE(r[0], 3);
        EXPECT_LE(r[0], 7);
        EXPECT_GE(r[1], 2);
        EXPECT_LE(r[1], 5);
    }
    EXPECT_EQ(es[1].index0, 0);
    EXPECT_TRUE(SameMatrix(es[1].xy, 4, {0, 0, 0, 8, 10, 8, 10, 0}));
}

TEST(ImageExtractContour, HoleInsideARegion) {
    const auto es = entries(image(8, 10, 1, 0, 3, 5, 4, 7));
    ASSERT_EQ(es.size(), 3u);
    EXPECT_EQ(es[0].index0, 0);  // the hole
    EXPECT_FALSE(es[0].cw);
    EXPECT_EQ(es[1].index0, 0);  // the frame, first of the two of equal area
    EXPECT_EQ(es[1].xy.rows(), 4u);
    EXPECT_EQ(es[2].index0, 1);  // the outline along the frame
    EXPECT_TRUE(es[2].cw);
    EXPECT_EQ(es[2].area, 80);
    expect_within_frame(es, 10, 8);

    // Whatever the size, the outline along the frame keeps its corners.
    for (std::size_t m = 3; m <= 11; ++m)
        for (std::size_t n = 3; n <= 11; ++n) {
            // The hole fills column 2 except for the border rows, and at 3 x 3 it is a single
            // pixel. An outline that cut even one corner of the frame would enclose less than m *
            // n, so the exact area check catches it.
            const auto fs = entries(image(m, n, 1, 0, 2, m - 1, 2, 2));
            ASSERT_EQ(fs.size(), 3u) << m << "x" << n;
            EXPECT_EQ(fs[1].xy.rows(), 4u) << m << "x" << n;
            EXPECT_EQ(fs[2].area, double(m * n)) << m << "x" << n;
            EXPECT_EQ(fs[2].index0, 1) << m << "x" << n;
        }
}

TEST(ImageExtractContour, LevelsBetweenDistantValues) {
    // 0 and 5: the one level is 4.5; a region of 5 is tagged 5, a hole of 0 in it 4.
    const auto es = entries(image(8, 10, 0, 5, 2, 7, 2, 9));
    // The region of 5 and the frame. A level lies 0.5 below the upper value, not halfway between
    // neighbouring values.
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].index0, 5);
    Value holed = image(9, 9, 5, 0, 4, 6, 4, 6);
    const auto hs = entries(holed);
    ASSERT_EQ(hs.size(), 3u);
    // The tag 4 is the level minus 0.5 and need not occur in the image, so code reading tags must
    // not expect to find each one among the pixels.
    EXPECT_EQ(hs[0].index0, 4);
    EXPECT_EQ(hs[2].index0, 5);
}

TEST(ImageExtractContour, RegionsOnTheBorderAndSortedByArea) {
    // Three values: a left band of 2, a small block of 1, the rest 0.
    Value img = image(10, 12, 0, 2, 1, 10, 1, 3);
    auto v = img.mutable_view<double>();
    // The indices are 0-based here, so the block is rows 8 and 9 of column 9.
    v(7, 8) = 1;
    v(8, 8) = 1;
    const auto es = entries(img);
    // The frame, the band at level 1.5, and the band and the block separately at level 0.5.
    ASSERT_EQ(es.size(), 4u);
    for (std::size_t k = 1; k < es.size(); ++k) EXPECT_LE(es[k - 1].area, es[k].area);
    expect_within_frame(es, 12, 10);
    // The band of 2 touches three sides of the frame: its outline lies on them.
    bool on_left = false, on_top = false, on_bottom = false;
    for (const Entry& e : es) {
        if (e.index0 != 2) continue;
        for (const auto& row : testing::rows_of(e.xy)) {
            on_left = on_left || row[0] == 0;
            // Image rows count from y = 0, so the flag for y = 0 stands for the first row's edge.
            on_bottom = on_bottom || row[1] == 0;
            on_top = on_top || row[1] == 10;
        }
    }
    EXPECT_TRUE(on_left && on_top && on_bottom);
    // The level 0.5 encloses the band and the block: tagged 1 around them.
    int ones = 0;
    for (const Entry& e : es) ones += e.index0 == 1;
    EXPECT_EQ(ones, 2);
}

TEST(ImageExtractContour, Checks) {
    const char* id = "image_extract_contour_impl03:system";
    // An empty value, a three-dimensional array, text and a logical matrix fail the same check and
    // share one error id.
    for (const Value& bad : {Value(), Value::zeros(ClassId::Double, Dims({2, 2, 2})), Value::text("ab"),
                             Value::zeros(ClassId::Logical, Dims(2, 2))}) {
        EXPECT_EQ(testing::error_id([&] { image_extract_contour_impl(bad); }), id);
    }
    EXPECT_EQ(testing::error_message([] { image_extract_contour_impl(Value()); }),
              "Unexpected image: expected non-empty MxN numeric; observed double[0,0] = []");
    // Integer classes are numeric.
    const Value u8 = Value::from_vector<std::uint8_t>(Dims(3, 3), {0, 0, 0, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(image_extract_contour_impl(u8).image_contour.numel(), 2u);
    // With argument checking off, empty input must still raise some error, whatever its id. Text
    // is read as its character codes: "ab" is 97 and 98, so there is one level and, with the
    // frame, two entries.
    testing::InputChecking off(false);
    EXPECT_NE(testing::error_id([] { image_extract_contour_impl(Value()); }), "(no error)");
    EXPECT_EQ(image_extract_contour_impl(Value::text("ab")).image_contour.numel(), 2u);
}

// The outlines as plainly as they can be made: each level traced on its own,
// pieces joined through an ordered map, every outline simplified through the
// value interface, a stable sort by area.
Value reference_contours(const Value& image_in) {
    const std::size_t M = image_in.rows(), N = image_in.numel() / M;
    const std::vector<double> img = image_in.to_doubles();
    std::vector<double> values;
    // NaN has no place in an ordering and would upset the sort, so it is left out before the
    // distinct values are collected.
    for (double v : img)
        if (!std::isnan(v)) values.push_back(v);
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    const double Nd = double(N), Md = double(M);

    // The frame comes first and takes the lowest value. That value needs no level of its own,
    // which is why the loop over levels starts at 1.
    std::vector<double> index0{values.front()};
    std::vector<Value> xy{Value::matrix_rows(4, 2, {0, 0, 0, Md, Nd, Md, Nd, 0})};
    // Two extra rows and columns on each side. The inner ring repeats the nearest pixel and the
    // outer one is -1e10, far below the levels in these tests, so regions touching the border
    // still get closed outlines. Pixel p, counted from 1, sits at index p + 1. NaN pixels count as
    // low too, and infinities are clamped so that the interpolation stays finite.
    const std::size_t R = M + 4, C = N + 4;
    auto Z = [&](std::size_t r, std::size_t c) {
        if (r == 0 || c == 0 || r == R - 1 || c == C - 1) return -1e10;
        const double v = img[(std::clamp(r, std::size_t{2}, M + 1) - 2) + (std::clamp(c, std::size_t{2}, N + 1) - 2) * M];
        return std::isnan(v) ? -1e10 : std::clamp(v, -1e300, 1e300);
    };
    using Edge = std::tuple<std::size_t, std::size_t, bool>;  // (r, c, vertical)
    for (std::size_t li = 1; li < values.size(); ++li) {
        const double lev = values[li] - 0.5;
        std::vector<std::pair<Edge, Edge>> pieces;
        for (std::size_t c = 0; c + 1 < C; ++c)
            for (std::size_t r = 0; r + 1 < R; ++r) {
                // Corners go around the cell, and edge k joins corner k to corner k + 1. An edge
                // is named by its lower grid point and direction, so two neighbouring cells give
                // their shared edge the same name and their pieces can be joined by key.
                const double q[4] = {Z(r, c), Z(r, c + 1), Z(r + 1, c + 1), Z(r + 1, c)};
                const Edge e[4] = {{r, c, false}, {r, c + 1, true}, {r + 1, c, false}, {r, c, true}};
                bool up[4];
                // A corner exactly on the level counts as below it, so a crossed edge has two
                // different end values and the interpolation never divides by zero.
                for (int k = 0; k < 4; ++k) up[k] = q[k] > lev;
                std::vector<int> rising, falling;
                for (int k = 0; k < 4; ++k) {
                    if (!up[k] && up[(k + 1) % 4]) rising.push_back(k);
                    if (up[k] && !up[(k + 1) % 4]) falling.push_back(k);
                }
                if (rising.size() == 1) {
                    pieces.push_back({e[rising[0]], e[falling[0]]});
                } else if (rising.size() == 2) {
                    // A saddle has two opposite corners above the level, and the mean of the four
                    // decides whether they connect. With corners 1, 0, 1, 0 and level 0.5 the mean
                    // is 0.5, not above it, so the pieces run from edge 1 to 2 and from 3 to 0,
                    // cutting off each high corner separately. If joined, they cut off the low
                    // corners instead.
                    const bool joined = (q[0] + q[1] + q[2] + q[3]) / 4 > lev;
                    for (int k : rising) pieces.push_back({e[k], e[joined ? (k + 3) % 4 : (k + 1) % 4]});
                }
            }
        // Neighbouring cells go around their shared edge in opposite directions, so a piece that
        // starts there in one cell ends there in the other. Each edge therefore has at most one
        // successor.
        std::map<Edge, Edge> next;
        for (const auto& [from, to] : pieces) next[from] = to;
        for (const auto& piece : pieces) {
            Edge e = piece.first;
            // Visited edges are erased during the walk, so an earlier outline may already have
            // used this piece. Starting points follow the scan order, column by column, which
            // fixes the order in which outlines are created.
            if (!next.count(e)) continue;
            std::vector<double> x, y;
            while (next.count(e)) {
                const auto [r, c, vertical] = e;
                const double v0 = Z(r, c), v1 = vertical ? Z(r + 1, c) : Z(r, c + 1);
                // The fraction is measured from the edge's lower grid point, whichever way the
                // outline runs. Between pixel columns 3 and 4 with values 0 and 1, c is 4 and t is
                // 0.5, so x = -1.5 + 4 + 0.5 = 3, the boundary between the two pixels.
                const double t = (lev - v0) / (v1 - v0);
                x.push_back(-1.5 + double(c) + (vertical ? 0 : t));
                y.push_back(-1.5 + double(r) + (vertical ? t : 0));
                const Edge n = next[e];
                next.erase(e);
                e = n;
            }
            // The ring is turned to begin at its smallest x, then smallest y, so the result does
            // not depend on where the walk started. This has to come before the first vertex is
            // repeated to close the ring.
            std::size_t first = 0;
            for (std::size_t k = 1; k < x.size(); ++k)
                if (x[k] < x[first] || (x[k] == x[first] && y[k] < y[first])) first = k;
            std::rotate(x.begin(), x.begin() + long(first), x.end());
            std::rotate(y.begin(), y.begin() + long(first), y.end());
            x.push_back(x.front());
            y.push_back(y.front());
            std::vector<double> d(x);
            d.insert(d.end(), y.begin(), y.end());
            // At the border the raw crossings lie near -0.5, half a pixel outside the image, so
            // the simplification is also given the frame size.
            const Value simplified = reducem_safe(Value::from_vector<double>(Dims(x.size(), 2), d), Value::row({Nd, Md}));
            const std::size_t n = simplified.rows();
            const auto s = simplified.to_doubles();
            const std::vector<double> sx(s.begin(), s.begin() + long(n)), sy(s.begin() + long(n), s.end());
            // Clockwise means the high side is inside, so the tag is the value above the level. A
            // hole gets the level minus 0.5.
            index0.push_back(ispolycw(std::span<const double>(sx), std::span<const double>(sy)) ? lev + 0.5 : lev - 0.5);
            xy.push_back(simplified);
        }
    }
    std::vector<double> area;
    for (const Value& v : xy) {
        const std::size_t n = v.rows();
        // The index wraps from the last vertex to the first. That closes the open frame, and for a
        // ring already closed the extra term is zero.
        double a = 0;
        for (std::size_t i = 0; i < n; ++i)
            a += v.number_at(i) * v.number_at(n + (i + 1) % n) - v.number_at((i + 1) % n) * v.number_at(n + i);
        area.push_back(std::fabs(a) / 2);
    }
    std::vector<std::size_t> order(area.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Equal areas keep the order of creation: the frame first, then outlines by ascending level.
    // An unstable sort could swap the frame with an outline that covers the whole image.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return area[a] < area[b]; });
    Value out = Value::struct_array(Dims(order.size(), 1), {"index0", "xy_pixel"});
    for (std::size_t k = 0; k < order.size(); ++k) {
        out.set_field_at(0, Value::scalar(index0[order[k]]), k);
        out.set_field_at(1, xy[order[k]], k);
    }
    return out;
}

TEST(ImageExtractContour, SameAsTracingEachLevelOnItsOwn) {
    // The fixed seed makes the trial number in a failure message enough to find the same image
    // again.
    std::mt19937 rng(2027);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t m = 1 + rng() % 9, n = 1 + rng() % 9;
        // Few values give large regions, saddles and holes; many give noise.
        const int nvalues = std::array{2, 3, 5, 40}[rng() % 4];
        // Whole offsets from -3 to 3, so negative pixel values are covered as well.
        const double offset = double(int(rng() % 7) - 3);
        std::vector<double> d(m * n);
        for (double& v : d) v = offset + double(rng() % unsigned(nvalues));
        if (trial % 10 == 0) d[rng() % d.size()] = std::numeric_limits<double>::quiet_NaN();
        // The level of 0.25 is -0.25, which lies below a neighbouring 0 too, so values less than
        // 0.5 apart are also compared.
        if (trial % 13 == 0) d[rng() % d.size()] = 0.25;  // not a whole number
        const Value img = Value::from_vector<double>(Dims(m, n), d);
        const Value got = image_extract_contour_impl(img).image_contour;
        const Value want = reference_contours(img);
        ASSERT_TRUE(got.identical(want)) << "trial " << trial << ": " << m << "x" << n << ", " << got.numel()
                                         << " entries instead of " << want.numel();
    }
    // Noise over 256 values: hundreds of levels, each with many outlines.
    {
        std::vector<double> d(20 * 30);
        for (double& v : d) v = double(rng() % 256);
        const Value img = Value::from_vector<double>(Dims(20, 30), d);
        EXPECT_TRUE(image_extract_contour_impl(img).image_contour.identical(reference_contours(img)));
    }
    // An int8 image reads as its values.
    std::vector<std::int8_t> d(12 * 7);
    // Covers the full int8 range, -128 to 127.
    for (auto& v : d) v = static_cast<std::int8_t>(int(rng() % 256) - 128);
    const Value img = Value::from_vector<std::int8_t>(Dims(12, 7), d);
    EXPECT_TRUE(image_extract_contour_impl(img).image_contour.identical(
        reference_contours(Value::from_vector<double>(Dims(12, 7), img.to_doubles()))));
}

TEST(ImageExtractContour, LargeNoisyImages) {
    // A random image of 256 values, 200 x 200 (close to 900,000 outlines), and a
    // random int8 image of 616 x 18: every entry closed, in the frame, tagged with
    // an image value, in ascending order of area.
    std::mt19937 rng(27);
    std::vector<Value> images;
    std::vector<double> d(200 * 200);
    for (double& v : d) v = double(rng() % 256);
    images.push_back(Value::from_vector<double>(Dims(200, 200), d));
    std::vector<std::int8_t> d8(616 * 18);
    for (auto& v : d8) v = static_cast<std::int8_t>(int(rng() % 256) - 128);
    images.push_back(Value::from_vector<std::int8_t>(Dims(616, 18), d8));
    for (const Value& img : images) {
        const Value c = image_extract_contour_impl(img).image_contour;
        const double nx = double(img.cols()), ny = double(img.rows());
        const auto values = img.to_doubles();
        double last_area = 0;
        std::size_t frames = 0;
        for (std::size_t k = 0; k < c.numel(); ++k) {
            const Value& xy = c.field_at(1, k);
            const auto v = xy.view<double>();
            const std::size_t n = xy.rows();
            ASSERT_EQ(xy.cols(), 2u);
            double a = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t j = (i + 1) % n;
                ASSERT_TRUE(v(i, 0) >= 0 && v(i, 0) <= nx && v(i, 1) >= 0 && v(i, 1) <= ny) << k;
                a += v(i, 0) * v(j, 1) - v(j, 0) * v(i, 1);
            }
            // Equal areas are allowed; only a decrease fails.
            ASSERT_GE(std::fabs(a) / 2, last_area) << k;
            last_area = std::fabs(a) / 2;
            // Only the frame is open.
            if (v(0, 0) != v(n - 1, 0) || v(0, 1) != v(n - 1, 1)) {
                ASSERT_EQ(n, 4u) << k;
                ++frames;
            }
            const double tag = c.field_at(0, k).number_at(0);
            // A region's tag is an image value and a hole's is one less than an image value. For
            // pixel value 7 the level is 6.5, which gives tags 7 and 6.
            ASSERT_TRUE(std::find(values.begin(), values.end(), tag) != values.end() ||
                        std::find(values.begin(), values.end(), tag + 1) != values.end())
                << k;
        }
        EXPECT_EQ(frames, 1u);
        EXPECT_GT(c.numel(), img.numel());
    }
}

TEST(ImageExtractContour, AreaOrderIsAStableSortOfMagnitudes) {
    // Wide ranges make the sort's short keys tie over dense clusters, which its
    // last step orders by the full keys; a narrow range sorts on full keys alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No areas, one area, then a mix of signs, ties and NaN. By magnitude the last one orders as
    // 4, 1, 7, 0, 2, 5, 3, 6, with ties in input order and the NaNs at the end.
    std::vector<std::vector<double>> cases{{}, {3}, {2, -1, 2, nan, 0, -2, nan, 1}};
    for (const std::size_t cluster : {5, 40, 3000}) {
        // 0 and 1e300 stretch the range, while the cluster packs values a few rounding steps apart
        // around 1.
        std::vector<double> a{0, 1e300};
        for (std::size_t k = cluster; k-- > 0;) {
            // Rounding creates exact ties here: k = 2 and k = 3 both give 1 + 2^-51.
            a.push_back(std::nextafter(1.0, 0.0) + double(k) * 0x1p-52);
            if (k % 3 == 0) a.push_back(-1.0);
            if (k % 7 == 6) a.push_back(nan);
        }
        cases.push_back(a);
        // The same cluster without its first two values, which leaves the narrow range.
        cases.push_back(std::vector<double>(a.begin() + 2, a.end()));
    }
    for (const auto& a : cases) {
        std::vector<std::uint32_t> want(a.size());
        for (std::uint32_t k = 0; k < want.size(); ++k) want[k] = k;
        std::stable_sort(want.begin(), want.end(), [&](std::uint32_t i, std::uint32_t j) {
            // NaN sorts after the numbers, and two NaNs count as equal. Without the explicit test
            // a NaN would compare equal to every number, which is not a valid ordering for the
            // sort.
            return std::isnan(a[j]) ? !std::isnan(a[i]) : std::fabs(a[i]) < std::fabs(a[j]);
        });
        EXPECT_EQ(detail::area_order(a), want) << a.size() << " areas";
    }
}

TEST(ImageExtractContour, NoisyImagesAreRefusedNotTraced) {
    // Every pixel its own value: millions of levels, each crossing the image.
    const std::size_t n = 600;
    std::vector<double> d(n * n);
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = static_cast<double>(k);
    // The type and shape are valid, so this refusal has its own id, 04, distinct from the 03 of
    // the argument check.
    EXPECT_EQ(testing::error_id([&] { image_extract_contour_impl(Value::from_vector<double>(Dims(n, n), d)); }),
              "image_extract_contour_impl04:system");
}

TEST(ImageExtractContour, NaNPixelsDoNotBreakTheOutlines) {
    Value img = image(6, 6, 0, 1, 2, 4, 2, 4);
    img.mutable_view<double>()(0, 0) = std::numeric_limits<double>::quiet_NaN();
    const auto es = entries(img);
    // The NaN lies in a corner of the background, away from the block. It counts as below the
    // level, as the zeros around it do, so it adds no outline: just the block and the frame.
    EXPECT_EQ(es.size(), 2u);
    for (const Entry& e : es)
        for (const auto& row : testing::rows_of(e.xy)) EXPECT_TRUE(std::isfinite(row[0]) && std::isfinite(row[1]));
}

}  // namespace
}  // namespace halqon::geometry
