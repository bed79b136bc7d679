#include "geometry/gpc_polygon_clip_mex.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/format.hpp"
#include "runtime/predicates.hpp"

namespace halqon::geometry {

using runtime::ClassId;
using runtime::Value;

namespace {

// 2^20 per unit: dyadic coordinates down to 2^-20 pass the clipper unchanged.
constexpr double kScale = 1048576.0;

// The clipper's polygon as the gateway fills it: one hole flag and one path per contour.
struct GpcPolygon {
    std::vector<int> hole;
    ClipperLib::Paths contour;
};

using Failure = std::optional<std::string>;

std::string fmt(std::string_view f, std::initializer_list<runtime::FormatArg> args) {
    return runtime::sprintf(f, args);
}

long long as_ll(std::size_t n) { return static_cast<long long>(n); }

bool is_real_double(const Value& v) { return v.is_double() && !v.is_complex(); }

// Copies one coordinate array into the path, scaled; false when a value cannot be scaled.
bool scale_into(const Value& v, ClipperLib::Path& path, bool is_x) {
    const auto d = v.view<double>();
    for (std::size_t j = 0; j < d.size(); ++j) {
        const double c = d[j];
        if (!(std::fabs(c) <= kClipperCoordinateLimit)) return false;
        const auto s = static_cast<ClipperLib::cInt>(std::llround(c * kScale));
        if (is_x) path[j].X = s; else path[j].Y = s;
    }
    return true;
}

Failure struct_to_gpc_polygon(const Value& matlab_poly, GpcPolygon& poly) {
    if (!matlab_poly.is_struct()) return "struct_to_gpc_polygon: matlab_poly must be a structure";
    const std::size_t n = matlab_poly.numel();
    if (n == 0) return std::nullopt;
    try {
        poly.hole.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return fmt("struct_to_gpc_polygon: cannot alloacte %d bytes for gpc_poly.hole", {as_ll(n * sizeof(int))});
    }
    try {
        poly.contour.assign(n, ClipperLib::Path());
    } catch (const std::bad_alloc&) {
        poly.hole.clear();
        return fmt("struct_to_gpc_polygon: cannot alloacte %d bytes for gpc_poly.contour",
                   {as_ll(n * sizeof(ClipperLib::Path))});
    }
    auto fail = [&](std::string msg) -> Failure {
        poly.hole.clear();
        poly.contour.clear();
        return msg;
    };
    for (std::size_t k = 0; k < n; ++k) {
        const long long k1 = as_ll(k + 1);
        const Value* x = matlab_poly.find_field("x", k);
        if (!x) return fail(fmt("struct_to_gpc_polygon: Cannot get field 'x' from matlab_poly(%d)", {k1}));
        if (!is_real_double(*x)) return fail(fmt("struct_to_gpc_polygon: matlab_poly(%d).x is not a real double array", {k1}));
        const Value* y = matlab_poly.find_field("y", k);
        if (!y) return fail(fmt("struct_to_gpc_polygon: Cannot get field 'y' from matlab_poly(%d)", {k1}));
        if (!is_real_double(*y)) return fail(fmt("struct_to_gpc_polygon: matlab_poly(%d).y is not a real double array", {k1}));
        const std::size_t nx = x->numel();
        if (y->numel() != nx) {
            return fail(fmt("struct_to_gpc_polygon: nelems(matlab_poly(%d).x) == %d, nelems(matlab_poly(%d).y) == %d",
                            {k1, as_ll(nx), k1, as_ll(y->numel())}));
        }
        const Value* h = matlab_poly.find_field("ishole", k);
        if (!h) return fail(fmt("struct_to_gpc_polygon: Cannot get field 'ishole' from matlab_poly(%d)", {k1}));
        if (!h->is_logical() || h->numel() != 1) {
            return fail(fmt("struct_to_gpc_polygon: matlab_poly(%d).ishole must be a logical scalar", {k1}));
        }
        poly.hole[k] = h->number_at(0) != 0 ? 1 : 0;
        if (nx == 0) continue;
        try {
            poly.contour[k].resize(nx);
        } catch (const std::bad_alloc&) {
            return fail(fmt("struct_to_gpc_polygon: Cannot allocate room for %d %d-byte gpc_vertices for matlab_poly(%d)",
                            {as_ll(nx), as_ll(sizeof(ClipperLib::IntPoint)), k1}));
        }
        // Integers cannot hold NaN or Inf, nor values beyond the clipper's range.
        if (!scale_into(*x, poly.contour[k], true)) {
            return fail(fmt("struct_to_gpc_polygon: matlab_poly(%d).x holds a value that is not finite or beyond +-2^40", {k1}));
        }
        if (!scale_into(*y, poly.contour[k], false)) {
            return fail(fmt("struct_to_gpc_polygon: matlab_poly(%d).y holds a value that is not finite or beyond +-2^40", {k1}));
        }
    }
    return std::nullopt;
}

Failure gpc_poly_to_struct(const ClipperLib::PolyTree& tree, Value& out) {
    // Pre-order walk: each outer contour, then its holes, then the contours inside those.
    std::vector<const ClipperLib::PolyNode*> nodes;
    for (const ClipperLib::PolyNode* p = tree.GetFirst(); p; p = p->GetNext()) nodes.push_back(p);
    Value result = Value::struct_array(runtime::Dims(nodes.size(), 1), {"x", "y", "ishole"});
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const ClipperLib::Path& c = nodes[k]->Contour;
        const std::size_t nv = c.size();
        const long long k1 = as_ll(k + 1);
        std::vector<double> xs, ys;
        try {
            xs.resize(nv);
        } catch (const std::bad_alloc&) {
            return fmt("gpc_poly_to_struct: Cannot allocate a 1x%d double matrix for matlab_poly(%d).x", {as_ll(nv), k1});
        }
        try {
            ys.resize(nv);
        } catch (const std::bad_alloc&) {
            return fmt("gpc_poly_to_struct: Cannot allocate a 1x%d double matrix for matlab_poly(%d).y", {as_ll(nv), k1});
        }
        for (std::size_t j = 0; j < nv; ++j) {
            xs[j] = static_cast<double>(c[j].X) / kScale;
            ys[j] = static_cast<double>(c[j].Y) / kScale;
        }
        result.set_field_at(0, Value::from_vector<double>(runtime::Dims(1, nv), std::move(xs)), k);
        result.set_field_at(1, Value::from_vector<double>(runtime::Dims(1, nv), std::move(ys)), k);
        result.set_field_at(2, Value::logical(nodes[k]->IsHole()), k);
    }
    out = std::move(result);
    return std::nullopt;
}

// Whether the closed segments ab and cd share a point, decided exactly.
bool segments_meet(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& c,
                   const ClipperLib::IntPoint& d) {
    // Clipper's integers came from doubles by rounding and stay exact as doubles.
    auto orient = [](const ClipperLib::IntPoint& p, const ClipperLib::IntPoint& q, const ClipperLib::IntPoint& r) {
        return runtime::orient2d(static_cast<double>(p.X), static_cast<double>(p.Y), static_cast<double>(q.X),
                                 static_cast<double>(q.Y), static_cast<double>(r.X), static_cast<double>(r.Y));
    };
    auto within = [](const ClipperLib::IntPoint& p, const ClipperLib::IntPoint& q, const ClipperLib::IntPoint& r) {
        return std::min(p.X, q.X) <= r.X && r.X <= std::max(p.X, q.X) && std::min(p.Y, q.Y) <= r.Y &&
               r.Y <= std::max(p.Y, q.Y);
    };
    const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) || (o3 == 0 && within(c, d, a)) ||
           (o4 == 0 && within(c, d, b));
}

