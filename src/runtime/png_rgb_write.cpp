/*
 * Encodes an RGB buffer with libpng into a temporary file, which png_write_rgb then renames onto
 * the target. One PngWriteJob carries stream, pixels and error text through the C calls: encode
 * reads it, on_error fills it and jumps back into encode, and png_write_rgb raises the text. The
 * stream is flushed and closed before the rename, so a late write error still leaves the target as
 * it was.
 */
#include "runtime/png_rgb_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <png.h>

#include "runtime/error.hpp"
#include "runtime/file_path.hpp"

namespace halqon::runtime {
namespace {

struct PngWriteJob {
    std::FILE* file;
    const std::uint8_t* rgb;
    std::size_t rows, cols;
    char error[256];
};

// libpng requires that an error handler not return, so this jumps to the setjmp in encode once the
// text, cut to 255 characters, is stored.
void on_error(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", msg);
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Runs between setjmp and longjmp: plain data only.
bool encode(PngWriteJob* job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // png and info are set before setjmp and unchanged after it, so both are still valid here
    // after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, job->file);
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job->cols), static_cast<png_uint_32>(job->rows), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::size_t r = 0; r < job->rows; ++r) {
        // Rows are packed without padding: with 5 columns, row 2 starts at byte 30.
        png_write_row(png, const_cast<png_bytep>(job->rgb + r * job->cols * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// "out/a.png" gives "out", "a.png" gives "." and "/a.png" gives "/". The temporary file goes there
// because rename cannot cross file systems.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

void png_write_rgb(std::string_view path_text, std::size_t rows, std::size_t cols, const std::uint8_t* rgb) {
    const std::string path = file_path(path_text);
    if (path.empty()) raise(ids::file, "empty image file name");
    if (rows == 0 || cols == 0) raise(ids::file, "image has no pixels");
    if (rows > 0x7fffffff || cols > 0x7fffffff) raise(ids::file, "image too large for PNG");

    const std::string dir = directory_of(path);
    std::random_device rd;
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%08x%08x", rd(), rd());
        tmp = dir + "/.halqon-image" + suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another draw.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) raise(ids::file, "cannot create a file in '" + dir + "': " + std::strerror(errno));

    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        // Taken first, since close and unlink may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        raise(ids::file, "cannot write '" + path + "': " + why);
    }
    PngWriteJob job{file, rgb, rows, cols, {}};
    const bool ok = encode(&job);
    // Both calls run even after a failed encode: fclose also releases fd, and a full disk may show
    // only when buffered bytes go out.
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!ok || !flushed || !closed) {
        ::unlink(tmp.c_str());
        raise(ids::file, "cannot write '" + path + "': " + (job.error[0] ? job.error : "write failed"));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        raise(ids::file, "cannot write '" + path + "': " + why);
    }
}

}  // namespace halqon::runtime
