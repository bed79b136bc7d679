// The data matrix record and the keys that decide its rows and columns.
//
// A data matrix is a 1x1 record with the fields client_hash_table (Nc x 1
// cell of client keys), client_info (floor_id, xyz_ft), ap_hash_table (Na x 1
// cell of AP keys), ap_info (column form, one row per column), link_info
// (order, count, client_tx_power_dbm, ap_rssi_dbm, pair_id,
// ten_log10_distance_m, antenna_gain_db, pathgain_db: Nc x Na each) and
// next_idx. Its fields are read by name.
//
// Client key: floor, then "_" and each of x, y, z in tenths of a foot. AP key:
// floor, position as for clients, azimuth and elevation in whole degrees, band
// and antenna name, each after "_". Numbers are rounded half away from zero
// and written as the runtime's %d writes them. Keys compare by unsigned code
// unit, as std::u16string does.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/value.hpp"
#include "survey/dataset_records.hpp"

namespace halqon::survey {

using Key = std::u16string;

// The eight link matrices of link_info, in the order add writes them.
inline constexpr std::array<const char*, 8> kLinkMatrices = {
    "order", "count", "client_tx_power_dbm", "ap_rssi_dbm", "pair_id", "ten_log10_distance_m", "antenna_gain_db",
    "pathgain_db"};
// The fields of the column form of ap_info, one row per column.
inline constexpr std::array<const char*, 8> kApInfoFields = {
    "mac_address", "floor_id", "xyz_ft", "azimuth_rad", "elevation_rad", "tx_power_dbm", "band", "antenna_name"};

// The data matrix without samples (fields in the order add writes them).
runtime::Value datamatrix_empty();

// A double matrix field of a data-matrix part, checked to be rows x cols (any
// empty value when rows * cols is 0); other sizes fail with the runtime's size
// error, other classes with its class error.
const runtime::Value& datamatrix_matrix(const runtime::Value& part, std::string_view field, std::size_t rows,
                                        std::size_t cols);
// Moves a field out of a record (leaving 0x0 in its place), so that a value
// the record alone held can be written without a copy.
runtime::Value take_field(runtime::Value& record, std::string_view field);

// The key texts, written into `key` (its storage reused).
void client_key_into(Key& key, std::u16string_view floor, const double* xyz);
void ap_key_into(Key& key, std::u16string_view floor, const double* xyz, double azimuth_rad, double elevation_rad,
                 double band, std::u16string_view antenna_name);

// The distinct keys of a batch in order of first appearance, the last record
// of each, and the group of every record, gathered in one hashing pass.
class KeyGroups {
public:
    explicit KeyGroups(std::size_t records) {
        index_.reserve(records);
        record_group.reserve(records);
    }
    // The index views the stored keys: a copy would view the original's.
    KeyGroups(const KeyGroups&) = delete;
    KeyGroups& operator=(const KeyGroups&) = delete;
    KeyGroups(KeyGroups&&) = default;
    KeyGroups& operator=(KeyGroups&&) = default;
    // Records in ascending order. add gives the group of the record's key;
    // add_to puts a record into a group that add gave.
    std::size_t add(const Key& key, std::size_t record);
    void add_to(std::size_t group, std::size_t record);
    std::deque<Key> distinct;
    std::vector<std::size_t> last;
    std::vector<std::size_t> record_group;

private:
    struct KeyRef {
        mutable std::u16string_view text;
        bool operator==(const KeyRef& o) const noexcept { return text == o.text; }
    };
    struct KeyRefHash {
        std::size_t operator()(const KeyRef& k) const noexcept { return std::hash<std::u16string_view>{}(k.text); }
    };
    std::unordered_map<KeyRef, std::size_t, KeyRefHash> index_;
};
// The keys of every record of a dataset, grouped.
KeyGroups dataset_client_key_groups(const DatasetColumns& dataset);  // needs kClientKeyFields
KeyGroups dataset_ap_key_groups(const DatasetColumns& dataset);      // needs kApKeyFields

// The same as Nx1 cells of texts (an empty dataset gives a 0x1 cell).
runtime::Value dataset_compute_client_hash_all(const runtime::Value& dataset);
runtime::Value dataset_compute_ap_hash_all(const runtime::Value& dataset);
// The AP key of one AP record (plain-text floor_id and antenna_name, 1x3
// xyz_ft), as a 1x1 cell.
runtime::Value ap_info_compute_ap_hash(const runtime::Value& ap_info);

// The key-table update of a batch, 0-based: the keys new to the table in
// ascending order (as they are appended), the last batch record of each, and
// the position of every record's key in the grown table.
struct KeyTableUpdate {
    std::vector<Key> appended;
    std::vector<std::size_t> tail_record;
    std::vector<std::size_t> record_slot;
};
KeyTableUpdate key_table_update(KeyGroups batch, const runtime::Value& hash_table);
// The table (a column cell of texts) followed by the keys.
runtime::Value key_table_append(const runtime::Value& hash_table, std::span<const Key> keys);

// The same update on values, with 1-based column results.
struct FindUnique {
    runtime::Value hash_table;
    runtime::Value hash_table_tail_dataset_idx;
    runtime::Value dataset_idx;
};
FindUnique dataset_find_unique(const runtime::Value& dataset_hash_all, const runtime::Value& hash_table_in);

// A copy of a 1x1 record in which each field holding a non-empty cell of
// texts holds its first text instead.
runtime::Value struct_convert_cell_field_to_string(const runtime::Value& ap_info_in);

}  // namespace halqon::survey
