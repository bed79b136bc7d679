/*
 * Counts the measurements and the distinct client locations of each band in survey data, then
 * divides both by the required numbers from the parameter table. The input's fields pick the
 * counter: a top-level client_xyz_ft leads to count_dataset, anything else to count_datamatrix.
 * Both fill the same Progress, with index 0 for band a and 1 for bg, and the ratios come last
 * because they need both counts.
 */
#include "calibration/calmodel_get_progress_impl.hpp"

#include <cmath>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/sort.hpp"
#include "survey/dataset_impl.hpp"

namespace halqon::calibration {

using runtime::Value;

namespace {

// An empty parameter becomes NaN, which makes its ratio NaN instead of failing the count.
double number_param(std::string_view name) {
    const Value v = bridge::parameter_get(name);
    return v.empty() ? std::nan("") : v.number_at(0);
}

void count_dataset(const Value& in1, Progress& p) {
    const Value ds = survey::dataset_validate(in1).dataset_valid;
    const std::size_t n = ds.numel();
    std::array<std::vector<std::array<double, 3>>, 2> rows;
    // Field positions once: the lookups by name would cost as much as the counting.
    const std::ptrdiff_t band_pos = ds.field_index("ap_band"), xyz_pos = ds.field_index("client_xyz_ft");
    if (n > 0 && (band_pos < 0 || xyz_pos < 0)) {
        runtime::raise(runtime::ids::field, "Unexpected dataset: expected fields ap_band and client_xyz_ft");
    }
    // Samples with an empty band or a band other than 0 or 1 are passed over before their position
    // is read, so only counted samples need x, y and z.
    for (std::size_t i = 0; i < n; ++i) {
        const Value& band_v = ds.field_at(static_cast<std::size_t>(band_pos), i);
        if (band_v.empty()) continue;
        const double band = band_v.number_at(0);
        const int b = band == 0 ? 0 : band == 1 ? 1 : -1;
        if (b < 0) continue;
        const Value& c = ds.field_at(static_cast<std::size_t>(xyz_pos), i);
        if (c.numel() < 3) runtime::raise(runtime::ids::index, "Unexpected client_xyz_ft: expected x, y and z");
        rows[static_cast<std::size_t>(b)].push_back({c.number_at(0), c.number_at(1), c.number_at(2)});
    }
    for (std::size_t b = 0; b < 2; ++b) {
        const auto& r = rows[b];
        p.measurements[b] = static_cast<double>(r.size());
        if (r.empty()) {
            p.locations[b] = 0;
            continue;
        }
        std::vector<double> m(r.size() * 3);
        for (std::size_t i = 0; i < r.size(); ++i) {
            // Column-major layout, one row per sample: with 4 samples, y of sample 1 goes to 1 + 4
            // * 1 = 5.
            for (std::size_t k = 0; k < 3; ++k) m[i + r.size() * k] = r[i][k];
        }
        const auto u = runtime::unique_rows_sorted(Value::from_vector(runtime::Dims(r.size(), 3), std::move(m)));
        p.locations[b] = static_cast<double>(u.first.size());
    }
}

// A location here is a client row with a positive order in the band, whatever its coordinates. A
// client that hears two bg APs and no a AP adds 2 to the bg measurements, 1 to the bg locations
// and nothing to a.
void count_datamatrix(const Value& dm, Progress& p) {
    p.measurements = {0, 0};
    p.locations = {0, 0};
    const Value& order_v = dm.field("link_info").field("order");
    const Value& band_v = dm.field("ap_info").field("band");
    const std::size_t nc = order_v.rows(), na = band_v.numel();
    if (order_v.numel() != nc * na) {
        runtime::raise(runtime::ids::dims, "Unexpected datamatrix: expected link_info.order of clients by APs");
    }
    const auto order = order_v.view<double>();
    const auto band = band_v.view<double>();
    std::array<std::vector<char>, 2> heard = {std::vector<char>(nc, 0), std::vector<char>(nc, 0)};
    for (std::size_t j = 0; j < na; ++j) {
        const std::size_t b = band[j] == 0 ? 0 : 1;
        for (std::size_t i = 0; i < nc; ++i) {
            if (order(i, j) > 0) {
                p.measurements[b] += 1;
                heard[b][i] = 1;
            }
        }
    }
    for (std::size_t b = 0; b < 2; ++b) {
        for (char h : heard[b]) p.locations[b] += h;
    }
}

}  // namespace

Value row_of(const std::array<double, 2>& v) { return Value::row({v[0], v[1]}); }

Progress calmodel_get_progress_impl(const Value& in1) {
    Progress p{};
    if (in1.is_struct() && in1.has_field("client_xyz_ft")) {
        count_dataset(in1, p);
    } else {
        count_datamatrix(in1, p);
    }
    const double meas_req = number_param("calmodel_measurement_num_required");
    const double loc_req = number_param("calmodel_location_num_required");
    for (std::size_t b = 0; b < 2; ++b) {
        // With 150 of 100 measurements and 5 of 10 locations the ratios are 1.5 and 0.5, giving
        // 0.5. Nothing caps the result at 1.
        p.relative[b] = runtime::min_skip_nan(p.measurements[b] / meas_req, p.locations[b] / loc_req);
    }
    return p;
}

}  // namespace halqon::calibration
