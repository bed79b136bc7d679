/*
 * Cuts a data matrix down to chosen client rows and AP columns. Each selection works out two lists
 * of 0-based positions, from keys, a band, index lists or a mask, and uses the order matrix, where
 * a positive value marks a sample, to find rows or columns that still have data. The lists then go
 * to one common routine, which applies them alike to key tables, info records and link matrices so
 * that these stay aligned. The input matrix is not modified; the result is built on a copy.
 */
#include "survey/datamatrix_select.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "survey/datamatrix_keys.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;


// Row and column counts come from the lengths of the two key tables, and the matrices are checked
// against them.
struct Shape {
    std::size_t nc, na;
};
Shape shape_of(const Value& dm) { return {dm.field("client_hash_table").numel(), dm.field("ap_hash_table").numel()}; }

// Positions are 0-based but reported 1-based: position 4 against a limit of 4 is reported as 5.
// With a limit of 0 any position fails.
void check_positions(std::span<const std::size_t> positions, std::size_t limit) {
    for (std::size_t p : positions) {
        if (p >= limit) {
            raise(runtime::ids::index, "Unexpected index: expected a position from 1 to " + std::to_string(limit) +
                                           "; observed " + std::to_string(p + 1));
        }
    }
}

// The order matrix, checked to be Nc x Na before any cell is read.
runtime::View<double> order_view(const Value& dm, const Shape& s) {
    return datamatrix_matrix(dm.field("link_info"), "order", s.nc, s.na).view<double>();
}

// Zero, negative and NaN orders count as no sample. There is no bounds check, so r and a have to
// be valid already.
bool sample_at(const runtime::View<double>& order, std::size_t nc, std::size_t r, std::size_t a) {
    return order.data()[r + a * nc] > 0;
}

// Rows (ascending) with a sample cell in one of the columns: one scan of
// each listed column.
std::vector<std::size_t> rows_heard_in(const runtime::View<double>& order, const Shape& s,
                                       std::span<const std::size_t> cols) {
    // Flags instead of pushed rows yield each row once and in ascending order, even if a column is
    // listed twice.
    std::vector<char> heard(s.nc, 0);
    for (std::size_t a : cols) {
        const double* col = order.data() + a * s.nc;
        for (std::size_t r = 0; r < s.nc; ++r) heard[r] |= col[r] > 0;
    }
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < s.nc; ++r)
        if (heard[r]) rows.push_back(r);
    return rows;
}

// Columns (ascending) with a sample cell in one of the rows.
std::vector<std::size_t> cols_heard_in(const runtime::View<double>& order, const Shape& s,
                                       std::span<const std::size_t> rows) {
    // The search in a column stops at its first sample, and an empty row list yields no columns.
    std::vector<std::size_t> cols;
    for (std::size_t a = 0; a < s.na; ++a)
        if (std::any_of(rows.begin(), rows.end(), [&](std::size_t r) { return sample_at(order, s.nc, r, a); }))
            cols.push_back(a);
    return cols;
}

// Turns 0-based positions into 1-based doubles: {0, 2} becomes 1 and 3.
Value one_based(std::span<const std::size_t> positions, bool as_row) {
    std::vector<double> v(positions.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(positions[i] + 1);
    const std::size_t n = v.size();
    return Value::from_vector(as_row ? Dims(1, n) : Dims(n, 1), std::move(v));
}

ApSelection select_ap_columns(const Value& dm, const Shape& s, std::span<const std::size_t> cols) {
    // Has to come before rows_heard_in, which uses these columns to index the order matrix through
    // a raw pointer.
    check_positions(cols, s.na);
    const std::vector<std::size_t> rows = rows_heard_in(order_view(dm, s), s, cols);
    Value out = datamatrix_keep_by_idx(dm, rows, cols);
    // Read from the cut matrix, so its entries line up with the kept columns.
    Value ap_info = struct_convert_cell_field_to_string(out.field("ap_info"));
    return {std::move(out), std::move(ap_info)};
}

// An empty entry of whatever class becomes the empty key instead of being skipped, so positions in
// the result still match those in the table. A nonempty entry must be char.
std::vector<Key> keys_of(const Value& cell) {
    std::vector<Key> keys;
    keys.reserve(cell.numel());
    if (cell.numel() > 0 && !cell.is_cell()) runtime::detail::raise_class_mismatch(cell.class_id(), "cell");
    for (std::size_t i = 0; i < cell.numel(); ++i) {
        const Value& t = cell.cell_at(i);
        if (t.empty()) {
            keys.emplace_back();
        } else {
            if (!t.is_char()) runtime::detail::raise_class_mismatch(t.class_id(), "char");
            keys.push_back(t.to_u16string());
        }
    }
    return keys;
}

}  // namespace

