#include "runtime/png_write.hpp"

#include <gtest/gtest.h>
#include <png.h>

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
        EXPECT_TRUE(dir.listing().size() == 1 && !std::filesystem::exists(path)) << "nothing at the name before commit";
        file.commit();
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_FALSE(image.format & PNG_FORMAT_FLAG_COLORMAP);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rows);

    // An abandoned write leaves the older file and no temporary one.
    const auto before = dir.listing();
    {
        SafeWrite file(path);
        EXPECT_THROW(png_write_rows(file, PngPixels::Palette8, 3, 2, rows.data()), EngineError);  // no palette
    }
    EXPECT_EQ(dir.listing(), before);
}

// The truecolour rows as they were encoded before their zlib memory level was
// lowered: libpng's default memory level, level 2, the "up" filter alone.
std::size_t old_rgb_png_size(std::size_t width, std::size_t height, const std::vector<std::uint8_t>& rows) {
    struct Sink {
        std::size_t bytes = 0;
    } sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &sink, [](png_structp p, png_bytep, size_t n) { static_cast<Sink*>(png_get_io_ptr(p))->bytes += n; },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kPngZlibLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    for (std::size_t r = 0; r < height; ++r) png_write_row(png, rows.data() + r * 3 * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return sink.bytes;
}

// Truecolour files of every kind of content decode to exactly their rows, stay
// 8-bit RGB without interlacing, and are about as large as before.
TEST(PngWrite, TruecolourFilesDecodeToTheirRowsAtAboutTheOldSize) {
    enum class Look { flat, plan, noisy, random };
    struct Case {
        std::size_t width, height;
        Look look;
    };
    const Case cases[] = {
        {1, 1, Look::random},      {1, 700, Look::plan},     {700, 1, Look::noisy},   {37, 23, Look::random},
        {400, 300, Look::flat},    {400, 300, Look::noisy},  {881, 801, Look::plan},  {881, 801, Look::noisy},
        {300, 200, Look::random},  {1500, 40, Look::plan},
    };
    ScratchDir dir;
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " look " +
                     std::to_string(static_cast<int>(c.look)));
        std::vector<std::uint8_t> rows(3 * c.width * c.height);
        for (std::size_t r = 0; r < c.height; ++r) {
            for (std::size_t j = 0; j < c.width; ++j) {
                std::uint8_t* px = &rows[3 * (r * c.width + j)];
                const bool wall = r % 100 < 3 || j % 150 < 3;
                const bool marked = r > c.height / 4 && r < c.height / 2 && j > c.width / 4 && j < c.width / 2;
                for (int k = 0; k < 3; ++k) {
                    int v = 0;
                    switch (c.look) {
                        case Look::flat: v = 245; break;
                        case Look::plan: v = wall ? 190 : marked ? 120 + 50 * k : 245; break;
                        case Look::noisy: v = (wall ? 190 : 245) + static_cast<int>(rng() % 7) - 3; break;
                        case Look::random: v = static_cast<int>(rng() % 256); break;
                    }
                    px[k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                }
            }
        }
        const std::string path = dir / "rgb.png";
        png_write_rgb(path, c.height, c.width, rows.data());

        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_END);
        const auto size = static_cast<std::size_t>(std::ftell(f));
        std::rewind(f);
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        std::vector<std::uint8_t> back(rows.size());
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
        for (std::size_t r = 0; r < c.height; ++r) png_read_row(png, back.data() + 3 * c.width * r, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        EXPECT_TRUE(back == rows) << "pixels differ";
        const std::size_t old_size = old_rgb_png_size(c.width, c.height, rows);
        EXPECT_LE(static_cast<double>(size), 1.03 * static_cast<double>(old_size) + 64) << "old size " << old_size;
    }
}

}  // namespace
}  // namespace halqon::runtime
