#include "geometry/image_extract_contour_impl.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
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
#include "runtime/memory_hints.hpp"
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

// The bit pattern of an area's magnitude (NaN as one NaN), which for such
// doubles ascends as the areas do.
std::uint64_t area_key(double v) {
    const double a = std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : std::fabs(v);
    std::uint64_t k;
    std::memcpy(&k, &a, sizeof a);
    return k;
}

}  // namespace

namespace detail {

// A radix sort on the keys' top 32 bits over their range, which tells nearly
// all of them apart; runs whose short keys tie are then ordered by their full
// keys. Positions take 32 bits (n < 2^32) and travel in one word with their key.
std::vector<std::uint32_t> area_order(std::span<const double> area) {
    const std::size_t n = area.size();
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0;
    for (double v : area) {
        const std::uint64_t k = area_key(v);
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    if (n == 0) return {};
    const int width = std::bit_width(hi - lo);
    const int shift = width > 32 ? width - 32 : 0;

    constexpr int kBits = 11;
    constexpr int kDigits = (32 + kBits - 1) / kBits;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    // Every pass writes all of its buffer: no need to clear them first.
    auto rec = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    auto other = std::make_unique_for_overwrite<std::uint64_t[]>(n);
    std::vector<std::uint32_t> count(kDigits * kBuckets, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = (area_key(area[i]) - lo) >> shift;
        rec[i] = k << 32 | i;
        for (int d = 0; d < kDigits; ++d) ++count[d * kBuckets + ((k >> (d * kBits)) & (kBuckets - 1))];
    }
    for (int d = 0; d < kDigits; ++d) {
        const auto c = count.begin() + d * static_cast<std::ptrdiff_t>(kBuckets);
        // One digit for all: nothing to move.
        if (std::find(c, c + kBuckets, static_cast<std::uint32_t>(n)) != c + kBuckets) continue;
        std::uint32_t sum = 0;
        for (auto it = c; it != c + kBuckets; ++it) sum += std::exchange(*it, sum);
        const int at = 32 + d * kBits;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t r = rec[i];
            other[c[static_cast<std::ptrdiff_t>((r >> at) & (kBuckets - 1))]++] = r;
        }
        rec.swap(other);
    }
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(rec[i]);
    if (shift == 0) return order;  // the short keys were the full ones

    // Ties of short keys keep the order traced, so a stable sort by the full
    // key finishes each run: short ones by insertion, long ones by merging.
    const auto by_key = [&](std::uint32_t a, std::uint32_t b) { return area_key(area[a]) < area_key(area[b]); };
    for (std::size_t a = 0; a < n;) {
        std::size_t b = a + 1;
        while (b < n && (rec[b] >> 32) == (rec[a] >> 32)) ++b;
        if (b - a > 16) {
            std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(a), order.begin() + static_cast<std::ptrdiff_t>(b),
                             by_key);
        } else {
            for (std::size_t i = a + 1; i < b; ++i) {
                const std::uint32_t e = order[i];
                std::size_t j = i;
                for (; j > a && by_key(e, order[j - 1]); --j) order[j] = order[j - 1];
                order[j] = e;
            }
        }
        a = b;
    }
    return order;
}

}  // namespace detail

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

    // Distinct values, ascending; NaN pixels are no index value. Of equal values
    // (0 and -0) the first in the image stands for them.
    std::vector<double> thresh = runtime::unique_values(img);
    while (!thresh.empty() && std::isnan(thresh.back())) thresh.pop_back();
    if (thresh.empty() && img.empty()) {
        runtime::raise(runtime::ids::index,
                       "Unexpected image: an empty image has no smallest value; observed " + bridge::variable_disp(image));
    }
    const double smallest = thresh.empty() ? std::nan("") : thresh.front();

    // Per entry: its tag (as a position in `tags`), its area and its vertices:
    // xy[begin[k] .. begin[k + 1]) holds their x and then their y, as the value
    // stores them. The frame is entry 0 and keeps its own value. The values are
    // made later, in the order returned.
    std::vector<Value> tags{Value::scalar(smallest)};
    std::vector<std::uint32_t> tag_of{0};
    std::vector<double> area{Nd * Md};
    std::vector<double> xy;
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
                pad[r + c * R] = std::isnan(v) ? kFloor : std::clamp(v, -1e300, 1e300);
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
                                   // Small outlines, nearly all of them, take fixed arrays.
                                   double small_x[detail::kSmallRows], small_y[detail::kSmallRows];
                                   std::size_t rows = 0;
                                   std::span<const double> sx, sy;
                                   if (detail::reducem_small(x, y, frame_xy, 1.0, small_x, small_y, rows)) {
                                       sx = {small_x, rows};
                                       sy = {small_y, rows};
                                   } else {
                                       detail::reducem_into(x, y, frame_xy, 1.0, s, scratch);
                                       sx = s.x;
                                       sy = s.y;
                                   }
                                   const bool cw = detail::ispolycw(sx, sy, cw_scratch);
                                   std::uint32_t& tag = tag_at[2 * level_idx + (cw ? 1 : 0)];
                                   if (tag == 0) {
                                       tag = static_cast<std::uint32_t>(tags.size());
                                       tags.push_back(Value::scalar(levels[level_idx] + (cw ? 0.5 : -0.5)));
                                   }
                                   tag_of.push_back(tag);
                                   area.push_back(polyarea(sx, sy));
                                   xy.insert(xy.end(), sx.begin(), sx.end());
                                   xy.insert(xy.end(), sy.begin(), sy.end());
                                   begin.push_back(xy.size());
                               },
                               [&](std::size_t crossings) {
                                   // Small outlines keep about as many vertices as traced.
                                   runtime::reserve_large(xy, 2 * (crossings + crossings / 4));
                                   // Every outline crosses at least four cells.
                                   runtime::reserve_large(tag_of, crossings / 4 + 1);
                                   runtime::reserve_large(area, crossings / 4 + 1);
                                   runtime::reserve_large(begin, crossings / 4 + 2);
                               });
    }

    // Stable by area: the frame before the outlines of equal area, those in the order traced.
    // The struct array is built in place: one pass, each field written once. The
    // vertices stay where they were gathered, each outline a slice of them.
    const std::vector<std::uint32_t> order = detail::area_order(area);
    runtime::SliceBlock<double> block(std::move(xy), order.size() - 1);
    auto out = std::make_shared<runtime::detail::StructBuf>();
    out->fields = {"index0", "xy_pixel"};
    runtime::reserve_large(out->elems, 2 * order.size());
    // The entries come in no order of storage: their tags and spans are read
    // first, in a pass of loads alone that asks for each well ahead; the build
    // then reads them in sequence while its stores fill fresh memory.
    struct Entry {
        std::size_t begin;
        std::uint32_t rows, tag;  // an outline has under 2^23 vertices
    };
    const auto entry = std::make_unique_for_overwrite<Entry[]>(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + 32 < order.size()) {
            __builtin_prefetch(&begin[order[k + 32]]);
            __builtin_prefetch(&tag_of[order[k + 32]]);
        }
        const std::size_t e = order[k];
        entry[k] = {begin[e], static_cast<std::uint32_t>((begin[e + 1] - begin[e]) / 2), tag_of[e]};
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Entry& en = entry[k];
        out->elems.push_back(tags[en.tag]);
        if (order[k] == 0) {
            out->elems.push_back(perimeter);
        } else {
            out->elems.push_back(block.make(en.begin, runtime::Dims(en.rows, 2)));
        }
    }
    Value contour = runtime::ValueAccess::make(runtime::ClassId::Struct, runtime::Dims(order.size(), 1), false,
                                               std::move(out));
    return {std::move(contour)};
}

}  // namespace halqon::geometry
