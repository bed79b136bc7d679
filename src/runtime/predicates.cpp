/*
 * Computes a determinant's sign in plain doubles and, if rounding could have changed it, again
 * from exact parts. The helpers split each difference and product into a rounded head and its
 * error; grow sums these into one expansion, whose last component gives the sign.
 */
#include "runtime/predicates.hpp"

#include <cmath>
#include <cstddef>

namespace halqon::runtime {
namespace {

// For 1 and 2^-60, s is 1 and e is 2^-60. Optimisation that reorders floating-point sums would
// turn e into 0.
inline void two_sum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bv = s - a;
    const double av = s - bv;
    e = (a - av) + (b - bv);
}

inline void two_diff(double a, double b, double& d, double& e) {
    d = a - b;
    const double bv = a - d;
    const double av = d + bv;
    e = (a - av) + (bv - b);
}

inline void two_product(double a, double b, double& p, double& e) {
    p = a * b;
    // fma rounds once, so e is what rounding took from p.
    e = std::fma(a, b, -p);
}

// Adds t to the expansion e[0..n) (nonoverlapping, increasing magnitude),
// dropping zero components; returns the new length.
std::size_t grow(double* e, std::size_t n, double t) {
    std::size_t m = 0;
    double q = t;
    for (std::size_t i = 0; i < n; ++i) {
        double s, h;
        two_sum(q, e[i], s, h);
        q = s;
        // m never exceeds i, so this overwrites only components already read.
        if (h != 0) e[m++] = h;
    }
    if (q != 0) e[m++] = q;
    return m;
}

}  // namespace

int orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
    const double l = (ax - cx) * (by - cy);
    const double r = (ay - cy) * (bx - cx);
    const double det = l - r;
    const double bound = 3.3306690738754716e-16 * (std::fabs(l) + std::fabs(r));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    if (std::isnan(det)) return 0;

    // Exact: (ax - cx)(by - cy) - (ay - cy)(bx - cx) with every difference
    // split into a head and its rounding error.
    double a[2], b[2], c[2], d[2];
    two_diff(ax, cx, a[0], a[1]);
    two_diff(by, cy, b[0], b[1]);
    two_diff(ay, cy, c[0], c[1]);
    two_diff(bx, cx, d[0], d[1]);
    // Each grow adds at most one component, so the 16 calls fit.
    double e[32];
    std::size_t n = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            double p, q;
            two_product(a[i], b[j], p, q);
            n = grow(e, n, p);
            n = grow(e, n, q);
            two_product(c[i], d[j], p, q);
            n = grow(e, n, -p);
            n = grow(e, n, -q);
        }
    }
    if (n == 0) return 0;
    // The last component outweighs all smaller ones together.
    return e[n - 1] > 0 ? 1 : -1;
}

}  // namespace halqon::runtime
