// The per-AP input of the location (location_info): its checks and its
// normalisation. The normalised form keeps each AP's heat map as the caller's
// own value, unshifted and uncopied, beside the shift that moves it to the
// client's transmit power; the value form with shifted double maps is built
// from it only where a caller needs one.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::location {

// One AP that has a heat map, after normalisation.
struct LocationAp {
    runtime::Value heatmap;             // 2-D, non-empty, double or int8, as given (marked bins >= 0)
    double shift_db = 0;                // client_tx_power_dbm - heatmap_tx_power_dbm, added to every bin
    std::array<double, 2> start_ft{};   // on the grid of this AP's own bin_ft
    double bin_ft = 0;
    runtime::Value plmodel_stddev_db;   // as given: only its presence is checked
    double heatmap_tx_power_dbm = 0;
    double ap_rssi_dbm = 0;             // NaN: the AP did not hear the client
    double client_tx_power_dbm = 0;
    double client_tx_power_dbm_is_swept = 0;
    std::size_t index = 0;              // 0-based position in the given location_info

    // [xmin ymin xmax ymax] in feet: rows are x bins, columns y bins.
    std::array<double, 4> map_rectangle_ft() const;
};

struct NormalisedLocationInfo {
    std::vector<LocationAp> aps;        // the APs with a heat map, in input order
    double bin_ft = 0;                  // the common bin: smallest of every given AP's and the rails'
    bool starts_rounded = false;        // some start point was off its grid, so every one was rounded
};

// Identifiers of the location request's checks.
namespace ids {
inline constexpr const char* search_rectangle = "lcs_node_locate_impl03:system";
inline constexpr const char* min_power = "lcs_node_locate_impl04:system";
inline constexpr const char* rssi_value = "lcs_node_locate_impl07:system";
inline constexpr const char* tx_power_value = "lcs_node_locate_impl08:system";
inline constexpr const char* location_info = "lcs_node_locate_impl09:system";
inline constexpr const char* location_info_element = "lcs_node_locate_impl10:system";
inline constexpr const char* rails = "lcs_node_locate_impl11:system";
}  // namespace ids

// Checks location_info while input_checking_enable is set (errors 07 to 10;
// a NaN transmit power fails error 08), then always normalises it: start points put on their grid when any is off
// it, APs without a heat map dropped, the common bin taken (with the bin of
// rails_and_regions_line_info, the per-floor form or empty). With the checks
// off, a value whose fields cannot be read fails with a runtime error.
NormalisedLocationInfo location_info_validate(bool input_checking_enable, const runtime::Value& location_info,
                                              const runtime::Value& rails_and_regions_line_info);

// The value form of the normalised input: the kept elements of location_info
// (a 0x1 struct when none is kept) with their start points as normalised and
// their heat maps as double matrices with the shift added to every bin.
runtime::Value location_info_value(const runtime::Value& location_info, const NormalisedLocationInfo& normalised);

// The kept AP's map as a double matrix with its shift added to every bin.
runtime::Value shifted_heatmap(const LocationAp& ap);

}  // namespace halqon::location
