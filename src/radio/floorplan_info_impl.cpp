/*
 * Checks a floor list held as a struct array, brings it to a normal form, cleans its walls, and
 * looks up the walls or the rails record of one floor. The method text given to
 * floorplan_info_impl selects validation or the wall filter; the two lookups are separate entry
 * points that share find_floor. Validation works on a copy in a fixed order: optional shape
 * checks, then adding the rails field, then normalising each non-empty record. It raises on bad
 * input, while a lookup for an unknown floor returns an empty result.
 */
#include "radio/floorplan_info_impl.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/value_display.hpp"
#include "geometry/polygon_validate.hpp"
#include "radio/wall_params.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"

namespace halqon::radio {

using runtime::Value;

namespace {

constexpr const char* kRails = "rails_and_regions_info";
constexpr const char* kOutside = "region_exclusion_outside_xy_ft";
constexpr const char* kInside = "region_exclusion_inside_xy_ft";
constexpr const char* kRailXy = "rail_xy_ft";
constexpr const char* kRailWidth = "rail_width_ft";

// True when the value has elements and none of them is zero, so [1 0] and an empty value are both
// false. A NaN element counts as set, since it does not compare equal to 0.
bool is_flag_set(const Value& v) {
    if (v.empty()) return false;
    const Value d = runtime::to_double(v);
    for (double e : d.view<double>()) {
        if (e == 0) return false;
    }
    return true;
}

// Shape is compared as well as text: a 1x3 and a 3x1 char array with the same letters differ. A
// value that is not char matches nothing, itself included.
bool same_text(const Value& a, const Value& b) {
    return a.is_char() && b.is_char() && a.dims() == b.dims() && a.to_u16string() == b.to_u16string();
}

// Position of the first floor carrying floor_id, or -1.
std::ptrdiff_t find_floor(const Value& floorplan_info, const Value& floor_id) {
    if (!floorplan_info.is_struct() || !floorplan_info.has_field("floor_id")) return -1;
    for (std::size_t k = 0; k < floorplan_info.numel(); ++k) {
        if (same_text(floorplan_info.field("floor_id", k), floor_id)) return static_cast<std::ptrdiff_t>(k);
    }
    return -1;
}

// Sorting both lists makes the field order irrelevant, but the sets must be equal: an additional
// field fails here, although has_rails_fields would accept it.
bool is_rails_record(const Value& rr) {
    if (!rr.is_struct() || rr.ndims() != 2 || rr.rows() != 1 || rr.cols() != 1) return false;
    std::vector<std::string> names = rr.field_names();
    std::vector<std::string> want{kOutside, kInside, kRailXy, kRailWidth};
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    return names == want;
}

[[noreturn]] void fail_list(const Value& floorplan_info) {
    runtime::raise("floorplan_info_impl03:system",
                   "Unexpected floorplan_info: expected Nx1 struct array with fields floor_id, wall and optionally "
                   "rails_and_regions_info; observed " +
                       bridge::variable_disp(floorplan_info));
}

[[noreturn]] void fail_rails(std::size_t k, const Value& rr) {
    runtime::raise("floorplan_info_impl04:system",
                   "Unexpected floorplan_info(" + std::to_string(k + 1) +
                       ").rails_and_regions_info: expected Nx1 struct with fields region_exclusion_outside_xy_ft, "
                       "region_exclusion_inside_xy_ft, rail_xy_ft, rail_width_ft; observed " +
                       bridge::variable_disp(rr));
}

// What the normalisation reads: one record holding the four fields.
bool has_rails_fields(const Value& rr) {
    return rr.is_struct() && rr.numel() == 1 && rr.has_field(kOutside) && rr.has_field(kInside) &&
           rr.has_field(kRailXy) && rr.has_field(kRailWidth);
}

// An empty list passes as 0x1 but not as 0x0, which has no column.
bool one_column_cell(const Value& v) { return v.is_cell() && v.ndims() == 2 && v.cols() == 1; }

// The normal form of one floor's rails and regions (checks that always run).
Value normalise_rails(const Value& rr_in) {
    Value rr = rr_in;
    const Value outside = rr.field(kOutside);
    // Just the number of dimensions is tested here; the rest is left to the polygon validator,
    // which runs when there is at least one row. An outline with no rows stays as it is.
    if (outside.ndims() > 2) {
        runtime::raise("floorplan_info_impl05:system",
                       "Unexpected rails_and_regions_info.region_exclusion_outside_xy_ft; expected double Nx2; "
                       "observed " + bridge::variable_disp(outside));
    }
    if (outside.rows() >= 1) rr.set_field(kOutside, geometry::polygon_xy_ft_validate(outside).polygon_xy_ft);

    Value inside = rr.field(kInside);
    if (!one_column_cell(inside)) {
        runtime::raise("floorplan_info_impl06:system",
                       "Unexpected rails_and_regions_info.region_exclusion_inside_xy_ft; expected cell Nx1; observed " +
                           bridge::variable_disp(inside));
    }
    for (std::size_t k = 0; k < inside.numel(); ++k) {
        inside.set_cell(k, geometry::polygon_xy_ft_validate(inside.cell_at(k)).polygon_xy_ft);
    }
    rr.set_field(kInside, inside);

    Value rails = rr.field(kRailXy);
    if (!one_column_cell(rails)) {
        runtime::raise("floorplan_info_impl07:system",
                       "Unexpected rails_and_regions_info.rail_xy_ft; expected cell Nx1; observed " +
                           bridge::variable_disp(rails));
    }
    for (std::size_t k = 0; k < rails.numel(); ++k) {
        rails.set_cell(k, geometry::polyline_xy_ft_validate(rails.cell_at(k)));
    }
    rr.set_field(kRailXy, rails);

    const Value widths = rr.field(kRailWidth);
    // There must be one width per rail: three rails need a 3x1 array, and a scalar is not spread
    // over them.
    const std::size_t R = rails.rows();
    if (!widths.is_numeric() || widths.ndims() > 2 || widths.rows() != R || widths.cols() != 1) {
        runtime::raise("floorplan_info_impl08:system",
                       "Unexpected rails_and_regions_info.rail_width_ft; expected numeric Nx1=" + std::to_string(R) +
                           " x1 ; observed " + bridge::variable_disp(widths));
    }
    return rr;
}

}  // namespace

Value floorplan_info_validate(const Value& floorplan_info_in, const Value& input_checking_enable) {
    runtime::Frame frame("floorplan_info_validate");
    Value fp = floorplan_info_in;
    const bool checking = is_flag_set(input_checking_enable);
    if (checking) {
        // The order of the tests matters: is_struct comes before the field tests, and the loop
        // below reads floor_id only while ok still holds.
        bool ok = fp.is_struct() && fp.ndims() == 2 && fp.cols() == 1 && fp.has_field("floor_id") &&
                  fp.has_field("wall");
        for (std::size_t k = 0; ok && k < fp.numel(); ++k) ok = fp.field("floor_id", k).is_char();
        if (!ok) fail_list(fp);

        bool walls_ok = true;
        Value stacked;
        // Stacking the walls of all floors tests them in one go. Walls that cannot be stacked make
        // vertcat raise, and the catch turns that into the same error as a wrong column count. An
        // empty numeric 2D stack passes whatever its width.
        try {
            std::vector<Value> walls;
            for (std::size_t k = 0; k < fp.numel(); ++k) walls.push_back(fp.field("wall", k));
            stacked = runtime::vertcat(walls);
        } catch (const runtime::EngineError&) {
            walls_ok = false;
        }
        walls_ok = walls_ok && stacked.is_numeric() && stacked.ndims() == 2 && (stacked.empty() || stacked.cols() == 5);
        if (!walls_ok) {
            runtime::raise("floorplan_info_imp04:system",
                           "Unexpected floorplan_info: expected wall field to be Nx5; observed " +
                               bridge::variable_disp(fp));
        }
    }
    // Without the checks a list that is not a struct array is not supported;
    // it fails the same way rather than being read as one.
    if (!fp.is_struct()) fail_list(fp);
    // Must precede both loops below, which read this field for every floor.
    if (!fp.has_field(kRails)) fp.add_field(kRails);

    if (checking) {
        // All records are checked for their exact fields before any is normalised, so a malformed
        // record on floor 3 is reported ahead of a bad polygon on floor 1.
        for (std::size_t k = 0; k < fp.numel(); ++k) {
            const Value& rr = fp.field(kRails, k);
            if (!rr.empty() && !is_rails_record(rr)) fail_rails(k, rr);
        }
    }
    for (std::size_t k = 0; k < fp.numel(); ++k) {
        const Value rr = fp.field(kRails, k);
        if (rr.empty()) continue;
        // With checking off this is the remaining guard before normalise_rails reads the fields;
        // it tolerates additional ones.
        if (!has_rails_fields(rr)) fail_rails(k, rr);
        fp.set_field(kRails, normalise_rails(rr), k);
    }
    return fp;
}

FloorplanInfoFilterResult floorplan_info_filter(const Value& floorplan_info_in) {
    runtime::Frame frame("floorplan_info_filter");
    FloorplanInfoFilterResult out;
    out.floorplan_info = floorplan_info_in;
    Value& fp = out.floorplan_info;
    // A value that is not a struct array goes back unchanged with the flag at 0 instead of
    // raising.
    if (!fp.is_struct()) return out;
    for (std::size_t k = 0; k < fp.numel(); ++k) {
        // The 1 stands where floorplan_info_get_wall passes is_heatmap_location, so the walls are
        // cleaned as for a location map.
        const auto r = wall_validate(fp.field("wall", k), Value::scalar(1));
        fp.set_field("wall", r.wall, k);
        // One floor with too many heavy walls sets the flag for the whole list, and later floors
        // do not reset it.
        if (r.wall_is_too_many_heavy != 0) out.wall_is_too_many_heavy_walls = 1;
    }
    return out;
}

FloorplanInfoImplResult floorplan_info_impl(const Value& method_str, const Value& floorplan_info_in, const Value& in1) {
    runtime::Frame frame("floorplan_info_impl");
    FloorplanInfoImplResult out;
    const bool is_text = method_str.is_char();
    if (is_text && same_text(method_str, Value::text("validate"))) {
        out.floorplan_info = floorplan_info_validate(floorplan_info_in, in1);
        return out;
    }
    if (is_text && same_text(method_str, Value::text("filter"))) {
        auto r = floorplan_info_filter(floorplan_info_in);
        out.floorplan_info = std::move(r.floorplan_info);
        out.out1 = Value::scalar(r.wall_is_too_many_heavy_walls);
        return out;
    }
    runtime::raise("floorplan_info_impl02:system",
                   "Unknown method_str: expected validate, filter; observed " + bridge::variable_disp(method_str));
}

Value floorplan_info_get_wall(const Value& floorplan_info, const Value& floor_id, const Value& is_heatmap_location) {
    const std::ptrdiff_t k = find_floor(floorplan_info, floor_id);
    // The -1 must be caught before the cast to size_t, which would turn it into a huge index.
    if (k < 0 || !floorplan_info.has_field("wall")) return Value::zeros(0, 5);
    return wall_validate(floorplan_info.field("wall", static_cast<std::size_t>(k)), is_heatmap_location).wall;
}

Value floorplan_info_get_rails_and_regions_info(const Value& floorplan_info, const Value& floor_id) {
    const std::ptrdiff_t k = find_floor(floorplan_info, floor_id);
    // The record is returned as stored, without being checked or normalised here.
    if (k < 0 || !floorplan_info.has_field(kRails)) return Value();
    return floorplan_info.field(kRails, static_cast<std::size_t>(k));
}

}  // namespace halqon::radio
