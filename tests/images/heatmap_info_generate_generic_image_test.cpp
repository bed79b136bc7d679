/*
 * Draws the best-AP index image from small hand-made records and compares the returned index
 * matrix, the PNG read back from a scratch directory, and the identifier and text of raised
 * errors. Most tests build records with heatmap_info(), run them through draw() and flatten the
 * result with rows_of(). Heatmaps are indexed x first (rows are x, columns are y), while the image
 * is y first, so expected matrices look transposed against the maps. Error texts are part of the
 * contract here: a changed wording, number format or order of checks breaks these tests.
 */
#include "images/heatmap_info_generate_generic_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "image_records.hpp"
#include "images/heatmap_elements.hpp"
#include "runtime/image_read_back.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using test::ScratchDir;
using namespace test_records;

Value T(const std::string& s) { return Value::text(s); }

Value filled(std::size_t rows, std::size_t cols, double v) { return Value::filled(Dims(rows, cols), v); }

// Supplies the arguments a test does not care about. The default colormap has four black rows, so
// tests that look at colours must pass their own. The extent is in feet, x before y, and becomes a
// 1xN row.
GenericImageResult draw(const Value& info, std::vector<double> extent, const Value& filename = T(""),
                        const Value& colormap = Value::zeros(4, 3), const Value& budget = {}) {
    return heatmap_info_generate_generic_image(info, filename, Value::row(extent), colormap, budget);
}

// generic_image_yx as rows of whole numbers, row 1 (lowest y) first.
std::vector<std::vector<double>> rows_of(const Value& image) {
    // Values are stored column by column, so element (r, c) sits at r + c * rows. In a 3 x 4 image
    // the second pixel of the first row is number 3, not number 1.
    std::vector<std::vector<double>> out(image.rows(), std::vector<double>(image.cols()));
    for (std::size_t r = 0; r < image.rows(); ++r)
        for (std::size_t c = 0; c < image.cols(); ++c) out[r][c] = image.number_at(r + c * image.rows());
    return out;
}

TEST(GenericImage, WithoutMapsIsOnePixelOfIndexZero) {
    ScratchDir dir;
    // Two ways of having nothing to draw: no records, or one record whose heatmap has no rows. The
    // second record carries bin 2 and index 5, yet the result below must still show bin 1 and
    // index 0, so neither value may leak from an empty map.
    for (const Value& info : {heatmap_info({}), heatmap_info({{0, 0, 0, 2, Value::zeros(0, 3), 0, 5}})}) {
        const GenericImageResult r = draw(info, {40, 30}, T(dir / "a.png"));
        EXPECT_TRUE(r.generic_image_yx.identical(Value::scalar(0)));
        EXPECT_TRUE(r.bin_ft.identical(Value::scalar(1)));
        // The requested extent comes back unchanged although the image is a single pixel, so the
        // pixel count times bin_ft does not give the extent in this case.
        EXPECT_EQ(r.image_size_xy_ft.to_doubles(), (std::vector<double>{40, 30}));
        const test::IndexedImage file = test::read_png(dir / "a.png");
        EXPECT_EQ(file.rows * file.cols, 1u);
        EXPECT_EQ(file.indices[0], 0);
    }
}

// Maps are compared after correction by ap_tx_power_dbm minus heatmap_tx_power_dbm. For map c that
// is -62 + (13 - 10) = -59, which beats -60, while a and b keep -60 and tie. The tie at x 1, y 0
// goes to index 2 because b comes later in the array, so reordering the records changes the
// picture. Pixels without a map stay 0.
TEST(GenericImage, StrongestCorrectedMapWinsAndTiesGoToTheLaterAp) {
    // A 4 x 3 ft floor at 1 ft. Map a covers x 0..2, map b x 1..3 with equal
    // values, map c (+3 dB over its map) only the pixel x 3, y 0.
    const Value info = heatmap_info({
        {10, 0, 0, 1, filled(2, 2, -60), 10, 1},
        {10, 1, 0, 1, filled(2, 2, -60), 10, 2},
        {13, 3, 0, 1, filled(1, 1, -62), 10, 3},  // -59 beats -60
    });
    const GenericImageResult r = draw(info, {4, 3});
    EXPECT_EQ(rows_of(r.generic_image_yx), (std::vector<std::vector<double>>{{1, 2, 2, 3}, {1, 2, 2, 0}, {0, 0, 0, 0}}));
    EXPECT_EQ(r.generic_image_yx.class_id(), ClassId::Double);
    EXPECT_EQ(r.image_size_xy_ft.to_doubles(), (std::vector<double>{4, 3}));
}

