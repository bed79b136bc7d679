#include "images/heatmap_generate_heatimage_impl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "bridge/parameter_table.hpp"
#include "bridge/value_display.hpp"
#include "images/heatimage_tables.hpp"
#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"
#include "runtime/image_file.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

// Tables handed to heatmap_map span at most this many whole values; ours span
// at most 101.
constexpr double kMaxTableSpan = 4096;

// The whole value of a bin, rounded half away from zero, without branches: the
// fractions of neighbouring bins differ too much for prediction. The value is
// first clamped to +-2^30, beyond every table, and NaN taken as the lower bound,
// so that it clamps to a table's first row and is never an 11n bin. The two
// comparisons ignore a NaN operand as min_skip_nan and max_skip_nan do, but
// stay inline: those call libm, which doubles the cost of a 1000 x 1000 map.
inline std::int64_t whole_value(double h) noexcept {
    constexpr double kBound = 1073741824.0;
    double g = h > -kBound ? h : -kBound;
    g = g < kBound ? g : kBound;
    const auto t = static_cast<std::int64_t>(g);
    const double f = g - static_cast<double>(t);  // exact
    return t + static_cast<std::int64_t>(f >= 0.5) - static_cast<std::int64_t>(f <= -0.5);
}

// A table as its lookup vector: entry v - x1 holds the index of every value v
// from x1 to xn, filled upwards by the running maximum of the steps' indices.
struct Lookup {
    std::int64_t x1 = 0;
    std::int64_t xn = 0;
    std::vector<std::uint8_t> entries;

    std::uint8_t operator()(std::int64_t v) const noexcept {
        const std::int64_t c = v < x1 ? x1 : v > xn ? xn : v;
        return entries[static_cast<std::size_t>(c - x1)];
    }
};

[[noreturn]] void bad_table() {
    runtime::raise(runtime::ids::index,
                   "Unexpected display table: expected N-by-3 rows [x y i] with whole ascending x and i in 0..255");
}

Lookup lookup_of(const Value& table) {
    if (!table.is_double() || table.ndims() != 2 || table.cols() != 3 || table.rows() == 0) bad_table();
    const auto t = table.view<double>();
    const std::size_t n = t.rows();
    const double x1 = t(0, 0), xn = t(n - 1, 0);
    if (!(std::abs(x1) <= 1e6 && std::abs(xn) <= 1e6 && xn >= x1 && xn - x1 < kMaxTableSpan)) bad_table();
    Lookup l;
    l.x1 = static_cast<std::int64_t>(x1);
    l.xn = static_cast<std::int64_t>(xn);
    if (l.x1 != x1 || l.xn != xn) bad_table();
    l.entries.assign(static_cast<std::size_t>(l.xn - l.x1) + 1, 0);
    double previous = x1;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = t(k, 0), i = t(k, 2);
        if (!(x >= previous && x <= xn && x == std::floor(x) && i >= 0 && i <= 255 && i == std::floor(i))) {
            bad_table();
        }
        previous = x;
        l.entries[static_cast<std::size_t>(x - x1)] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t k = 1; k < l.entries.size(); ++k) l.entries[k] = std::max(l.entries[k], l.entries[k - 1]);
    return l;
}

// The first table colours every bin; the second, when present, the bins whose
// rounded value is 0 or more (11n bins hold their RSSI + 128).
struct Tables {
    Lookup base;
    bool composite = false;
    Lookup own;

    template <bool Composite>
    std::uint8_t index_of(double value) const noexcept {
        const std::int64_t h = whole_value(value);
        if constexpr (Composite) {
            const std::uint8_t ordinary = base(h), marked = own(h - 128);
            return h >= 0 ? marked : ordinary;
        } else {
            return base(h);
        }
    }
    std::uint8_t index_of(double value) const noexcept {
        return composite ? index_of<true>(value) : index_of<false>(value);
    }
};

Tables tables_of(const Value& map_xyi) {
    if (!map_xyi.is_cell() || map_xyi.numel() < 1 || map_xyi.numel() > 2) {
        runtime::raise(runtime::ids::index, "Unexpected display tables: expected a cell of one or two tables");
    }
    Tables t;
    t.base = lookup_of(map_xyi.cell_at(0));
    if (map_xyi.numel() == 2) {
        t.composite = true;
        t.own = lookup_of(map_xyi.cell_at(1));
    }
    return t;
}

