/*
 * Answers antenna questions on a pattern table passed in as a value: which pairs are known, gains
 * and powers toward directions, the cuts of a pattern, and the way between numbers and names. The
 * gain operations meet in lookup_gains, which turns each direction into a cell of a column-major
 * pattern, asks the smoothed cache for the pattern of a band, name and tilt, and reads the gains
 * from it. The cache travels through as a value: the input is const, a working cache is replaced
 * after each successful lookup, and the result hands it back. Bad input raises, so a caller then
 * receives no cache at all.
 */
#include "radio/antenna_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/value_display.hpp"
#include "radio/direction_cells.hpp"
#include "radio/pattern_table.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::radio {
namespace {

using runtime::Dims;
using runtime::raise;
using runtime::Value;

using runtime::kDegPerRad;
using runtime::kHalfPi;
using runtime::kPi;
using runtime::kTwoPi;
using runtime::mod_floored;
using runtime::round_half_away;

// The elements of a numeric, char or logical value as doubles; doubles are
// read in place.
class Doubles {
public:
    // The span refers either to the elements inside v or to copy_, so v has to outlive this
    // object. A copy of the object would still point at the source's elements, so use it where it
    // is built.
    explicit Doubles(const Value& v) {
        if (v.is_double()) {
            span_ = v.view<double>().span();
        } else {
            copy_ = v.to_doubles();
            span_ = copy_;
        }
    }
    std::span<const double> span() const { return span_; }
    std::size_t size() const { return span_.size(); }
    double operator[](std::size_t i) const { return span_[i]; }

private:
    std::vector<double> copy_;
    std::span<const double> span_;
};

std::string disp(const Value& v) { return bridge::variable_disp(v); }

// Every element equal to the first (a NaN equals nothing, itself included).
double common_tilt(const Value& ap_elevation_rad) {
    const Doubles t(ap_elevation_rad);
    if (t.size() == 0) raise(runtime::ids::index, "Unexpected empty ap_elevation_rad where a tilt is needed");
    // Starting at 0 compares the first element with itself, which is what refuses a lone NaN; from
    // 1 on, a scalar NaN would pass.
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!(t[i] == t[0])) {
            raise("antenna06:system",
                  "Unexpected ap_elevation_rad: expected all-equal values; observed " + disp(ap_elevation_rad));
        }
    }
    return t[0];
}

// A non-finite AP azimuth turns every direction into an index outside the
// pattern; it fails before any pattern is built.
void check_ap_azimuth(const Value& ap_azimuth_rad, std::span<const double> az) {
    // The span is what gets tested; the value beside it serves just for the text of the message.
    for (double a : az) {
        if (!std::isfinite(a)) {
            raise("antenna06:system",
                  "Unexpected ap_azimuth_rad: expected finite values; observed " + disp(ap_azimuth_rad));
        }
    }
}

// Keeps the updated cache next to the pattern picked from it, so a caller can read the gains first
// and accept the cache afterwards.
struct Pattern {
    Value cache;
    Value matrix;
};

Pattern cached_pattern(const Value& pattern_table, const Value& cache_in, const Value& band, const Value& antenna_name,
                       const Value& tilt) {
    CacheUpdate u = pattern_table_smoothed_cache_update(pattern_table, cache_in, band, antenna_name, tilt);
    // pattern_idx counts from 1 and cells count from 0, so index 1 means slot 0.
    const auto slot = static_cast<std::size_t>(u.pattern_idx.scalar_value()) - 1;
    // The matrix has to be taken out before the next line moves the cache away.
    Value matrix = u.pattern_table_smoothed_cache.field("pattern_smoothed").cell_at(slot);
    return {std::move(u.pattern_table_smoothed_cache), std::move(matrix)};
}

