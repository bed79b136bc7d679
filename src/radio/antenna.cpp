/*
 * Answers antenna lookups by method name from one pattern table, loaded on first use, and carries
 * a cache of smoothed patterns from one lookup to the next. The antenna function checks the
 * counts, finds the method and hands the inputs to the matching operation. Operations that smooth
 * patterns take the current cache and return an updated one, which is stored back under the same
 * lock. The functions in antenna_call either pack their arguments for antenna or, for whole rows
 * of directions, go to the table and cache directly. Both routes share the same loaded table and
 * choose the cache in the same way.
 */
#include "radio/antenna.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <string>

#include "bridge/globals.hpp"
#include "bridge/value_display.hpp"
#include "radio/antenna_ops.hpp"
#include "radio/heatmap_parallel.hpp"
#include "radio/pattern_table.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"
#include "runtime/error.hpp"
#include "runtime/parallel.hpp"

namespace halqon::radio {
namespace {

using bridge::Global;
using runtime::raise;
using runtime::Value;

enum class Method { known_idx, get_eirp, get_tx_power_g1g2, get_pattern, get_name_by_idx, get_idx_by_name };

// One row of the dispatch table. The field inputs is the least number of values needed after the
// method, and results is the largest nargout allowed. Inputs beyond the least number pass, up to
// the general limit of 11, and are not read.
struct MethodInfo {
    Method method;
    const char16_t* text;
    std::size_t inputs;
    std::size_t results;
};

constexpr std::array<MethodInfo, 6> kMethods = {{
    {Method::known_idx, u"known_idx", 2, 1},
    {Method::get_eirp, u"get_eirp", 7, 1},
    {Method::get_tx_power_g1g2, u"get_tx_power_g1g2", 11, 1},
    {Method::get_pattern, u"get_pattern", 3, 3},
    {Method::get_name_by_idx, u"get_name_by_idx", 1, 2},
    {Method::get_idx_by_name, u"get_idx_by_name", 2, 1},
}};

// The table and the cache are created together, by the first call of the process.
const Value& loaded_table() {
    // An empty table is the mark for "not loaded yet". If reading raises, nothing is assigned and
    // the next call tries again. No lock is taken here, so the first load has to be over before
    // several threads look up at once.
    Value& table = bridge::global(Global::pattern_table);
    if (table.empty()) {
        table = read_pattern_table();
        bridge::global(Global::pattern_table_smoothed_cache) = pattern_table_smoothed_cache_new();
    }
    return table;
}

// The cache the current thread reads and updates: the process-wide one, or
// inside an item of a heat-map loop the item's own copy.
Value& process_cache() {
    // Asked anew at each use, so reading and storing back within one lookup reach the same cache,
    // since both run on the same thread.
    if (detail::PatternCacheItem* item = detail::pattern_cache_item()) return item->cache;
    return bridge::global(Global::pattern_table_smoothed_cache);
}

// Items of loops that keep no copies of their own take turns at the process-wide cache.
std::unique_lock<std::mutex> cache_lock() {
    static std::mutex m;
    // The empty lock owns nothing, so callers hold the result the same way in each case. It has to
    // be held from reading the cache until the updated one is stored, or an update by another item
    // in between would be overwritten.
    if (detail::pattern_cache_item() || !runtime::in_parallel_item()) return {};
    return std::unique_lock<std::mutex>(m);
}

// Compares the whole text exactly, so case matters, and a value that is not row text goes straight
// to the error. The reference returned points into kMethods and stays valid for the life of the
// process.
const MethodInfo& find_method(const Value& method_str) {
    if (method_str.is_row_text()) {
        const std::u16string text = method_str.to_u16string();
        for (const MethodInfo& m : kMethods)
            if (text == m.text) return m;
    }
    raise("antenna04:system",
          "Unexpected antenna method_str: expected one of known_idx, get_eirp, get_name_by_idx, get_idx_by_name, ; "
          "observed " +
              bridge::variable_disp(method_str));
}

}  // namespace

// Runs one lookup and leaves unused outputs empty. Checks go from general to specific: overall
// limits, table load, method name, then that method's own counts. An unknown method is thus
// reported before a missing input. For example, get_eirp with 6 inputs raises because it needs 7,
// and known_idx with nargout 2 raises because it gives 1. The value of nargout is only checked; it
// does not change which outputs are filled.
AntennaOutputs antenna(const Value& method_str, std::span<const Value> inputs, std::size_t nargout) {
    runtime::Frame frame("antenna");
    // The 12 in the message counts method_str together with the 11 inputs.
    if (inputs.size() > 11) raise(runtime::ids::args, "Too many input arguments: antenna takes at most 12");
    if (nargout > 3) raise(runtime::ids::args, "Too many output arguments: antenna gives at most 3");
    const Value& table = loaded_table();
    const MethodInfo& m = find_method(method_str);
    if (inputs.size() < m.inputs) {
        raise(runtime::ids::args, "Not enough input arguments: antenna " + method_str.to_string() + " takes " +
                                      std::to_string(m.inputs) + " after the method");
    }
    if (nargout > m.results) {
        raise(runtime::ids::args,
              "Too many output arguments: antenna " + method_str.to_string() + " gives " + std::to_string(m.results));
    }
    const auto& in = inputs;
    switch (m.method) {
        case Method::known_idx:
            return {antenna_known_idx(table, in[0], in[1]), {}, {}};
        case Method::get_eirp: {
            const auto lock = cache_lock();
            EirpLookup r = antenna_get_eirp(table, process_cache(), in[0], in[1], in[2], in[3], in[4], in[5], in[6]);
            // Storing the returned cache is what lets a later lookup reuse a pattern smoothed
            // here; it is skipped when the lookup raises.
            process_cache() = std::move(r.pattern_table_smoothed_cache);
            return {std::move(r.eirp_dbm), {}, {}};
        }
        case Method::get_tx_power_g1g2: {
            const auto lock = cache_lock();
            TxPowerG1G2Lookup r = antenna_get_tx_power_g1g2(table, process_cache(), in[0], in[1], in[2], in[3], in[4],
                                                            in[5], in[6], in[7], in[8], in[9], in[10]);
            process_cache() = std::move(r.pattern_table_smoothed_cache);
            return {std::move(r.tx_power_g1g2_dbm), {}, {}};
        }
        case Method::get_pattern: {
            const auto lock = cache_lock();
            PatternLookup r = antenna_get_pattern(table, process_cache(), in[0], in[1], in[2]);
            process_cache() = std::move(r.pattern_table_smoothed_cache);
            return {std::move(r.azimuth_pattern), std::move(r.elevation_pattern),
                    std::move(r.elevation_azimuth_gain_db)};
        }
        case Method::get_name_by_idx: {
            NameByIdx r = antenna_get_name_by_idx(table, in[0]);
            return {std::move(r.antenna_name), std::move(r.band), {}};
        }
        case Method::get_idx_by_name:
            return {antenna_get_idx_by_name(table, in[0], in[1]), {}, {}};
    }
    // Not reached for the listed methods, since each case returns.
    return {};
}

// Does the one-time load ahead of the first lookup, which matters before parallel work because
// loaded_table itself takes no lock.
void antenna_prepare() { loaded_table(); }

namespace antenna_call {

// As in the wrappers below, the array order must match the positions the switch in antenna reads.
// The count checks would not notice two swapped arguments.
Value known_idx(const Value& band, const Value& antenna_name) {
    const Value in[] = {band, antenna_name};
    return antenna(Value::text("known_idx"), in).out1;
}

Value get_eirp(const Value& band, const Value& antenna_name, const Value& ap_tx_power_dbm, const Value& ap_azimuth_rad,
               const Value& ap_elevation_rad, const Value& client_azimuth_rad, const Value& client_elevation_rad) {
    const Value in[] = {band,
                        antenna_name,
                        ap_tx_power_dbm,
                        ap_azimuth_rad,
                        ap_elevation_rad,
                        client_azimuth_rad,
                        client_elevation_rad};
    return antenna(Value::text("get_eirp"), in).out1;
}

Value get_tx_power_g1g2(const Value& band, const Value& antenna_name, const Value& ap_tx_power_dbm,
                        const Value& ap_azimuth_rad, const Value& ap_elevation_rad, const Value& client_azimuth_rad,
                        const Value& client_elevation_rad, const Value& client_band, const Value& client_antenna_name,
                        const Value& client_antenna_azimuth_rad, const Value& client_antenna_elevation_rad) {
    const Value in[] = {band,
                        antenna_name,
                        ap_tx_power_dbm,
                        ap_azimuth_rad,
                        ap_elevation_rad,
                        client_azimuth_rad,
                        client_elevation_rad,
                        client_band,
                        client_antenna_name,
                        client_antenna_azimuth_rad,
                        client_antenna_elevation_rad};
    return antenna(Value::text("get_tx_power_g1g2"), in).out1;
}

Pattern get_pattern(const Value& band, const Value& antenna_name, const Value& ap_elevation_rad) {
    const Value in[] = {band, antenna_name, ap_elevation_rad};
    // The 3 has to stay within the results entry for get_pattern, or antenna raises before looking
    // anything up.
    AntennaOutputs out = antenna(Value::text("get_pattern"), in, 3);
    return {std::move(out.out1), std::move(out.out2), std::move(out.out3)};
}

Name get_name_by_idx(const Value& antenna_idx) {
    const Value in[] = {antenna_idx};
    AntennaOutputs out = antenna(Value::text("get_name_by_idx"), in, 2);
    return {std::move(out.out1), std::move(out.out2)};
}

Value get_idx_by_name(const Value& band, const Value& antenna_name) {
    const Value in[] = {band, antenna_name};
    return antenna(Value::text("get_idx_by_name"), in).out1;
}

namespace {

// The row lookups' checks of the AP's angles, before any direction.
void check_ap_angles(double ap_azimuth_rad, double ap_elevation_rad) {
    // A comparison with itself fails for NaN alone, so an infinite elevation passes here while an
    // infinite azimuth is refused below. With both angles NaN, the elevation is the one reported.
    if (!(ap_elevation_rad == ap_elevation_rad)) {
        raise("antenna06:system", "Unexpected ap_elevation_rad: expected all-equal values; observed " +
                                      bridge::variable_disp(Value::scalar(ap_elevation_rad)));
    }
    if (!std::isfinite(ap_azimuth_rad)) {
        raise("antenna06:system", "Unexpected ap_azimuth_rad: expected finite values; observed " +
                                      bridge::variable_disp(Value::scalar(ap_azimuth_rad)));
    }
}

// Power plus the gains at the cells of the pattern at the tilt, through the cache.
void eirp_at_cells(const Value& table, const Value& band, const Value& antenna_name, double ap_tx_power_dbm,
                   double ap_elevation_rad, std::span<const std::uint32_t> cells, std::span<double> eirp_dbm) {
    const Value elevation = Value::scalar(ap_elevation_rad);
    // Inside a heat-map item, a repeat of the item's last use (the next row of
    // the same map) meets the same pattern: the item's copy holds it as the
    // newest entry, and only the item's list of uses outlives the item.
    if (const detail::PatternCacheItem* item = detail::pattern_cache_item(); item && !item->uses.empty()) {
        const auto& last = item->uses.back();
        // All three keys must be identical, the elevation included; otherwise the lookup goes
        // through the cache below. No lock is needed on this path because the item belongs to the
        // current thread.
        if (last.band.identical(band) && last.antenna_name.identical(antenna_name) &&
            last.ap_elevation_rad.identical(elevation)) {
            antenna_pattern_gains(last.pattern, cells, eirp_dbm);
            // The buffer first receives the gains and then has the power added in place: a gain of
            // -3 at a power of 20 becomes 17.
            for (double& e : eirp_dbm) e = ap_tx_power_dbm + e;
            return;
        }
    }
    const auto lock = cache_lock();
    CacheUpdate u = pattern_table_smoothed_cache_update(table, process_cache(), band, antenna_name, elevation);
    // The index counts from 1, so pattern 1 is slot 0. It refers to the updated cache in u, not to
    // the one passed in.
    const auto slot = static_cast<std::size_t>(u.pattern_idx.scalar_value()) - 1;
    // Taken out before u's cache is moved into place at the end, after which that field must no
    // longer be read through u.
    const Value pattern = u.pattern_table_smoothed_cache.field("pattern_smoothed").cell_at(slot);
    antenna_pattern_gains(pattern, cells, eirp_dbm);
    for (double& e : eirp_dbm) e = ap_tx_power_dbm + e;
    process_cache() = std::move(u.pattern_table_smoothed_cache);
}

}  // namespace

// Gives one result per client direction for a single AP. The directions become pattern cells
// first, outside the cache lock, and the cells are then read from one pattern in a single pass.
void get_eirp_row(const Value& band, const Value& antenna_name, double ap_tx_power_dbm, double ap_azimuth_rad,
                  double ap_elevation_rad, std::span<const double> client_azimuth_rad,
                  std::span<const double> client_elevation_rad, std::span<double> eirp_dbm) {
    runtime::Frame frame("antenna");
    const Value& table = loaded_table();
    // Opened after the table load, so loading runs under the outer frame alone and the checks and
    // lookups under both.
    runtime::Frame op("antenna_get_eirp");
    check_ap_angles(ap_azimuth_rad, ap_elevation_rad);
    const std::vector<std::uint32_t> cells = antenna_direction_cells(table, std::span<const double>(&ap_azimuth_rad, 1),
                                                                     client_azimuth_rad, client_elevation_rad);
    eirp_at_cells(table, band, antenna_name, ap_tx_power_dbm, ap_elevation_rad, cells, eirp_dbm);
}

// Takes the grid sizes from the loaded table: rows from the elevation angles, columns from the
// azimuth angles. The result can serve many calls of get_eirp_row_toward, which compares these
// sizes again.
DirectionCells direction_cells(double ap_azimuth_rad, double down) {
    runtime::Frame frame("antenna");
    const Value& table = loaded_table();
    return DirectionCells(table.field("elevation_angle_rad").numel(), table.field("azimuth_angle_rad").numel(),
                          ap_azimuth_rad, down);
}

// Like get_eirp_row, but with directions given as offsets: one dx for the row, and a dy and h per
// result. The ap_azimuth_rad passed here must be the one dirs was made with, because the cells
// come from dirs and this argument serves just the angle check and the error lookup.
void get_eirp_row_toward(const Value& band, const Value& antenna_name, double ap_tx_power_dbm, double ap_azimuth_rad,
                         double ap_elevation_rad, const DirectionCells& dirs, double dx, std::span<const double> dy,
                         std::span<const double> h, std::span<double> eirp_dbm) {
    runtime::Frame frame("antenna");
    const Value& table = loaded_table();
    runtime::Frame op("antenna_get_eirp");
    check_ap_angles(ap_azimuth_rad, ap_elevation_rad);
    if (h.size() != dy.size()) {
        raise(runtime::ids::dims, "Unexpected client directions: azimuths, elevations and AP azimuths differ in size");
    }
    if (eirp_dbm.size() != dy.size()) raise(runtime::ids::dims, "Unexpected gains: one per direction expected");
    if (dirs.rows() != table.field("elevation_angle_rad").numel() ||
        dirs.cols() != table.field("azimuth_angle_rad").numel()) {
        raise(runtime::ids::dims, "Unexpected direction cells made for other pattern grids");
    }
    std::vector<std::uint32_t> cells(dy.size());
    // A negative index means all directions gave a cell; otherwise bad carries the angles of a
    // direction that did not.
    const DirectionCells::Bad bad = dirs.cells(dx, dy, h, cells);
    if (bad.index >= 0) {
        // The exact lookup of that direction raises its error.
        antenna_direction_cells(table, std::span<const double>(&ap_azimuth_rad, 1),
                                std::span<const double>(&bad.azimuth_rad, 1),
                                std::span<const double>(&bad.elevation_rad, 1));
        // Stops the call should the exact lookup accept the direction after all, so that cells
        // with a bad entry never reach the gains.
        raise(runtime::ids::index, "Unexpected pattern cell outside the pattern");
    }
    eirp_at_cells(table, band, antenna_name, ap_tx_power_dbm, ap_elevation_rad, cells, eirp_dbm);
}

}  // namespace antenna_call

}  // namespace halqon::radio
