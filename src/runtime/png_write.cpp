#include "runtime/png_write.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/file_path.hpp"

namespace halqon::runtime {
namespace {

// zlib memory level of truecolour rows (bench/accuracy_bench, RgbEncoder).
constexpr int kRgbMemLevel = 6;

struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int color_type = PNG_COLOR_TYPE_PALETTE;
    std::size_t row_bytes = 0;
    const std::uint8_t* rows = nullptr;
    const png_color* palette = nullptr;
    int palette_size = 0;
    int zlib_level = kPngZlibLevel;
    FdSink* sink = nullptr;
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
    png_set_write_fn(job->png, job, png_on_write, png_on_flush);
    png_set_user_limits(job->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(job->png, job->info, job->width, job->height, 8, job->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job->palette) png_set_PLTE(job->png, job->info, job->palette, job->palette_size);
    png_set_compression_level(job->png, job->zlib_level);
    // Palette indices are no samples: filtering them only costs time.
    png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(job->png, job->info);
    for (png_uint_32 r = 0; r < job->height; ++r) {
        png_write_row(job->png, job->rows + static_cast<std::size_t>(r) * job->row_bytes);
    }
    png_write_end(job->png, job->info);
    return true;
}

// Truecolour rows are filtered and deflated here rather than row by row
// through libpng, whose "up" filter is a byte loop and which makes one deflate
// call per row. The file is byte for byte the one libpng writes with the
// "up" filter alone, the given level and memory level kRgbMemLevel: the same
// zlib parameters and window, the same chunks.
// - The "up" filter alone encodes four times faster than libpng's choice per
//   row among all five, with files no larger on floor plans.
// - zlib slides its whole hash table every 32 KiB of input; a table of 2^13
//   entries instead of 2^15 takes a sixth off the encoding of a floor plan,
//   and its files differ in size by well under 1 %.
class RgbEncoder {
public:
    RgbEncoder(FdSink& sink, std::size_t width, std::size_t height, int level) : sink_(sink) {
        row_bytes_ = 3 * width;
        image_bytes_ = (row_bytes_ + 1) * height;  // each row after its filter byte
        // libpng narrows the window of a small image to what its data needs,
        // never to 256 bytes (a zlib fault).
        int window_bits = 15;
        if (image_bytes_ <= 16384) {
            unsigned half = 1u << (window_bits - 1);
            while (image_bytes_ + 262 <= half) half >>= 1, --window_bits;
        }
        if (window_bits == 8) window_bits = 9;
        // A single row has no row above: libpng leaves it unfiltered, and
        // unfiltered data takes zlib's default strategy.
        filter_ = height == 1 ? PNG_FILTER_VALUE_NONE : PNG_FILTER_VALUE_UP;
        const int strategy = height == 1 ? Z_DEFAULT_STRATEGY : Z_FILTERED;
        if (deflateInit2(&z_, level, Z_DEFLATED, window_bits, kRgbMemLevel, strategy) != Z_OK) {
            failure_ = "cannot start zlib";
            return;
        }
        ready_ = true;
        header(static_cast<png_uint_32>(width), static_cast<png_uint_32>(height));
    }
    RgbEncoder(const RgbEncoder&) = delete;
    RgbEncoder& operator=(const RgbEncoder&) = delete;
    ~RgbEncoder() {
        if (ready_) deflateEnd(&z_);
    }

    // All rows, from the top; false with failure() set when zlib fails or the
    // sink refuses a chunk.
    bool encode(const std::uint8_t* rows, std::size_t height) {
        if (!ready_ || !failure_.empty()) return false;
        // Rows are filtered a strip at a time into a buffer of about 256 KiB.
        const std::size_t strip = std::max<std::size_t>(1, (std::size_t{256} << 10) / (row_bytes_ + 1));
        std::vector<std::uint8_t> filtered((row_bytes_ + 1) * std::min(strip, height));
        z_.next_out = out_;
        z_.avail_out = sizeof out_;
        for (std::size_t r0 = 0; r0 < height; r0 += strip) {
            const std::size_t r1 = std::min(height, r0 + strip);
            std::uint8_t* o = filtered.data();
            for (std::size_t r = r0; r < r1; ++r, o += row_bytes_ + 1) {
                const std::uint8_t* row = rows + r * row_bytes_;
                o[0] = static_cast<std::uint8_t>(filter_);
                if (r == 0) {
                    std::memcpy(o + 1, row, row_bytes_);  // the row above the first is zeros
                } else {
                    const std::uint8_t* up = row - row_bytes_;
                    for (std::size_t k = 0; k < row_bytes_; ++k) o[1 + k] = static_cast<std::uint8_t>(row[k] - up[k]);
                }
            }
            if (!deflate_all(filtered.data(), static_cast<std::size_t>(o - filtered.data()), Z_NO_FLUSH)) return false;
        }
        if (!deflate_all(nullptr, 0, Z_FINISH)) return false;
        chunk("IEND", nullptr, 0);
        return failure_.empty();
    }
    const std::string& failure() const { return failure_; }

private:
    bool deflate_all(const std::uint8_t* data, std::size_t n, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        std::size_t left = n;
        for (;;) {
            // zlib takes at most 4 GiB a call.
            const auto step = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            z_.avail_in = step;
            const int rc = deflate(&z_, left > step ? Z_NO_FLUSH : flush);
            left -= step - z_.avail_in;
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                failure_ = z_.msg ? z_.msg : "zlib failed";
                return false;
            }
            if (z_.avail_out == 0) {
                idat(sizeof out_);
                z_.next_out = out_;
                z_.avail_out = sizeof out_;
                continue;
            }
            if (rc == Z_STREAM_END) {
                const std::size_t rest = sizeof out_ - z_.avail_out;
                if (rest > 0) idat(rest);
                return failure_.empty();
            }
            if (left == 0 && z_.avail_in == 0 && flush == Z_NO_FLUSH) return failure_.empty();
        }
    }

