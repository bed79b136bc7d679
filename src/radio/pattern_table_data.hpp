// The constant data behind the built-in antenna pattern table, generated into
// pattern_table_data.cpp by tools/gen_pattern_table.py.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halqon::radio::pattern_data {

inline constexpr std::size_t kEntryCount = 97;
inline constexpr std::size_t kAzimuthCount = 361;    // 0, 1, ..., 360 deg
inline constexpr std::size_t kElevationCount = 181;  // -90, -89, ..., +90 deg

struct Entry {
    const char* name;
    std::uint8_t band;
    std::uint8_t is_outdoor;
    // The azimuth cut is stored for 0..180 deg and mirrored about 0 deg;
    // otherwise for 0..359 deg. 360 deg always repeats 0 deg.
    bool azimuth_symmetric;
    std::uint32_t azimuth_at;    // first code of the azimuth cut in kCutTenths
    std::uint32_t elevation_at;  // first code of the elevation cut (-90..+90 deg)
};

extern const Entry kEntries[kEntryCount];

// Gains in tenths of a dB, run-length coded: a code below -1000 is
// -(1000 + n) and stands for n copies of the code after it.
extern const std::int16_t kCutTenths[];
extern const std::size_t kCutTenthsCount;

}  // namespace halqon::radio::pattern_data
