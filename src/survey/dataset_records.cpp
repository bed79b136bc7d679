/*
 * Turns the scattered fields of struct-array records into contiguous columns, by two routes.
 * DatasetRecords checks class and size at each read and raises on a mismatch, and dataset_columns
 * uses it to load just the requested field sets. DatasetColumnsCollector instead gathers all the
 * fields while another pass visits the records, and notes a mismatch in a flag that makes take
 * return nothing. In both, numbers go to an offset computed from the record while texts are
 * appended, so records must arrive in order. The collector and the functions on finished columns
 * pair fields with widths by their index in kCollected.
 */
#include "survey/dataset_records.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"

namespace halqon::survey {

using runtime::raise;
using runtime::Value;

namespace {

// Records are numbered from 1 in messages, so index 0 of count reads "count of record 1".
std::string record_subject(const Value& dataset, std::size_t field_pos, std::size_t record) {
    return dataset.field_names()[field_pos] + " of record " + std::to_string(record + 1);
}

// Makes the same demands as DatasetRecords::numbers_of, but answers with a bool so that the
// collector can stop without raising.
bool numbers_readable(const Value& v, std::size_t width) {
    return (v.is_numeric() || v.is_logical()) && v.numel() == width;
}

// The caller must have checked that v holds width numbers, and out needs room for them. Doubles
// are read through one view, other classes one element at a time with conversion.
void copy_numbers(const Value& v, std::size_t width, double* out) {
    if (v.is_double()) {
        const auto d = v.view<double>();
        for (std::size_t i = 0; i < width; ++i) out[i] = d[i];
    } else {
        for (std::size_t i = 0; i < width; ++i) out[i] = v.number_at(i);
    }
}

// An empty value returns before its elements are viewed. Otherwise the result points into v's
// storage and is valid only as long as that storage is.
std::u16string_view text_view(const Value& v) {
    if (v.empty()) return {};
    const auto t = v.view<char16_t>();
    return {t.data(), t.size()};
}

}  // namespace

DatasetRecords::DatasetRecords(const Value& dataset) : dataset_(dataset), n_(dataset.numel()) {
    if (n_ > 0 && !dataset.is_struct()) {
        raise(runtime::ids::klass,
              "Unexpected dataset: expected a struct array; observed " + bridge::variable_disp(dataset));
    }
}

std::size_t DatasetRecords::position(std::string_view field) const {
    // An empty dataset may be of any class and so may have no fields to look up; it is refused
    // before the lookup.
    if (n_ == 0) raise(runtime::ids::index, "Unexpected read of a dataset field without records");
    const std::ptrdiff_t k = dataset_.field_index(field);
    if (k < 0) dataset_.field(field);  // raises the runtime's missing-field error
    // The cast relies on the call above not returning for a missing field, as a negative k would
    // become a huge position.
    return static_cast<std::size_t>(k);
}

// Class is tested before size, so a three-character text in a position field is a class error even
// though its length fits. Nothing is written to out unless both tests pass.
void DatasetRecords::numbers_of(std::size_t field_pos, std::size_t record, std::size_t width, double* out) const {
    const Value& v = value(field_pos, record);
    if (!(v.is_numeric() || v.is_logical())) {
        raise(runtime::ids::klass, "Unexpected " + record_subject(dataset_, field_pos, record) +
                                       ": expected numbers; observed " + bridge::variable_disp(v));
    }
    if (v.numel() != width) {
        raise(runtime::ids::dims, "Unexpected " + record_subject(dataset_, field_pos, record) + ": expected " +
                                      std::to_string(width) + " numbers; observed " + bridge::variable_disp(v));
    }
    copy_numbers(v, width, out);
}

std::u16string_view DatasetRecords::text_of(std::size_t field_pos, std::size_t record) const {
    const Value& v = value(field_pos, record);
    if (!v.is_char()) {
        raise(runtime::ids::klass, "Unexpected " + record_subject(dataset_, field_pos, record) +
                                       ": expected text; observed " + bridge::variable_disp(v));
    }
    if (!v.is_text_or_empty()) {
        raise(runtime::ids::dims, "Unexpected " + record_subject(dataset_, field_pos, record) +
                                      ": expected one row of text; observed " + bridge::variable_disp(v));
    }
    return text_view(v);
}

// The field sets are bits that may be combined, and some share fields: kClientKeyFields |
// kLinkFields reads client_xyz_ft once for both. Columns outside the requested sets stay empty
// while n still gives the record count.
DatasetColumns dataset_columns(const DatasetRecords& dataset, unsigned fields) {
    DatasetColumns c;
    const std::size_t n = c.n = dataset.size();
    // This return has to precede the lookups below, because position raises when there are no
    // records.
    if (n == 0) return c;
    const bool client_key = fields & kClientKeyFields, ap_key = fields & kApKeyFields;
    const bool sample = fields & kSampleFields, link = fields & kLinkFields;
    const bool client_xyz = client_key || link, ap_geometry = ap_key || link, power_rssi = sample || link;

    // Positions in dataset field order, so that a record is read front to back.
    struct Text {
        std::size_t pos;
        TextColumn* out;
    };
    struct Numbers {
        std::size_t pos, width;
        std::vector<double>* out;
    };
    std::vector<Text> texts;
    std::vector<Numbers> numbers;
    // The field is looked up only when wanted, so a missing field outside the requested sets
    // raises nothing. The stored pointer refers to a column inside c, which must stay where it is
    // until the loop below has finished.
    auto text = [&](bool wanted, const char* field, TextColumn& out) {
        if (!wanted) return;
        out.reserve(n);
        texts.push_back({dataset.position(field), &out});
    };
    // The column gets its full size now because the loop writes by offset: five records of width 3
    // need 15 elements.
    auto number = [&](bool wanted, const char* field, std::size_t width, std::vector<double>& out) {
        if (!wanted) return;
        out.resize(n * width);
        numbers.push_back({dataset.position(field), width, &out});
    };
    text(ap_key, "ap_floor_id", c.ap_floor_id);
    number(ap_geometry, "ap_xyz_ft", 3, c.ap_xyz_ft);
    number(ap_geometry, "ap_azimuth_rad", 1, c.ap_azimuth_rad);
    number(ap_geometry, "ap_elevation_rad", 1, c.ap_elevation_rad);
    text(ap_geometry, "ap_antenna_name", c.ap_antenna_name);
    number(ap_geometry, "ap_band", 1, c.ap_band);
    number(power_rssi, "ap_rssi_dbm", 1, c.ap_rssi_dbm);
    text(client_key, "client_floor_id", c.client_floor_id);
    number(client_xyz, "client_xyz_ft", 3, c.client_xyz_ft);
    number(power_rssi, "client_tx_power_dbm", 1, c.client_tx_power_dbm);
    number(sample, "pair_id", 1, c.pair_id);
    number(sample, "count", 1, c.count);
    // Each entry carries its position together with its target column, so sorting cannot separate
    // a field from where it is stored.
    auto by_position = [](const auto& a, const auto& b) { return a.pos < b.pos; };
    std::sort(texts.begin(), texts.end(), by_position);
    std::sort(numbers.begin(), numbers.end(), by_position);

    // Each value of a record sits behind two loads, its buffer and then its
    // elements; asking for them a few records ahead lets the loads of several
    // records overlap instead of waiting one after another.
    constexpr std::size_t kAhead = 4;
    for (std::size_t r = 0; r < n; ++r) {
        // The last kAhead records have nothing that far ahead. With 10 records, r = 5 prefetches
        // record 9 and r = 6 prefetches nothing.
        if (r + kAhead < n) {
            for (const Text& t : texts) runtime::prefetch_storage(dataset.value(t.pos, r + kAhead));
            for (const Numbers& f : numbers) runtime::prefetch_storage(dataset.value(f.pos, r + kAhead));
        }
        for (const Text& t : texts) t.out->push_back(dataset.text_of(t.pos, r));
        for (const Numbers& f : numbers) dataset.numbers_of(f.pos, r, f.width, f.out->data() + r * f.width);
    }
    return c;
}

namespace {

// The collector's fields: three texts, then the numbers with their widths.
struct CollectedField {
    const char* name;
    std::size_t width;  // 0 for a text
};
// The order is shared with texts_of, numbers_of_columns and pos_, and the offset 3 used below is
// the number of texts at the front. A new field has to be added at the same place in each, and
// pos_ and that offset adjusted where needed.
constexpr std::array<CollectedField, 12> kCollected = {{
    {"ap_floor_id", 0},
    {"ap_antenna_name", 0},
    {"client_floor_id", 0},
    {"ap_xyz_ft", 3},
    {"ap_azimuth_rad", 1},
    {"ap_elevation_rad", 1},
    {"ap_band", 1},
    {"ap_rssi_dbm", 1},
    {"client_xyz_ft", 3},
    {"client_tx_power_dbm", 1},
    {"pair_id", 1},
    {"count", 1},
}};

// The columns in kCollected's order, of a const or a writable DatasetColumns.
template <class Columns>
auto texts_of(Columns& c) {
    return std::array{&c.ap_floor_id, &c.ap_antenna_name, &c.client_floor_id};
}
// Entry k belongs to kCollected[3 + k]: k = 5 is client_xyz_ft, found at index 8 with width 3.
template <class Columns>
auto numbers_of_columns(Columns& c) {
    return std::array{&c.ap_xyz_ft,     &c.ap_azimuth_rad,      &c.ap_elevation_rad, &c.ap_band, &c.ap_rssi_dbm,
                      &c.client_xyz_ft, &c.client_tx_power_dbm, &c.pair_id,          &c.count};
}

}  // namespace

DatasetColumnsCollector::DatasetColumnsCollector(const Value& dataset) : dataset_(dataset), ok_(dataset.is_struct()) {
    // The loop ends at the first missing field. The negative position cast for it is stored but
    // not used, because add returns at once when ok_ is false.
    for (std::size_t k = 0; ok_ && k < kCollected.size(); ++k) {
        const std::ptrdiff_t p = dataset.field_index(kCollected[k].name);
        ok_ = p >= 0;
        pos_[k] = static_cast<std::size_t>(p);
    }
    if (!ok_) return;
    const std::size_t n = dataset.numel();
    for (TextColumn* t : texts_of(c_)) t->reserve(n);
    const auto numbers = numbers_of_columns(c_);
    for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k]->resize(n * kCollected[3 + k].width);
}

