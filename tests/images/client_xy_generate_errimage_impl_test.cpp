/*
 * Checks the image that shows, across a floor, what share of nearby position estimates fell within
 * an error threshold. Helpers build point matrices, catch engine errors as strings, and run one
 * request through a scratch folder and back from its PNG. The tests go from the parts to the
 * whole: pixel grid, neighbour radius and point scores first, then the full call with its files,
 * its order of errors and its behaviour with input checks off. A pixel holds 0 for white floor or
 * 1 to 20 for a score. Points are x then y in feet, while the floor size is y then x.
 */
#include "common/parameter_override.hpp"
#include "images/client_xy_generate_errimage_impl.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/image_read_back.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::EngineError;
using runtime::Value;
using test::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value T(const std::string& s) { return Value::text(s); }

// N x 2 from rows [x y].
Value points(const std::vector<std::array<double, 2>>& rows) {
    // An empty list gives a 0 x 2 matrix, so the two columns that the input check asks for are
    // there even without points.
    Value v = Value::zeros(rows.size(), 2);
    auto m = v.mutable_view<double>();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        m(k, 0) = rows[k][0];
        m(k, 1) = rows[k][1];
    }
    return v;
}

// Gives the identifier of the EngineError that f throws. Without a throw the result is an empty
// string, so a call that wrongly succeeds shows up as a mismatch in EXPECT_EQ; an exception of
// another type passes through to the test framework.
std::string err_id(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.identifier();
    }
    return "";
}

// Comparing both identifier and message takes two runs of f, one here and one in err_id, so f has
// to fail the same way when it is repeated.
std::string err_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) {
        return e.message();
    }
    return "";
}

using halqon::testing::ChecksOff;

// One request on a 100 x 200 ft floor (1 ft pixels, 100 rows by 200 columns),
// the error image read back.
struct Written {
    test::IndexedImage image;
    Value contour;
};

// The PNG is read while dir is still in scope. The empty legend name asks for no second file, so
// the request writes e.png alone.
Written run(const Value& est, const Value& tru, double err_thresh_m = 3, const Value& size = Value::row({100, 200})) {
    ScratchDir dir;
    const std::string path = (dir / "e.png");
    Written r;
    r.contour = client_xy_generate_errimage_impl(est, tru, T(path), T(""), size, Value::scalar(err_thresh_m)).image_contour;
    r.image = test::read_png(path);
    return r;
}

// The set is sorted, and later tests rely on that: begin is the lowest index in the image and
// rbegin the highest.
std::set<int> indices_of(const test::IndexedImage& img) { return {img.indices.begin(), img.indices.end()}; }

TEST(ErrimageGrid, HasAboutTwentyThousandPixels) {
    // The pixel side is sqrt(y * x / 20000) and the counts round up. For 300 x 400 ft that is
    // sqrt(6) = 2.449 ft, so 122.5 rows become 123 and 163.3 columns become 164, or 20172 pixels
    // in total.
    struct Case {
        double y, x, bin;
        std::size_t ny, nx;
    } cases[] = {{100, 200, 1, 100, 200}, {300, 400, std::sqrt(6.0), 123, 164}, {50, 50, std::sqrt(0.125), 142, 142}};
    for (const auto& c : cases) {
        const ErrimageGrid g = errimage_grid(Value::row({c.y, c.x}));
        EXPECT_DOUBLE_EQ(g.bin_ft, c.bin) << c.y;
        EXPECT_EQ(g.ny, c.ny) << c.y;
        EXPECT_EQ(g.nx, c.nx) << c.y;
    }
}

TEST(ErrimageGrid, RefusesExtentsWithoutAFloor) {
    // The last two pairs are finite and positive and still have no usable grid. 1e15 x 1e-15 has
    // an area of 1, which gives a tiny pixel and about 1.4e17 columns or rows along the long side;
    // the product of 1e-300 and 1e-300 underflows to 0, and so would the pixel side.
    const std::vector<std::array<double, 2>> bad = {{0, 100},  {100, 0},    {-10, 100},   {kNaN, 100},
                                                    {100, kInf}, {1e15, 1e-15}, {1e-300, 1e-300}};
    for (const auto& b : bad) {
        const Value size = Value::row({b[0], b[1]});
        EXPECT_EQ(err_id([&] { errimage_grid(size); }), "client_xy_generate_errimage_impl12:system") << b[0];
    }
    EXPECT_EQ(err_message([] { errimage_grid(Value::row({0, 100})); }),
              "Unexpected image_size_yx_ft: expected a finite positive extent of at most 33554432 pixels; observed "
              "double[1,2] = [0  100]");
}

