#include "geometry/image_extract_contour_impl.hpp"

#include <algorithm>
#include <cmath>
#include <string>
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

double polyarea(const Value& xy) {
    const detail::XY p = detail::xy_from_value(xy);
    const std::size_t n = p.size();
    double a = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        a += p.x[i] * p.y[j] - p.x[j] * p.y[i];
    }
    return std::fabs(a) / 2;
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
    const Value image_size_xy = Value::row({Nd, Md});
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

    std::vector<Value> index0{Value::scalar(smallest)};
    std::vector<Value> xy_pixel{perimeter};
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
        const auto traced = detail::trace_contours(
            pad, R, C, -1.5, -1.5, levels, kMaxContourSegments, "image_extract_contour_impl04:system",
            ("Unexpected image: expected an index image whose outlines have at most 8388608 segments; observed " +
             bridge::variable_disp(image))
                .c_str());
        for (const detail::TracedContour& t : traced) {
            const Value simplified = reducem_safe(detail::xy_to_value(t.x, t.y), image_size_xy);
            const detail::XY s = detail::xy_from_value(simplified);
            const double level = levels[t.level_idx];
            index0.push_back(Value::scalar(ispolycw(s.x, s.y) ? level + 0.5 : level - 0.5));
            xy_pixel.push_back(simplified);
        }
    }

    std::vector<double> area(xy_pixel.size());
    for (std::size_t k = 0; k < area.size(); ++k) area[k] = polyarea(xy_pixel[k]);
    const std::vector<std::size_t> order = runtime::sort_index(area);
    Value contour = Value::struct_array(runtime::Dims(order.size(), 1), {"index0", "xy_pixel"});
    for (std::size_t k = 0; k < order.size(); ++k) {
        contour.set_field_at(0, index0[order[k]], k);
        contour.set_field_at(1, xy_pixel[order[k]], k);
    }
    return {std::move(contour)};
}

}  // namespace halqon::geometry
