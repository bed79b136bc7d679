// Typed reads of the record fields of a dataset (a struct array read in element
// order), for the kernels that turn records into keys, link values and cells.
// Field positions are resolved once. A missing field fails with the runtime's
// missing-field error and a value of the wrong class or size with the runtime's
// class or size error, so that records nobody checked never reach a kernel
// unguarded.
#pragma once

#include <cstddef>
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
    // The field of every record, `width` numbers each, record after record.
    std::vector<double> numbers(std::string_view field, std::size_t width) const;
    // The text of one record (a one-row or empty character array), viewing its storage.
    std::u16string_view text_of(std::size_t field_pos, std::size_t record) const;
    std::vector<std::u16string_view> texts(std::string_view field) const;

private:
    const runtime::Value& dataset_;
    std::size_t n_;
};

}  // namespace halqon::survey
