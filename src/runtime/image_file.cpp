#include "runtime/image_file.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/file_path.hpp"
#include "runtime/ops.hpp"

namespace halqon::runtime {
namespace {

// zlib level of the PNG and TIFF encoders: level 1 costs a third of the default
// level on heat images and their files grow by about a tenth.
constexpr int kZlibLevel = 1;
constexpr std::size_t kPaletteSize = 256;
constexpr std::size_t kSinkBytes = 64 * 1024;
constexpr std::size_t kStripBytes = 64 * 1024;  // uncompressed bytes per TIFF strip

enum class Format { Png, Gif, Tiff };

using Palette = std::array<std::array<std::uint8_t, 3>, kPaletteSize>;

[[noreturn]] void fail(std::string message) { raise(ids::file, std::move(message)); }

std::string error_text(int err) { return std::strerror(err); }

Format format_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        fail("image file name '" + path + "' has no extension: expected .png, .gif, .tif or .tiff");
    }
    const std::string ext = base.substr(dot);
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == ".png") return Format::Png;
    if (lower == ".gif") return Format::Gif;
    if (lower == ".tif" || lower == ".tiff") return Format::Tiff;
    fail("unsupported image file extension '" + ext + "': expected .png, .gif, .tif or .tiff");
}

// The colour map as 8-bit entries, padded with black.
Palette palette_of(const Value& colormap) {
    if (!colormap.is_double() || colormap.is_complex() || colormap.ndims() != 2 ||
        (colormap.cols() != 3 && !colormap.empty())) {
        fail("colour map is not an N-by-3 real double matrix");
    }
    const std::size_t n = colormap.empty() ? 0 : colormap.rows();
    if (n > kPaletteSize) fail("colour map has more than 256 rows");
    Palette p{};
    const auto m = colormap.view<double>();
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t c = 0; c < 3; ++c) p[k][c] = saturate_uint8(255.0 * m(k, c));
    return p;
}

// The index image row by row, as every encoder takes it.
struct Pixels {
    std::vector<std::uint8_t> bytes;
    std::size_t rows = 0, cols = 0;
    std::uint8_t* row(std::size_t r) { return bytes.data() + r * cols; }
};

Pixels pixels_of(const Value& image) {
    if (image.class_id() != ClassId::UInt8 || image.is_complex() || image.ndims() != 2) {
        fail("image is not a two-dimensional uint8 matrix");
    }
    if (image.empty()) fail("image has no pixels");
    Pixels px;
    px.rows = image.rows();
    px.cols = image.cols();
    px.bytes.resize(px.rows * px.cols);
    const auto src = image.view<std::uint8_t>();
    // Transposed in tiles, so that both sides stay in cache.
    constexpr std::size_t kTile = 64;
    for (std::size_t c0 = 0; c0 < px.cols; c0 += kTile) {
        const std::size_t c1 = std::min(px.cols, c0 + kTile);
        for (std::size_t r0 = 0; r0 < px.rows; r0 += kTile) {
            const std::size_t r1 = std::min(px.rows, r0 + kTile);
            for (std::size_t c = c0; c < c1; ++c)
                for (std::size_t r = r0; r < r1; ++r) px.bytes[r * px.cols + c] = src[r + c * px.rows];
        }
    }
    return px;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// Buffered output to the temporary file for the encoders that hand over small
// pieces. It never throws: it runs under the libraries' C frames.
struct Sink {
    int fd = -1;
    std::uint8_t* buf = nullptr;
    std::size_t used = 0;
    int err = 0;  // errno of the first failed write

    bool put(const void* data, std::size_t n) noexcept {
        if (err) return false;
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (used + n > kSinkBytes) {
            if (!flush()) return false;
            if (n > kSinkBytes) {
                if (!write_all(fd, p, n)) err = errno;
                return err == 0;
            }
        }
        std::memcpy(buf + used, p, n);
        used += n;
        return true;
    }
    bool flush() noexcept {
        if (err) return false;
        if (used > 0 && !write_all(fd, buf, used)) err = errno;
        used = 0;
        return err == 0;
    }
};

// The temporary file in the target's directory; removed unless committed.
class TempFile {
public:
    explicit TempFile(const std::string& target) : target_(target) {
        const std::size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            path_ = dir + ".halqon-image-" + unique_suffix() + ".tmp";
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
            err = errno;
        }
        fail("cannot create a file in '" + (dir.empty() ? std::string(".") : dir) + "': " + error_text(err));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }

    // Closes the file, checking the close, and renames it onto the target.
    void commit() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot write '" + target_ + "': " + error_text(errno));
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            fail("cannot replace '" + target_ + "': " + error_text(errno));
        }
        committed_ = true;
    }

