/*
 * Tests node_locate_prepare_impl, which turns a column of AP structs into a chosen floor, a list
 * of zero-based AP indexes and a search rectangle in feet. Cases are written as Prep records that
 * differ from the defaults in a few fields; prep_info converts them to the struct array, and
 * choose runs the function and flattens its results into plain vectors. The tests go from
 * single-AP and map-less inputs through floor choice, ordering, grouping and rectangle
 * intersection to input checks, switched on and then off. Where a threshold matters, a
 * ParameterOverride declared partway through a test changes it for the calls that follow.
 */
#include "location/node_locate_prepare_impl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "location_test_support.hpp"
#include "runtime/ops.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

Value S(double v) { return Value::scalar(v); }

// One AP of location_prep_info: floor "1", a 10x10 map of 1-ft bins at the
// origin, its own position and pair_id unless told otherwise.
struct Prep {
    double rssi = -60;
    std::string floor = "1";
    // This default doubles as a marker: prep_info replaces its x with the AP's list index, so APs
    // left at the default stand at distinct positions.
    std::array<double, 3> xyz{0, 0, 10};
    double pair_id = kNan;  // NaN: a group of its own
    std::array<double, 2> start{0, 0};
    std::array<double, 2> size{10, 10};
    double bin = 1;
    double client_tx = 15;
};

// Builds the Nx1 input with N the number of records. The field names and their order match the
// list that the Checks test expects in its messages.
Value prep_info(std::vector<Prep> aps) {
    std::vector<Value> v;
    for (std::size_t k = 0; k < aps.size(); ++k) {
        Prep a = aps[k];
        // Without this, all default APs would share one position, and the grouping rule that looks
        // at positions would drop some of them. A test that wants a shared position must give an
        // xyz other than {0, 0, 10}, as the at helper in KeptGroups does.
        if (a.xyz == std::array<double, 3>{0, 0, 10}) a.xyz[0] = static_cast<double>(k);
        v.push_back(Value::make_struct({{"ap_floor_id", Value::text(a.floor)},
                                        {"ap_xyz_ft", Value::row(a.xyz)},
                                        {"start_ft", Value::row(a.start)},
                                        {"heatmap_size", Value::row(a.size)},
                                        {"bin_ft", S(a.bin)},
                                        {"ap_rssi_dbm", S(a.rssi)},
                                        {"client_tx_power_dbm", S(a.client_tx)},
                                        {"pair_id", S(a.pair_id)}}));
    }
    // Stacking downwards gives the Nx1 shape the function demands; the same data transposed to 1x2
    // is refused in the Checks test.
    return runtime::vertcat(std::span<const Value>(v));
}

// Plain containers let EXPECT_EQ compare and print results, at the price of losing the shape.
// Tests that care about shape, such as 0x1 against 0x0, use the raw result instead.
struct Choice {
    std::string floor;
    std::vector<double> pruned;
    std::vector<double> rect;
};

// Also checks, on every call, that the floor is row text and the rectangle is 1x4, since the
// conversion below would hide a wrong shape.
Choice choose(const std::vector<Prep>& aps) {
    const NodeLocatePrepareResult r = node_locate_prepare_impl(prep_info(aps));
    EXPECT_TRUE(r.chosen_floor_id.is_row_text());
    EXPECT_EQ(r.search_rectangle_ft.dims(), runtime::Dims(1, 4));
    return {r.chosen_floor_id.to_string(), r.pruned_idx0.to_doubles(), r.search_rectangle_ft.to_doubles()};
}

using D = std::vector<double>;

Prep heard(double rssi, const char* floor = "1") {
    Prep p;
    p.rssi = rssi;
    p.floor = floor;
    return p;
}

TEST(NodeLocatePrepare, OneApIsItsOwnSearch) {
    Prep p = heard(-60);
    p.start = {-4, 8};
    p.bin = 2;
    const NodeLocatePrepareResult r = node_locate_prepare_impl(prep_info({p}));
    EXPECT_EQ(r.chosen_floor_id.to_string(), "1");
    EXPECT_TRUE(r.pruned_idx0.identical(Value::col({0})));
    // The rectangle is [x0 y0 x1 y1], with the far corner at start + size * bin: -4 + 10 * 2 = 16
    // and 8 + 10 * 2 = 28.
    EXPECT_TRUE(r.search_rectangle_ft.identical(Value::row({-4, 8, 16, 28})));
}

