// The RSSI range of a heat map bin.
#pragma once

namespace halqon::radio {

// max(v, -128) then min(that, -1), NaN-skipping: a NaN becomes -128.
inline double clamp_rssi_dbm(double v) noexcept {
    const double lo = v >= -128.0 ? v : -128.0;
    return lo <= -1.0 ? lo : -1.0;
}

}  // namespace halqon::radio