// A map's first pixel is its start divided by the bin. The first map has 4 rows from x = -2 and 3
// columns from y = -1, so only its last two rows and last two columns land in the image. The
// others have a stronger -40, so one pixel drawn too far would show up as index 2, 3 or 4.
TEST(GenericImage, MapsAreCutToTheImage) {
    const Value info = heatmap_info({
        {0, -2, -1, 1, filled(4, 3, -50), 0, 1},  // partly outside: covers x 0..2, y 0..2
        {0, 3, 0, 1, filled(2, 2, -40), 0, 2},    // touches x = 3 only
        {0, 10, 10, 1, filled(2, 2, -40), 0, 3},  // outside
        {0, 0, -2, 1, filled(3, 2, -40), 0, 4},   // touches y = 0 only
    });
    EXPECT_EQ(rows_of(draw(info, {3, 3}).generic_image_yx),
              (std::vector<std::vector<double>>{{1, 1, 0}, {1, 1, 0}, {0, 0, 0}}));
}

TEST(GenericImage, MarkedBinsCompeteWithTheirRssi) {
    // -100 dBm marked (stored 28) loses to -90 unmarked; where every map is
    // marked, the stronger RSSI still wins.
    Value a = Value::row({28, 40});
    // A marked bin is stored 128 higher than its RSSI: 28 means -100 and 40 means -88. For y = 0,
    // -100 loses to -90 and index 2 wins. For y = 1, 40 and 30 mean -88 and -98, so index 1 wins.
    // Comparing stored numbers directly would give index 1 in both pixels.
    Value b = Value::row({-90, 30});
    const Value info = heatmap_info({{0, 0, 0, 1, a.reshaped(Dims(1, 2)), 0, 1},
                                     {0, 0, 0, 1, b.reshaped(Dims(1, 2)), 0, 2}});
    EXPECT_EQ(rows_of(draw(info, {1, 2}).generic_image_yx), (std::vector<std::vector<double>>{{2}, {1}}));
    // int8 maps read the same way.
    Value c = Value::zeros(ClassId::Int8, Dims(1, 1));
    // The same pair in int8: 28 has to be taken back to -100 before the comparison, otherwise it
    // would beat -90 and the result would be 1.
    c.mutable_view<std::int8_t>()[0] = 28;
    Value d = Value::zeros(ClassId::Int8, Dims(1, 1));
    d.mutable_view<std::int8_t>()[0] = -90;
    EXPECT_EQ(rows_of(draw(heatmap_info({{0, 0, 0, 1, c, 0, 1}, {0, 0, 0, 1, d, 0, 2}}), {1, 1}).generic_image_yx),
              (std::vector<std::vector<double>>{{2}}));
}