// The whole gain lookup on typed directions: checks, cache update, gains.
void lookup_gains(const Value& pattern_table, Value& cache, const Value& band, const Value& antenna_name,
                  const Value& ap_azimuth_rad, std::span<const double> ap_az, const Value& ap_elevation_rad,
                  std::span<const double> client_az, std::span<const double> client_el, std::span<double> gains) {
    // The order matters: the tilt, the AP azimuths and the client directions are all checked
    // before a pattern is asked for, so a bad direction costs no pattern and leaves the cache
    // alone.
    const double tilt = common_tilt(ap_elevation_rad);
    check_ap_azimuth(ap_azimuth_rad, ap_az);
    const std::vector<std::uint32_t> cells = antenna_direction_cells(pattern_table, ap_az, client_az, client_el);
    Pattern p = cached_pattern(pattern_table, cache, band, antenna_name, Value::scalar(tilt));
    antenna_pattern_gains(p.matrix, cells, gains);
    // The caller's cache is replaced as the last step, after the gains have been written. If
    // anything above raises, it still holds what it held before the call.
    cache = std::move(p.cache);
}

bool same_text(const Value& a, const Value& b) {
    // The lengths must agree before the comparison below, because the three-argument std::equal
    // takes its length from x alone and would read past the end of a shorter y.
    if (!a.is_row_text() || !b.is_row_text() || a.cols() != b.cols()) return false;
    const auto x = a.view<char16_t>(), y = b.view<char16_t>();
    return std::equal(x.begin(), x.end(), y.begin());
}

// A numeric or logical scalar, as a candidate band code or antenna number.
bool scalar_number(const Value& v, double& out) {
    // On false, out is left untouched. The element count is tested before the value is read, so an
    // empty or larger array is refused here and the callers go on to their own error.
    if (!(v.is_numeric() || v.is_logical()) || v.numel() != 1) return false;
    out = v.scalar_value();
    return true;
}

}  // namespace

std::vector<std::uint32_t> antenna_direction_cells(const Value& pattern_table, std::span<const double> ap_azimuth_rad,
                                                   std::span<const double> client_azimuth_rad,
                                                   std::span<const double> client_elevation_rad) {
    const std::size_t n = client_azimuth_rad.size();
    // One AP azimuth serves all directions, otherwise there must be one per direction. With no
    // directions at all, either one azimuth or none is accepted.
    if (client_elevation_rad.size() != n || (ap_azimuth_rad.size() != 1 && ap_azimuth_rad.size() != n)) {
        raise(runtime::ids::dims, "Unexpected client directions: azimuths, elevations and AP azimuths differ in size");
    }
    const std::size_t rows = pattern_table.field("elevation_angle_rad").numel();
    const std::size_t cols = pattern_table.field("azimuth_angle_rad").numel();
    const bool one_ap = ap_azimuth_rad.size() == 1;
    std::vector<std::uint32_t> cells(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Row and column are 1-based and kept as doubles until the range tests below have passed,
        // since converting a NaN or an out-of-range double to an integer is undefined.
        const double col = direction_col(client_azimuth_rad[i], ap_azimuth_rad[one_ap ? 0 : i]);
        const double row = direction_row(client_elevation_rad[i]);
        // Written as a negated "inside" test so that a NaN column, for which every comparison is
        // false, also raises. The row test below works the same way.
        if (!(col >= 1 && col <= static_cast<double>(cols))) {
            raise("antenna06:system", "Unexpected client_azimuth_rad: expected finite values; observed " +
                                          disp(Value::scalar(client_azimuth_rad[i])));
        }
        if (!(row >= 1 && row <= static_cast<double>(rows))) {
            raise("antenna06:system",
                  "Unexpected client_elevation_rad: expected values within -pi/2 and pi/2; "
                  "observed " +
                      disp(Value::scalar(client_elevation_rad[i])));
        }
        // The cell is a 0-based offset into a column-major matrix. With 181 rows, row 91 of column
        // 1 gives 90, and row 91 of column 2 gives 90 + 181 = 271.
        cells[i] =
            static_cast<std::uint32_t>(static_cast<std::size_t>(row) - 1 + (static_cast<std::size_t>(col) - 1) * rows);
    }
    return cells;
}

