/*
 * Writes indexed images with imwrite and checks the files by reading them back, then checks what
 * failed writes report and leave behind. A successful write goes through expect_round_trip, which
 * compares size, pixels and palette with values worked out here. The failure tests first put older
 * files in place, take a listing of the scratch directory, and require the same listing after each
 * failed write or batch of writes. One test lowers a limit of the whole process and must restore
 * it before it reports anything.
 */
#include "runtime/image_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/image_read_back.hpp"

namespace halqon::runtime {
namespace {

using test::IndexedImage;
using test::ScratchDir;

// Column-major pixels whose value depends differently on row and column, so a transposed image is
// noticed: (1, 0) holds 7 and (0, 1) holds 13. The remainder keeps the values within a byte.
Value index_image(std::size_t rows, std::size_t cols) {
    std::vector<std::uint8_t> v(rows * cols);
    for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t r = 0; r < rows; ++r) v[r + c * rows] = static_cast<std::uint8_t>((r * 7 + c * 13 + r * c) % 256);
    return Value::from_vector<std::uint8_t>(Dims(rows, cols), std::move(v));
}

// 256 rows that cover every step of the quantisation, the clamps and NaN.
Value full_colormap() {
    // Red climbs through all 256 levels and green falls through them. Blue steps by 37 modulo 256,
    // so the three columns differ and a swap of channels would show. The first six blue values are
    // then replaced by edge cases.
    Value m = Value::zeros(256, 3);
    auto v = m.mutable_view<double>();
    for (std::size_t k = 0; k < 256; ++k) {
        v(k, 0) = static_cast<double>(k) / 255.0;
        v(k, 1) = static_cast<double>(255 - k) / 255.0;
        v(k, 2) = static_cast<double>((k * 37) % 256) / 255.0;
    }
    // NaN and the negative value must come out as 0, and 1.5 as 255.
    v(0, 2) = std::numeric_limits<double>::quiet_NaN();
    v(1, 2) = -0.25;
    v(2, 2) = 1.5;
    v(3, 2) = 0.5;               // 127.5 rounds away from zero
    v(4, 2) = 0.5 / 255.0;       // 0.5 rounds up to 1
    v(5, 2) = 0.49 / 255.0;      // 0.49 rounds down to 0
    return m;
}

// Works out the 8-bit colour that entry k should have in the file. Entries past the end of the map
// are black. Otherwise NaN counts as 0, the value is clamped to 0..1, scaled by 255 and rounded
// with halves going up: 0.2 gives 51 and 0.5 gives 128.
std::array<unsigned, 3> expected_entry(const Value& map, std::size_t k) {
    std::array<unsigned, 3> e{};
    if (k >= map.rows()) return e;
    for (std::size_t c = 0; c < 3; ++c) {
        const double x = map.view<double>()(k, c);
        const double clamped = std::isnan(x) ? 0.0 : std::fmin(1.0, std::fmax(0.0, x));
        e[c] = static_cast<unsigned>(std::round(255.0 * clamped));
    }
    return e;
}

// The assertions in here end only this helper, so a caller goes on with its next file after a
// mismatch.
void expect_round_trip(const std::string& path, const Value& image, const Value& map) {
    SCOPED_TRACE(path);
    imwrite(image, map, path);
    const IndexedImage got = test::read_indexed(path);
    ASSERT_EQ(got.rows, image.rows());
    ASSERT_EQ(got.cols, image.cols());
    const auto px = image.view<std::uint8_t>();
    for (std::size_t r = 0; r < got.rows; ++r)
        for (std::size_t c = 0; c < got.cols; ++c) ASSERT_EQ(got.at(r, c), px(r, c)) << r << "," << c;
    // The palette has 256 entries in the file even when the map given is shorter.
    ASSERT_EQ(got.palette.size(), 256u);
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast matters because tolower is undefined for negative char values.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool tiff = ext == ".tif" || ext == ".tiff";
    for (std::size_t k = 0; k < 256; ++k) {
        auto e = expected_entry(map, k);
        // TIFF stores palette entries in 16 bits. Multiplying by 257 repeats the byte in both
        // halves, so 255 becomes 65535 and 128 becomes 32896.
        if (tiff)
            for (auto& c : e) c *= 257;
        ASSERT_EQ(got.palette[k], e) << "entry " << k;
    }
}

TEST(ImageFile, RoundTripsIndicesAndColoursInEveryFormat) {
    ScratchDir dir;
    const Value map = full_colormap();
    // A short map is padded with black.
    const Value short_map = Value::matrix_rows(2, 3, {1, 0, 0.2, 0, 1, 0.8});
    // Sizes at, below and past the transpose's blocks of 16 and strips of 64.
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {1, 9}, {7, 1}, {16, 16}, {17, 33}, {64, 64}, {63, 129}, {300, 200}};
    // Upper and mixed case spellings must select the same format as the lower case ones.
    for (const char* ext : {".png", ".gif", ".tif", ".tiff", ".PNG", ".Gif", ".TIF"}) {
        for (auto [rows, cols] : sizes) {
            const std::string name = "img_" + std::to_string(rows) + "x" + std::to_string(cols) + ext;
            expect_round_trip(dir / name, index_image(rows, cols), map);
        }
        // The map has two rows while the pixels go up to 59, so most of them point at padded
        // entries and must still come back unchanged.
        expect_round_trip(dir / (std::string("short") + ext), index_image(3, 4), short_map);
    }
}