// Whether the closed ring of a short path is simple: no two edges that do not
// follow each other share a point, repeated consecutive vertices aside. Longer
// paths are not examined and count as not simple.
bool short_ring_is_simple(const ClipperLib::Path& path) {
    constexpr std::size_t kMaxVertices = 12;
    ClipperLib::IntPoint v[kMaxVertices];
    std::size_t n = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const ClipperLib::IntPoint& p = path[i];
        if (p == path[(i + 1) % path.size()]) continue;
        if (n == kMaxVertices) return false;
        v[n++] = p;
    }
    if (n < 3) return true;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            if (segments_meet(v[i], v[i + 1], v[j], v[(j + 1) % n])) return false;
        }
    return true;
}

// One run of a fresh clipper, its tree given as a polygon struct: `run` adds
// the paths and executes, returning false when the clipper reports failure.
// The clipper's own exceptions and a tree that cannot be converted raise the
// gateway's messages.
template <class Run>
Value clipped_struct(Run&& run) {
    ClipperLib::PolyTree tree;
    try {
        ClipperLib::Clipper clipper;
        if (!run(clipper, tree)) runtime::raise_noid("gpc_polygon_clip: the polygon clipper failed");
    } catch (const ClipperLib::clipperException& e) {
        runtime::raise_noid(std::string("gpc_polygon_clip: the polygon clipper failed: ") + e.what());
    }
    Value result;
    if (Failure f = gpc_poly_to_struct(tree, result)) {
        runtime::raise_noid("problem converting result_poly from gpc to matlab format: " + *f);
    }
    return result;
}

// Adds the even-odd region of one operand as paths of winding +1 inside and 0
// outside, so that one run with the positive fill rule unites the operands.
void add_even_odd_region(ClipperLib::Clipper& clipper, ClipperLib::Paths& contours) {
    if (contours.size() == 1 && short_ring_is_simple(contours[0])) {
        // A simple ring (every segment band) is its own region: only its direction matters.
        if (!ClipperLib::Orientation(contours[0])) ClipperLib::ReversePath(contours[0]);
        clipper.AddPath(contours[0], ClipperLib::ptSubject, true);
        return;
    }
    ClipperLib::Paths region;
    ClipperLib::SimplifyPolygons(contours, region, ClipperLib::pftEvenOdd);
    clipper.AddPaths(region, ClipperLib::ptSubject, true);
}

}  // namespace

Value gpc_polygon_union_all(std::span<const Value> polys) {
    runtime::Frame frame("gpc_polygon_union_all");
    return clipped_struct([&](ClipperLib::Clipper& clipper, ClipperLib::PolyTree& tree) {
        for (const Value& p : polys) {
            GpcPolygon operand;
            if (Failure f = struct_to_gpc_polygon(p, operand)) {
                runtime::raise_noid("problem converting subject_poly from matlab to gpc format: " + *f);
            }
            add_even_odd_region(clipper, operand.contour);
        }
        return clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftPositive, ClipperLib::pftPositive);
    });
}

