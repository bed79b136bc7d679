/*
 * Tests the cache of smoothed antenna patterns: how keys are formed, which slot a lookup takes,
 * and what a failing lookup leaves behind. The cache is a plain value with parallel fields for
 * key, stamp and pattern. Each update takes one cache and returns another together with a 1-based
 * slot number, so a test passes the returned cache on to see the effect of several lookups in a
 * row. Filled caches with made-up keys and stamps let the replacement rule be tested without
 * building sixteen patterns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "radio/antenna_smooth.hpp"
#include "radio/pattern_table.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"

namespace halqon::radio {
namespace {

using runtime::Value;
using testing::failure_of;
using testing::kRadPerDeg;

// Read once and shared, since the tests use the table only as input.
const Value& table() {
    static const Value t = read_pattern_table();
    return t;
}
// Entries are numbered from 1, as in the comments and tests, while cell_at counts from 0.
Value name_of(std::size_t k) { return table().field("antenna_name").cell_at(k - 1); }
Value band_of(std::size_t k) { return Value::scalar(table().field("band").number_at(k - 1)); }

// Slots are also numbered from 1, to match pattern_idx.
std::string key_at(const Value& cache, std::size_t slot) { return cache.field("hash").cell_at(slot - 1).to_string(); }
double stamp_at(const Value& cache, std::size_t slot) { return cache.field("last_used").number_at(slot - 1); }
const Value& pattern_at(const Value& cache, std::size_t slot) {
    return cache.field("pattern_smoothed").cell_at(slot - 1);
}

// Looks up a table entry by its own band and name, so the pair is known to the table. The tilt is
// in radians.
CacheUpdate update(const Value& cache, std::size_t entry, double tilt_rad = 0) {
    return pattern_table_smoothed_cache_update(table(), cache, band_of(entry), name_of(entry), Value::scalar(tilt_rad));
}

// A full cache of stand-in keys and 1x1 patterns, stamps as given.
Value full_cache(const std::vector<double>& stamps) {
    // Pattern k is the scalar k, so a test can tell from the value whether slot k was kept or
    // rebuilt. The stamps need one number per slot.
    Value cache = pattern_table_smoothed_cache_new();
    Value hash = cache.field("hash"), patterns = cache.field("pattern_smoothed");
    for (std::size_t k = 0; k < pattern_cache_max; ++k) {
        hash.set_cell(k, Value::text("STAND-IN-" + std::to_string(k + 1) + "_0_0"));
        patterns.set_cell(k, Value::scalar(double(k + 1)));
    }
    // The fields were taken out as separate values, so the changed ones are put back.
    cache.set_field("hash", hash);
    cache.set_field("pattern_smoothed", patterns);
    cache.set_field("last_used", Value::col(stamps));
    return cache;
}

// The key is name, band and tilt in whole degrees joined by underscores. A tilt of -15.2 degrees
// gives "_-15", and 9.8 and 10.2 both give "_10".
TEST(PatternCacheKey, NameBandAndWholeDegrees) {
    struct Case {
        double band, tilt_rad;
        const char* suffix;
    };
    const Case cases[] = {
        {1, -15.2 * kRadPerDeg, "_1_-15"},
        {0, 0, "_0_0"},
        {0, 0.3 * kRadPerDeg, "_0_0"},
        {0, -0.3 * kRadPerDeg, "_0_0"},          // rounds to zero from below: written 0
        {0, -0.008726646259971648, "_0_-1"},     // exactly -0.5 deg: halves away from zero
        {1, 0.008726646259971648, "_1_1"},
        {0, 10.2 * kRadPerDeg, "_0_10"},
        {0, 9.8 * kRadPerDeg, "_0_10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(antenna_compute_hash(Value::scalar(c.band), Value::text("OMNI-DIP-2G4"), Value::scalar(c.tilt_rad))
                      .to_string(),
                  std::string("OMNI-DIP-2G4") + c.suffix);
    }
}

// A free slot has an empty key, stamp 0 and an empty pattern. The key must still be of char class.
TEST(PatternCache, NewCacheHasSixteenFreeSlots) {
    const Value cache = pattern_table_smoothed_cache_new();
    EXPECT_EQ(cache.field_names(), (std::vector<std::string>{"hash", "last_used", "pattern_smoothed"}));
    for (const char* f : {"hash", "last_used", "pattern_smoothed"}) EXPECT_EQ(cache.field(f).dims(), runtime::Dims(16, 1));
    for (std::size_t k = 1; k <= 16; ++k) {
        EXPECT_TRUE(cache.field("hash").cell_at(k - 1).is_char());
        EXPECT_TRUE(key_at(cache, k).empty());
        EXPECT_EQ(stamp_at(cache, k), 0);
        EXPECT_TRUE(pattern_at(cache, k).empty());
    }
}

// Misses fill the slots in order; a hit changes only its stamp.
TEST(PatternCache, FillsSlotsInOrderAndHitsRefreshTheStamp) {
    Value cache = pattern_table_smoothed_cache_new();
    // Entry 43 is at band 1 and the other two at band 0, hence the two key endings checked below.
    const std::size_t entries[] = {4, 43, 54};
    for (std::size_t n = 0; n < 3; ++n) {
        CacheUpdate u = update(cache, entries[n]);
        EXPECT_EQ(u.pattern_idx.scalar_value(), double(n + 1));
        EXPECT_EQ(key_at(u.pattern_table_smoothed_cache, n + 1), name_of(entries[n]).to_string() +
                                                                     (entries[n] == 43 ? "_1_0" : "_0_0"));
        EXPECT_TRUE(pattern_at(u.pattern_table_smoothed_cache, n + 1).identical(
            antenna_smooth(table(), band_of(entries[n]), name_of(entries[n]), Value::scalar(0))));
        // The returned cache goes into the next update; with the old one, each entry would again
        // find slot 1 free.
        cache = u.pattern_table_smoothed_cache;
    }
    const Value before = cache;
    const CacheUpdate hit = update(cache, 43);
    EXPECT_EQ(hit.pattern_idx.scalar_value(), 2);
    const Value& after = hit.pattern_table_smoothed_cache;
    EXPECT_TRUE(pattern_at(after, 2).shares_storage_with(pattern_at(before, 2)));  // not rebuilt
    // Slot 3 was filled last, so a stamp above its stamp makes slot 2 the most recently used.
    EXPECT_GT(stamp_at(after, 2), stamp_at(before, 3));
    EXPECT_EQ(stamp_at(after, 1), stamp_at(before, 1));
    EXPECT_TRUE(after.field("hash").identical(before.field("hash")));
    EXPECT_TRUE(before.identical(cache));  // the cache handed in is untouched
}

// Tilts in the same whole degree share the slot of the first one's pattern.
TEST(PatternCache, TiltZeroAndPointThreeDegreesShareAKey) {
    // 0.005236 rad is 0.3 degrees, which rounds to 0 and so finds the key of the flat pattern.
    const CacheUpdate flat = update(pattern_table_smoothed_cache_new(), 78, 0);
    const CacheUpdate near = update(flat.pattern_table_smoothed_cache, 78, 0.005236);
    EXPECT_EQ(near.pattern_idx.scalar_value(), 1);
    EXPECT_EQ(key_at(near.pattern_table_smoothed_cache, 1), "CEILING-MOUNT-2G4_1_0");
    EXPECT_TRUE(key_at(near.pattern_table_smoothed_cache, 2).empty());
    EXPECT_TRUE(pattern_at(near.pattern_table_smoothed_cache, 1).shares_storage_with(pattern_at(flat.pattern_table_smoothed_cache, 1)));
    // Built on its own, 0.3 deg is rotated and differs from the untilted pattern.
    const CacheUpdate own = update(pattern_table_smoothed_cache_new(), 78, 0.005236);
    // So for tilts that share a key, the pattern served depends on which tilt was asked for first.
    EXPECT_FALSE(pattern_at(own.pattern_table_smoothed_cache, 1).identical(pattern_at(flat.pattern_table_smoothed_cache, 1)));
}

// The seventeenth key replaces the least recently used slot, the lowest of
// equal stamps; a slot refreshed by a hit is no longer the one replaced.
TEST(PatternCache, SeventeenthKeyReplacesTheLeastRecentlyUsed) {
    std::vector<double> stamps(16);
    for (std::size_t k = 0; k < 16; ++k) stamps[k] = 700000 + double(k);
    stamps[6] = 699000;  // slot 7 is the oldest
    // Entry 4 is not among the made-up keys and no slot is free, so one has to give way.
    CacheUpdate u = update(full_cache(stamps), 4);
    EXPECT_EQ(u.pattern_idx.scalar_value(), 7);
    EXPECT_EQ(key_at(u.pattern_table_smoothed_cache, 7), "INTERNAL-OMNI-3_0_0");
    // The made-up pattern was 1x1; these dimensions, 181 elevations by 361 azimuths, show that a
    // real one took its place.
    EXPECT_EQ(pattern_at(u.pattern_table_smoothed_cache, 7).dims(), runtime::Dims(181, 361));
    EXPECT_EQ(key_at(u.pattern_table_smoothed_cache, 8), "STAND-IN-8_0_0");

    // Equal stamps: the lowest slot goes first.
    std::vector<double> ties(16, 700000);
    // Indices 2 and 9 are slots 3 and 10, both older than the rest; the lower one is chosen.
    ties[2] = ties[9] = 600000;
    EXPECT_EQ(update(full_cache(ties), 4).pattern_idx.scalar_value(), 3);

    // A hit on the oldest slot makes the next oldest the one replaced.
    Value cache = full_cache(stamps);
    Value hash = cache.field("hash");
    // Puts the real key of entry 4 into slot 7, the oldest, so the next update is a hit there.
    hash.set_cell(6, Value::text("INTERNAL-OMNI-3_0_0"));
    cache.set_field("hash", hash);
    const CacheUpdate hit = update(cache, 4);
    EXPECT_EQ(hit.pattern_idx.scalar_value(), 7);
    EXPECT_EQ(pattern_at(hit.pattern_table_smoothed_cache, 7).scalar_value(), 7);  // the stand-in, not rebuilt
    // 700015 was the newest stamp. Slot 7 now lies above it, which leaves slot 1 with 700000 as
    // the oldest, and the miss on entry 43 takes that one.
    EXPECT_GT(stamp_at(hit.pattern_table_smoothed_cache, 7), 700015);
    EXPECT_EQ(update(hit.pattern_table_smoothed_cache, 43).pattern_idx.scalar_value(), 1);
}

// Each case has one bad input: an unknown pair, a tilt that is not finite, or an argument of the
// wrong shape or class. They all give the same identifier.
TEST(PatternCache, FailuresTouchNoSlot) {
    const Value cache = pattern_table_smoothed_cache_new();
    struct Case {
        Value band, name, tilt;
    };
    const Case cases[] = {
        {Value::scalar(1), name_of(5), Value::scalar(0)},                    // name known at band 0 only
        {Value::scalar(0), Value::text("internal-omni-3"), Value::scalar(0)},  // letter case
        {Value::scalar(0), name_of(4), Value::scalar(std::nan(""))},
        {Value::scalar(0), name_of(4), Value::scalar(INFINITY)},
        {Value::scalar(0), name_of(4), Value::row({0, 0})},
        {Value::row({0, 0}), name_of(4), Value::scalar(0)},
        {Value::scalar(0), Value::cell_col({name_of(4)}), Value::scalar(0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of([&] { pattern_table_smoothed_cache_update(table(), cache, c.band, c.name, c.tilt); })
                      .identifier,
                  "antenna06:system");
    }
    // All seven calls were given this cache, so it must still equal a new one.
    EXPECT_TRUE(cache.identical(pattern_table_smoothed_cache_new()));
}

}  // namespace
}  // namespace halqon::radio
