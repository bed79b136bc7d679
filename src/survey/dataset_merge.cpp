/*
 * Turns survey tables, whose columns match the elements of a template struct array, into one
 * column of samples, one for each cell that holds a reading. Two other functions work on tables of
 * the same shape: one averages each column down to a single reading when start and stop positions
 * are equal, the other interpolates a position for each cell, in the layout the merge reads. Cells
 * are matched by index alone, so tables of different sizes raise an error. Nothing is kept between
 * calls; the value caches live for one merge.
 */
#include "survey/dataset_merge.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"

namespace halqon::survey {

using runtime::Value;

namespace {

// One value per distinct bit pattern of its numbers.
template <std::size_t N>
class ValueCache {
public:
    // Calls make only on a miss. The reference points into the map and stays valid through later
    // insertions, as unordered_map nodes do not move.
    template <class Make>
    const Value& get(const double (&x)[N], Make make) {
        Key k;
        // Bits rather than doubles as the key: a NaN finds its own entry again, where == would add
        // a new one at every lookup, and 0.0 and -0.0 stay apart.
        for (std::size_t i = 0; i < N; ++i) k[i] = std::bit_cast<std::uint64_t>(x[i]);
        auto it = map_.find(k);
        if (it == map_.end()) it = map_.emplace(k, make()).first;
        return it->second;
    }

private:
    using Key = std::array<std::uint64_t, N>;
    struct Hash {
        std::size_t operator()(const Key& k) const noexcept {
            std::uint64_t h = 0x9e3779b97f4a7c15ull;
            for (std::uint64_t v : k) h = (h ^ v) * 0xff51afd7ed558ccdull;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    std::unordered_map<Key, Value, Hash> map_;
};

// The length of v is checked too, since the loops index v directly.
void require_size(const SurveyTable& t, std::size_t rows, std::size_t cols) {
    if (t.rows != rows || t.cols != cols || t.v.size() != rows * cols)
        runtime::raise(runtime::ids::dims, "Survey tables of different sizes");
}

}  // namespace

// Example: a column with -50, an empty cell and -60, counts 2, 0 and 3, becomes -55 with count 5
// in the first row. The mean weighs rows equally, not by count. The third row's RSSI is emptied,
// but its count stays 3.
PointCalTables rssi_dbm_merge_if_point_cal(const SurveyTable& rssi_dbm, const SurveyTable& count,
                                           const std::array<double, 3>& xyz_start_ft,
                                           const std::array<double, 3>& xyz_stop_ft) {
    require_size(count, rssi_dbm.rows, rssi_dbm.cols);
    PointCalTables out{rssi_dbm, count};
    if (xyz_start_ft != xyz_stop_ft) return out;  // NaN in either makes a walk
    const std::size_t m = rssi_dbm.rows;
    for (std::size_t c = 0; c < rssi_dbm.cols; ++c) {
        // first == m means no reading found yet, as m is past the last row.
        std::size_t first = m, n = 0;
        double sum = 0, counts = 0;
        for (std::size_t r = 0; r < m; ++r) {
            if (!holds_sample(rssi_dbm(r, c))) continue;
            if (first == m) first = r;
            sum += rssi_dbm(r, c);
            counts += count(r, c);
            ++n;
            if (r != first) out.rssi_dbm(r, c) = kEmptyCell;
        }
        if (n == 0) continue;
        out.rssi_dbm(first, c) = sum / static_cast<double>(n);
        out.count(first, c) = counts;
    }
    return out;
}

// Linear in time, without clamping: 250 of 1000 ms between x = 0 and x = 8 gives 2, and a time
// past stop_time_ms lands beyond the stop position. A NaN time gives a NaN position.
CellPositions time_elapsed_ms_convert_to_xyz_ft(const SurveyTable& time_elapsed_ms, double stop_time_ms,
                                                const std::array<double, 3>& xyz_start_ft,
                                                const std::array<double, 3>& xyz_stop_ft) {
    const std::size_t cells = time_elapsed_ms.v.size();
    CellPositions out{time_elapsed_ms.rows, time_elapsed_ms.cols, {}};
    runtime::reserve_large(out.v, 3 * cells);
    out.v.resize(3 * cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const double p = time_elapsed_ms.v[i] / stop_time_ms;
        // All x come first, then all y, then all z: with 6 cells, cell 1 fills 1, 7 and 13.
        for (std::size_t k = 0; k < 3; ++k) out.v[i + k * cells] = (1 - p) * xyz_start_ft[k] + p * xyz_stop_ft[k];
    }
    return out;
}

Value dataset_merge(const Value& dataset_ap, const SurveyTable& rssi_dbm, const SurveyTable& client_tx_power_dbm,
                    const SurveyTable& count, const CellPositions& xyz_ft) {
    const std::size_t m = rssi_dbm.rows, n = rssi_dbm.cols;
    require_size(client_tx_power_dbm, m, n);
    require_size(count, m, n);
    if (xyz_ft.rows != m || xyz_ft.cols != n || xyz_ft.v.size() != 3 * m * n)
        runtime::raise(runtime::ids::dims, "Survey tables of different sizes");
    if (!dataset_ap.is_struct() || dataset_ap.numel() != n)
        runtime::raise(runtime::ids::dims, "Unexpected template: expected one element per table column");

    std::vector<std::string> fields = dataset_ap.field_names();
    const auto position = [&fields](const char* name) {
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (fields[k] == name) return k;
        fields.emplace_back(name);  // assigning a missing field appends it
        return fields.size() - 1;
    };
    // Taken before position() can append: the template has no values for appended fields, so the
    // copy loop must stop here.
    const std::size_t template_fields = fields.size();
    const std::size_t f_rssi = position("ap_rssi_dbm");
    const std::size_t f_xyz = position("client_xyz_ft");
    const std::size_t f_power = position("client_tx_power_dbm");
    const std::size_t f_count = position("count");

    std::size_t kept = 0;
    for (double r : rssi_dbm.v) kept += holds_sample(r);
    const std::size_t nf = fields.size();
    std::vector<Value> elems;
    // nf already includes appended fields, so the capacity is exact and the buffer advised next is
    // never reallocated.
    elems.reserve(kept * nf);
    runtime::advise_huge_pages(elems.data(), kept * nf * sizeof(Value));
    // Equal numbers and positions share one value: a walk has one position per
    // window for all its columns, and RSSI, powers and counts repeat.
    ValueCache<1> scalars;
    ValueCache<3> positions;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t r = 0; r < m; ++r) {
            // Column-major, so samples come out column by column, rows ascending within each.
            const std::size_t i = r + c * m;
            if (!holds_sample(rssi_dbm.v[i])) continue;
            const std::size_t row_start = elems.size();
            // The template's values are shared, not copied.
            for (std::size_t f = 0; f < template_fields; ++f) elems.push_back(dataset_ap.field_at(f, c));
            // Makes slots for appended fields; the four assignments below fill them, or replace
            // the template's value where the field already existed.
            elems.resize(row_start + nf);
            elems[row_start + f_rssi] = scalars.get({rssi_dbm.v[i]}, [&] { return Value::scalar(rssi_dbm.v[i]); });
            const double xyz[] = {xyz_ft.at(r, c, 0), xyz_ft.at(r, c, 1), xyz_ft.at(r, c, 2)};
            elems[row_start + f_xyz] = positions.get(xyz, [&] { return Value::row(xyz); });
            elems[row_start + f_power] =
                scalars.get({client_tx_power_dbm.v[i]}, [&] { return Value::scalar(client_tx_power_dbm.v[i]); });
            elems[row_start + f_count] = scalars.get({count.v[i]}, [&] { return Value::scalar(count.v[i]); });
        }
    }
    return Value::struct_array(runtime::Dims(kept, 1), std::move(fields), std::move(elems));
}

}  // namespace halqon::survey