TEST(NodeLocatePrepare, WithoutMapsTheStrongestApAlone) {
    // Each AP gets its own x, with start {x, x + 1}, so the rectangle alone shows which AP was
    // picked.
    const auto no_map = [](double rssi, const char* floor, double x) {
        Prep p = heard(rssi, floor);
        p.size = {0, 0};
        p.start = {x, x + 1};
        return p;
    };
    // The two APs at -50 tie and the earlier one, index 2, wins; the NaN at index 1 does not count
    // as strongest. With a map of zero size the rectangle shrinks to the start point, hence 3, 4
    // twice.
    const NodeLocatePrepareResult r =
        node_locate_prepare_impl(prep_info({no_map(-70, "a", 1), no_map(kNan, "b", 2), no_map(-50, "c", 3),
                                            no_map(-50, "d", 4)}));
    EXPECT_EQ(r.chosen_floor_id.to_string(), "c");
    EXPECT_TRUE(r.pruned_idx0.identical(S(2))) << "one value, 1x1";
    EXPECT_TRUE(r.search_rectangle_ft.identical(Value::row({3, 4, 3, 4})));
    // With no RSSI to compare, the choice falls back to the first AP in the list.
    const Choice unheard = choose({no_map(kNan, "x", 7), no_map(kNan, "y", 8)});
    EXPECT_EQ(unheard.floor, "x");
    EXPECT_EQ(unheard.pruned, D{0});
    EXPECT_EQ(unheard.rect, (D{7, 8, 7, 8}));
    // A map of [n 0] still counts as a map.
    Prep flat = no_map(-80, "z", 5);
    // One nonzero dimension is enough to leave the map-less path: "z" wins at -80 although the AP
    // without a map is heard at -50.
    flat.size = {3, 0};
    EXPECT_EQ(choose({no_map(-50, "y", 1), flat}).floor, "z");
}

// Covers the choice by score, its tie-breaking, and the parameter that lets the strongest AP
// decide alone.
TEST(NodeLocatePrepare, FloorChoice) {
    struct Case {
        const char* what;
        std::vector<Prep> aps;
        const char* floor;
    };
    // Ties follow the text order of the floor ids, not their numeric value: "10" sorts before "2",
    // and upper case before lower case. In the last row the APs are listed B then A and A is
    // expected, so "first" there means first in that sorted order, not in the input.
    const Case cases[] = {
        {"one floor whose score is NaN", {heard(kNan, "only"), heard(kNan, "only")}, "only"},
        {"tie: 1 before 10 before 2", {heard(-60, "2"), heard(-60, "10"), heard(-60, "1")}, "1"},
        {"tie: 10 before 2", {heard(-60, "2"), heard(-60, "10")}, "10"},
        {"tie: A before a", {heard(-60, "a"), heard(-60, "A")}, "A"},
        {"the higher sum wins", {heard(-50, "A"), heard(-60, "B"), heard(-60, "B")}, "B"},
        {"APs below the cutoff lower the score", {heard(-60, "A"), heard(-50, "B"), heard(-105, "B")}, "A"},
        // One unheard AP no longer spoils its floor; a floor nobody heard the client on is passed over.
        {"unheard APs on two floors", {heard(-60, "A"), heard(kNan, "A"), heard(-55, "B"), heard(-58, "B"),
                                       heard(kNan, "B")}, "B"},
        {"a floor of unheard APs only", {heard(kNan, "A"), heard(-85, "B"), heard(kNan, "B")}, "B"},
        {"every floor unheard: the first", {heard(kNan, "B"), heard(kNan, "A")}, "A"},
    };
    for (const Case& c : cases) EXPECT_EQ(choose(c.aps).floor, c.floor) << c.what;

    // Above rssi_is_same_floor_dbm the strongest AP's floor wins whatever the scores.
    const std::vector<Prep> aps = {heard(-45, "A"), heard(-55, "B"), heard(-55, "B"), heard(-55, "B")};
    // Run before the override exists: at the default threshold -45 does not decide alone, and
    // three APs at -55 outscore it.
    EXPECT_EQ(choose(aps).floor, "B");
    // Now -45 > -50 makes A win outright. The last check puts the strongest AP exactly at -50,
    // which does not pass the threshold, so the scores decide again.
    const ParameterOverride same_floor("rssi_is_same_floor_dbm", S(-50));
    EXPECT_EQ(choose(aps).floor, "A");
    EXPECT_EQ(choose({heard(-50, "A"), heard(-55, "B"), heard(-55, "B")}).floor, "B") << "strictly above";
}

