/*
 * Copies a colour list into the top rows of a zeroed 256 x 3 matrix, ignoring rows past the 256th.
 */
#include "images/heatimage_tables.hpp"

namespace halqon::images {

runtime::Value padded_colormap(std::span<const Rgb> rows) {
    runtime::Value map = runtime::Value::zeros(256, 3);
    auto v = map.mutable_view<double>();
    for (std::size_t k = 0; k < rows.size() && k < 256; ++k) {
        v(k, 0) = rows[k].r;
        v(k, 1) = rows[k].g;
        v(k, 2) = rows[k].b;
    }
    return map;
}

}  // namespace halqon::images
