/*
 * Turns the outlines of a floor's regions and its rails into rows of sampled points, one row per
 * point with line number, point count, x index and y index. For each heat-map extent, the region
 * edges are sampled first and the rail segments after them, with one running line number passed
 * through both. The collected rows are then sorted, stripped of repeats and given fresh counts per
 * line. The results sit in a struct array with one element per extent, from which a lookup by
 * floor id picks the matching elements.
 */
#include "geometry/heatmap_extent_to_rails_and_regions_line.hpp"

#include <cmath>
#include <vector>

#include "geometry/polybool_safe.hpp"
#include "geometry/vector_line_to_raster.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"
#include "runtime/sort.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

const Value& field_or_empty(const Value& record, const char* name) {
    static const Value empty;
    const Value* f = record.find_field(name);
    return f ? *f : empty;
}

// Rows [line, count, x index, y index] of the samples of one segment.
struct LineRows {
    std::vector<double> line, count, x, y;
    // sample_segment appends to x and y, and resize fills just the new tail of the other two
    // columns, so earlier rows keep their values. If 3 rows exist and the segment yields 5
    // samples, rows 3 to 7 get this line number and the count 5. The four columns must stay
    // equally long.
    void add_segment(double line_idx, const Segment& s, double bin, double sx, double sy) {
        const std::size_t before = x.size();
        sample_segment(s, bin, sx, sy, x, y);
        const auto n = static_cast<double>(x.size() - before);
        line.resize(x.size(), line_idx);
        count.resize(x.size(), n);
    }
};

// exclusion_to_lineidx_count_xyidx: the edges of the allowed area minus the
// excluded areas (or of the excluded areas' union when there is no allowed area).
double exclusion_to_lineidx_count_xyidx(const Value& outside_xy_ft, const Value& inside_xy_ft, double bin, double sx,
                                        double sy, double line_idx, LineRows& rows) {
    const Value op_union = Value::text("|"), op_diff = Value::text("-");
    // The union grows from an empty polygon, so with no excluded areas it stays empty and the
    // allowed area is reduced by nothing.
    Value united = Value::zeros(0, 2);
    if (inside_xy_ft.is_cell())
        for (std::size_t k = 0; k < inside_xy_ft.rows(); ++k)
            united = polybool_safe(op_union, united, inside_xy_ft.cell_at(k));
    // Closing the outline matters because the loop below samples only edges between consecutive
    // rows; without it a contour's last edge could be missing.
    const Value outline = polybool_close(outside_xy_ft.empty() ? united : polybool_safe(op_diff, outside_xy_ft, united));
    const detail::XY p = detail::xy_from_value(outline);
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        // NaN rows separate contours, so a pair that touches one is not an edge. It is skipped
        // before the number advances, which keeps region line numbers consecutive.
        if (std::isnan(p.x[i]) || std::isnan(p.x[i + 1])) continue;
        line_idx += 1;
        rows.add_segment(line_idx, {p.x[i], p.y[i], p.x[i + 1], p.y[i + 1]}, bin, sx, sy);
    }
    // The last number used is returned so that the rails carry on from it and no two lines share a
    // number.
    return line_idx;
}

double rail_to_lineidx_count_xyidx(const Value& rail_xy_ft, double bin, double sx, double sy, double line_idx,
                                   LineRows& rows) {
    if (!rail_xy_ft.is_cell()) return line_idx;
    for (std::size_t r = 0; r < rail_xy_ft.rows(); ++r) {
        const detail::XY p = detail::xy_from_value(rail_xy_ft.cell_at(r));
        for (std::size_t v = 0; v + 1 < p.size(); ++v) {
            line_idx += 1;
            rows.add_segment(line_idx, {p.x[v], p.y[v], p.x[v + 1], p.y[v + 1]}, bin, sx, sy);
        }
    }
    return line_idx;
}

// True for an empty value as well, so rails without widths count as having zero width.
bool all_zero(const Value& v) {
    for (std::size_t k = 0; k < v.numel(); ++k)
        if (v.number_at(k) != 0) return false;
    return true;
}

}  // namespace

Value polybool_close(const Value& in) {
    if (in.empty()) return Value::zeros(0, 2);
    const detail::XY p = detail::xy_from_value(in);
    detail::XY out;
    const std::vector<detail::Run> runs = detail::split_at_nan_rows(p.x);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const detail::Run& r = runs[k];
        for (std::size_t i = r.begin; i < r.end; ++i) out.push(p.x[i], p.y[i]);
        // The first vertex is repeated only when the ends differ exactly: (0,0), (1,0), (1,1)
        // gains a final (0,0), while a closed contour or a single point stays as it is.
        if (r.size() > 0 && (p.x[r.begin] != p.x[r.end - 1] || p.y[r.begin] != p.y[r.end - 1]))
            out.push(p.x[r.begin], p.y[r.begin]);
        // The separator goes between runs and not after the last, so the result does not end in a
        // NaN row added here.
        if (k + 1 < runs.size()) out.push_nan_row();
    }
    return detail::xy_to_value(out);
}

