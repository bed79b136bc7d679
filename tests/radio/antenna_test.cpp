/*
 * Exercises the antenna entry point, which picks a method by its text, and the functions behind it
 * that look up entries, read gains per direction, add up link power and cut patterns. They share
 * two process globals, the pattern table and a cache of smoothed patterns. The fixture empties
 * both before each test, and the first call made through the entry point or a function fills them
 * again. Many tests keep a copy of the cache and later ask whether it still shares storage with
 * the global, which shows that a failed call wrote nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bridge/globals.hpp"
#include "helpers.hpp"
#include "radio/antenna.hpp"
#include "radio/pattern_table_smoothed_cache.hpp"

namespace halqon::radio {
namespace {

using bridge::Global;
using runtime::Dims;
using runtime::Value;
using testing::failure_of;
using testing::kRadPerDeg;
namespace call = antenna_call;

constexpr double kHalfPi = 1.5707963267948966;
const double kNan = std::numeric_limits<double>::quiet_NaN();

Value T(const char* s) { return Value::text(s); }
Value S(double v) { return Value::scalar(v); }
// Returns the live global by reference, so assigning to it resets the cache. A test that compares
// before and after must first copy it into a Value of its own.
Value& process_cache() { return bridge::global(Global::pattern_table_smoothed_cache); }
const Value& process_table() { return bridge::global(Global::pattern_table); }

// The table's names used below.
const char* const kOmni3 = "INTERNAL-OMNI-3";      // entries 4 (band 0) and 23 (band 1)
const char* const kOmni5G = "INTERNAL-OMNI-5G";    // entry 5, band 0 only
const char* const kPanel = "PANEL-OUT-16-5G";      // entry 54, band 0
const char* const kCeiling = "CEILING-MOUNT-2G4";  // entry 78, band 1

// Each test starts as the first call of a process would.
class Antenna : public ::testing::Test {
protected:
    // Runs before every test. Without it, the table and the cached patterns of an earlier test
    // would still be there, and checks on the exact list of keys would depend on test order.
    void SetUp() override {
        bridge::global(Global::pattern_table) = Value();
        process_cache() = Value();
    }
    // Besides returning the pattern this leaves it in the cache, and some tests call it for that
    // effect alone.
    static Value pattern(double band, const char* name, double tilt) {
        return call::get_pattern(S(band), T(name), S(tilt)).elevation_azimuth_gain_db;
    }
    // Lists the used keys in slot order and skips empty slots. Call it only after some antenna
    // call has built the cache, because SetUp leaves a plain Value without a hash field.
    static std::vector<std::string> keys() {
        std::vector<std::string> k;
        for (std::size_t i = 0; i < pattern_cache_max; ++i) {
            const std::string h = process_cache().field("hash").cell_at(i).to_string();
            if (!h.empty()) k.push_back(h);
        }
        return k;
    }
};

TEST_F(Antenna, FirstCallLoadsTheTableEvenWhenTheMethodIsUnknown) {
    // The table is loaded before the method text is judged, so even this failing call leaves both
    // globals filled.
    const auto f = failure_of([] { antenna(T("no_such_method"), {}); });
    EXPECT_EQ(f.identifier, "antenna04:system");
    EXPECT_EQ(f.message, "Unexpected antenna method_str: expected one of known_idx, get_eirp, get_name_by_idx, "
                         "get_idx_by_name, ; observed char[1,14] = 'no_such_method'");
    ASSERT_TRUE(process_table().is_struct());
    EXPECT_EQ(process_table().field("antenna_name").numel(), 97u);
    EXPECT_TRUE(process_cache().identical(pattern_table_smoothed_cache_new()));
    // The next call finds both in place.
    const Value table = process_table();
    EXPECT_EQ(call::known_idx(S(0), Value::cell_col({T(kOmni3)})).scalar_value(), 1);
    // Shared storage shows that the second call took the table in place instead of reading it
    // again.
    EXPECT_TRUE(process_table().shares_storage_with(table));
    // Method names match by exact case, and a number or a cell holding the right text is refused
    // with the same error as an unknown name.
    for (const Value& m : {T("Known_idx"), T("get_EIRP"), S(3), Value::cell_col({T("known_idx")})}) {
        EXPECT_EQ(failure_of([&] { antenna(m, {}); }).identifier, "antenna04:system");
    }
}

TEST_F(Antenna, InputAndResultCounts) {
    const Value two[] = {S(0), Value::cell_col({T(kOmni3)})};
    EXPECT_EQ(failure_of([&] { antenna(T("known_idx"), std::span(two, 1)); }).identifier, "runtime_args01:system");
    // The third argument is the number of results asked for; known_idx has one to give.
    EXPECT_EQ(failure_of([&] { antenna(T("known_idx"), two, 2); }).identifier, "runtime_args01:system");
    // The longest method, get_tx_power_g1g2, takes eleven inputs. Twelve are refused outright,
    // while a smaller surplus is dropped, as the last check shows.
    const std::vector<Value> twelve(12, S(0));
    EXPECT_EQ(failure_of([&] { antenna(T("known_idx"), twelve); }).identifier, "runtime_args01:system");
    EXPECT_EQ(failure_of([&] { antenna(T("get_pattern"), two, 4); }).identifier, "runtime_args01:system");
    // Further inputs are ignored.
    const Value three[] = {S(0), Value::cell_col({T(kOmni3)}), S(7)};
    EXPECT_EQ(antenna(T("known_idx"), three).out1.scalar_value(), 1);
}

TEST_F(Antenna, KnownIdx) {
    // The expected value is a column of 1-based positions of the pairs found in the table. In the
    // second case positions 1 and 3 are known, but the ceiling antenna at band 0 is not.
    struct Case {
        Value band, names, expected;
    };
    const Value omni5g = Value::cell_col({T(kOmni5G), T(kOmni5G)});
    const Case cases[] = {
        {Value::col({0, 1}), omni5g, Value::col({1})},  // known at band 0 only
        {Value::col({1, 0, 1}), Value::cell_col({T(kOmni3), T(kCeiling), T(kCeiling)}), Value::col({1, 3})},
        {Value::row({0, 1, 1}), Value::cell_col({T(kOmni3), T(kCeiling), T(kCeiling)}), Value::col({1})},
        {Value::zeros(0, 1), Value::cell(0, 1), Value::zeros(0, 1)},
        {Value::col({0, 0, 0}), Value::cell_col({T("internal-omni-3"), S(4), T(kPanel)}), Value::col({3})},
        {Value::col({kNan}), Value::cell_col({T(kOmni3)}), Value::zeros(0, 1)},
    };
    // identical also compares the shape, so a case with no known pair must give a 0 by 1 result.
    // Wrong case, a number in place of a name, and a NaN band count as unknown and do not fail.
    // With the bands given as a row, only position 1 comes back.
    for (const Case& c : cases) {
        EXPECT_TRUE(call::known_idx(c.band, c.names).identical(c.expected)) << runtime::Dims(c.band.dims()).to_string();
    }
    EXPECT_TRUE(process_cache().identical(pattern_table_smoothed_cache_new()));  // no pattern is built
}

// Which pattern cell each direction reads, at the edges of the rounding.
TEST_F(Antenna, GetEirpReadsTheCellOfEachDirection) {
    const Value p = pattern(1, kCeiling, 0);
    const auto pm = p.view<double>();
    // Neighbouring azimuth cells must differ on the horizon, or reading the wrong one would go
    // unnoticed below.
    ASSERT_NE(pm(90, 1), pm(90, 0));
    // The row is the client elevation in whole degrees plus 91. The column is the client azimuth
    // minus the AP azimuth, wrapped into one turn and rounded to whole degrees, plus 1. For
    // example, -20 deg gives row 71; -1 deg wraps to 359 and gives column 360; -0.4 deg wraps to
    // 359.6, rounds to 360 and gives column 361.
    struct Case {
        double ap_az, client_az, client_el;
        std::size_t row, col;  // 1-based
    };
    const Case cases[] = {
        {0, 0, 0, 91, 1},
        {0, -1 * kRadPerDeg, 0, 91, 360},
        {0, -0.4 * kRadPerDeg, 0, 91, 361},
        {0, 0.008726646259971648, 0, 91, 2},  // exactly 0.5 deg: rounds up
        {1.234, 1.234, 0, 91, 1},
        {0, 90 * kRadPerDeg, -kHalfPi, 1, 91},
        {0, 0, kHalfPi, 181, 1},
        {0, 0, -20 * kRadPerDeg, 71, 1},
        {2, 2 + 30 * kRadPerDeg, 0.4 * kRadPerDeg, 91, 31},
        {6, 0.5, 0, 91, 46},  // 0.5 - 6 + 2pi = 0.78319 rad = 44.87 deg
    };
    std::vector<double> az, el, ap, expected;
    for (const Case& c : cases) {
        ap.push_back(c.ap_az);
        az.push_back(c.client_az);
        el.push_back(c.client_el);
        expected.push_back(pm(c.row - 1, c.col - 1));
    }
    // All directions go through one call, each with its own AP azimuth. With power 0 the result is
    // the cell itself, so the comparison can be exact.
    const Value gains = call::get_eirp(S(1), T(kCeiling), S(0), Value::row(ap), S(0), Value::row(az), Value::row(el));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gains.number_at(i), expected[i]) << i;
    // Columns 361 and 1 are the same direction, so an azimuth that rounds up to a full turn gets
    // the gain of azimuth 0.
    EXPECT_EQ(pm(90, 360), pm(90, 0));
    // A power is added to every gain; given per direction it goes element by element.
    const Value plus20 = call::get_eirp(S(1), T(kCeiling), S(20), Value::row(ap), S(0), Value::row(az), Value::row(el));
    std::vector<double> powers(ap.size());
    for (std::size_t i = 0; i < ap.size(); ++i) {
        EXPECT_EQ(plus20.number_at(i), expected[i] + 20);
        // Powers 0, 1, 2 and so on differ per direction, so a power added to the wrong element
        // would show.
        powers[i] = double(i);
    }
    const Value each = call::get_eirp(S(1), T(kCeiling), Value::row(powers), Value::row(ap), S(0), Value::row(az),
                                      Value::row(el));
    for (std::size_t i = 0; i < ap.size(); ++i) EXPECT_EQ(each.number_at(i), double(i) + expected[i]);
    // Shaped like the client azimuths.
    const Value column = call::get_eirp(S(1), T(kCeiling), S(0), S(0), S(0), Value::col({0, 0}), Value::row({0, 0}));
    EXPECT_EQ(column.dims(), Dims(2, 1));
}

TEST_F(Antenna, GetEirpFailuresLeaveTheCacheAsItWas) {
    // Puts one pattern in the cache first. The cases with tilt 0 at band 1 then find it there, and
    // they too must leave the stamp of last use alone when they fail.
    pattern(1, kCeiling, 0);
    const Value before = process_cache();
    // A null message means that only the identifier is checked.
    struct Case {
        const char* what;
        Value band, ap_az, tilt, client_az, client_el;
        const char* identifier;
        const char* message;
    };
    // pi/2 + 0.01 is 90.57 deg, which rounds to 91 and asks for row 182 of 181. The tilts 0.1 and
    // 0.1001 both round to 6 deg and are still refused, so equality is judged on the radians. NaN
    // is not equal to itself and fails as unequal, while infinity passes that test and fails as
    // not finite.
    const Case cases[] = {
        {"beyond the zenith", S(1), S(0), S(0), S(0), S(kHalfPi + 0.01), "runtime_index01:system", nullptr},
        {"NaN direction", S(1), S(0), S(0), S(kNan), S(0), "runtime_index01:system", nullptr},
        {"unknown pair", S(0), S(0), S(0), S(0), S(0), "antenna06:system",
         "Unexpected band and antenna_name: expected a well-known combination; observed band = double[1,1] = [0] "
         "and antenna_name = char[1,17] = 'CEILING-MOUNT-2G4'"},
        {"unequal tilts", S(1), S(0), Value::col({0.1, 0.1001}), Value::col({0, 0}), Value::col({0, 0}),
         "antenna06:system", "Unexpected ap_elevation_rad: expected all-equal values; observed double[2,1]"},
        {"NaN tilt", S(1), S(0), S(kNan), S(0), S(0), "antenna06:system",
         "Unexpected ap_elevation_rad: expected all-equal values; observed double[1,1] = [NaN]"},
        {"infinite tilt", S(1), S(0), S(INFINITY), S(0), S(0), "antenna06:system",
         "Unexpected ap_elevation_rad: expected a finite number; observed double[1,1] = [Inf]"},
        {"NaN AP azimuth", S(1), S(kNan), S(0.2), S(0), S(0), "antenna06:system",
         "Unexpected ap_azimuth_rad: expected finite values; observed double[1,1] = [NaN]"},
        {"shapes", S(1), Value::row({0, 0}), S(0), Value::row({0, 0, 0}), Value::row({0, 0, 0}),
         "runtime_dims01:system", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto f = failure_of([&] { call::get_eirp(c.band, T(kCeiling), S(0), c.ap_az, c.tilt, c.client_az, c.client_el); });
        EXPECT_EQ(f.identifier, c.identifier);
        if (c.message) {
            EXPECT_EQ(f.message, c.message);
        }
        EXPECT_TRUE(process_cache().shares_storage_with(before));
    }
    // The tilts in the failing cases have added no key; only the pattern built at the start is
    // there.
    EXPECT_EQ(keys(), std::vector<std::string>{"CEILING-MOUNT-2G4_1_0"});
    const auto f = failure_of([] {
        std::vector<double> out(1);
        const double az = kNan, el = 0;
        // Both the tilt and the direction are NaN. The error is the one for the tilt, not the
        // index error a NaN direction gives, so the tilt is checked before any direction is read.
        call::get_eirp_row(S(1), T(kCeiling), 0, 0, kNan, std::span(&az, 1), std::span(&el, 1), out);
    });
    EXPECT_EQ(f.identifier, "antenna06:system");
    EXPECT_TRUE(process_cache().shares_storage_with(before));
}

TEST_F(Antenna, GetEirpTilts) {
    // All-equal tilts are one tilt.
    const Value three = call::get_eirp(S(1), T(kCeiling), S(0), S(0), Value::col({0.1, 0.1, 0.1}),
                                       Value::col({0, 1, 2}), Value::col({0, 0, 0}));
    const Value one = call::get_eirp(S(1), T(kCeiling), S(0), S(0), S(0.1), Value::col({0, 1, 2}), Value::col({0, 0, 0}));
    EXPECT_TRUE(three.identical(one));
    // The key is made of name, band and tilt in whole degrees: 0.1 rad is 5.73 deg, hence 6. One
    // key after two calls means that both used the same cached pattern.
    EXPECT_EQ(keys(), std::vector<std::string>{"CEILING-MOUNT-2G4_1_6"});
    // No directions: an empty result of their shape, and the pattern stays cached.
    const Value none = call::get_eirp(S(0), T(kPanel), S(0), S(0), S(0), Value::zeros(1, 0), Value::zeros(1, 0));
    EXPECT_EQ(none.dims(), Dims(1, 0));
    EXPECT_EQ(keys(), (std::vector<std::string>{"CEILING-MOUNT-2G4_1_6", "PANEL-OUT-16-5G_0_0"}));
}

// The per-row form gives the value form's numbers and keeps the cache the same way.
TEST_F(Antenna, GetEirpRowMatchesTheValueForm) {
    std::vector<double> az, el;
    for (int k = 0; k < 250; ++k) {
        az.push_back(std::atan2(120.0, -500 + 4.0 * k));
        el.push_back(std::atan2(-7.0, std::hypot(-500 + 4.0 * k, 120.0)));
    }
    const Value by_value = call::get_eirp(S(0), T(kPanel), S(17), S(0.3), S(-0.05), Value::row(az), Value::row(el));
    // The copy must be taken between the two calls, because the second one updates the stamp in
    // the live cache.
    const Value after_value = process_cache();
    std::vector<double> out(az.size());
    call::get_eirp_row(S(0), T(kPanel), 17, 0.3, -0.05, az, el, out);
    // Exact equality, shape included: both forms must do the same arithmetic in the same order.
    EXPECT_TRUE(Value::row(out).identical(by_value));
    // A hit: only the stamp changed, the pattern is the same storage.
    EXPECT_GT(process_cache().field("last_used").number_at(0), after_value.field("last_used").number_at(0));
    EXPECT_TRUE(process_cache().field("pattern_smoothed").cell_at(0).shares_storage_with(
        after_value.field("pattern_smoothed").cell_at(0)));
}

TEST_F(Antenna, TxPowerG1G2) {
    // Two APs (band 0, band 1) and two clients (band 0, band 1).
    const Value band = Value::col({0, 1});
    const Value names = Value::cell_col({T(kPanel), T(kCeiling)});
    const Value power = Value::col({20, 15});
    const Value ap_az = Value::col({0.3, 1.0});
    const Value ap_el = Value::col({0, 0.05});
    // One row per client and one column per AP: client 0 sees 0.1 for AP 0 and 2.5 for AP 1.
    // Element (c, a) is therefore read below as c + 2 * a.
    const Value client_az = Value::matrix_rows(2, 2, {0.1, 2.5, -1.2, 4.0});
    const Value client_el = Value::matrix_rows(2, 2, {-0.2, 0.3, 0.05, -0.6});
    const Value client_band = Value::col({0, 1});
    const Value client_names = Value::cell_col({T(kOmni3), T(kOmni3)});
    const Value client_ant_az = Value::col({0.2, 2.0});
    const Value client_ant_el = Value::col({0, -0.1});
    const Value g = call::get_tx_power_g1g2(band, names, power, ap_az, ap_el, client_az, client_el, client_band,
                                            client_names, client_ant_az, client_ant_el);
    ASSERT_EQ(g.dims(), Dims(2, 2));
    EXPECT_TRUE(std::isnan(g.number_at(0 + 2 * 1)));  // client band 0, AP band 1
    EXPECT_TRUE(std::isnan(g.number_at(1 + 2 * 0)));  // client band 1, AP band 0
    // Only the pairs on the diagonal share a band, so these two are worked out again by hand from
    // get_eirp.
    for (std::size_t k : {0u, 1u}) {
        const std::size_t c = k, a = k;
        const double az = client_az.number_at(c + 2 * a), el = client_el.number_at(c + 2 * a);
        const double g1 = call::get_eirp(S(band.number_at(a)), names.cell_at(a), S(0), S(ap_az.number_at(a)),
                                         S(ap_el.number_at(a)), S(az), S(el))
                              .scalar_value();
        // The client looks back along the same line: half a turn is added to the azimuth and the
        // elevation changes sign. For pair (0, 0), azimuth 0.1 becomes 3.2416 and elevation -0.2
        // becomes 0.2.
        const double g2 = call::get_eirp(S(client_band.number_at(c)), client_names.cell_at(c), S(0),
                                         S(client_ant_az.number_at(c)), S(client_ant_el.number_at(c)),
                                         S(az + 3.141592653589793), S(-el))
                              .scalar_value();
        // The order of the sum matters for an exact match: power first, then the AP gain, then the
        // client gain.
        EXPECT_EQ(g.number_at(c + 2 * a), power.number_at(a) + g1 + g2);
    }
    // Cross-band pairs are looked up all the same: an antenna unknown at its band fails the call.
    const Value before = process_cache();
    // The first client is valid, so the call fails on the second one, and the cache must still be
    // as it was before the call.
    const Value bad_names = Value::cell_col({T(kOmni3), T("NO-SUCH-ANTENNA")});
    EXPECT_EQ(failure_of([&] {
                  call::get_tx_power_g1g2(band, names, power, ap_az, ap_el, client_az, client_el, client_band,
                                          bad_names, client_ant_az, client_ant_el);
              }).identifier,
              "antenna06:system");
    EXPECT_TRUE(process_cache().shares_storage_with(before));
    // No APs and no clients: an empty result.
    const Value e = Value::zeros(0, 1);
    EXPECT_EQ(call::get_tx_power_g1g2(e, Value::cell(0, 1), e, e, e, Value::zeros(0, 0), Value::zeros(0, 0), e,
                                      Value::cell(0, 1), e, e)
                  .dims(),
              Dims(0, 0));
}

TEST_F(Antenna, GetPatternCuts) {
    for (double tilt : {0.0, 10 * kRadPerDeg}) {
        SCOPED_TRACE(tilt);
        const auto cuts = call::get_pattern(S(0), T(kPanel), S(tilt));
        // Both cuts hold the angle in radians in the first column and the gain in the second.
        ASSERT_EQ(cuts.azimuth_pattern.dims(), Dims(361, 2));
        ASSERT_EQ(cuts.elevation_pattern.dims(), Dims(181, 2));
        const auto az = cuts.azimuth_pattern.view<double>();
        const auto el = cuts.elevation_pattern.view<double>();
        const auto p = cuts.elevation_azimuth_gain_db.view<double>();
        double el_max = -INFINITY, col1_max = -INFINITY;
        for (std::size_t i = 0; i < 181; ++i) {
            el_max = std::max(el_max, el(i, 1));
            col1_max = std::max(col1_max, p(i, 0));
            EXPECT_EQ(el(i, 0), process_table().field("elevation_angle_rad").number_at(i));
        }
        // The elevation cut is taken relative to its own peak, so its largest value is exactly 0.
        EXPECT_EQ(el_max, 0.0);
        // The azimuth cut is the horizon row lifted by as much as the peak of the first column
        // stands above its horizon value. At azimuth 0 it therefore reaches that peak, up to the
        // rounding of the sum.
        EXPECT_NEAR(az(0, 1), col1_max, 1e-12);
        for (std::size_t j = 0; j < 361; ++j) EXPECT_EQ(az(j, 0), process_table().field("azimuth_angle_rad").number_at(j));
    }
    // A reference column peaking at the horizon: no excess, the horizon row as it is.
    const auto flat = call::get_pattern(S(0), T(kOmni3), S(0));
    const auto p = flat.elevation_azimuth_gain_db.view<double>();
    // Index 361 + j is row j of the second column, as the values are stored column by column.
    for (std::size_t j = 0; j < 361; ++j) EXPECT_EQ(flat.azimuth_pattern.number_at(361 + j), p(90, j));
    // The horizon is row 90, and a gain of 0 there confirms that the first column peaks on it.
    EXPECT_EQ(flat.elevation_pattern.number_at(181 + 90), 0.0);
}

// A NaN tilt fails before any pattern is built or cached.
TEST_F(Antenna, GetPatternRejectsANonFiniteTilt) {
    pattern(0, kOmni3, 0);
    const Value before = process_cache();
    // Two finite tilts in a row vector are refused with the same message, so here the tilt has to
    // be a single number; get_eirp accepts several equal ones.
    for (const Value& tilt : {S(kNan), S(-INFINITY), Value::row({0, 0})}) {
        const auto f = failure_of([&] { call::get_pattern(S(0), T(kOmni3), tilt); });
        EXPECT_EQ(f.identifier, "antenna06:system");
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the observed value open.
        EXPECT_EQ(f.message.rfind("Unexpected ap_elevation_rad: expected a finite number; observed ", 0), 0u);
        EXPECT_TRUE(process_cache().shares_storage_with(before));
    }
    EXPECT_EQ(failure_of([] { call::get_pattern(S(1), T(kOmni5G), S(0)); }).identifier, "antenna06:system");
    EXPECT_TRUE(process_cache().shares_storage_with(before));
}

TEST_F(Antenna, NamesAndNumbers) {
    // An antenna number is not the entry number. It is either 100 plus the entry, so 105 is entry
    // 5 and 178 is entry 78, or a low number one below the entry, so 3 is entry 4.
    const auto three = call::get_name_by_idx(S(3));
    EXPECT_EQ(three.antenna_name.to_string(), kOmni3);  // entry 4
    EXPECT_TRUE(three.band.identical(S(0)));
    const auto hundred_five = call::get_name_by_idx(S(105));
    EXPECT_EQ(hundred_five.antenna_name.to_string(), kOmni5G);
    EXPECT_TRUE(hundred_five.band.identical(S(0)));
    EXPECT_EQ(call::get_name_by_idx(S(178)).antenna_name.to_string(), kCeiling);
    EXPECT_TRUE(call::get_name_by_idx(S(178)).band.identical(S(1)));
    // Both numbering forms lead to entry 1: 0 as the low number and 101 as 100 plus the entry.
    EXPECT_EQ(call::get_name_by_idx(S(0)).antenna_name.to_string(), call::get_name_by_idx(S(101)).antenna_name.to_string());
    // The entry form hands back the name first.
    const Value in[] = {S(3)};
    EXPECT_EQ(antenna(T("get_name_by_idx"), in, 2).out1.to_string(), kOmni3);
    // Not every low number is taken: 5 is refused. 100 and 198 would be entries 0 and 98 of a
    // table with 97. A row of two numbers and the text 3 fail in the same way.
    for (const Value& idx : {S(5), S(100), S(198), S(-1), Value::row({3, 4}), T("3")}) {
        const auto f = failure_of([&] { call::get_name_by_idx(idx); });
        EXPECT_EQ(f.identifier, "antenna02:system");
        EXPECT_EQ(f.message.rfind("Unexpected antenna_idx: expected a well-known double[1,1]; observed ", 0), 0u);
    }
    EXPECT_EQ(failure_of([] { call::get_name_by_idx(S(5)); }).message,
              "Unexpected antenna_idx: expected a well-known double[1,1]; observed double[1,1] = [5]");

    // The reverse lookup answers in the form of 100 plus the entry. The same name gives 101 at
    // band 0 and 120 at band 1.
    EXPECT_TRUE(call::get_idx_by_name(S(0), T("INTERNAL-OMNI-1")).identical(S(101)));
    EXPECT_TRUE(call::get_idx_by_name(S(1), T("INTERNAL-OMNI-1")).identical(S(120)));
    EXPECT_TRUE(call::get_idx_by_name(S(1), T(kCeiling)).identical(S(178)));
    // The message is the one used for an unknown pair elsewhere, but the identifier is antenna05
    // here and antenna06 in the gain calls.
    const auto f = failure_of([] { call::get_idx_by_name(S(1), T(kOmni5G)); });
    EXPECT_EQ(f.identifier, "antenna05:system");
    EXPECT_EQ(f.message, "Unexpected band and antenna_name: expected a well-known combination; observed band = "
                         "double[1,1] = [1] and antenna_name = char[1,16] = 'INTERNAL-OMNI-5G'");
    // Lookups by name and number load the table but build no pattern, so the cache is still as
    // new.
    EXPECT_TRUE(process_cache().identical(pattern_table_smoothed_cache_new()));
}

}  // namespace
}  // namespace halqon::radio
