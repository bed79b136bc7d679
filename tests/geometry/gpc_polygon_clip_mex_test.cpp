#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/gpc_polygon_clip_mex.hpp"
#include "geometry_test_util.hpp"

namespace halqon::geometry {
namespace {

using runtime::Dims;
using runtime::EngineError;
using runtime::Value;

// One contour element per (x, y, ishole).
struct Contour {
    std::vector<double> x, y;
    bool ishole = false;
};

Value poly(std::initializer_list<Contour> contours) {
    Value p = Value::struct_array(Dims(contours.size(), 1), {"x", "y", "ishole"});
    std::size_t k = 0;
    for (const Contour& c : contours) {
        p.set_field("x", Value::row(c.x), k);
        p.set_field("y", Value::row(c.y), k);
        p.set_field("ishole", Value::logical(c.ishole), k);
        ++k;
    }
    return p;
}

Contour square(double x0, double y0, double s) { return {{x0, x0, x0 + s, x0 + s}, {y0, y0 + s, y0 + s, y0}, false}; }

struct Failure {
    std::string identifier, message;
};

Failure failure(const Value& op, const Value& subject, const Value& clip) {
    try {
        gpc_polygon_clip_mex(op, subject, clip);
    } catch (const EngineError& e) {
        return {e.identifier(), e.message()};
    }
    return {"(none)", "(no error)"};
}

// Contours of a result: the canonical ring and the hole flag of each, sorted.
std::vector<std::string> shapes(const Value& result) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < result.numel(); ++k) {
        testing::Ring r;
        r.x = result.field("x", k).to_doubles();
        r.y = result.field("y", k).to_doubles();
        // Orientation is the clipper's: compare the ring in one direction.
        if (testing::ring_signed_area(r) < 0) {
            std::reverse(r.x.begin(), r.x.end());
            std::reverse(r.y.begin(), r.y.end());
        }
        out.push_back(std::string(result.field("ishole", k).number_at(0) ? "hole " : "outer ") + testing::canonical(r));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(GpcPolygonClipMex, OperationIsChosenByPrefix) {
    const Value a = poly({square(0, 0, 2)}), b = poly({square(1, 1, 2)});
    EXPECT_EQ(shapes(gpc_polygon_clip_mex(Value::text("intersection"), a, b)),
              std::vector<std::string>{"outer 1,1;2,1;2,2;1,2;"});
    EXPECT_EQ(shapes(gpc_polygon_clip_mex(Value::text("difference"), a, b)),
              std::vector<std::string>{"outer 0,0;2,0;2,1;1,1;1,2;0,2;"});
    EXPECT_EQ(shapes(gpc_polygon_clip_mex(Value::text("union"), a, b)),
              std::vector<std::string>{"outer 0,0;2,0;2,1;3,1;3,3;1,3;1,2;0,2;"});
    EXPECT_EQ(gpc_polygon_clip_mex(Value::text("xor"), a, b).numel(), 2u);

    for (const char* bad : {"Int", "dif", "or", ""}) {
        const Failure f = failure(Value::text(bad), a, b);
        EXPECT_EQ(f.message, "operation must be one of 'diff', 'int', 'xor', or 'union'") << bad;
        EXPECT_EQ(f.identifier, "");
    }
    EXPECT_EQ(failure(Value::scalar(1), a, b).message, "operation must be a string");
}

TEST(GpcPolygonClipMex, ConversionFailuresNameThePolygonAndElement) {
    const Value good = poly({square(0, 0, 1)});
    Value short_y = poly({square(0, 0, 1), square(5, 5, 1)});
    short_y.set_field("y", Value::row({5, 6, 6}), 1);
    Value numeric_hole = good;
    numeric_hole.set_field("ishole", Value::scalar(1), 0);
    Value complex_x = good;
    complex_x.set_field("x", Value::complex_scalar(1, 1), 0);
    Value no_ishole = Value::struct_array(Dims(1, 1), {"x", "y"});
    no_ishole.set_field("x", Value::row({0, 1, 1}));
    no_ishole.set_field("y", Value::row({0, 0, 1}));

    const std::pair<Failure, std::string> cases[] = {
        {failure(Value::text("int"), Value::zeros(2, 2), good),
         "problem converting subject_poly from matlab to gpc format: struct_to_gpc_polygon: matlab_poly must be a structure"},
        {failure(Value::text("int"), good, short_y),
         "problem converting clip_poly from matlab to gpc format: struct_to_gpc_polygon: nelems(matlab_poly(2).x) == 4, "
         "nelems(matlab_poly(2).y) == 3"},
        {failure(Value::text("int"), good, numeric_hole),
         "problem converting clip_poly from matlab to gpc format: struct_to_gpc_polygon: matlab_poly(1).ishole must be a "
         "logical scalar"},
        {failure(Value::text("int"), complex_x, good),
         "problem converting subject_poly from matlab to gpc format: struct_to_gpc_polygon: matlab_poly(1).x is not a real "
         "double array"},
        {failure(Value::text("int"), no_ishole, good),
         "problem converting subject_poly from matlab to gpc format: struct_to_gpc_polygon: Cannot get field 'ishole' from "
         "matlab_poly(1)"},
    };
    for (const auto& [f, text] : cases) {
        EXPECT_EQ(f.message, text);
        EXPECT_EQ(f.identifier, "");
    }
}

TEST(GpcPolygonClipMex, UsageNeedsThreeInputsAndOneOutput) {
    const Value args[] = {Value::text("int"), poly({}), poly({})};
    const char* usage = "Usage: result_poly = gpc_polygon_clip_mex(operation, subject_poly, clip_poly)";
    EXPECT_EQ(testing::error_message([&] { gpc_polygon_clip_mex_func(1, std::span<const Value>(args, 2)); }), usage);
    EXPECT_EQ(testing::error_message([&] { gpc_polygon_clip_mex_func(2, args); }), usage);
}

TEST(GpcPolygonClipMex, CoordinatesTheClipperCannotTakeAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, 1e13}) {
        Contour c = square(0, 0, 1);
        c.y[2] = bad;
        const Failure f = failure(Value::text("union"), poly({square(0, 0, 1)}), poly({c}));
        EXPECT_EQ(f.message,
                  "problem converting clip_poly from matlab to gpc format: struct_to_gpc_polygon: matlab_poly(1).y holds "
                  "a value that is not finite or beyond +-2^40");
    }
}