// The index image of a heat map of any numeric (or char or logical) class, in
// the heat map's own layout.
Value map_image(const Value& heatmap, const Tables& tables) {
    if (heatmap.ndims() != 2) {
        runtime::raise(runtime::ids::dims, "Unexpected transpose of an N-d value " + heatmap.dims().to_string());
    }
    Value image = Value::zeros(ClassId::UInt8, heatmap.dims());
    std::uint8_t* out = image.mutable_view<std::uint8_t>().data();
    const std::size_t n = heatmap.numel();
    runtime::visit_storage(heatmap.class_id(), [&]<class T>(std::type_identity<T>) {
        const T* src = heatmap.view<T>().data();
        if constexpr (std::is_same_v<T, std::int8_t>) {
            // Host maps come back as int8: one index per possible value.
            std::array<std::uint8_t, 256> by_value{};
            for (int v = -128; v <= 127; ++v) by_value[static_cast<std::uint8_t>(v)] = tables.index_of(v);
            for (std::size_t k = 0; k < n; ++k) out[k] = by_value[static_cast<std::uint8_t>(src[k])];
        } else if (tables.composite) {
            for (std::size_t k = 0; k < n; ++k) out[k] = tables.index_of<true>(static_cast<double>(src[k]));
        } else {
            for (std::size_t k = 0; k < n; ++k) out[k] = tables.index_of<false>(static_cast<double>(src[k]));
        }
    });
    return image;
}

// dst (cols x rows) = src (rows x cols) transposed, both column-major; in
// tiles, so that the strided side stays in cache.
void transpose_bytes(const std::uint8_t* src, std::size_t rows, std::size_t cols, std::uint8_t* dst) {
    constexpr std::size_t kTile = 32;
    for (std::size_t i0 = 0; i0 < rows; i0 += kTile) {
        const std::size_t i1 = std::min(rows, i0 + kTile);
        for (std::size_t j0 = 0; j0 < cols; j0 += kTile) {
            const std::size_t j1 = std::min(cols, j0 + kTile);
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t j = j0; j < j1; ++j) dst[j + i * cols] = src[i + j * rows];
        }
    }
}

// The display type as a table position; any value but a whole 0..14 is an
// index outside the tables.
int display_type(const Value& type) {
    const bool number = type.is_numeric() || type.is_char() || type.is_logical();
    const double t = number && type.numel() == 1 ? type.number_at(0) : -1;
    if (!(t >= 0 && t < kDisplayTypeCount && t == std::floor(t))) {
        runtime::raise(runtime::ids::index, "Unexpected display type: expected a whole number from 0 to 14; observed " +
                                                bridge::variable_disp(type));
    }
    return static_cast<int>(t);
}

// The base table that composite types colour their ordinary bins with.
int base_type(int type) {
    if (type == 5 || type == 6) return 0;
    if (type >= 7 && type <= 9) return 2;
    if (type >= 10 && type <= 12) return 4;
    return -1;
}

std::span<const Rgb> colormap_of(int type) {
    switch (type) {
        case 0: case 5: case 6: return rssi_colormap;
        case 1: case 13: return level_colormap;
        case 14: return white_colormap;
        default: return rate_colormap;
    }
}

Value table_value(std::span<const StepRow> rows, double low, double high, int blank) {
    Value t = Value::zeros(rows.size(), 3);
    auto v = t.mutable_view<double>();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const StepRow& r = rows[k];
        v(k, 0) = r.x;
        v(k, 1) = r.y;
        v(k, 2) = r.y < low || r.y > high ? blank : r.i;
    }
    return t;
}

// A file name as its plain characters; what is not text, as its display.
std::string plain_text(const Value& name) {
    return name.is_char() ? name.to_string() : bridge::variable_disp(name);
}

bool is_member_0_to_13(const Value& type) {
    if (type.is_complex()) {
        const bool real = runtime::visit_storage(type.class_id(), [&]<class T>(std::type_identity<T>) {
            return type.imag_view<T>()[0] == T{};
        });
        if (!real) return false;
    }
    const double t = type.number_at(0);
    return t >= 0 && t <= 13 && t == std::floor(t);
}

