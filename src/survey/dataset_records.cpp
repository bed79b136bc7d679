#include "survey/dataset_records.hpp"

#include <algorithm>
#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"

namespace halqon::survey {

using runtime::raise;
using runtime::Value;

namespace {

std::string record_subject(const Value& dataset, std::size_t field_pos, std::size_t record) {
    return dataset.field_names()[field_pos] + " of record " + std::to_string(record + 1);
}

}  // namespace

DatasetRecords::DatasetRecords(const Value& dataset) : dataset_(dataset), n_(dataset.numel()) {
    if (n_ > 0 && !dataset.is_struct()) {
        raise(runtime::ids::klass,
              "Unexpected dataset: expected a struct array; observed " + bridge::variable_disp(dataset));
    }
}

std::size_t DatasetRecords::position(std::string_view field) const {
    if (n_ == 0) raise(runtime::ids::index, "Unexpected read of a dataset field without records");
    const std::ptrdiff_t k = dataset_.field_index(field);
    if (k < 0) dataset_.field(field);  // raises the runtime's missing-field error
    return static_cast<std::size_t>(k);
}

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
    if (v.is_double()) {
        const auto d = v.view<double>();
        for (std::size_t i = 0; i < width; ++i) out[i] = d[i];
    } else {
        for (std::size_t i = 0; i < width; ++i) out[i] = v.number_at(i);
    }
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
    if (v.empty()) return {};
    const auto t = v.view<char16_t>();
    return {t.data(), t.size()};
}

DatasetColumns dataset_columns(const DatasetRecords& dataset, unsigned fields) {
    DatasetColumns c;
    const std::size_t n = c.n = dataset.size();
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
    auto text = [&](bool wanted, const char* field, TextColumn& out) {
        if (!wanted) return;
        out.reserve(n);
        texts.push_back({dataset.position(field), &out});
    };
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
    auto by_position = [](const auto& a, const auto& b) { return a.pos < b.pos; };
    std::sort(texts.begin(), texts.end(), by_position);
    std::sort(numbers.begin(), numbers.end(), by_position);

    // Each value of a record sits behind two loads, its buffer and then its
    // elements; asking for them a few records ahead lets the loads of several
    // records overlap instead of waiting one after another.
    constexpr std::size_t kAhead = 4;
    for (std::size_t r = 0; r < n; ++r) {
        if (r + kAhead < n) {
            for (const Text& t : texts) runtime::prefetch_storage(dataset.value(t.pos, r + kAhead));
            for (const Numbers& f : numbers) runtime::prefetch_storage(dataset.value(f.pos, r + kAhead));
        }
        for (const Text& t : texts) t.out->push_back(dataset.text_of(t.pos, r));
        for (const Numbers& f : numbers) dataset.numbers_of(f.pos, r, f.width, f.out->data() + r * f.width);
    }
    return c;
}

}  // namespace halqon::survey
