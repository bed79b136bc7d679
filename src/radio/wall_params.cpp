/*
 * Turns a fixed list of seven wall materials into a cell value kept in a process-wide global,
 * looks up loss and height by wall type in that global, and filters wall matrices. The table has
 * to be stored first: while the global is empty, both lookups return 10. They share one row check,
 * so a type the table lacks also gets 10. The matrix filter does not read the table; it works on
 * coordinates and the type column alone.
 */
#include "radio/wall_params.hpp"

#include <cmath>
#include <vector>

#include "bridge/globals.hpp"
#include "runtime/parallel.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

struct Material {
    const char* name;
    const char* colour;
    double v3, v4, loss_low, loss_high, v7, v8;
};

// Row order is the type number: type 1 is the first row, the same 1 that wall_validate keeps as
// heavy, so reordering rows changes what stored walls mean.
constexpr Material kMaterials[7] = {
    {"Heavy Wall", "black", 3, 6, 13, 13, 0, 4.5},
    {"Light Wall", "blue", 3, 7, 2, 2, 0, 2.5},
    {"Heavy Door", "green", 2, 6, 15, 15, 0, 4.5},
    {"Light Door", "cyan", 2, 7, 4, 4, 0, 2.5},
    {"Cubicle", "magenta", 1, 10, 1, 1, 1000000, 1},
    {"Glass", "yellow", 1, 10, 1.5, 1.5, 1000000, 1},
    {"Perimeter", "red", 3, 0, 0, 0, 0, 0},
};

constexpr double kUnknownLossDb = 10;

// Row index (0-based) of a wall type, or -1 for a type the table does not hold.
// A fractional type is not a row of the table and gets the unknown-type value.
std::ptrdiff_t table_row(double wallNum, std::size_t rows) {
    // The comparisons are negated so that NaN fails them and returns here, before a cast that
    // would be undefined for it. Type 3 gives row 2; 2.5 passes here and is refused by the next
    // test.
    if (!(wallNum > 0) || !(wallNum <= static_cast<double>(rows))) return -1;
    if (wallNum != std::floor(wallNum)) return -1;
    return static_cast<std::ptrdiff_t>(wallNum) - 1;
}

}  // namespace

Value wall_get_params() {
    Value rf = Value::cell(7, 8);
    for (std::size_t r = 0; r < 7; ++r) {
        const Material& m = kMaterials[r];
        const double nums[6] = {m.v3, m.v4, m.loss_low, m.loss_high, m.v7, m.v8};
        rf.set_cell(r, Value::text(m.name));
        rf.set_cell(r + 7, Value::text(m.colour));
        // Cells are numbered down the columns, seven to a column, and the numbers start at the
        // third. Glass (r = 5) has its low-band loss, c = 2, in cell 5 + 7 * 4 = 33.
        for (std::size_t c = 0; c < 6; ++c) rf.set_cell(r + 7 * (c + 2), Value::scalar(nums[c]));
    }
    return rf;
}

void wall_params_store() {
    if (!runtime::in_parallel_item()) bridge::global(bridge::Global::globalRfProperties) = wall_get_params();
}

double wall_get_transmission(double wallNum, double freq) {
    const Value& rf = bridge::global(bridge::Global::globalRfProperties);
    if (rf.empty()) return kUnknownLossDb;
    // Column 5 up to and including 3 GHz, column 6 above (and for a NaN frequency).
    const std::size_t col = freq <= 3 ? 4 : 5;
    const std::ptrdiff_t row = table_row(wallNum, rf.rows());
    if (row < 0 || !rf.is_cell() || rf.cols() <= col) return kUnknownLossDb;
    return rf.cell_at(static_cast<std::size_t>(row) + rf.rows() * col).scalar_value();
}

double wall_get_height(double wallNum) {
    const Value& rf = bridge::global(bridge::Global::globalRfProperties);
    if (rf.empty()) return kUnknownLossDb;
    constexpr std::size_t kHeightCol = 8;  // a ninth column, which the table does not carry
    const std::ptrdiff_t row = table_row(wallNum, rf.rows());
    if (row < 0 || !rf.is_cell() || rf.cols() <= kHeightCol) return kUnknownLossDb;
    return rf.cell_at(static_cast<std::size_t>(row) + rf.rows() * kHeightCol).scalar_value();
}

WallValidateResult wall_validate(const Value& wall_in, const Value& keep_heavy_walls_only) {
    WallValidateResult out;
    if (wall_in.empty()) {
        out.wall = Value::zeros(0, 5);
        return out;
    }
    const Value w = runtime::to_double(wall_in);
    const std::size_t n = w.rows();
    const std::size_t cols = w.ndims() == 2 ? w.cols() : w.numel() / n;
    if (cols < 4) {
        runtime::raise(runtime::ids::index, "Unexpected wall: expected columns x1, x2, y1, y2 and type; observed " +
                                                w.dims().to_string());
    }
    const auto v = w.view<double>();
    std::vector<std::size_t> keep;
    keep.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A wall stays if its ends differ in x or in y. A NaN coordinate compares unequal even to
        // itself, so such a wall stays too.
        if (v(i, 0) != v(i, 1) || v(i, 2) != v(i, 3)) keep.push_back(i);
    }

    bool heavy_only = !keep_heavy_walls_only.empty();
    if (heavy_only) {
        const Value k = runtime::to_double(keep_heavy_walls_only);
        // A single zero element switches the filter off.
        for (double e : k.view<double>()) heavy_only = heavy_only && e != 0;
    }
    if (heavy_only) {
        if (cols < 5) {
            runtime::raise(runtime::ids::index, "Unexpected wall: expected a type column; observed " +
                                                    w.dims().to_string());
        }
        std::vector<std::size_t> heavy;
        for (std::size_t i : keep) {
            if (v(i, 4) == 1) heavy.push_back(i);
        }
        // Zero-length walls are already gone from this count. Exactly 50 heavy walls are kept; 51
        // set the flag and leave none.
        if (heavy.size() > kHeavyWallMax) {
            out.wall_is_too_many_heavy = 1;
            heavy.clear();
        }
        keep = std::move(heavy);
    }
    if (keep.empty()) {
        out.wall = Value::zeros(0, 5);
        return out;
    }
    out.wall = runtime::select_rows(w.reshaped(runtime::Dims(n, cols)), keep);
    return out;
}

}  // namespace halqon::radio