Value gpc_polygon_clip_mex_func(std::size_t nlhs, std::span<const Value> prhs) {
    if (prhs.size() != 3 || nlhs != 1) {
        runtime::raise_noid("Usage: result_poly = gpc_polygon_clip_mex(operation, subject_poly, clip_poly)");
    }
    const Value& operation = prhs[0];
    if (!operation.is_char()) runtime::raise_noid("operation must be a string");
    std::string op;
    for (char16_t u : operation.view<char16_t>()) {
        if (u > 255) runtime::raise_noid("could not convert operation to string");
        if (u == 0) break;  // the text ends at its first null, as a C string does
        op.push_back(static_cast<char>(u));
    }
    ClipperLib::ClipType ct;
    if (op.starts_with("diff")) {
        ct = ClipperLib::ctDifference;
    } else if (op.starts_with("int")) {
        ct = ClipperLib::ctIntersection;
    } else if (op.starts_with("xor")) {
        ct = ClipperLib::ctXor;
    } else if (op.starts_with("union")) {
        ct = ClipperLib::ctUnion;
    } else {
        runtime::raise_noid("operation must be one of 'diff', 'int', 'xor', or 'union'");
    }

    GpcPolygon subject, clip;
    if (Failure f = struct_to_gpc_polygon(prhs[1], subject)) {
        runtime::raise_noid("problem converting subject_poly from matlab to gpc format: " + *f);
    }
    if (Failure f = struct_to_gpc_polygon(prhs[2], clip)) {
        runtime::raise_noid("problem converting clip_poly from matlab to gpc format: " + *f);
    }

    return clipped_struct([&](ClipperLib::Clipper& clipper, ClipperLib::PolyTree& tree) {
        // Degenerate contours (fewer than 3 vertices) carry no area and are skipped;
        // with nothing left the result is empty.
        const bool any_subject = clipper.AddPaths(subject.contour, ClipperLib::ptSubject, true);
        const bool any_clip = clipper.AddPaths(clip.contour, ClipperLib::ptClip, true);
        return !(any_subject || any_clip) || clipper.Execute(ct, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    });
}

Value gpc_polygon_clip_mex(const Value& operation, const Value& subject_poly, const Value& clip_poly) {
    runtime::Frame frame("gpc_polygon_clip_mex");
    const Value inputs[] = {operation, subject_poly, clip_poly};
    return gpc_polygon_clip_mex_func(1, inputs);
}


// ---------------------------------------------------------------------------
// Intersections with a prepared ring.
//
// The clipper sweeps a scan line over every vertex level of both operands and
// walks every edge the line crosses, so one intersection costs about (levels x
// crossing edges) of the whole ring, however small the subject. The result, and
// the order in which the clipper builds it, depends only on what happens inside
// the subject: the edges there, the levels near the crossings, the order of
// equal-level events and the winding parity. So the ring is cut down to the runs
// of edges that come near the subject's hull (each with two more edges on either
// side, so that every kept edge has the neighbours it has in the whole ring),
// and the runs are joined by detours that go out along rays from a point inside
// the hull and around it on a wide arc, with a full turn added where needed to
// keep the parity inside the hull. The shortcut is refused, and the whole ring
// taken, when any of the following could make the two runs differ:
// - a vertex level of one operand set but not the other lies so close to a
//   crossing that the clipper could clamp the crossing to it: missing levels of
//   the ring are then restored by small far triangles with a vertex at that level;
// - two crossings could get the same level, or two local minima inside the hull
//   share a level (the clipper sorts them by level alone, in no stable order);
//   crossings with a horizontal edge do not count, the clipper meets them in
//   order along the edge;
// - the ring is not simple, the subject is not one contour with an area, or a
//   join of a run and a detour would be collinear (the clipper would merge it).
// ---------------------------------------------------------------------------

namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;
__extension__ typedef __int128 i128;

constexpr cInt kMargin = 16;             // clearance from the hull, in clipper units
constexpr cInt kCoordinateCap = cInt(1) << 60;
constexpr double kPi = 3.141592653589793;

i128 cross(const IntPoint& o, const IntPoint& a, const IntPoint& b) {
    return i128(a.X - o.X) * i128(b.Y - o.Y) - i128(a.Y - o.Y) * i128(b.X - o.X);
}

// One edge ab of a ray cast from p towards +x: flips `inside` where the edge
// crosses the ray, and sets `on_edge` where p lies on it.
void ray_step(const IntPoint& a, const IntPoint& b, const IntPoint& p, bool& inside, bool& on_edge) {
    if (a.Y == p.Y && b.Y == p.Y) {
        if (std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X)) on_edge = true;
        return;
    }
    if ((a.Y > p.Y) == (b.Y > p.Y)) return;
    const i128 o = cross(a, b, p);
    if (o == 0) on_edge = true;
    if ((b.Y > a.Y) ? o > 0 : o < 0) inside = !inside;
}

bool slopes_equal(const IntPoint& a, const IntPoint& b, const IntPoint& c) {
    return i128(a.Y - b.Y) * i128(b.X - c.X) == i128(a.X - b.X) * i128(b.Y - c.Y);
}

double length(const IntPoint& a, const IntPoint& b) {
    return std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
}

// The vertices the clipper keeps of a closed path: what AddPath leaves after
// dropping repeated closing points, repeated vertices and collinear vertices,
// in the same order of removal; false when nothing with an area is left.
bool reduce_as_clipper(const Path& pg, Path& out) {
    int high = static_cast<int>(pg.size()) - 1;
    while (high > 0 && pg[high] == pg[0]) --high;
    while (high > 0 && pg[high] == pg[high - 1]) --high;
    if (high < 2) return false;
    const int n = high + 1;
    std::vector<int> next(n), prev(n);
    for (int i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    const auto remove = [&](int e) {
        next[prev[e]] = next[e];
        prev[next[e]] = prev[e];
        return next[e];
    };
    int e = 0, start = 0, stop = 0;
    for (;;) {
        if (pg[e] == pg[next[e]]) {
            if (e == next[e]) break;
            if (e == start) start = next[e];
            e = remove(e);
            stop = e;
            continue;
        }
        if (prev[e] == next[e]) break;
        if (slopes_equal(pg[prev[e]], pg[e], pg[next[e]])) {
            if (e == start) start = next[e];
            e = prev[remove(e)];
            stop = e;
            continue;
        }
        e = next[e];
        if (e == stop) break;
    }
    if (prev[e] == next[e]) return false;
    out.clear();
    int k = start;
    do {
        out.push_back(pg[k]);
        k = next[k];
    } while (k != start);
    bool flat = true;
    for (const IntPoint& p : out) flat = flat && p.Y == out[0].Y;
    return !flat;
}

// Whether the closed segments ab and cd share a point, exactly.
bool meet(const IntPoint& a, const IntPoint& b, const IntPoint& c, const IntPoint& d) {
    const auto sign = [](i128 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    const int o1 = sign(cross(a, b, c)), o2 = sign(cross(a, b, d)), o3 = sign(cross(c, d, a)), o4 = sign(cross(c, d, b));
    const auto within = [](const IntPoint& p, const IntPoint& q, const IntPoint& r) {
        return std::min(p.X, q.X) <= r.X && r.X <= std::max(p.X, q.X) && std::min(p.Y, q.Y) <= r.Y &&
               r.Y <= std::max(p.Y, q.Y);
    };
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) || (o3 == 0 && within(c, d, a)) ||
           (o4 == 0 && within(c, d, b));
}

// The convex hull, counterclockwise (y up), without collinear points.
Path convex_hull(Path p) {
    std::sort(p.begin(), p.end(), [](const IntPoint& a, const IntPoint& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); });
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3) return p;
    Path h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

}  // namespace

struct PreparedClipRing::Impl {
    Path ring;                  // the clipper's vertices of the ring; edge i runs ring[i] -> ring[i + 1]
    std::vector<cInt> levels;   // the distinct vertex levels (y) of the ring, ascending
    cInt x0 = 0, y0 = 0;        // grid origin
    double cell = 1;            // grid cell side
    std::size_t gx = 1, gy = 1;
    std::vector<std::uint32_t> cell_start, cell_edges;
    std::vector<std::pair<IntPoint, std::uint32_t>> by_point;  // the vertices and their indices, by (x, y)

