#include "runtime/qhull.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "runtime/error.hpp"
#include "runtime/predicates.hpp"

namespace halqon::runtime {
namespace {

// One Qhull run with its error text captured in memory, freed on every path.
class QhullRun {
public:
    QhullRun() {
        err_ = open_memstream(&err_text_, &err_len_);
        qh_zero(&qh_, err_);
    }
    ~QhullRun() {
        qh_freeqhull(&qh_, !qh_ALL);
        int curlong = 0, totlong = 0;
        qh_memfreeshort(&qh_, &curlong, &totlong);
        if (err_) std::fclose(err_);
        std::free(err_text_);
    }
    QhullRun(const QhullRun&) = delete;
    QhullRun& operator=(const QhullRun&) = delete;

    qhT* get() { return &qh_; }

    void run(std::vector<coordT>& points, int dim, const char* flags) {
        std::string command = std::string("qhull ") + flags;
        const int n = static_cast<int>(points.size() / static_cast<std::size_t>(dim));
        const int code = qh_new_qhull(&qh_, dim, n, points.data(), False, command.data(), nullptr, err_);
        if (code != 0) fail(code);
    }

    // Runs a C step on the finished hull with Qhull's error exit pointed here, as
    // qh_new_qhull does for the build: the step holds no C++ objects, so the jump
    // skips nothing that needs unwinding.
    void guarded(void (*step)(qhT*)) {
        const int code = setjmp(qh_.errexit);
        if (code == 0) {
            qh_.NOerrexit = False;
            step(&qh_);
        }
        qh_.NOerrexit = True;
        if (code != 0) fail(code);
    }

private:
    [[noreturn]] void fail(int code) {
        std::fflush(err_);
        std::string text = err_text_ ? std::string(err_text_, err_len_) : std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        raise(kQhullErrorId, "Unexpected geometry for the convex hull, triangulation or Voronoi diagram: expected "
                             "points that span an area; observed Qhull error " +
                                 std::to_string(code) + (text.empty() ? "" : ": " + text));
    }

    qhT qh_;
    FILE* err_ = nullptr;
    char* err_text_ = nullptr;
    std::size_t err_len_ = 0;
};

std::vector<coordT> interleave(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size()) raise(ids::dims, "Unexpected point lists of different lengths");
    std::vector<coordT> pts(2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            raise(kQhullErrorId, "Unexpected point coordinates: expected finite values; observed a NaN or Inf");
        }
        pts[2 * i] = x[i];
        pts[2 * i + 1] = y[i];
    }
    return pts;
}

void require_points(std::size_t n) {
    if (n < 3) {
        raise(kQhullErrorId, "Unexpected geometry for the convex hull or triangulation: expected at least 3 points; "
                             "observed " + std::to_string(n));
    }
}

}  // namespace

std::vector<std::size_t> convex_hull_2d(std::span<const double> x, std::span<const double> y) {
    auto pts = interleave(x, y);
    require_points(x.size());
    QhullRun run;
    run.run(pts, 2, "");
    qhT* qh = run.get();
    std::vector<std::size_t> hull;
    vertexT* vertex;
    FORALLvertices { hull.push_back(static_cast<std::size_t>(qh_pointid(qh, vertex->point))); }
    // Order counterclockwise by angle around the hull's centroid (the hull is convex).
    double cx = 0, cy = 0;
    for (std::size_t i : hull) {
        cx += x[i];
        cy += y[i];
    }
    cx /= static_cast<double>(hull.size());
    cy /= static_cast<double>(hull.size());
    std::sort(hull.begin(), hull.end(), [&](std::size_t a, std::size_t b) {
        return std::atan2(y[a] - cy, x[a] - cx) < std::atan2(y[b] - cy, x[b] - cx);
    });
    const auto start = std::min_element(hull.begin(), hull.end(), [&](std::size_t a, std::size_t b) {
        return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]);
    });
    std::rotate(hull.begin(), start, hull.end());
    return hull;
}

std::vector<std::array<std::size_t, 3>> delaunay_2d(std::span<const double> x, std::span<const double> y) {
    auto pts = interleave(x, y);
    require_points(x.size());
    QhullRun run;
    // Triangulated output, bounding-box scaling of the lifted coordinate.
    run.run(pts, 2, x.size() >= 4 ? "d Qt Qbb Qc Qz" : "d Qt Qbb Qc");
    qhT* qh = run.get();
    std::vector<std::array<std::size_t, 3>> tri;
    facetT* facet;
    FORALLfacets {
        if (facet->upperdelaunay) continue;
        std::array<std::size_t, 3> t{};
        std::size_t k = 0;
        vertexT *vertex, **vertexp;
        FOREACHvertex_(facet->vertices) {
            if (k < 3) t[k] = static_cast<std::size_t>(qh_pointid(qh, vertex->point));
            ++k;
        }
        if (k != 3) continue;
        const double cross = (x[t[1]] - x[t[0]]) * (y[t[2]] - y[t[0]]) - (y[t[1]] - y[t[0]]) * (x[t[2]] - x[t[0]]);
        if (cross < 0) std::swap(t[1], t[2]);
        if (cross != 0) tri.push_back(t);
    }
    return tri;
}


bool points_span_area(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::size_t b = 1;
    while (b < n && x[b] == x[0] && y[b] == y[0]) ++b;
    for (std::size_t i = b + 1; i < n; ++i) {
        if (orient2d(x[0], y[0], x[b], y[b], x[i], y[i]) != 0) return true;
    }
    return false;
}

