// Heat maps of many APs side by side, with the results of computing them in order.
//
// The antenna pattern cache is process-wide and its contents depend on the
// order of its uses (a key names a tilt rounded to whole degrees; the pattern
// kept is the one of the first use). Each item therefore works on its own copy
// of the cache as it stood when the loop began, and records its uses. In item
// order, on the calling thread, the uses are then made on the process-wide
// cache; an item that would have met another pattern there is computed again,
// in its place in the order. The wall-material table is stored before the loop.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/parallel.hpp"
#include "runtime/value.hpp"

namespace halqon::radio {

// runtime::parallel_for for items that compute heat maps or ask the antenna
// service. Before an item is computed again, forget(i) drops what its first
// run left in caches it fills (prepared terms), which were built from patterns
// it should not have met.
void parallel_for_heatmaps(std::size_t n, const runtime::ItemFn& work, const runtime::ItemFn& then = {},
                           const runtime::ItemFn& forget = {});

namespace detail {

// One item's view of the pattern cache.
struct PatternCacheItem {
    runtime::Value cache;  // the item's own copy
    struct Use {
        runtime::Value band, antenna_name, ap_elevation_rad, pattern;
    };
    std::vector<Use> uses;  // in order; a repeat of the previous use is not kept
};
// The current thread's item, or nullptr.
PatternCacheItem* pattern_cache_item() noexcept;
void set_pattern_cache_item(PatternCacheItem* item) noexcept;

}  // namespace detail

}  // namespace halqon::radio