TEST(GpcPolygonClipMex, ResultShapeAndEmptyOperands) {
    // No contours in, no contours out: a 0x1 struct with x, y, ishole.
    const Value none = gpc_polygon_clip_mex(Value::text("union"), poly({}), poly({}));
    EXPECT_EQ(none.dims(), Dims(0, 1));
    EXPECT_EQ(none.field_names(), (std::vector<std::string>{"x", "y", "ishole"}));
    EXPECT_EQ(gpc_polygon_clip_mex(Value::text("int"), poly({square(0, 0, 1)}), poly({square(5, 5, 1)})).dims(), Dims(0, 1));

    // Columns in, rows out; an element of no vertices and extra fields are accepted.
    Value columns = poly({square(0, 0, 4), {{}, {}, false}});
    columns.set_field("x", Value::col({0, 0, 4, 4}), 0);
    columns.set_field("y", Value::col({0, 4, 4, 0}), 0);
    columns.set_field("colour", Value::text("red"), 0);
    const Value r = gpc_polygon_clip_mex(Value::text("union"), columns, poly({}));
    ASSERT_EQ(r.dims(), Dims(1, 1));
    EXPECT_EQ(r.field_names(), (std::vector<std::string>{"x", "y", "ishole"}));
    EXPECT_EQ(r.field("x").dims(), Dims(1, 4));
    EXPECT_TRUE(r.field("ishole").is_logical());
    // Dyadic coordinates come back exactly.
    EXPECT_EQ(shapes(r), std::vector<std::string>{"outer 0,0;4,0;4,4;0,4;"});
}

TEST(GpcPolygonClipMex, EvenOddFillAndHoleFlagsFromTheTree) {
    // A square inside a square in one operand is a hole, whatever its flag says.
    const Value frame = poly({square(0, 0, 10), square(3, 3, 4)});
    const Value r = gpc_polygon_clip_mex(Value::text("union"), frame, poly({}));
    EXPECT_EQ(shapes(r), (std::vector<std::string>{"hole 3,3;7,3;7,7;3,7;", "outer 0,0;10,0;10,10;0,10;"}));
    // Cutting a square out of the middle gives the same region.
    const Value cut = gpc_polygon_clip_mex(Value::text("diff"), poly({square(0, 0, 10)}), poly({square(3, 3, 4)}));
    EXPECT_EQ(shapes(cut), shapes(r));
    // An island inside the hole is an outer contour again.
    const Value island = gpc_polygon_clip_mex(Value::text("union"), frame, poly({square(4, 4, 2)}));
    EXPECT_EQ(island.numel(), 3u);
}

}  // namespace
}  // namespace halqon::geometry

