/*
 * Builds small maps of signal strength by hand, turns them into readiness images and checks the
 * pixel classes, colours and errors that come out. Most tests fill map records, pack them with
 * readiness_info and hand them to drawn, which has the image written to a scratch directory, reads
 * the PNG back and returns its class numbers, so the stored file is what gets compared. Classes 0,
 * 1 and 2 are painted red, yellow and green. Tests of failures call the generator directly through
 * failure_of and compare the identifier and the message. Each call of drawn has its own directory,
 * so the tests share no state.
 */
#include "images/readiness_info_generate_readiness_image.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "image_records.hpp"
#include "runtime/image_read_back.hpp"
#include "runtime/ops.hpp"

namespace halqon::images {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;
using test::ScratchDir;
using namespace test_records;

Value T(const std::string& s) { return Value::text(s); }
Value filled(std::size_t rows, std::size_t cols, double v) { return Value::filled(Dims(rows, cols), v); }

// The image as written, rows from the lowest y.
std::vector<std::vector<int>> drawn(const std::string& mode, const Value& info, std::vector<double> extent,
                                    const Value& voice = {}) {
    ScratchDir dir;
    const auto reply = readiness_info_generate_readiness_image(T(mode), info, T(dir / "r.png"), Value::row(extent),
                                                               voice, {});
    // The colormap is stored column by column: reds 204, 255, 0, then greens 0, 255, 204, then
    // blues. Row k is therefore the colour of class k, which the three palette checks below
    // confirm in the file itself.
    EXPECT_EQ(reply.readiness_image_colormap.to_doubles(), (std::vector<double>{204, 255, 0, 0, 255, 204, 0, 0, 0}));
    const test::IndexedImage file = test::read_png(dir / "r.png");
    EXPECT_EQ(file.palette[0], (std::array<unsigned, 3>{204, 0, 0}));
    EXPECT_EQ(file.palette[1], (std::array<unsigned, 3>{255, 255, 0}));
    EXPECT_EQ(file.palette[2], (std::array<unsigned, 3>{0, 204, 0}));
    std::vector<std::vector<int>> out(file.rows, std::vector<int>(file.cols));
    for (std::size_t r = 0; r < file.rows; ++r)
        for (std::size_t c = 0; c < file.cols; ++c) out[r][c] = file.at(r, c);
    return out;
}

// A one-row map of bins along x at 1 ft.
Value bins(std::vector<double> v) { return runtime::transpose(Value::row(v)); }

TEST(ReadinessImage, VoiceCapsTheApAtTheHandsetAndAddsItsGain) {
    // 20 dBm counts as 11.7: -60 -> -68.3, -66 -> -74.3, -70 -> -78.3; x 3 is uncovered.
    const Value info = readiness_info({{20, 0, 0, 1, bins({-60, -66, -70}), 20}});
    // The shift is 11.7 - 20 = -8.3 dB. The image is 4 ft wide and the map has three bins, so the
    // fourth pixel has no value and must come out 0.
    EXPECT_EQ(drawn("voice", info, {4, 1}), (std::vector<std::vector<int>>{{2, 1, 0, 0}}));
}

TEST(ReadinessImage, VoiceThresholdsAreStrict) {
    const Value info = readiness_info({{13, 0, 0, 1, bins({-71, -72, -77, -78}), 13}});
    // The third and fourth parameters are the two limits. -71 lies above -72 and gives 2; -72
    // equals its limit and drops to 1, like -77; -78 equals the lower limit and gives 0.
    EXPECT_EQ(drawn("voice", info, {4, 1}, Value::row({13, 0, -78, -72})),
              (std::vector<std::vector<int>>{{2, 1, 1, 0}}));
    // A marked bin (stored RSSI + 128) reads as its RSSI: -100 dBm is not ready.
    EXPECT_EQ(drawn("voice", readiness_info({{13, 0, 0, 1, bins({28, -60}), 13}}), {2, 1}, Value::row({13, 0, -78, -72})),
              (std::vector<std::vector<int>>{{0, 2}}));
}

TEST(ReadinessImage, StrongestMapDecidesWhateverTheOrder) {
    const Value a = readiness_info({{13, 0, 0, 1, bins({-75, -60}), 13}, {13, 0, 0, 1, bins({-60, -75}), 13}});
    // Each pixel has -60 in one map and -75 in the other. Taking the first map would give {1, 2}
    // and the last {2, 1}; only the maximum gives {2, 2}.
    EXPECT_EQ(drawn("voice", a, {2, 1}, Value::row({13, 0, -78, -72})), (std::vector<std::vector<int>>{{2, 2}}));
    // A NaN bin is passed over, before or after a map that covers the pixel.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const bool nan_first : {true, false}) {
        std::vector<Map> maps{{13, 0, 0, 1, bins({nan, nan}), 13}, {13, 0, 0, 1, bins({-75, nan}), 13}};
        if (!nan_first) std::swap(maps[0], maps[1]);
        // The first pixel has one real value, -75, which is class 1. The second is NaN in both
        // maps and must read as uncovered, 0, in either order.
        EXPECT_EQ(drawn("voice", readiness_info(maps), {2, 1}, Value::row({13, 0, -78, -72})),
                  (std::vector<std::vector<int>>{{1, 0}}));
    }
}