private:
    static std::string unique_suffix() {
        static const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ull ^ std::random_device{}();
        static std::atomic<std::uint64_t> counter{0};
        const std::uint64_t v = seed ^ (++counter * 0xD6E8FEB86659FD93ull) ^ static_cast<std::uint64_t>(::getpid());
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
        return text;
    }

    std::string target_, path_;
    int fd_ = -1;
    bool committed_ = false;
};

// --- PNG ------------------------------------------------------------------------

struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Pixels* pixels = nullptr;
    const png_color* palette = nullptr;
    Sink* sink = nullptr;
    char message[256] = {};
};

void png_on_error(png_structp png, png_const_charp text) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", text ? text : "unknown error");
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_on_write(png_structp png, png_bytep data, size_t n) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (!job->sink->put(data, n)) png_error(png, "write failed");
}

void png_on_flush(png_structp) {}

// A libpng error jumps back to the setjmp here, so this frame holds no object
// with a destructor and calls nothing that could throw.
bool png_encode(PngJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return false;
    const auto width = static_cast<png_uint_32>(job->pixels->cols);
    const auto height = static_cast<png_uint_32>(job->pixels->rows);
    png_set_write_fn(job->png, job, png_on_write, png_on_flush);
    png_set_user_limits(job->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(job->png, job->info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(job->png, job->info, job->palette, static_cast<int>(kPaletteSize));
    png_set_compression_level(job->png, kZlibLevel);
    // Palette indices are no samples: filtering them only costs time.
    png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(job->png, job->info);
    for (png_uint_32 r = 0; r < height; ++r) png_write_row(job->png, job->pixels->row(r));
    png_write_end(job->png, job->info);
    return true;
}

void write_png(TempFile& file, Pixels& px, const Palette& palette) {
    if (px.rows > PNG_UINT_31_MAX || px.cols > PNG_UINT_31_MAX) fail("image is too large for PNG");
    std::array<png_color, kPaletteSize> plte{};
    for (std::size_t k = 0; k < kPaletteSize; ++k) plte[k] = {palette[k][0], palette[k][1], palette[k][2]};
    std::vector<std::uint8_t> buf(kSinkBytes);
    Sink sink{file.fd(), buf.data()};
    PngJob job;
    job.pixels = &px;
    job.palette = plte.data();
    job.sink = &sink;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, png_on_error, png_on_warning);
    if (!job.png) fail("cannot start the PNG encoder");
    job.info = png_create_info_struct(job.png);
    struct Release {
        PngJob& j;
        ~Release() { png_destroy_write_struct(&j.png, &j.info); }
    } release{job};
    if (!job.info) fail("cannot start the PNG encoder");
    const bool ok = png_encode(&job) && sink.flush();
    if (sink.err) fail("cannot write '" + file.target() + "': " + error_text(sink.err));
    if (!ok) fail(std::string("PNG encoder failed: ") + job.message);
}

// --- GIF ------------------------------------------------------------------------

int gif_on_write(GifFileType* gif, const GifByteType* data, int n) {
    auto* sink = static_cast<Sink*>(gif->UserData);
    return n >= 0 && sink->put(data, static_cast<std::size_t>(n)) ? n : 0;
}

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return std::string("GIF encoder failed: ") + (text ? text : "unknown error");
}