void antenna_pattern_gains(const Value& pattern, std::span<const std::uint32_t> cells, std::span<double> gains) {
    const auto p = pattern.view<double>();
    if (gains.size() != cells.size()) raise(runtime::ids::dims, "Unexpected gains: one per direction expected");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The cells were computed from the sizes of the table's grids, not from this pattern, so
        // the bound is checked again against the pattern that is really read.
        if (cells[i] >= p.size()) raise(runtime::ids::index, "Unexpected pattern cell outside the pattern");
        gains[i] = p[cells[i]];
    }
}

Value antenna_known_idx(const Value& pattern_table, const Value& band, const Value& antenna_name) {
    // The number of queries is the row count of band, not its element count.
    const std::size_t queries = band.rows();
    const Value& names = pattern_table.field("antenna_name");
    const auto bands = pattern_table.field("band").view<double>();
    // Keys view the table's own texts, and queries view theirs: no text is copied.
    const auto text_of = [](const Value& name) {
        const auto v = name.view<char16_t>();
        return std::u16string_view(v.data(), v.size());
    };
    // A multimap, because one name may stand in the table with several bands. The keys point into
    // the table's texts, so pattern_table must stay alive while the map is in use, which holds
    // within this call.
    std::unordered_multimap<std::u16string_view, double> table;
    table.reserve(names.numel());
    for (std::size_t k = 0; k < names.numel() && k < bands.size(); ++k) {
        const Value& name = names.cell_at(k);
        if (name.is_row_text()) table.emplace(text_of(name), bands[k]);
    }
    // With no queries the names are never looked at, so their type does not matter then.
    if (queries > 0 && !antenna_name.is_cell()) {
        raise(runtime::ids::klass,
              "Unexpected antenna_name: expected a cell array of names; observed " + disp(antenna_name));
    }
    std::vector<double> known;
    // Records of one AP come in runs, so the previous answer usually serves.
    std::u16string_view last_name;
    double last_band = 0;
    // Without have_last, a first query with band 0 and an empty text would equal the initial
    // values and take an answer that was never looked up.
    bool have_last = false, last_known = false;
    for (std::size_t i = 0; i < queries; ++i) {
        const double b = band.number_at(i);
        const Value& name = antenna_name.cell_at(i);
        // A name that is not row text counts as unknown. It leaves the remembered answer in place,
        // so a run interrupted by such an entry still benefits from it.
        if (!name.is_row_text()) continue;
        const std::u16string_view text = text_of(name);
        // The answer is reused only when band and name both repeat. A NaN band never equals the
        // last one, so it is looked up each time and never found.
        if (!(have_last && b == last_band && text == last_name)) {
            last_known = false;
            const auto [lo, hi] = table.equal_range(text);
            for (auto it = lo; it != hi && !last_known; ++it) last_known = it->second == b;
            last_name = text;
            last_band = b;
            have_last = true;
        }
        // Positions are 1-based and come out ascending because the loop runs upwards: if the
        // second of three queries is unknown, the result is the column 1, 3.
        if (last_known) known.push_back(static_cast<double>(i + 1));
    }
    return Value::col(known);
}

