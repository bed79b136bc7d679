/*
 * Runs heat-map items on several threads while keeping the shared pattern cache as a sequential
 * run would leave it. Each item works on a snapshot of the cache, reached through a thread-local
 * pointer, and its recorded uses are replayed on the real cache in item order. If the replay meets
 * a different pattern, the cache is rolled back and the item is run again directly on it.
 */
#include "radio/heatmap_parallel.hpp"

#include "bridge/globals.hpp"
#include "bridge/parameter_table.hpp"
#include "radio/antenna.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"
#include "radio/wall_params.hpp"

namespace halqon::radio {
namespace detail {
namespace {
// One pointer per thread, so items running at the same time cannot see each other's cache.
thread_local PatternCacheItem* t_item = nullptr;
}  // namespace

PatternCacheItem* pattern_cache_item() noexcept { return t_item; }
void set_pattern_cache_item(PatternCacheItem* item) noexcept { t_item = item; }

}  // namespace detail

namespace {

using bridge::Global;
using runtime::Value;

struct ItemScope {
    explicit ItemScope(detail::PatternCacheItem* item) { detail::set_pattern_cache_item(item); }
    // Clears the pointer even if the work throws, so a later item on this thread cannot pick up a
    // stale one. It resets to null, not to an earlier item, so scopes must not nest.
    ~ItemScope() { detail::set_pattern_cache_item(nullptr); }
};

// Makes the item's uses on the process-wide cache; false when one of them
// meets a pattern other than the one the item used.
bool replay(const detail::PatternCacheItem& item) {
    const Value& table = bridge::global(Global::pattern_table);
    Value& cache = bridge::global(Global::pattern_table_smoothed_cache);
    bool same = true;
    for (const auto& use : item.uses) {
        CacheUpdate u =
            pattern_table_smoothed_cache_update(table, cache, use.band, use.antenna_name, use.ap_elevation_rad);
        // pattern_idx counts from 1, cells from 0.
        const auto slot = static_cast<std::size_t>(u.pattern_idx.scalar_value()) - 1;
        const Value& pattern = u.pattern_table_smoothed_cache.field("pattern_smoothed").cell_at(slot);
        // Shared storage settles the question cheaply; otherwise the contents are compared. The
        // loop goes on after a mismatch, so every use still reaches the cache.
        if (!pattern.shares_storage_with(use.pattern) && !pattern.identical(use.pattern)) same = false;
        cache = std::move(u.pattern_table_smoothed_cache);
    }
    return same;
}

}  // namespace

void parallel_for_heatmaps(std::size_t n, const runtime::ItemFn& work, const runtime::ItemFn& then,
                           const runtime::ItemFn& forget) {
    // Inside another loop's item, or on one worker, the items simply run in order.
    if (runtime::in_parallel_item() || n <= 1 || runtime::worker_count() <= 1) {
        runtime::parallel_for(n, work, then);
        return;
    }
    // What items read of process-wide state exists before they start.
    bridge::input_checking_enabled();
    antenna_prepare();
    wall_params_store();
    const Value start = bridge::global(Global::pattern_table_smoothed_cache);
    std::vector<detail::PatternCacheItem> items(n);
    runtime::parallel_for(
        n,
        [&](std::size_t i) {
            items[i].cache = start;
            ItemScope scope(&items[i]);
            work(i);
            // Releases the snapshot early; only the recorded uses are needed for the replay.
            items[i].cache = Value();
        },
        [&](std::size_t i) {
            // Kept because replay changes the global cache even when it returns false.
            const Value before = bridge::global(Global::pattern_table_smoothed_cache);
            if (!replay(items[i])) {
                // The rerun has to start from the cache as the preceding items left it, without
                // this item's replayed uses, because work now makes its own uses there.
                bridge::global(Global::pattern_table_smoothed_cache) = before;
                if (forget) forget(i);
                work(i);
            }
            items[i] = {};
            if (then) then(i);
        },
        [&](std::size_t i) { replay(items[i]); });
}

}  // namespace halqon::radio