TEST(ErrimageScores, RadiusFollowsTheDensityOfTruePositions) {
    // 25 points on a 25 ft lattice span 100 x 100 ft, or 400 square feet a point. The expected
    // 50.46 equals sqrt(20 * 400 / pi), the radius of a circle whose area is the share of 20
    // points.
    std::vector<double> x, y;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            x.push_back(25.0 * i);
            y.push_back(25.0 * j);
        }
    EXPECT_NEAR(errimage_average_ft(x, y), 50.46, 0.005);
    // Seven points at one spot span no area, so density gives no radius and the result is 15 ft.
    const std::vector<double> spot(7, 3.5);
    EXPECT_EQ(errimage_average_ft(spot, spot), 15);
}

TEST(ErrimageScores, NeighboursAreStrictlyCloserThanTheRadius) {
    // At exactly 15 ft the other point is no neighbour; just inside it is.
    const std::vector<bool> within{true, false};
    const std::vector<double> y{0, 0};
    // A score is the share of a point's neighbours, itself included, that are within the
    // threshold. At 15 ft apart both points stand alone and score 1 and 0; one double closer they
    // share 1 of 2.
    EXPECT_EQ(errimage_dot_percent(std::vector<double>{0, 15}, y, within, 15), (std::vector<double>{1, 0}));
    EXPECT_EQ(errimage_dot_percent(std::vector<double>{0, std::nextafter(15.0, 0.0)}, y, within, 15),
              (std::vector<double>{0.5, 0.5}));
    // Points at one position all count, and share one score.
    EXPECT_EQ(errimage_dot_percent(std::vector<double>{1, 1, 1, 40}, std::vector<double>{2, 2, 2, 2},
                                   {true, false, false, true}, 15),
              (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3, 1}));
}

// Many points go through buckets; the counts must be the pair loop's.
TEST(ErrimageScores, BucketsCountAsThePairLoop) {
    // The fixed seed gives the same points on each run, so a mismatch can be reproduced.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0, 300);
    const std::size_t n = 5000;
    std::vector<double> x(n), y(n);
    std::vector<bool> within(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Quarter feet are exact in binary, so a distance such as 9, 12, 15 comes out as 15
        // without rounding. Those pairs show whether the buckets use the same strict comparison as
        // the loop below.
        x[k] = std::round(u(gen) * 4) / 4;  // on a quarter-foot lattice: many pairs at the radius exactly
        y[k] = std::round(u(gen) * 4) / 4;
        within[k] = gen() % 3 != 0;
    }
    // NaN - NaN and infinity - infinity are both NaN, and NaN < r is false. Such a point has zero
    // neighbours, and its score of 0 / 0 is NaN.
    x[3] = kNaN;  // no one's neighbour, not even its own
    y[8] = kInf;
    const double r = 15;
    const std::vector<double> got = errimage_dot_percent(x, y, within, r);
    EXPECT_TRUE(std::isnan(got[3]));
    EXPECT_TRUE(std::isnan(got[8]));
    // The step of 37 keeps the quadratic check short, and it passes over the two non-finite points
    // at 3 and 8, whose NaN scores would fail ASSERT_EQ.
    for (std::size_t i = 0; i < n; i += 37) {
        double nb = 0, ok = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (std::sqrt((x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i])) < r) {
                nb += 1;
                ok += within[j];
            }
        }
        // Exact equality is right here: both sides divide the same two whole counts, so there is
        // no rounding to allow for.
        ASSERT_EQ(got[i], ok / nb) << i;
    }
}

TEST(Errimage, NoPointsLeaveTheFloorWhite) {
    ScratchDir dir;
    const std::string e = (dir / "e.png"), l = (dir / "l.png");
    const Value none = Value::zeros(0, 2);
    const Value c =
        client_xy_generate_errimage_impl(none, none, T(e), T(l), Value::row({100, 200}), Value::scalar(3)).image_contour;
    const auto img = test::read_png(e);
    EXPECT_EQ(img.rows, 100u);
    EXPECT_EQ(img.cols, 200u);
    EXPECT_EQ(indices_of(img), std::set<int>{0});
    EXPECT_TRUE(std::filesystem::exists(l));
    // The contour is still one element with index0 0, so a caller can read it without a special
    // case for missing points.
    ASSERT_EQ(c.numel(), 1u);
    EXPECT_EQ(c.field("index0", 0).number_at(0), 0);
}