    std::size_t n() const { return ring.size(); }
    const IntPoint& at(std::size_t i) const { return ring[i % ring.size()]; }

    std::size_t col_of(double x) const {
        const double c = std::floor((x - static_cast<double>(x0)) / cell);
        return c <= 0 ? 0 : std::min(gx - 1, static_cast<std::size_t>(c));
    }
    std::size_t row_of(double y) const {
        const double r = std::floor((y - static_cast<double>(y0)) / cell);
        return r <= 0 ? 0 : std::min(gy - 1, static_cast<std::size_t>(r));
    }
    template <class F>
    void for_cell(std::size_t r, std::size_t c, F&& f) const {
        const std::size_t k = r * gx + c;
        for (std::uint32_t i = cell_start[k]; i < cell_start[k + 1]; ++i) f(cell_edges[i]);
    }

    static std::unique_ptr<const Impl> build(const Path& contour);
    bool simple() const;
    // Parity of the ring at p (false with on_edge set when p lies on it).
    bool parity_at(const IntPoint& p, bool& on_edge) const;
    bool local_clip(const Path& subject, Paths& clip) const;
    // The index of the ring vertex at p, or n() for none.
    std::size_t vertex_at(const IntPoint& p) const;
    // Whether no edge of the ring other than those at ring[i] passes within a
    // few units of it.
    bool isolated(std::size_t i) const;
    // Whether ring[i] is surely a vertex of the intersection with the convex
    // counterclockwise polygon h (edge lengths len).
    bool surely_keeps(const Path& h, const std::vector<double>& len, std::size_t i) const;
};

std::unique_ptr<const PreparedClipRing::Impl> PreparedClipRing::Impl::build(const Path& contour) {
    auto impl = std::make_unique<Impl>();
    // A short ring costs the clipper less than cutting it down would.
    if (!reduce_as_clipper(contour, impl->ring) || impl->ring.size() < 96) return nullptr;
    const std::size_t n = impl->ring.size();
    if (n > (std::size_t(1) << 30)) return nullptr;
    cInt xmin = impl->ring[0].X, xmax = xmin, ymin = impl->ring[0].Y, ymax = ymin;
    for (const IntPoint& p : impl->ring) {
        xmin = std::min(xmin, p.X);
        xmax = std::max(xmax, p.X);
        ymin = std::min(ymin, p.Y);
        ymax = std::max(ymax, p.Y);
        impl->levels.push_back(p.Y);
    }
    std::sort(impl->levels.begin(), impl->levels.end());
    impl->levels.erase(std::unique(impl->levels.begin(), impl->levels.end()), impl->levels.end());
    // About two cells per edge over the ring's box.
    const double w = static_cast<double>(xmax - xmin) + 1, h = static_cast<double>(ymax - ymin) + 1;
    impl->cell = std::max(1.0, std::sqrt(w * h / (2.0 * static_cast<double>(n))));
    impl->gx = std::min<std::size_t>(4096, static_cast<std::size_t>(w / impl->cell) + 1);
    impl->gy = std::min<std::size_t>(4096, static_cast<std::size_t>(h / impl->cell) + 1);
    impl->cell = std::max({impl->cell, w / static_cast<double>(impl->gx), h / static_cast<double>(impl->gy)}) * (1 + 1e-9);
    impl->x0 = xmin;
    impl->y0 = ymin;
    const std::size_t cells = impl->gx * impl->gy;
    std::vector<std::uint32_t> count(cells + 1, 0);
    std::size_t total = 0;
    const auto span_of = [&](std::size_t i, std::size_t& c0, std::size_t& c1, std::size_t& r0, std::size_t& r1) {
        const IntPoint &a = impl->at(i), &b = impl->at(i + 1);
        c0 = impl->col_of(static_cast<double>(std::min(a.X, b.X)));
        c1 = impl->col_of(static_cast<double>(std::max(a.X, b.X)));
        r0 = impl->row_of(static_cast<double>(std::min(a.Y, b.Y)));
        r1 = impl->row_of(static_cast<double>(std::max(a.Y, b.Y)));
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t c0, c1, r0, r1;
        span_of(i, c0, c1, r0, r1);
        total += (c1 - c0 + 1) * (r1 - r0 + 1);
        if (total > 64 * n + 4 * cells) return nullptr;
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c) ++count[r * impl->gx + c + 1];
    }
    for (std::size_t k = 0; k < cells; ++k) count[k + 1] += count[k];
    impl->cell_start = count;
    impl->cell_edges.resize(total);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t c0, c1, r0, r1;
        span_of(i, c0, c1, r0, r1);
        for (std::size_t r = r0; r <= r1; ++r)
            for (std::size_t c = c0; c <= c1; ++c) impl->cell_edges[count[r * impl->gx + c]++] = static_cast<std::uint32_t>(i);
    }
    if (!impl->simple()) return nullptr;
    impl->by_point.reserve(n);
    for (std::size_t i = 0; i < n; ++i) impl->by_point.emplace_back(impl->ring[i], static_cast<std::uint32_t>(i));
    std::sort(impl->by_point.begin(), impl->by_point.end(), [](const auto& a, const auto& b) {
        return a.first.X < b.first.X || (a.first.X == b.first.X && a.first.Y < b.first.Y);
    });
    return impl;
}

bool PreparedClipRing::Impl::simple() const {
    const std::size_t m = n();
    std::size_t tests = 0;
    for (std::size_t k = 0; k + 1 < cell_start.size(); ++k) {
        for (std::uint32_t u = cell_start[k]; u < cell_start[k + 1]; ++u) {
            for (std::uint32_t v = u + 1; v < cell_start[k + 1]; ++v) {
                if (++tests > 256 * m) return false;
                std::size_t i = cell_edges[u], j = cell_edges[v];
                if (i > j) std::swap(i, j);
                if (j == i + 1 || (i == 0 && j == m - 1)) continue;  // neighbours share their vertex
                if (meet(at(i), at(i + 1), at(j), at(j + 1))) return false;
            }
        }
    }
    return true;
}