TEST(ImageFile, ReplacesAnOlderImageWhole) {
    ScratchDir dir;
    const std::string path = dir / "a.png";
    // The first image is much larger than the second, so anything kept from it would stand out in
    // the size or the pixels.
    imwrite(index_image(300, 200), full_colormap(), path);
    expect_round_trip(path, index_image(2, 3), full_colormap());
    // A single entry means that no temporary file stays beside the image.
    EXPECT_EQ(dir.listing().size(), 1u);
}

TEST(ImageFile, ReplacesALinkAtThePathAndLeavesItsTarget) {
    ScratchDir dir;
    const std::string victim = dir / "victim.txt";
    test::write_file_bytes(victim, "keep me");
    const std::string link = dir / "link.png";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // A dangling link too: nothing may be created at its target.
    const std::string dangling = dir / "dangling.gif";
    ASSERT_EQ(::symlink((dir / "nowhere.gif").c_str(), dangling.c_str()), 0);

    expect_round_trip(link, index_image(4, 5), full_colormap());
    expect_round_trip(dangling, index_image(4, 5), full_colormap());

    // lstat looks at the name itself and does not follow a link, so a regular file here proves
    // that the link was replaced. A plain stat would accept a link to a regular file as well.
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test::read_file_bytes(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.gif"));
}

// Returns the message of the write that is expected to fail. If it succeeds, the failure is
// recorded and an empty string returned, so the table of cases carries on. Exceptions of other
// types are not caught and end the test.
std::string message_of(const Value& image, const Value& map, const Value& name) {
    try {
        imwrite(image, map, name);
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), ids::file);
        return e.message();
    }
    ADD_FAILURE() << "the write must fail";
    return {};
}