// Fewer than four distinct positions, or any number along one line: one
// index, ceil(20 * mean score), over the whole floor.
TEST(Errimage, SpanlessPositionsTakeTheMeanScore) {
    // The index is at least 1 on a floor with points: a mean score of 0 would give ceil(0) = 0,
    // the white of empty floor, and the second case expects 1. The duplicates have 3 of 4
    // estimates within the threshold, which gives 20 * 0.75 = 15.
    struct Case {
        const char* name;
        Value est, tru;
        int index;
    } cases[] = {
        {"one point within", points({{13, 20}}), points({{10, 20}}), 20},
        {"one point outside", points({{30, 20}}), points({{10, 20}}), 1},
        // Three close positions, one of them wrong: 2/3 each.
        {"three positions", points({{10, 10}, {12, 10}, {60, 10}}), points({{10, 10}, {12, 10}, {11, 12}}), 14},
        // Four rows at three positions (duplicates count once towards four).
        {"duplicates", points({{10, 10}, {80, 10}, {12, 10}, {11, 12}}),
         points({{10, 10}, {10, 10}, {12, 10}, {11, 12}}), 15},
        // A corridor walk: five positions on a diagonal.
        {"collinear", points({{10, 10}, {20, 20}, {30, 30}, {40, 40}, {90, 50}}),
         points({{10, 10}, {20, 20}, {30, 30}, {40, 40}, {50, 50}}), 17},
    };
    // For the collinear walk, 4 of 5 correct points alone would make 20 * 0.8 = 16. The expected
    // 17 comes from averaging scores over neighbourhoods, since the wrong point at the end of the
    // line is a neighbour of fewer points than one in the middle.
    for (const auto& c : cases) {
        const Written r = run(c.est, c.tru);
        EXPECT_EQ(indices_of(r.image), std::set<int>{c.index}) << c.name;
        EXPECT_EQ(r.contour.numel(), 1u) << c.name;
    }
}

TEST(Errimage, ThresholdInFeetIsExactAndInclusive) {
    // 3 m = 9.842519685039372 ft with the metres per foot of 12 * 0.0254.
    const double at = 9.842519685039372;
    EXPECT_EQ(indices_of(run(points({{10 + at, 20}}), points({{10, 20}})).image), std::set<int>{20});
    // One step past the threshold the single point scores 0, which is painted as 1 and not as 0.
    EXPECT_EQ(indices_of(run(points({{10 + std::nextafter(at, 99), 20}}), points({{10, 20}})).image),
              std::set<int>{1});
}

TEST(Errimage, InterpolatesInsideTheHullOnly) {
    // A 40 x 30 ft rectangle on 1 ft pixels, all within: 20 inside and on the
    // edges, white outside. Pixel (r, c) samples the point (c, r).
    const Value tru = points({{10, 10}, {50, 10}, {50, 40}, {10, 40}});
    // Estimates equal the truth, so the four scores are 1 and interpolation between them stays at
    // 20. Any other index would come from the hull test or from the mapping of pixels to feet.
    const Written r = run(tru, tru);
    // Takes row and column from 1, to match the feet of the sample point; the image itself is
    // indexed from 0.
    auto at = [&](int row, int col) { return int{r.image.at(static_cast<std::size_t>(row - 1), static_cast<std::size_t>(col - 1))}; };
    EXPECT_EQ(at(10, 10), 20);
    EXPECT_EQ(at(10, 30), 20);
    EXPECT_EQ(at(25, 50), 20);
    EXPECT_EQ(at(40, 50), 20);
    EXPECT_EQ(at(9, 30), 0);
    EXPECT_EQ(at(25, 51), 0);
    EXPECT_EQ(at(41, 10), 0);
    EXPECT_EQ(indices_of(r.image), (std::set<int>{0, 20}));

    // Scores 0 and 1 at opposite corners: every pixel inside gets 1..20.
    const Written mixed = run(points({{10, 10}, {90, 10}, {50, 40}, {10, 40}}), tru);
    const auto all = indices_of(mixed.image);
    EXPECT_TRUE(all.count(0));
    // Index 0 is the first element of the sorted set, so the next one is the lowest index given to
    // a pixel inside the hull.
    EXPECT_GE(*std::next(all.begin()), 1);
    EXPECT_LE(*all.rbegin(), 20);
    EXPECT_GT(all.size(), 3u);
}