void write_gif(TempFile& file, Pixels& px, const Palette& palette) {
    constexpr std::size_t kMaxSide = 65535;
    if (px.rows > kMaxSide || px.cols > kMaxSide) {
        fail("image of " + std::to_string(px.rows) + "x" + std::to_string(px.cols) +
             " pixels is too large for GIF (at most 65535 in each direction)");
    }
    std::array<GifColorType, kPaletteSize> colors{};
    for (std::size_t k = 0; k < kPaletteSize; ++k) colors[k] = {palette[k][0], palette[k][1], palette[k][2]};
    std::vector<std::uint8_t> buf(kSinkBytes);
    Sink sink{file.fd(), buf.data()};

    int code = 0;
    GifFileType* gif = EGifOpen(&sink, gif_on_write, &code);
    if (!gif) fail(gif_error(code));
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(kPaletteSize), colors.data());
    const int w = static_cast<int>(px.cols), h = static_cast<int>(px.rows);
    bool ok = map && EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (std::size_t r = 0; ok && r < px.rows; ++r) ok = EGifPutLine(gif, px.row(r), w) == GIF_OK;
    code = ok ? 0 : (map ? gif->Error : E_GIF_ERR_NOT_ENOUGH_MEM);
    int close_code = 0;
    if (EGifCloseFile(gif, &close_code) != GIF_OK && ok) {
        ok = false;
        code = close_code;
    }
    GifFreeMapObject(map);
    if (ok) ok = sink.flush();
    if (sink.err) fail("cannot write '" + file.target() + "': " + error_text(sink.err));
    if (!ok) fail(gif_error(code));
}

// --- TIFF -----------------------------------------------------------------------

struct TiffLog {
    bool failed = false;
    char message[256] = {};
};

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* log = static_cast<TiffLog*>(user);
    if (!log->failed) {
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(log->message, sizeof log->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
        log->failed = true;
    }
    return 1;  // handled: the process-wide handler stays silent
}

int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void write_tiff(TempFile& file, Pixels& px, const Palette& palette) {
    if (px.rows > UINT32_MAX || px.cols > UINT32_MAX) fail("image is too large for TIFF");
    std::array<std::uint16_t, kPaletteSize> red{}, green{}, blue{};
    for (std::size_t k = 0; k < kPaletteSize; ++k) {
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
        TIFFOpenOptionsFree(options);
        fail("cannot write '" + file.target() + "': " + error_text(errno));
    }
    TIFF* tif = TIFFFdOpenExt(tiff_fd, file.target().c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        ::close(tiff_fd);
        fail(std::string("TIFF encoder failed: ") + (log.failed ? log.message : "cannot open"));
    }
    const auto width = static_cast<std::uint32_t>(px.cols), height = static_cast<std::uint32_t>(px.rows);
    const std::uint32_t rows_per_strip = static_cast<std::uint32_t>(std::max<std::size_t>(1, kStripBytes / px.cols));
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tif, TIFFTAG_ZIPQUALITY, kZlibLevel) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
              TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    for (std::uint32_t r0 = 0, strip = 0; ok && r0 < height; r0 += rows_per_strip, ++strip) {
        const std::uint32_t n = std::min(rows_per_strip, height - r0);
        ok = TIFFWriteEncodedStrip(tif, strip, px.row(r0), static_cast<tmsize_t>(n) * width) >= 0;
    }
    if (ok) ok = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok || log.failed) fail(std::string("TIFF encoder failed: ") + (log.failed ? log.message : "write failed"));
}

}  // namespace

void imwrite(const Value& index_image, const Value& colormap, const Value& path) {
    Frame frame("imwrite");
    imwrite(index_image, colormap, file_path(path));
}

void imwrite(const Value& index_image, const Value& colormap, std::string_view name) {
    Frame frame("imwrite");
    const std::string path = file_path(name);
    if (path.empty()) fail("image file name is empty");
    const Format format = format_of(path);
    Pixels px = pixels_of(index_image);
    const Palette palette = palette_of(colormap);
    TempFile file(path);
    switch (format) {
        case Format::Png: write_png(file, px, palette); break;
        case Format::Gif: write_gif(file, px, palette); break;
        case Format::Tiff: write_tiff(file, px, palette); break;
    }
    file.commit();
}

}  // namespace halqon::runtime
