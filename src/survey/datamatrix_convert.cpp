/*
 * Reads a data matrix back out as a whole, with the lengths of its two key tables fixing how many
 * rows and columns the other parts must have. The conversion to records collects the cells whose
 * running number is positive and turns each cell position back into a client and an AP. The
 * canonical form sorts both key tables, has the matrix cut in that order and then closes the gaps
 * in the running numbers. The key of a column is built afresh from ap_info, not looked up in
 * ap_hash_table. Inputs stay unchanged, and results are returned as values.
 */
#include "survey/datamatrix_convert.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/sort.hpp"
#include "survey/dataset_impl.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_select.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;


// Gives a reference into part, so part must outlive it. The count is checked before the class, and
// the class only when n > 0: with no rows, an empty value of another class passes.
const Value& cell_column(const Value& part, const char* field, std::size_t n) {
    const Value& c = part.field(field);
    if (c.numel() != n) {
        raise(runtime::ids::dims, std::string("Unexpected ") + field + ": expected " + std::to_string(n) +
                                      " elements; observed " + c.dims().to_string());
    }
    if (n > 0 && !c.is_cell()) runtime::detail::raise_class_mismatch(c.class_id(), "cell");
    return c;
}

// Positions of a key table in ascending key order.
std::vector<std::size_t> key_order(const Value& table) {
    std::vector<Key> keys(table.numel());
    if (!keys.empty() && !table.is_cell()) runtime::detail::raise_class_mismatch(table.class_id(), "cell");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Value& t = table.cell_at(i);
        // An empty entry keeps the empty key it was created with, whatever its class, and so sorts
        // ahead of the non-empty ones.
        if (!t.empty()) {
            if (!t.is_char()) runtime::detail::raise_class_mismatch(t.class_id(), "char");
            keys[i] = t.to_u16string();
        }
    }
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Positions are sorted rather than the keys, so that the one order can cut the table and the
    // matrices alike. Equal keys keep their table order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

}  // namespace

// Cuts one row out of the ap_info columns to form the record of a single AP. Text columns are
// cells, while the key builder wants plain text, hence the unwrapping before the call. mac_address
// and tx_power_dbm go into the record but do not enter the key.
Value datamatrix_compute_ap_hash(const Value& dm, const Value& ap_idx) {
    runtime::Frame frame("datamatrix_compute_ap_hash");
    const std::size_t na = dm.field("ap_hash_table").numel();
    if (ap_idx.numel() != 1) {
        raise(runtime::ids::dims, "Unexpected ap_idx: expected one column number; observed " +
                                      std::to_string(ap_idx.numel()) + " values");
    }
    const std::vector<std::size_t> col = runtime::positions_from_value(ap_idx, na);
    const Value& ap_info = dm.field("ap_info");
    std::vector<Value::Field> record;
    for (const char* f : kApInfoFields) record.emplace_back(f, runtime::select_rows(ap_info.field(f), col));
    return ap_info_compute_ap_hash(struct_convert_cell_field_to_string(Value::make_struct(std::move(record))));
}

