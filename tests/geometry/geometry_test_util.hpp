// Helpers of the geometry tests: matrices from row-major literals, contour lists
// in a canonical form (clipped results depend on the clipper's vertex order),
// and a guard that switches input checking for one test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/parameter_override.hpp"
#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/value.hpp"

namespace halqon::geometry::testing {

using halqon::testing::InputChecking;

using runtime::Value;

inline Value M(std::size_t rows, std::initializer_list<double> rowmajor) {
    return Value::matrix_rows(rows, rowmajor.size() / rows, rowmajor);
}

inline std::vector<std::vector<double>> rows_of(const Value& v) {
    std::vector<std::vector<double>> out(v.rows());
    const std::size_t n = v.rows();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; n && j < v.numel() / n; ++j) out[i].push_back(v.number_at(i + j * n));
    return out;
}

// Exact equality of a double matrix with a row-major literal (NaN equals NaN).
inline ::testing::AssertionResult SameMatrix(const Value& v, std::size_t rows, std::initializer_list<double> rowmajor,
                                             double tol = 0) {
    const std::size_t cols = rows ? rowmajor.size() / rows : 0;
    if (v.rows() != rows || (rows && v.numel() / rows != cols)) {
        return ::testing::AssertionFailure() << "shape " << v.dims().to_string() << " instead of [" << rows << ","
                                             << cols << "]";
    }
    auto it = rowmajor.begin();
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j, ++it) {
            const double a = v.number_at(i + j * rows), b = *it;
            const bool same = (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) <= tol;
            if (!same) return ::testing::AssertionFailure() << "element (" << i + 1 << "," << j + 1 << ") is " << a
                                                             << " instead of " << b;
        }
    return ::testing::AssertionSuccess();
}

struct Ring {
    std::vector<double> x, y;
};

// The contours of a contour list (rows of NaN separate them).
inline std::vector<Ring> contours_of(const Value& list) {
    std::vector<Ring> out(1);
    const std::size_t n = list.rows();
    for (std::size_t i = 0; i < n; ++i) {
        const double x = list.number_at(i), y = list.number_at(i + n);
        if (std::isnan(x)) {
            out.emplace_back();
            continue;
        }
        out.back().x.push_back(x);
        out.back().y.push_back(y);
    }
    if (n == 0) out.clear();
    return out;
}

inline double ring_signed_area(const Ring& r) {
    double a = 0;
    const std::size_t n = r.x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        a += r.x[i] * r.y[j] - r.x[j] * r.y[i];
    }
    return a / 2;
}

// A ring rotated to start at its lowest vertex (smallest x, then y), without a
// closing repeat, as "x,y;x,y;..." rounded to 1e-9.
inline std::string canonical(const Ring& in) {
    Ring r = in;
    if (r.x.size() > 1 && r.x.front() == r.x.back() && r.y.front() == r.y.back()) {
        r.x.pop_back();
        r.y.pop_back();
    }
    std::size_t k = 0;
    for (std::size_t i = 1; i < r.x.size(); ++i)
        if (r.x[i] < r.x[k] || (r.x[i] == r.x[k] && r.y[i] < r.y[k])) k = i;
    std::string s;
    for (std::size_t i = 0; i < r.x.size(); ++i) {
        const std::size_t j = (k + i) % r.x.size();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.9g,%.9g;", std::round(r.x[j] * 1e9) / 1e9 + 0.0,
                      std::round(r.y[j] * 1e9) / 1e9 + 0.0);
        s += buf;
    }
    return s;
}

// Canonical forms of every contour, sorted: a comparison independent of
// contour order and start vertex (orientation is kept).
inline std::vector<std::string> canonical_list(const Value& list) {
    std::vector<std::string> out;
    for (const Ring& r : contours_of(list)) out.push_back(canonical(r));
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string error_id(auto&& f) {
    try {
        f();
    } catch (const runtime::EngineError& e) {
        return e.identifier();
    }
    return "(no error)";
}

inline std::string error_message(auto&& f) {
    try {
        f();
    } catch (const runtime::EngineError& e) {
        return e.message();
    }
    return "(no error)";
}

}  // namespace halqon::geometry::testing