// Four APs around a 20 x 20 ft floor at 1 ft (L = 75: all in range).
std::vector<Map> four_aps() {
    const Value map = filled(20, 20, -50);
    // The last two numbers of each record are the AP's x and y. 19.5 keeps the far APs inside the
    // last 1 ft pixel of the 20 ft floor.
    return {{13, 0, 0, 1, map, 13, 1, 0, 10}, {13, 0, 0, 1, map, 13, 1, 19.5, 10},
            {13, 0, 0, 1, map, 13, 1, 10, 0}, {13, 0, 0, 1, map, 13, 1, 10, 19.5}};
}

TEST(ReadinessImage, LocationNeedsFourApsAndThreeQuadrants) {
    // Three usable APs (the fourth has no map): all 0.
    std::vector<Map> aps = four_aps();
    // The 0x0 heatmap takes this AP out of the count although its position is still valid, leaving
    // three.
    aps[3].heatmap = Value::zeros(0, 0);
    for (const auto& row : drawn("location", readiness_info(aps), {20, 20}))
        for (int v : row) EXPECT_EQ(v, 0);

    // Four APs at the middle of each side: every pixel between them is
    // ready (2, never 1); a corner pixel sees only two sides.
    const auto image = drawn("location", readiness_info(four_aps()), {20, 20});
    EXPECT_EQ(image[10][10], 2);
    EXPECT_EQ(image[10][0], 2);  // the AP's own pixel
    EXPECT_EQ(image[0][0], 0);
    EXPECT_EQ(image[19][19], 0);
    for (const auto& row : image)
        for (int v : row) EXPECT_NE(v, 1);
}

TEST(ReadinessImage, LocationAndVoiceKeepsVoiceWhereLocationIsReady) {
    std::vector<Map> aps = four_aps();
    aps[0].heatmap = Value::filled(Dims(20, 20), -75);  // 1 where it decides
    // All four maps must be -75. One map left at -50 would be the strongest and turn the voice
    // class into 2.
    for (auto& a : aps) a.heatmap = aps[0].heatmap;
    const auto image = drawn("location+voice", readiness_info(aps), {20, 20}, Value::row({13, 0, -78, -72}));
    // Location alone gives 2 here, so the 1 must come from voice. In the corner voice alone would
    // give 1, and the 0 comes from location.
    EXPECT_EQ(image[10][10], 1);
    EXPECT_EQ(image[0][0], 0);
}

TEST(ReadinessImage, ApsOutsideTheImageCountAtItsEdge) {
    std::vector<Map> aps = four_aps();
    aps[0].ap_x = -500;    // column 1
    aps[1].ap_x = 5000;    // column 20
    aps[2].ap_y = -1e6;    // row 1
    aps[3].ap_y = 1e6;     // row 20
    // The far APs land on the same edges as in four_aps, so the middle and the edge pixel must
    // come out ready as they do there.
    const auto image = drawn("location", readiness_info(aps), {20, 20});
    EXPECT_EQ(image[10][0], 2);
    EXPECT_EQ(image[10][10], 2);
}

TEST(ReadinessImage, WithoutMapsIsOnePixelOfZero) {
    // The requested 20 x 20 ft is ignored when there are no maps: the image shrinks to a single
    // pixel.
    const auto image = drawn("voice", readiness_info({}), {20, 20});
    EXPECT_EQ(image, (std::vector<std::vector<int>>{{0}}));
    // A 1x0 name writes nothing and the colours still come back.
    const auto r = readiness_info_generate_readiness_image(T("voice"), readiness_info({}),
                                                           Value::empty_of(ClassId::Char, Dims(1, 0)),
                                                           Value::row({1, 1}), {}, {});
    EXPECT_EQ(r.readiness_image_colormap.dims(), Dims(3, 3));
}