GainLookup antenna_get_elevation_azimuth_gain_db(const Value& pattern_table,
                                                 const Value& pattern_table_smoothed_cache_in, const Value& band,
                                                 const Value& antenna_name, const Value& ap_azimuth_rad,
                                                 const Value& ap_elevation_rad, const Value& client_azimuth_rad,
                                                 const Value& client_elevation_rad) {
    runtime::Frame frame("antenna_get_elevation_azimuth_gain_db");
    const Doubles ap_az(ap_azimuth_rad), client_az(client_azimuth_rad), client_el(client_elevation_rad);
    // A non-scalar AP azimuth must have the same shape as the client azimuths, whereas the
    // elevations below need just the same element count, as they are read in linear order.
    if (ap_az.size() != 1 && !(ap_azimuth_rad.dims() == client_azimuth_rad.dims())) {
        raise(runtime::ids::dims,
              "Unexpected ap_azimuth_rad: expected a scalar or the size of client_azimuth_rad; "
              "observed " +
                  disp(ap_azimuth_rad));
    }
    if (client_el.size() != client_az.size()) {
        raise(runtime::ids::dims,
              "Unexpected client_elevation_rad: expected as many elements as client_azimuth_rad; "
              "observed " +
                  disp(client_elevation_rad));
    }
    // Work goes on in a local value, because the cache parameter is const and lookup_gains assigns
    // to its cache argument.
    Value cache = pattern_table_smoothed_cache_in;
    std::vector<double> gains(client_az.size());
    lookup_gains(pattern_table, cache, band, antenna_name, ap_azimuth_rad, ap_az.span(), ap_elevation_rad,
                 client_az.span(), client_el.span(), gains);
    return {std::move(cache), Value::from_vector(client_azimuth_rad.dims(), std::move(gains))};
}

EirpLookup antenna_get_eirp(const Value& pattern_table, const Value& pattern_table_smoothed_cache_in, const Value& band,
                            const Value& antenna_name, const Value& ap_tx_power_dbm, const Value& ap_azimuth_rad,
                            const Value& ap_elevation_rad, const Value& client_azimuth_rad,
                            const Value& client_elevation_rad) {
    runtime::Frame frame("antenna_get_eirp");
    GainLookup g = antenna_get_elevation_azimuth_gain_db(pattern_table, pattern_table_smoothed_cache_in, band,
                                                         antenna_name, ap_azimuth_rad, ap_elevation_rad,
                                                         client_azimuth_rad, client_elevation_rad);
    // The power's shape is checked after the gain lookup, so errors in the directions are reported
    // first. If the power is refused, the updated cache in g is dropped with it.
    const Doubles power(ap_tx_power_dbm);
    if (power.size() != 1 && !(ap_tx_power_dbm.dims() == client_azimuth_rad.dims())) {
        raise(runtime::ids::dims,
              "Unexpected ap_tx_power_dbm: expected a scalar or the size of client_azimuth_rad; "
              "observed " +
                  disp(ap_tx_power_dbm));
    }
    // The gain matrix is taken over and overwritten in place with the sum, so the result keeps the
    // shape of client_azimuth_rad. A power of 20 and a gain of -3 give 17.
    Value eirp = std::move(g.elevation_azimuth_gain_db);
    auto e = eirp.mutable_view<double>();
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = power[power.size() == 1 ? 0 : i] + e[i];
    return {std::move(g.pattern_table_smoothed_cache), std::move(eirp)};
}

