#include "runtime/qhull.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "runtime/error.hpp"
#include "runtime/predicates.hpp"

namespace halqon::runtime {
namespace {

[[noreturn]] void raise_qhull_failure(int code, std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    raise(kQhullErrorId, "Unexpected geometry for the convex hull, triangulation or Voronoi diagram: expected "
                         "points that span an area; observed Qhull error " +
                             std::to_string(code) + (text.empty() ? "" : ": " + text));
}

// Runs a C step on a finished hull with Qhull's error exit pointed here, as
// qh_new_qhull does for the build: the step holds no C++ objects, so the jump
// skips nothing that needs unwinding. Qhull's error code, 0 on success.
int run_guarded(qhT& qh, void (*step)(qhT*)) {
    const int code = setjmp(qh.errexit);
    if (code == 0) {
        qh.NOerrexit = False;
        step(&qh);
    }
    qh.NOerrexit = True;
    return code;
}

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

    void guarded(void (*step)(qhT*)) {
        if (const int code = run_guarded(qh_, step)) fail(code);
    }

private:
    [[noreturn]] void fail(int code) {
        std::fflush(err_);
        raise_qhull_failure(code, err_text_ ? std::string(err_text_, err_len_) : std::string());
    }

    qhT qh_;
    FILE* err_ = nullptr;
    char* err_text_ = nullptr;
    std::size_t err_len_ = 0;
};

void interleave_into(std::span<const double> x, std::span<const double> y, std::vector<coordT>& pts) {
    if (x.size() != y.size()) raise(ids::dims, "Unexpected point lists of different lengths");
    pts.resize(2 * x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            raise(kQhullErrorId, "Unexpected point coordinates: expected finite values; observed a NaN or Inf");
        }
        pts[2 * i] = x[i];
        pts[2 * i + 1] = y[i];
    }
}

