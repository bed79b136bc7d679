/*
 * Checks per-AP records, picks those that have a heat map, and works out which bins of a map fall
 * on which pixels of an image. validate_elements yields 1-based positions, which select_elements
 * turns into a smaller struct column. For the geometry, overlap_block intersects the two
 * rectangles in feet with determine_overlap, then has index_range turn each side into bin indices,
 * clipped to its array. Nothing is kept between calls, and the results hold only for records in
 * the order in which they were passed.
 */
#include "images/heatmap_elements.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "bridge/value_display.hpp"
#include "runtime/error.hpp"
#include "runtime/scalar_math.hpp"

namespace halqon::images {

using runtime::Value;

// The flags must agree with the field list: validate_elements reads a flagged field by name,
// relying on exact_fields having found it.
const ElementSchema heatmap_info_schema{
    "heatmap_info_generate_generic_image09:system",
    "Unexpected heatmap_info: expected Nx1 struct array with fields ap_tx_power_dbm, start_ft, bin_ft, heatmap, "
    "heatmap_tx_power_dbm, colormap_idx0; observed ",
    "heatmap_info_generate_generic_image10:system",
    "Unexpected heatmap_info(",
    {"ap_tx_power_dbm", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm", "colormap_idx0"},
    false,
    true};

const ElementSchema readiness_info_schema{
    "readiness_info_generate_readiness_image09:system",
    "Unexpected readiness_info: expected Nx1 struct array with fields ap_tx_power_dbm, ap_xyz_ft, start_ft, bin_ft, "
    "heatmap, heatmap_tx_power_dbm; observed ",
    "readiness_info_generate_readiness_image10:system",
    "Unexpected readiness_info(",
    {"ap_tx_power_dbm", "ap_xyz_ft", "start_ft", "bin_ft", "heatmap", "heatmap_tx_power_dbm"},
    true,
    false};

namespace {

bool numeric_of(const Value& v, std::size_t rows, std::size_t cols) {
    return v.is_numeric() && v.ndims() == 2 && v.rows() == rows && v.cols() == cols;
}

// Field order does not matter, since both sides are compared as sets. The size comparison turns
// down repeated names, which a set alone would hide.
bool exact_fields(const Value& info, const ElementSchema& schema) {
    const std::set<std::string> want(schema.fields.begin(), schema.fields.end());
    const auto& names = info.field_names();
    const std::set<std::string> have(names.begin(), names.end());
    return have.size() == names.size() && have == want;
}

// mod(start_ft, bin_ft) is 0 on both axes; a bin that is neither a scalar nor
// a pair leaves it to the bin's own shape check.
bool start_on_bins(const Value& start, const Value& bin) {
    // Reads two numbers of start, so the caller must have checked its shape first. A start of [10
    // -5] passes with a bin of 5, while [7 0] leaves 2 and fails.
    if (!(bin.is_numeric() && (bin.numel() == 1 || bin.numel() == 2))) return true;
    for (std::size_t a = 0; a < 2; ++a) {
        const double s = start.number_at(a), b = bin.number_at(bin.numel() == 1 ? 0 : a);
        // With a bin of 0 the start itself is the remainder, so only a start of 0 passes.
        const double m = b == 0 ? s : runtime::mod_floored(s, b);
        if (m != 0) return false;
    }
    return true;
}

}  // namespace

// The first fault found raises, going field by field within an element before the next element, so
// the order of the checks decides which error is reported. The positions are worked out even when
// checking is off.
Value validate_elements(bool checking, const Value& info, const ElementSchema& schema) {
    if (checking) {
        if (!info.is_struct() || info.ndims() != 2 || info.cols() != 1 || !exact_fields(info, schema)) {
            runtime::raise(schema.array_error, schema.array_message + bridge::variable_disp(info));
        }
        // The text begins with the closing bracket of the prefix, giving for k = 2 "Unexpected
        // heatmap_info(3).bin_ft: ...". It does not return, so later lines can rely on the shapes
        // already tested.
        const auto fail = [&](std::size_t k, const std::string& text) {
            runtime::raise(schema.element_error, schema.element_prefix + std::to_string(k + 1) + text);
        };
        const auto disp = [](const Value& v) { return bridge::variable_disp(v); };
        for (std::size_t k = 0; k < info.rows(); ++k) {
            const Value& ap = info.field("ap_tx_power_dbm", k);
            if (!numeric_of(ap, 1, 1)) fail(k, ").ap_tx_power_dbm: expected 1x1 numeric; observed " + disp(ap));
            if (schema.has_ap_xyz_ft) {
                const Value& xyz = info.field("ap_xyz_ft", k);
                if (!numeric_of(xyz, 1, 3)) fail(k, ").ap_xyz_ft: expected 1x3 numeric; observed " + disp(xyz));
            }
            const Value& start = info.field("start_ft", k);
            if (!numeric_of(start, 1, 2)) fail(k, ").start_ft: expected 1x2 numeric; observed " + disp(start));
            const Value& bin = info.field("bin_ft", k);
            // Stands after the shape check of start, whose two numbers it reads, and before that
            // of bin, so a misaligned 1x2 bin is reported as a start_ft error.
            if (!start_on_bins(start, bin)) {
                fail(k, ").start_ft: expected a multiple of bin_ft; observed " + disp(start) + " with bin_ft = " +
                            disp(bin));
            }
            if (!numeric_of(bin, 1, 1)) fail(k, ").bin_ft: expected 1x1 numeric; observed " + disp(bin));
            const Value& first_bin = info.field("bin_ft", 0);
            // Written as a negated equality so that a NaN bin fails even against itself, at the
            // first element. With bins 5, 5 and 10 the third element is refused.
            if (!(bin.number_at(0) == first_bin.number_at(0))) {
                fail(k, ").bin_ft: expected bin_ft to always be the same; observed " + disp(bin) + " vs " +
                            disp(first_bin));
            }
            const Value& heatmap = info.field("heatmap", k);
            // An empty map passes here; it is left out by the loop that collects the positions.
            if (!heatmap.is_numeric() || heatmap.ndims() != 2) {
                fail(k, ").heatmap: expected 2D numeric; observed " + disp(heatmap));
            }
            const Value& hm = info.field("heatmap_tx_power_dbm", k);
            if (!numeric_of(hm, 1, 1)) fail(k, ").heatmap_tx_power_dbm: expected 1x1 numeric; observed " + disp(hm));
            if (schema.has_colormap_idx0) {
                const Value& idx = info.field("colormap_idx0", k);
                if (!numeric_of(idx, 1, 1)) fail(k, ").colormap_idx0: expected 1x1 numeric; observed " + disp(idx));
            }
        }
    }
    std::vector<double> valid_idx;
    // Positions come out ascending, so the selection keeps the records' order: three elements with
    // the second map empty give [1; 3].
    for (std::size_t k = 0; k < info.rows(); ++k) {
        if (!info.field("heatmap", k).empty()) valid_idx.push_back(static_cast<double>(k + 1));
    }
    return Value::col(valid_idx);
}

Value select_elements(const Value& info, const Value& valid_idx) {
    const std::size_t n = valid_idx.numel();
    // The output takes the field names in the order of info, which lets the copy below use one
    // field index f for both structs.
    Value out = Value::struct_array(runtime::Dims(n, 1), info.field_names());
    const std::size_t fields = info.num_fields();
    for (std::size_t e = 0; e < n; ++e) {
        // Positions must lie between 1 and the element count; they are lowered to 0-based here
        // without a further test.
        const auto k = static_cast<std::size_t>(valid_idx.number_at(e)) - 1;
        for (std::size_t f = 0; f < fields; ++f) out.set_field_at(f, info.field_at(f, k), e);
    }
    return out;
}

// For left [0 0 100 50] and right [60 -20 160 30] the common part is [60 0 100 30]. It stays so in
// the left frame and becomes [0 20 40 50] in the right one.
Overlap determine_overlap(const std::array<double, 4>& left_xyxy_in, const std::array<double, 4>& right_xyxy_in) {
    using runtime::max_skip_nan;
    using runtime::min_skip_nan;
    const std::array<double, 4> o{max_skip_nan(left_xyxy_in[0], right_xyxy_in[0]),
                                  max_skip_nan(left_xyxy_in[1], right_xyxy_in[1]),
                                  min_skip_nan(left_xyxy_in[2], right_xyxy_in[2]),
                                  min_skip_nan(left_xyxy_in[3], right_xyxy_in[3])};
    Overlap r;
    // Strict comparisons, so rectangles that merely share an edge do not overlap.
    r.is_overlap = o[2] - o[0] > 0 && o[3] - o[1] > 0;
    for (std::size_t a = 0; a < 4; ++a) {
        // a % 2 pairs x with x1 and y with y1, moving both corners by the rectangle's own origin.
        // A NaN origin, skipped in o, comes back through this subtraction and is then turned down
        // by index_range.
        r.left_xyxy[a] = o[a] - left_xyxy_in[a % 2];
        r.right_xyxy[a] = o[a] - right_xyxy_in[a % 2];
    }
    return r;
}

namespace {

// The 0-based first index and the count of the range round(lo / bin) + 1 ..
// round(hi / bin), clipped to 1 .. size; nothing when a bound is not finite.
struct Range {
    double first = 0;  // 0-based
    double count = 0;
};
// With lo = 12, hi = 31 and bin = 5 the quotients 2.4 and 6.2 round to 2 and 6, giving first 2 and
// count 4; a size of 5 cuts the count to 3.
std::optional<Range> index_range(double lo, double hi, double bin, std::size_t size) {
    const double a = runtime::round_half_away(lo / bin), b = runtime::round_half_away(hi / bin);
    // A bin of 0 divides to an infinity or NaN and ends here, before anything is cast to an index.
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    const double first = std::max(a, 0.0), last = std::min(b, static_cast<double>(size));
    // A stretch too short to reach another bin edge is empty: 1 to 2 ft with 5 ft bins rounds to 0
    // and 0.
    if (!(last > first)) return std::nullopt;
    return Range{first, last - first};
}

}  // namespace

// A 20 x 10 image of 5 ft pixels covers 100 x 50 ft. A 4 x 6 map of 5 ft bins starting at (-10,
// 40) shares [0 40 10 50] with it, so its block starts at image pixel (0, 8) and map bin (2, 0)
// and is 2 x 2.
std::optional<Block> overlap_block(double start_x, double start_y, double map_bin_ft, std::size_t map_rows,
                                   std::size_t map_cols, double bin_ft, double size_x, double size_y, std::size_t nx,
                                   std::size_t ny) {
    const Overlap o = determine_overlap(
        {0, 0, size_x, size_y},
        {start_x, start_y, start_x + bin_ft * static_cast<double>(map_rows),
         start_y + bin_ft * static_cast<double>(map_cols)});
    if (!o.is_overlap) return std::nullopt;
    const auto ix = index_range(o.left_xyxy[0], o.left_xyxy[2], bin_ft, nx);
    const auto iy = index_range(o.left_xyxy[1], o.left_xyxy[3], bin_ft, ny);
    const auto mx = index_range(o.right_xyxy[0], o.right_xyxy[2], map_bin_ft, map_rows);
    const auto my = index_range(o.right_xyxy[1], o.right_xyxy[3], map_bin_ft, map_cols);
    if (!ix || !iy || !mx || !my) return std::nullopt;
    // The cast loses nothing, because index_range returns whole numbers from 0 to the array size.
    const auto whole = [](double v) { return static_cast<std::size_t>(v); };
    // The two sides round separately and can differ in length. Four 5 ft bins starting at -2.5 ft
    // cover pixels 0 to 3 but map bins 1 to 3, so 3 are used; taking 4 would run past the map.
    return Block{whole(ix->first), whole(iy->first), whole(mx->first), whole(my->first),
                 whole(std::min(ix->count, mx->count)), whole(std::min(iy->count, my->count))};
}

std::vector<double> element_numbers(const Value& info, const char* field) {
    std::vector<double> out(info.numel());
    for (std::size_t k = 0; k < out.size(); ++k) {
        const Value& v = info.field(field, k);
        // Needed although validate_elements tests the shapes, since those checks can be switched
        // off and an empty field has no number to read.
        if (v.numel() < 1) runtime::raise(runtime::ids::index, std::string("Unexpected ") + field + ": expected a number");
        out[k] = v.number_at(0);
    }
    return out;
}

}  // namespace halqon::images
