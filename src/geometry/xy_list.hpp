// Vertex lists as the geometry code handles them inside: two columns of doubles,
// split into contours at the rows whose x is NaN.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::geometry::detail {

struct XY {
    std::vector<double> x, y;
    std::size_t size() const noexcept { return x.size(); }
    bool empty() const noexcept { return x.empty(); }
    void push(double px, double py) {
        x.push_back(px);
        y.push_back(py);
    }
    void push_nan_row();
};

// Columns 1 and 2 of a vertex list of any numeric, char or logical class.
// Raises the runtime's index error when a non-empty list has fewer than 2 columns.
XY xy_from_value(const runtime::Value& v);
// N x 2 double matrix.
runtime::Value xy_to_value(const XY& xy);
runtime::Value xy_to_value(std::span<const double> x, std::span<const double> y);

// A run of rows [begin, end) between separator rows.
struct Run {
    std::size_t begin, end;
    std::size_t size() const noexcept { return end - begin; }
};
// The runs between rows whose x is NaN, every one of them (empty runs included):
// k separator rows give k + 1 runs.
std::vector<Run> split_at_nan_rows(std::span<const double> x);

}  // namespace halqon::geometry::detail
