#include "geometry/image_extract_contour_impl.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "geometry/contour_trace.hpp"
#include "geometry/ispolycw.hpp"
#include "geometry/reducem_safe.hpp"
#include "geometry/xy_list.hpp"
#include "runtime/error.hpp"
#include "runtime/sort.hpp"

namespace halqon::geometry {

using runtime::Value;

namespace {

// Below every level: the outer ring of the padded image.
constexpr double kFloor = -1e10;

double polyarea(std::span<const double> x, std::span<const double> y) {
    const std::size_t n = x.size();
    double a = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) a += x[i] * y[i + 1] - x[i + 1] * y[i];
    if (n > 0) a += x[n - 1] * y[0] - x[0] * y[n - 1];
    return std::fabs(a) / 2;
}

// Stable ascending order of non-negative areas (NaN last): a radix sort on their
// bit patterns, which for such doubles ascend as unsigned integers.
std::vector<std::size_t> area_order(std::span<const double> area) {
    const std::size_t n = area.size();
    std::vector<std::uint64_t> key(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = std::isnan(area[i]) ? std::numeric_limits<double>::quiet_NaN() : std::fabs(area[i]);
        std::memcpy(&key[i], &a, sizeof a);
    }
    std::vector<std::size_t> order(n), other(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::size_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(key[i] >> shift) & (kBuckets - 1)];
        if (std::find(count.begin(), count.end(), n) != count.end()) continue;  // one digit for all
        std::size_t sum = 0;
        for (std::size_t& c : count) sum += std::exchange(c, sum);
        for (const std::size_t i : order) other[count[(key[i] >> shift) & (kBuckets - 1)]++] = i;
        order.swap(other);
    }
    return order;
}

}  // namespace

ImageExtractContourResult image_extract_contour_impl(const Value& image) {
    runtime::Frame frame("image_extract_contour_impl");
    if (bridge::input_checking_enabled() && (!image.is_numeric() || image.ndims() != 2 || image.empty())) {
        runtime::raise("image_extract_contour_impl03:system",
                       "Unexpected image: expected non-empty MxN numeric; observed " + bridge::variable_disp(image));
    }
    const std::size_t M = image.rows();
    const std::size_t N = M ? image.numel() / M : 0;
    const std::vector<double> img = image.to_doubles();
    const double Nd = static_cast<double>(N), Md = static_cast<double>(M);
    const Value perimeter = Value::matrix_rows(4, 2, {0, 0, 0, Md, Nd, Md, Nd, 0});

    // Distinct values, ascending; NaN pixels are no index value.
    std::vector<double> finite_or_inf;
    for (double v : img)
        if (!std::isnan(v)) finite_or_inf.push_back(v);
    const std::vector<double> thresh = runtime::unique(finite_or_inf).values;
    if (thresh.empty() && img.empty()) {
        runtime::raise(runtime::ids::index,
                       "Unexpected image: an empty image has no smallest value; observed " + bridge::variable_disp(image));
    }
    const double smallest = thresh.empty() ? std::nan("") : thresh.front();

    // Per entry: its tag (as a position in `tags`), its area and its vertices
    // (rows begin[k] .. begin[k + 1] - 1 of vx, vy). The frame is entry 0 and
    // keeps its own value.
    std::vector<Value> tags{Value::scalar(smallest)};
    std::vector<std::uint32_t> tag_of{0};
    std::vector<double> area{Nd * Md};
    std::vector<double> vx, vy;
    std::vector<std::size_t> begin{0, 0};
    if (thresh.size() > 1) {
        std::vector<double> levels(thresh.begin() + 1, thresh.end());
        for (double& l : levels) l -= 0.5;

        // The image inside a ring repeating its border pixels, inside a ring below every level.
        const std::size_t R = M + 4, C = N + 4;
        std::vector<double> pad(R * C, kFloor);
        for (std::size_t c = 1; c + 1 < C; ++c) {
            const std::size_t j = std::min(std::max<std::size_t>(c, 2), N + 1) - 2;
            for (std::size_t r = 1; r + 1 < R; ++r) {
                const std::size_t i = std::min(std::max<std::size_t>(r, 2), M + 1) - 2;
                const double v = img[i + j * M];
                // NaN pixels count as below every level; infinities are kept off the
                // interpolation, which needs finite values.
                pad[r + c * R] = std::isnan(v) ? kFloor : std::fmin(std::fmax(v, -1e300), 1e300);
            }
        }
        // Each outline is simplified, tagged and measured once, as it is traced,
        // with working lists shared by all of them. Outlines of one level and turn
        // share one tag value, made when first needed.
        std::vector<std::uint32_t> tag_at(2 * levels.size(), 0);
        const double frame_xy[2] = {Nd, Md};
        detail::ReduceScratch scratch;
        detail::XY s, cw_scratch;
        const std::string too_many =
            "Unexpected image: expected an index image whose outlines have at most 8388608 segments; observed " +
            bridge::variable_disp(image);
        detail::trace_contours(pad, R, C, -1.5, -1.5, levels, kMaxContourSegments,
                               "image_extract_contour_impl04:system", too_many.c_str(),
                               [&](std::size_t level_idx, std::span<const double> x, std::span<const double> y) {
                                   detail::reducem_into(x, y, frame_xy, 1.0, s, scratch);
                                   const bool cw = detail::ispolycw(s.x, s.y, cw_scratch);
                                   std::uint32_t& tag = tag_at[2 * level_idx + (cw ? 1 : 0)];
                                   if (tag == 0) {
                                       tag = static_cast<std::uint32_t>(tags.size());
                                       tags.push_back(Value::scalar(levels[level_idx] + (cw ? 0.5 : -0.5)));
                                   }
                                   tag_of.push_back(tag);
                                   area.push_back(polyarea(s.x, s.y));
                                   vx.insert(vx.end(), s.x.begin(), s.x.end());
                                   vy.insert(vy.end(), s.y.begin(), s.y.end());
                                   begin.push_back(vx.size());
                               },
                               [&](std::size_t crossings) {
                                   // Small outlines keep about as many vertices as traced.
                                   vx.reserve(crossings + crossings / 4);
                                   vy.reserve(crossings + crossings / 4);
                               });
    }

    // Stable by area: the frame before the outlines of equal area, those in the order traced.
    const std::vector<std::size_t> order = area_order(area);
    Value contour = Value::struct_array(runtime::Dims(order.size(), 1), {"index0", "xy_pixel"});
    for (std::size_t k = 0; k < order.size(); ++k) {
        // The entries come in no order of storage: ask for the next ones' rows early.
        if (k + 16 < order.size()) {
            __builtin_prefetch(&begin[order[k + 16]]);
            __builtin_prefetch(&tag_of[order[k + 16]]);
        }
        if (k + 8 < order.size() && order[k + 8] != 0) {
            __builtin_prefetch(vx.data() + begin[order[k + 8]]);
            __builtin_prefetch(vy.data() + begin[order[k + 8]]);
        }
        const std::size_t e = order[k];
        contour.set_field_at(0, tags[tag_of[e]], k);
        if (e == 0) {
            contour.set_field_at(1, perimeter, k);
        } else {
            const std::size_t b = begin[e], n = begin[e + 1] - b;
            contour.set_field_at(1, detail::xy_to_value({vx.data() + b, n}, {vy.data() + b, n}), k);
        }
    }
    return {std::move(contour)};
}

}  // namespace halqon::geometry
