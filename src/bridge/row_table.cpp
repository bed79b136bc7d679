/*
 * Selects, replaces and groups rows of tables held as structs of columns. The selecting and
 * replacing operations copy the table and rebuild it field by field through the runtime's row
 * functions, so the input stays unchanged and an error midway leaves no half-changed result. The
 * Value forms convert their positions to 0-based and then share the code of the index forms.
 * list_split works on a plain list, and its groups are 1-based, ready for the Value forms.
 */
#include "bridge/row_table.hpp"

#include <limits>
#include <vector>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/sort.hpp"

namespace halqon::bridge {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

namespace {

void require_row_table(const Value& v) {
    if (!v.is_struct() || v.numel() != 1) {
        runtime::raise(runtime::ids::index,
                       "Unexpected row table: expected a 1x1 struct; observed " + variable_disp(v));
    }
}

// 1-based positions to 0-based; the range is checked against each field.
std::vector<std::size_t> positions(const Value& idx) {
    return runtime::positions_from_value(idx, std::numeric_limits<std::size_t>::max());
}

}  // namespace

namespace {

Value ridx_impl(const Value& struct1, std::span<const std::size_t> ridx) {
    require_row_table(struct1);
    Value out = struct1;
    for (std::size_t f = 0; f < struct1.num_fields(); ++f) {
        out.set_field_at(f, runtime::select_rows(struct1.field_at(f), ridx));
    }
    return out;
}

Value set_ridx_impl(const Value& struct1, std::span<const std::size_t> ridx, const Value& rows) {
    require_row_table(struct1);
    Value out = struct1;
    const auto& names = struct1.field_names();
    // Walks the fields of struct1 and looks each one up by name in rows, so the two structs may
    // order their fields differently.
    for (std::size_t f = 0; f < names.size(); ++f) {
        Value column = struct1.field_at(f);
        runtime::assign_rows(column, ridx, rows.field(names[f]));
        out.set_field_at(f, std::move(column));
    }
    return out;
}

}  // namespace

Value struct_ridx(const Value& struct1, std::span<const std::size_t> ridx) {
    runtime::Frame frame("struct_ridx");
    return ridx_impl(struct1, ridx);
}

Value struct_ridx(const Value& struct1, const Value& ridx) {
    runtime::Frame frame("struct_ridx");
    // The converted vector is a temporary that lives until the call ends, which is long enough for
    // the span made from it. The frame is opened first so that conversion errors also arise inside
    // it.
    return ridx_impl(struct1, positions(ridx));
}

Value struct_set_ridx(const Value& struct1, std::span<const std::size_t> ridx, const Value& struct_ridx) {
    runtime::Frame frame("struct_set_ridx");
    return set_ridx_impl(struct1, ridx, struct_ridx);
}

Value struct_set_ridx(const Value& struct1, const Value& ridx, const Value& struct_ridx) {
    runtime::Frame frame("struct_set_ridx");
    return set_ridx_impl(struct1, positions(ridx), struct_ridx);
}

Value struct_rcidx(const Value& struct1, const Value& ridx, const Value& cidx) {
    runtime::Frame frame("struct_rcidx");
    require_row_table(struct1);
    const auto rows = positions(ridx);
    const auto cols = positions(cidx);
    Value out = struct1;
    for (std::size_t f = 0; f < struct1.num_fields(); ++f) {
        // The same column list is applied to each field, so it must fit the narrowest one.
        out.set_field_at(f, runtime::select_rows_cols(struct1.field_at(f), rows, cols));
    }
    return out;
}

ListSplit list_split(const Value& list) {
    runtime::Frame frame("list_split");
    // Also protects the grouping below, which starts with a group at sorted position 0 and so
    // needs at least one element.
    if (list.empty()) return {Value::zeros(0, 1), Value::cell(0, 1)};
    const std::vector<double> x = list.to_doubles();
    // Positions inside a group are not sorted again, so their ascending order rests on sort_index
    // keeping ties in input order. For [3; 1; 3] the order is 1, 0, 2, the groups start at 0 and
    // 1, and the result is [1; 3] with {[2]; [1; 3]}.
    const std::vector<std::size_t> order = runtime::sort_index(x);
    // A new group starts wherever the sorted value changes; NaN differs from
    // everything, itself included. Equal infinities stay together.
    std::vector<std::size_t> starts{0};
    for (std::size_t p = 1; p < order.size(); ++p) {
        if (!(x[order[p]] == x[order[p - 1]])) starts.push_back(p);
    }
    std::vector<double> unique_values;
    std::vector<Value> groups;
    unique_values.reserve(starts.size());
    groups.reserve(starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : order.size();
        unique_values.push_back(x[order[starts[k]]]);
        std::vector<double> members;
        members.reserve(end - starts[k]);
        for (std::size_t p = starts[k]; p < end; ++p) members.push_back(static_cast<double>(order[p] + 1));
        groups.push_back(Value::col(members));
    }
    return {Value::col(unique_values), Value::cell_col(std::move(groups))};
}

}  // namespace halqon::bridge
