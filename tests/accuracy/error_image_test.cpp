/*
 * Checks the error heatmap of a client down to single pixels and status rows, and the reading of
 * floor images it depends on. In the ErrorImage tests a record from client goes through draw,
 * which writes a PNG named after the MAC; written reads that file back and pixel picks out one
 * colour. Records with the same MAC overwrite the same file, so written must directly follow the
 * draw it checks. One test runs the whole log request instead of the drawing step alone. The
 * FloorImage tests need no drawing: they write files in several formats and compare the decoded
 * values, class and size.
 */
#include "accuracy/generate_error_dist_heatmap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <functional>

#include <png.h>

#include "accuracy/get_rgb_image.hpp"
#include "accuracy/parse_accuracy_log_impl.hpp"
#include "accuracy_test_support.hpp"
#include "runtime/image_read.hpp"

namespace halqon::accuracy {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using test::TempDir;

Value T(const std::string& s) { return Value::text(s); }

// A client held at (40, 20) on floor 1, every sample computed at (x, y) on floor `fid`.
LogRecord client(double x, double y, double fid, std::vector<double> wt, const std::string& mac = "00:1a:2b") {
    LogRecord r;
    // The weights decide the number of samples; the other columns are filled to the same length.
    const std::size_t n = wt.size();
    r.MAC.assign(n, mac);
    r.time.assign(n, "t");
    r.AFID.assign(n, 1);
    r.AX.assign(n, 40);
    r.AY.assign(n, 20);
    r.FID.assign(n, fid);
    r.X.assign(n, x);
    r.Y.assign(n, y);
    r.dstatus.assign(n, 1);
    r.alys_MSE.assign(n, 0);
    r.alys_wt = std::move(wt);
    // The span is the sum of the weights, so a weight divided by it is that sample's share of the
    // test. Tests that need another total overwrite it afterwards.
    for (double w : r.alys_wt) r.span += w;
    return r;
}

// The channels are int rather than bytes so that a failure prints numbers instead of characters,
// and so that they can be compared with rounded results.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// Pixels are stored column by column, one full plane per channel. In a 301 x 301 image, pixel
// (151, 151) is element 150 + 301 * 150 = 45300 of the first plane, and its green value lies 90601
// elements further on. The position is not range-checked, so tests assert the image size first.
Rgb pixel(const runtime::ImageData& img, std::size_t row, std::size_t col) {  // 1-based
    const auto v = img.pixels.view<std::uint8_t>();
    const std::size_t plane = img.pixels.rows() * img.pixels.cols();
    const std::size_t at = (row - 1) + img.pixels.rows() * (col - 1);
    return {v[at], v[at + plane], v[at + 2 * plane]};
}

// Each test gets its own temporary directory with an images folder and a white floor.
class ErrorImage : public ::testing::Test {
protected:
    void SetUp() override {
        // The generator does not create this folder; without it the drawing ends in status row 13.
        std::filesystem::create_directories(dir / "images");
        // At the default floor size of 100 by 50 units, 1000 x 500 pixels make 10 pixels per unit.
        // With the floor starting at canvas pixel 250, the held location (40, 20) falls at column
        // 250 + 400 = 650 and row 250 + 200 = 450.
        test::write_png(dir / "floor.png", 500, 1000, 3, std::vector<std::uint8_t>(500 * 1000 * 3, 255));
    }
    // Width and length are in the units of the log, and the floor name is relative to the test's
    // directory. The status table starts empty on each call, so the returned rows belong to this
    // drawing alone.
    StatusTable draw(const LogRecord& rec, double width = 100, double length = 50,
                     const std::string& floor = "floor.png") {
        StatusTable status;
        generate_error_dist_heatmap(dir.path(), rec, rec.span, T(dir / floor), width, length, kErrorImageColormap,
                                    status);
        return status;
    }
    // The default name is the one that the default MAC of client produces.
    runtime::ImageData written(const std::string& name = "Acc-00-1a-2b.png") {
        return runtime::imread(dir / ("images/" + name));
    }
    TempDir dir;
};

TEST_F(ErrorImage, WithoutLocationShowsTheFadedFloorAroundTheCross) {
    // Every sample on another floor: no coloured area.
    const StatusTable status = draw(client(12.4, 30, 2, {1, 0}));
    EXPECT_TRUE(status.rows.empty());
    const runtime::ImageData img = written();
    // The window reaches 150 pixels to each side of the cross's centre: canvas rows 300..600 and
    // columns 500..800. Output pixel (1, 1) is therefore canvas (300, 500), which gives the
    // offsets 299 and 499 below.
    ASSERT_EQ(img.pixels.dims(), (Dims{301, 301, 3}));
    // Fading maps a floor value v to 186 + 0.25 * v, so white becomes 186 + 63.75 = 249.75.
    EXPECT_EQ(pixel(img, 1, 1), (Rgb{250, 250, 250}));  // faded white, 249.75 rounded
    // Canvas (450, 650) is the cross's centre: output (151, 151).
    EXPECT_EQ(pixel(img, 151, 151), (Rgb{92, 64, 51}));
    // Horizontal bar: canvas columns 625..675, rows 448..452.
    EXPECT_EQ(pixel(img, 448 - 299, 625 - 499), (Rgb{92, 64, 51}));
    // Column 624 is one pixel left of the bar.
    EXPECT_EQ(pixel(img, 448 - 299, 624 - 499), (Rgb{250, 250, 250}));
    EXPECT_EQ(pixel(img, 447 - 299, 650 - 499), (Rgb{92, 64, 51}));  // vertical bar, rows 425..475
    // Row 447 is just above the horizontal bar and column 647 just left of the vertical one, so
    // the floor shows through.
    EXPECT_EQ(pixel(img, 447 - 299, 647 - 499), (Rgb{250, 250, 250}));
}

TEST_F(ErrorImage, AllTimeAtOneNodeColoursItsPixelsAndSetsTheWindow) {
    // The location (12.4, 30) is counted at the node (10, 30). The weights 3 and 0 give a span of
    // 3, so that node holds 100 percent of the time and gets the top class.
    const StatusTable status = draw(client(12.4, 30, 1, {3, 0}));
    EXPECT_TRUE(status.rows.empty());
    const runtime::ImageData img = written();
    // Canvas rows 300..800 and columns 200..800.
    ASSERT_EQ(img.pixels.dims(), (Dims{501, 601, 3}));
    // Worked out, red is 49.95 + 102.4 = 152.35 and the other two channels are 49.95, rounded to
    // 152 and 50.
    const Rgb dark{152, 50, 50};  // 0.2 * 249.75 + 0.8 * (128, 0, 0)
    // Canvas columns 326..375 and rows 526..575 have class 7.
    EXPECT_EQ(pixel(img, 526 - 299, 326 - 199), dark);
    EXPECT_EQ(pixel(img, 575 - 299, 375 - 199), dark);
    // These three pixels lie just above, just left of and diagonally beyond the block, so a block
    // shifted or enlarged by one pixel fails here.
    EXPECT_EQ(pixel(img, 525 - 299, 326 - 199), (Rgb{250, 250, 250}));
    EXPECT_EQ(pixel(img, 526 - 299, 325 - 199), (Rgb{250, 250, 250}));
    EXPECT_EQ(pixel(img, 576 - 299, 376 - 199), (Rgb{250, 250, 250}));
    // The margin left of the floor (canvas columns below 250) is white.
    EXPECT_EQ(pixel(img, 1, 1), (Rgb{255, 255, 255}));
}

// Every pixel of the window against the drawing rules, over floors whose pixel
// values vary: an 8-bit RGB floor and an indexed grey one (read as doubles).
TEST_F(ErrorImage, EveryWindowPixelFollowsFadeBlendAndCross) {
    const std::size_t H = 500, W = 1000;
    auto rgb_at = [](std::size_t i, std::size_t j) {  // floor pixel, 1-based
        // The channels depend differently on row and column, so swapped axes, swapped channels or
        // a shift by one pixel change the colours. Pixel (2, 3) is (17, 11, 6).
        return Rgb{static_cast<int>((7 * i + j) % 256), static_cast<int>((i + 3 * j) % 256),
                   static_cast<int>((i * j) % 256)};
    };
    auto grey_at = [](std::size_t i, std::size_t j) {
        const int v = static_cast<int>((i + j) % 256);
        return Rgb{v, v, v};
    };
    std::vector<std::uint8_t> rgb, grey, palette;
    for (std::size_t i = 1; i <= H; ++i) {
        for (std::size_t j = 1; j <= W; ++j) {
            const Rgb c = rgb_at(i, j);
            // Rows are the outer loop, which gives the row-major order that the PNG writers
            // expect.
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                   static_cast<std::uint8_t>(c.b)});
            grey.push_back(static_cast<std::uint8_t>(grey_at(i, j).r));
        }
    }
    // Entry v of the palette is the grey (v, v, v), so an index is also its grey value and both
    // floors can be checked by the same formula.
    for (int v = 0; v < 256; ++v) palette.insert(palette.end(), 3, static_cast<std::uint8_t>(v));
    test::write_png(dir / "rgb.png", H, W, 3, rgb);
    test::write_png_indexed(dir / "grey.png", H, W, grey, palette);

    const std::vector<std::pair<std::string, std::function<Rgb(std::size_t, std::size_t)>>> floors = {
        {"rgb.png", rgb_at}, {"grey.png", grey_at}};
    for (const auto& [name, floor_at] : floors) {
        SCOPED_TRACE(name);
        // The record is that of the previous test, so the window again starts at canvas (300, 200)
        // and the coloured block is at the same place. Both floors write to the same file, each
        // read back before the next is drawn.
        EXPECT_TRUE(draw(client(12.4, 30, 1, {3, 0}), 100, 50, name).rows.empty());
        const runtime::ImageData img = written();
        ASSERT_EQ(img.pixels.dims(), (Dims{501, 601, 3}));
        std::size_t wrong = 0;
        for (std::size_t oi = 1; oi <= 501; ++oi) {
            for (std::size_t oj = 1; oj <= 601; ++oj) {
                const std::size_t r = oi + 299, c = oj + 199;  // canvas pixel
                // The cross is tested first because it covers both the floor and the coloured
                // block.
                const bool cross = (r >= 448 && r <= 452 && c >= 625 && c <= 675) ||
                                   (r >= 425 && r <= 475 && c >= 648 && c <= 652);
                Rgb want{92, 64, 51};
                if (!cross) {
                    // Floor pixel (i, j) lies at canvas (249 + i, 249 + j).
                    const bool on_floor = r >= 250 && r < 750 && c >= 250 && c < 1250;
                    // Off the floor the black placeholder has no effect, since the base there is
                    // 255 whatever the value.
                    const Rgb p = on_floor ? floor_at(r - 249, c - 249) : Rgb{};
                    auto one = [&](int value, double colour) {
                        // The margin is pure white and does not go through the fade.
                        const double base = on_floor ? 186 + 0.25 * value : 255;
                        const bool dark = r >= 526 && r <= 575 && c >= 326 && c <= 375;
                        // Rounding happens once, after the blend. A red floor value of 100 fades
                        // to 211 and inside the block becomes 42.2 + 102.4 = 144.6, so 145 is
                        // expected.
                        return static_cast<int>(std::lround(dark ? 0.2 * base + 0.8 * colour : base));
                    };
                    want = {one(p.r, 128), one(p.g, 0), one(p.b, 0)};
                }
                // The counter is evaluated only on a mismatch, so it counts each wrong pixel while
                // just the first five are printed.
                if (!(pixel(img, oi, oj) == want) && wrong++ < 5) {
                    ADD_FAILURE() << "output pixel " << oi << "," << oj << ": " << pixel(img, oi, oj) << " not " << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(ErrorImage, SharesGiveClassesAtTheirLowerBounds) {
    // Six nodes along x with shares 0, 20, 40 (and the rest); check the class colours.
    struct Case {
        double share;
        Rgb colour;
    };
    // Blends a class colour over the faded white floor, rounded once: 206 gives 49.95 + 164.8 =
    // 214.75, so 215.
    auto blend = [](double c) { return static_cast<int>(std::lround(0.2 * 249.75 + 0.8 * c)); };
    // The shares from 20 up are the exact lower bounds of their classes, so each must already show
    // the colour of the class it opens. A share of 0 leaves the faded floor uncoloured.
    const std::vector<Case> cases = {{0, {250, 250, 250}},
                                     {20, {blend(0), blend(206), blend(209)}},
                                     {40, {blend(69), blend(139), blend(116)}},
                                     {60, {blend(205), blend(129), blend(98)}},
                                     {80, {blend(255), blend(127), blend(0)}},
                                     {90, {blend(128), blend(0), blend(0)}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        // The node at (10, 30) gets `share` percent; the rest of the time is on another floor.
        LogRecord rec = client(12.4, 30, 1, {c.share, 100 - c.share, 0});
        // Moving the second sample to floor 2 takes its weight away from the node but leaves it in
        // the span, which stays 100, so the first weight is the share in percent.
        rec.FID[1] = 2;
        draw(rec);
        // This is the top left pixel of the node's block.
        EXPECT_EQ(pixel(written(), 526 - 299, 326 - 199), c.colour);
    }
}

// Shares of whole seconds, as a log gives them, at each class bound and one
// second either side: the bound itself belongs to the class above it.
TEST_F(ErrorImage, ExactSharesOfWholeSecondsMeetTheirBounds) {
    auto blend = [](int c) { return static_cast<int>(std::lround(0.2 * 249.75 + 0.8 * c)); };
    // Class 1 has no colour of its own and shows the faded floor. The others take the colormap row
    // with their number, counted from 1, hence cls - 1.
    auto colour = [&](int cls) {
        if (cls == 1) return Rgb{250, 250, 250};
        const auto& row = kErrorImageColormap[static_cast<std::size_t>(cls - 1)];
        return Rgb{blend(static_cast<int>(row[0])), blend(static_cast<int>(row[1])), blend(static_cast<int>(row[2]))};
    };
    // Each pair is a lower bound in percent and the class that starts there.
    const std::vector<std::pair<int, int>> bounds = {{0, 1}, {20, 3}, {40, 4}, {60, 5}, {80, 6}, {90, 7}};
    // Each total gives a whole number of seconds at each bound, so the integer division below is
    // exact: 90 percent of 250 is 225.
    for (const int total : {50, 250, 500, 1500, 3000}) {  // 50 reports 1, 5, 10, 30 or 60 s apart
        for (const auto& [percent, cls] : bounds) {
            for (const int shift : {-1, 0, 1}) {
                const int secs = percent * total / 100 + shift;
                // Only the bound 0 with shift -1 comes out negative.
                if (secs < 0) continue;
                SCOPED_TRACE(std::to_string(total) + " s, " + std::to_string(percent) + " % + " +
                             std::to_string(shift) + " s");
                // The node at (10, 30) holds `secs`; the rest of the test is on another floor.
                LogRecord rec = client(12.4, 30, 1, {secs / 86400.0, (total - secs) / 86400.0, 0});
                rec.FID[1] = 2;
                // The exact total replaces the sum made by client, because adding two fractions of
                // a day may differ from total / 86400 in the last bits and move a share off its
                // bound.
                rec.span = total / 86400.0;
                draw(rec);
                // One second below a bound belongs to the class before it, the bound and one
                // second above to its own. For 50 s and 20 percent, 9 s gives class 2, while 10
                // and 11 s give class 3. Zero is the exception: class 1 is only the empty share,
                // so a single second already gives class 2.
                const int expected = shift >= 0 ? (percent == 0 && shift == 1 ? 2 : cls) : cls - 1;
                EXPECT_EQ(pixel(written(), 526 - 299, 326 - 199), colour(expected));
            }
        }
    }
}

TEST_F(ErrorImage, ProblemsBecomeStatusRows) {
    LogRecord moved = client(12, 30, 1, {1, 0});
    // One sample held 1.5 away from the other counts as a move, while the difference of 1 in the
    // next case is still accepted.
    moved.AX[1] = 41.5;
    EXPECT_EQ(draw(moved).rows.at(0),
              (std::pair<std::string, std::string>{
                  "parse_accuracy_log_impl11:system",
                  "Actual location of 00:1a:2b changed during accuracy test. Cannot generate error heatmap."}));
    LogRecord nudged = client(12, 30, 1, {1, 0});
    nudged.AX[1] = 41;
    EXPECT_TRUE(draw(nudged).rows.empty());

    LogRecord outside = client(12, 30, 1, {1, 0});
    // Both samples are changed together, so the client has not moved and the location alone causes
    // the refusal.
    outside.AX.assign(2, -25);  // exactly on the margin
    EXPECT_EQ(draw(outside).rows.at(0).first, "parse_accuracy_log_impl12:system");
    // A floor of zero width is reported with the same code as a location too far outside.
    EXPECT_EQ(draw(client(12, 30, 1, {1, 0}), 0, 50).rows.at(0).first, "parse_accuracy_log_impl12:system");

    // The suffix says PNG but the content does not, so the failure comes from reading the file.
    test::write_text(dir / "bad.png", "not an image");
    EXPECT_EQ(draw(client(12, 30, 1, {1, 0}), 100, 50, "bad.png").rows.at(0),
              (std::pair<std::string, std::string>{"parse_accuracy_log_impl14:system",
                                                   "Could not read floor image: " + dir / "bad.png" +
                                                       " . Check image file/format."}));

    // The drawing itself succeeds here; only the target folder is gone, so the message names the
    // file that could not be written.
    std::filesystem::remove_all(dir / "images");
    EXPECT_EQ(draw(client(12, 30, 1, {1, 0})).rows.at(0),
              (std::pair<std::string, std::string>{"parse_accuracy_log_impl13:system",
                                                   "Could not write error heatmap image of 00:1a:2b in " + dir.path() +
                                                       "/images/Acc-00-1a-2b.png"}));

    // A floor image of a few pixels leaves no margin: the step fails.
    std::filesystem::create_directories(dir / "images");
    test::write_png(dir / "tiny.png", 1, 1, 3, {0, 0, 0});
    StatusTable status;
    // The generator is called directly because draw would lose its status table when the exception
    // passes through. The table must still be empty afterwards.
    EXPECT_THROW(generate_error_dist_heatmap(dir.path(), client(12, 30, 1, {1, 0}), 1, T(dir / "tiny.png"), 100, 50,
                                             kErrorImageColormap, status),
                 runtime::EngineError);
    EXPECT_TRUE(status.rows.empty());
}

TEST_F(ErrorImage, FileNamesFromTheMacStayInTheImagesDirectory) {
    // Trailing blanks of the MAC are dropped and colons become dashes.
    EXPECT_EQ(error_image_file_name("00:1a:2b:3c:4d:5e  "), "Acc-00-1a-2b-3c-4d-5e.png");
    // Slashes become dashes too, so the name holds no path separator; the dots may stay.
    EXPECT_EQ(error_image_file_name("../../x"), "Acc-..-..-x.png");
    // The explicit length keeps the zero byte inside the string; built from the literal alone, it
    // would end after the a.
    EXPECT_EQ(error_image_file_name(std::string("a\0b", 3)), "Acc-a-b.png");
    draw(client(12, 30, 1, {1, 0}, "../../x"));
    EXPECT_TRUE(std::filesystem::exists(dir / "images/Acc-..-..-x.png"));
}

TEST_F(ErrorImage, TheRequestDrawsOneImagePerFile) {
    std::filesystem::create_directories(dir / "logs");
    test::write_text(dir / "logs/rf-1", test::kSampleLog);
    AccuracyLogResult r = parse_accuracy_log_impl(T(dir.path()), Value::scalar(3), T(dir / "floor.png"),
                                                  Value::row({100, 50}), Value::scalar(1), Value::scalar(0));
    EXPECT_TRUE(r.status.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "images/Acc-00-1a-2b-3c-4d-5e.png"));
    // A floor size of one element fails the step, and the file still counts.
    {
        // The override lives only in this block, around the one call that passes a floor size of a
        // single element.
        test::InputChecking off(false);
        r = parse_accuracy_log_impl(T(dir.path()), Value::scalar(3), T(dir / "floor.png"), Value::scalar(100),
                                    Value::scalar(1), Value::scalar(0));
    }
    ASSERT_EQ(r.status.rows(), 1u);
    EXPECT_EQ(r.status.cell_at(0).to_string(), "parse_accuracy_log_impl09:system");
    EXPECT_EQ(r.status.cell_at(1).to_string(), "Could not creat error heatmap image for file " + dir / "logs/rf-1");
    // The percentage is still computed, although the image of this file failed.
    EXPECT_DOUBLE_EQ(r.accuracy_percentage.scalar_value(), 40);

    // An unreadable floor image: one row 14 for each file that gets that far,
    // the moved client its row 11 instead.
    test::write_text(dir / "logs/rf-2", test::kSampleLog);
    std::string moved = test::kSampleLog;
    // The pattern is 9 characters long, and only its first occurrence is replaced. The first
    // sample is then held at x = 45 and the others at 40, which is more than the accepted
    // difference.
    moved.replace(moved.find(",1,40,20,"), 9, ",1,45,20,");
    test::write_text(dir / "logs/rf-3", moved);
    test::write_text(dir / "bad.png", "not an image");
    r = parse_accuracy_log_impl(T(dir.path()), Value::scalar(3), T(dir / "bad.png"), Value::row({100, 50}),
                                Value::scalar(1), Value::scalar(0));
    // The rows follow the order of the files rf-1, rf-2 and rf-3. The moved client reports only
    // its move, not the unreadable floor as well.
    ASSERT_EQ(r.status.rows(), 3u);
    EXPECT_EQ(r.status.cell_at(0).to_string(), "parse_accuracy_log_impl14:system");
    EXPECT_EQ(r.status.cell_at(1).to_string(), "parse_accuracy_log_impl14:system");
    EXPECT_EQ(r.status.cell_at(2).to_string(), "parse_accuracy_log_impl11:system");
    // There is one value for each of the three files, so a failed image does not remove a file's
    // numbers.
    EXPECT_EQ(r.alys_MSE90.numel(), 3u);
}

TEST(FloorImage, PixelFormsBecomeRgbOnTheByteScale) {
    TempDir d;
    // One 1 x 2 image: how to write it, the class expected after reading, and the colours of its
    // two pixels.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;
        ClassId cls;
        std::vector<double> first_pixel_rgb;
        std::vector<double> last_pixel_rgb;
    };
    // For 16-bit files the values of the image decide the scale: {0, 269} comes back unchanged,
    // even beyond 255, while {65535, 270} is multiplied by 255 / 65535, so 270 becomes about 1.05.
    // Grey values are repeated in three channels, alpha is dropped, and indexed pixels come as
    // doubles taken from the palette, where index 1 is white.
    const std::vector<Case> cases = {
        {"16-bit, top 269", [](auto p) { test::write_png16(p, 1, 2, {0, 269}); }, ClassId::Double, {0, 0, 0},
         {269, 269, 269}},
        {"16-bit, top 270", [](auto p) { test::write_png16(p, 1, 2, {65535, 270}); }, ClassId::Double,
         {255, 255, 255}, {270 * 255.0 / 65535, 270 * 255.0 / 65535, 270 * 255.0 / 65535}},
        {"16-bit zeros", [](auto p) { test::write_png16(p, 1, 2, {0, 0}); }, ClassId::Double, {0, 0, 0}, {0, 0, 0}},
        {"8-bit grey", [](auto p) { test::write_png(p, 1, 2, 1, {7, 200}); }, ClassId::UInt8, {7, 7, 7},
         {200, 200, 200}},
        {"1-bit", [](auto p) { test::write_png1(p, 1, 2, {0, 1}); }, ClassId::UInt8, {0, 0, 0}, {255, 255, 255}},
        {"indexed black and white",
         [](auto p) { test::write_png_indexed(p, 1, 2, {1, 0}, {0, 0, 0, 255, 255, 255}); }, ClassId::Double,
         {255, 255, 255}, {0, 0, 0}},
        {"RGBA", [](auto p) { test::write_png_rgba(p, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}); }, ClassId::UInt8, {1, 2, 3},
         {5, 6, 7}},
        {"RGB", [](auto p) { test::write_png(p, 1, 2, 3, {1, 2, 3, 4, 5, 6}); }, ClassId::UInt8, {1, 2, 3},
         {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, each overwriting the file of the one before.
        const std::string path = d / "img.png";
        c.write(path);
        const Value img = get_rgb_image(path);
        ASSERT_EQ(img.dims(), (Dims{1, 2, 3}));
        EXPECT_EQ(img.class_id(), c.cls);
        for (std::size_t k = 0; k < 3; ++k) {
            // In a 1 x 2 x 3 array the two pixels of channel k are neighbours, so channel 1 has
            // the first pixel at element 2 and the last at 3.
            EXPECT_DOUBLE_EQ(img.number_at(2 * k), c.first_pixel_rgb[k]);
            EXPECT_DOUBLE_EQ(img.number_at(2 * k + 1), c.last_pixel_rgb[k]);
        }
    }
    // An index beyond the map fails the read; other channel counts pass unchanged.
    EXPECT_THROW(rgb_from_pixels(Value::from_vector<std::uint8_t>(Dims(1, 1), {2}), Value::zeros(2, 3)),
                 runtime::EngineError);
    const Value two = Value::zeros(ClassId::UInt8, Dims{1, 1, 2});
    EXPECT_EQ(rgb_from_pixels(two, Value()).dims(), (Dims{1, 1, 2}));
    test::write_text(d / "text.png", "hello");
    EXPECT_THROW(get_rgb_image(d / "text.png"), runtime::EngineError);
    EXPECT_THROW(get_rgb_image(d / "missing.png"), runtime::EngineError);
}

TEST(FloorImage, JpegGifAndTiffByTheirFirstBytes) {
    TempDir d;
    // Here at is the pixel's zero-based element in the first plane, and the other channels follow
    // one plane apart. A tolerance of 0 asks for exact values, as the lossless formats allow.
    auto near = [](const Value& img, std::size_t at, std::vector<double> rgb, double tol) {
        const std::size_t plane = img.rows() * img.cols();
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(img.number_at(at + k * plane), rgb[k], tol) << "channel " << k;
    };
    // JPEG is lossy: solid 8x8 blocks, compared within a few steps.
    auto solid = [](std::size_t n, std::vector<std::uint8_t> px) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), px.begin(), px.end());
        return out;
    };
    // JPEG transforms blocks of 8 x 8 samples, so an image of one solid block has no edges that
    // compression could blur.
    test::write_jpeg(d / "rgb.jpg", 8, 8, 3, solid(64, {10, 200, 60}));
    test::write_jpeg(d / "grey.jpg", 8, 8, 1, solid(64, {77}));
    test::write_jpeg(d / "cmyk.jpg", 8, 8, 4, solid(64, {30, 90, 150, 210}));
    for (const auto& [name, rgb] : std::vector<std::pair<std::string, std::vector<double>>>{
             {"rgb.jpg", {10, 200, 60}}, {"grey.jpg", {77, 77, 77}}, {"cmyk.jpg", {30, 90, 150}}}) {
        SCOPED_TRACE(name);
        const Value img = get_rgb_image(d / name);
        ASSERT_EQ(img.dims(), (Dims{8, 8, 3}));
        EXPECT_EQ(img.class_id(), ClassId::UInt8);
        // Element 63 is the last pixel, row 8 and column 8.
        near(img, 63, rgb, 3);
    }
    // The CMYK channels come as they are stored, the fourth one dropped.
    EXPECT_EQ(runtime::imread(d / "cmyk.jpg").pixels.dims(), (Dims{8, 8, 4}));

    // GIF, stored in row order and interlaced: row r has colour r % 4.
    const std::vector<std::uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::vector<std::uint8_t> indices;
    // Neighbouring rows differ in colour, so rows left in stored order are noticed: in an
    // interlaced file the second stored row is row 8 with colour 0, while row 1 needs colour 1.
    for (std::size_t r = 0; r < 11; ++r) indices.insert(indices.end(), 3, static_cast<std::uint8_t>(r % 4));
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced);
        test::write_gif(d / "floor.gif", 11, 3, indices, palette, interlaced);
        const Value img = get_rgb_image(d / "floor.gif");
        ASSERT_EQ(img.dims(), (Dims{11, 3, 3}));
        for (std::size_t r = 0; r < 11; ++r) {
            const std::size_t c = r % 4;
            // The offset 11 * 2 selects the third and last column of the row.
            near(img, r + 11 * 2, {palette[3 * c] * 1.0, palette[3 * c + 1] * 1.0, palette[3 * c + 2] * 1.0}, 0);
        }
    }

    test::write_tiff(d / "floor.tif", 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    const Value tif = get_rgb_image(d / "floor.tif");
    ASSERT_EQ(tif.dims(), (Dims{2, 3, 3}));
    near(tif, 0, {1, 2, 3}, 0);
    near(tif, 1, {10, 11, 12}, 0);  // row 2, column 1
    // Element 5 is row 2, column 3: 1 + 2 * 2.
    near(tif, 5, {16, 17, 18}, 0);
}