bool PreparedClipRing::Impl::parity_at(const IntPoint& p, bool& on_edge) const {
    on_edge = false;
    bool inside = false;
    if (static_cast<double>(p.Y) < static_cast<double>(y0) || static_cast<double>(p.Y) > static_cast<double>(y0) + cell * static_cast<double>(gy))
        return false;
    std::vector<std::uint32_t> edges;
    const std::size_t r = row_of(static_cast<double>(p.Y));
    for (std::size_t c = col_of(static_cast<double>(p.X)); c < gx; ++c) for_cell(r, c, [&](std::uint32_t i) { edges.push_back(i); });
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (std::uint32_t i : edges) {
        ray_step(at(i), at(i + 1), p, inside, on_edge);
    }
    return inside;
}

namespace {

// Parity at p of the closed paths, by the same ray as Impl::parity_at.
bool paths_parity_at(const Paths& paths, const IntPoint& p, bool& on_edge) {
    bool inside = false;
    for (const Path& path : paths) {
        for (std::size_t i = 0; i < path.size(); ++i) {
            ray_step(path[i], path[(i + 1) % path.size()], p, inside, on_edge);
        }
    }
    return inside;
}

// Whether the segment ab stays farther than kMargin from the convex polygon h
// (counterclockwise), decided by a separating axis.
bool clear_of(const Path& h, const double len[], const IntPoint& a, const IntPoint& b) {
    const std::size_t m = h.size();
    for (std::size_t i = 0; i < m; ++i) {
        const IntPoint &p = h[i], &q = h[(i + 1) % m];
        // Outside edge pq of a counterclockwise polygon: the cross product is negative.
        const i128 lim = -static_cast<i128>(static_cast<double>(kMargin) * len[i]) - 1;
        if (cross(p, q, a) < lim && cross(p, q, b) < lim) return true;
    }
    const double ab = length(a, b);
    if (ab > 0) {
        const i128 lim = static_cast<i128>(static_cast<double>(kMargin) * ab) + 1;
        bool all_left = true, all_right = true;
        for (const IntPoint& p : h) {
            const i128 o = cross(a, b, p);
            all_left = all_left && o > lim;
            all_right = all_right && o < -lim;
        }
        if (all_left || all_right) return true;
    }
    return false;
}

// Local minima of the clipper (vertices whose level is at least that of both
// neighbours, a run of equal levels counted once) of the closed path p among
// the vertices picked.
template <class Pick>
void local_minima(const Path& p, Pick&& pick, std::vector<cInt>& out) {
    const std::size_t m = p.size();
    for (std::size_t i = 0; i < m; ++i) {
        const IntPoint& v = p[i];
        // A run of equal levels counts at its first vertex; the neighbours
        // before and after the run must both lie lower (smaller y).
        if (p[(i + m - 1) % m].Y >= v.Y) continue;
        std::size_t j = i, steps = 0;
        while (p[(j + 1) % m].Y == v.Y && ++steps < m) j = (j + 1) % m;
        if (p[(j + 1) % m].Y > v.Y) continue;
        if (pick(i)) out.push_back(v.Y);
    }
}

}  // namespace

