/*
 * Writes an indexed image and its colour map as PNG, GIF or TIFF. The public functions settle the
 * path and the format first, then obtain the pixels in row order and the palette as bytes, and
 * pass them to write_file. That function picks the encoder, which writes through the descriptor or
 * object of one SafeWrite, and commits at the end. Encoders report trouble by raising, so a failed
 * one skips the commit. Input errors in the name, the image class or the colour map are raised
 * before the output is opened.
 */
#include "runtime/image_file.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <tiffio.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/file_path.hpp"
#include "runtime/ops.hpp"
#include "runtime/png_write.hpp"
#include "runtime/safe_write.hpp"

namespace halqon::runtime {
namespace {

// The TIFF encoder's zlib level is the PNG encoder's, for the same reason.
constexpr int kZlibLevel = kPngZlibLevel;
constexpr std::size_t kPaletteSize = 256;
constexpr std::size_t kStripBytes = 64 * 1024;  // uncompressed bytes per TIFF strip

enum class Format { Png, Gif, Tiff };

using Palette = std::array<std::array<std::uint8_t, 3>, kPaletteSize>;

// Does not return, so format_of can end on it without a value.
[[noreturn]] void fail(std::string message) { raise(ids::file, std::move(message)); }

// The dot is looked for in the last path component alone: "run.d/plot" has no extension, while
// "run.d/plot.TIF" gives ".tif".
Format format_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        fail("image file name '" + path + "' has no extension: expected .png, .gif, .tif or .tiff");
    }
    const std::string ext = base.substr(dot);
    std::string lower = ext;
    // Lowers ASCII letters by hand, so the result does not depend on the locale. The error text
    // below still shows the extension as it was given.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == ".png") return Format::Png;
    if (lower == ".gif") return Format::Gif;
    if (lower == ".tif" || lower == ".tiff") return Format::Tiff;
    fail("unsupported image file extension '" + ext + "': expected .png, .gif, .tif or .tiff");
}

// The colour map as 8-bit entries, padded with black.
Palette palette_of(const Value& colormap) {
    // An empty two-dimensional matrix is accepted whatever its column count, and gives an entirely
    // black palette.
    if (!colormap.is_double() || colormap.is_complex() || colormap.ndims() != 2 ||
        (colormap.cols() != 3 && !colormap.empty())) {
        fail("colour map is not an N-by-3 real double matrix");
    }
    const std::size_t n = colormap.empty() ? 0 : colormap.rows();
    if (n > kPaletteSize) fail("colour map has more than 256 rows");
    // Zeroed here, which is what makes the entries from n on black. A component of 0.2 is stored
    // as 51.
    Palette p{};
    const auto m = colormap.view<double>();
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t c = 0; c < 3; ++c) p[k][c] = saturate_uint8(255.0 * m(k, c));
    return p;
}

// The index image row by row from the top, as every encoder takes it.
struct Rows {
    // A borrowed view: it holds no copy, so the bytes must outlive the write. Rows follow each
    // other without padding, which makes cols the stride.
    const std::uint8_t* bytes = nullptr;
    std::size_t rows = 0, cols = 0;
    const std::uint8_t* row(std::size_t r) const { return bytes + r * cols; }
};

// Owns transposed pixels. A view() of it is valid as long as this object lives and its vector is
// not resized.
struct Pixels {
    std::vector<std::uint8_t> bytes;
    std::size_t rows = 0, cols = 0;
    Rows view() const { return {bytes.data(), rows, cols}; }
};

