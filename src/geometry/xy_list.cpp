/*
 * Converts vertex lists between runtime values and separate x and y vectors, and cuts them into
 * index ranges at NaN separators. Conversion copies the coordinates, while the ranges refer to
 * positions in the caller's list.
 */
#include "geometry/xy_list.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "runtime/error.hpp"

namespace halqon::geometry::detail {

using runtime::Value;

void XY::push_nan_row() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    push(nan, nan);
}

XY xy_from_value(const Value& v) {
    XY out;
    const std::size_t n = v.rows();
    // Returns before the division below, which would otherwise divide by zero rows.
    if (v.numel() == 0) return out;
    const std::size_t cols = v.numel() / n;
    if (cols < 2) {
        runtime::raise(runtime::ids::index, "Unexpected index: expected a vertex list of 2 columns; observed " +
                                                v.dims().to_string());
    }
    out.x.resize(n);
    out.y.resize(n);
    if (v.is_double() && !v.is_complex()) {
        const auto m = v.view<double>();
        for (std::size_t i = 0; i < n; ++i) {
            out.x[i] = m(i, 0);
            out.y[i] = m(i, 1);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            out.x[i] = v.number_at(i);
            // Linear positions run down the columns, so the second column starts at n.
            out.y[i] = v.number_at(i + n);
        }
    }
    return out;
}

Value xy_to_value(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = x.size();
    if (y.size() != n) runtime::raise(runtime::ids::dims, "Unexpected vertex list: x and y differ in length");
    std::vector<double> d;
    d.reserve(2 * n);
    // All x, then all y: the column-by-column layout of an N x 2 matrix.
    d.insert(d.end(), x.begin(), x.end());
    d.insert(d.end(), y.begin(), y.end());
    return Value::from_vector<double>(runtime::Dims(n, 2), std::move(d));
}

Value xy_to_value(const XY& xy) { return xy_to_value(xy.x, xy.y); }

std::vector<Run> split_at_nan_rows(std::span<const double> x) {
    std::vector<Run> runs;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i])) {
            runs.push_back({begin, i});
            begin = i + 1;
        }
    }
    // Closes the last run, even an empty one. x = [1, NaN, 2] gives [0, 1) and [2, 3); an empty
    // list gives one run [0, 0).
    runs.push_back({begin, x.size()});
    return runs;
}

}  // namespace halqon::geometry::detail
