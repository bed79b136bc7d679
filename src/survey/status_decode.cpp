#include "survey/status_decode.hpp"

#include <array>
#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::survey {
namespace {

using runtime::mod_floored;

constexpr const char* kNotFinite = "dataset_merge_with_site_survey_tables_impl14:system";

// Quality of each 3-bit code.
constexpr std::array<double, 8> packet_quality_to_quality_map = {2, 3, 4, 2, 1, 5, 5, 1};

bool mask_bit(double mask, double bit_value) { return mod_floored(std::floor(mask / bit_value), 2) == 1; }

// floor(floor(word) / divisor) mod modulus; the divisors are powers of two,
// so every step is exact and the field lies in [0, modulus).
double field_of(double word, double divisor, double modulus) {
    return mod_floored(std::floor(std::floor(word) / divisor), modulus);
}

SurveyTable decode(const SurveyTable& status, double divisor, double modulus) {
    SurveyTable out(status.rows, status.cols);
    for (std::size_t i = 0; i < status.v.size(); ++i) out.v[i] = field_of(status.v[i], divisor, modulus);
    return out;
}

}  // namespace

StatusFields status_decode(const SurveyTable& status, double status_implemented) {
    runtime::Frame frame("status_decode");
    if (!std::isfinite(status_implemented)) {
        runtime::raise(kNotFinite, "Unexpected status_implemented: expected finite numeric; observed " +
                                       bridge::variable_disp(runtime::Value::scalar(status_implemented)));
    }
    const bool has_channel = mask_bit(status_implemented, 1);
    const bool has_quality = mask_bit(status_implemented, 2);
    const bool has_11b = mask_bit(status_implemented, 4);
    const bool has_seq = mask_bit(status_implemented, 8);
    if (has_channel || has_quality || has_11b || has_seq) {
        // A word without a value has no fields; its quality code would index
        // outside the map.
        for (double w : status.v) {
            if (!std::isfinite(w)) {
                runtime::raise(kNotFinite, "Unexpected status: expected finite numeric; observed " +
                                               bridge::variable_disp(to_value(status)));
            }
        }
    }
    StatusFields f;
    if (has_seq) f.seq_num = decode(status, 4096, 4096);
    if (has_11b) f.is_11b = decode(status, 2048, 2);
    if (has_quality) {
        f.packet_quality = SurveyTable(status.rows, status.cols);
        for (std::size_t i = 0; i < status.v.size(); ++i) {
            const double code = field_of(status.v[i], 256, 8);
            if (!(code >= 0 && code < 8)) runtime::raise(runtime::ids::index, "Packet quality code outside the map");
            f.packet_quality.v[i] = packet_quality_to_quality_map[static_cast<std::size_t>(code)];
        }
    } else {
        f.packet_quality = SurveyTable(status.rows, status.cols, 2);
    }
    if (has_channel) f.channel = decode(status, 1, 256);
    return f;
}

}  // namespace halqon::survey