void DatasetColumnsCollector::add(std::size_t r) {
    if (!ok_) return;
    // c_.n is the next record expected: after records 0 and 1 only 2 is accepted. A skipped or
    // repeated record would shift the appended texts against the numbers, so it ends the gathering
    // for good.
    if (r != c_.n) {
        ok_ = false;
        return;
    }
    const Value* record = record_values(dataset_, r);
    const auto texts = texts_of(c_);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const Value& v = record[pos_[k]];
        if (!v.is_text_or_empty()) {
            ok_ = false;
            return;
        }
        texts[k]->push_back(text_view(v));
    }
    const auto numbers = numbers_of_columns(c_);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const Value& v = record[pos_[3 + k]];
        const std::size_t width = kCollected[3 + k].width;
        double* out = numbers[k]->data() + r * width;
        if (v.is_double() && v.numel() == width) {
            const double* d = v.view<double>().data();
            for (std::size_t i = 0; i < width; ++i) out[i] = d[i];
        } else if (numbers_readable(v, width)) {
            copy_numbers(v, width, out);
        } else {
            ok_ = false;
            return;
        }
    }
    // The record counts only once all its fields are stored. A failure halfway can leave some text
    // columns one entry longer, but ok_ is then false and take withholds them.
    ++c_.n;
}