std::vector<coordT> interleave(std::span<const double> x, std::span<const double> y) {
    std::vector<coordT> pts;
    interleave_into(x, y, pts);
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

namespace {

// The sites about the centre of their box, interleaved for Qhull; the centre
// goes back onto the vertices.
struct CentredSites {
    std::vector<coordT> points;
    double cx = 0, cy = 0;
};

CentredSites centred_sites(std::span<const double> x_in, std::span<const double> y_in, std::vector<coordT>&& buffer) {
    CentredSites c;
    c.points = std::move(buffer);
    interleave_into(x_in, y_in, c.points);
    const std::size_t n = x_in.size();
    if (!points_span_area(x_in, y_in)) {
        raise(kQhullErrorId, "Unexpected sites for the Voronoi diagram: expected at least 3 distinct sites not on "
                             "one line; observed " + std::to_string(n) + " sites that do not span an area");
    }
    double xmin = x_in[0], xmax = x_in[0], ymin = y_in[0], ymax = y_in[0];
    for (std::size_t i = 1; i < n; ++i) {
        xmin = std::min(xmin, x_in[i]);
        xmax = std::max(xmax, x_in[i]);
        ymin = std::min(ymin, y_in[i]);
        ymax = std::max(ymax, y_in[i]);
    }
    c.cx = xmin + (xmax - xmin) / 2;
    c.cy = ymin + (ymax - ymin) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        c.points[2 * i] -= c.cx;
        c.points[2 * i + 1] -= c.cy;
    }
    return c;
}

// Working lists of reading one diagram, kept by the reused context.
struct ReadScratch {
    std::vector<std::size_t> vertex_of, owner, start, length, corners;
};

// The diagram of a finished Qhull run whose Voronoi centres are ordered.
VoronoiDiagram read_diagram(qhT* qh, std::span<const double> x_in, std::span<const double> y_in, double cx, double cy,
                            ReadScratch& s) {
    const std::size_t n = x_in.size();
    VoronoiDiagram d;
    d.vertex_x.push_back(std::numeric_limits<double>::infinity());
    d.vertex_y.push_back(std::numeric_limits<double>::infinity());
    // Finite vertices: the lower Delaunay facets, by facet id.
    std::vector<std::size_t>& vertex_of = s.vertex_of;
    vertex_of.assign(static_cast<std::size_t>(qh->facet_id) + 1, 0);
    facetT* facet;
    FORALLfacets {
        if (facet->upperdelaunay || !facet->center) continue;
        vertex_of[facet->id] = d.vertex_x.size();
        d.vertex_x.push_back(facet->center[0] + cx);
        d.vertex_y.push_back(facet->center[1] + cy);
    }

    // Each site's ordered facets, a run of upper facets read as one vertex 0.
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t>& owner = s.owner;
    std::vector<std::size_t>& start = s.start;
    std::vector<std::size_t>& length = s.length;
    std::vector<std::size_t>& corners = s.corners;
    owner.assign(n, none);
    start.assign(n, 0);
    length.assign(n, 0);
    corners.clear();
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

// Merged facets (no Qt, no QJ): sites on one circle share one vertex. Qz adds a
// point above the paraboloid so that sites all on one circle still build.
const char* voronoi_flags(std::size_t n) { return n >= 4 ? "v Qbb Qz" : "v Qbb"; }

// One Qhull context kept for the Voronoi diagrams of four sites or more on one
// thread. A fresh run spends much of its time setting up: the memory pools, the
// statistics, parsing the options, the globals that follow from them (with a
// self-test of the random generator). None of it depends on the sites beyond
// their count and address, so it is done once: the context keeps its memory
// pools between diagrams, and the global state as it stands after option
// parsing and global set-up is kept as bytes and copied back before each
// diagram. The steps that follow are those of Qhull's own entry, in its order.
// After a failure the context is torn down and starts afresh.
class ReusedVoronoiQhull {
public:
    ReusedVoronoiQhull() = default;
    ~ReusedVoronoiQhull() {
        discard();
        if (err_) std::fclose(err_);
        std::free(err_text_);
    }
    ReusedVoronoiQhull(const ReusedVoronoiQhull&) = delete;
    ReusedVoronoiQhull& operator=(const ReusedVoronoiQhull&) = delete;

    VoronoiDiagram diagram(std::span<const double> x, std::span<const double> y) {
        CentredSites sites = centred_sites(x, y, std::move(points_));
        struct KeepBuffer {
            std::vector<coordT>& home;
            std::vector<coordT>& points;
            ~KeepBuffer() { home = std::move(points); }
        } keep{points_, sites.points};
        build(sites.points);
        guarded(order_voronoi);
        VoronoiDiagram d = read_diagram(&qh_, x, y, sites.cx, sites.cy, scratch_);
        release_hull();
        return d;
    }

private:
    static constexpr std::size_t kPrefix = sizeof(qhT) - sizeof(qhmemT) - sizeof(qhstatT);
    // Error text beyond this is dropped between diagrams.
    static constexpr std::size_t kErrKeep = 1 << 16;

    void open_err() {
        if (err_) return;
        err_ = open_memstream(&err_text_, &err_len_);
        if (!err_) raise(kQhullErrorId, "Unexpected failure of the Voronoi diagram: no stream for Qhull's messages");
    }

    void build(std::vector<coordT>& points) {
        release_hull();
        open_err();
        std::fflush(err_);
        if (err_len_ > kErrKeep) {
            discard();
            std::fclose(err_);
            err_ = nullptr;
            std::free(err_text_);
            err_text_ = nullptr;
            err_len_ = 0;
            open_err();
        }
        err_from_ = err_len_;
        if (!pools_) {
            qh_zero(&qh_, err_);
            qh_meminit(&qh_, err_);
            pools_ = true;
            snapshot_.clear();
        }
        const int n = static_cast<int>(points.size() / 2);
        int code = 0;
        hull_ = true;
        if (snapshot_.empty()) {
            qh_initqhull_start(&qh_, nullptr, nullptr, err_);
            code = setjmp(qh_.errexit);
            if (code == 0) {
                qh_.NOerrexit = False;
                qh_initflags(&qh_, command_);
                if (qh_.DELAUNAY) qh_.PROJECTdelaunay = True;
                qh_initqhull_globals(&qh_, points.data(), n, 2, False);
                const auto* bytes = reinterpret_cast<const unsigned char*>(&qh_);
                snapshot_.assign(bytes, bytes + kPrefix);
                finish_build();
            }
        } else {
            qh_initstatistics(&qh_);
            std::memcpy(static_cast<void*>(&qh_), snapshot_.data(), kPrefix);
            qh_.first_point = points.data();
            qh_.num_points = n;
            qh_.POINTSmalloc = False;
            code = setjmp(qh_.errexit);
            if (code == 0) {
                qh_.NOerrexit = False;
                finish_build();
            }
        }
        qh_.NOerrexit = True;
        if (code != 0) fail(code);
    }

    // The rest of Qhull's set-up and the build, as its entry runs them.
    void finish_build() {
        if (qh_.qhmem.LASTsize == 0) qh_initqhull_mem(&qh_);
        qh_initqhull_buffers(&qh_);
        qh_initthresholds(&qh_, qh_.qhull_command);
        if (qh_.PROJECTinput || (qh_.DELAUNAY && qh_.PROJECTdelaunay)) qh_projectinput(&qh_);
        if (qh_.SCALEinput) qh_scaleinput(&qh_);
        qh_qhull(&qh_);
        qh_check_output(&qh_);
        qh_prepare_output(&qh_);
        if (qh_.VERIFYoutput && !qh_.STOPpoint && !qh_.STOPcone) qh_check_points(&qh_);
    }

    void guarded(void (*step)(qhT*)) {
        if (const int code = run_guarded(qh_, step)) fail(code);
    }

    // Frees the last hull into the pools, which stay for the next diagram.
    void release_hull() {
        if (!hull_) return;
        qh_freeqhull(&qh_, qh_ALL);
        hull_ = false;
    }

    // Gives every byte back and forgets the kept state.
    void discard() {
        if (!pools_) return;
        qh_freeqhull(&qh_, !qh_ALL);
        int curlong = 0, totlong = 0;
        qh_memfreeshort(&qh_, &curlong, &totlong);
        pools_ = false;
        hull_ = false;
        snapshot_.clear();
    }

    [[noreturn]] void fail(int code) {
        std::fflush(err_);
        std::string text = err_text_ && err_len_ > err_from_ ? std::string(err_text_ + err_from_, err_len_ - err_from_)
                                                             : std::string();
        discard();
        raise_qhull_failure(code, std::move(text));
    }

    qhT qh_{};
    FILE* err_ = nullptr;
    char* err_text_ = nullptr;
    std::size_t err_len_ = 0, err_from_ = 0;
    bool pools_ = false, hull_ = false;
    std::vector<unsigned char> snapshot_;
    std::vector<coordT> points_;
    ReadScratch scratch_;
    char command_[16] = "qhull v Qbb Qz";
};

}  // namespace

VoronoiDiagram voronoi_2d_fresh(std::span<const double> x_in, std::span<const double> y_in) {
    CentredSites sites = centred_sites(x_in, y_in, {});
    QhullRun run;
    run.run(sites.points, 2, voronoi_flags(x_in.size()));
    run.guarded(order_voronoi);
    ReadScratch scratch;
    return read_diagram(run.get(), x_in, y_in, sites.cx, sites.cy, scratch);
}

namespace {

// The diagrams of one memo scope by the bits of their sites, x then y.
struct VoronoiMemo {
    static constexpr std::size_t kMaxSitesKept = std::size_t{1} << 16;
    std::unordered_map<std::string, VoronoiDiagram> diagrams;
    std::size_t sites_kept = 0;
};

thread_local VoronoiMemo* t_memo = nullptr;

VoronoiDiagram build_voronoi(std::span<const double> x, std::span<const double> y) {
    // Set-up matters for small diagrams only; a large one would also leave its
    // memory in the kept pools for the life of the thread.
    constexpr std::size_t kReusedMaxSites = 256;
    if (x.size() < 4 || x.size() > kReusedMaxSites || x.size() != y.size()) return voronoi_2d_fresh(x, y);
    thread_local ReusedVoronoiQhull context;
    return context.diagram(x, y);
}

}  // namespace

VoronoiMemoScope::VoronoiMemoScope() {
    if (t_memo) return;
    t_memo = new VoronoiMemo;
    owner_ = true;
}

VoronoiMemoScope::~VoronoiMemoScope() {
    if (!owner_) return;
    delete t_memo;
    t_memo = nullptr;
}

VoronoiDiagram voronoi_2d(std::span<const double> x, std::span<const double> y) {
    constexpr std::size_t kMemoMaxSites = 256;
    if (!t_memo || x.size() > kMemoMaxSites || x.size() != y.size()) return build_voronoi(x, y);
    std::string key(reinterpret_cast<const char*>(x.data()), x.size_bytes());
    key.append(reinterpret_cast<const char*>(y.data()), y.size_bytes());
    if (const auto hit = t_memo->diagrams.find(key); hit != t_memo->diagrams.end()) return hit->second;
    VoronoiDiagram d = build_voronoi(x, y);
    if (t_memo->sites_kept + x.size() <= VoronoiMemo::kMaxSitesKept) {
        t_memo->sites_kept += x.size();
        t_memo->diagrams.emplace(std::move(key), d);
    }
    return d;
}

}  // namespace halqon::runtime