    // The first chunk's zlib header names the smallest window that holds a
    // small image, as libpng's does.
    void idat(std::size_t n) {
        if (first_idat_) {
            first_idat_ = false;
            if (image_bytes_ <= 16384 && (out_[0] & 0x0f) == 8 && (out_[0] & 0xf0) <= 0x70) {
                unsigned cinfo = out_[0] >> 4;
                unsigned half = 1u << (cinfo + 7);
                if (image_bytes_ <= half) {
                    do {
                        half >>= 1;
                        --cinfo;
                    } while (cinfo > 0 && image_bytes_ <= half);
                    const unsigned cmf = (out_[0] & 0x0fu) | (cinfo << 4);
                    out_[0] = static_cast<std::uint8_t>(cmf);
                    unsigned flg = out_[1] & 0xe0u;
                    flg += 0x1f - ((cmf << 8) + flg) % 0x1f;
                    out_[1] = static_cast<std::uint8_t>(flg);
                }
            }
        }
        chunk("IDAT", out_, n);
    }

    void header(png_uint_32 width, png_uint_32 height) {
        static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        put(signature, sizeof signature);
        std::uint8_t ihdr[13];
        be32(ihdr, width);
        be32(ihdr + 4, height);
        ihdr[8] = 8;  // bits a sample
        ihdr[9] = PNG_COLOR_TYPE_RGB;
        ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
        chunk("IHDR", ihdr, sizeof ihdr);
    }

    void chunk(const char type[4], const std::uint8_t* data, std::size_t n) {
        std::uint8_t head[8];
        be32(head, static_cast<std::uint32_t>(n));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
        std::uint8_t tail[4];
        be32(tail, static_cast<std::uint32_t>(crc));
        put(head, sizeof head);
        if (n > 0) put(data, n);
        put(tail, sizeof tail);
    }

    void put(const void* data, std::size_t n) {
        if (failure_.empty() && !sink_.put(data, n)) failure_ = "write failed";
    }
    static void be32(std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
    }

    FdSink& sink_;
    std::size_t row_bytes_ = 0, image_bytes_ = 0;
    z_stream z_{};
    int filter_ = PNG_FILTER_VALUE_UP;
    bool ready_ = false, first_idat_ = true;
    std::string failure_;
    std::uint8_t out_[8192];  // libpng's IDAT size
};

}  // namespace

void png_write_rows(SafeWrite& file, PngPixels kind, std::size_t width, std::size_t height, const std::uint8_t* rows,
                    std::span<const std::array<std::uint8_t, 3>> palette, int zlib_level) {
    if (width == 0 || height == 0) raise(ids::file, "image has no pixels");
    if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) raise(ids::file, "image is too large for PNG");
    const bool indexed = kind == PngPixels::Palette8;
    if (indexed && (palette.empty() || palette.size() > 256)) raise(ids::file, "PNG palette needs 1 to 256 entries");
    std::vector<png_color> plte(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k) plte[k] = {palette[k][0], palette[k][1], palette[k][2]};

    FdSink sink(file.fd());
    if (!indexed) {
        constexpr std::size_t kMax = std::size_t(-1) / 4;
        if (width > (kMax - 1) / 3 || height > kMax / (3 * width + 1)) raise(ids::file, "image is too large for PNG");
        RgbEncoder encoder(sink, width, height, zlib_level);
        const bool ok = encoder.encode(rows, height) && sink.flush();
        if (sink.err()) file.fail_write(sink.err());
        if (!ok) raise(ids::file, "PNG encoder failed: " + encoder.failure());
        return;
    }
    PngJob job;
    job.width = static_cast<png_uint_32>(width);
    job.height = static_cast<png_uint_32>(height);
    job.color_type = indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB;
    job.row_bytes = indexed ? width : 3 * width;
    job.rows = rows;
    job.palette = indexed ? plte.data() : nullptr;
    job.palette_size = static_cast<int>(plte.size());
    job.zlib_level = zlib_level;
    job.sink = &sink;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, png_on_error, png_on_warning);
    if (!job.png) raise(ids::file, "cannot start the PNG encoder");
    job.info = png_create_info_struct(job.png);
    struct Release {
        PngJob& j;
        ~Release() { png_destroy_write_struct(&j.png, &j.info); }
    } release{job};
    if (!job.info) raise(ids::file, "cannot start the PNG encoder");
    const bool ok = png_encode(&job) && sink.flush();
    if (sink.err()) file.fail_write(sink.err());
    if (!ok) raise(ids::file, std::string("PNG encoder failed: ") + job.message);
}

void png_write_rgb(std::string_view name, std::size_t rows, std::size_t cols, const std::uint8_t* rgb) {
    const std::string path = file_path(name);
    if (path.empty()) raise(ids::file, "empty image file name");
    SafeWrite file(path);
    png_write_rows(file, PngPixels::Rgb8, cols, rows, rgb);
    file.commit();
}

}  // namespace halqon::runtime