TEST(Errimage, NonFinitePositionsEndInAnEngineError) {
    // Four positions get past the rule for fewer than four distinct ones, so the bad coordinate
    // reaches the hull computation.
    const Value tru = points({{10, 10}, {50, 10}, {50, 40}, {kNaN, 40}});
    ScratchDir dir;
    EXPECT_EQ(err_id([&] {
                  client_xy_generate_errimage_impl(tru, tru, T((dir / "e.png")), T(""), Value::row({100, 200}),
                                                   Value::scalar(3));
              }),
              "runtime_qhull01:system");
    const Value inf = points({{10, 10}, {50, 10}, {50, 40}, {kInf, 40}});
    // Neither file is named here, and the same error shows that the geometry is worked out even
    // when there is nothing to write.
    EXPECT_EQ(err_id([&] {
                  client_xy_generate_errimage_impl(inf, inf, T(""), T(""), Value::row({100, 200}), Value::scalar(3));
              }),
              "runtime_qhull01:system");
}

TEST(Errimage, WritesOnlyTheNamedFiles) {
    ScratchDir dir;
    const std::string e = (dir / "e.png"), l = (dir / "l.png");
    const Value tru = points({{10, 10}, {50, 10}, {50, 40}, {10, 40}});
    const Value size = Value::row({100, 200});
    const Value c = client_xy_generate_errimage_impl(tru, tru, T(""), T(l), size, Value::scalar(3)).image_contour;
    EXPECT_FALSE(std::filesystem::exists(e));
    // Leaving out the error image does not skip its computation: the contour of the rectangle
    // still comes back with at least two elements.
    EXPECT_GE(c.numel(), 2u);

    const auto legend = test::read_png(l);
    ASSERT_EQ(legend.rows, 1u);
    ASSERT_EQ(legend.cols, 20u);
    // Legend pixels run from index 1 to 20; index 0, the white floor, has no place in the strip.
    for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(legend.at(0, k), k + 1);
    ASSERT_EQ(legend.palette.size(), 256u);
    EXPECT_EQ(legend.palette[0], (std::array<unsigned, 3>{255, 255, 255}));
    EXPECT_EQ(legend.palette[1], (std::array<unsigned, 3>{26, 0, 0}));
    EXPECT_EQ(legend.palette[16], (std::array<unsigned, 3>{204, 255, 204}));
    EXPECT_EQ(legend.palette[20], (std::array<unsigned, 3>{0, 153, 0}));
    EXPECT_EQ(legend.palette[21], (std::array<unsigned, 3>{0, 0, 0}));
    // Removing the legend leaves the folder empty, so the last check can tell that a call with two
    // empty names creates nothing.
    std::filesystem::remove(l);

    client_xy_generate_errimage_impl(tru, tru, T(""), T(""), size, Value::scalar(3));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Errimage, AFailedWriteNamesItsImage) {
    ScratchDir dir;
    // The folder "no" does not exist, so a write to this path fails whatever the image holds.
    const std::string missing = (dir / "no/e.png"), l = (dir / "l.png");
    const Value tru = points({{10, 10}});
    const Value size = Value::row({100, 200});
    const std::string m9 = err_message(
        [&] { client_xy_generate_errimage_impl(tru, tru, T(missing), T(l), size, Value::scalar(3)); });
    const std::string shown = "char[1," + std::to_string(missing.size()) + "] = '" + missing + "': ";
    // rfind with position 0 tests for a prefix. The text after it gives the cause of the failure
    // and is left out of the comparison.
    EXPECT_EQ(m9.rfind("Unexpected inability to imwrite errimage uint8[100,200] with color map double[256,3] to " + shown, 0),
              0u)
        << m9;
    EXPECT_FALSE(std::filesystem::exists(l));  // the legend is not reached
    EXPECT_EQ(err_id([&] { client_xy_generate_errimage_impl(tru, tru, T(missing), T(l), size, Value::scalar(3)); }),
              "client_xy_generate_errimage_impl09:system");

    const std::string e = (dir / "e.png");
    const std::string m11 =
        err_message([&] { client_xy_generate_errimage_impl(tru, tru, T(e), T(missing), size, Value::scalar(3)); });
    EXPECT_EQ(m11.rfind("Unexpected inability to imwrite errimage legend uint8[1,20]  with color map double[256,3] to " +
                            shown,
                        0),
              0u)
        << m11;
    // The error image is written before the legend and stays on disk when the legend fails; there
    // is no rollback.
    EXPECT_TRUE(std::filesystem::exists(e));
}