TEST(ReadinessImage, ChecksRaiseInOrder) {
    const Value good = readiness_info({{13, 0, 0, 1, bins({-60}), 13}});
    const Value two_rows = Value::zeros(ClassId::Char, Dims(2, 5));
    // Several cases pass more than one bad argument, so the identifier shows which check ran
    // first. The order is mode 02, filename 03, image size 04, voice parameters 05 and
    // readiness_info 09, which comes last although it is the second argument.
    struct Case {
        Value mode, info, filename, extent, voice;
        const char* id;
        const char* message;
    };
    // A 0x0 char is refused as a filename, while the T("") of the later cases passes that check.
    const Value name0 = Value::empty_of(ClassId::Char, Dims(0, 0));
    const Case cases[] = {
        {T("Voice"), Value::scalar(1), name0, Value::scalar(1), Value::scalar(1), "02",
         "Unexpected readiness_mode: expected string; expected location, voice, or location+voice; observed "
         "char[1,5] = 'Voice'"},
        {T("voice "), good, T(""), Value::row({1, 1}), {}, "02",
         "Unexpected readiness_mode: expected string; expected location, voice, or location+voice; observed "
         "char[1,6] = 'voice '"},
        {two_rows, good, T(""), Value::row({1, 1}), {}, "02",
         "Unexpected readiness_mode: expected string; expected location, voice, or location+voice; observed "
         "char[2,5]"},
        {T("voice"), Value::scalar(1), name0, Value::scalar(1), Value::scalar(1), "03",
         "Unexpected filename: expected string; observed char[0,0]"},
        {T("voice"), Value::scalar(1), T(""), Value::scalar(1), Value::scalar(1), "04",
         "Unexpected image_size_xy_ft: expected 1x2 numeric; observed double[1,1] = [1]"},
        {T("voice"), Value::scalar(1), T(""), Value::row({1, 1}), Value::row({1, 2, 3}), "05",
         "Unexpected voice_parameters: expected 1x4 numeric; observed double[1,3]"},
        {T("location"), Value::scalar(1), T(""), Value::row({1, 1}), {}, "09",
         "Unexpected readiness_info: expected Nx1 struct array with fields ap_tx_power_dbm, ap_xyz_ft, start_ft, "
         "bin_ft, heatmap, heatmap_tx_power_dbm; observed double[1,1] = [1]"},
    };
    for (const Case& c : cases) {
        const Failure f = failure_of(
            [&] { readiness_info_generate_readiness_image(c.mode, c.info, c.filename, c.extent, c.voice, {}); });
        EXPECT_EQ(f.identifier, std::string("readiness_info_generate_readiness_image") + c.id + ":system");
        EXPECT_EQ(f.message, c.message);
    }
    // Element checks, in their order: ap_xyz_ft comes second.
    Value info = readiness_info({{13, 0, 0, 1, bins({-60}), 13}, {13, 0, 0, 1, bins({-60}), 13}});
    // Index 1 counts from zero, so the message names element 2. Both fields of that element are
    // broken, and the report must be about ap_xyz_ft.
    info.set_field("ap_xyz_ft", Value::row({1, 2}), 1);
    info.set_field("start_ft", T("s"), 1);
    const Failure f = failure_of(
        [&] { readiness_info_generate_readiness_image(T("voice"), info, T(""), Value::row({1, 1}), {}, {}); });
    EXPECT_EQ(f.identifier, "readiness_info_generate_readiness_image10:system");
    EXPECT_EQ(f.message, "Unexpected readiness_info(2).ap_xyz_ft: expected 1x3 numeric; observed double[1,2] = [1  2]");
}

TEST(ReadinessImage, GridsBeyondAnyFloorAndWriteFailuresAreItsOwnErrors) {
    const Value info = readiness_info({{13, 0, 0, 1, bins({-60}), 13}});
    Failure f = failure_of([&] {
        // At 1 ft per bin this asks for 1e10 pixels, which must be refused with an error of the
        // generator's own.
        readiness_info_generate_readiness_image(T("voice"), info, T(""), Value::row({1e5, 1e5}), {}, Value::scalar(0));
    });
    EXPECT_EQ(f.identifier, "readiness_info_generate_readiness_image11:system");
    ScratchDir dir;
    f = failure_of([&] {
        // The directory "none" does not exist, so the write must fail after the image has been
        // computed.
        readiness_info_generate_readiness_image(T("voice"), info, T(dir / "none/r.png"), Value::row({1, 1}), {}, {});
    });
    EXPECT_EQ(f.identifier, "readiness_info_generate_readiness_image06:system");
    // Only the start of the message is compared, since the rest depends on the scratch directory's
    // path.
    EXPECT_EQ(f.message.rfind("Unexpected inability to imwrite image double[1,1] = [2] to char[1,", 0), 0u) << f.message;
    EXPECT_TRUE(dir.listing().empty());
}

TEST(ReadinessImage, WithChecksOffAModeOfNeitherWordIsAllReady) {
    ChecksOff off;
    // In voice mode -100 would give 0, so the 2 shows that neither rule was applied to the pixel.
    EXPECT_EQ(drawn("neither", readiness_info({{13, 0, 0, 1, bins({-100}), 13}}), {1, 1}),
              (std::vector<std::vector<int>>{{2}}));
    // Too few voice parameters are an index fault.
    EXPECT_EQ(failure_of([] {
                  readiness_info_generate_readiness_image(T("voice"),
                                                          readiness_info({{13, 0, 0, 1, bins({-60}), 13}}), T(""),
                                                          Value::row({1, 1}), Value::row({1, 2}), {});
              }).identifier,
              "runtime_index01:system");
}

}  // namespace
}  // namespace halqon::images