#if defined(__SSE2__)
// A 16 x 16 block: s at (r, c) of the column-major source, d at (r, c) of the
// row-major destination. Four rounds of interleaving turn sixteen columns
// into sixteen rows.
inline void transpose_block16(const std::uint8_t* s, std::size_t rows, std::uint8_t* d, std::size_t cols) {
    __m128i x[16], y[16];
    // Reads 16 bytes from each of 16 columns that lie `rows` bytes apart. The caller must
    // guarantee a full block; the unaligned loads and stores put no demand on the addresses.
    for (int i = 0; i < 16; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * rows));
    // Pairs columns, so y[0] starts with row 0 of columns 0 and 1, then row 1 of both. The next
    // rounds do the same with units of 2, 4 and 8 bytes, until one register holds a single row
    // across 16 columns.
    for (int i = 0; i < 8; ++i) {
        y[i] = _mm_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
        y[i + 8] = _mm_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        x[i] = _mm_unpacklo_epi16(y[2 * i], y[2 * i + 1]);
        x[i + 8] = _mm_unpackhi_epi16(y[2 * i], y[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        y[i] = _mm_unpacklo_epi32(x[2 * i], x[2 * i + 1]);
        y[i + 8] = _mm_unpackhi_epi32(x[2 * i], x[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        x[i] = _mm_unpacklo_epi64(y[2 * i], y[2 * i + 1]);
        x[i + 8] = _mm_unpackhi_epi64(y[2 * i], y[2 * i + 1]);
    }
    // The rounds leave the rows in bit-reversed order.
    static constexpr int kRow[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // For example, x[1] holds row 8 and x[8] holds row 1. A change to the order of the rounds
    // would need a new table.
    for (int k = 0; k < 16; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + kRow[k] * cols), x[k]);
}
#endif

// dst (rows x cols, row after row) from src (column after column). Sizes and
// pointers are locals: a byte store may alias anything, so fields read in the
// loop would be loaded again after every store. Whole 16 x 16 blocks go
// through vector registers, in strips of 64 columns that stay in cache; the
// edges byte by byte.
void transpose_bytes(const std::uint8_t* src, std::size_t rows, std::size_t cols, std::uint8_t* dst) {
    // Both stay zero without SSE2, and the byte loop at the end then does the whole image.
    std::size_t rows16 = 0, cols16 = 0;
#if defined(__SSE2__)
    // For a 20 x 35 image these are 16 and 32.
    rows16 = rows - rows % 16;
    cols16 = cols - cols % 16;
    for (std::size_t c0 = 0; c0 < cols16; c0 += 64) {
        const std::size_t c1 = std::min(cols16, c0 + 64);
        for (std::size_t r = 0; r < rows16; r += 16)
            for (std::size_t c = c0; c < c1; c += 16) transpose_block16(src + r + c * rows, rows, dst + r * cols + c, cols);
    }
#endif
    // Finishes what the blocks left. In the 20 x 35 case rows 0 to 15 still need columns 32 to 34,
    // and rows 16 to 19 need all 35.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = src + r;
        std::uint8_t* d = dst + r * cols;
        for (std::size_t c = r < rows16 ? cols16 : 0; c < cols; ++c) d[c] = s[c * rows];
    }
}

// Checks the index image and turns it into row order. The emptiness test matters later: write_tiff
// divides by the column count.
Pixels pixels_of(const Value& image) {
    if (image.class_id() != ClassId::UInt8 || image.is_complex() || image.ndims() != 2) {
        fail("image is not a two-dimensional uint8 matrix");
    }
    if (image.empty()) fail("image has no pixels");
    Pixels px;
    px.rows = image.rows();
    px.cols = image.cols();
    px.bytes.resize(px.rows * px.cols);
    transpose_bytes(image.view<std::uint8_t>().begin(), px.rows, px.cols, px.bytes.data());
    return px;
}

// --- GIF ------------------------------------------------------------------------

int gif_on_write(GifFileType* gif, const GifByteType* data, int n) {
    // giflib takes a count other than the requested one as a write error, so a refused put is
    // reported as 0. The sink's own error is collected at the end of write_gif.
    auto* sink = static_cast<FdSink*>(gif->UserData);
    return n >= 0 && sink->put(data, static_cast<std::size_t>(n)) ? n : 0;
}

std::string gif_error(int code) {
    // giflib returns null for a code it does not know.
    const char* text = GifErrorString(code);
    return std::string("GIF encoder failed: ") + (text ? text : "unknown error");
}

void write_gif(SafeWrite& file, const Rows& px, const Palette& palette) {
    // GIF stores widths and heights in 16 bits.
    constexpr std::size_t kMaxSide = 65535;
    if (px.rows > kMaxSide || px.cols > kMaxSide) {
        fail("image of " + std::to_string(px.rows) + "x" + std::to_string(px.cols) +
             " pixels is too large for GIF (at most 65535 in each direction)");
    }
    std::array<GifColorType, kPaletteSize> colors{};
    // The full 256 entries are passed on even for a short colour map: giflib accepts only a power
    // of two as the size of a map.
    for (std::size_t k = 0; k < kPaletteSize; ++k) colors[k] = {palette[k][0], palette[k][1], palette[k][2]};
    FdSink sink(file.fd());
    // giflib masks each line in place: it gets a copy, never the caller's pixels.
    std::vector<GifPixelType> line(px.cols);

    int code = 0;
    GifFileType* gif = EGifOpen(&sink, gif_on_write, &code);
    if (!gif) fail(gif_error(code));
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(kPaletteSize), colors.data());
    const int w = static_cast<int>(px.cols), h = static_cast<int>(px.rows);
    // The chain stops at the first failure, including a map that could not be allocated. The image
    // descriptor carries no map of its own, so the frame uses the global one, and its lines follow
    // from top to bottom.
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (std::size_t r = 0; ok && r < px.rows; ++r) {
        std::memcpy(line.data(), px.row(r), px.cols);
        ok = EGifPutLine(gif, line.data(), w) == GIF_OK;
    }
    // Must be read before the close, which frees gif.
    code = ok ? 0 : (map ? gif->Error : E_GIF_ERR_NOT_ENOUGH_MEM);
    int close_code = 0;
    // Closing writes the trailer, so it can fail too. Its code counts only if nothing failed
    // earlier, to keep the first cause.
    if (EGifCloseFile(gif, &close_code) != GIF_OK && ok) {
        ok = false;
        code = close_code;
    }
    GifFreeMapObject(map);
    // Flushed after the close because the trailer also goes through the sink.
    if (ok) ok = sink.flush();
    // A system error on the descriptor is reported ahead of giflib's code, which says merely that
    // a write failed.
    if (sink.err()) file.fail_write(sink.err());
    if (!ok) fail(gif_error(code));
}

// --- TIFF -----------------------------------------------------------------------

struct TiffLog {
    // Receives libtiff's messages for one file. The handlers hold its address, so it has to
    // outlive the TIFF handle.
    bool failed = false;
    char message[256] = {};
};

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* log = static_cast<TiffLog*>(user);
    // Keeps the first message, as later ones may be mere consequences. Long texts are cut to fit
    // the buffers.
    if (!log->failed) {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(log->message, sizeof log->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
        log->failed = true;
    }
    return 1;  // handled: the process-wide handler stays silent
}

int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void write_tiff(SafeWrite& file, const Rows& px, const Palette& palette) {
    // libtiff takes both sides as 32-bit numbers, so the casts below would otherwise drop high
    // bits.
    if (px.rows > UINT32_MAX || px.cols > UINT32_MAX) fail("image is too large for TIFF");
    std::array<std::uint16_t, kPaletteSize> red{}, green{}, blue{};
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
        // TIFF colour maps have 16-bit entries. Multiplying by 257 repeats the byte: 255 becomes
        // 65535 and 128 becomes 32896, whose high byte is 128 again.
        red[k] = static_cast<std::uint16_t>(palette[k][0] * 257);
        green[k] = static_cast<std::uint16_t>(palette[k][1] * 257);
        blue[k] = static_cast<std::uint16_t>(palette[k][2] * 257);
    }
    TiffLog log;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) fail("cannot start the TIFF encoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error, &log);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, &log);
    // libtiff closes the descriptor it is given; ours stays open for the checked close.
    const int tiff_fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (tiff_fd < 0) {
        // Saved at once, since the free below may change errno.
        const int err = errno;
        TIFFOpenOptionsFree(options);
        file.fail_write(err);
    }
    TIFF* tif = TIFFFdOpenExt(tiff_fd, file.target().c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    // After a failed open the duplicate descriptor is still ours to close.
    if (!tif) {
        ::close(tiff_fd);
        fail(std::string("TIFF encoder failed: ") + (log.failed ? log.message : "cannot open"));
    }
    const auto width = static_cast<std::uint32_t>(px.cols), height = static_cast<std::uint32_t>(px.rows);
    // A width of 1000 gives 65 rows per strip, or 65000 bytes. Rows wider than 64 KiB would give
    // 0, hence the minimum of one row.
    const std::uint32_t rows_per_strip = static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripBytes / px.cols));
    // The order matters: the zlib level is a tag of the Deflate codec and is known only once the
    // compression is set, and the colour map's length is taken from the bits per sample.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tif, TIFFTAG_ZIPQUALITY, kZlibLevel) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
              TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    // The encoder may work in the buffer it is given: each strip is a copy.
    std::vector<std::uint8_t> strip_bytes(static_cast<std::size_t>(rows_per_strip) * width);
    // The last strip may be short: 100 rows at 65 per strip are written as 65 and 35.
    for (std::uint32_t r0 = 0, strip = 0; ok && r0 < height; r0 += rows_per_strip, ++strip) {
        const std::uint32_t n = std::min(rows_per_strip, height - r0);
        const std::size_t bytes = static_cast<std::size_t>(n) * width;
        std::memcpy(strip_bytes.data(), px.row(r0), bytes);
        ok = TIFFWriteEncodedStrip(tif, strip, strip_bytes.data(), static_cast<tmsize_t>(bytes)) >= 0;
    }
    // Flushed explicitly because TIFFClose returns no status. The log is read after the close, so
    // an error message from closing also counts as a failure.
    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok || log.failed) fail(std::string("TIFF encoder failed: ") + (log.failed ? log.message : "write failed"));
}

