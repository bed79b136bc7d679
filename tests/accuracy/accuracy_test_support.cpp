#include "accuracy_test_support.hpp"

#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace halqon::accuracy::test {
namespace {

void write_any(const std::string& path, std::size_t rows, std::size_t cols, int color_type, int depth,
               const std::vector<png_bytep>& row_ptrs, const std::vector<std::uint8_t>* palette = nullptr,
               bool swap16 = false) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("png write failed");
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(cols), static_cast<png_uint_32>(rows), depth, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    if (palette) {
        for (std::size_t i = 0; i + 2 < palette->size(); i += 3) {
            pal.push_back({(*palette)[i], (*palette)[i + 1], (*palette)[i + 2]});
        }
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    }
    png_write_info(png, info);
    if (swap16) png_set_swap(png);
    if (depth < 8) png_set_packing(png);
    png_write_image(png, const_cast<png_bytepp>(row_ptrs.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

template <class T>
std::vector<png_bytep> rows_of(const std::vector<T>& data, std::size_t rows, std::size_t stride) {
    std::vector<png_bytep> out(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        out[r] = reinterpret_cast<png_bytep>(const_cast<T*>(data.data() + r * stride));
    }
    return out;
}

}  // namespace

void write_png(const std::string& path, std::size_t rows, std::size_t cols, int channels,
               const std::vector<std::uint8_t>& s) {
    write_any(path, rows, cols, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, 8,
              rows_of(s, rows, cols * static_cast<std::size_t>(channels)));
}

void write_png16(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint16_t>& s) {
    write_any(path, rows, cols, PNG_COLOR_TYPE_GRAY, 16, rows_of(s, rows, cols), nullptr, true);
}

void write_png1(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& bits) {
    write_any(path, rows, cols, PNG_COLOR_TYPE_GRAY, 1, rows_of(bits, rows, cols));
}

void write_png_indexed(const std::string& path, std::size_t rows, std::size_t cols,
                       const std::vector<std::uint8_t>& indices, const std::vector<std::uint8_t>& palette) {
    write_any(path, rows, cols, PNG_COLOR_TYPE_PALETTE, 8, rows_of(indices, rows, cols), &palette);
}

void write_png_rgba(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& s) {
    write_any(path, rows, cols, PNG_COLOR_TYPE_RGBA, 8, rows_of(s, rows, cols * 4));
}

}  // namespace halqon::accuracy::test
