// Typed reads of the record fields of a dataset (a struct array read in element
// order), for the kernels that turn records into keys, link values and cells.
// Field positions are resolved once. A missing field fails with the runtime's
// missing-field error and a value of the wrong class or size with the runtime's
// class or size error, so that records nobody checked never reach a kernel
// unguarded.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::survey {

class DatasetRecords {
public:
    // The dataset must outlive the reader (texts view its storage). An empty
    // value of any class has no records; any other value must be a struct array.
    explicit DatasetRecords(const runtime::Value& dataset);

    std::size_t size() const noexcept { return n_; }
    // Position of a field; raises the runtime's missing-field error.
    std::size_t position(std::string_view field) const;
    const runtime::Value& value(std::size_t field_pos, std::size_t record) const {
        return dataset_.field_at(field_pos, record);
    }

    // `width` numbers of one record, written to out.
    void numbers_of(std::size_t field_pos, std::size_t record, std::size_t width, double* out) const;
    // The text of one record (a one-row or empty character array), viewing its storage.
    std::u16string_view text_of(std::size_t field_pos, std::size_t record) const;

private:
    const runtime::Value& dataset_;
    std::size_t n_;
};

// The values of record r of a struct array with records, in field order: a
// struct array keeps the fields of one element together.
inline const runtime::Value* record_values(const runtime::Value& dataset, std::size_t r) {
    return &dataset.field_at(0, r);
}

// The texts of one field, one after another in one buffer.
class TextColumn {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    std::u16string_view operator[](std::size_t r) const noexcept {
        const std::size_t begin = r == 0 ? 0 : ends_[r - 1];
        return {chars_.data() + begin, ends_[r] - begin};
    }
    void reserve(std::size_t n) { ends_.reserve(n); }
    void push_back(std::u16string_view text) {
        chars_.append(text);
        ends_.push_back(chars_.size());
    }

private:
    std::u16string chars_;
    std::vector<std::size_t> ends_;
};

// The fields of every record that the keys, the samples or the link values
// read, as columns (positions three numbers a record). The texts are copied,
// so that later passes read them from one place.
struct DatasetColumns {
    std::size_t n = 0;
    TextColumn ap_floor_id, ap_antenna_name, client_floor_id;
    std::vector<double> ap_xyz_ft, client_xyz_ft;
    std::vector<double> ap_azimuth_rad, ap_elevation_rad, ap_band, ap_rssi_dbm, client_tx_power_dbm, pair_id, count;
};
enum DatasetFieldSet : unsigned {
    kClientKeyFields = 1,  // client_floor_id, client_xyz_ft
    kApKeyFields = 2,      // ap_floor_id, ap_xyz_ft, ap_azimuth_rad, ap_elevation_rad, ap_band, ap_antenna_name
    kSampleFields = 4,     // count, client_tx_power_dbm, ap_rssi_dbm, pair_id
    kLinkFields = 8,       // client_xyz_ft, the AP's position, orientation, band and antenna, power and RSSI
};
// One pass over the records, each read whole before the next: the values of
// one record lie together in memory, those of one field across records do not.
DatasetColumns dataset_columns(const DatasetRecords& dataset, unsigned fields);

// Gathers the columns of every field set record by record, for a pass that
// reads the records for its own sake and would otherwise leave the add a
// second pass over the same scattered values. It never raises: a missing field
// or a value dataset_columns would refuse stops the gathering, and the add then
// reads the records itself, failing as it always does.
class DatasetColumnsCollector {
public:
    explicit DatasetColumnsCollector(const runtime::Value& dataset);
    // Record r; records are added in order from the first, each once.
    void add(std::size_t r);
    // The columns, when every record was added and could be read.
    std::optional<DatasetColumns> take() &&;

private:
    const runtime::Value& dataset_;
    bool ok_;
    DatasetColumns c_;
    std::array<std::size_t, 12> pos_{};
};

// Whether the columns hold every field set for n records.
bool columns_complete(const DatasetColumns& columns, std::size_t n);

// The columns of the records at the given positions, in that order.
DatasetColumns select_columns(const DatasetColumns& columns, std::span<const std::size_t> records);

}  // namespace halqon::survey
