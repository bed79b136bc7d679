/*
 * Checks how status_decode unpacks packed status words into four tables, with a bit mask choosing
 * the fields. The first test runs single words through a case table, the second covers the quality
 * map and the shape of the results, and the third covers input that is not finite. A field whose
 * bit is clear comes back empty, except packet quality, which is then filled with 2.
 */
#include "survey/status_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bridge/value_display.hpp"
#include "survey_test_support.hpp"

namespace halqon::survey {
namespace {

using namespace testing;

// The low byte is the channel, bits 8 to 10 the quality code, bit 11 the 11b flag, and the
// sequence number starts at bit 12.
constexpr double kWord = 674 * 4096 + 2048 + 4 * 256 + 6;  // seq 674, 11b, code 4, channel 6
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Drops the shape, so the cases below compare values alone; rows and columns are checked in the
// next test.
std::vector<double> only(const SurveyTable& t) { return t.v; }

TEST(StatusDecode, FieldsOfOneWordByMask) {
    // An empty vector expects an unselected field. Mask 9 leaves out bits 2 and 4, so is_11b is
    // empty while quality reads 2.
    struct Case {
        double word, mask;
        std::vector<double> seq, is_11b, quality, channel;
    };
    const double high_bits = kWord + 37 * 16777216.0;  // bits above 23 are ignored
    const Case cases[] = {
        {kWord, 15, {674}, {1}, {1}, {6}},
        {kWord, 2, {}, {}, {1}, {}},
        {kWord, 15 + 16 + 64, {674}, {1}, {1}, {6}},  // mask bits of 16 and above are ignored
        {high_bits, 15, {674}, {1}, {1}, {6}},
        {kWord + 0.75, 9, {674}, {}, {2}, {6}},       // floored first; no quality bit
        {-1, 15, {4095}, {1}, {1}, {255}},           // two's complement fields
        {-256, 2, {}, {}, {1}, {}},                  // code 7
        {5 * 256, 2.9, {}, {}, {5}, {}},             // a fractional mask is floored too
    };
    for (const Case& c : cases) {
        const StatusFields f = status_decode(table_rows(1, 1, {c.word}), c.mask);
        EXPECT_EQ(only(f.seq_num), c.seq) << c.word << " mask " << c.mask;
        EXPECT_EQ(only(f.is_11b), c.is_11b) << c.word << " mask " << c.mask;
        EXPECT_EQ(only(f.packet_quality), c.quality) << c.word << " mask " << c.mask;
        EXPECT_EQ(only(f.channel), c.channel) << c.word << " mask " << c.mask;
    }
}

TEST(StatusDecode, QualityMapAndTableShapes) {
    SurveyTable codes(1, 8);
    // Each k lands in bits 8 to 10 with all other bits zero, so cell k of the result is the
    // quality for code k.
    for (std::size_t k = 0; k < 8; ++k) codes.v[k] = 256.0 * static_cast<double>(k);
    const StatusFields f = status_decode(codes, 2);
    EXPECT_EQ(f.packet_quality.v, (std::vector<double>{2, 3, 4, 2, 1, 5, 5, 1}));
    EXPECT_EQ(f.packet_quality.rows, 1u);
    EXPECT_EQ(f.packet_quality.cols, 8u);

    // Without the quality bit every cell, of a one-row table too, has quality 2
    // and no word is read (these could not be decoded).
    const StatusFields none = status_decode(table_rows(1, 3, {kNaN, kInf, -kInf}), 0);
    EXPECT_EQ(none.packet_quality.v, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(none.packet_quality.rows, 1u);
    EXPECT_TRUE(none.seq_num.empty() && none.is_11b.empty() && none.channel.empty());

    const StatusFields all = status_decode(table_rows(2, 2, {kWord, 0, 1, 2}), 15);
    for (const SurveyTable* t : {&all.seq_num, &all.is_11b, &all.packet_quality, &all.channel}) {
        EXPECT_EQ(t->rows, 2u);
        EXPECT_EQ(t->cols, 2u);
    }
    // The words are given row by row but v holds them column by column: kWord, 1, 0, 2.
    EXPECT_EQ(all.channel.v, (std::vector<double>{6, 1, 0, 2}));
}

TEST(StatusDecode, WordsAndMasksThatAreNotFiniteFail) {
    for (double bad : {kNaN, kInf, -kInf}) {
        for (double mask : {1.0, 2.0, 4.0, 8.0}) {
            // The good word 6 comes first, yet the message must display the whole table, not just
            // the bad cell.
            const SurveyTable words = table_rows(1, 2, {6, bad});
            const auto [id, msg] = error_of([&] { status_decode(words, mask); });
            EXPECT_EQ(id, "dataset_merge_with_site_survey_tables_impl14:system");
            EXPECT_EQ(msg, "Unexpected status: expected finite numeric; observed " +
                               bridge::variable_disp(to_value(words)));
        }
        // Here the word is valid, so the failure comes from the mask alone, and the message shows
        // that scalar.
        const auto [id, msg] = error_of([&] { status_decode(table_rows(1, 1, {6}), bad); });
        EXPECT_EQ(id, "dataset_merge_with_site_survey_tables_impl14:system");
        EXPECT_EQ(msg, "Unexpected status_implemented: expected finite numeric; observed " +
                           bridge::variable_disp(Value::scalar(bad)));
    }
}

}  // namespace
}  // namespace halqon::survey
