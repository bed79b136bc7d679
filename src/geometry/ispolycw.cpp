#include "geometry/ispolycw.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "bridge/value_display.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"

namespace halqon::geometry {

using runtime::Value;

double signed_area(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = x.size();
    if (n <= 2) return 0;
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    double a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        a += (x[i] - mean) * y[j] - (x[j] - mean) * y[i];
    }
    return a / 2;
}

bool ispolycw(std::span<const double> x_in, std::span<const double> y_in) {
    detail::XY scratch;
    return detail::ispolycw(x_in, y_in, scratch);
}

namespace {

// The orientation of n distinct vertices, none equal to the next (cyclically),
// by the turn at the extreme vertex. N: n when known, 0 when not.
template <std::size_t N>
bool orientation(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = N ? N : x.size();
    // Extreme vertices: smallest x, then smallest y among those; p is the first
    // of them and count how many there are. One pass: a smaller x starts the
    // search again, as a smaller y among equal x does. A NaN is never smaller
    // than a value, and a NaN smallest y leaves no extreme vertex.
    double xmin = x[0], ymin = 0;
    bool have = false;
    std::size_t p = 0, count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i], yi = y[i];
        if (xi < xmin || (xi == xmin && (!have || yi < ymin))) {
            xmin = xi;
            ymin = yi;
            have = true;
            p = i;
            count = yi == yi ? 1 : 0;
        } else if (xi == xmin && yi == ymin) {
            if (count == 0) p = i;
            ++count;
        }
    }
    if (count != 1) return signed_area(x.first(n), y.first(n)) <= 0;
    const std::size_t prev = p == 0 ? n - 1 : p - 1, next = p + 1 == n ? 0 : p + 1;
    const double ux = x[p] - x[prev], uy = y[p] - y[prev];
    const double vx = x[next] - x[p], vy = y[next] - y[p];
    const double a = ux * vy, b = uy * vx;
    if (a == b) return signed_area(x.first(n), y.first(n)) <= 0;
    return a < b;
}

}  // namespace

bool detail::ispolycw(std::span<const double> x_in, std::span<const double> y_in, XY& scratch) {
    std::size_t n = x_in.size();
    if (n <= 1) return true;
    if (x_in[0] == x_in[n - 1] && y_in[0] == y_in[n - 1]) --n;
    // Four vertices, the loop round an isolated point, unrolled.
    if (n == 4 && (x_in[0] != x_in[1] || y_in[0] != y_in[1]) && (x_in[1] != x_in[2] || y_in[1] != y_in[2]) &&
        (x_in[2] != x_in[3] || y_in[2] != y_in[3]) && (x_in[3] != x_in[0] || y_in[3] != y_in[0])) {
        return orientation<4>(x_in, y_in);
    }
    // Drop every vertex equal to the one after it, cyclically; most lists have
    // none, and are read where they are.
    auto repeats = [&](std::size_t i) {
        const std::size_t j = i + 1 < n ? i + 1 : 0;
        return x_in[i] == x_in[j] && y_in[i] == y_in[j];
    };
    std::size_t first_repeat = 0;
    while (first_repeat < n && !repeats(first_repeat)) ++first_repeat;
    std::span<const double> x = x_in.first(n), y = y_in.first(n);
    if (first_repeat < n) {
        scratch.x.assign(x_in.begin(), x_in.begin() + static_cast<std::ptrdiff_t>(first_repeat));
        scratch.y.assign(y_in.begin(), y_in.begin() + static_cast<std::ptrdiff_t>(first_repeat));
        for (std::size_t i = first_repeat; i < n; ++i) {
            if (repeats(i)) continue;
            scratch.x.push_back(x_in[i]);
            scratch.y.push_back(y_in[i]);
        }
        x = scratch.x;
        y = scratch.y;
    }
    n = x.size();
    if (n <= 2) return true;
    return orientation<0>(x, y);
}

bool ispolycw(const Value& x, const Value& y) {
    const std::vector<double> xs = x.to_doubles();
    const std::vector<double> ys = y.to_doubles();
    if (xs.size() != ys.size()) {
        runtime::raise(runtime::ids::dims, "Unexpected contour: x and y differ in length");
    }
    return ispolycw(std::span<const double>(xs), std::span<const double>(ys));
}

Value poly2cw_safe(const Value& in_xy) {
    if (in_xy.empty()) return Value::zeros(0, 2);
    detail::XY xy = detail::xy_from_value(in_xy);
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (std::isnan(xy.x[i]) != std::isnan(xy.y[i])) {
            runtime::raise("poly2cw_safe02:system",
                           "Unexpected in_xy: expected NaN in both columns of a separator row; observed " +
                               bridge::variable_disp(in_xy));
        }
    }
    for (const detail::Run& r : detail::split_at_nan_rows(xy.x)) {
        const std::span<const double> cx(xy.x.data() + r.begin, r.size());
        const std::span<const double> cy(xy.y.data() + r.begin, r.size());
        if (!ispolycw(cx, cy)) {
            std::reverse(xy.x.begin() + r.begin, xy.x.begin() + r.end);
            std::reverse(xy.y.begin() + r.begin, xy.y.begin() + r.end);
        }
    }
    return detail::xy_to_value(xy);
}

}  // namespace halqon::geometry