Value rails_and_regions_info_to_idx(const Value& rri, const Value& bin_ft, const Value& start_idx) {
    if (rri.empty()) return Value::zeros(0, 4);
    const Value& allowed = field_or_empty(rri, "region_exclusion_outside_xy_ft");
    const Value& inside = field_or_empty(rri, "region_exclusion_inside_xy_ft");
    const Value& rails = field_or_empty(rri, "rail_xy_ft");
    const Value& widths = field_or_empty(rri, "rail_width_ft");
    // With no regions, and rails that are absent or all of zero width, there is nothing to sample.
    // Leaving here with 0 x 4 keeps this case apart from the error below for shapes that yield no
    // points.
    if (allowed.empty() && inside.empty() && (rails.empty() || all_zero(widths))) return Value::zeros(0, 4);

    const double bin = bin_ft.scalar_value();
    const double sx = start_idx.number_at(0), sy = start_idx.number_at(1);
    LineRows rows;
    double line_idx = 0;
    line_idx = exclusion_to_lineidx_count_xyidx(allowed, inside, bin, sx, sy, line_idx, rows);
    rail_to_lineidx_count_xyidx(rails, bin, sx, sy, line_idx, rows);

    const std::size_t n = rows.x.size();
    std::vector<double> m;
    m.reserve(4 * n);
    // The columns are laid end to end because the matrix is column-major: element i + 2 * n is the
    // x index of row i.
    for (const auto* col : {&rows.line, &rows.count, &rows.x, &rows.y}) m.insert(m.end(), col->begin(), col->end());
    // Sorting puts the rows of one line next to each other, which the recount relies on. Within a
    // line the old count is constant, so it does not keep repeated points apart; a point shared by
    // two lines stays in both, as their numbers differ.
    runtime::UniqueRowsResult u = runtime::unique_rows_sorted(Value::from_vector<double>(runtime::Dims(n, 4), std::move(m)));
    const std::size_t k = u.rows.rows();
    if (k == 0) {
        runtime::raise("heatmap_extent_to_rails_and_regions_line02:user",
                       "Entire floor is excluded at the sampled resolution: please remove or shrink exclusion regions");
    }
    // The count of each line after repeated points are gone.
    auto v = u.rows.mutable_view<double>();
    std::size_t start = 0;
    // i runs up to k itself so that the last line's group is closed too, and i == k is tested
    // first so that row k is not read. A line sampled 5 times with one repeat has 4 rows left, and
    // each gets the count 4.
    for (std::size_t i = 1; i <= k; ++i) {
        if (i == k || v(i, 0) != v(start, 0)) {
            for (std::size_t j = start; j < i; ++j) v(j, 1) = static_cast<double>(i - start);
            start = i;
        }
    }
    return u.rows;
}

Value heatmap_extent_to_rails_and_regions_line(const Value& heatmap_extent_info) {
    runtime::Frame frame("heatmap_extent_to_rails_and_regions_line");
    const std::size_t n = heatmap_extent_info.rows();
    Value out = Value::struct_array(runtime::Dims(n, 1), {"floor_id", "start_idx", "bin_ft", "lineidx_count_xyidx"});
    const Value start_idx = Value::row({1.5, 1.5});
    for (std::size_t k = 0; k < n; ++k) {
        const Value& bin_ft = heatmap_extent_info.field("bin_ft", k);
        // The numbers 0 to 3 follow the order of the field names given to struct_array, so the two
        // must change together. An error for one extent ends the whole call.
        out.set_field_at(0, heatmap_extent_info.field("floor_id", k), k);
        out.set_field_at(1, start_idx, k);
        out.set_field_at(2, bin_ft, k);
        out.set_field_at(3, rails_and_regions_info_to_idx(heatmap_extent_info.field("rails_and_regions_info", k), bin_ft,
                                                          start_idx),
                         k);
    }
    return out;
}

Value rails_and_regions_line_info_get_floor(const Value& info, const Value& floor_id) {
    if (info.empty() || !info.is_struct()) return Value();
    std::vector<std::size_t> selected;
    // A floor_id that is not text selects nothing, and the caller gets an empty value, the same as
    // for an unknown floor.
    if (floor_id.is_char()) {
        const std::u16string want = floor_id.to_u16string();
        for (std::size_t k = 0; k < info.numel(); ++k) {
            const Value& id = info.field("floor_id", k);
            // Shape and text must both match, so a row and a column holding the same characters
            // are different ids. Several matches are kept in their original order.
            if (id.is_char() && id.dims() == floor_id.dims() && id.to_u16string() == want) selected.push_back(k);
        }
    }
    if (selected.empty()) return Value();
    Value out = Value::struct_array(runtime::Dims(selected.size(), 1), {"start_idx", "bin_ft", "lineidx_count_xyidx"});
    for (std::size_t k = 0; k < selected.size(); ++k) {
        out.set_field_at(0, info.field("start_idx", selected[k]), k);
        out.set_field_at(1, info.field("bin_ft", selected[k]), k);
        out.set_field_at(2, info.field("lineidx_count_xyidx", selected[k]), k);
    }
    return out;
}

}  // namespace halqon::geometry