// The lists may reorder or repeat positions, and the output follows them as given. Whether a kept
// row or column still holds a sample is not tested here; that is up to the callers.
Value datamatrix_keep_by_idx(const Value& dm, std::span<const std::size_t> rows, std::span<const std::size_t> cols) {
    const Shape s = shape_of(dm);
    check_positions(rows, s.nc);
    check_positions(cols, s.na);
    // Starting from a copy carries over the fields that are not replaced below.
    Value out = dm;
    out.set_field("client_hash_table", runtime::select_rows(dm.field("client_hash_table"), rows));
    Value client_info = dm.field("client_info");
    for (const char* f : {"floor_id", "xyz_ft"}) client_info.set_field(f, runtime::select_rows(client_info.field(f), rows));
    out.set_field("client_info", std::move(client_info));

    out.set_field("ap_hash_table", runtime::select_rows(dm.field("ap_hash_table"), cols));
    Value ap_info = dm.field("ap_info");
    for (const char* f : kApInfoFields) ap_info.set_field(f, runtime::select_rows(ap_info.field(f), cols));
    out.set_field("ap_info", std::move(ap_info));

    // One list of cell positions serves all eight matrices, which share Nc x Na.
    std::vector<std::size_t> cells;
    cells.reserve(rows.size() * cols.size());
    // Columns form the outer loop because the gathered matrix is filled column by column. With nc
    // = 4, rows {1, 3} and column 2 give cells 9 and 11.
    for (std::size_t a : cols)
        for (std::size_t r : rows) cells.push_back(r + a * s.nc);
    Value link_info = dm.field("link_info");
    const Dims kept(rows.size(), cols.size());
    for (const char* f : kLinkMatrices) {
        const Value& m = datamatrix_matrix(link_info, f, s.nc, s.na);
        // An empty cut still has a shape, for example 0 x 3, which keeps the matrices in step with
        // the key tables.
        link_info.set_field(f, cells.empty() ? Value::zeros(rows.size(), cols.size()) : runtime::gather(m, kept, cells));
    }
    out.set_field("link_info", std::move(link_info));
    return out;
}

// Besides dropping the dataset's keys, this keeps only the first row of a repeated key. For a
// table b, a, b, c and a dataset holding c, rows 0 and 1 survive and are sorted to 1, 0, so that a
// comes first.
Value datamatrix_delete(const Value& dm, const Value& dataset) {
    runtime::Frame frame("datamatrix_delete");
    const Shape s = shape_of(dm);
    const Value dataset_keys = dataset_compute_client_hash_all(dataset);
    std::unordered_set<Key> gone;
    for (Key& k : keys_of(dataset_keys)) gone.insert(std::move(k));
    const std::vector<Key> table = keys_of(dm.field("client_hash_table"));
    std::vector<std::size_t> rows;
    // Holds views into table, which must stay unchanged while the set is in use.
    std::unordered_set<std::u16string_view> seen;
    for (std::size_t r = 0; r < table.size(); ++r)
        if (!gone.contains(table[r]) && seen.insert(table[r]).second) rows.push_back(r);
    std::sort(rows.begin(), rows.end(), [&](std::size_t x, std::size_t y) { return table[x] < table[y]; });
    // Based on the surviving rows, so an AP heard only at deleted locations disappears with them.
    const std::vector<std::size_t> cols = cols_heard_in(order_view(dm, s), s, rows);
    return datamatrix_keep_by_idx(dm, rows, cols);
}

// The band has to match exactly. A matching column stays even without samples, whereas a row needs
// a sample in one of the matching columns.
Value datamatrix_select_band(const Value& dm, double ap_band) {
    runtime::Frame frame("datamatrix_select_band");
    const Shape s = shape_of(dm);
    const auto band = datamatrix_matrix(dm.field("ap_info"), "band", s.na, 1).view<double>();
    std::vector<std::size_t> cols;
    for (std::size_t a = 0; a < s.na; ++a)
        if (band.data()[a] == ap_band) cols.push_back(a);
    return datamatrix_keep_by_idx(dm, rows_heard_in(order_view(dm, s), s, cols), cols);
}

// Both tests run against the given lists, and one round is enough: a dropped row has no sample in
// the given columns, so it cannot have been the reason a column was kept. The given order
// survives.
Value datamatrix_select_by_idx(const Value& dm, const Value& keep_client_idx, const Value& keep_ap_idx) {
    runtime::Frame frame("datamatrix_select_by_idx");
    const Shape s = shape_of(dm);
    const std::vector<std::size_t> given_rows = runtime::positions_from_value(keep_client_idx, s.nc);
    const std::vector<std::size_t> given_cols = runtime::positions_from_value(keep_ap_idx, s.na);
    const auto order = order_view(dm, s);
    std::vector<std::size_t> rows, cols;
    for (std::size_t r : given_rows)
        if (std::any_of(given_cols.begin(), given_cols.end(), [&](std::size_t a) { return sample_at(order, s.nc, r, a); }))
            rows.push_back(r);
    for (std::size_t a : given_cols)
        if (std::any_of(given_rows.begin(), given_rows.end(), [&](std::size_t r) { return sample_at(order, s.nc, r, a); }))
            cols.push_back(a);
    return datamatrix_keep_by_idx(dm, rows, cols);
}

