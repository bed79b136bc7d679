// The survey tables of one recording: M reading slots by N AP columns of
// doubles, column-major, -128 marking a cell without a sample. Every step
// keeps the size: a dropped sample becomes an empty cell, never a gap.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "runtime/memory_hints.hpp"
#include "runtime/value.hpp"

namespace halqon::survey {

inline constexpr double kEmptyCell = -128;

inline bool holds_sample(double rssi_dbm) noexcept { return rssi_dbm != kEmptyCell; }

struct SurveyTable {
    std::size_t rows = 0, cols = 0;
    std::vector<double> v;  // column-major; empty for a table the recording does not carry

    SurveyTable() = default;
    // Large tables are written into huge pages: faulting tens of megabytes in
    // 4 KiB pages costs more than filling them.
    SurveyTable(std::size_t m, std::size_t n, double fill = 0) : rows(m), cols(n) {
        runtime::reserve_large(v, m * n);
        v.assign(m * n, fill);
    }
    SurveyTable(const SurveyTable& o) : rows(o.rows), cols(o.cols) {
        runtime::reserve_large(v, o.v.size());
        v.assign(o.v.begin(), o.v.end());
    }
    SurveyTable(SurveyTable&&) noexcept = default;
    SurveyTable& operator=(const SurveyTable& o) {
        if (this != &o) *this = SurveyTable(o);
        return *this;
    }
    SurveyTable& operator=(SurveyTable&&) noexcept = default;

    bool empty() const noexcept { return v.empty(); }
    double& operator()(std::size_t r, std::size_t c) noexcept { return v[r + c * rows]; }
    double operator()(std::size_t r, std::size_t c) const noexcept { return v[r + c * rows]; }
};

// The columns `cols` (0-based, each below the view's column count) of a table.
SurveyTable select_columns(const runtime::View<double>& table, const std::vector<std::size_t>& cols);
// Row-major literal for tests and examples: table_rows(2, 2, {1, 2, 3, 4}) is [1 2; 3 4].
SurveyTable table_rows(std::size_t m, std::size_t n, std::initializer_list<double> rowmajor);
// The table as an M x N double value (for messages).
runtime::Value to_value(const SurveyTable& t);

}  // namespace halqon::survey
