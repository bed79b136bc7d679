/*
 * Keeps, for each floor, the rectangle that encloses its heat maps so far and the smallest bin
 * size among them. An update looks the floor up by its id, then either widens the matching record
 * or appends a new one. The changed list is the return value, so a caller must pass it to the next
 * update for extents to accumulate.
 */
#include "survey/heatmap_extent_info.hpp"

#include <string>
#include <vector>

#include "radio/floorplan_info_impl.hpp"
#include "runtime/error.hpp"
#include "runtime/ops.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::survey {
namespace {

using runtime::Value;

const std::vector<std::string> kFields = {"floor_id", "bin_ft", "extent_xyxy_ft", "rails_and_regions_info"};

// Values that are not text never match, even if equal, so such a floor id leads to a new record.
bool same_text(const Value& a, const Value& b) {
    return a.is_char() && b.is_char() && a.dims() == b.dims() && a.to_u16string() == b.to_u16string();
}

}  // namespace

Value heatmap_extent_info_init() { return Value::struct_array(runtime::Dims(0, 1), kFields); }

Value heatmap_extent_info_update(const Value& heatmap_extent_info_in, const Value& floorplan_info,
                                 const Value& floor_id, const Value& heatmap_xy_size, const Value& start_ft,
                                 const Value& bin_ft) {
    runtime::Frame frame("heatmap_extent_info_update");
    // Callers pass the heat map's own results; one guard keeps the reads in range.
    if (start_ft.numel() < 2 || heatmap_xy_size.numel() < 2 || bin_ft.numel() < 1)
        runtime::raise(runtime::ids::dims, "Unexpected heat-map corner, size or bin: expected 1x2, 1x2 and a scalar");
    const double b = bin_ft.number_at(0);
    const double sx = start_ft.number_at(0), sy = start_ft.number_at(1);
    // The far corner is the start plus bin times size: a start of 10, a bin of 2 and a size of 50
    // give 110.
    const double ex = sx + b * heatmap_xy_size.number_at(0), ey = sy + b * heatmap_xy_size.number_at(1);

    // An empty value that is not a struct stands for an empty list. It is replaced by one with the
    // right fields before it is joined with a record below.
    const Value list = heatmap_extent_info_in.empty() && !heatmap_extent_info_in.is_struct()
                           ? heatmap_extent_info_init()
                           : heatmap_extent_info_in;
    for (std::size_t k = 0; k < list.numel(); ++k) {
        if (!same_text(list.field("floor_id", k), floor_id)) continue;
        const auto old = list.field("extent_xyxy_ft", k).to_doubles();
        if (old.size() < 4) runtime::raise(runtime::ids::dims, "Unexpected extent_xyxy_ft: expected 1x4");
        // Element-wise minimum and maximum that pass over NaN: a NaN loses to
        // any number, on either side.
        using runtime::max_skip_nan;
        using runtime::min_skip_nan;
        // An old extent of 0, 0, 100, 80 and a new one of 10, -5, 120, 60 give 0, -5, 120, 80. The
        // rails and regions stay as first stored, and the return ends the search at the first
        // match.
        Value out = list;
        out.set_field("extent_xyxy_ft",
                      Value::row({min_skip_nan(old[0], sx), min_skip_nan(old[1], sy), max_skip_nan(old[2], ex),
                                  max_skip_nan(old[3], ey)}),
                      k);
        out.set_field("bin_ft", Value::scalar(min_skip_nan(list.field("bin_ft", k).scalar_value(), b)), k);
        return out;
    }
    // Reached only when no record matched, so the rails and regions are fetched once, when the
    // floor is added.
    Value record = Value::struct_array(runtime::Dims(1, 1), kFields);
    record.set_field("floor_id", floor_id);
    record.set_field("bin_ft", Value::scalar(b));
    record.set_field("extent_xyxy_ft", Value::row({sx, sy, ex, ey}));
    record.set_field("rails_and_regions_info",
                     radio::floorplan_info_get_rails_and_regions_info(floorplan_info, floor_id));
    return runtime::vertcat({list, record});
}

}  // namespace halqon::survey