void check_inputs(const Value& heatmap, const Value& filename, const Value& type, const Value& range_y) {
    if (!heatmap.is_numeric() || heatmap.ndims() > 2) {
        runtime::raise("heatmap_generate_heatimage_impl04:system",
                       "Unexpected heatmap: expected MxN numeric; observed " + bridge::variable_disp(heatmap));
    }
    if (!filename.is_char() || filename.ndims() > 2 || filename.rows() != 1) {
        runtime::raise("heatmap_generate_heatimage_impl07:system",
                       "Unexpected filename: expected string; observed " + bridge::variable_disp(filename));
    }
    if (!type.is_numeric() || type.ndims() > 2 || type.numel() != 1 || type.rows() != 1 || !is_member_0_to_13(type)) {
        runtime::raise("heatmap_generate_heatimage_impl02:system",
                       "Unexpected type: expected between 0 and 13 inclusive; observed " + bridge::variable_disp(type));
    }
    if (!range_y.is_numeric() || range_y.ndims() > 2 ||
        !(range_y.empty() || (range_y.rows() == 1 && range_y.cols() == 2))) {
        runtime::raise("heatmap_generate_heatimage_impl08:system",
                       "Unexpected range_y: expected empty or 1x2 numeric; observed " + bridge::variable_disp(range_y));
    }
}

}  // namespace

TypeParameters type_get_parameters(const Value& type, const Value& range_y) {
    runtime::Frame frame("type_get_parameters");
    const int own = display_type(type);
    const int blank = blank_idx0_list[static_cast<std::size_t>(own)][1];
    const std::span<const StepRow> own_rows = map_xyi_list[static_cast<std::size_t>(own)];

    double low = 0, high = 0;
    if (range_y.empty()) {
        if (own == 0) {
            low = -127;
            high = 0;
        } else if (own == 1) {
            low = 0;
            high = 15;
        } else {
            low = own_rows.front().y;
            high = own_rows.back().y;
        }
    } else {
        if (range_y.numel() < 2 || !(range_y.is_numeric() || range_y.is_char() || range_y.is_logical())) {
            runtime::raise(runtime::ids::index, "Unexpected range_y: expected two elements; observed " +
                                                    bridge::variable_disp(range_y));
        }
        low = range_y.number_at(0);
        high = range_y.number_at(1);
    }

    std::vector<Value> tables;
    if (const int base = base_type(own); base >= 0) {
        tables.push_back(table_value(map_xyi_list[static_cast<std::size_t>(base)], low, high, blank));
    }
    tables.push_back(table_value(own_rows, low, high, blank));
    return {Value::cell_col(std::move(tables)), padded_colormap(colormap_of(own))};
}

Value heatmap_map(const Value& heatmap, const Value& map_xyi) {
    runtime::Frame frame("heatmap_map");
    return map_image(heatmap, tables_of(map_xyi));
}

HeatimageResult heatmap_generate_heatimage_impl(const Value& heatmap, const Value& filename, const Value& type,
                                                const Value& range_y) {
    runtime::Frame frame("heatmap_generate_heatimage_impl");
    if (bridge::input_checking_enabled()) check_inputs(heatmap, filename, type, range_y);

    // An empty map is drawn as one bin through the single-row table of type 14.
    const bool empty = heatmap.empty();
    const Value shown_type = empty ? Value::scalar(14) : type;
    const Value shown_map = empty ? Value::scalar(0) : heatmap;

    TypeParameters params = type_get_parameters(shown_type, range_y);
    // Mapped in the heat map's layout, the bins already stand in the file's
    // order: row y of the picture is column y of the heat map.
    const Value by_x = map_image(shown_map, tables_of(params.map_xyi));
    const std::size_t nx = by_x.rows(), ny = by_x.cols();
    const std::span<const std::uint8_t> pixel_rows(by_x.view<std::uint8_t>().data(), nx * ny);
    HeatimageResult result{Value::zeros(ClassId::UInt8, Dims(ny, nx)), std::move(params.heatimage_colormap)};
    transpose_bytes(pixel_rows.data(), nx, ny, result.heatimage.mutable_view<std::uint8_t>().data());

    runtime::write_or_raise(
        "heatmap_generate_heatimage_impl03:system",
        [&] { runtime::imwrite_rows(pixel_rows, ny, nx, result.heatimage_colormap, filename); },
        [&] {
            return "Unexpected inability to imwrite heatimage " + bridge::variable_disp(result.heatimage) +
                   " with color map " + bridge::variable_disp(result.heatimage_colormap) + " to " +
                   plain_text(filename);
        });
    return result;
}

}  // namespace halqon::images
