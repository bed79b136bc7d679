/*
 * Two independent entry points serve the display types. One picks a value range, a padded colour
 * table and a blank index by comparing the type with 0, 1 and 2. The other checks its arguments
 * first, then turns a heat map into levels 1 to 32 and builds a table from level to colour index,
 * which starts out filled with the blank index and is overwritten rate by rate. No state is kept
 * between calls.
 */
#include "images/heatimage_get_colors.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "images/heatimage_tables.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::images {
namespace {

using runtime::Value;

// Levels count from this noise floor.
constexpr double noise_floor_dBm = -81;
constexpr std::size_t kLevels = 32;

// The threshold doubles as a 0-based level index, so it must be whole and non-negative: 8 means
// from level 9 up, a rounded -72 dBm.
struct Rate {
    double mbps, threshold_db;
};
// In all three tables a row's position sets its colour index, and thresholds must ascend because
// later rows overwrite earlier ones.
constexpr Rate kOfdmRates[] = {{6, 8}, {9, 9}, {12, 10}, {18, 11}, {24, 14}, {36, 17}, {48, 24}, {54, 27}};
constexpr Rate kDsssRates[] = {{1, 3}, {2, 4}, {5.5, 5}, {11, 7}};
constexpr Rate kAllRates[] = {{1, 3},   {2, 4},   {5.5, 5},  {11, 7},  {6, 8},   {9, 9},
                              {12, 10}, {18, 11}, {24, 14}, {36, 17}, {48, 24}, {54, 27}};

// `if type == k`: true when every element equals k (and there is one).
bool equals_everywhere(const Value& v, double k) {
    // An empty value has to be turned away here, since the loop alone would return true for it.
    if (!(v.is_numeric() || v.is_char() || v.is_logical()) || v.empty()) return false;
    for (std::size_t i = 0; i < v.numel(); ++i)
        if (v.number_at(i) != k) return false;
    return true;
}

// Number of elements of a:b.
double colon_count(double a, double b) {
    // A NaN bound counts as one element, which can't match a table of 8 or 12 rates.
    if (std::isnan(a) || std::isnan(b)) return 1;
    return b < a ? 0 : std::floor(b - a) + 1;
}

double element(const Value& v, std::size_t k, const char* name) {
    if (!(v.is_numeric() || v.is_char() || v.is_logical()) || v.numel() <= k) {
        runtime::raise(runtime::ids::index, std::string("Unexpected ") + name + ": expected at least " +
                                                std::to_string(k + 1) + " elements; observed " +
                                                bridge::variable_disp(v));
    }
    return v.number_at(k);
}

}  // namespace

HeatimageColors heatimage_get_colors(const Value& type) {
    runtime::Frame frame("heatimage_get_colors");
    if (equals_everywhere(type, 0)) {
        // White stands for -86, then rows 6 to 56 follow, so -85 lands on index 1 and -35 on index
        // 51.
        std::vector<Rgb> rows{rssi_colormap[0]};
        rows.insert(rows.end(), std::begin(rssi_colormap) + 6, std::end(rssi_colormap));
        return {Value::row({-86, -35}), padded_colormap(rows), Value::scalar(0)};
    }
    // Blank index 20 is the table's last row, white, because row 0 is black here.
    if (equals_everywhere(type, 1)) return {Value::row({0, 20}), padded_colormap(level_colormap), Value::scalar(20)};
    if (equals_everywhere(type, 2)) {
        return {Value::row({0, 12}), padded_colormap(std::span<const Rgb>(rate_colormap).first(13)), Value::scalar(0)};
    }
    return {Value::row({0, 0}), padded_colormap(white_colormap), Value::scalar(0)};
}