TEST(NodeLocatePrepare, OrderStrongestFirstUnheardLast) {
    // The result holds input positions, not RSSI values: -50 is at index 1, -60 at 2 and -70 at 0.
    EXPECT_EQ(choose({heard(-70), heard(-50), heard(-60)}).pruned, (D{1, 2, 0}));
    // Equal values keep their input order, and so do the NaNs: 1 before 2, then 0 before 3.
    EXPECT_EQ(choose({heard(kNan), heard(-70), heard(-70), heard(kNan)}).pruned, (D{1, 2, 0, 3}));
    // APs of another floor never take part.
    EXPECT_EQ(choose({heard(-70), heard(-40, "2"), heard(-60)}).pruned, (D{2, 0}));
}

// A group is one AP, or the APs that share a pair_id, and is represented by its strongest member.
// The cases separate the reasons for keeping a group: its rank, an RSSI above the cutoff, or a
// leader position not yet taken by a stronger group.
TEST(NodeLocatePrepare, KeptGroups) {
    // Six APs at distinct positions: groups 1 to 4 by count; -85 and -88 dropped.
    EXPECT_EQ(choose({heard(-50), heard(-60), heard(-70), heard(-80), heard(-85), heard(-88)}).pruned,
              (D{0, 1, 2, 3}));
    // A pair shares one group: the weak member comes with its strong one.
    Prep strong = heard(-50), weak = heard(-95);
    strong.pair_id = weak.pair_id = 7;
    // The pair at indexes 0 and 5 ranks first through its -50 member, so the four kept groups hold
    // five APs and the single AP at -80 is the fifth group, left out. The output is still sorted
    // by RSSI, which puts the weak member at -95 last.
    EXPECT_EQ(choose({weak, heard(-60), heard(-70), heard(-71), heard(-80), strong}).pruned, (D{5, 1, 2, 3, 0}));

    // With y = 1 the position differs from the default marker, so prep_info leaves x alone and APs
    // given equal x really share a position.
    const auto at = [](double rssi, double x) {
        Prep p = heard(rssi);
        p.xyz = {x, 1, 10};
        return p;
    };
    // Keeps only the first group by rank, so that the position and cutoff rules become visible for
    // the others. In the next case index 1 goes because it repeats P, and index 4 goes although S
    // is new.
    const ParameterOverride one_always("rssi_loc_list_len_min", S(1));
    // Leaders at P, P, Q, R, S: groups 1, 3 and 4.
    EXPECT_EQ(choose({at(-80, 1), at(-81, 1), at(-82, 2), at(-83, 3), at(-84, 4)}).pruned, (D{0, 2, 3}));
    // One position for all: group 1 alone.
    EXPECT_EQ(choose({at(-80, 1), at(-81, 1), at(-82, 1), at(-83, 1), at(-84, 1)}).pruned, D{0});
    // Above the cutoff a group is kept wherever its leader stands.
    EXPECT_EQ(choose({at(-60, 1), at(-70, 1), at(-80, 1), at(-90, 2)}).pruned, (D{0, 1, 3}));

    // Replaces the value 1 set above. Even with no group kept by rank, the strongest one survives
    // below the cutoff, because no earlier group holds its position.
    const ParameterOverride none_always("rssi_loc_list_len_min", S(0));
    EXPECT_EQ(choose({at(-80, 1), at(-81, 1), at(-82, 1)}).pruned, D{0});
    EXPECT_EQ(choose({at(-60, 1), at(-70, 1), at(-80, 2), at(-82, 3), at(-84, 4)}).pruned, (D{0, 1, 2, 3}));
}

// The rectangle is the intersection of the maps, taken strongest first; a map that would leave no
// area is skipped and its AP is dropped from the list.
TEST(NodeLocatePrepare, SearchRectangle) {
    // The bins are 1 ft, so nx and ny are also the map's extent in feet.
    const auto map_at = [](double rssi, double x0, double y0, double nx, double ny) {
        Prep p = heard(rssi);
        p.start = {x0, y0};
        p.size = {nx, ny};
        return p;
    };
    // The second map only touches the first, the third lies apart, the fourth overlaps.
    const Choice c = choose({map_at(-50, 0, 0, 10, 10), map_at(-51, 10, 0, 10, 10), map_at(-52, 30, 30, 5, 5),
                             map_at(-53, 5, 2, 10, 10)});
    EXPECT_EQ(c.pruned, (D{0, 3}));
    // The first map spans 0 to 10 both ways and the fourth spans 5 to 15 by 2 to 12, which leaves
    // x 5 to 10 and y 2 to 10. The second starts at x = 10, so its overlap would have zero width.
    EXPECT_EQ(c.rect, (D{5, 2, 10, 10}));
    // A map of [n 0] sorts and groups but never joins; the first map with an area does.
    const Choice flat = choose({map_at(-50, 0, 0, 4, 0), map_at(-60, 0, 0, 8, 8)});
    EXPECT_EQ(flat.pruned, D{1});
    EXPECT_EQ(flat.rect, (D{0, 0, 8, 8}));
    // No kept map with an area: nothing joins and the rectangle stays unbounded.
    const NodeLocatePrepareResult none =
        node_locate_prepare_impl(prep_info({map_at(-50, 0, 0, 4, 0), map_at(-60, 0, 0, 0, 3)}));
    // An empty list must still be a column, 0x1; choose would hide the difference from 0x0.
    EXPECT_EQ(none.pruned_idx0.dims(), runtime::Dims(0, 1));
    EXPECT_TRUE(none.search_rectangle_ft.identical(Value::row({-kInf, -kInf, kInf, kInf})));
}

