/*
 * Decodes PNG, JPEG, GIF and TIFF images held in memory. imread loads the file, and imread_bytes
 * chooses the decoder from the leading bytes, so the file's name plays no part. The decoders
 * produce interleaved rows, which planar rearranges into the column-major layout of the array
 * values. Palette PNGs and GIFs keep their indices and also return a colour map; JPEG and TIFF
 * return sample values without one. Sizes are checked before pixel memory is allocated, and
 * failures are raised under the identifier ids::file.
 */
#include "runtime/image_read.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "runtime/error.hpp"
#include "runtime/file_system.hpp"

namespace halqon::runtime {
namespace {

// 1 GiB, the limit imread passes to read_file_bytes.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

[[noreturn]] void fail(const std::string& what) { raise(ids::file, what); }

bool starts_with(std::string_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

// Dividing the limit avoids the product rows * cols, which could overflow; the zero test has to
// come first. The PNG and JPEG decoders repeat this check themselves, because there a failure must
// leave through the library's jump.
void check_size(std::size_t rows, std::size_t cols) {
    if (rows == 0 || cols == 0) fail("image has no pixels");
    if (rows > kImageMaxPixels / cols) fail("image exceeds 2^26 pixels");
}

// Interleaved, row-major samples of T into a column-major rows x cols x channels value.
template <class T>
Value planar(const T* src, std::size_t rows, std::size_t cols, std::size_t channels, ClassId cls) {
    // A single channel gives a two-dimensional value, without a third dimension of 1.
    Value out = Value::zeros(cls, channels == 1 ? Dims(rows, cols) : Dims{rows, cols, channels});
    // Generic over the pointer type, so the logical and the numeric branch below share one loop.
    auto write = [&](auto* dst) {
        for (std::size_t r = 0; r < rows; ++r) {
            const T* row = src + r * cols * channels;
            for (std::size_t c = 0; c < cols; ++c) {
                // In a 2 x 3 image with 3 channels, channel 1 of pixel (1, 2) is read from 9 + 6 +
                // 1 = 16 and written to 1 + 2 * (2 + 3) = 11.
                for (std::size_t k = 0; k < channels; ++k) dst[r + rows * (c + cols * k)] = row[c * channels + k];
            }
        }
    };
    // Logical values are accessed as bytes. For other classes T has to be the element type of cls.
    if (cls == ClassId::Logical) {
        auto v = out.mutable_view<std::uint8_t>();
        write(v.data());
    } else {
        auto v = out.mutable_view<T>();
        write(v.data());
    }
    return out;
}

// Turns bytes into the 0..1 range of a colour map, so 51 becomes 0.2. The caller must supply at
// least n filled entries.
Value colour_map(const std::uint8_t (*rgb)[3], std::size_t n) {
    Value map = Value::zeros(n, 3);
    auto m = map.mutable_view<double>();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) m(i, k) = rgb[i][k] / 255.0;
    }
    return map;
}

// --- PNG ------------------------------------------------------------------------
// The decoder runs between setjmp and longjmp: it keeps only plain data, so
// that nothing with a destructor is skipped when libpng bails out.
struct PngJob {
    // Carries the input, the results and the error text across the jump. Buffers are recorded here
    // and not in locals of png_decode, whose values would be indeterminate after a longjmp if
    // changed since setjmp. read_png zeroes the struct, so pointers not yet allocated are null and
    // can be freed.
    const unsigned char* bytes;
    std::size_t size, pos;
    unsigned char* pixels;        // malloc'd, row-major, interleaved
    png_bytep* row_pointers;      // malloc'd
    png_uint_32 width, height;
    int channels, bit_depth, color_type;
    int palette_size;
    std::uint8_t palette[256][3];
    char error[256];
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction cannot wrap. A request beyond the end is an
    // error, not a short read, because libpng expects exactly n bytes.
    if (n > job->size - job->pos) png_error(png, "file ends inside the image");
    std::memcpy(out, job->bytes + job->pos, n);
    job->pos += n;
}

// libpng requires that this handler does not return. The message is copied first, since the jump
// abandons the calls that produced it.
void png_on_error(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", msg);
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr.
void png_on_warning(png_structp, png_const_charp) {}

// Returns false with job->error set, or true with the pixels and header fields filled in. In both
// cases the caller frees the buffers.
bool png_decode(PngJob* job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, png_on_error, png_on_warning);
    if (!png) {
        std::snprintf(job->error, sizeof job->error, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(job->error, sizeof job->error, "out of memory");
        return false;
    }
    // From here on png_error arrives at this branch. png and info were set before setjmp and are
    // not changed until the final cleanup, so they are still valid for the release.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, job, png_read_mem);
    // Limits each side separately. The product of both is checked once the header is read.
    png_set_user_limits(png, 1u << 26, 1u << 26);
    png_read_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    job->bit_depth = png_get_bit_depth(png, info);
    job->color_type = png_get_color_type(png, info);
    if (job->width == 0 || job->height == 0 ||
        static_cast<std::size_t>(job->height) > kImageMaxPixels / job->width) {
        png_error(png, "image exceeds 2^26 pixels");
    }
    // Indices are left unscaled, as they refer to rows of the map. Packing merely spreads indices
    // of fewer than 8 bits to one per byte.
    if (job->color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (!png_get_PLTE(png, info, &pal, &n)) png_error(png, "indexed image without palette");
        job->palette_size = n;
        for (int i = 0; i < n && i < 256; ++i) {
            job->palette[i][0] = pal[i].red;
            job->palette[i][1] = pal[i].green;
            job->palette[i][2] = pal[i].blue;
        }
        if (job->bit_depth < 8) png_set_packing(png);
    } else if (job->color_type == PNG_COLOR_TYPE_GRAY && job->bit_depth == 1) {
        png_set_packing(png);  // 0 and 1, one byte each
    } else if (job->color_type == PNG_COLOR_TYPE_GRAY && job->bit_depth < 8) {
        // Here the values are brightness, so they are scaled up to the full range: a 4-bit 15
        // becomes 255 and a 2-bit 1 becomes 85.
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // Alpha is dropped, not blended with a background.
    if (job->color_type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    // PNG stores the high byte of a 16-bit sample first. Swapping gives the little-endian order in
    // which read_png reads the buffer as uint16_t.
    if (job->bit_depth == 16) png_set_swap(png);
    // Has to follow the transformations above and precede the two queries below, which then
    // describe the converted rows: RGBA with its alpha stripped reports 3 channels, not 4.
    png_read_update_info(png, info);
    job->channels = png_get_channels(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    job->pixels = static_cast<unsigned char*>(std::malloc(rowbytes * job->height));
    job->row_pointers = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job->height));
    // If just one allocation succeeded, its pointer is in job and is freed by the caller.
    if (!job->pixels || !job->row_pointers) png_error(png, "out of memory");
    for (png_uint_32 r = 0; r < job->height; ++r) job->row_pointers[r] = job->pixels + r * rowbytes;
    // Given pointers to all rows at once, libpng can also assemble interlaced images, which
    // revisit the rows in several passes.
    png_read_image(png, job->row_pointers);
    // Reads the chunks behind the pixels, so a file cut off there is an error too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

ImageData read_png(std::string_view bytes) {
    PngJob job{};
    job.bytes = reinterpret_cast<const unsigned char*>(bytes.data());
    job.size = bytes.size();
    const bool ok = png_decode(&job);
    // Releases the buffers on the normal return as well as when fail throws.
    struct Free {
        PngJob& j;
        ~Free() {
            std::free(j.pixels);
            std::free(j.row_pointers);
        }
    } free_job{job};
    if (!ok) fail(std::string("cannot read PNG image: ") + job.error);
    const std::size_t rows = job.height, cols = job.width, ch = static_cast<std::size_t>(job.channels);
    ImageData out;
    // bit_depth is the depth in the file, not after expansion. So 2-bit and 4-bit grey images end
    // up as uint8, while 1-bit grey becomes logical.
    if (job.bit_depth == 16) {
        out.pixels = planar(reinterpret_cast<const std::uint16_t*>(job.pixels), rows, cols, ch, ClassId::UInt16);
    } else if (job.color_type == PNG_COLOR_TYPE_GRAY && job.bit_depth == 1) {
        out.pixels = planar(job.pixels, rows, cols, ch, ClassId::Logical);
    } else {
        out.pixels = planar(job.pixels, rows, cols, ch, ClassId::UInt8);
    }
    if (job.color_type == PNG_COLOR_TYPE_PALETTE) {
        out.map = colour_map(job.palette, static_cast<std::size_t>(std::min(job.palette_size, 256)));
    }
    return out;
}

// --- JPEG -----------------------------------------------------------------------
struct JpegError {
    // Must remain the first member: jpeg_on_error gets a pointer to mgr and casts it to the whole
    // struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's default, which ends the process. It must not return, so it formats
// the text and jumps back to jpeg_decode.
void jpeg_on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages. Damage that libjpeg merely warns about therefore still yields
// an image.
void jpeg_on_message(j_common_ptr, int) {}

struct JpegJob {
    // The JPEG counterpart of PngJob, with the same rule: pixels belongs to the caller, whether
    // decoding succeeded or not.
    const unsigned char* bytes;
    std::size_t size;
    unsigned char* pixels;  // malloc'd
    std::size_t width, height;
    int channels;
    char error[JMSG_LENGTH_MAX];
};

bool jpeg_decode(JpegJob* job) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    // jpeg_std_error fills in every handler, so the two replacements have to come after it.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_on_error;
    err.mgr.emit_message = jpeg_on_message;
    err.text[0] = '\0';
    // Set before the decompressor is created, because creating it can already raise an error. The
    // text is moved to the job, since err ends with this function.
    if (setjmp(err.jump)) {
        std::snprintf(job->error, sizeof job->error, "%s", err.text);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->bytes, static_cast<unsigned long>(job->size));
    jpeg_read_header(&cinfo, TRUE);
    // libjpeg converts YCCK to CMYK but not to RGB, so both four-colour spaces are returned as 4
    // channels. Greyscale stays at 1 channel and the rest become RGB.
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        cinfo.out_color_space = JCS_CMYK;
    } else if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.out_color_space = JCS_RGB;
    }
    // Checked after the header and before jpeg_start_decompress allocates its working memory. The
    // message is put into err.text because the setjmp branch takes it from there.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 ||
        static_cast<std::size_t>(cinfo.image_height) > kImageMaxPixels / cinfo.image_width) {
        std::snprintf(err.text, sizeof err.text, "image exceeds 2^26 pixels");
        std::longjmp(err.jump, 1);
    }
    jpeg_start_decompress(&cinfo);
    // The output sizes and the component count are settled only by jpeg_start_decompress.
    job->width = cinfo.output_width;
    job->height = cinfo.output_height;
    job->channels = cinfo.output_components;
    const std::size_t stride = job->width * static_cast<std::size_t>(job->channels);
    job->pixels = static_cast<unsigned char*>(std::malloc(stride * job->height));
    if (!job->pixels) {
        std::snprintf(err.text, sizeof err.text, "out of memory");
        std::longjmp(err.jump, 1);
    }
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
    // target row.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = job->pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

ImageData read_jpeg(std::string_view bytes) {
    JpegJob job{};
    job.bytes = reinterpret_cast<const unsigned char*>(bytes.data());
    job.size = bytes.size();
    const bool ok = jpeg_decode(&job);
    // Frees the pixels on return and when fail throws; a decode that failed before allocating
    // leaves a null pointer, which free ignores.
    struct Free {
        JpegJob& j;
        ~Free() { std::free(j.pixels); }
    } free_job{job};
    if (!ok) fail(std::string("cannot read JPEG image: ") + job.error);
    ImageData out;
    out.pixels = planar(job.pixels, job.height, job.width, static_cast<std::size_t>(job.channels), ClassId::UInt8);
    return out;
}

// --- GIF ------------------------------------------------------------------------
struct MemReader {
    const unsigned char* bytes;
    std::size_t size, pos;
};

int gif_read_mem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<MemReader*>(gif->UserData);
    const std::size_t want = n < 0 ? 0 : static_cast<std::size_t>(n);
    // At the end of the data this gives fewer bytes than asked for, which giflib reports as a read
    // error.
    const std::size_t take = std::min(want, r->size - r->pos);
    std::memcpy(out, r->bytes + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

ImageData read_gif(std::string_view bytes) {
    MemReader reader{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read_mem, &error);
    if (!gif) fail(std::string("cannot read GIF image: ") + GifErrorString(error));
    // Declared after reader, so the file is closed while its input still exists. It also covers
    // the many fail calls below, which leave by exception.
    struct Close {
        GifFileType* g;
        ~Close() {
            int e = 0;
            DGifCloseFile(g, &e);
        }
    } close_gif{gif};
    // The first frame only, its size checked before its pixels are decoded:
    // reading every frame whole would let a large frame past the limit.
    auto gif_fail = [&]() { fail(std::string("cannot read GIF image: ") + GifErrorString(gif->Error)); };
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) gif_fail();
        // The trailer came before any image.
        if (type == TERMINATE_RECORD_TYPE) fail("cannot read GIF image: no frame");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) gif_fail();
            // Extension data arrives in sub-blocks. They must be read through to the null that
            // ends them before the next record can be found; their content is ignored.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) gif_fail();
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) gif_fail();
    const GifImageDesc& desc = gif->Image;
    // Tested while still signed, as a negative size would become a huge one in the casts below.
    if (desc.Width <= 0 || desc.Height <= 0) fail("image has no pixels");
    const std::size_t rows = static_cast<std::size_t>(desc.Height);
    const std::size_t cols = static_cast<std::size_t>(desc.Width);
    check_size(rows, cols);
    // A frame's own map takes precedence over the global one.
    const ColorMapObject* cmap = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!cmap) fail("cannot read GIF image: no colour map");
    std::vector<GifPixelType> raster(rows * cols);
    // r is the row in the picture, not the position in the file, so interlaced lines land in their
    // final place at once.
    auto read_row = [&](std::size_t r) {
        if (DGifGetLine(gif, raster.data() + r * cols, desc.Width) == GIF_ERROR) gif_fail();
    };
    if (desc.Interlace) {
        // Rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
        constexpr std::size_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        // With 10 rows the lines go to 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (int pass = 0; pass < 4; ++pass) {
            for (std::size_t r = kStart[pass]; r < rows; r += kStep[pass]) read_row(r);
        }
    } else {
        for (std::size_t r = 0; r < rows; ++r) read_row(r);
    }
    ImageData out;
    // The result has the size of the frame; its offset within the GIF's logical screen is not
    // applied.
    out.pixels = planar(raster.data(), rows, cols, 1, ClassId::UInt8);
    std::uint8_t rgb[256][3];
    const int n = std::min(cmap->ColorCount, 256);
    for (int i = 0; i < n; ++i) {
        rgb[i][0] = cmap->Colors[i].Red;
        rgb[i][1] = cmap->Colors[i].Green;
        rgb[i][2] = cmap->Colors[i].Blue;
    }
    out.map = colour_map(rgb, static_cast<std::size_t>(n));
    return out;
}