TEST(ImageFile, FailuresSayWhyAndLeaveTheDirectoryAsItWas) {
    ScratchDir dir;
    const Value map = full_colormap();
    const Value img = index_image(3, 4);
    // An older image at every name a failure below targets.
    const std::string old_png = dir / "old.png";
    imwrite(index_image(2, 2), map, old_png);
    test::write_file_bytes(dir / "plain.txt", "a file, not a directory");
    std::filesystem::create_directory(dir / "taken.png");
    // Taken after the setup, so each failed write below must bring the directory back to exactly
    // this listing.
    const auto before = dir.listing();

    const std::string d = dir.path().string();
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold just "x".
    const std::string nul_name("x\0.png", 6);
    struct Case {
        Value image, name;
        std::string message;
    } cases[] = {
        {img, Value::text(d + "/x.bmp"), "unsupported image file extension '.bmp': expected .png, .gif, .tif or .tiff"},
        {img, Value::text(d + "/x.JPG"), "unsupported image file extension '.JPG': expected .png, .gif, .tif or .tiff"},
        {img, Value::text(d + "/x"),
         "image file name '" + d + "/x' has no extension: expected .png, .gif, .tif or .tiff"},
        {img, Value::text(d + "/x.png/"),
         "image file name '" + d + "/x.png/' has no extension: expected .png, .gif, .tif or .tiff"},
        {img, Value::text(""), "image file name is empty"},
        {img, Value::empty_of(ClassId::Char), "image file name is empty"},
        {img, Value::text(d + "/" + nul_name), "file name holds a NUL character"},
        {img, Value::scalar(3), "file name is not text"},
        {img, Value::text(d + "/missing/x.png"),
         "cannot create a file in '" + d + "/missing/': No such file or directory"},
        {img, Value::text(d + "/plain.txt/x.png"), "cannot create a file in '" + d + "/plain.txt/': Not a directory"},
        {img, Value::text(d + "/taken.png"), "cannot replace '" + d + "/taken.png': Is a directory"},
        {Value::zeros(ClassId::UInt8, Dims(0, 3)), Value::text(old_png), "image has no pixels"},
        {Value::zeros(3, 4), Value::text(old_png), "image is not a two-dimensional uint8 matrix"},
        {Value::zeros(ClassId::UInt8, Dims{2, 2, 2}), Value::text(old_png),
         "image is not a two-dimensional uint8 matrix"},
        // Fails inside the encoder, after the temporary file exists.
        {Value::zeros(ClassId::UInt8, Dims(1, 70000)), Value::text(d + "/old.gif"),
         "image of 1x70000 pixels is too large for GIF (at most 65535 in each direction)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of(c.image, map, c.name), c.message) << c.name.to_string();
        EXPECT_EQ(dir.listing(), before) << c.name.to_string();
    }

    // These two vary the map, which the table above keeps fixed: one has a column too many, the
    // other a row too many.
    EXPECT_EQ(message_of(img, Value::zeros(256, 4), Value::text(old_png)),
              "colour map is not an N-by-3 real double matrix");
    EXPECT_EQ(message_of(img, Value::zeros(257, 3), Value::text(old_png)), "colour map has more than 256 rows");
    EXPECT_EQ(dir.listing(), before);
}

// A write that fails part way (the file size limit stands in for a full disk)
// leaves the older image whole and no temporary file behind.
TEST(ImageFile, AWriteFailingPartWayKeepsTheOlderImage) {
    ScratchDir dir;
    const Value map = full_colormap();
    // Noise hardly compresses, so 60000 pixels of it need far more than the 4096 bytes allowed
    // below in each format. A regular pattern might fit and the write would succeed.
    std::vector<std::uint8_t> noise(300 * 200);
    std::uint32_t x = 12345;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    const Value big = Value::from_vector<std::uint8_t>(Dims(300, 200), std::move(noise));
    for (const char* name : {"old.png", "old.gif", "old.tif"}) {
        imwrite(index_image(2, 2), map, dir / name);
    }
    const auto before = dir.listing();

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
    // ignored, the write call fails with an error that the encoder can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are collected and checked after the limit is back, because a failing expectation may
    // itself have to write to a file. A write that succeeds also adds an entry, which keeps the
    // positions in line with the three names.
    std::vector<std::string> messages;
    for (const char* name : {"old.png", "old.gif", "old.tif"}) {
        try {
            imwrite(big, map, dir / name);
            messages.push_back("no failure");
        } catch (const EngineError& e) {
            messages.push_back(e.message());
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // The / binds tighter than +, so the path is joined before the message is put together.
    EXPECT_EQ(messages[0], "cannot write '" + dir / "old.png" + "': File too large");
    EXPECT_EQ(messages[1], "cannot write '" + dir / "old.gif" + "': File too large");
    // Only the start of the message is compared: rfind with position 0 finds the prefix at the
    // very beginning or not at all.
    EXPECT_EQ(messages[2].rfind("TIFF encoder failed: ", 0), 0u) << messages[2];
    EXPECT_EQ(dir.listing(), before);
}

}  // namespace
}  // namespace halqon::runtime