namespace {

// Voronoi centres of all facets, and each vertex's facets in order around it.
void order_voronoi(qhT* qh) {
    qh_setvoronoi_all(qh);
    qh_vertexneighbors(qh);
    vertexT* vertex;
    FORALLvertices { qh_order_vertexneighbors(qh, vertex); }
}

// For each site without a region of its own, the nearest site with one (the
// lower index on ties). Such sites are rare and lie within Qhull's tolerance of
// their partner, so a search outward from the site along the x order ends soon.
void borrow_regions(std::span<const double> x, std::span<const double> y, std::vector<std::size_t>& owner) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> by_x;
    for (std::size_t i = 0; i < owner.size(); ++i)
        if (owner[i] == i) by_x.push_back(i);
    std::sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
    for (std::size_t i = 0; i < owner.size(); ++i) {
        if (owner[i] != none) continue;
        const auto mid = std::lower_bound(by_x.begin(), by_x.end(), x[i], [&](std::size_t a, double v) { return x[a] < v; });
        double best = std::numeric_limits<double>::infinity();
        std::size_t pick = none;
        const auto consider = [&](std::size_t j) {
            const double d = (x[j] - x[i]) * (x[j] - x[i]) + (y[j] - y[i]) * (y[j] - y[i]);
            if (d < best || (d == best && j < pick)) {
                best = d;
                pick = j;
            }
        };
        for (auto it = mid; it != by_x.end() && (x[*it] - x[i]) * (x[*it] - x[i]) <= best; ++it) consider(*it);
        for (auto it = mid; it != by_x.begin() && (x[*(it - 1)] - x[i]) * (x[*(it - 1)] - x[i]) <= best; --it)
            consider(*(it - 1));
        owner[i] = pick;
    }
}

}  // namespace

VoronoiDiagram voronoi_2d(std::span<const double> x_in, std::span<const double> y_in) {
    auto pts = interleave(x_in, y_in);
    const std::size_t n = x_in.size();
    if (!points_span_area(x_in, y_in)) {
        raise(kQhullErrorId, "Unexpected sites for the Voronoi diagram: expected at least 3 distinct sites not on "
                             "one line; observed " + std::to_string(n) + " sites that do not span an area");
    }
    // Qhull sees the sites about the centre of their box; the vertices go back.
    double xmin = x_in[0], xmax = x_in[0], ymin = y_in[0], ymax = y_in[0];
    for (std::size_t i = 1; i < n; ++i) {
        xmin = std::min(xmin, x_in[i]);
        xmax = std::max(xmax, x_in[i]);
        ymin = std::min(ymin, y_in[i]);
        ymax = std::max(ymax, y_in[i]);
    }
    const double cx = xmin + (xmax - xmin) / 2, cy = ymin + (ymax - ymin) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        pts[2 * i] -= cx;
        pts[2 * i + 1] -= cy;
    }

    QhullRun run;
    // Merged facets (no Qt, no QJ): sites on one circle share one vertex. Qz adds a
    // point above the paraboloid so that sites all on one circle still build.
    run.run(pts, 2, n >= 4 ? "v Qbb Qz" : "v Qbb");
    run.guarded(order_voronoi);
    qhT* qh = run.get();

    VoronoiDiagram d;
    d.vertex_x.push_back(std::numeric_limits<double>::infinity());
    d.vertex_y.push_back(std::numeric_limits<double>::infinity());
    // Finite vertices: the lower Delaunay facets, by facet id.
    std::vector<std::size_t> vertex_of(static_cast<std::size_t>(qh->facet_id) + 1, 0);
    facetT* facet;
    FORALLfacets {
        if (facet->upperdelaunay || !facet->center) continue;
        vertex_of[facet->id] = d.vertex_x.size();
        d.vertex_x.push_back(facet->center[0] + cx);
        d.vertex_y.push_back(facet->center[1] + cy);
    }

    // Each site's ordered facets, a run of upper facets read as one vertex 0.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> owner(n, none);
    std::vector<std::size_t> start(n, 0), length(n, 0);
    std::vector<std::size_t> corners;
    vertexT* vertex;
    FORALLvertices {
        const int id = qh_pointid(qh, vertex->point);
        if (id < 0 || static_cast<std::size_t>(id) >= n) continue;  // the point above the paraboloid
        const std::size_t site = static_cast<std::size_t>(id);
        owner[site] = site;
        start[site] = corners.size();
        facetT *neighbor, **neighborp;
        FOREACHneighbor_(vertex) {
            const std::size_t v = neighbor->upperdelaunay ? 0 : vertex_of[neighbor->id];
            if (v == 0 && corners.size() > start[site] && corners.back() == 0) continue;
            corners.push_back(v);
        }
        // A run that wraps round the end of the cycle is the same run as at its start.
        if (corners.size() - start[site] > 1 && corners.back() == 0 && corners[start[site]] == 0) corners.pop_back();
        length[site] = corners.size() - start[site];
    }
    borrow_regions(x_in, y_in, owner);

    d.region_start.resize(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) d.region_start[i + 1] = d.region_start[i] + length[owner[i]];
    d.region_vertex.resize(d.region_start[n]);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t o = owner[i];
        std::copy_n(corners.begin() + static_cast<std::ptrdiff_t>(start[o]), length[o],
                    d.region_vertex.begin() + static_cast<std::ptrdiff_t>(d.region_start[i]));
    }
    return d;
}

}  // namespace halqon::runtime