MaskSelection datamatrix_select_by_mask(const Value& dm, const Value& mask) {
    runtime::Frame frame("datamatrix_select_by_mask");
    const Shape s = shape_of(dm);
    const Value& order_in = datamatrix_matrix(dm.field("link_info"), "order", s.nc, s.na);
    if (!(mask.is_numeric() || mask.is_logical() || mask.is_char())) {
        runtime::detail::raise_class_mismatch(mask.class_id(), "numeric mask");
    }
    // One value applies to all cells: a positive one keeps the cells that hold a sample, and 0
    // keeps none.
    const bool single = mask.numel() == 1;
    if (!single && !(mask.dims() == order_in.dims())) {
        raise(runtime::ids::dims, "Unexpected mask: expected the size of order (" + order_in.dims().to_string() +
                                      ") or one value; observed " + mask.dims().to_string());
    }
    const auto order = order_in.view<double>();
    std::vector<double> masked(order.size());
    std::vector<char> row_hit(s.nc, 0), col_hit(s.na, 0);
    for (std::size_t i = 0; i < masked.size(); ++i) {
        const bool keep = order.data()[i] > 0 && mask.number_at(single ? 0 : i) > 0;
        masked[i] = keep ? 1 : 0;
        // Splits the linear index: with nc = 4, cell 9 is row 1 of column 2. If nc is 0 there are
        // no cells, so the division by it is not reached.
        if (keep) row_hit[i % s.nc] = col_hit[i / s.nc] = 1;
    }
    std::vector<std::size_t> rows, cols;
    for (std::size_t r = 0; r < s.nc; ++r)
        if (row_hit[r]) rows.push_back(r);
    for (std::size_t a = 0; a < s.na; ++a)
        if (col_hit[a]) cols.push_back(a);
    // The rewritten order goes in before the cut, so a masked-out cell inside a kept row and
    // column reads as no sample. The other link matrices keep their values there.
    Value copy = dm;
    Value link_info = dm.field("link_info");
    link_info.set_field("order", Value::from_vector(order_in.dims(), std::move(masked)));
    copy.set_field("link_info", std::move(link_info));
    // The returned lists are positions in the input matrix, not in the cut one.
    return {datamatrix_keep_by_idx(copy, rows, cols), one_based(rows, false), one_based(cols, true)};
}

ApSelection datamatrix_select_ap_by_idx(const Value& dm, const Value& keep_ap_idx) {
    runtime::Frame frame("datamatrix_select_ap_by_idx");
    const Shape s = shape_of(dm);
    return select_ap_columns(dm, s, runtime::positions_from_value(keep_ap_idx, s.na));
}

ApSelection datamatrix_select_ap_by_ap_info(const Value& dm, const Value& ap_info_in) {
    runtime::Frame frame("datamatrix_select_ap_by_ap_info");
    const Shape s = shape_of(dm);
    // Only the first key computed from ap_info_in counts.
    const Key key = ap_info_compute_ap_hash(ap_info_in).cell_at(0).to_u16string();
    const Value& table = dm.field("ap_hash_table");
    if (s.na > 0 && !table.is_cell()) runtime::detail::raise_class_mismatch(table.class_id(), "cell");
    std::vector<std::size_t> cols;
    for (std::size_t a = 0; a < s.na; ++a) {
        const Value& t = table.cell_at(a);
        // Compares in place, length first, without copying the table's text. Entries that are not
        // char are passed over rather than rejected. If nothing matches, no columns and therefore
        // no rows remain.
        if (t.is_char() && t.numel() == key.size() && (key.empty() || std::equal(key.begin(), key.end(), t.view<char16_t>().begin())))
            cols.push_back(a);
    }
    return select_ap_columns(dm, s, cols);
}

ApSelection datamatrix_select_ap_by_dataset(const Value& dm, const Value& dataset) {
    runtime::Frame frame("datamatrix_select_ap_by_dataset");
    const Shape s = shape_of(dm);
    // Repeated dataset keys collapse in the set, and keys the table lacks have no effect.
    std::unordered_set<Key> wanted;
    for (Key& k : keys_of(dataset_compute_ap_hash_all(dataset))) wanted.insert(std::move(k));
    const std::vector<Key> table = keys_of(dm.field("ap_hash_table"));
    std::vector<std::size_t> cols;
    for (std::size_t a = 0; a < table.size(); ++a)
        if (wanted.contains(table[a])) cols.push_back(a);
    return select_ap_columns(dm, s, cols);
}

}  // namespace halqon::survey
