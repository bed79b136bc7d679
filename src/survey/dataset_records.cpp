#include "survey/dataset_records.hpp"

#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"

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

std::vector<double> DatasetRecords::numbers(std::string_view field, std::size_t width) const {
    std::vector<double> out(n_ * width);
    if (n_ == 0) return out;
    const std::size_t pos = position(field);
    for (std::size_t r = 0; r < n_; ++r) numbers_of(pos, r, width, out.data() + r * width);
    return out;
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

std::vector<std::u16string_view> DatasetRecords::texts(std::string_view field) const {
    std::vector<std::u16string_view> out;
    if (n_ == 0) return out;
    const std::size_t pos = position(field);
    out.reserve(n_);
    for (std::size_t r = 0; r < n_; ++r) out.push_back(text_of(pos, r));
    return out;
}

}  // namespace halqon::survey
