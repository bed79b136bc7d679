#include "runtime/png_write.hpp"

#include <gtest/gtest.h>
#include <png.h>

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

}  // namespace
}  // namespace halqon::runtime
