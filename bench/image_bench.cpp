// Indexed image files of 1000 x 1000 pixels: the writer alone on a smooth
// radial image of 57 colours (PNG, GIF, TIFF), the PNG encoder at zlib levels
// 1, 2, 3 and 6 (which picks the level), and the heat image of a 1000 x 1000
// double RSSI map, type 0, to PNG. Beside them, as the reference, libpng called
// directly on the same pixels in file order with the writer's palette and
// settings: the writer's time over the reference's is what it adds to the codec.
//
// Every write ends in a rename onto an existing file; ext4 starts writing the
// new file's blocks out at that rename, so on ext4 the real time can exceed
// the CPU time. Point TMPDIR at a tmpfs to see the encoders alone.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "images/heatimage_tables.hpp"
#include "images/heatmap_generate_heatimage_impl.hpp"
#include "runtime/image_file.hpp"
#include "runtime/ops.hpp"
#include "runtime/png_write.hpp"
#include "runtime/safe_write.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::ClassId;
using halqon::runtime::Dims;
using halqon::runtime::Value;

constexpr std::size_t kSide = 1000;

// An AP near one corner, signal falling off with distance: smooth rings.
double rssi_at(std::size_t i, std::size_t j) {
    const double d = std::hypot(static_cast<double>(i) - 300.0, static_cast<double>(j) - 400.0) * 0.5;
    return std::fmax(-128.0, -30.0 - 30.0 * std::log10(std::fmax(d, 1.0)));
}

Value radial_image() {
    std::vector<std::uint8_t> v(kSide * kSide);
    for (std::size_t j = 0; j < kSide; ++j)
        for (std::size_t i = 0; i < kSide; ++i) {
            const double x = std::round(rssi_at(i, j));
            v[i + j * kSide] = x < -85 ? 0 : x > -35 ? 56 : static_cast<std::uint8_t>(x + 91);
        }
    return Value::from_vector<std::uint8_t>(Dims(kSide, kSide), std::move(v));
}

Value rssi_map() {
    Value m = Value::zeros(kSide, kSide);
    auto v = m.mutable_view<double>();
    for (std::size_t j = 0; j < kSide; ++j)
        for (std::size_t i = 0; i < kSide; ++i) v(i, j) = rssi_at(i, j);
    return m;
}

// The radial image's pixels in file order (its transpose), row after row.
std::vector<std::uint8_t> radial_rows() {
    const Value image = radial_image();
    const auto v = image.view<std::uint8_t>();
    std::vector<std::uint8_t> rows(kSide * kSide);
    for (std::size_t r = 0; r < kSide; ++r)
        for (std::size_t c = 0; c < kSide; ++c) rows[r * kSide + c] = v[r + c * kSide];
    return rows;
}

// The RSSI colour map as the writer stores it: 8-bit entries padded to 256.
std::vector<png_color> radial_palette() {
    const Value map = halqon::images::padded_colormap(halqon::images::rssi_colormap);
    const auto m = map.view<double>();
    std::vector<png_color> p(256, png_color{0, 0, 0});
    for (std::size_t k = 0; k < map.rows() && k < p.size(); ++k) {
        auto c = [&](std::size_t j) { return halqon::runtime::saturate_uint8(255.0 * m(k, j)); };
        p[k] = {c(0), c(1), c(2)};
    }
    return p;
}

// A plain libpng write of 8-bit palette rows at a zlib level, no filtering.
// Returns false on a libpng error.
bool libpng_write(const char* path, const std::uint8_t* rows, const std::vector<png_color>& palette, int level) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (std::size_t r = 0; r < kSide; ++r) png_write_row(png, rows + r * kSide);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

void write_radial(benchmark::State& state, const char* name) {
    ScratchDir dir;
    const Value image = radial_image();
    const Value map = halqon::images::padded_colormap(halqon::images::rssi_colormap);
    const std::string path = dir.file(name);
    for (auto _ : state) halqon::runtime::imwrite(image, map, path);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_ImwriteRadialPng(benchmark::State& state) { write_radial(state, "radial.png"); }
void BM_ImwriteRadialGif(benchmark::State& state) { write_radial(state, "radial.gif"); }
void BM_ImwriteRadialTiff(benchmark::State& state) { write_radial(state, "radial.tif"); }

// The radial image's pixels in file order, written straight through the PNG
// encoder at the zlib level of the argument.
void BM_PngRadialZlibLevel(benchmark::State& state) {
    ScratchDir dir;
    const std::vector<std::uint8_t> rows = radial_rows();
    std::vector<std::array<std::uint8_t, 3>> palette;
    for (const png_color& c : radial_palette()) palette.push_back({c.red, c.green, c.blue});
    const std::string path = dir.file("level.png");
    const int level = static_cast<int>(state.range(0));
    for (auto _ : state) {
        halqon::runtime::SafeWrite file(path);
        halqon::runtime::png_write_rows(file, halqon::runtime::PngPixels::Palette8, kSide, kSide, rows.data(), palette,
                                        level);
        file.commit();
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// The reference: libpng alone on the same pixels and palette.
void BM_LibpngRadialZlibLevel(benchmark::State& state) {
    ScratchDir dir;
    const std::vector<std::uint8_t> rows = radial_rows();
    const std::vector<png_color> palette = radial_palette();
    const std::string path = dir.file("libpng.png");
    const int level = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (!libpng_write(path.c_str(), rows.data(), palette, level)) {
            state.SkipWithError("libpng write failed");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_HeatimageType0Png(benchmark::State& state) {
    ScratchDir dir;
    const Value map = rssi_map();
    const Value name = Value::text(dir.file("heat.png"));
    const Value type = Value::scalar(0);
    for (auto _ : state) benchmark::DoNotOptimize(halqon::images::heatmap_generate_heatimage_impl(map, name, type, Value()));
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir.file("heat.png")));
}

}  // namespace

BENCHMARK(BM_ImwriteRadialPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImwriteRadialGif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImwriteRadialTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRadialZlibLevel)->DenseRange(1, 3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRadialZlibLevel)->DenseRange(1, 3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeatimageType0Png)->Unit(benchmark::kMillisecond);
