/*
 * Interpolates scattered values linearly onto a rectangular grid. The inputs are checked first,
 * then points at one position are merged into a single averaged point, and the merged points are
 * handed to delaunay_2d. The result is filled triangle by triangle, not by searching a triangle
 * for each grid point: binary searches on the two sorted axes narrow a triangle to a few candidate
 * columns per grid line, and orient2d makes the final decision. A grid point that no triangle
 * accepts keeps the NaN it started with.
 */
#include "runtime/griddata.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "runtime/error.hpp"
#include "runtime/predicates.hpp"
#include "runtime/qhull.hpp"

namespace halqon::runtime {

std::vector<double> griddata_linear_grid(std::span<const double> x, std::span<const double> y,
                                         std::span<const double> v, std::span<const double> xq,
                                         std::span<const double> yq) {
    if (x.size() != y.size() || x.size() != v.size()) {
        raise(ids::dims, "Unexpected scattered data: expected one x, y and value per point");
    }
    // The binary searches further down give meaningless ranges on an unsorted axis. Repeated axis
    // values are accepted.
    if (!std::is_sorted(xq.begin(), xq.end()) || !std::is_sorted(yq.begin(), yq.end())) {
        raise(ids::dims, "Unexpected interpolation grid: expected non-decreasing axes");
    }
    // Positions alone are tested. A NaN in v passes and spreads to the grid points of the
    // triangles that use it.
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (!std::isfinite(x[k]) || !std::isfinite(y[k])) {
            raise(kQhullErrorId, "Unexpected point coordinates: expected finite values; observed a NaN or Inf");
        }
    }
    const std::size_t nx = xq.size(), ny = yq.size();
    std::vector<double> out(nx * ny, std::numeric_limits<double>::quiet_NaN());

    // Merge coincident points: sort by position, average each run of equal ones
    // (summed in input order, as the stable sort keeps them).
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]);
    });
    // For example, values 3 and 5 at one position become a single point of value 4.
    std::vector<double> ux, uy, uv;
    for (std::size_t s = 0; s < order.size();) {
        std::size_t e = s;
        double sum = 0;
        while (e < order.size() && x[order[e]] == x[order[s]] && y[order[e]] == y[order[s]]) sum += v[order[e++]];
        ux.push_back(x[order[s]]);
        uy.push_back(y[order[s]]);
        uv.push_back(sum / static_cast<double>(e - s));
        s = e;
    }
    // An empty grid returns here, after the input checks but before any triangulation.
    if (nx == 0 || ny == 0) return out;
    const auto tri = delaunay_2d(ux, uy);

    // A grid point on an edge shared by two triangles passes both tests; the first triangle sets
    // it. A flag is needed because an interpolated value can itself be NaN.
    std::vector<unsigned char> done(nx * ny, 0);
    for (const auto& t : tri) {
        const double x0 = ux[t[0]], y0 = uy[t[0]], x1 = ux[t[1]], y1 = uy[t[1]], x2 = ux[t[2]], y2 = uy[t[2]];
        // Twice the signed area. The orient2d tests reject a negative sign, so they rely on the
        // vertices being listed in one turning direction.
        const double area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
        const double ymin = std::min({y0, y1, y2}), ymax = std::max({y0, y1, y2});
        // Grid lines jb up to but excluding je touch the triangle: with yq = 0, 1, 2, 3 and y from
        // 1 to 2, jb is 1 and je is 3.
        const auto jb = static_cast<std::size_t>(std::lower_bound(yq.begin(), yq.end(), ymin) - yq.begin());
        const auto je = static_cast<std::size_t>(std::upper_bound(yq.begin(), yq.end(), ymax) - yq.begin());
        const double ex[3][4] = {{x0, y0, x1, y1}, {x1, y1, x2, y2}, {x2, y2, x0, y0}};
        for (std::size_t j = jb; j < je; ++j) {
            const double yy = yq[j];
            // The triangle's x extent on this grid line; the exact test below
            // decides, so the extent only has to be generous.
            double xl = std::numeric_limits<double>::infinity(), xr = -xl;
            for (const auto& e : ex) {
                const double ya = e[1], yb = e[3];
                if (yy < std::min(ya, yb) || yy > std::max(ya, yb)) continue;
                // A level edge lies on the grid line, so both its ends count and the division by
                // yb - ya is avoided.
                if (ya == yb) {
                    xl = std::min({xl, e[0], e[2]});
                    xr = std::max({xr, e[0], e[2]});
                } else {
                    const double xc = e[0] + (yy - ya) * (e[2] - e[0]) / (yb - ya);
                    xl = std::min(xl, xc);
                    xr = std::max(xr, xc);
                }
            }
            if (!(xl <= xr)) continue;
            xl -= 1e-9 * (1 + std::fabs(xl));
            xr += 1e-9 * (1 + std::fabs(xr));
            auto ib = static_cast<std::size_t>(std::lower_bound(xq.begin(), xq.end(), xl) - xq.begin());
            auto ie = static_cast<std::size_t>(std::upper_bound(xq.begin(), xq.end(), xr) - xq.begin());
            if (ib > 0) --ib;
            if (ie < nx) ++ie;
            for (std::size_t i = ib; i < ie; ++i) {
                const std::size_t q = i + nx * j;
                if (done[q]) continue;
                const double px = xq[i];
                if (orient2d(x0, y0, x1, y1, px, yy) < 0 || orient2d(x1, y1, x2, y2, px, yy) < 0 ||
                    orient2d(x2, y2, x0, y0, px, yy) < 0) {
                    continue;
                }
                // Barycentric weights of the point.
                const double w0 = ((x1 - px) * (y2 - yy) - (y1 - yy) * (x2 - px)) / area;
                const double w1 = ((x2 - px) * (y0 - yy) - (y2 - yy) * (x0 - px)) / area;
                const double w2 = ((x0 - px) * (y1 - yy) - (y0 - yy) * (x1 - px)) / area;
                // The weights sum to one. At (x0, y0) w0 is area / area = 1 and the others are 0,
                // which reproduces the data value.
                out[q] = w0 * uv[t[0]] + w1 * uv[t[1]] + w2 * uv[t[2]];
                done[q] = 1;
            }
        }
    }
    return out;
}

}  // namespace halqon::runtime