// --- TIFF -----------------------------------------------------------------------
struct TiffMem {
    // May hold a std::string, unlike the PNG and JPEG jobs, because libtiff reports errors by
    // return values and not by jumping.
    const unsigned char* bytes;
    toff_t size, pos;
    std::string error;
};

tsize_t tiff_read(thandle_t h, tdata_t out, tsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    // The inner minimum handles a position beyond the end, which tiff_seek allows: the remainder
    // is then 0. With size 100 and position 96, a request for 10 bytes yields 4.
    const toff_t take = std::min<toff_t>(static_cast<toff_t>(n < 0 ? 0 : n), m->size - std::min(m->pos, m->size));
    std::memcpy(out, m->bytes + m->pos, take);
    m->pos += take;
    return static_cast<tsize_t>(take);
}
// Refuses writing, as the image is opened for reading.
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMem*>(h);
    // The position is not clamped to the size.
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = base + off;
    return m->pos;
}
// Nothing to release: the bytes belong to the caller of read_tiff.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->size; }
// Zero means that no mapping is available, so libtiff fetches its data through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMem*>(user);
    // Keeps the first message, the one closest to the cause. Returning 1 stops libtiff from
    // calling its global handler.
    if (m->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        m->error = std::string(module ? module : "tiff") + ": " + text;
    }
    return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