// Each case breaks a valid two-element input in one place, or in two places to show which check
// comes first.
TEST(NodeLocatePrepare, Checks) {
    const Value good = prep_info({heard(-60), heard(-70)});
    // Works on a copy, so the cases do not affect each other. elem counts from 0 while the
    // messages count from 1: elem 1 is reported as location_prep_info(2).
    const auto with = [&](std::size_t elem, const char* field, Value v) {
        Value in = good;
        in.set_field(field, std::move(v), elem);
        return in;
    };
    const std::string whole =
        "Unexpected location_prep_info: expected non-empty Nx1 struct array with fields ap_floor_id, ap_xyz_ft, "
        "start_ft, heatmap_size, bin_ft, ap_rssi_dbm, client_tx_power_dbm, pair_id; observed ";
    Value ninth = good;
    ninth.set_field("extra", S(1));
    Value missing = good;
    missing.remove_field("pair_id");
    // An empty expected message means that only the identifier is compared.
    struct Case {
        const char* what;
        Value input;
        Failure expected;
    };
    const Case cases[] = {
        {"empty", Value::struct_array(runtime::Dims(0, 1), good.field_names()),
         {"node_locate_prepare_impl02:system",
          whole + "struct[0,1] with fields ap_floor_id, ap_xyz_ft, start_ft, heatmap_size, bin_ft, ap_rssi_dbm, "
                  "client_tx_power_dbm, pair_id"}},
        {"1x2", runtime::transpose(good), {"node_locate_prepare_impl02:system", ""}},
        {"ninth field", ninth, {"node_locate_prepare_impl02:system", ""}},
        {"missing field", missing, {"node_locate_prepare_impl02:system", ""}},
        {"not a struct", S(1), {"node_locate_prepare_impl02:system", whole + "double[1,1] = [1]"}},
        {"floor empty", with(1, "ap_floor_id", Value::text("")),
         {"node_locate_prepare_impl04:system",
          "Unexpected location_prep_info(2).ap_floor_id: expected non-empty 1xN char; observed char[1,0] = ''"}},
        {"floor a number", with(0, "ap_floor_id", S(1)),
         {"node_locate_prepare_impl04:system",
          "Unexpected location_prep_info(1).ap_floor_id: expected non-empty 1xN char; observed double[1,1] = [1]"}},
        {"xyz 1x2", with(0, "ap_xyz_ft", Value::row({1, 2})),
         {"node_locate_prepare_impl13:system",
          "Unexpected location_prep_info(1).ap_xyz_ft: expected 1x3 numeric; observed double[1,2] = [1  2]"}},
        {"start 1x3", with(0, "start_ft", Value::row({1, 2, 3})),
         {"node_locate_prepare_impl05:system",
          "Unexpected location_prep_info(1).start_ft: expected 1x2 numeric; observed double[1,3]"}},
        {"heatmap_size 1x1", with(0, "heatmap_size", S(4)),
         {"node_locate_prepare_impl06:system",
          "Unexpected location_prep_info(1).heatmap_size: expected 1x2 numeric; observed double[1,1] = [4]"}},
        {"bin 1x2", with(0, "bin_ft", Value::row({1, 1})),
         {"node_locate_prepare_impl07:system",
          "Unexpected location_prep_info(1).bin_ft: expected 1x1 numeric; observed double[1,2] = [1  1]"}},
        {"rssi text", with(0, "ap_rssi_dbm", Value::text("a")),
         {"node_locate_prepare_impl08:system",
          "Unexpected location_prep_info(1).ap_rssi_dbm: expected 1x1 numeric; observed char[1,1] = 'a'"}},
        {"rssi -129", with(0, "ap_rssi_dbm", S(-129)),
         {"node_locate_prepare_impl10:system",
          "Unexpected RSSI value; expected -128 <= numeric <= 0; observed double[1,1] = [-129]"}},
        {"rssi 1", with(1, "ap_rssi_dbm", S(1)), {"node_locate_prepare_impl10:system", ""}},
        {"client tx empty", with(0, "client_tx_power_dbm", Value()),
         {"node_locate_prepare_impl09:system",
          "Unexpected location_prep_info(1).client_tx_power_dbm: expected 1x1 numeric; observed double[0,0] = []"}},
        {"client tx 31", with(0, "client_tx_power_dbm", S(31)),
         {"node_locate_prepare_impl11:system",
          "Unexpected transmit power value; expected -30 <= numeric <= 30; observed double[1,1] = [31]"}},
        // The range lets a NaN power through; it goes on to the location, so it is refused.
        {"client tx NaN", with(0, "client_tx_power_dbm", S(kNan)),
         {"node_locate_prepare_impl11:system",
          "Unexpected transmit power value; expected -30 <= numeric <= 30; observed double[1,1] = [NaN]"}},
        {"pair_id 1x2", with(0, "pair_id", Value::row({1, 2})),
         {"node_locate_prepare_impl12:system",
          "Unexpected location_prep_info(1).pair_id: expected 1x1 numeric; observed double[1,2] = [1  2]"}},
        // The order: each element's fields in turn, the elements in list order.
        {"floor before xyz", [&] {
             // Both fields are bad, and the one checked first is set last, so the outcome cannot
             // come from the order of the set_field calls.
             Value in = with(0, "ap_xyz_ft", S(1));
             in.set_field("ap_floor_id", S(2), 0);
             return in;
         }(), {"node_locate_prepare_impl04:system", ""}},
        {"rssi shape before its range, before client tx", [&] {
             // 5 has a valid shape but lies above the range, and the client power 99 is out of
             // range too; the RSSI range error must come first.
             Value in = with(0, "client_tx_power_dbm", S(99));
             in.set_field("ap_rssi_dbm", S(5), 0);
             return in;
         }(), {"node_locate_prepare_impl10:system", ""}},
        {"element 1 before element 2", [&] {
             // Element 1 is bad in its last checked field and element 2 in its first. Reporting
             // element 1 shows that the checks finish one element before going on to the next,
             // rather than taking one field across the list.
             Value in = with(1, "ap_floor_id", S(2));
             in.set_field("pair_id", Value(), 0);
             return in;
         }(), {"node_locate_prepare_impl12:system", ""}},
    };
    for (const Case& c : cases) {
        const Failure f = failure_of([&] { node_locate_prepare_impl(c.input); });
        EXPECT_EQ(f.identifier, c.expected.identifier) << c.what;
        if (!c.expected.message.empty()) {
            EXPECT_EQ(f.message, c.expected.message) << c.what;
        }
    }
    // A NaN RSSI passes, as do int8 numbers.
    EXPECT_EQ(failure_of([&] { node_locate_prepare_impl(with(0, "ap_rssi_dbm", S(kNan))); }).identifier, "");
    // An empty identifier here stands for a call that did not fail.
    EXPECT_EQ(failure_of([&] { node_locate_prepare_impl(with(0, "bin_ft", runtime::to_int8(S(2)))); }).identifier,
              "");
}

