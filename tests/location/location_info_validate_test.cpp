/*
 * Pins how location_info, the search rectangle, the rails struct and the power limits are checked,
 * and how the AP list is then normalised. The helpers build a valid struct, change one thing in it
 * and pass it through normalise; failure_of turns the outcome into an identifier and a message,
 * with an empty identifier when nothing was raised. The rectangle check needs the normalised list
 * and its common bin, so it runs after normalise. The later tests look at the normalised result
 * itself: rounded start points, dropped APs, the common bin and the power shift that is kept
 * beside the map.
 */
#include "location/location_info_validate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "location/location_inputs_validate.hpp"
#include "location/value_range_validate.hpp"
#include "location_test_support.hpp"
#include "runtime/ops.hpp"

namespace halqon::location {
namespace {

using runtime::Value;
using namespace testing;

Value S(double v) { return Value::scalar(v); }

// One element of location_info: a 3x2 map of -60 dBm on 4-ft bins at the origin.
struct Ap {
    // These defaults pass all the checks, so a test that changes one field knows that field caused
    // the failure.
    Value start_ft = Value::row({0, 0});
    Value bin_ft = S(4);
    // Rows run along x and columns along y, so 3x2 bins of 4 ft cover the rectangle [0 0 12 8],
    // which the rectangle tests rely on.
    Value heatmap = Value::filled(runtime::Dims(3, 2), -60);
    Value plmodel_stddev_db = S(7);
    Value heatmap_tx_power_dbm = S(20);
    // Both transmit powers are 20 dBm by default, so the map needs no shift until a test changes
    // one of them.
    Value ap_rssi_dbm = S(-60);
    Value client_tx_power_dbm = S(20);
    Value client_tx_power_dbm_is_swept = S(0);