HeatimageRate heatmap_convert_to_heatimage_rate(const Value& heatmap, const Value& type, const Value& range,
                                                const Value& mapLimits, const Value& blankIndex) {
    runtime::Frame frame("heatmap_convert_to_heatimage_rate");
    if (!heatmap.is_numeric() || heatmap.ndims() > 2 || heatmap.empty()) {
        runtime::raise("heatmap_convert_to_heatimage_rate03:system",
                       "Unexpected heatmap: expected non-empty MxN numeric; observed " + bridge::variable_disp(heatmap));
    }
    // Anything but a single number becomes -1, which the next test rejects.
    const double t = type.is_numeric() && type.ndims() == 2 && type.numel() == 1 ? type.number_at(0) : -1;
    if (t != 2 && t != 3 && t != 4) {
        runtime::raise("heatmap_convert_to_heatimage_rate04:system",
                       "Unexpected type: expected 2, 3 or 4; observed " + bridge::variable_disp(type));
    }

    // Colour indices beside the rates: first = mapLimits(1) + 5 (type 2) or + 1,
    // then one up per rate, and for types 2 and 4 up to mapLimits(2).
    const std::span<const Rate> rates = t == 2 ? std::span<const Rate>(kOfdmRates)
                                        : t == 3 ? std::span<const Rate>(kDsssRates)
                                                 : std::span<const Rate>(kAllRates);
    const double low_limit = element(mapLimits, 0, "mapLimits");
    const double first_index = low_limit + (t == 2 ? 5 : 1);
    // With limits [0 12], type 2 starts at 5 and 5:12 yields its 8 colours, while type 4 starts at
    // 1 and 1:12 yields 12. Type 3 never reads the upper limit.
    if (t != 3 && colon_count(first_index, element(mapLimits, 1, "mapLimits")) != static_cast<double>(rates.size())) {
        runtime::raise(runtime::ids::dims, "Unexpected mapLimits " + bridge::variable_disp(mapLimits) +
                                               ": its colour indices do not match the " +
                                               std::to_string(rates.size()) + " rates");
    }
    if (blankIndex.numel() != 1 || !(blankIndex.is_numeric() || blankIndex.is_logical() || blankIndex.is_char())) {
        runtime::raise(runtime::ids::dims,
                       "Unexpected blankIndex: expected one value; observed " + bridge::variable_disp(blankIndex));
    }
    const double low = element(range, 0, "range"), high = element(range, 1, "range");

    HeatimageRate out;
    out.heatimage_discrete = Value::zeros(heatmap.class_id(), heatmap.dims());
    runtime::visit_storage(heatmap.class_id(), [&]<class T>(std::type_identity<T>) {
        const auto h = heatmap.view<T>();
        auto level = out.heatimage_discrete.mutable_view<T>();
        for (std::size_t k = 0; k < h.size(); ++k) {
            // A cell of -73 gives level 8, -100 gives -19 and is raised to 1, and -40 gives 41 and
            // is lowered to 32.
            const double v = runtime::round_half_away(static_cast<double>(h[k]) - noise_floor_dBm);
            level[k] = static_cast<T>(runtime::min_skip_nan(runtime::max_skip_nan(v, 1), kLevels));
        }
    });

    std::vector<double> x(kLevels), y(kLevels, blankIndex.number_at(0));
    for (std::size_t k = 0; k < kLevels; ++k) x[k] = static_cast<double>(k + 1);
    for (std::size_t r = 0; r < rates.size(); ++r) {
        // Skipped rates still advance r, so a rate keeps its colour whatever the range. With
        // first_index 5 and range [12 24], 12 Mbit/s takes index 7 from level 11, 18 takes 8 from
        // level 12 and 24 takes 9 from level 15; levels 1 to 10 stay blank.
        if (!(rates[r].mbps >= low && rates[r].mbps <= high)) continue;
        // Levels threshold + 1 to 32, that is 0-based threshold .. 31.
        for (auto k = static_cast<std::size_t>(rates[r].threshold_db); k < kLevels; ++k) {
            y[k] = first_index + static_cast<double>(r);
        }
    }
    out.map_x = Value::col(x);
    out.map_y = Value::col(y);
    return out;
}

}  // namespace halqon::images
