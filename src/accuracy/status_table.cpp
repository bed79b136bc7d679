/*
 * Lays the collected problems out as a two-column cell value: identifiers, then messages.
 */
#include "accuracy/status_table.hpp"

namespace halqon::accuracy {

runtime::Value StatusTable::to_value() const {
    if (rows.empty()) return runtime::Value::cell(0, 0);
    runtime::Value out = runtime::Value::cell(rows.size(), 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out.set_cell(i, runtime::Value::text(rows[i].first));
        // Indices run down the columns: with 3 rows, message 0 lands at 3.
        out.set_cell(i + rows.size(), runtime::Value::text(rows[i].second));
    }
    return out;
}

}  // namespace halqon::accuracy