// The returned matrix and the file differ on purpose. The matrix keeps colormap_idx0 as given,
// including -3 and 1.5, while the file holds bytes: -3 becomes 0 and 1.5 becomes 2. Callers that
// need the exact index must use the matrix.
TEST(GenericImage, FileHoldsTheIndicesAndTheCallersPalette) {
    ScratchDir dir;
    Value colormap = Value::zeros(256, 3);
    // Colormap row r, counted from 0, becomes palette entry r, with columns red, green and blue on
    // a 0 to 255 scale. One channel is set in each of three rows, so a shifted row or swapped
    // channel is visible. The value 300 comes back as 255.
    colormap.mutable_view<double>()(200, 0) = 255;
    colormap.mutable_view<double>()(1, 1) = 300;  // clamped by the writer
    colormap.mutable_view<double>()(255, 2) = 51;
    const Value info = heatmap_info({{0, 0, 0, 1, filled(1, 1, -50), 0, 200},
                                     {0, 1, 0, 1, filled(1, 1, -50), 0, -3},
                                     {0, 2, 0, 1, filled(1, 1, -50), 0, 1.5}});
    const GenericImageResult r = draw(info, {3, 1}, T(dir / "g.png"), colormap);
    EXPECT_EQ(rows_of(r.generic_image_yx), (std::vector<std::vector<double>>{{200, -3, 1.5}}));
    const test::IndexedImage file = test::read_png(dir / "g.png");
    ASSERT_EQ(file.cols, 3u);
    EXPECT_EQ(file.indices, (std::vector<std::uint8_t>{200, 0, 2}));
    ASSERT_EQ(file.palette.size(), 256u);
    EXPECT_EQ(file.palette[200], (std::array<unsigned, 3>{255, 0, 0}));
    EXPECT_EQ(file.palette[1], (std::array<unsigned, 3>{0, 255, 0}));
    EXPECT_EQ(file.palette[255], (std::array<unsigned, 3>{0, 0, 51}));

    // No colour rows: all black.
    draw(info, {3, 1}, T(dir / "black.png"), Value::zeros(0, 3));
    for (const auto& rgb : test::read_png(dir / "black.png").palette) EXPECT_EQ(rgb, (std::array<unsigned, 3>{}));

    // A 1x0 name writes nothing.
    draw(info, {3, 1}, Value::empty_of(ClassId::Char, Dims(1, 0)));
    // Counts the directory entries: g.png and black.png from the two earlier draws. A third entry
    // would mean that the last draw wrote a file after all.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A failed write surfaces under this function's own identifier, ending in 06, instead of an error
// of the image writer.
TEST(GenericImage, WriteFailureIsTheRequestsOwnError) {
    ScratchDir dir;
    const Value info = heatmap_info({{0, 0, 0, 1, filled(1, 1, -50), 0, 1}});
    Failure f = failure_of([&] { draw(info, {1, 1}, T(dir / "no/such/dir.png")); });
    EXPECT_EQ(f.identifier, "heatmap_info_generate_generic_image06:system");
    // Only the start of the message is compared, because the rest depends on the scratch path,
    // including its length in char[1,N].
    EXPECT_EQ(f.message.rfind("Unexpected inability to imwrite image double[1,1] = [1] to char[1,", 0), 0u) << f.message;
    // An image of no pixels is refused by the writer.
    f = failure_of([&] { draw(info, {0, 0}, T(dir / "empty.png")); });
    EXPECT_EQ(f.identifier, "heatmap_info_generate_generic_image06:system");
    EXPECT_TRUE(dir.listing().empty());
}

// Apart from the last case, each one breaks two checks at once, and the expected identifier shows
// which runs first. The order is filename, extent, colormap, budget, so the numbers come out as
// 03, 04, 06, 05 and do not rise. The last case also shows that 256 colormap rows are still
// accepted, where 257 are refused.
TEST(GenericImage, ChecksRaiseInOrder) {
    const Value good = heatmap_info({{0, 0, 0, 1, filled(1, 1, -50), 0, 1}});
    const Value colormap = Value::zeros(2, 3);
    struct Case {
        Value filename, extent, colormap, budget;
        const char* id;
        const char* message;
    };
    const Value empty_name = Value::empty_of(ClassId::Char, Dims(0, 0));
    const Case cases[] = {
        {empty_name, Value::row({1}), colormap, {}, "03", "Unexpected filename: expected string; observed char[0,0]"},
        {T(""), Value::row({1}), Value::zeros(257, 3), {}, "04",
         "Unexpected image_size_xy_ft: expected 1x2 numeric; observed double[1,1] = [1]"},
        {T(""), Value::row({1, 1}), Value::zeros(257, 3), Value::row({1, 2}), "06",
         "Unexpected generic_image_colormap: expected Px3 numeric with P <= 256; observed double[257,3]"},
        {T(""), Value::row({1, 1}), Value::zeros(256, 3), Value::row({1, 2}), "05",
         "Unexpected image_size_pixel: expected 1x1 numeric; observed double[1,2] = [1  2]"},
    };
    for (const Case& c : cases) {
        // Called directly instead of through draw(), since these cases supply the extent as a
        // ready Value.
        const Failure f =
            failure_of([&] { heatmap_info_generate_generic_image(good, c.filename, c.extent, c.colormap, c.budget); });
        EXPECT_EQ(f.identifier, std::string("heatmap_info_generate_generic_image") + c.id + ":system");
        EXPECT_EQ(f.message, c.message);
    }
}

// Two levels of checks: identifier 09 covers the array as a whole (shape and exact field set), and
// 10 covers one field of one record, named in the message.
TEST(GenericImage, RecordChecksNameTheElementAndTheField) {
    const Value map = filled(1, 1, -50);
    Value row_form = heatmap_info({{0, 0, 0, 1, map, 0, 1}, {0, 0, 0, 1, map, 0, 1}}).reshaped(Dims(1, 2));
    Value extra = heatmap_info({{0, 0, 0, 1, map, 0, 1}});
    extra.add_field("band");
    // In turn: a 1x2 array where Nx1 is needed, a correct array with one field too many, and a
    // value that is no struct at all. An extra field is refused just like a missing one would
    // break the listed set.
    for (const Value& bad : {row_form, extra, Value::scalar(1)}) {
        const Failure f = failure_of([&] { draw(bad, {1, 1}); });
        EXPECT_EQ(f.identifier, "heatmap_info_generate_generic_image09:system");
        EXPECT_EQ(f.message.rfind("Unexpected heatmap_info: expected Nx1 struct array with fields ap_tx_power_dbm, "
                                  "start_ft, bin_ft, heatmap, heatmap_tx_power_dbm, colormap_idx0; observed ",
                                  0),
                  0u);
    }
    struct Case {
        const char* field;
        Value value;
        const char* text;
    };
    // Each text continues the message after "heatmap_info(2". The logical case shows that true
    // does not pass as numeric, although it would convert to 1.
    const Case cases[] = {
        {"ap_tx_power_dbm", T("x"), ").ap_tx_power_dbm: expected 1x1 numeric; observed char[1,1] = 'x'"},
        {"start_ft", Value::row({1, 2, 3}), ").start_ft: expected 1x2 numeric; observed double[1,3]"},
        {"start_ft", Value::row({1, 2}),
         ").start_ft: expected a multiple of bin_ft; observed double[1,2] = [1  2] with bin_ft = double[1,1] = [2]"},
        {"bin_ft", Value::row({1, 1}), ").bin_ft: expected 1x1 numeric; observed double[1,2] = [1  1]"},
        {"bin_ft", Value::scalar(0.5),
         ").bin_ft: expected bin_ft to always be the same; observed double[1,1] = [0.5] vs double[1,1] = [1]"},
        {"heatmap", Value::cell(1, 1), ").heatmap: expected 2D numeric; observed cell[1,1]"},
        {"heatmap_tx_power_dbm", Value::zeros(0, 0),
         ").heatmap_tx_power_dbm: expected 1x1 numeric; observed double[0,0] = []"},
        {"colormap_idx0", Value::logical(true), ").colormap_idx0: expected 1x1 numeric; observed logical[1,1]"},
    };
    for (const Case& c : cases) {
        // The second record has an empty heatmap, so these cases also prove that a map with
        // nothing to draw is still checked. set_field counts records from 0, while the message
        // counts from 1, which is why index 1 is reported as (2.
        Value info = heatmap_info({{0, 0, 0, 1, map, 0, 1}, {0, 0, 0, 1, Value::zeros(0, 0), 0, 1}});
        info.set_field(c.field, c.value, 1);
        // Start [1 2] is a multiple of the default bin 1, so this case needs bin 2 to fail, as 1
        // is not a multiple of 2. Bin 2 also differs from the first record's 1, yet the multiple
        // error is expected, so that test comes before the one for equal bins.
        if (std::string(c.text).find("with bin_ft = double[1,1] = [2]") != std::string::npos) {
            info.set_field("bin_ft", Value::scalar(2), 1);
        }
        const Failure f = failure_of([&] { draw(info, {1, 1}); });
        EXPECT_EQ(f.identifier, "heatmap_info_generate_generic_image10:system") << c.field;
        EXPECT_EQ(f.message, std::string("Unexpected heatmap_info(2") + c.text);
    }
    // The multiple test runs before the bin's shape test.
    Value info = heatmap_info({{0, 1, 2, 1, map, 0, 1}});
    // Both tests would fail here: 1 is no multiple of 2, and a 1x2 bin has the wrong shape. The
    // expected text names start_ft, which fixes the order.
    info.set_field("bin_ft", Value::row({2, 2}), 0);
    EXPECT_EQ(failure_of([&] { draw(info, {1, 1}); }).message,
              "Unexpected heatmap_info(1).start_ft: expected a multiple of bin_ft; observed double[1,2] = [1  2] with "
              "bin_ft = double[1,2] = [2  2]");
}

TEST(GenericImage, WithChecksOffUnalignedMapsStayInsideTheirArrays) {
    ChecksOff off;
    // Bins differ and starts are off the grid: both ranges are clipped to
    // their common part.
    const Value info = heatmap_info({{0, 0.4, 0.6, 1, filled(3, 3, -50), 0, 1},
                                     {0, 1, 1, 0.25, filled(2, 2, -40), 0, 2},
                                     {0, 2, 0, 4, filled(5, 5, -30), 0, 3}});
    // Only the size is asserted, since misaligned maps have no agreed winner per pixel. 4 x 4
    // pixels for 4 x 4 ft matches the first record's bin of 1; a bin of 0.25 would give 16 x 16.
    const GenericImageResult r = draw(info, {4, 4});
    EXPECT_EQ(r.generic_image_yx.dims(), Dims(4, 4));
    // Fewer than two extent numbers are an index fault, never a read beyond.
    EXPECT_EQ(failure_of([&] {
                  heatmap_info_generate_generic_image(info, T(""), Value::scalar(4), Value::zeros(1, 3), {});
              }).identifier,
              "runtime_index01:system");
}

// Boxes are {x0, y0, x1, y1}. The common part is x 0 to 4 and y 3 to 8, returned once relative to
// each box's own corner. For the right box, subtracting (-2, 3) gives {2, 0, 6, 5}. Boxes that
// share only an edge or a corner have zero width or height and do not overlap.
TEST(DetermineOverlap, NeedsAPositiveWidthAndHeight) {
    const Overlap o = determine_overlap({0, 0, 10, 8}, {-2, 3, 4, 12});
    EXPECT_TRUE(o.is_overlap);
    EXPECT_EQ(o.left_xyxy, (std::array<double, 4>{0, 3, 4, 8}));
    EXPECT_EQ(o.right_xyxy, (std::array<double, 4>{2, 0, 6, 5}));
    EXPECT_FALSE(determine_overlap({0, 0, 10, 8}, {10, 0, 12, 8}).is_overlap);
    EXPECT_FALSE(determine_overlap({0, 0, 10, 8}, {10, 8, 12, 9}).is_overlap);
}

}  // namespace
}  // namespace halqon::images
