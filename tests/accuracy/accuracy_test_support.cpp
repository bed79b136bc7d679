/*
 * Encodes small in-memory images as PNG, JPEG, GIF and TIFF files for tests that read them back.
 * The five PNG writers differ only in colour type, bit depth and row stride: rows_of turns their
 * samples into row pointers and write_any does the encoding. Samples are row-major with channels
 * interleaved, and the caller must supply a full rows * cols * channels of them, since the row
 * pointers are computed from the sizes alone. A file that cannot be created ends in a
 * std::runtime_error.
 */
#include "accuracy_test_support.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <stdexcept>

namespace halqon::accuracy::test {
namespace {

// The row pointers are borrowed, so the sample vector behind them must outlive the call. The
// palette is a flat list of RGB triples and is passed only for indexed images.
void write_any(const std::string& path, std::size_t rows, std::size_t cols, int color_type, int depth,
               const std::vector<png_bytep>& row_ptrs, const std::vector<std::uint8_t>* palette = nullptr,
               bool swap16 = false) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a nonzero value, which is why the
    // png_ calls below have no result checks.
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
        // Testing i + 2 drops an incomplete triple at the end: 7 bytes give entries at 0 and 3 and
        // leave the last byte unused.
        for (std::size_t i = 0; i + 2 < palette->size(); i += 3) {
            pal.push_back({(*palette)[i], (*palette)[i + 1], (*palette)[i + 2]});
        }
        // The palette has to be set before png_write_info, which writes the chunks that precede
        // the pixel data.
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, so samples held low byte first in memory are
    // swapped while writing.
    if (swap16) png_set_swap(png);
    // Callers give one byte per pixel even at depth 1. Packing makes libpng join eight such pixels
    // into one byte; without it the row bytes would be taken as already packed.
    if (depth < 8) png_set_packing(png);
    png_write_image(png, const_cast<png_bytepp>(row_ptrs.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The stride counts elements of T, not bytes, because the offset is added before the cast. RGB
// rows of 3 columns have stride 9, so row 1 starts at element 9. The const is cast away only to
// fit libpng's row type.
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

// The stride is cols, not 2 * cols, since rows_of steps in 16-bit elements.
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

void write_jpeg(const std::string& path, std::size_t rows, std::size_t cols, int components,
                const std::vector<std::uint8_t>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(cols);
    cinfo.image_height = static_cast<JDIMENSION>(rows);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults are derived from in_color_space, so that field is set first. The quality comes
    // after, as jpeg_set_defaults sets a quality of its own.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = cols * static_cast<std::size_t>(components);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
    // row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void write_gif(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& indices,
               const std::vector<std::uint8_t>& palette, bool interlaced) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) throw std::runtime_error("cannot create " + path);
    std::vector<GifColorType> colours;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3) colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    // giflib returns null for a colour count that is not a power of two; ok then becomes false and
    // the writer throws after closing the file.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    const int w = static_cast<int>(cols), h = static_cast<int>(rows);
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr) == GIF_OK;
    // Once a step has failed, ok stays false and the remaining rows are skipped, so the clean-up
    // below is still reached.
    auto put = [&](std::size_t r) {
        ok = ok && EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + r * cols), w) == GIF_OK;
    };
    if (interlaced) {
        // giflib writes lines in the order it gets them, so an interlaced image must be fed in
        // pass order. With 11 rows the passes send 0, 8, then 4, then 2, 6, 10, then 1, 3, 5, 7,
        // 9.
        const std::size_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (std::size_t r = start[pass]; r < rows; r += step[pass]) put(r);
        }
    } else {
        for (std::size_t r = 0; r < rows; ++r) put(r);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    if (!ok) throw std::runtime_error("gif write failed");
}

void write_tiff(const std::string& path, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& rgb) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("cannot create " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(cols));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // One strip holds the whole image.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
    bool ok = true;
    for (std::size_t r = 0; r < rows; ++r) {
        ok = ok && TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb.data() + r * cols * 3),
                                     static_cast<std::uint32_t>(r), 0) == 1;
    }
    TIFFClose(tif);
    // The failure is raised only after TIFFClose, so the handle is released on both outcomes.
    if (!ok) throw std::runtime_error("tiff write failed");
}

}  // namespace halqon::accuracy::test
