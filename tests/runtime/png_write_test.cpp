/*
 * Checks PNG output by decoding it again and by comparing it with libpng's own bytes. Test images
 * come from rgb_rows, driven by a seeded generator, and go to a ScratchDir either through
 * png_write_rows on a SafeWrite or through png_write_rgb on a path. They are then read back with
 * libpng or held against what libpng_rgb encodes in memory. Within a test the cases share one
 * generator, so adding or reordering entries of kRgbCases also changes the noisy and random images
 * after them. The last test lowers a process-wide limit and has to restore it.
 */
#include "runtime/png_write.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/image_read_back.hpp"
#include "runtime/safe_write.hpp"

namespace halqon::runtime {
namespace {

using test::ScratchDir;

// The RGB form that other writers share: 2 rows of 3 pixels, read back as RGB.
TEST(PngWrite, WritesRgbRowsTopFirstThroughASafeWrite) {
    ScratchDir dir;
    const std::string path = dir / "rgb.png";
    const std::vector<std::uint8_t> rows = {255, 0,  0,  0,  255, 0,  0,  0,  255,   // top row
                                            1,   2,  3,  40, 50,  60, 200, 100, 7};
    {
        SafeWrite file(path);
        png_write_rows(file, PngPixels::Rgb8, 3, 2, rows.data());
        // One entry in the directory while the path is absent means the bytes sit under another
        // name beside it until commit.
        EXPECT_TRUE(dir.listing().size() == 1 && !std::filesystem::exists(path)) << "nothing at the name before commit";
        file.commit();
    }
    png_image image{};
    // The simplified libpng reader rejects a png_image whose version is not set before the call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Checked before the format is replaced below, because libpng would expand a palette file to
    // RGB and hide the difference.
    EXPECT_FALSE(image.format & PNG_FORMAT_FLAG_COLORMAP);
    // PNG_IMAGE_SIZE computes from the format, so this has to come first: 3 channels x 3 pixels x
    // 2 rows = 18 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rows);

    // An abandoned write leaves the older file and no temporary one.
    const auto before = dir.listing();
    {
        SafeWrite file(path);
        // The throw leaves the SafeWrite uncommitted, and its destructor runs at the end of this
        // scope, before the listings are compared.
        EXPECT_THROW(png_write_rows(file, PngPixels::Palette8, 3, 2, rows.data()), EngineError);  // no palette
    }
    EXPECT_EQ(dir.listing(), before);
}

// Truecolour rows through libpng as they were written before: row by row,
// the "up" filter alone, level 2, and the given zlib memory level (libpng's
// default is 8).
std::vector<std::uint8_t> libpng_rgb(std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rows,
                                     int mem_level) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The io pointer handed to the callback is the output vector. The empty flush callback is
    // needed: given null, libpng falls back to its stdio flush and would treat the vector as a
    // FILE.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kPngZlibLevel);
    png_set_compression_mem_level(png, mem_level);
    // Level, memory level and filter must be set before the first row, when the compressor and the
    // filter buffers are set up from them.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    for (std::size_t r = 0; r < height; ++r) png_write_row(png, rows.data() + r * 3 * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Returns the whole file, or an empty vector when it cannot be opened, so a missing file shows up
// as a mismatch in the caller's comparison.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::vector<std::uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// case_name prints the position in this list, so random appears as "look 3".
enum class Look { flat, plan, noisy, random };

// Rows are packed top first without padding, 3 bytes a pixel. The flat and plan looks draw nothing
// from rng; noisy and random draw once per channel.
std::vector<std::uint8_t> rgb_rows(std::size_t width, std::size_t height, Look look, std::mt19937& rng) {
    std::vector<std::uint8_t> rows(3 * width * height);
    for (std::size_t r = 0; r < height; ++r) {
        for (std::size_t j = 0; j < width; ++j) {
            std::uint8_t* px = &rows[3 * (r * width + j)];
            // Walls are 3 pixels thick: rows 0-2, 100-102 and so on, columns 0-2, 150-152 and so
            // on.
            const bool wall = r % 100 < 3 || j % 150 < 3;
            // Both bounds are exclusive: at 40x30 the block covers rows 8-14 and columns 11-19,
            // coloured 120, 170, 220 except where a wall crosses it.
            const bool marked = r > height / 4 && r < height / 2 && j > width / 4 && j < width / 2;
            for (int k = 0; k < 3; ++k) {
                int v = 0;
                switch (look) {
                    case Look::flat: v = 245; break;
                    case Look::plan: v = wall ? 190 : marked ? 120 + 50 * k : 245; break;
                    // The remainder is cast to int before 3 is taken off, giving a signed offset
                    // from -3 to 3: walls span 187-193, the ground 242-248.
                    case Look::noisy: v = (wall ? 190 : 245) + static_cast<int>(rng() % 7) - 3; break;
                    case Look::random: v = static_cast<int>(rng() % 256); break;
                }
                px[k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return rows;
}

struct RgbCase {
    std::size_t width, height;
    Look look;
};
// Small images get a narrower zlib window; larger ones span many IDAT chunks.
const RgbCase kRgbCases[] = {
    {1, 1, Look::random},    {2, 1, Look::flat},      {1, 2, Look::plan},      {5, 3, Look::random},
    {10, 10, Look::noisy},   {40, 30, Look::plan},    {60, 90, Look::random},  {64, 85, Look::random},
    {1, 700, Look::plan},    {700, 1, Look::noisy},   {37, 23, Look::random},  {400, 300, Look::flat},
    {400, 300, Look::noisy}, {881, 801, Look::plan},  {881, 801, Look::noisy}, {300, 200, Look::random},
    {1500, 40, Look::plan},  {1, 5000, Look::random}, {3000, 2, Look::plan},
};

std::string case_name(const RgbCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + " look " + std::to_string(static_cast<int>(c.look));
}

// The engine's own truecolour encoder writes the very bytes libpng wrote with
// the same settings.
TEST(PngWrite, TruecolourFilesAreThoseOfLibpngByteForByte) {
    ScratchDir dir;
    std::mt19937 rng(5);
    for (const RgbCase& c : kRgbCases) {
        SCOPED_TRACE(case_name(c));
        const std::vector<std::uint8_t> rows = rgb_rows(c.width, c.height, c.look, rng);
        const std::string path = dir / "rgb.png";
        // Height comes before width here, the reverse of RgbCase and libpng_rgb. The path is
        // reused, so each case replaces the file of the one before.
        png_write_rgb(path, c.height, c.width, rows.data());
        // Memory level 6 is part of the match; another level can change how deflate splits its
        // blocks and so the bytes.
        EXPECT_TRUE(file_bytes(path) == libpng_rgb(c.width, c.height, rows, 6));
    }
}

// Truecolour files of every kind of content decode to exactly their rows, stay
// 8-bit RGB without interlacing, and are about as large as with libpng's
// default memory level.
TEST(PngWrite, TruecolourFilesDecodeToTheirRowsAtAboutTheOldSize) {
    ScratchDir dir;
    std::mt19937 rng(11);
    for (const RgbCase& c : kRgbCases) {
        SCOPED_TRACE(case_name(c));
        const std::vector<std::uint8_t> rows = rgb_rows(c.width, c.height, c.look, rng);
        const std::string path = dir / "rgb.png";
        png_write_rgb(path, c.height, c.width, rows.data());

        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        std::vector<std::uint8_t> back(rows.size());
        // libpng reports errors by jumping back here. The vector is built before this point, so
        // the jump skips no destructor, and the handles are released before FAIL returns from the
        // test.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_read_struct(&png, &info, nullptr);
            std::fclose(f);
            FAIL() << "libpng refused the file";
        }
        png_init_io(png, f);
        png_read_info(png, info);
        EXPECT_EQ(png_get_image_width(png, info), c.width);
        EXPECT_EQ(png_get_image_height(png, info), c.height);
        EXPECT_EQ(png_get_bit_depth(png, info), 8);
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png_get_interlace_type(png, info), PNG_INTERLACE_NONE);
        // No transform is requested, so these are the samples as stored, not converted ones.
        for (std::size_t r = 0; r < c.height; ++r) png_read_row(png, back.data() + 3 * c.width * r, nullptr);
        // Reads on to the end chunk, so damage after the pixel data also reaches the error branch.
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        EXPECT_TRUE(back == rows) << "pixels differ";
        const std::size_t size = file_bytes(path).size(), old_size = libpng_rgb(c.width, c.height, rows, 8).size();
        // The fixed 64 bytes give room to tiny files, where 3 percent is next to nothing: an old
        // size of 100 allows 167.
        EXPECT_LE(static_cast<double>(size), 1.03 * static_cast<double>(old_size) + 64) << "old size " << old_size;
    }
}

// A file the system refuses to let grow (here by a file size limit) fails the
// write with runtime_file01 and leaves no file behind, for either kind.
TEST(PngWrite, AWriteTheFileSystemRefusesRaisesAndLeavesNothing) {
    ScratchDir dir;
    std::mt19937 rng(3);
    // Random bytes hardly compress, so both kinds outgrow the limit: 360000 raw bytes as
    // truecolour, 120000 as indices.
    const std::vector<std::uint8_t> rows = rgb_rows(400, 300, Look::random, rng);
    const std::array<std::uint8_t, 3> grey = {128, 128, 128};
    // With 256 entries every byte value is a valid index, so the indexed write cannot fail for a
    // bad index instead.
    std::vector<std::array<std::uint8_t, 3>> palette(256, grey);
    for (const PngPixels kind : {PngPixels::Rgb8, PngPixels::Palette8}) {
        SCOPED_TRACE(kind == PngPixels::Rgb8 ? "truecolour" : "indexed");
        const std::string path = dir / "big.png";
        rlimit old_limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // By default this signal kills the process; ignored, the write past the limit returns an
        // error instead. It has to be in place before the limit drops.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_limit;
        // The soft limit alone is lowered, so an unprivileged process can raise it again
        // afterwards.
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool raised = false;
        try {
            SafeWrite file(path);
            png_write_rows(file, kind, 400, 300, rows.data(), palette);
            // Commit belongs inside the try, so an error that surfaces only there counts as well.
            // Unwinding destroys the SafeWrite before the handler runs.
            file.commit();
        } catch (const EngineError& e) {
            raised = e.identifier() == ids::file;
        }
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        // Limit and handler are put back before the checks, so a failed check does not leave them
        // changed for later tests.
        std::signal(SIGXFSZ, old_handler);
        EXPECT_TRUE(raised);
        EXPECT_TRUE(dir.listing().empty());
    }
}

}  // namespace
}  // namespace halqon::runtime
