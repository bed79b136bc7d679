#include "survey/status_decode.hpp"

#include <array>
#include <cstdint>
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

// The same in integers where the floored word fits: an arithmetic shift is the
// floored division, and the mask the floored remainder.
template <int Shift, std::int64_t Modulus>
double field_fast(double word) {
    const double w = std::floor(word);
    if (!(std::fabs(w) < 4e18)) return field_of(word, std::ldexp(1.0, Shift), static_cast<double>(Modulus));
    return static_cast<double>((static_cast<std::int64_t>(w) >> Shift) & (Modulus - 1));
}

template <int Shift, std::int64_t Modulus>
SurveyTable decode(const SurveyTable& status) {
    SurveyTable out(status.rows, status.cols);
    for (std::size_t i = 0; i < status.v.size(); ++i) out.v[i] = field_fast<Shift, Modulus>(status.v[i]);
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
    if (has_seq) f.seq_num = decode<12, 4096>(status);
    if (has_11b) f.is_11b = decode<11, 2>(status);
    if (has_quality) {
        f.packet_quality = SurveyTable(status.rows, status.cols);
        for (std::size_t i = 0; i < status.v.size(); ++i) {
            const double code = field_fast<8, 8>(status.v[i]);
            if (!(code >= 0 && code < 8)) runtime::raise(runtime::ids::index, "Packet quality code outside the map");
            f.packet_quality.v[i] = packet_quality_to_quality_map[static_cast<std::size_t>(code)];
        }
    } else {
        f.packet_quality = SurveyTable(status.rows, status.cols, 2);
    }
    if (has_channel) f.channel = decode<0, 256>(status);
    return f;
}

}  // namespace halqon::survey