std::string checked_path(std::string_view name) {
    std::string path = file_path(name);
    if (path.empty()) fail("image file name is empty");
    return path;
}

void write_file(const std::string& path, Format format, const Rows& px, const Palette& palette) {
    SafeWrite file(path);
    switch (format) {
        case Format::Png:
            png_write_rows(file, PngPixels::Palette8, px.cols, px.rows, px.bytes, palette);
            break;
        case Format::Gif: write_gif(file, px, palette); break;
        case Format::Tiff: write_tiff(file, px, palette); break;
    }
    // Reached only if the encoder did not raise. Until then the name on disk is untouched.
    file.commit();
}

}  // namespace

void imwrite(const Value& index_image, const Value& colormap, const Value& path) {
    Frame frame("imwrite");
    imwrite(index_image, colormap, file_path(path));
}

void imwrite(const Value& index_image, const Value& colormap, std::string_view name) {
    Frame frame("imwrite");
    // The name and format come first, so a bad one is reported before the pixels are transposed.
    // px must stay in this scope, as write_file gets only a view of it.
    const std::string path = checked_path(name);
    const Format format = format_of(path);
    const Pixels px = pixels_of(index_image);
    write_file(path, format, px.view(), palette_of(colormap));
}

void imwrite_rows(std::span<const std::uint8_t> pixel_rows, std::size_t rows, std::size_t cols,
                  const Value& colormap, const Value& name) {
    Frame frame("imwrite");
    const std::string path = checked_path(file_path(name));
    const Format format = format_of(path);
    if (rows == 0 || cols == 0) fail("image has no pixels");
    // The encoders read rows * cols bytes straight from the caller's memory without a copy, so the
    // span has to match exactly.
    if (pixel_rows.size() != rows * cols) {
        raise(ids::dims, "pixel rows hold " + std::to_string(pixel_rows.size()) + " bytes, not " +
                             std::to_string(rows) + "x" + std::to_string(cols));
    }
    write_file(path, format, Rows{pixel_rows.data(), rows, cols}, palette_of(colormap));
}

}  // namespace halqon::runtime