TxPowerG1G2Lookup antenna_get_tx_power_g1g2(const Value& pattern_table, const Value& pattern_table_smoothed_cache_in,
                                            const Value& band, const Value& antenna_name, const Value& ap_tx_power_dbm,
                                            const Value& ap_azimuth_rad, const Value& ap_elevation_rad,
                                            const Value& client_azimuth_rad, const Value& client_elevation_rad,
                                            const Value& client_band, const Value& client_antenna_name,
                                            const Value& client_antenna_azimuth_rad,
                                            const Value& client_antenna_elevation_rad) {
    runtime::Frame frame("antenna_get_tx_power_g1g2");
    const std::size_t na = ap_azimuth_rad.rows();
    const std::size_t nc = client_azimuth_rad.rows();
    const Doubles client_az(client_azimuth_rad), client_el(client_elevation_rad);
    // Tests that the first count columns of the Nc x Na directions are there before subspan or
    // indexing reaches into them. The elevations must also have Nc rows, or an offset would name a
    // different client than in the azimuths.
    auto need_columns = [&](std::size_t count) {
        if (client_az.size() < nc * count || client_el.size() < nc * count || client_elevation_rad.rows() != nc) {
            raise(runtime::ids::index,
                  "Unexpected client directions: expected Nc x Na client_azimuth_rad and "
                  "client_elevation_rad; observed " +
                      disp(client_azimuth_rad) + " and " + disp(client_elevation_rad));
        }
    };
    Value cache = pattern_table_smoothed_cache_in;
    // g1(c, a): the AP antenna toward the client; g2(a, c): the client antenna back toward the AP.
    std::vector<double> g1(nc * na), g2(na * nc);
    // One lookup per AP toward all clients. With no clients the lookups still run on empty
    // directions, so tilts and azimuths are checked all the same.
    for (std::size_t a = 0; a < na; ++a) {
        // Checked one column at a time, so an error in an earlier AP's lookup is raised before a
        // missing column of a later AP.
        need_columns(a + 1);
        const Value ap_az = Value::scalar(ap_azimuth_rad.number_at(a));
        const double az = ap_az.scalar_value();
        // The same working cache goes into each lookup, so an AP or client with the band, name and
        // tilt of an earlier one is looked up in a cache that has already seen them.
        lookup_gains(pattern_table, cache, Value::scalar(band.number_at(a)), antenna_name.cell_at(a), ap_az,
                     std::span<const double>(&az, 1), Value::scalar(ap_elevation_rad.number_at(a)),
                     client_az.span().subspan(a * nc, nc), client_el.span().subspan(a * nc, nc),
                     std::span<double>(g1).subspan(a * nc, nc));
    }
    // The loop above has checked this when there are APs; with none, it still compares the row
    // counts of azimuths and elevations.
    if (nc > 0) need_columns(na);
    std::vector<double> back_az(na), back_el(na);
    for (std::size_t c = 0; c < nc; ++c) {
        for (std::size_t a = 0; a < na; ++a) {
            // The way back is the opposite direction: half a turn in azimuth and the elevation
            // with its sign changed. Azimuth 0.5 and elevation -0.1 become 0.5 + pi and 0.1. The
            // sum is not wrapped here but goes to direction_col as it is.
            back_az[a] = client_az[c + a * nc] + kPi;
            back_el[a] = -client_el[c + a * nc];
        }
        const Value client_ant_az = Value::scalar(client_antenna_azimuth_rad.number_at(c));
        const double az = client_ant_az.scalar_value();
        lookup_gains(pattern_table, cache, Value::scalar(client_band.number_at(c)), client_antenna_name.cell_at(c),
                     client_ant_az, std::span<const double>(&az, 1),
                     Value::scalar(client_antenna_elevation_rad.number_at(c)), back_az, back_el,
                     std::span<double>(g2).subspan(c * na, na));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> out(nc * na);
    for (std::size_t a = 0; a < na; ++a) {
        const double power = ap_tx_power_dbm.number_at(a);
        const double ap_band = band.number_at(a);
        for (std::size_t c = 0; c < nc; ++c) {
            // The band test comes after all lookups, so a pair with different bands must still
            // have valid directions and antennas before it yields NaN. For equal bands, a power of
            // 30 with gains of 12 and 2 gives 44. A NaN band equals nothing and gives NaN as well.
            out[c + a * nc] = ap_band == client_band.number_at(c) ? power + g1[c + a * nc] + g2[a + c * na] : nan;
        }
    }
    return {std::move(cache), Value::from_vector(Dims(nc, na), std::move(out))};
}

PatternLookup antenna_get_pattern(const Value& pattern_table, const Value& pattern_table_smoothed_cache_in,
                                  const Value& band, const Value& antenna_name, const Value& ap_elevation_rad) {
    runtime::Frame frame("antenna_get_pattern");
    Pattern p = cached_pattern(pattern_table, pattern_table_smoothed_cache_in, band, antenna_name, ap_elevation_rad);
    const auto pm = p.matrix.view<double>();
    const auto az = pattern_table.field("azimuth_angle_rad").view<double>();
    const auto el = pattern_table.field("elevation_angle_rad").view<double>();
    // An even number of elevations would have no middle row, and the horizon index below relies on
    // one. With 181 elevations it is 90, counted from 0.
    if (pm.rows() != el.size() || pm.cols() != az.size() || el.size() % 2 == 0) {
        raise(runtime::ids::dims, "Unexpected pattern size: expected one row per elevation and one column per azimuth");
    }
    const std::size_t h = (el.size() - 1) / 2;  // the horizon row
    std::vector<double> az_pattern(2 * az.size()), el_pattern(2 * el.size());
    // Starts as NaN because std::fmax returns the other argument when one is NaN. The first number
    // replaces it, and NaN samples in the cut are passed over.
    double excess = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < el.size(); ++i) {
        el_pattern[i] = el[i];
        // The elevation cut is taken in the first azimuth column and first expressed relative to
        // that column's horizon value, so the entry at h is 0 and a finite pattern has an excess
        // of at least 0.
        el_pattern[i + el.size()] = pm(i, 0) - pm(h, 0);
        excess = std::fmax(excess, el_pattern[i + el.size()]);
    }
    for (std::size_t j = 0; j < az.size(); ++j) {
        az_pattern[j] = az[j];
        // The excess moves from the elevation cut to the azimuth cut. If column 0 peaks at 8 and
        // has 5 at the horizon, the excess is 3: the azimuth cut starts at 5 + 3 = 8, the
        // elevation cut has 0 at its peak and -3 at the horizon, and 8 - 3 gives back the 5.
        az_pattern[j + az.size()] = pm(h, j) + excess;
    }
    // Needs its own loop, as the excess is final only after all elevations have been seen.
    for (std::size_t i = 0; i < el.size(); ++i) el_pattern[i + el.size()] = el_pattern[i + el.size()] - excess;
    return {std::move(p.cache), Value::from_vector(Dims(az.size(), 2), std::move(az_pattern)),
            Value::from_vector(Dims(el.size(), 2), std::move(el_pattern)), p.matrix};
}