Value datamatrix_convert_to_dataset(const Value& dm) {
    runtime::Frame frame("datamatrix_convert_to_dataset");
    const std::size_t nc = dm.field("client_hash_table").numel(), na = dm.field("ap_hash_table").numel();
    // Returning here leaves the other parts unread, so their sizes do not matter when there is no
    // client or no AP.
    if (nc == 0 || na == 0) return dataset_init();
    const Value& link_info = dm.field("link_info");
    std::array<runtime::View<double>, 8> m;
    // The indexes into m follow kLinkMatrices: 0 order, 1 count, 2 client_tx_power_dbm, 3
    // ap_rssi_dbm, 4 pair_id. The last three matrices are checked for class and size but do not go
    // into the records.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = datamatrix_matrix(link_info, kLinkMatrices[i], nc, na).view<double>();
    const double* order = m[0].data();
    std::vector<std::size_t> cells;
    // A cell without a sample holds 0, and the comparison drops NaN as well.
    for (std::size_t i = 0; i < nc * na; ++i)
        if (order[i] > 0) cells.push_back(i);
    Value dataset = dataset_init();
    if (cells.empty()) return dataset;

    const Value& ci = dm.field("client_info");
    const Value& ai = dm.field("ap_info");
    const Value& client_floor = cell_column(ci, "floor_id", nc);
    const auto client_xyz = datamatrix_matrix(ci, "xyz_ft", nc, 3).view<double>();
    const Value& mac = cell_column(ai, "mac_address", na);
    const Value& ap_floor = cell_column(ai, "floor_id", na);
    const Value& antenna = cell_column(ai, "antenna_name", na);
    const auto ap_xyz = datamatrix_matrix(ai, "xyz_ft", na, 3).view<double>();
    const auto azimuth = datamatrix_matrix(ai, "azimuth_rad", na, 1).view<double>();
    const auto elevation = datamatrix_matrix(ai, "elevation_rad", na, 1).view<double>();
    const auto power = datamatrix_matrix(ai, "tx_power_dbm", na, 1).view<double>();
    const auto band = datamatrix_matrix(ai, "band", na, 1).view<double>();

    // Values of one AP column or client row are built once and shared.
    std::vector<Value> ap_xyz_rows(na), client_xyz_rows(nc);
    // x is n x 3 and stored by columns, so the coordinates of one row lie n apart: for n = 4 and i
    // = 1 they are elements 1, 5 and 9.
    auto row3 = [](const runtime::View<double>& x, std::size_t n, std::size_t i) {
        return Value::row({x.data()[i], x.data()[i + n], x.data()[i + 2 * n]});
    };
    const std::size_t k_num = cells.size();
    Value out = Value::struct_array(Dims(k_num, 1), dataset.field_names());
    for (std::size_t k = 0; k < k_num; ++k) {
        // Column-major position back to row and column, 0-based: with nc = 3, position 7 is client
        // 1 of AP 2.
        const std::size_t at = cells[k], c = at % nc, a = at / nc;
        // An empty value marks a row not built yet; a built one has three elements.
        if (ap_xyz_rows[a].empty()) ap_xyz_rows[a] = row3(ap_xyz, na, a);
        if (client_xyz_rows[c].empty()) client_xyz_rows[c] = row3(client_xyz, nc, c);
        // The values are set by position below, so their order here must be the field order of
        // dataset_init, from which out takes its names.
        const std::array<Value, 15> fields = {
            Value::scalar(order[at]),          mac.cell_at(a),
            ap_floor.cell_at(a),               ap_xyz_rows[a],
            Value::scalar(azimuth.data()[a]),  Value::scalar(elevation.data()[a]),
            antenna.cell_at(a),                Value::scalar(power.data()[a]),
            Value::scalar(band.data()[a]),     Value::scalar(m[3].data()[at]),
            client_floor.cell_at(c),           client_xyz_rows[c],
            Value::scalar(m[2].data()[at]),    Value::scalar(m[4].data()[at]),
            Value::scalar(m[1].data()[at])};
        for (std::size_t f = 0; f < fields.size(); ++f) out.set_field_at(f, fields[f], k);
    }
    return out;
}

Value datamatrix_make_canonical(const Value& dm) {
    runtime::Frame frame("datamatrix_make_canonical");
    const std::vector<std::size_t> rows = key_order(dm.field("client_hash_table"));
    const std::vector<std::size_t> cols = key_order(dm.field("ap_hash_table"));
    const Value sorted = datamatrix_keep_by_idx(dm, rows, cols);
    const Value& link_in = sorted.field("link_info");

    // Renumbering through the sorted distinct values: the same as a table
    // indexed by value, without an allocation that grows with the largest
    // number. Values such a table could not index fail as it would.
    Value order = link_in.field("order");
    const auto ov = order.view<double>();
    for (double v : ov) {
        // The first test is negated so that NaN fails it too. Infinity equals its own floor and
        // needs the last test.
        if (!(v >= 0) || v != std::floor(v) || !std::isfinite(v)) {
            raise(runtime::ids::index, "Unexpected order: expected non-negative whole running numbers; observed " +
                                           std::to_string(v));
        }
    }
    std::vector<double> distinct = runtime::unique_values(std::span<const double>(ov.data(), ov.size()));
    // 0 must come first even when no cell holds it; otherwise the smallest running number would
    // become 0, which means no sample.
    if (distinct.empty() || distinct.front() != 0) distinct.insert(distinct.begin(), 0.0);
    if (!order.empty()) {
        auto w = order.mutable_view<double>();
        // Each value is present in distinct, so the search gives its exact place: 0, 7, 3, 7 has
        // the distinct values 0, 3, 7 and becomes 0, 2, 1, 2, with next_idx 3.
        for (double& v : w) v = static_cast<double>(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
    }

    std::vector<Value::Field> link;
    for (const char* f : kLinkMatrices) link.emplace_back(f, std::string_view(f) == "order" ? order : link_in.field(f));
    return Value::make_struct({{"client_hash_table", sorted.field("client_hash_table")},
                               {"client_info", sorted.field("client_info")},
                               {"ap_hash_table", sorted.field("ap_hash_table")},
                               {"ap_info", sorted.field("ap_info")},
                               {"link_info", Value::make_struct(std::move(link))},
                               {"next_idx", Value::scalar(static_cast<double>(distinct.size()))}});
}

}  // namespace halqon::survey
