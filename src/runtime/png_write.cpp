#include "runtime/png_write.hpp"

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/file_path.hpp"

namespace halqon::runtime {
namespace {

// zlib memory level of truecolour rows (bench/accuracy_bench).
constexpr int kRgbMemLevel = 4;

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
    // Palette indices are no samples: filtering them only costs time. For
    // truecolour rows the "up" filter alone encodes four times faster than
    // libpng's choice per row among all five, with files no larger on floor
    // plans (bench/accuracy_bench).
    if (job->color_type == PNG_COLOR_TYPE_PALETTE) png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    if (job->color_type == PNG_COLOR_TYPE_RGB) {
        png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        // zlib slides its whole hash table every 32 KiB of input; a table of
        // 2^11 entries instead of 2^15 takes a fifth off the encoding of a
        // floor plan, and its files differ in size by about 1 %.
        png_set_compression_mem_level(job->png, kRgbMemLevel);
    }
    png_write_info(job->png, job->info);
    for (png_uint_32 r = 0; r < job->height; ++r) {
        png_write_row(job->png, job->rows + static_cast<std::size_t>(r) * job->row_bytes);
    }
    png_write_end(job->png, job->info);
    return true;
}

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