bool PreparedClipRing::Impl::local_clip(const Path& subject, Paths& clip) const {
    clip.clear();
    if (subject.size() < 3) return false;
    const Path hull = convex_hull(subject);
    if (hull.size() < 3) return false;
    const std::size_t hm = hull.size();
    std::vector<double> hlen(hm);
    for (std::size_t i = 0; i < hm; ++i) hlen[i] = length(hull[i], hull[(i + 1) % hm]);
    double sx = 0, sy = 0;
    for (const IntPoint& p : hull) {
        sx += static_cast<double>(p.X);
        sy += static_cast<double>(p.Y);
    }
    const IntPoint c0(std::llround(sx / static_cast<double>(hm)), std::llround(sy / static_cast<double>(hm)));
    for (std::size_t i = 0; i < hm; ++i)
        if (cross(hull[i], hull[(i + 1) % hm], c0) <= 0) return false;
    double rho = 0;
    cInt hxmin = hull[0].X, hxmax = hxmin, hymin = hull[0].Y, hymax = hymin;
    for (const IntPoint& p : hull) {
        rho = std::max(rho, length(c0, p));
        hxmin = std::min(hxmin, p.X);
        hxmax = std::max(hxmax, p.X);
        hymin = std::min(hymin, p.Y);
        hymax = std::max(hymax, p.Y);
    }

    // Edges of the ring near the hull: the grid cells each row of the hull covers.
    const std::size_t m = n();
    std::vector<std::uint32_t> candidates;
    const double gy_top = static_cast<double>(y0) + cell * static_cast<double>(gy);
    const double gx_right = static_cast<double>(x0) + cell * static_cast<double>(gx);
    const double lo_y = static_cast<double>(hymin - kMargin), hi_y = static_cast<double>(hymax + kMargin);
    if (hi_y >= static_cast<double>(y0) && lo_y <= gy_top && static_cast<double>(hxmax + kMargin) >= static_cast<double>(x0) &&
        static_cast<double>(hxmin - kMargin) <= gx_right) {
        for (std::size_t r = row_of(lo_y); r <= row_of(hi_y); ++r) {
            const double slab_lo = static_cast<double>(y0) + cell * static_cast<double>(r) - kMargin;
            const double slab_hi = slab_lo + cell + 2 * kMargin;
            double xlo = INFINITY, xhi = -INFINITY;
            for (std::size_t i = 0; i < hm; ++i) {
                const IntPoint &a = hull[i], &b = hull[(i + 1) % hm];
                const double ay = static_cast<double>(a.Y), by = static_cast<double>(b.Y);
                const double ax = static_cast<double>(a.X), bx = static_cast<double>(b.X);
                if (std::max(ay, by) < slab_lo || std::min(ay, by) > slab_hi) continue;
                double t0 = 0, t1 = 1;
                if (ay != by) {
                    double ta = (slab_lo - ay) / (by - ay), tb = (slab_hi - ay) / (by - ay);
                    if (ta > tb) std::swap(ta, tb);
                    t0 = std::max(0.0, ta);
                    t1 = std::min(1.0, tb);
                }
                for (double t : {t0, t1}) {
                    const double x = ax + t * (bx - ax);
                    xlo = std::min(xlo, x);
                    xhi = std::max(xhi, x);
                }
            }
            if (!(xlo <= xhi)) continue;
            const double pad = kMargin + 1 + 1e-9 * (std::fabs(xlo) + std::fabs(xhi));
            for (std::size_t c = col_of(xlo - pad); c <= col_of(xhi + pad); ++c)
                for_cell(r, c, [&](std::uint32_t i) { candidates.push_back(i); });
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::vector<std::uint32_t> kept;
    for (std::uint32_t i : candidates)
        if (!clear_of(hull, hlen.data(), at(i), at(i + 1))) kept.push_back(i);

    // Runs: the kept edges with two more on each side.
    std::vector<std::uint8_t> in_run(m, 0);
    for (std::uint32_t i : kept)
        for (std::size_t d = 0; d <= 4; ++d) in_run[(i + m + d - 2) % m] = 1;
    std::size_t first = m;
    for (std::size_t i = 0; i < m && first == m; ++i)
        if (in_run[i] && !in_run[(i + m - 1) % m]) first = i;
    if (!kept.empty() && first == m) return false;  // every edge in one run
    struct Run {
        std::size_t begin, edges;  // edges begin .. begin + edges - 1
    };
    std::vector<Run> runs;
    if (!kept.empty()) {
        for (std::size_t k = 0; k < m;) {
            const std::size_t i = (first + k) % m;
            if (!in_run[i]) {
                ++k;
                continue;
            }
            std::size_t len = 0;
            while (len < m && in_run[(i + len) % m]) ++len;
            runs.push_back({i, len});
            k += len;
        }
    }

    // The runs and their detours (at most a dozen vertices each) must come to
    // well under the whole ring, or the whole ring is the cheaper operand.
    std::size_t part = 0;
    for (const Run& run : runs) part += run.edges + 1 + 12;
    if (4 * part > 3 * m) return false;

    bool on_edge = false;
    const bool ring_parity = parity_at(c0, on_edge);
    if (on_edge) return false;

    // Detours: out along the ray from c0 through the end of a run, around on an
    // arc (counterclockwise), in along the ray through the start of the next.
    double reach = (rho + 4.0 * kMargin) / std::cos(kPi / 8) * 1.1;
    for (const Run& run : runs) {
        reach = std::max(reach, 1.1 * length(c0, at(run.begin)) + kMargin);
        reach = std::max(reach, 1.1 * length(c0, at(run.begin + run.edges)) + kMargin);
    }
    if (!(reach < static_cast<double>(kCoordinateCap) / 4)) return false;
    const auto angle_of = [&](const IntPoint& p) {
        return std::atan2(static_cast<double>(p.Y - c0.Y), static_cast<double>(p.X - c0.X));
    };
    const auto arc = [&](Path& out, double from, double sweep, double radius) {
        const auto steps = static_cast<std::size_t>(std::ceil(sweep / (kPi / 4))) + 1;
        for (std::size_t t = 0; t <= steps; ++t) {
            const double a = from + sweep * static_cast<double>(t) / static_cast<double>(steps);
            out.emplace_back(c0.X + std::llround(radius * std::cos(a)), c0.Y + std::llround(radius * std::sin(a)));
        }
    };
    std::vector<std::uint8_t> is_run_vertex;  // of the ring being built: a vertex of a run, not of a detour
    const auto build_main = [&](bool extra_turn) {
        Path ring_out;
        is_run_vertex.clear();
        if (runs.empty()) {
            if (extra_turn) arc(ring_out, 0, 2 * kPi * (1 - 1.0 / 16), reach);
            is_run_vertex.resize(ring_out.size(), 0);
            return ring_out;
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const Run& run = runs[k];
            for (std::size_t e = 0; e <= run.edges; ++e) ring_out.push_back(at(run.begin + e));
            is_run_vertex.resize(ring_out.size(), 1);
            const IntPoint& end = at(run.begin + run.edges);
            const IntPoint& next_start = at(runs[(k + 1) % runs.size()].begin);
            const double radius = reach * (1 + static_cast<double>(k) / static_cast<double>(runs.size()));
            // Off the ray by a few units, so that a run's last edge pointing
            // straight away from c0 is not continued by the detour.
            const double skew = 64 / radius;
            const double from = angle_of(end) + skew, to = angle_of(next_start) - skew;
            double sweep = std::fmod(to - from + 4 * kPi, 2 * kPi);
            if (k == 0 && extra_turn) sweep += 2 * kPi;
            arc(ring_out, from, sweep, radius);
            is_run_vertex.resize(ring_out.size(), 0);
        }
        is_run_vertex.resize(ring_out.size(), 0);
        return ring_out;
    };
    Path main_ring = build_main(false);
    {
        Paths probe{main_ring};
        if (paths_parity_at(probe, c0, on_edge) != ring_parity) main_ring = build_main(true);
        probe.assign(1, main_ring);
        if (on_edge || paths_parity_at(probe, c0, on_edge) != ring_parity || on_edge) return false;
    }
    // No repeated vertex nor collinear join, which the clipper would merge away,
    // and every detour edge clear of the hull.
    const std::size_t mr = main_ring.size();
    for (std::size_t i = 0; i < mr; ++i) {
        const IntPoint &a = main_ring[(i + mr - 1) % mr], &b = main_ring[i], &c = main_ring[(i + 1) % mr];
        if (std::llabs(b.X) > kCoordinateCap || std::llabs(b.Y) > kCoordinateCap) return false;
        if (a == b || b == c || slopes_equal(a, b, c)) return false;
        if (!(is_run_vertex[i] && is_run_vertex[(i + 1) % mr]) && !clear_of(hull, hlen.data(), b, c)) return false;
    }

    // Crossings of the subject's edges with the kept edges.
    struct Crossing {
        double y, d;
        cInt s_lo, s_hi, k_lo, k_hi;  // the levels the two edges span
    };
    std::vector<Crossing> crossings;
    double extent = 0;
    for (const IntPoint& p : hull) extent = std::max({extent, std::fabs(static_cast<double>(p.X)), std::fabs(static_cast<double>(p.Y))});
    const auto inverse_slope = [](const IntPoint& a, const IntPoint& b) {
        return static_cast<double>(b.X - a.X) / static_cast<double>(b.Y - a.Y);
    };
    const std::size_t sm = subject.size();
    for (std::size_t s = 0; s < sm; ++s) {
        const IntPoint &a = subject[s], &b = subject[(s + 1) % sm];
        if (a == b) continue;
        for (std::uint32_t i : kept) {
            const IntPoint &p = at(i), &q = at(i + 1);
            // A horizontal edge meets the others where the clipper walks along
            // it, at its own level: no sorting by level, no clamping.
            if (a.Y == b.Y || p.Y == q.Y || !meet(a, b, p, q)) continue;
            const double gap = std::fabs(inverse_slope(a, b) - inverse_slope(p, q));
            if (!(gap > 1e-9)) return false;
            double d = 8 + (2 + 1e-9 * extent) / gap;
            if (!(d < 1e12)) return false;
            // The crossing's level, from the line through pq.
            const long double ax = a.X, ay = a.Y, bx = b.X, by = b.Y, px = p.X, py = p.Y, qx = q.X, qy = q.Y;
            const long double den = (bx - ax) * (qy - py) - (by - ay) * (qx - px);
            long double y;
            if (den == 0) {
                y = std::max(std::min(ay, by), std::min(py, qy));  // collinear overlap: any shared level
                d = std::max<double>(d, static_cast<double>(std::fabs(std::max(ay, by) - std::min(ay, by))) + 8);
            } else {
                const long double t = ((px - ax) * (qy - py) - (py - ay) * (qx - px)) / den;
                y = ay + t * (by - ay);
            }
            crossings.push_back({static_cast<double>(y), d, std::min(a.Y, b.Y), std::max(a.Y, b.Y), std::min(p.Y, q.Y),
                                 std::max(p.Y, q.Y)});
        }
    }

    // Levels near crossings must be the same in both runs; the ring's missing
    // ones come back as far triangles.
    std::vector<cInt> own_levels;  // the subject's and the cut-down ring's
    for (const IntPoint& p : subject) own_levels.push_back(p.Y);
    for (const IntPoint& p : main_ring) own_levels.push_back(p.Y);
    std::sort(own_levels.begin(), own_levels.end());
    own_levels.erase(std::unique(own_levels.begin(), own_levels.end()), own_levels.end());
    const auto has = [](const std::vector<cInt>& v, cInt y) { return std::binary_search(v.begin(), v.end(), y); };
    std::vector<cInt> restore;
    double top_of_windows = static_cast<double>(hymax);
    for (const Crossing& c : crossings) {
        const auto lo = static_cast<cInt>(std::floor(c.y - c.d)), hi = static_cast<cInt>(std::ceil(c.y + c.d));
        top_of_windows = std::max(top_of_windows, c.y + c.d);
        for (auto it = std::lower_bound(levels.begin(), levels.end(), lo); it != levels.end() && *it <= hi; ++it)
            if (!has(own_levels, *it)) restore.push_back(*it);
        for (auto it = std::lower_bound(own_levels.begin(), own_levels.end(), lo); it != own_levels.end() && *it <= hi; ++it)
            if (!has(levels, *it) && !std::any_of(subject.begin(), subject.end(), [&](const IntPoint& p) { return p.Y == *it; }))
                return false;
    }
    // Two crossings that could land on one level of one scan beam. Crossings
    // on edges that lie on either side of a level of both runs (the vertex two
    // edges share, say) are met in different beams.
    std::sort(crossings.begin(), crossings.end(), [](const Crossing& u, const Crossing& v) { return u.y < v.y; });
    const auto apart = [](const Crossing& u, const Crossing& v) {
        return u.k_hi <= v.k_lo || v.k_hi <= u.k_lo || u.s_hi <= v.s_lo || v.s_hi <= u.s_lo;
    };
    double d_max = 0;
    for (const Crossing& c : crossings) d_max = std::max(d_max, c.d);
    for (std::size_t i = 0; i < crossings.size(); ++i) {
        const double low = crossings[i].y - crossings[i].d;
        for (std::size_t j = i; j-- > 0 && crossings[j].y >= low - d_max;)
            if (crossings[j].y + crossings[j].d >= low && !apart(crossings[i], crossings[j])) return false;
    }
    // Two local minima inside the hull at one level.
    std::vector<cInt> minima;
    local_minima(subject, [](std::size_t) { return true; }, minima);
    {
        std::vector<std::uint8_t> near(m, 0);
        for (std::uint32_t i : kept) near[i] = near[(i + 1) % m] = 1;
        // Only minima inside the hull can start output.
        local_minima(ring, [&](std::size_t i) {
            if (!near[i]) return false;
            for (std::size_t k = 0; k < hm; ++k)
                if (cross(hull[k], hull[(k + 1) % hm], ring[i]) < -static_cast<i128>(static_cast<double>(kMargin) * hlen[k]) - 1)
                    return false;
            return true;
        }, minima);
    }
    std::sort(minima.begin(), minima.end());
    if (std::adjacent_find(minima.begin(), minima.end()) != minima.end()) return false;

    clip.push_back(std::move(main_ring));
    std::sort(restore.begin(), restore.end());
    restore.erase(std::unique(restore.begin(), restore.end()), restore.end());
    if (!restore.empty()) {
        const auto base = static_cast<cInt>(std::ceil(top_of_windows)) + 1024;
        const cInt w = 1 << 20;
        const cInt x_far = c0.X + static_cast<cInt>(2.5 * reach) + 4 * w;
        for (std::size_t j = 0; j < restore.size(); ++j) {
            const cInt x = x_far + static_cast<cInt>(j) * 3 * w;
            if (x > kCoordinateCap || base > kCoordinateCap) return false;
            clip.push_back(Path{IntPoint(x, restore[j]), IntPoint(x + w, base), IntPoint(x - w, base)});
        }
    }
    return true;
}

// A vertex of the ring lying well inside a convex subject is a corner of the
// result's boundary: the two ring edges at it meet nothing, so the clipper's
// output runs along them from vertex to vertex, and the clean-up that drops
// repeated and collinear points keeps it. That holds while the vertices next
// to it are exact ring vertices too (hence two on either side inside), and
// while no other output point can fall on any of the three: points on the
// subject's edges lie far off, and a crossing placed on some other ring edge
// stays within a unit of that edge, which passes no nearer than a few units.
std::size_t PreparedClipRing::Impl::vertex_at(const IntPoint& p) const {
    const auto it = std::lower_bound(by_point.begin(), by_point.end(), p, [](const auto& e, const IntPoint& q) {
        return e.first.X < q.X || (e.first.X == q.X && e.first.Y < q.Y);
    });
    return it != by_point.end() && it->first == p ? it->second : n();
}

bool PreparedClipRing::Impl::isolated(std::size_t i) const {
    constexpr cInt kClear = 4;
    const std::size_t m = n();
    const IntPoint& v = ring[i];
    const auto d = [](cInt a) { return static_cast<double>(a); };
    const std::size_t c0 = col_of(d(v.X - kClear)), c1 = col_of(d(v.X + kClear));
    const std::size_t r0 = row_of(d(v.Y - kClear)), r1 = row_of(d(v.Y + kClear));
    bool clear = true;
    for (std::size_t r = r0; r <= r1 && clear; ++r)
        for (std::size_t c = c0; c <= c1 && clear; ++c)
            for_cell(r, c, [&](std::uint32_t e) {
                if (!clear || e == i || (e + 1) % m == i) return;
                const IntPoint &a = at(e), &b = at(e + 1);
                if (v.X < std::min(a.X, b.X) - kClear || v.X > std::max(a.X, b.X) + kClear ||
                    v.Y < std::min(a.Y, b.Y) - kClear || v.Y > std::max(a.Y, b.Y) + kClear)
                    return;
                const i128 lim = static_cast<i128>(static_cast<double>(kClear) * length(a, b)) + 1;
                const i128 o = cross(a, b, v);
                if (o <= lim && o >= -lim) clear = false;
            });
    return clear;
}

bool PreparedClipRing::Impl::surely_keeps(const Path& h, const std::vector<double>& len, std::size_t i) const {
    const std::size_t m = n();
    for (std::size_t d = 0; d <= 4; ++d) {
        const IntPoint& v = at(i + m + d - 2);
        for (std::size_t k = 0; k < h.size(); ++k)
            if (cross(h[k], h[(k + 1) % h.size()], v) <= static_cast<i128>(static_cast<double>(kMargin) * len[k]) + 1)
                return false;
    }
    for (std::size_t d = 1; d <= 3; ++d)
        if (!isolated((i + m + d - 2) % m)) return false;
    return true;
}

namespace {

// The subject as a convex counterclockwise polygon without repeated
// vertices, every vertex strictly to the left of every edge it does not end;
// false for anything else.
bool strictly_convex(const Path& subject, Path& h) {
    h.clear();
    for (std::size_t i = 0; i < subject.size(); ++i)
        if (!(subject[i] == subject[(i + 1) % subject.size()])) h.push_back(subject[i]);
    const std::size_t m = h.size();
    if (m < 3 || m > 64) return false;
    i128 area = 0;
    for (std::size_t i = 0; i < m; ++i) area += cross(h[0], h[i], h[(i + 1) % m]);
    if (area == 0) return false;
    if (area < 0) std::reverse(h.begin(), h.end());
    for (std::size_t i = 0; i < m; ++i) {
        const IntPoint &p = h[i], &q = h[(i + 1) % m];
        for (std::size_t j = 0; j < m; ++j)
            if (j != i && j != (i + 1) % m && cross(p, q, h[j]) <= 0) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> PreparedClipRing::surely_keeps(const Value& subject_poly, std::span<const double> x,
                                                         std::span<const double> y) const {
    std::vector<std::uint8_t> out(std::min(x.size(), y.size()), 0);
    if (!impl_ || out.empty()) return out;
    GpcPolygon subject;
    if (struct_to_gpc_polygon(subject_poly, subject) || subject.contour.size() != 1) return out;
    Path h;
    if (!strictly_convex(subject.contour[0], h)) return out;
    std::vector<double> len(h.size());
    for (std::size_t k = 0; k < h.size(); ++k) len[k] = length(h[k], h[(k + 1) % h.size()]);
    for (std::size_t j = 0; j < out.size(); ++j) {
        // Only a point the clipper's integers give back exactly can be a ring vertex.
        if (!(std::fabs(x[j]) <= kClipperCoordinateLimit && std::fabs(y[j]) <= kClipperCoordinateLimit)) continue;
        const IntPoint p(std::llround(x[j] * kScale), std::llround(y[j] * kScale));
        if (static_cast<double>(p.X) / kScale != x[j] || static_cast<double>(p.Y) / kScale != y[j]) continue;
        const std::size_t i = impl_->vertex_at(p);
        if (i < impl_->n()) out[j] = impl_->surely_keeps(h, len, i);
    }
    return out;
}

PreparedClipRing::PreparedClipRing(const Value& clip_poly) : clip_poly_(clip_poly) {
    GpcPolygon clip;
    if (struct_to_gpc_polygon(clip_poly, clip) || clip.contour.size() != 1) return;
    impl_ = Impl::build(clip.contour[0]);
}

PreparedClipRing::~PreparedClipRing() = default;

namespace {

Value run_intersection(const ClipperLib::Paths& subject, const ClipperLib::Paths& clip) {
    return clipped_struct([&](ClipperLib::Clipper& clipper, ClipperLib::PolyTree& tree) {
        const bool any_subject = clipper.AddPaths(subject, ClipperLib::ptSubject, true);
        const bool any_clip = clipper.AddPaths(clip, ClipperLib::ptClip, true);
        return !(any_subject || any_clip) ||
               clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
    });
}

}  // namespace

bool PreparedClipRing::takes_part(const Value& subject_poly) const {
    if (!impl_) return false;
    GpcPolygon subject;
    if (struct_to_gpc_polygon(subject_poly, subject) || subject.contour.size() != 1) return false;
    Paths clip;
    return impl_->local_clip(subject.contour[0], clip);
}

Value PreparedClipRing::intersect_whole(const Value& subject_poly) const {
    return gpc_polygon_clip_mex(Value::text("int"), subject_poly, clip_poly_);
}

Value PreparedClipRing::intersect(const Value& subject_poly) const {
    if (impl_) {
        GpcPolygon subject;
        if (!struct_to_gpc_polygon(subject_poly, subject) && subject.contour.size() == 1) {
            Paths clip;
            if (impl_->local_clip(subject.contour[0], clip)) {
                runtime::Frame frame("gpc_polygon_clip_mex");
                return run_intersection(subject.contour, clip);
            }
        }
    }
    return intersect_whole(subject_poly);
}

}  // namespace halqon::geometry
