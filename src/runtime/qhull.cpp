#include "runtime/qhull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "runtime/error.hpp"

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
        if (code != 0) {
            std::fflush(err_);
            std::string text = err_text_ ? std::string(err_text_, err_len_) : std::string();
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            raise(kQhullErrorId, "Unexpected geometry for the convex hull or triangulation: expected points that "
                                 "span an area; observed Qhull error " +
                                     std::to_string(code) + (text.empty() ? "" : ": " + text));
        }
    }

private:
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

}  // namespace halqon::runtime