// The limit is 67108864 pixels and both images claim 100000000. Neither file holds its full pixel
// data, so an error that names the limit shows that the size was checked before decoding.
TEST(FloorImage, ImagesBeyondTwoToTheTwentySixPixelsAreRefusedUndecoded) {
    // A GIF that claims a 10000 x 10000 frame and holds no pixel data.
    static const char kGif[] =
        "GIF89a\x01\x00\x01\x00\x80\x00\x00"
        "\x00\x00\x00\xff\xff\xff"
        ",\x00\x00\x00\x00\x10\x27\x10\x27\x00\x02\x00;";
    // The length is given because the data contains zero bytes; the subtraction drops the
    // terminator that the literal adds.
    const std::string gif(kGif, sizeof kGif - 1);
    // A PNG of 10000 x 10000 pixels cut off after its first rows.
    TempDir d;
    {
        std::FILE* f = std::fopen((d / "big.png").c_str(), "wb");
        ASSERT_TRUE(f);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 10000, 10000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // One row is 10000 pixels of 3 bytes.
        std::vector<png_byte> row(30000);
        std::uint32_t x = 1;
        // Pseudo-random bytes hardly compress, so two rows are enough to push data out to the
        // file. The unsigned arithmetic wraps by definition, which makes the row the same on each
        // run.
        for (png_byte& b : row) b = static_cast<png_byte>((x = x * 1664525u + 1013904223u) >> 24);
        for (int r = 0; r < 2; ++r) png_write_row(png, row.data());  // past zlib's buffer: IDAT chunks
        // The writer is destroyed without png_write_end, which leaves the file without its
        // remaining rows and closing chunk.
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    }
    for (const auto& [name, call] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"gif", [&] { runtime::imread_bytes(gif); }}, {"png", [&] { runtime::imread(d / "big.png"); }}}) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const runtime::EngineError& e) {
            // The text is checked because the exception type alone proves little: an unreadable
            // file raises EngineError as well.
            EXPECT_NE(e.message().find("2^26"), std::string::npos) << e.message();
        }
    }
}

}  // namespace
}  // namespace halqon::accuracy