// The columns are moved out, so the collector is spent after a successful call. A struct array
// with all the fields but no elements yields columns with n = 0, not nullopt.
std::optional<DatasetColumns> DatasetColumnsCollector::take() && {
    if (!ok_ || c_.n != dataset_.numel()) return std::nullopt;
    return std::move(c_);
}

// Comparing n alone is not enough, since dataset_columns sets it even when only some field sets
// were requested. The unrequested columns are empty and fail the size tests whenever n is above 0.
bool columns_complete(const DatasetColumns& columns, std::size_t n) {
    if (columns.n != n) return false;
    for (const TextColumn* t : texts_of(columns))
        if (t->size() != n) return false;
    const auto numbers = numbers_of_columns(columns);
    for (std::size_t k = 0; k < numbers.size(); ++k)
        if (numbers[k]->size() != n * kCollected[3 + k].width) return false;
    return true;
}

// Every column is read, so the source must have every field set filled and each position must be
// below its n. Positions may repeat or change the order. For records {4, 1} and width 3, elements
// 12 to 14 are copied first, then 3 to 5.
DatasetColumns select_columns(const DatasetColumns& columns, std::span<const std::size_t> records) {
    DatasetColumns out;
    out.n = records.size();
    const auto from_texts = texts_of(columns);
    const auto to_texts = texts_of(out);
    for (std::size_t k = 0; k < from_texts.size(); ++k) {
        to_texts[k]->reserve(records.size());
        for (std::size_t r : records) to_texts[k]->push_back((*from_texts[k])[r]);
    }
    const auto from_numbers = numbers_of_columns(columns);
    const auto to_numbers = numbers_of_columns(out);
    for (std::size_t k = 0; k < from_numbers.size(); ++k) {
        const std::size_t width = kCollected[3 + k].width;
        const std::vector<double>& from = *from_numbers[k];
        std::vector<double>& to = *to_numbers[k];
        to.resize(records.size() * width);
        for (std::size_t i = 0; i < records.size(); ++i)
            for (std::size_t j = 0; j < width; ++j) to[i * width + j] = from[records[i] * width + j];
    }
    return out;
}

}  // namespace halqon::survey