// A ring prepared once must clip every subject as the gateway does with the
// whole ring, vertex for vertex: random convex subjects (inside, outside,
// across, through the ring's own vertices) against a long wavy ring, a ring of
// orthogonal notches with many equal levels and a spiky star.
namespace halqon::geometry {
namespace {

class Draw {
public:
    explicit Draw(std::uint32_t seed) : rng_(seed) {}
    double in(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(rng_() >> 5) / 134217728.0; }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

private:
    std::mt19937 rng_;
};

Value contour_poly(const std::vector<double>& x, const std::vector<double>& y) {
    Value p = Value::struct_array(Dims(1, 1), {"x", "y", "ishole"});
    p.set_field("x", Value::col(x));
    p.set_field("y", Value::col(y));
    p.set_field("ishole", Value::logical(false));
    return p;
}

Value test_ring(std::uint32_t kind, Draw& d, std::vector<double>& x, std::vector<double>& y) {
    x.clear();
    y.clear();
    if (kind == 0) {  // wavy top, clockwise
        const std::size_t n = 200 + d.below(800);
        const double period = d.in(3.1, 11);
        x.push_back(0), y.push_back(0), x.push_back(0), y.push_back(100);
        for (std::size_t k = 1; k <= n; ++k) {
            x.push_back(200.0 * static_cast<double>(k) / static_cast<double>(n + 1));
            y.push_back(100 + 4 * std::sin(2 * M_PI * static_cast<double>(k) / period));
        }
        x.push_back(200), y.push_back(100), x.push_back(200), y.push_back(0);
    } else if (kind == 1) {  // notches on whole feet
        x.push_back(0), y.push_back(0), x.push_back(0), y.push_back(50);
        for (int k = 0; k < 30; ++k) {
            const double px = 10.0 * k + 4;
            for (const auto& [qx, qy] : {std::pair{px, 50.0}, {px, 45.0}, {px + 3, 45.0}, {px + 3, 50.0}}) x.push_back(qx), y.push_back(qy);
        }
        x.push_back(304), y.push_back(50), x.push_back(304), y.push_back(0);
    } else {  // a spiky star, counterclockwise
        const std::size_t n = 100 + d.below(400);
        for (std::size_t k = 0; k < n; ++k) {
            const double a = 2 * M_PI * static_cast<double>(k) / static_cast<double>(n), r = (k % 2 ? 40 : 100) * d.in(0.9, 1.0);
            x.push_back(100 + r * std::cos(a));
            y.push_back(50 + r * std::sin(a));
        }
    }
    x.push_back(x.front());
    y.push_back(y.front());
    return contour_poly(x, y);
}

TEST(PreparedClipRing, SameResultAsTheWholeRing) {
    std::size_t subjects = 0, parts = 0;
    for (std::uint32_t seed = 1; seed <= 9; ++seed) {
        Draw d(seed);
        std::vector<double> rx, ry;
        const Value ring = test_ring(seed % 3, d, rx, ry);
        const PreparedClipRing prepared(ring);
        for (int t = 0; t < 100; ++t) {
            // A convex polygon: sorted angles around a centre, some vertices
            // moved onto vertices of the ring.
            const double cx = d.in(-20, 220), cy = d.in(-20, 120), r = d.in(0.5, 80);
            const std::size_t m = 3 + d.below(7);
            std::vector<double> angle(m);
            for (double& a : angle) a = d.in(0, 2 * M_PI);
            std::sort(angle.begin(), angle.end());
            std::vector<double> sx, sy;
            for (double a : angle) {
                sx.push_back(cx + r * std::cos(-a));
                sy.push_back(cy + r * std::sin(-a));
            }
            if (t % 5 == 0) {
                const std::size_t v = d.below(rx.size());
                sx[0] = rx[v];
                sy[0] = ry[v];
            }
            const Value subject = contour_poly(sx, sy);
            const Value fast = prepared.intersect(subject);
            const Value whole = gpc_polygon_clip_mex(Value::text("int"), subject, ring);
            ++subjects;
            parts += prepared.takes_part(subject);
            ASSERT_TRUE(fast.identical(whole)) << "ring seed " << seed << ", subject " << t;
            EXPECT_TRUE(prepared.intersect_whole(subject).identical(whole));
        }
    }
    EXPECT_GT(parts * 3, subjects) << parts << " of " << subjects;
}

// A subject the shortcut refuses (two contours, or one the clipper cannot
// scale) still gets the gateway's result or error.
TEST(PreparedClipRing, RefusedSubjectsTakeTheGateway) {
    Draw d(3);
    std::vector<double> rx, ry;
    const Value ring = test_ring(0, d, rx, ry);
    const PreparedClipRing prepared(ring);
    const Value two = poly({square(10, 10, 5), square(50, 95, 10)});
    EXPECT_TRUE(prepared.intersect(two).identical(gpc_polygon_clip_mex(Value::text("int"), two, ring)));
    const Value far = poly({square(1e13, 0, 1)});
    std::string got, want;
    try {
        prepared.intersect(far);
    } catch (const EngineError& e) {
        got = e.message();
    }
    try {
        gpc_polygon_clip_mex(Value::text("int"), far, ring);
    } catch (const EngineError& e) {
        want = e.message();
    }
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
}

// What the prepared ring shows to be a vertex of an intersection without
// clipping, on a ring of 3 ft notches along y = 50 with one notch only two
// clipper units wide (at x = 104): shown only for a vertex of the ring that
// lies well inside a convex subject with two vertices on each side, and that
// no other edge of the ring passes within a few units of.
TEST(PreparedClipRing, SurelyKeptVerticesAndTheRefusals) {
    const double slit = 0x1p-19;
    std::vector<double> rx{0, 0}, ry{0, 50};
    for (int k = 0; k < 30; ++k) {
        const double px = 10.0 * k + 4, w = k == 10 ? slit : 3;
        for (const auto& [qx, qy] : {std::pair{px, 50.0}, {px, 45.0}, {px + w, 45.0}, {px + w, 50.0}}) rx.push_back(qx), ry.push_back(qy);
    }
    rx.insert(rx.end(), {304, 304, 0});
    ry.insert(ry.end(), {50, 0, 0});
    const Value ring = contour_poly(rx, ry);
    const PreparedClipRing prepared(ring);
    const Value around_54 = poly({square(40, 30, 40)});
    const Value around_104 = poly({square(90, 30, 40)});
    const Value ell = poly({{{40, 40, 80, 80, 60, 60}, {30, 70, 70, 50, 50, 30}, false}});
    const Value two = poly({square(40, 30, 40), square(200, 30, 10)});
    struct Case {
        const char* what;
        const Value* subject;
        double x, y;
        bool shown;
    } cases[] = {
        {"a notch corner with its neighbours inside", &around_54, 54, 45, true},
        {"the other corner of that notch", &around_54, 57, 50, true},
        {"a corner whose second neighbour lies outside", &around_54, 44, 50, false},
        {"a crossing of the subject's edge, no ring vertex", &around_54, 40, 50, false},
        {"a point just off a corner", &around_54, 54 + 0x1p-20, 45, false},
        {"a corner of a notch two units wide", &around_104, 104, 45, false},
        {"a corner beside that notch", &around_104, 114, 45, true},
        {"a subject that is not convex", &ell, 54, 45, false},
        {"a subject of two contours", &two, 54, 45, false},
    };
    for (const Case& c : cases) {
        const std::vector<double> x{c.x}, y{c.y};
        EXPECT_EQ(prepared.surely_keeps(*c.subject, x, y), std::vector<std::uint8_t>{c.shown}) << c.what;
        if (!c.shown) continue;
        const Value whole = gpc_polygon_clip_mex(Value::text("int"), *c.subject, ring);
        bool found = false;
        for (std::size_t k = 0; k < whole.numel(); ++k) {
            const auto wx = whole.field_at(0, k).view<double>(), wy = whole.field_at(1, k).view<double>();
            for (std::size_t j = 0; j < wx.size(); ++j) found = found || (wx[j] == c.x && wy[j] == c.y);
        }
        EXPECT_TRUE(found) << c.what;
    }
}

}  // namespace
}  // namespace halqon::geometry
