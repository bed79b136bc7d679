/*
 * Works out where each record of a dataset lands in the data matrix, grows keys, details and link
 * matrices to their final size, then writes the samples straight into the grown matrices. The key
 * updates come first because they fix the old and new sizes that the later steps share. Clients
 * are rows and APs are columns, stored column by column, so a cell sits at row + column * nc.
 * Distance, antenna gain and path gain are filled in two passes, one over records in existing
 * cells and one over new rows and columns. Both public overloads run the same add.
 */
#include "survey/datamatrix_add.hpp"

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"
#include "survey/datamatrix_keys.hpp"
#include "survey/datamatrix_link.hpp"
#include "survey/dataset_records.hpp"

namespace halqon::survey {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

// These values index both m and cell in add, whose entries are loaded and stored by
// kLinkMatrices[i]. Their order must therefore match kLinkMatrices, or a sample would be written
// under another field's name.
enum Link { order, count, client_tx_power_dbm, ap_rssi_dbm, pair_id, ten_log10_distance_m, antenna_gain_db, pathgain_db };

// A column cell of n0 elements followed by one element per tail record.
// Given the field's gathered texts, tails of equal text share one value, as
// the many rows of one floor do.
Value append_cells(const Value& part, const char* field, std::size_t n0, const DatasetRecords& dataset,
                   const char* record_field, const std::vector<std::size_t>& tail,
                   const TextColumn* gathered = nullptr) {
    const Value& old = part.field(field);
    if (old.numel() != n0 || (n0 > 0 && !old.is_cell())) {
        raise(runtime::ids::dims, std::string("Unexpected ") + field + ": expected a cell of one text per key");
    }
    const std::size_t pos = dataset.position(record_field);
    std::vector<Value> cells;
    cells.reserve(n0 + tail.size());
    for (std::size_t i = 0; i < n0; ++i) cells.push_back(old.cell_at(i));
    // The keys are views into the gathered texts, so that column must stay alive and unchanged
    // while the map is in use.
    std::unordered_map<std::u16string_view, std::size_t> first_with;
    for (std::size_t r : tail) {
        if (gathered) {
            // The stored number is the index the next push_back will fill. With n0 = 2 and tail
            // texts F1, F1, F2, the first is read into cell 2, the second copies cell 2 into cell
            // 3, and the third is read into cell 4.
            const auto [it, added] = first_with.try_emplace((*gathered)[r], cells.size());
            if (!added) {
                cells.push_back(cells[it->second]);
                continue;
            }
        }
        cells.push_back(dataset.value(pos, r));
    }
    return Value::cell_col(std::move(cells));
}

// An n0 x width double matrix followed by one row per tail record, from the
// records or, when given, from the field's gathered numbers.
Value append_rows(const Value& part, const char* field, std::size_t n0, std::size_t width,
                  const DatasetRecords& dataset, const char* record_field, const std::vector<std::size_t>& tail,
                  const std::vector<double>* gathered = nullptr) {
    const auto old = datamatrix_matrix(part, field, n0, width).view<double>();
    const std::size_t pos = dataset.position(record_field);
    const std::size_t n = n0 + tail.size();
    // The row count changes, so old elements of later columns move. With n0 = 2 and one new row, n
    // is 3, and the old element of row 1, column 2 goes from index 1 + 2 * 2 = 5 to 1 + 2 * 3 = 7.
    std::vector<double> m(n * width);
    for (std::size_t j = 0; j < width; ++j)
        for (std::size_t i = 0; i < n0; ++i) m[i + j * n] = old[i + j * n0];
    // Room for one record's numbers, so width must not exceed 3.
    double row[3];
    for (std::size_t t = 0; t < tail.size(); ++t) {
        const double* values = row;
        if (gathered) {
            // Gathered numbers lie record by record, width at a time, while m is stored by column.
            // This is why the copy below strides by n on one side and by 1 on the other.
            values = gathered->data() + tail[t] * width;
        } else {
            dataset.numbers_of(pos, tail[t], width, row);
        }
        for (std::size_t j = 0; j < width; ++j) m[n0 + t + j * n] = values[j];
    }
    return Value::from_vector(Dims(n, width), std::move(m));
}

// A link matrix at its final size: the old cells column by column, every new
// cell 0, each element written once.
Value grown(const Value& old, std::size_t nc0, std::size_t na0, std::size_t nc, std::size_t na) {
    if (nc == nc0 && na == na0) return old;
    const auto v = old.view<double>();
    std::vector<double> m;
    runtime::reserve_large(m, nc * na);
    for (std::size_t a = 0; a < na0; ++a) {
        m.insert(m.end(), v.data() + a * nc0, v.data() + (a + 1) * nc0);
        m.insert(m.end(), nc - nc0, 0.0);
    }
    m.insert(m.end(), (na - na0) * nc, 0.0);
    return Value::from_vector(Dims(nc, na), std::move(m));
}

// A null given makes the function read the columns itself; otherwise the caller's columns are
// borrowed for the duration of the call.
Value add(const Value& datamatrix_in, const Value& dataset, const DatasetColumns* given) {
    const Value dm = datamatrix_in.empty() ? datamatrix_empty() : datamatrix_in;
    Value client_hash_table = dm.field("client_hash_table");
    Value client_info = dm.field("client_info");
    Value ap_hash_table = dm.field("ap_hash_table");
    Value ap_info = dm.field("ap_info");
    Value link_info = dm.field("link_info");
    Value next_idx = dm.field("next_idx");
    if (!(next_idx.is_numeric() || next_idx.is_logical()) || next_idx.numel() != 1) {
        raise(runtime::ids::dims, "Unexpected next_idx: expected one number");
    }
    // The fields are moved out of the locals, so each path through add may call this once, and
    // must not use those locals afterwards.
    auto assemble = [&]() {
        return Value::make_struct({{"client_hash_table", std::move(client_hash_table)},
                                   {"client_info", std::move(client_info)},
                                   {"ap_hash_table", std::move(ap_hash_table)},
                                   {"ap_info", std::move(ap_info)},
                                   {"link_info", std::move(link_info)},
                                   {"next_idx", std::move(next_idx)}});
    };
    const std::size_t n = dataset.numel();
    // Without records the six fields pass through and next_idx keeps its value.
    if (n == 0) return assemble();

    const DatasetRecords records(dataset);
    DatasetColumns read;
    if (!given) read = dataset_columns(records, kClientKeyFields | kApKeyFields | kSampleFields | kLinkFields);
    const DatasetColumns& columns = given ? *given : read;
    if (!columns_complete(columns, n))
        raise(runtime::ids::dims, "Unexpected dataset columns: expected every field of each record");
    // Both updates are computed against the tables as they were on entry. record_slot gives each
    // record's row or column in the final matrix, and tail_record names the record that supplies
    // the details of each appended key.
    const KeyTableUpdate rows = key_table_update(dataset_client_key_groups(columns), client_hash_table);
    const KeyTableUpdate cols = key_table_update(dataset_ap_key_groups(columns), ap_hash_table);
    // The old sizes are taken here because the tables are replaced below, while the appends and
    // grown still need the earlier counts.
    const std::size_t nc0 = client_hash_table.numel(), na0 = ap_hash_table.numel();
    const std::size_t nc = nc0 + rows.appended.size(), na = na0 + cols.appended.size();
    // Cell positions are computed in std::size_t; eight matrices of that
    // many cells must be addressable at all.
    if (na > 0 && nc > std::numeric_limits<std::size_t>::max() / sizeof(double) / 8 / na) {
        raise(runtime::ids::memory, "Unexpected data matrix size: " + std::to_string(nc) + " rows by " +
                                        std::to_string(na) + " columns do not fit in memory");
    }

    if (!rows.appended.empty()) {
        const auto& tail = rows.tail_record;
        client_hash_table = key_table_append(client_hash_table, rows.appended);
        client_info.set_field("floor_id", append_cells(client_info, "floor_id", nc0, records, "client_floor_id", tail,
                                                       &columns.client_floor_id));
        client_info.set_field("xyz_ft", append_rows(client_info, "xyz_ft", nc0, 3, records, "client_xyz_ft", tail,
                                                    &columns.client_xyz_ft));
    }
    if (!cols.appended.empty()) {
        const auto& tail = cols.tail_record;
        ap_hash_table = key_table_append(ap_hash_table, cols.appended);
        // The appends read from the AP details as they stood before the first set_field, with na0
        // entries per field.
        const Value old = ap_info;
        ap_info.set_field("mac_address", append_cells(old, "mac_address", na0, records, "ap_mac_address", tail));
        ap_info.set_field("floor_id", append_cells(old, "floor_id", na0, records, "ap_floor_id", tail));
        ap_info.set_field("xyz_ft", append_rows(old, "xyz_ft", na0, 3, records, "ap_xyz_ft", tail));
        ap_info.set_field("azimuth_rad", append_rows(old, "azimuth_rad", na0, 1, records, "ap_azimuth_rad", tail));
        ap_info.set_field("elevation_rad",
                          append_rows(old, "elevation_rad", na0, 1, records, "ap_elevation_rad", tail));
        ap_info.set_field("tx_power_dbm", append_rows(old, "tx_power_dbm", na0, 1, records, "ap_tx_power_dbm", tail));
        ap_info.set_field("band", append_rows(old, "band", na0, 1, records, "ap_band", tail));
        ap_info.set_field("antenna_name", append_cells(old, "antenna_name", na0, records, "ap_antenna_name", tail));
    }

    std::array<Value, 8> m;
    // Raw pointers into the matrices owned by m. They are valid for the writes below and must not
    // be used once m is moved into link_info.
    std::array<double*, 8> cell{};
    for (std::size_t i = 0; i < m.size(); ++i) {
        m[i] = grown(datamatrix_matrix(link_info, kLinkMatrices[i], nc0, na0), nc0, na0, nc, na);
        cell[i] = m[i].mutable_view<double>().data();
    }

    // The samples, in record order: a later record of a cell overwrites it.
    const double first = next_idx.number_at(0);
    std::vector<std::size_t> old_cell_records;
    for (std::size_t r = 0; r < n; ++r) {
        // The stride is the grown row count nc, not nc0. With nc = 4, row 1 of column 2 is element
        // 1 + 2 * 4 = 9.
        const std::size_t c = rows.record_slot[r], a = cols.record_slot[r], at = c + a * nc;
        // With next_idx 11 and three records the numbers are 11, 12 and 13, and next_idx becomes
        // 14. A record that is later overwritten still uses up its number.
        cell[order][at] = first + static_cast<double>(r);
        cell[count][at] = columns.count[r];
        cell[client_tx_power_dbm][at] = columns.client_tx_power_dbm[r];
        cell[ap_rssi_dbm][at] = columns.ap_rssi_dbm[r];
        cell[pair_id][at] = columns.pair_id[r];
        // A cell hit by several records is listed once per record, in record order, so the link
        // values written below end up coming from the same last record as the sample.
        if (c < nc0 && a < na0) old_cell_records.push_back(r);
    }
    // Cells of new rows and columns get their link values from the
    // per-column pass below; only cells of old rows in old columns take the
    // values of their own records.
    const RecordLinks links = dataset_get_distance_antenna_gain(columns, old_cell_records);
    // links is indexed by position k in old_cell_records, not by record number r.
    for (std::size_t k = 0; k < old_cell_records.size(); ++k) {
        const std::size_t r = old_cell_records[k];
        const std::size_t at = rows.record_slot[r] + cols.record_slot[r] * nc;
        cell[ten_log10_distance_m][at] = links.ten_log10_distance_m[k];
        cell[antenna_gain_db][at] = links.antenna_gain_db[k];
        cell[pathgain_db][at] = links.pathgain_db[k];
    }

    for (std::size_t i = 0; i < m.size(); ++i) link_info.set_field(kLinkMatrices[i], std::move(m[i]));
    next_idx = Value::scalar(first + static_cast<double>(n));
    Value result = assemble();
    // This needs the assembled result, with the new keys, details and samples in place. Until it
    // runs, the three link values in new rows and columns are still the zeros from grown.
    datamatrix_get_distance_antenna_gain(result, rows.appended.size(), cols.appended.size());
    return result;
}

}  // namespace

Value datamatrix_add(const Value& datamatrix_in, const Value& dataset) {
    runtime::Frame frame("datamatrix_add");
    return add(datamatrix_in, dataset, nullptr);
}

// The columns must come from this same dataset in the same record order: keys and samples are
// taken from columns, while details of new APs are still read from dataset by record number.
Value datamatrix_add(const Value& datamatrix_in, const Value& dataset, const DatasetColumns& columns) {
    runtime::Frame frame("datamatrix_add");
    return add(datamatrix_in, dataset, &columns);
}

}  // namespace halqon::survey