TEST(Errimage, ChecksInputsInOrder) {
    const Value ok = points({{1, 2}});
    const Value size = Value::row({100, 200}), thr = Value::scalar(3), name = T("");
    // Several rows carry a second fault in a later argument, which shows that the earlier one is
    // reported. Identifier 10 stands for both the row count and the legend name, so the message is
    // needed to tell them apart. A 0 x 0 char is refused as a name, while T("") is accepted.
    struct Case {
        Value est, tru, file, legend, size, thresh;
        const char* id;
        const char* message;
    } cases[] = {
        {Value::zeros(1, 3), Value::zeros(3, 3), name, name, size, thr, "client_xy_generate_errimage_impl03:system",
         "Unexpected estimated_xy_ft: expected Nx2 numeric; observed double[1,3]"},
        {ok, T("ab"), name, name, size, thr, "client_xy_generate_errimage_impl04:system",
         "Unexpected true_xy_ft: expected Nx2 numeric; observed char[1,2] = 'ab'"},
        {ok, Value::zeros(2, 2), name, name, size, thr, "client_xy_generate_errimage_impl10:system",
         "Unexpected true_xy_ft: expected same number of rows as estimated_xy_ft; observed double[2,2] and "
         "double[1,2] = [1  2]"},
        {ok, ok, Value::zeros(ClassId::Char, Dims(0, 0)), Value::scalar(1), size, thr,
         "client_xy_generate_errimage_impl05:system", "Unexpected filename: expected string; observed char[0,0]"},
        {ok, ok, name, Value::scalar(1), Value::zeros(2, 1), thr, "client_xy_generate_errimage_impl10:system",
         "Unexpected filename_legend: expected string; observed double[1,1] = [1]"},
        {ok, ok, name, name, Value::zeros(2, 1), thr, "client_xy_generate_errimage_impl06:system",
         "Unexpected image_size_yx_ft: expected 1x2 numeric; observed double[2,1]"},
        {ok, ok, name, name, size, Value::row({3, 3}), "client_xy_generate_errimage_impl08:system",
         "Unexpected err_thresh_m: expected 1x1 numeric; observed double[1,2] = [3  3]"},
    };
    for (const auto& c : cases) {
        auto call = [&] { client_xy_generate_errimage_impl(c.est, c.tru, c.file, c.legend, c.size, c.thresh); };
        EXPECT_EQ(err_id(call), c.id) << c.message;
        EXPECT_EQ(err_message(call), c.message);
    }
}

TEST(Errimage, WithChecksOffStandsOnTheSizesItRead) {
    // The checks stay off while this object is in scope. Bad sizes then surface as dimension or
    // index errors of the runtime, but the grid still refuses a NaN extent under its own
    // identifier, as the last case shows.
    ChecksOff off;
    const Value ok = points({{1, 2}}), size = Value::row({100, 200}), thr = Value::scalar(3);
    EXPECT_EQ(err_id([&] { client_xy_generate_errimage_impl(ok, Value::zeros(2, 2), T(""), T(""), size, thr); }),
              "runtime_dims01:system");
    EXPECT_EQ(err_id([&] { client_xy_generate_errimage_impl(Value::zeros(1, 1), ok, T(""), T(""), size, thr); }),
              "runtime_dims01:system");
    EXPECT_EQ(err_id([&] { client_xy_generate_errimage_impl(ok, ok, T(""), T(""), Value::scalar(5), thr); }),
              "runtime_index01:system");
    EXPECT_EQ(err_id([&] { client_xy_generate_errimage_impl(ok, ok, T(""), T(""), size, Value()); }),
              "runtime_index01:system");
    EXPECT_EQ(err_id([&] { client_xy_generate_errimage_impl(ok, ok, T(""), T(""), Value::row({kNaN, 1}), thr); }),
              "client_xy_generate_errimage_impl12:system");
}

}  // namespace
}  // namespace halqon::images
