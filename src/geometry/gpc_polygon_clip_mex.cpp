#include "geometry/gpc_polygon_clip_mex.hpp"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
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
    ClipperLib::PolyTree tree;
    try {
        ClipperLib::Clipper clipper;
        for (const Value& p : polys) {
            GpcPolygon operand;
            if (Failure f = struct_to_gpc_polygon(p, operand)) {
                runtime::raise_noid("problem converting subject_poly from matlab to gpc format: " + *f);
            }
            add_even_odd_region(clipper, operand.contour);
        }
        if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftPositive, ClipperLib::pftPositive)) {
            runtime::raise_noid("gpc_polygon_clip: the polygon clipper failed");
        }
    } catch (const ClipperLib::clipperException& e) {
        runtime::raise_noid(std::string("gpc_polygon_clip: the polygon clipper failed: ") + e.what());
    }
    Value result;
    if (Failure f = gpc_poly_to_struct(tree, result)) {
        runtime::raise_noid("problem converting result_poly from gpc to matlab format: " + *f);
    }
    return result;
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

    ClipperLib::PolyTree tree;
    try {
        ClipperLib::Clipper clipper;
        // Degenerate contours (fewer than 3 vertices) carry no area and are skipped;
        // with nothing left the result is empty.
        const bool any_subject = clipper.AddPaths(subject.contour, ClipperLib::ptSubject, true);
        const bool any_clip = clipper.AddPaths(clip.contour, ClipperLib::ptClip, true);
        if ((any_subject || any_clip) && !clipper.Execute(ct, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd)) {
            runtime::raise_noid("gpc_polygon_clip: the polygon clipper failed");
        }
    } catch (const ClipperLib::clipperException& e) {
        runtime::raise_noid(std::string("gpc_polygon_clip: the polygon clipper failed: ") + e.what());
    }

    Value result;
    if (Failure f = gpc_poly_to_struct(tree, result)) {
        runtime::raise_noid("problem converting result_poly from gpc to matlab format: " + *f);
    }
    return result;
}

Value gpc_polygon_clip_mex(const Value& operation, const Value& subject_poly, const Value& clip_poly) {
    runtime::Frame frame("gpc_polygon_clip_mex");
    const Value inputs[] = {operation, subject_poly, clip_poly};
    return gpc_polygon_clip_mex_func(1, inputs);
}

}  // namespace halqon::geometry
