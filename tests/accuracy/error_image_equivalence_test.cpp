// The error image drawn from the floor faded once per request against the
// drawing it replaced (kept in reference_error_image.cpp), on random floors
// and clients: the same status rows and failures, and every pixel the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "accuracy/generate_error_dist_heatmap.hpp"
#include "accuracy_test_support.hpp"
#include "reference_error_image.hpp"
#include "runtime/image_read.hpp"

namespace halqon::accuracy {
namespace {

using runtime::Value;
using test::TempDir;

// What one of the two drawings did with a client: whether it threw, and the status rows it added.
// The pixels are compared separately, from the written file and from the RefImage.
struct Drawn {
    bool raised = false;
    StatusTable status;
};

TEST(ErrorImageEquivalence, RandomFloorsAndClientsGiveThePixelsOfThePlainDrawing) {
    TempDir dir;
    std::filesystem::create_directories(dir / "images");
    // The fixed seed repeats the same cases on each run. Floors and clients share this generator,
    // so adding or moving one draw changes the cases that follow it.
    std::mt19937_64 rng(99);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Counts the clients whose pixels were compared, out of 40 * 8 = 320. The bound at the end
    // keeps the test from passing when nearly every case stops early at a status row or an
    // exception.
    int compared = 0;
    for (int floor_round = 0; floor_round < 40; ++floor_round) {
        SCOPED_TRACE("floor " + std::to_string(floor_round));
        // Sides run from 5 to 254 pixels.
        const std::size_t H = 5 + pick(250), W = 5 + pick(250);
        const std::string floor_path = dir / ("floor-" + std::to_string(floor_round) + ".png");
        switch (pick(4)) {
            case 0: {  // 8-bit RGB
                std::vector<std::uint8_t> px(H * W * 3);
                // About three samples in four lie in 230..232 and the rest take any byte value, so
                // bright, nearly even areas are mixed with noise.
                for (auto& v : px) v = static_cast<std::uint8_t>(pick(4) == 0 ? pick(256) : 230 + pick(3));
                test::write_png(floor_path, H, W, 3, px);
                break;
            }
            case 1: {  // grey
                std::vector<std::uint8_t> px(H * W);
                for (auto& v : px) v = static_cast<std::uint8_t>(pick(256));
                test::write_png(floor_path, H, W, 1, px);
                break;
            }
            case 2: {  // indexed: real values
                // The palette has 16 triples and the indices stay below 16, so each index has an
                // entry.
                std::vector<std::uint8_t> idx(H * W), pal(3 * 16);
                for (auto& v : idx) v = static_cast<std::uint8_t>(pick(16));
                for (auto& v : pal) v = static_cast<std::uint8_t>(pick(256));
                test::write_png_indexed(floor_path, H, W, idx, pal);
                break;
            }
            default: {  // 16-bit: real values, some beyond 255
                std::vector<std::uint16_t> px(H * W);
                for (auto& v : px) v = static_cast<std::uint16_t>(pick(2) ? pick(269) : pick(65536));
                test::write_png16(floor_path, H, W, px);
            }
        }
        // One side in ten is only 0.5 to 5 units long, which gives extreme scales between floor
        // units and pixels.
        const double width = pick(10) == 0 ? uniform(0.5, 5) : uniform(10, 200);
        const double length = pick(10) == 0 ? uniform(0.5, 5) : uniform(10, 200);
        // One floor for all the clients of a request, as the request keeps it.
        FloorImage floor(Value::text(floor_path));
        for (int client = 0; client < 8; ++client) {
            SCOPED_TRACE("client " + std::to_string(client));
            LogRecord rec;
            const std::size_t n = 1 + pick(40);
            // The held location may lie up to a fifth of the floor size outside it: for a width of
            // 100, ax runs from -20 to 120.
            const double ax = uniform(-0.2, 1.2) * width, ay = uniform(-0.2, 1.2) * length;
            const double spread = uniform(0, 0.5) * std::max(width, length);
            const std::string mac = "00:1a:" + std::to_string(floor_round) + ":" + std::to_string(client);
            // Whole seconds as logs give them, or any day fractions.
            const bool seconds = pick(2) == 0;
            for (std::size_t i = 0; i < n; ++i) {
                rec.MAC.push_back(mac);
                rec.time.push_back("t");
                rec.AFID.push_back(1);
                // About one sample in six is on floor 2 while the client is held on floor 1.
                rec.FID.push_back(pick(6) == 0 ? 2 : 1);
                // A shift of 3 in a few samples makes the client appear to have moved, so that
                // refusal is compared too.
                rec.AX.push_back(pick(30) == 0 ? ax + 3 : ax);
                rec.AY.push_back(ay);
                rec.X.push_back(pick(20) == 0 ? uniform(-5, 5) * width : ax + uniform(-spread, spread));
                rec.Y.push_back(pick(20) == 0 ? uniform(-5, 5) * length : ay + uniform(-spread, spread));
                rec.dstatus.push_back(1);
                rec.alys_MSE.push_back(0);
                rec.alys_wt.push_back(pick(4) == 0 ? 0
                                      : seconds  ? static_cast<double>(pick(100)) / 86400.0
                                                 : uniform(0, 1e-3));
            }
            double span = 0;
            // Whole seconds are summed as integers and turned into days once, so no rounding error
            // builds up: weights of 3 and 4 seconds give exactly 7 / 86400.
            for (double w : rec.alys_wt) span += seconds ? std::round(w * 86400.0) : w;
            if (pick(10) == 0) span *= 2;  // time on another floor's blocks
            if (seconds) span /= 86400.0;

            Drawn got, want;
            reference::RefImage ref;
            try {
                generate_error_dist_heatmap(dir.path(), rec, span, floor, width, length, kErrorImageColormap,
                                            got.status);
            } catch (const std::exception&) {
                // Only the fact that a drawing threw is compared, not the type or text of the
                // exception.
                got.raised = true;
            }
            try {
                ref = reference::reference_error_image(rec, span, floor.get(), width, length, kErrorImageColormap,
                                                       want.status);
            } catch (const std::exception&) {
                want.raised = true;
            }
            ASSERT_EQ(got.raised, want.raised);
            // After a failure on both sides there is no image to compare, and status rows added
            // before it are left out too.
            if (got.raised) continue;
            if (ref.drawn && (ref.rows == 0 || ref.cols == 0)) {
                // An empty drawing still counts as drawn in the reference, while the generator is
                // expected to report it as an image it could not write. The message stays empty
                // because only the codes are compared.
                want.status.add("parse_accuracy_log_impl13:system", "");
            }
            ASSERT_EQ(got.status.rows.size(), want.status.rows.size());
            for (std::size_t k = 0; k < got.status.rows.size(); ++k) {
                EXPECT_EQ(got.status.rows[k].first, want.status.rows[k].first);
            }
            // Without a drawing there is no file to read.
            if (!ref.drawn || ref.rows == 0 || ref.cols == 0) continue;
            // The MAC contains the floor and client numbers, so this file cannot be left over from
            // an earlier client.
            const runtime::ImageData img = runtime::imread(dir / ("images/" + error_image_file_name(mac)));
            ASSERT_EQ(img.pixels.rows(), ref.rows);
            ASSERT_EQ(img.pixels.cols(), ref.cols);
            const auto px = img.pixels.view<std::uint8_t>();
            const std::size_t plane = ref.rows * ref.cols;
            std::size_t differ = 0;
            for (std::size_t r = 0; r < ref.rows; ++r) {
                for (std::size_t c = 0; c < ref.cols; ++c) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        // The image read back is column-major with one plane per channel, the
                        // reference row-major with channels interleaved. With 2 rows and 3
                        // columns, r = 1, c = 2, k = 1 is element 1 + 4 + 6 = 11 of the first and
                        // 3 * 5 + 1 = 16 of the second.
                        differ += px[r + ref.rows * c + k * plane] != ref.rgb[3 * (r * ref.cols + c) + k];
                    }
                }
            }
            // One count for the image keeps a failure to a single message instead of one per
            // sample.
            EXPECT_EQ(differ, 0u);
            ++compared;
        }
    }
    // Most draws must get as far as their pixels.
    EXPECT_GT(compared, 120);
}

}  // namespace
}  // namespace halqon::accuracy
