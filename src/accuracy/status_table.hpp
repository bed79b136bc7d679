// The status table of the accuracy-log requests: one row per problem met, in
// the order met, each an identifier and a message.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::accuracy {

struct StatusTable {
    std::vector<std::pair<std::string, std::string>> rows;

    void add(std::string identifier, std::string message) {
        rows.emplace_back(std::move(identifier), std::move(message));
    }
    // K x 2 cell of texts; the empty cell (0x0) when there was no problem.
    runtime::Value to_value() const;
};

}  // namespace halqon::accuracy