ImageData read_tiff(std::string_view bytes) {
    TiffMem mem{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &mem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, &mem);
    // The "m" turns off memory mapping. mem is declared before the closing guard below, so it is
    // still there when TIFFClose calls back.
    TIFF* tif = TIFFClientOpenExt("image", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                  tiff_map, tiff_unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) fail("cannot read TIFF image: " + mem.error);
    struct Close {
        TIFF* t;
        ~Close() { TIFFClose(t); }
    } close_tif{tif};
    // A missing tag leaves its zero in place, and check_size then rejects the image.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    check_size(h, w);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    // libtiff converts the image to 8-bit RGBA, so a palette TIFF comes back as colours without a
    // map. The orientation argument puts the top row first, where the default is the bottom row.
    // The final 0 lets decoding continue past read errors where libtiff can.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        fail("cannot read TIFF image: " + mem.error);
    }
    std::vector<std::uint8_t> rgb(raster.size() * 3);
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // The macros take the components out of the packed 32-bit pixel; alpha is left out.
        rgb[3 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        rgb[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        rgb[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    }
    ImageData out;
    out.pixels = planar(rgb.data(), h, w, 3, ClassId::UInt8);
    return out;
}

}  // namespace

ImageData imread_bytes(std::string_view bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return read_png(bytes);
    if (starts_with(bytes, "\xFF\xD8\xFF")) return read_jpeg(bytes);
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return read_gif(bytes);
    // The explicit length is needed because of the zero byte: built from the bare literal, the
    // view would end before it, and "MM" alone would count as a TIFF.
    if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4))) {
        return read_tiff(bytes);
    }
    fail("unknown image file format");
}

ImageData imread(std::string_view path) {
    auto bytes = read_file_bytes(path, kMaxFileBytes);
    // An unreadable file is reported with its path here; decoding errors raised later do not name
    // the file.
    if (!bytes) fail("cannot read image file '" + std::string(path) + "'");
    return imread_bytes(*bytes);
}

}  // namespace halqon::runtime
