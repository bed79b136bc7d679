/*
 * Pins the contents of the built-in antenna pattern table, so that a changed, shifted or swapped
 * entry is noticed. The record is read once into a Table, which turns the gains into whole tenths
 * of a dB and checks that nothing is lost by it; the tests then compare integers without
 * tolerances. Some tests look at the layout and at properties of the whole set, such as counts,
 * extremes and pairs of names, and others at selected entries in detail. Entry numbers are
 * 1-based, whereas the vectors and the lookup function count from 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "radio/pattern_table.hpp"
#include "runtime/value.hpp"

namespace halqon::radio {
namespace {

using runtime::ClassId;
using runtime::Value;

constexpr std::size_t kEntries = 97;

// The table's data, entry k (1-based) as tenths of a dB.
struct Table {
    // Declared before the vectors, and read before the constructor body that copies from it.
    Value record = read_pattern_table();
    std::vector<std::string> names;
    std::vector<double> band, outdoor;
    std::vector<std::vector<int>> az, el;  // tenths

    // In the gain matrices each column is an entry: 361 azimuths from 0 to 360 degrees and 181
    // elevations from -90 to 90.
    Table() {
        const Value& n = record.field("antenna_name");
        const auto b = record.field("band").view<double>();
        const auto o = record.field("is_outdoor").view<double>();
        const auto ag = record.field("azimuth_gain_db").view<double>();
        const auto eg = record.field("elevation_gain_db").view<double>();
        for (std::size_t k = 0; k < kEntries; ++k) {
            names.push_back(n.cell_at(k).to_string());
            band.push_back(b[k]);
            outdoor.push_back(o[k]);
            az.emplace_back();
            el.emplace_back();
            for (std::size_t j = 0; j < 361; ++j) az.back().push_back(tenths(ag(j, k)));
            for (std::size_t i = 0; i < 181; ++i) el.back().push_back(tenths(eg(i, k)));
        }
    }
    // Every gain is a multiple of 0.1: a whole number of tenths that reads back exactly.
    static int tenths(double v) {
        // -76.7 becomes -767, and -767 / 10 must give back the very same double. A gain with a
        // finer step, such as 1.25, would fail here.
        const double t = std::round(10 * v);
        EXPECT_EQ(t / 10, v) << v;
        return static_cast<int>(t);
    }
    // Takes the 1-based entry number, unlike the vectors themselves.
    const std::vector<int>& azimuth(std::size_t k) const { return az[k - 1]; }
    const std::vector<int>& elevation(std::size_t k) const { return el[k - 1]; }
    // Elevations (deg) at which the cut of entry k is at its 0 dB peak.
    std::vector<int> peak_degrees(std::size_t k) const {
        // Row i stands for i - 90 degrees, so row 0 is straight down and row 90 the horizon. A
        // flat peak yields several degrees.
        std::vector<int> deg;
        for (int i = 0; i < 181; ++i)
            if (el[k - 1][static_cast<std::size_t>(i)] == 0) deg.push_back(i - 90);
        return deg;
    }
};

// Built on first use, so a gain that is not in tenths is reported under whichever test runs first.
const Table& table() {
    static const Table t;
    return t;
}

// Both ends of a range belong to it: {56, 56} is the single entry 56.
std::set<std::size_t> positions(std::initializer_list<std::pair<std::size_t, std::size_t>> ranges) {
    std::set<std::size_t> s;
    for (auto [a, b] : ranges)
        for (std::size_t k = a; k <= b; ++k) s.insert(k);
    return s;
}

// Field order, sizes and the end points of both angle axes are fixed exactly; only the steps
// between azimuths get a tolerance, since neighbouring doubles don't differ by exactly one degree.
TEST(PatternTable, RecordLayout) {
    const Value& t = table().record;
    const std::vector<std::string> fields = {"antenna_name", "band", "is_outdoor", "azimuth_angle_rad",
                                             "azimuth_gain_db", "elevation_angle_rad", "elevation_gain_db",
                                             "antenna_number_to_name"};
    EXPECT_EQ(t.field_names(), fields);
    EXPECT_EQ(t.field("antenna_name").dims(), runtime::Dims(97, 1));
    EXPECT_TRUE(t.field("antenna_name").is_cellstr());
    EXPECT_EQ(t.field("azimuth_gain_db").dims(), runtime::Dims(361, 97));
    EXPECT_EQ(t.field("elevation_gain_db").dims(), runtime::Dims(181, 97));
    const auto az = t.field("azimuth_angle_rad").view<double>();
    const auto el = t.field("elevation_angle_rad").view<double>();
    ASSERT_EQ(az.size(), 361u);
    ASSERT_EQ(el.size(), 181u);
    EXPECT_EQ(az[0], 0.0);
    EXPECT_EQ(az[360], 6.283185307179586);
    EXPECT_EQ(el[0], -1.5707963267948966);
    EXPECT_EQ(el[90], 0.0);
    EXPECT_EQ(el[180], 1.5707963267948966);
    for (std::size_t j = 1; j < 361; ++j) EXPECT_NEAR(az[j] - az[j - 1], 3.141592653589793 / 180, 1e-15);
    // A new record on every call.
    EXPECT_FALSE(read_pattern_table().field("azimuth_gain_db").shares_storage_with(t.field("azimuth_gain_db")));
    EXPECT_TRUE(read_pattern_table().identical(t));
}

// Collects the entries under each name. A name may occur twice, and the two entries then have to
// differ in band and in at least one cut.
TEST(PatternTable, NamesAndPairs) {
    const auto& names = table().names;
    std::map<std::string, std::vector<std::size_t>> where;
    std::set<std::string> folded;
    for (std::size_t k = 1; k <= kEntries; ++k) {
        const std::string& n = names[k - 1];
        where[n].push_back(k);
        // Folds the case into a second set; an equal size means that ignoring case would merge no
        // names.
        std::string f = n;
        for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        folded.insert(f);
        EXPECT_GE(n.size(), 6u) << n;
        EXPECT_LE(n.size(), 22u) << n;
        for (char c : n) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') << n;
    }
    // 97 entries less the 8 names that occur twice.
    EXPECT_EQ(where.size(), 89u);
    EXPECT_EQ(folded.size(), 89u);  // no two names differ by letter case alone
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (const auto& [n, at] : where) {
        // Has to hold before the two positions are read as a pair.
        ASSERT_LE(at.size(), 2u) << n;
        if (at.size() == 2) pairs.insert({at[0], at[1]});
    }
    const std::set<std::pair<std::size_t, std::size_t>> expected = {{1, 20}, {2, 21}, {3, 22}, {4, 23},
                                                                    {6, 25}, {8, 27}, {67, 68}, {71, 72}};
    EXPECT_EQ(pairs, expected);
    for (auto [a, b] : expected) {
        EXPECT_NE(table().band[a - 1], table().band[b - 1]);
        EXPECT_TRUE(table().azimuth(a) != table().azimuth(b) || table().elevation(a) != table().elevation(b));
    }
}

// Entries outside these ranges must be band 1, and those outside the outdoor list must have flag
// 0, so each entry is checked either way.
TEST(PatternTable, BandsAndOutdoorFlags) {
    const auto band0 = positions({{1, 19}, {48, 51}, {53, 54}, {56, 56}, {62, 66}, {68, 68}, {71, 71}, {74, 77},
                                  {82, 85}, {90, 93}});
    const std::set<std::size_t> outdoor = {15, 17, 18, 19, 53, 54, 56, 28, 32, 33, 42, 43, 52, 55, 57, 58};
    EXPECT_EQ(band0.size(), 45u);
    for (std::size_t k = 1; k <= kEntries; ++k) {
        EXPECT_EQ(table().band[k - 1], band0.count(k) ? 0.0 : 1.0) << k;
        EXPECT_EQ(table().outdoor[k - 1], outdoor.count(k) ? 1.0 : 0.0) << k;
    }
}

TEST(PatternTable, AzimuthCuts) {
    int lowest = 1000, highest = -1000;
    std::set<std::size_t> at_lowest, at_highest, constant;
    int lowest_peak = 1000, highest_peak = -1000;
    for (std::size_t k = 1; k <= kEntries; ++k) {
        const auto& a = table().azimuth(k);
        // 0 and 360 degrees are the same direction, so the cut has to close on itself.
        EXPECT_EQ(a[360], a[0]) << k;
        const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
        lowest = std::min(lowest, *lo);
        highest = std::max(highest, *hi);
        // These two follow the peak of each cut, not its low end: the weakest peak is 0.8 and the
        // strongest 16.5.
        lowest_peak = std::min(lowest_peak, *hi);
        highest_peak = std::max(highest_peak, *hi);
        if (std::count(a.begin(), a.end(), -767)) at_lowest.insert(k);
        if (std::count(a.begin(), a.end(), 165)) at_highest.insert(k);
        // Equal extremes mean the same gain all round, as for entries 4 and 43.
        if (*lo == *hi) constant.insert(k);
    }
    EXPECT_EQ(lowest, -767);
    EXPECT_EQ(highest, 165);
    EXPECT_EQ(at_lowest, std::set<std::size_t>{54});
    EXPECT_EQ(at_highest, std::set<std::size_t>{54});
    EXPECT_EQ(lowest_peak, 8);
    EXPECT_EQ(highest_peak, 165);
    EXPECT_EQ(constant.size(), 25u);
    for (std::size_t k : {4, 43}) EXPECT_TRUE(constant.count(k)) << k;
    for (std::size_t k : {54, 78}) EXPECT_FALSE(constant.count(k)) << k;
}

// Every reading of "46 at the horizon, 58 within 7 deg of it, six at -90 deg"
// holds: the 58 have all their 0 dB rows within 6 deg, the other 39 none
// within 8 deg.
TEST(PatternTable, ElevationCuts) {
    std::set<std::size_t> floored, horizon, near, far, nadir;
    for (std::size_t k = 1; k <= kEntries; ++k) {
        const auto& e = table().elevation(k);
        // Elevation cuts are relative to their own peak, so the maximum is 0. This also means that
        // peaks below is not empty, which matters because all_of is true for an empty range.
        EXPECT_EQ(*std::max_element(e.begin(), e.end()), 0) << k;
        EXPECT_GE(*std::min_element(e.begin(), e.end()), -250) << k;
        if (*std::min_element(e.begin(), e.end()) == -250) floored.insert(k);
        const auto peaks = table().peak_degrees(k);
        if (e[90] == 0) horizon.insert(k);
        // near and far can't share an entry, and their sizes, 58 and 39, add up to 97. So no entry
        // has a peak at 7 or 8 degrees, or peaks in both groups.
        if (std::all_of(peaks.begin(), peaks.end(), [](int d) { return std::abs(d) <= 6; })) near.insert(k);
        if (std::all_of(peaks.begin(), peaks.end(), [](int d) { return std::abs(d) >= 9; })) far.insert(k);
        if (e[0] == 0) nadir.insert(k);
    }
    EXPECT_EQ(floored.size(), 45u);
    EXPECT_EQ(horizon.size(), 46u);
    EXPECT_EQ(near.size(), 58u);
    EXPECT_EQ(far.size(), 39u);
    EXPECT_EQ(nadir.size(), 6u);
    // std::includes needs sorted ranges, which std::set provides. An entry that peaks at the
    // horizon must have all its peaks near it, and one that peaks straight down must have none
    // there.
    EXPECT_TRUE(std::includes(near.begin(), near.end(), horizon.begin(), horizon.end()));
    EXPECT_TRUE(std::includes(far.begin(), far.end(), nadir.begin(), nadir.end()));
    for (std::size_t k : {54, 4, 43}) {
        EXPECT_TRUE(floored.count(k)) << k;
        EXPECT_TRUE(horizon.count(k)) << k;
    }
    EXPECT_FALSE(horizon.count(78));
    EXPECT_TRUE(nadir.count(78));
}

// Spot checks at a few angles, in tenths of a dB: 165 is 16.5. Together with the counts above,
// these catch cuts that were moved to another entry.
TEST(PatternTable, TellingEntries) {
    struct Row {
        std::size_t k;
        double band, outdoor;
        std::vector<int> az;  // 0, 45, 90, 135, 180 deg
        std::vector<int> el;  // -90, -30, -10, 0, 10, 30, 90 deg
    };
    const Row rows[] = {
        {54, 0, 1, {165, 141, 63, -77, -767}, {-250, -250, -157, 0, -195, -250, -250}},
        {4, 0, 0, {50, 50, 50, 50, 50}, {-250, -135, -20, 0, -20, -135, -250}},
        {43, 1, 1, {120, 120, 120, 120, 120}, {-250, -199, -171, 0, -161, -247, -250}},
        {78, 1, 0, {21, 24, 31, 18, 29}, {0, 0, -29, -45, -55, -72, -86}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.k);
        EXPECT_EQ(table().band[r.k - 1], r.band);
        EXPECT_EQ(table().outdoor[r.k - 1], r.outdoor);
        std::vector<int> az, el;
        for (int d : {0, 45, 90, 135, 180}) az.push_back(table().azimuth(r.k)[static_cast<std::size_t>(d)]);
        // Adding 90 turns the angle into a row: -30 degrees is row 60.
        for (int d : {-90, -30, -10, 0, 10, 30, 90}) el.push_back(table().elevation(r.k)[static_cast<std::size_t>(d + 90)]);
        EXPECT_EQ(az, r.az);
        EXPECT_EQ(el, r.el);
    }
    // Entry 78 peaks at 6.6 dBi at 246 deg only.
    const auto& a78 = table().azimuth(78);
    EXPECT_EQ(*std::max_element(a78.begin(), a78.end()), 66);
    // A single maximum fixes the orientation of the cut, as a shift by one degree would move it
    // off 246.
    EXPECT_EQ(std::count(a78.begin(), a78.end(), 66), 1);
    EXPECT_EQ(a78[246], 66);
}

// The 102 rows are two runs. Rows 0 to 4 map the numbers 0 to 4 to entries 1 to 5; the other 97
// map 101 to 197 to entries 1 to 97, so row 5 is number 101 and again entry 1.
TEST(PatternTable, NumberToName) {
    const Value& map = table().record.field("antenna_number_to_name");
    ASSERT_EQ(map.dims(), runtime::Dims(102, 2));
    for (std::size_t r = 0; r < 102; ++r) {
        const double number = map.cell_at(r).scalar_value();
        const std::size_t entry = r < 5 ? r + 1 : r - 4;
        EXPECT_EQ(number, r < 5 ? double(r) : double(100 + entry));
        // Cells are counted down the columns, so adding the 102 rows reaches the name beside the
        // number.
        EXPECT_EQ(map.cell_at(r + 102).to_string(), table().names[entry - 1]);
    }
}

// A match gives a 0-based index, so 0 is a valid result for entry 1 and differs from finding
// nothing.
TEST(PatternTable, FindByBandAndExactName) {
    const Value& t = table().record;
    const Value name1 = Value::text(table().names[0]);
    EXPECT_EQ(pattern_table_find(t, Value::scalar(0), name1), 0u);
    EXPECT_EQ(pattern_table_find(t, Value::scalar(1), name1), 19u);  // entry 20, its own cuts
    // Lowers only the first and last characters, which is enough to break an exact match.
    std::string lower = table().names[0];
    lower.back() = static_cast<char>(std::tolower(static_cast<unsigned char>(lower.back())));
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    EXPECT_FALSE(pattern_table_find(t, Value::scalar(0), Value::text(lower)));
    EXPECT_FALSE(pattern_table_find(t, Value::scalar(2), name1));
    // A band that is not a scalar, a name stored as a column and a name inside a cell all count as
    // no match.
    EXPECT_FALSE(pattern_table_find(t, Value::row({0, 1}), name1));
    EXPECT_FALSE(pattern_table_find(t, Value::scalar(0), name1.reshaped(runtime::Dims(name1.numel(), 1))));
    EXPECT_FALSE(pattern_table_find(t, Value::scalar(0), Value::cell_col({name1})));
}

}  // namespace
}  // namespace halqon::radio