    // The field names must be exactly these eight: the array check refuses a missing or an extra
    // one, while their order is free.
    Value value() const {
        return Value::make_struct({{"start_ft", start_ft},
                                   {"bin_ft", bin_ft},
                                   {"heatmap", heatmap},
                                   {"plmodel_stddev_db", plmodel_stddev_db},
                                   {"heatmap_tx_power_dbm", heatmap_tx_power_dbm},
                                   {"ap_rssi_dbm", ap_rssi_dbm},
                                   {"client_tx_power_dbm", client_tx_power_dbm},
                                   {"client_tx_power_dbm_is_swept", client_tx_power_dbm_is_swept}});
    }
};

// Stacks the elements vertically because the check wants an Nx1 array; a 1x2 row is refused.
Value info(const std::vector<Ap>& aps) {
    std::vector<Value> v;
    for (const Ap& a : aps) v.push_back(a.value());
    return runtime::vertcat(std::span<const Value>(v));
}

// Gives a default element after f has edited it, so each case states just what differs from a
// valid AP.
template <class F>
Ap changed(F&& f) {
    Ap a;
    f(a);
    return a;
}

// The default 0x4 line list is valid and means no lines; a 0x0 one is refused because the four
// columns are required.
Value rails(double bin_ft, Value lines = Value::zeros(0, 4)) {
    return Value::make_struct(
        {{"start_idx", Value::row({1.5, 1.5})}, {"bin_ft", S(bin_ft)}, {"lineidx_count_xyidx", std::move(lines)}});
}

// Edits its by-value parameter and returns it, so one base struct can serve several cases.
Value with_field(Value s, const char* name, Value v) {
    s.set_field(name, std::move(v));
    return s;
}

Value without_field(Value s, const char* name) {
    s.remove_field(name);
    return s;
}

// An empty rails_info means that no rails are given. With checks false the same normalisation runs
// without validation.
NormalisedLocationInfo normalise(const Value& location_info, const Value& rails_info = Value(), bool checks = true) {
    return location_info_validate(checks, location_info, rails_info);
}

// Identifiers tell the failing check: 03 the rectangle and coverage, 04 the shape of
// min_power_dbm, 07 the RSSI range, 08 the transmit power range, 09 the array as a whole, 10 a
// single field and 11 the rails struct.
constexpr const char* k03 = "lcs_node_locate_impl03:system";
constexpr const char* k04 = "lcs_node_locate_impl04:system";
constexpr const char* k07 = "lcs_node_locate_impl07:system";
constexpr const char* k08 = "lcs_node_locate_impl08:system";
constexpr const char* k09 = "lcs_node_locate_impl09:system";
constexpr const char* k10 = "lcs_node_locate_impl10:system";
constexpr const char* k11 = "lcs_node_locate_impl11:system";

// Start of the message for a wrong array shape; a case appends the display of what was observed.
const std::string kInfoText =
    "Unexpected location_info: expected non-empty Nx1 struct array with fields start_ft, bin_ft, heatmap, "
    "plmodel_stddev_db, heatmap_tx_power_dbm, ap_rssi_dbm, client_tx_power_dbm, client_tx_power_dbm_is_swept; "
    "observed ";

TEST(LocationInputChecks, EveryMessage) {
    const Value rect = Value::row({0, 0, 8, 8});
    // The array is built when the table is, and the closure keeps it by value, so the later call
    // runs nothing but normalise and an error in building cannot pass for the expected failure.
    const auto li = [](const std::vector<Ap>& aps) {
        return [v = info(aps)] { normalise(v); };
    };
    // Normalises first, since coverage is tested against the kept APs and their common bin rather
    // than the given array.
    const auto rect_check = [](Value r, std::vector<Ap> aps) {
        return [r, v = info(aps)] {
            const NormalisedLocationInfo n = normalise(v);
            search_rectangle_ft_validate(r, n.bin_ft, n);
        };
    };
    const auto rails_check = [](Value r) { return [r] { rails_and_regions_line_info_validate(r); }; };
    struct Case {
        const char* what;
        std::function<void()> call;
        Failure expected;
    };
    // Element numbers in the messages count from 1. In "swept differs" element 1 sets the
    // reference value 1, so element 2 with 0 is reported. In "rectangle off the grid" 6 ft is 1.5
    // bins of 4 ft. In "not covered" the 1x2 map reaches x = 4 ft while the rectangle runs to 8.
    const Case cases[] = {
        {"a 1x2 row", [v = runtime::horzcat({Ap().value(), Ap().value()})] { normalise(v); },
         {k09, kInfoText + "struct[1,2] with fields start_ft, bin_ft, heatmap, plmodel_stddev_db, "
                           "heatmap_tx_power_dbm, ap_rssi_dbm, client_tx_power_dbm, client_tx_power_dbm_is_swept"}},
        {"start_ft 1x3", li({Ap(), changed([](Ap& a) { a.start_ft = Value::row({0, 0, 0}); })}),
         {k10, "Unexpected location_info(2).start_ft: expected 1x2 numeric; observed double[1,3]"}},
        {"bin_ft 1x2", li({changed([](Ap& a) { a.bin_ft = Value::row({4, 4}); })}),
         {k10, "Unexpected location_info(1).bin_ft: expected 1x1 numeric; observed double[1,2] = [4  4]"}},
        {"bin_ft 3", li({Ap(), changed([](Ap& a) { a.bin_ft = S(3); })}),
         {k10, "Unexpected location_info(2).bin_ft: expected bin_ft to always be a power of 2; observed double[1,1] "
               "= [3]"}},
        {"text heat map", li({changed([](Ap& a) { a.heatmap = Value::text("map"); })}),
         {k10, "Unexpected location_info(1).heatmap: expected 2D numeric; observed char[1,3] = 'map'"}},
        {"heatmap_tx_power_dbm empty", li({changed([](Ap& a) { a.heatmap_tx_power_dbm = Value(); })}),
         {k10, "Unexpected location_info(1).heatmap_tx_power_dbm: expected 1x1 numeric; observed double[0,0] = []"}},
        {"ap_rssi_dbm text", li({changed([](Ap& a) { a.ap_rssi_dbm = Value::text("x"); })}),
         {k10, "Unexpected location_info(1).ap_rssi_dbm: expected 1x1 numeric; observed char[1,1] = 'x'"}},
        {"client_tx_power_dbm 1x2", li({changed([](Ap& a) { a.client_tx_power_dbm = Value::row({1, 2}); })}),
         {k10, "Unexpected location_info(1).client_tx_power_dbm: expected 1x1 numeric; observed double[1,2] = [1  "
               "2]"}},
        {"swept 2", li({changed([](Ap& a) { a.client_tx_power_dbm_is_swept = S(2); })}),
         {k10, "Unexpected location_info(1).client_tx_power_dbm_is_swept: expected 0 or 1; observed double[1,1] = "
               "[2]"}},
        {"swept differs", li({changed([](Ap& a) { a.client_tx_power_dbm_is_swept = S(1); }), Ap()}),
         {k10, "Unexpected location_info(2).client_tx_power_dbm_is_swept: expected client_tx_power_dbm_is_swept to "
               "always be the same; observed double[1,1] = [0] vs double[1,1] = [1]"}},
        {"heatmap_tx_power_dbm 30.5", li({changed([](Ap& a) { a.heatmap_tx_power_dbm = S(30.5); })}),
         {k08, "Unexpected transmit power value; expected -30 <= numeric <= 30; observed double[1,1] = [30.5]"}},
        {"heatmap_tx_power_dbm NaN", li({Ap(), changed([](Ap& a) { a.heatmap_tx_power_dbm = S(kNan); })}),
         {k08, "Unexpected transmit power value; expected -30 <= numeric <= 30; observed double[1,1] = [NaN]"}},
        {"ap_rssi_dbm 0.5", li({changed([](Ap& a) { a.ap_rssi_dbm = S(0.5); })}),
         {k07, "Unexpected RSSI value; expected -128 <= numeric <= 0; observed double[1,1] = [0.5]"}},
        {"rectangle x1 > x2", rect_check(Value::row({8, 0, 0, 8}), {Ap()}),
         {k03, "Unexpected search_rectangle_ft: expected 1x4 numeric as [x1 y1 x2 y2] with x1<x2 and y1<y2; "
               "observed double[1,4]"}},
        {"rectangle off the grid", rect_check(Value::row({0, 0, 6, 8}), {Ap()}),
         {k03, "Unexpected search_rectangle_ft: expected search_rectangle_ft to be a multiple of bin_ft; observed "
               "search_rectangle_ft = double[1,4] with bin_ft = double[1,1] = [4]"}},
        // Element 1 has no map and is dropped, so the third given AP is the second kept one.
        {"not covered",
         rect_check(rect, {changed([](Ap& a) { a.heatmap = Value(); }), Ap(),
                           changed([](Ap& a) { a.heatmap = Value::filled(runtime::Dims(1, 2), -60); })}),
         {k03, "Unexpected location_info(2).heatmap: expected it to cover search_rectangle_ft; observed double[1,4] "
               "vs double[1,4]"}},
        {"min_power_dbm 1x2", [] { min_power_dbm_validate(Value::row({-90, -90})); },
         {k04, "Unexpected min_power_dbm: expected scalar numeric; observed double[1,2] = [-90  -90]"}},
        {"rails 2x1", rails_check(runtime::vertcat({rails(4), rails(4)})),
         {k11, "Unexpected rails_and_regions_line_info: expected 1x1 struct with fields start_idx, bin_ft, "
               "lineidx_count_xyidx; observed struct[2,1] with fields start_idx, bin_ft, lineidx_count_xyidx"}},
        {"rails start_idx", rails_check(with_field(rails(4), "start_idx", S(1))),
         {k11, "Unexpected rails_and_regions_line_info.start_idx: expected 1x2 numeric; observed double[1,1] = [1]"}},
        {"rails bin_ft shape", rails_check(with_field(rails(4), "bin_ft", Value::text("4"))),
         {k11, "Unexpected rails_and_regions_line_info.bin_ft: expected 1x1 numeric; observed char[1,1] = '4'"}},
        {"rails bin_ft 6", rails_check(rails(6)),
         {k11, "Unexpected rails_and_regions_line_info.bin_ft: expected bin_ft to always be a power of 2; observed "
               "double[1,1] = [6]"}},
        {"rails lines 0x0", rails_check(rails(4, Value())),
         {k11, "Unexpected rails_and_regions_line_info.lineidx_count_xyidx: expected Nx4 numeric; observed "
               "double[0,0] = []"}},
    };
    for (const Case& c : cases) EXPECT_EQ(failure_of(c.call), c.expected) << c.what;
}

TEST(LocationInputChecks, WholeArrayShapes) {
    const Value one = info({Ap()});
    // Four ways to miss the shape: no elements, a numeric column instead of a struct, a missing
    // field and an extra field. Each must fail on the whole array before a field is looked at.
    for (const Value& bad : {Value::struct_array(runtime::Dims(0, 1), one.field_names()), Value::col({1, 2}),
                             without_field(one, "plmodel_stddev_db"), with_field(one, "extra", S(1))}) {
        EXPECT_EQ(failure_of([&] { normalise(bad); }).identifier, k09) << bridge::variable_disp(bad);
    }
    // Field order is free; a 1x1 array is one AP.
    Value reordered = Value::make_struct({});
    // Sets the same fields in reverse order.
    for (auto it = one.field_names().rbegin(); it != one.field_names().rend(); ++it)
        reordered.set_field(*it, one.field(*it));
    EXPECT_EQ(normalise(reordered).aps.size(), 1u);
}

TEST(LocationInputChecks, NegativeBinAndStddevOfAnyForm) {
    // A negative bin has no base-2 logarithm and fails the power-of-two test.
    const Value negative = info({changed([](Ap& a) { a.bin_ft = S(-4); })});
    EXPECT_EQ(failure_of([&] { normalise(negative); }),
              (Failure{k10, "Unexpected location_info(1).bin_ft: expected bin_ft to always be a power of 2; observed "
                            "double[1,1] = [-4]"}));
    // plmodel_stddev_db only has to be there; it is handed on as given.
    const Value stddev = Value::row({7, 8});
    const NormalisedLocationInfo n = normalise(info({changed([&](Ap& a) { a.plmodel_stddev_db = stddev; }),
                                                     changed([](Ap& a) { a.plmodel_stddev_db = Value::text("x"); })}));
    ASSERT_EQ(n.aps.size(), 2u);
    // The 1x2 value comes through unchanged, and the text in the second element did not stop
    // normalisation either.
    EXPECT_TRUE(n.aps[0].plmodel_stddev_db.identical(stddev));
}

TEST(LocationInputChecks, OrderOfTheChecks) {
    // Within an element the table's order; across elements list order.
    const Value both = info({changed([](Ap& a) {
        a.start_ft = S(0);
        a.bin_ft = S(3);
    })});
    EXPECT_EQ(failure_of([&] { normalise(both); }).message,
              "Unexpected location_info(1).start_ft: expected 1x2 numeric; observed double[1,1] = [0]");
    // All three values are out of range. The map's power is reported, so it is tested before the
    // RSSI; the next case leaves it valid and shows the RSSI tested before the client's power.
    const Value power_then_rssi = info({changed([](Ap& a) {
        a.heatmap_tx_power_dbm = S(31);
        a.ap_rssi_dbm = S(1);
        a.client_tx_power_dbm = S(-31);
    })});
    EXPECT_EQ(failure_of([&] { normalise(power_then_rssi); }).message,
              "Unexpected transmit power value; expected -30 <= numeric <= 30; observed double[1,1] = [31]");
    const Value rssi_then_client = info({changed([](Ap& a) {
        a.ap_rssi_dbm = S(1);
        a.client_tx_power_dbm = S(-31);
    })});
    EXPECT_EQ(failure_of([&] { normalise(rssi_then_client); }).identifier, k07);
    // Element 1 fails on its client power and element 2 on start_ft, which is tested earlier
    // within an element. Getting the power error proves that one element is finished before the
    // next begins.
    const Value first_element_first = info({changed([](Ap& a) { a.client_tx_power_dbm = S(-31); }),
                                            changed([](Ap& a) { a.start_ft = Value(); })});
    EXPECT_EQ(failure_of([&] { normalise(first_element_first); }).identifier, k08);
    // The rectangle's shape, then its grid, then the coverage.
    const NormalisedLocationInfo n = normalise(info({Ap()}));
    const auto rect_message = [&](Value r) {
        return failure_of([&] { search_rectangle_ft_validate(r, n.bin_ft, n); }).message;
    };
    // This rectangle has y1 = 9 above y2 = 8 and also x2 = 1 off the 4-ft grid; the shape must be
    // reported first.
    EXPECT_NE(rect_message(Value::row({0, 9, 1, 8})).find("with x1<x2"), std::string::npos);
    // Here the corners are in order, but 1 and 9 are off the grid and 9 also lies beyond the map's
    // 8 ft; the grid error comes before coverage.
    EXPECT_NE(rect_message(Value::row({0, 0, 1, 9})).find("multiple of bin_ft"), std::string::npos);
}

TEST(LocationInputChecks, NothingIsCheckedWhileOff) {
    // Each of these values would be refused with the checks on.
    const Value bad = info({changed([](Ap& a) {
        a.bin_ft = S(3);
        a.start_ft = Value::row({4, 0});
        a.ap_rssi_dbm = S(5);
        a.heatmap_tx_power_dbm = S(99);
        a.client_tx_power_dbm_is_swept = S(7);
    })});
    const NormalisedLocationInfo n = normalise(bad, Value(), false);
    ASSERT_EQ(n.aps.size(), 1u);
    // Rounding to the grid still happens: 4 / 3 is 1.33 bins, which becomes 1 bin, or 3 ft.
    EXPECT_EQ(n.aps[0].start_ft, (std::array<double, 2>{3, 0}));
    EXPECT_EQ(n.bin_ft, 3);
    EXPECT_EQ(n.aps[0].ap_rssi_dbm, 5);
    // A field that cannot be read at all fails with the runtime's own error.
    const Value short_start = info({changed([](Ap& a) { a.start_ft = S(1); })});
    EXPECT_EQ(failure_of([&] { normalise(short_start, Value(), false); }).identifier, "runtime_dims01:system");
    const Value text_map = info({changed([](Ap& a) { a.heatmap = Value::text("map"); })});
    EXPECT_EQ(failure_of([&] { normalise(text_map, Value(), false); }).identifier, "runtime_class01:system");
    // A map with no bins needs nothing readable: it is dropped.
    const Value empty_text_map = info({changed([](Ap& a) { a.heatmap = Value::text(""); })});
    EXPECT_TRUE(normalise(empty_text_map, Value(), false).aps.empty());
}

TEST(LocationInfoNormalisation, StartPointsOnTheirGrid) {
    const auto starts = [](std::vector<std::array<double, 2>> given, double bin = 4) {
        std::vector<Ap> aps;
        for (const auto& s : given) aps.push_back(changed([&](Ap& a) {
            a.start_ft = Value::row({s[0], s[1]});
            a.bin_ft = S(bin);
        }));
        std::vector<std::array<double, 2>> out;
        for (const LocationAp& ap : normalise(info(aps)).aps) out.push_back(ap.start_ft);
        return out;
    };
    using P = std::vector<std::array<double, 2>>;
    // Halves round away from zero: 6 / 4 = 1.5 gives 2 bins or 8 ft, 2 / 4 = 0.5 gives 4 ft, and
    // -6 / 4 = -1.5 gives -8 ft.
    EXPECT_EQ(starts({{6, 2}, {-6, 0}, {8, 4}}), (P{{8, 4}, {-8, 0}, {8, 4}}));
    // Start points already on the grid stay as they are, also with a bin below 1 ft and a negative
    // coordinate.
    EXPECT_EQ(starts({{8, 4}, {-0.5, 4}}, 0.5), (P{{8, 4}, {-0.5, 4}}));
    const NormalisedLocationInfo on_grid = normalise(info({Ap()}));
    // The flag stays false when no start point had to move.
    EXPECT_FALSE(on_grid.starts_rounded);
}

TEST(LocationInfoNormalisation, CommonBinCountsDroppedApsAndRails) {
    // A 0x5 map has no bins, so this AP is dropped, but its 2-ft bin still takes part in choosing
    // the common bin.
    const Ap no_map_at_2 = changed([](Ap& a) {
        a.bin_ft = S(2);
        a.heatmap = Value::zeros(0, 5);
    });
    const NormalisedLocationInfo n = normalise(info({no_map_at_2, Ap()}));
    EXPECT_EQ(n.bin_ft, 2);
    ASSERT_EQ(n.aps.size(), 1u);
    // The index is the zero-based place in the given array, so the second AP keeps 1 although it
    // is now first in the list.
    EXPECT_EQ(n.aps[0].index, 1u);
    EXPECT_EQ(normalise(info({Ap()}), rails(1)).bin_ft, 1);
    // The common bin is the smallest of all given: rails at 1 ft lower it from 4 to 1, while rails
    // at 8 ft leave it at 4.
    EXPECT_EQ(normalise(info({Ap()}), rails(8)).bin_ft, 4);
    // With every map empty nothing is kept, and the bin is still the smallest given.
    const NormalisedLocationInfo none = normalise(info({no_map_at_2, changed([](Ap& a) { a.heatmap = Value(); })}));
    EXPECT_TRUE(none.aps.empty());
    EXPECT_EQ(none.bin_ft, 2);
    // With nothing kept the value form is still a struct array, of size 0x1, so a caller can rely
    // on its type.
    const Value none_value = location_info_value(info({no_map_at_2}), none);
    EXPECT_TRUE(none_value.is_struct());
    EXPECT_EQ(none_value.dims(), runtime::Dims(0, 1));
}

TEST(LocationInfoNormalisation, MapsMoveToTheClientsPowerWithoutCopies) {
    // A bin of -60 dBm and a marked bin holding 68 (-60 + 128), both 5 dB down.
    Value map = Value::matrix(2, 1, {-60, 68});
    const Ap ap = changed([&](Ap& a) {
        a.heatmap = map;
        a.client_tx_power_dbm = S(15);
    });
    const Value given = info({ap});
    const NormalisedLocationInfo n = normalise(given);
    ASSERT_EQ(n.aps.size(), 1u);
    // The shift is the client's power minus the map's power: 15 - 20 = -5 dB.
    EXPECT_EQ(n.aps[0].shift_db, -5);
    // Normalisation records the shift and leaves the bins alone, so the map can share storage with
    // the caller's; the shift enters the values when location_info_value builds its result.
    EXPECT_TRUE(n.aps[0].heatmap.shares_storage_with(map));
    const Value shifted = location_info_value(given, n).field("heatmap");
    // The marked bin moves by the same 5 dB as the plain one: -60 becomes -65 and 68 becomes 63.
    EXPECT_TRUE(shifted.identical(Value::matrix(2, 1, {-65, 63})));
    EXPECT_EQ(given.field("heatmap").number_at(0), -60) << "the caller's array is unchanged";

    // An int8 map is kept as int8 and comes back as double in the value form.
    const Value int8_map = runtime::to_int8(Value::matrix(1, 2, {-70, 100}));
    const Value given8 = info({changed([&](Ap& a) {
        a.heatmap = int8_map;
        a.client_tx_power_dbm = S(15);
    })});
    const NormalisedLocationInfo n8 = normalise(given8);
    EXPECT_EQ(n8.aps[0].heatmap.class_id(), runtime::ClassId::Int8);
    const Value v8 = location_info_value(given8, n8);
    // The shift gives -70 - 5 = -75 and 100 - 5 = 95, and identical also requires the double
    // class.
    EXPECT_TRUE(v8.field("heatmap").identical(Value::matrix(1, 2, {-75, 95})));
    EXPECT_TRUE(v8.field("plmodel_stddev_db").identical(S(7)));
}

TEST(LocationValueRanges, BoundsAndNaN) {
    struct Case {
        double rssi;
        bool ok;
    };
    // Both ends of the range, -128 and 0, are allowed, and a NaN RSSI passes as well.
    for (const Case c : {Case{kNan, true}, {0, true}, {-128, true}, {0.5, false}, {-128.5, false}}) {
        const Value v = info({changed([&](Ap& a) { a.ap_rssi_dbm = S(c.rssi); })});
        EXPECT_EQ(failure_of([&] { normalise(v); }).identifier, c.ok ? "" : k07) << c.rssi;
    }
    // The field rssi carries a transmit power in this loop; -30 and 30 are both allowed.
    for (const Case c : {Case{30, true}, {-30, true}, {30.5, false}, {-30.5, false}}) {
        const Value v = info({changed([&](Ap& a) { a.heatmap_tx_power_dbm = S(c.rssi); })});
        EXPECT_EQ(failure_of([&] { normalise(v); }).identifier, c.ok ? "" : k08) << c.rssi;
    }
    // The range lets a NaN power through; it would make the whole map NaN, so it is refused.
    const Value nan_client = info({changed([](Ap& a) { a.client_tx_power_dbm = S(kNan); })});
    EXPECT_EQ(failure_of([&] { normalise(nan_client); }),
              (Failure{k08, "Unexpected transmit power value; expected -30 <= numeric <= 30; observed double[1,1] "
                            "= [NaN]"}));
    // The range check alone accepts NaN, so the refusal above comes from normalise and not from
    // this function.
    EXPECT_EQ(failure_of([] { tx_power_value_validate(S(kNan), "caller03:system"); }).identifier, "");
    EXPECT_EQ(failure_of([] { min_power_dbm_validate(S(kNan)); }).identifier, "");
    // A minimum power is held to the RSSI range and fails with the RSSI identifier; k04 is for its
    // shape.
    EXPECT_EQ(failure_of([] { min_power_dbm_validate(S(-129)); }).identifier, k07);
    // The shared checks raise under the caller's identifier, whole arrays included.
    EXPECT_EQ(failure_of([] { rssi_value_validate(Value::row({-10, 3}), "caller01:system"); }).identifier,
              "caller01:system");
    // An empty array holds no value that could be out of range, so it passes.
    EXPECT_EQ(failure_of([] { tx_power_value_validate(Value::zeros(0, 3), "caller02:system"); }).identifier, "");
    // Fractions such as 0.5 = 2^-1 count as powers of two, which allows bins below 1 ft; zero,
    // negative, NaN and infinite values do not.
    for (double b : {0.5, 1.0, 2.0, 1024.0}) EXPECT_TRUE(is_power_of_two(b)) << b;
    for (double b : {0.0, -4.0, 3.0, kNan, kInf}) EXPECT_FALSE(is_power_of_two(b)) << b;
}

TEST(LocationInputChecks, SearchRectangleCases) {
    const NormalisedLocationInfo n = normalise(info({Ap()}));  // map rectangle [0 0 12 8]
    const auto check = [&](Value r, const NormalisedLocationInfo& li) {
        return failure_of([&] { search_rectangle_ft_validate(r, li.bin_ft, li); }).identifier;
    };
    // Equal x1 and x2 are accepted; the order test refuses x1 above x2.
    EXPECT_EQ(check(Value::row({0, 0, 0, 8}), n), "");
    // Being off the grid is measured in bins: 4e-11 ft / 4 ft is 1e-11 bins and is tolerated,
    // while 4e-9 ft is 1e-9 bins and is refused. The tolerance lies between the two.
    EXPECT_EQ(check(Value::row({4e-11, 0, 12 - 4e-11, 8}), n), "") << "1e-11 bins off the grid";
    EXPECT_EQ(check(Value::row({4e-9, 0, 12, 8}), n), k03) << "1e-9 bins off the grid";
    // On the grid, but y2 = 12 goes past the map's edge at 8 ft.
    EXPECT_EQ(check(Value::row({0, 0, 12, 12}), n), k03);
    // A NaN corner gets through the order, grid and coverage tests alike.
    EXPECT_EQ(check(Value::row({kNan, 0, 12, 8}), n), "");
    // Infinite corners pass the order and grid tests and fail on coverage, since no finite map
    // reaches them.
    const Value everywhere = Value::row({-kInf, -kInf, kInf, kInf});
    EXPECT_EQ(failure_of([&] { search_rectangle_ft_validate(everywhere, n.bin_ft, n); }).message,
              "Unexpected location_info(1).heatmap: expected it to cover search_rectangle_ft; observed double[1,4] vs "
              "double[1,4]");
    // With no AP kept there is no map that could fall short, so even the infinite rectangle
    // passes.
    const NormalisedLocationInfo none = normalise(info({changed([](Ap& a) { a.heatmap = Value(); })}));
    EXPECT_EQ(check(everywhere, none), "");
    EXPECT_EQ(check(runtime::to_int8(Value::row({0, 0, 8, 8})), n), "") << "int8 is numeric";
    // The same four numbers as a column are refused: the shape must be 1x4.
    EXPECT_EQ(check(Value::col({0, 0, 8, 8}), n), k03);
}

TEST(LocationInputChecks, RailsShapes) {
    // An empty value means no rails and passes without a look at fields.
    EXPECT_EQ(failure_of([] { rails_and_regions_line_info_validate(Value()); }).identifier, "");
    EXPECT_EQ(failure_of([] { rails_and_regions_line_info_validate(rails(0.5, Value::zeros(0, 4))); }).identifier,
              "");
    EXPECT_EQ(failure_of([] { rails_and_regions_line_info_validate(rails(2, Value::zeros(3, 4))); }).identifier, "");
    // Any number of lines is fine, zero included, but each line needs four columns, so 3x3 fails
    // where 3x4 passed.
    EXPECT_EQ(failure_of([] { rails_and_regions_line_info_validate(rails(2, Value::zeros(3, 3))); }).identifier,
              k11);
    EXPECT_EQ(failure_of([] { rails_and_regions_line_info_validate(without_field(rails(2), "bin_ft")); }).identifier,
              k11);
}

}  // namespace
}  // namespace halqon::location