NameByIdx antenna_get_name_by_idx(const Value& pattern_table, const Value& antenna_idx) {
    // The map holds numbers in its first column and names in its second. Cells are counted down
    // the columns, so the name of row r is cell r + rows.
    const Value& map = pattern_table.field("antenna_number_to_name");
    const std::size_t rows = map.rows();
    double number = 0;
    if (scalar_number(antenna_idx, number)) {
        for (std::size_t r = 0; r < rows; ++r) {
            const Value& n = map.cell_at(r);
            if (!n.is_scalar() || n.scalar_value() != number) continue;
            // Numbers below 100 have no entry in the band list and report band 0. The others are
            // 100 plus a 1-based entry, so 101 reads element 0 and 103 reads element 2.
            const double band =
                number < 100 ? 0 : pattern_table.field("band").number_at(static_cast<std::size_t>(number) - 101);
            return {Value::scalar(band), map.cell_at(r + rows)};
        }
    }
    raise("antenna02:system",
          "Unexpected antenna_idx: expected a well-known double[1,1]; observed " + disp(antenna_idx));
}

Value antenna_get_idx_by_name(const Value& pattern_table, const Value& band, const Value& antenna_name) {
    const Value& map = pattern_table.field("antenna_number_to_name");
    const std::size_t rows = map.rows();
    const Value& bands = pattern_table.field("band");
    double b = 0;
    if (scalar_number(band, b)) {
        for (std::size_t r = 0; r < rows; ++r) {
            // The numbers 0..4 stand beside no band, so a band code never selects them.
            const double row_band = r < 5 ? -1 : bands.number_at(r - 5);
            // The first matching row wins, and its number cell is returned as it stands in the
            // map.
            if (row_band == b && same_text(map.cell_at(r + rows), antenna_name)) return map.cell_at(r);
        }
    }
    raise("antenna05:system", "Unexpected band and antenna_name: expected a well-known combination; observed band = " +
                                  disp(band) + " and antenna_name = " + disp(antenna_name));
}

}  // namespace halqon::radio
