/*
 * Finds the smoothed pattern for a band, antenna name and tilt in a cache value, or builds it
 * there, and returns the updated cache with the slot used. Inputs are checked first, then turned
 * into a text key that is compared with the stored ones; a miss picks a slot and calls
 * antenna_smooth, and a hit or miss both end by stamping the slot. The three fields of the cache
 * run in parallel, so one index must mean the same slot in each. The caller's cache is left as it
 * was, so the returned one has to be kept.
 */
#include "radio/pattern_table_smoothed_cache.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "bridge/value_display.hpp"
#include "radio/antenna_smooth.hpp"
#include "radio/heatmap_parallel.hpp"
#include "radio/pattern_table.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"
#include "runtime/format.hpp"

namespace halqon::radio {
namespace {

using runtime::ClassId;
using runtime::Value;

using runtime::kDegPerRad;

[[noreturn]] void raise_unknown_pair(const Value& band, const Value& antenna_name) {
    runtime::raise("antenna06:system",
                   "Unexpected band and antenna_name: expected a well-known combination; observed band = " +
                       bridge::variable_disp(band) + " and antenna_name = " + bridge::variable_disp(antenna_name));
}

// The stamp of a use: the current serial day number, moved just past the
// newest stamp in the cache when the clock has not advanced, so that the
// order of uses is never lost to the clock's resolution.
double use_stamp(const runtime::View<double>& last_used) {
    double stamp = runtime::now_datenum();
    // One pass is enough, because stamp only grows: with stored stamps 5 and 5 and a clock at 5,
    // the first moves it to the next double above 5 and the second already passes.
    for (double t : last_used)
        if (!(stamp > t)) stamp = std::nextafter(t, INFINITY);
    return stamp;
}

}  // namespace

Value pattern_table_smoothed_cache_new() {
    Value hash = Value::cell(pattern_cache_max, 1);
    Value patterns = Value::cell(pattern_cache_max, 1);
    // An empty text marks a free slot. No real key is empty, since each holds at least the two
    // underscores of its suffix.
    for (std::size_t k = 0; k < pattern_cache_max; ++k) hash.set_cell(k, Value::empty_of(ClassId::Char));
    return Value::make_struct({
        {"hash", hash},
        {"last_used", Value::zeros(pattern_cache_max, 1)},
        {"pattern_smoothed", patterns},
    });
}

Value antenna_compute_hash(const Value& band, const Value& antenna_name, const Value& ap_elevation_rad) {
    // Tilts of -15.2 and -14.8 degrees both give -15 and share a slot, so the later one is served
    // the pattern built at the earlier one's exact tilt.
    const double degrees = std::round(ap_elevation_rad.scalar_value() * kDegPerRad);
    const std::string suffix = runtime::sprintf("_%d_%d", {band.scalar_value(), degrees});
    std::u16string key = antenna_name.to_u16string();
    key.append(suffix.begin(), suffix.end());
    return Value::text16(key);
}

CacheUpdate pattern_table_smoothed_cache_update(const Value& pattern_table,
                                                const Value& pattern_table_smoothed_cache_in, const Value& band,
                                                const Value& antenna_name, const Value& ap_elevation_rad) {
    runtime::Frame frame("pattern_table_smoothed_cache_update");
    // Only a one-row name and a numeric band scalar can name a table entry; a
    // key of any other input could alias the key of one that does.
    if (!is_antenna_name_text(antenna_name) || !(band.is_numeric() || band.is_logical()) || band.numel() != 1) {
        raise_unknown_pair(band, antenna_name);
    }
    if (!(ap_elevation_rad.is_numeric() || ap_elevation_rad.is_logical()) || ap_elevation_rad.numel() != 1 ||
        !std::isfinite(ap_elevation_rad.scalar_value())) {
        runtime::raise("antenna06:system", "Unexpected ap_elevation_rad: expected a finite number; observed " +
                                               bridge::variable_disp(ap_elevation_rad));
    }
    Value cache = pattern_table_smoothed_cache_in;
    const Value key = antenna_compute_hash(band, antenna_name, ap_elevation_rad);
    const std::u16string wanted = key.to_u16string();

    const Value& hash = cache.field("hash");
    const auto last_used = cache.field("last_used").view<double>();
    const std::size_t slots = hash.numel();
    // The code below indexes last_used with positions found in hash, so the sizes must agree. With
    // no slots there would be nothing to replace either.
    if (slots == 0 || last_used.size() != slots || cache.field("pattern_smoothed").numel() != slots) {
        runtime::raise(runtime::ids::dims, "Unexpected pattern cache: its fields differ in slot count");
    }
    std::size_t slot = slots;
    for (std::size_t k = 0; k < slots && slot == slots; ++k) {
        const Value& h = hash.cell_at(k);
        // The length test must come first: std::equal reads as many units of wanted as the stored
        // key has.
        if (!h.is_char() || h.numel() != wanted.size()) continue;
        const auto units = h.view<char16_t>();
        if (std::equal(units.begin(), units.end(), wanted.begin())) slot = k;
    }
    if (slot == slots) {
        for (std::size_t k = 0; k < slots && slot == slots; ++k)
            if (hash.cell_at(k).empty()) slot = k;
        if (slot == slots) {
            // The strict comparison keeps the lowest slot among ties: stamps 3, 1, 1 select index
            // 1.
            slot = 0;
            for (std::size_t k = 1; k < slots; ++k)
                if (last_used[k] < last_used[slot]) slot = k;
        }
        // The pattern is built before any field is changed, so a failure here leaves no key
        // without its pattern.
        Value pattern = antenna_smooth(pattern_table, band, antenna_name, ap_elevation_rad);
        Value new_hash = cache.field("hash");
        new_hash.set_cell(slot, key);
        Value new_patterns = cache.field("pattern_smoothed");
        new_patterns.set_cell(slot, std::move(pattern));
        cache.set_field("hash", std::move(new_hash));
        cache.set_field("pattern_smoothed", std::move(new_patterns));
    }
    Value stamps = cache.field("last_used");
    const double stamp = use_stamp(stamps.view<double>());
    stamps.mutable_view<double>()[slot] = stamp;
    cache.set_field("last_used", std::move(stamps));
    // The pattern is read back from the updated cache, so a hit and a miss record the same thing.
    if (detail::PatternCacheItem* item = detail::pattern_cache_item()) {
        // Repeats of a use change no pattern and no order of slots: one is kept.
        const bool repeat = !item->uses.empty() && item->uses.back().band.identical(band) &&
                            item->uses.back().antenna_name.identical(antenna_name) &&
                            item->uses.back().ap_elevation_rad.identical(ap_elevation_rad);
        if (!repeat)
            item->uses.push_back({band, antenna_name, ap_elevation_rad, cache.field("pattern_smoothed").cell_at(slot)});
    }
    return {std::move(cache), Value::scalar(static_cast<double>(slot + 1))};
}

}  // namespace halqon::radio
