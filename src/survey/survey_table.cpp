/*
 * Builds survey tables from column picks or literals and turns them back into values. Sizes and
 * indices are checked before any element is copied from the source.
 */
#include "survey/survey_table.hpp"

#include <algorithm>

#include "runtime/error.hpp"

namespace halqon::survey {

SurveyTable select_columns(const runtime::View<double>& table, const std::vector<std::size_t>& cols) {
    const std::size_t m = table.rows();
    SurveyTable out(m, cols.size());
    for (std::size_t k = 0; k < cols.size(); ++k) {
        if (cols[k] >= table.cols()) runtime::raise(runtime::ids::index, "Index exceeds the number of table columns");
        // Column-major storage makes each column one run of m doubles, so picking columns {2, 0}
        // copies the runs at 2m and 0.
        std::copy_n(table.data() + cols[k] * m, m, out.v.data() + k * m);
    }
    return out;
}

SurveyTable table_rows(std::size_t m, std::size_t n, std::initializer_list<double> rowmajor) {
    if (rowmajor.size() != m * n) runtime::raise(runtime::ids::dims, "Table literal does not fill its size");
    SurveyTable t(m, n);
    auto it = rowmajor.begin();
    // Reads along rows while t(r, c) stores by columns.
    for (std::size_t r = 0; r < m; ++r)
        for (std::size_t c = 0; c < n; ++c) t(r, c) = *it++;
    return t;
}

runtime::Value to_value(const SurveyTable& t) {
    return runtime::Value::from_vector(runtime::Dims(t.rows, t.cols), t.v);
}

}  // namespace halqon::survey