TEST(NodeLocatePrepare, ChecksOff) {
    // Stays in force to the end of the test, so every call below skips the input checks.
    const ParameterOverride off("input_checking_enable", S(0));
    // Out-of-range values are used as given.
    EXPECT_EQ(choose({heard(5), heard(-60)}).pruned, (D{0, 1}));
    // What cannot be read fails with the runtime's own errors.
    Value short_start = prep_info({heard(-60)});
    short_start.set_field("start_ft", S(1));
    EXPECT_EQ(failure_of([&] { node_locate_prepare_impl(short_start); }).identifier, "runtime_dims01:system");
    Value no_rssi = prep_info({heard(-60)});
    no_rssi.set_field("ap_rssi_dbm", Value());
    EXPECT_EQ(failure_of([&] { node_locate_prepare_impl(no_rssi); }).identifier, "runtime_dims01:system");
    Value missing = prep_info({heard(-60)});
    missing.remove_field("pair_id");
    EXPECT_EQ(failure_of([&] { node_locate_prepare_impl(missing); }).identifier, "runtime_field01:system");
    // Takes its field names from a valid input, so the failure comes from having no element to
    // index and not from an absent field.
    const Value none = Value::struct_array(runtime::Dims(0, 1), prep_info({heard(-60)}).field_names());
    EXPECT_EQ(failure_of([&] { node_locate_prepare_impl(none); }).identifier, "runtime_index01:system");
}

}  // namespace
}  // namespace halqon::location
