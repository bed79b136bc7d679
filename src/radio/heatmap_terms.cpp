/*
 * Holds the lattice of prepared terms together with the key and walls it was built for. A caller
 * checks the matches and the coverage before reading, and stores a new lattice through assign when
 * either fails. The valid flag ties these together: no match or coverage test succeeds without it.
 */
#include "radio/heatmap_terms.hpp"

#include <utility>

namespace halqon::radio {

bool HeatmapTerms::Key::same_as(const Key& o) const {
    // Bits are compared first because that is cheap and rejects most changed numbers before the
    // values are examined.
    for (std::size_t k = 0; k < 7; ++k) {
        if (bits[k] != o.bits[k]) return false;
    }
    return band.identical(o.band) && antenna_name.identical(o.antenna_name) && xyz.identical(o.xyz) &&
           azimuth.identical(o.azimuth) && elevation.identical(o.elevation) && tx_power.identical(o.tx_power);
}

bool HeatmapTerms::covers(double i0, double j0, std::size_t nx, std::size_t ny) const {
    // The far edge is exclusive: a lattice with i0 -10 and 20 bins ends at 10, so a request from 5
    // for 5 bins fits and one for 6 does not.
    return valid_ && i0 >= i0_ && j0 >= j0_ && i0 + static_cast<double>(nx) <= i0_ + static_cast<double>(nx_) &&
           j0 + static_cast<double>(ny) <= j0_ + static_cast<double>(ny_);
}

void HeatmapTerms::assign(Key key, runtime::Value azimuth_pattern, runtime::Value walls, double i0, double j0,
                          std::size_t nx, std::size_t ny, std::vector<double> shadow_tx,
                          std::vector<double> log_distance) {
    key_ = std::move(key);
    azimuth_pattern_ = std::move(azimuth_pattern);
    walls_ = std::move(walls);
    i0_ = i0;
    j0_ = j0;
    nx_ = nx;
    ny_ = ny;
    shadow_tx_ = std::move(shadow_tx);
    log_distance_ = std::move(log_distance);
    // Set last, once every member belongs to the new lattice.
    valid_ = true;
}

void HeatmapTerms::clear() noexcept {
    valid_ = false;
    key_ = Key{};
    azimuth_pattern_ = runtime::Value();
    walls_ = runtime::Value();
    i0_ = j0_ = 0;
    nx_ = ny_ = 0;
    shadow_tx_.clear();
    log_distance_.clear();
}

}  // namespace halqon::radio
