/*
 * Compares the layers that wrap a crash dump (bzip2, base64 and MIME) with independent references.
 * The bzip2 stream is held byte for byte against libbz2's one-call function, base64 against a
 * plain encoder written here, and bunzip2 and the base64 command read results back from scratch
 * files. Inputs come from generators with fixed seeds, so a failure repeats on the next run. The
 * error cases pin the message text or identifier as well as the fact of failing, and the bzip2
 * argument table also pins which check wins when several would fail.
 */
#include <gtest/gtest.h>

#include <bzlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bridge/base64.hpp"
#include "bridge/bzip2mex.hpp"
#include "bridge/mime.hpp"
#include "runtime/error.hpp"
#include "runtime/parallel.hpp"

namespace halqon::bridge {
namespace {

using runtime::ClassId;
using runtime::Dims;
using runtime::EngineError;
using runtime::Value;
namespace fs = std::filesystem;

Value uint8_row(const std::vector<std::uint8_t>& b) { return Value::from_vector<std::uint8_t>(Dims(1, b.size()), b); }

std::vector<std::uint8_t> bytes_of(const Value& v) {
    const auto view = v.view<std::uint8_t>();
    return {view.begin(), view.end()};
}

// The low byte of each generator output is kept. The standard fixes the mt19937 sequence, so a
// length and seed name the same bytes on each platform.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

// The directory is shared and the names are fixed, so a later run overwrites the files of an
// earlier one. A new test needs names of its own, or it can clash with another that runs at the
// same time.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(HALQON_BINARY_DIR) / "test_scratch";
    fs::create_directories(dir);
    return dir / name;
}

// The temporary stream closes at the end of the statement, so the data is written out before a
// following shell command opens the file.
void write_file(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch with the expected text.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The message raised by the gateway for an argument list.
std::string bzip2_failure(int nlhs, std::vector<Value> args) {
    try {
        bzip2mex_func(nlhs, args);
    } catch (const EngineError& e) {
        // The gateway raises its errors without an identifier; the check sits here so that it
        // covers each failing case in the table.
        EXPECT_EQ(e.identifier(), "");
        return e.message();
    }
    // A call that wrongly succeeds returns this text, which equals none of the expected messages
    // and so fails the comparison.
    return "(no failure)";
}

TEST(Bzip2mex, ChecksInOrderWithTheirMessages) {
    const Value bytes = uint8_row({1, 2, 3});
    const Value work = Value::scalar(30);
    // Writing to the imaginary view makes the value complex while its class stays uint8. It
    // therefore passes the class check and reaches the one for real input.
    Value complex_bytes = uint8_row({1, 2});
    complex_bytes.mutable_imag_view<std::uint8_t>()[0] = 1;
    // Some calls break two rules at once to pin the order of the checks: two outputs with a double
    // input must report the output count, not the class. Work factors of the right type but out of
    // range (251, -1, NaN) get past the gateway's own checks and fail with -2, which is libbz2's
    // BZ_PARAM_ERROR.
    const std::pair<std::string, std::string> cases[] = {
        {bzip2_failure(1, {}), "Usage: outbytes = bzip2mex(inbytes [, <bzip_work_factor>(0-250; default=30)] )"},
        {bzip2_failure(1, {bytes, work, work}),
         "Usage: outbytes = bzip2mex(inbytes [, <bzip_work_factor>(0-250; default=30)] )"},
        {bzip2_failure(0, {bytes}), "bzip2mex: There must be one and only 1 LHS argument"},
        {bzip2_failure(2, {Value::scalar(1)}), "bzip2mex: There must be one and only 1 LHS argument"},
        {bzip2_failure(1, {Value::row({1, 2, 3})}), "bzip2mex: class(inbytes) must be uint8"},
        {bzip2_failure(1, {Value::text("abc")}), "bzip2mex: class(inbytes) must be uint8"},
        {bzip2_failure(1, {complex_bytes}), "bzip2mex: inbytes must be real"},
        {bzip2_failure(1, {bytes, Value::row({1, 2})}), "bzip2mex: bzip_work_factor must be a 1x1 double"},
        {bzip2_failure(1, {bytes, uint8_row({30})}), "bzip2mex: bzip_work_factor must be a 1x1 double"},
        {bzip2_failure(1, {bytes, Value::scalar(251)}), "bzip2mex: BZ2_bzCompressInit() failed with return value -2"},
        {bzip2_failure(1, {bytes, Value::scalar(-1)}), "bzip2mex: BZ2_bzCompressInit() failed with return value -2"},
        {bzip2_failure(1, {bytes, Value::scalar(std::nan(""))}),
         "bzip2mex: BZ2_bzCompressInit() failed with return value -2"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(Bzip2mex, EmptyInputGivesTheShortestStream) {
    const Value out = bzip2mex(Value::zeros(ClassId::UInt8, Dims(0, 0)));
    EXPECT_EQ(out.class_id(), ClassId::UInt8);
    // An empty stream is 14 bytes: 4 of header, 6 of end-of-stream marker and 4 of combined
    // checksum. The result is a column even though the input is 0x0.
    EXPECT_EQ(out.dims(), Dims(14, 1));
    const auto b = bytes_of(out);
    // The digit is the block size in units of 100,000 bytes, so the reference calls in these tests
    // must also pass 5 to produce an equal stream.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "BZh5");
}

// Random bytes do not compress: the stream outgrows several initial buffers.
TEST(Bzip2mex, LongStreamEqualsTheOneCallCompression) {
    const auto input = random_bytes(700000, 7);
    // The 700x1000 matrix holds the same 700,000 bytes in memory order, so the result must not
    // depend on the input's shape.
    const Value in = Value::from_vector<std::uint8_t>(Dims(700, 1000), input);
    // A fractional work factor is accepted; the reference below is made with 30.
    const auto ours = bytes_of(bzip2mex(in, Value::scalar(30.9)));
    // Makes sure that the output really is long, over 307,200 bytes, so that the case keeps
    // testing buffer growth.
    ASSERT_GT(ours.size(), 3 * 102400u);

    // libbz2 asks for room of the input plus 1% plus 600 bytes, since data that does not compress
    // grows a little. Here that is 700,000 + 7,000 + 600 = 707,600.
    std::vector<char> reference(input.size() + input.size() / 100 + 600);
    unsigned ref_len = static_cast<unsigned>(reference.size());
    // The length goes in as the buffer's capacity and comes back as the bytes written. The
    // const_cast is needed because the C interface takes a non-const source, which it only reads.
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reference.data(), &ref_len,
                                       reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data())),
                                       static_cast<unsigned>(input.size()), 5, 0, 30),
              BZ_OK);
    reference.resize(ref_len);
    EXPECT_EQ(ours, std::vector<std::uint8_t>(reference.begin(), reference.end()));
}

std::vector<std::uint8_t> one_call_stream(const std::vector<std::uint8_t>& input, int work_factor) {
    std::vector<char> out(input.size() + input.size() / 100 + 600);
    unsigned len = static_cast<unsigned>(out.size());
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data())),
                                       static_cast<unsigned>(input.size()), 5, 0, work_factor),
              BZ_OK);
    out.resize(len);
    return {out.begin(), out.end()};
}

// Runs of every length around the run-length stage's limits (1 to 4, 255,
// 256 and beyond) of a few byte values, mixed with random stretches.
std::vector<std::uint8_t> runs(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> b;
    b.reserve(n);
    // bzip2's first stage stores a run of 4 to 255 equal bytes as four bytes and a count. At 256
    // the run has to be split, so lengths on both sides of 4 and 255 take different paths.
    const unsigned lengths[] = {1, 1, 2, 3, 4, 5, 6, 254, 255, 256, 257, 300, 511};
    while (b.size() < n) {
        // About one pass in four adds a random stretch of up to 4,999 bytes. Both loops also test
        // the total, so the result has exactly n bytes, with the last run cut short if need be.
        if (gen() % 4 == 0) {
            for (unsigned k = gen() % 5000; k > 0 && b.size() < n; --k) b.push_back(static_cast<std::uint8_t>(gen()));
        } else {
            // With three byte values, neighbouring runs often share one and merge, which gives
            // runs longer than the table's 511.
            const auto c = static_cast<std::uint8_t>(gen() % 3);
            for (unsigned k = lengths[gen() % std::size(lengths)]; k > 0 && b.size() < n; --k) b.push_back(c);
        }
    }
    return b;
}

// Input of several blocks is compressed on several cores: the stream is the
// one of a single call, bit for bit, wherever the blocks end (in a run, after
// one, at the input's very end) and whatever the work factor.
TEST(Bzip2mex, BlocksOnSeveralCoresGiveTheOneCallStream) {
    // Sets the worker count to four while this object lives, instead of leaving it to the machine
    // that runs the test.
    const runtime::WorkerCountOverride workers(4);
    struct Case {
        std::vector<std::uint8_t> input;
        int work_factor;
    };
    std::vector<Case> cases;
    cases.push_back({random_bytes(1100000, 21), 30});
    // A block at size 5 holds 500,000 - 19 = 499,981 bytes, counted after the run-length stage.
    // Random bytes hardly change in that stage, so input length and block fill agree here.
    cases.push_back({random_bytes(499981, 22), 30});  // one block's worth exactly: one block
    cases.push_back({random_bytes(499982, 23), 30});  // and one byte more
    cases.push_back({random_bytes(999962, 24), 30});  // two full blocks, the second ending with the input
    // Lengths run from 1,500,000 to 1,888,885 in steps of 77,777, so the last block ends at a
    // different fill each time, and each seed puts other runs across the block limits.
    for (unsigned seed = 31; seed < 37; ++seed) cases.push_back({runs(1500000 + 77777 * (seed - 31), seed), 30});
    // Work factors near both ends of the range steer libbz2's choice of sorting method; the
    // parallel path must still give the stream of one call with the same factor.
    cases.push_back({runs(1300000, 41), 1});
    cases.push_back({runs(1300000, 42), 250});
    {
        // Smooth doubles, as antenna patterns are.
        std::vector<double> d(160000);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = std::sin(0.0007 * double(i)) * 3.5;
        const auto* p = reinterpret_cast<const std::uint8_t*>(d.data());
        // The bytes are copied into the case, because the doubles are gone at the end of this
        // scope. They come to 160,000 * 8 = 1,280,000 bytes, enough for several blocks.
        cases.push_back({std::vector<std::uint8_t>(p, p + d.size() * 8), 30});
    }
    for (const auto& c : cases) {
        const Value in = Value::from_vector<std::uint8_t>(Dims(1, c.input.size()), c.input);
        const auto ours = bytes_of(bzip2mex(in, Value::scalar(c.work_factor)));
        EXPECT_TRUE(ours == one_call_stream(c.input, c.work_factor)) << c.input.size() << " bytes";
    }
}

TEST(Bzip2mex, BunzipRestoresTheInput) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i % 97) + " of the dump\n";
    const std::vector<std::uint8_t> input(text.begin(), text.end());
    const auto zipped = bytes_of(bzip2mex(uint8_row(input)));
    const fs::path bz = scratch("restore.bz2");
    const fs::path plain = scratch("restore.txt");
    write_file(bz, std::string(zipped.begin(), zipped.end()));
    // The -c option writes to standard output and leaves the .bz2 file in place. The quotes keep a
    // build path with spaces in one piece.
    const std::string cmd = "bunzip2 -c '" + bz.string() + "' > '" + plain.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(plain), text);
}

// Pieces compressed apart and joined: one piece is the stream of one call,
// bit for bit; several decode, checksums and all, to their bytes one after
// the other, with cuts inside runs, inside blocks and at block boundaries,
// and the command-line tool reads the same.
TEST(Bzip2Piece, JoinedPiecesAreOneStreamOfTheirBytes) {
    for (unsigned workers : {1u, 4u}) {
        const runtime::WorkerCountOverride count(workers);
        for (const auto& input : {random_bytes(1100000, 51), runs(1300000, 52), std::vector<std::uint8_t>(3, 7)}) {
            const Bzip2Piece piece(input);
            // The join takes pointers to pieces in stream order, so pieces can be made in one
            // place and put in order in another.
            const Bzip2Piece* one[] = {&piece};
            EXPECT_TRUE(bzip2_join(one) == one_call_stream(input, 0)) << input.size() << " bytes";
        }
        // Joining nothing must still give a valid stream, the 14-byte one of empty input, not an
        // empty vector.
        EXPECT_TRUE(bzip2_join({}) == bytes_of(bzip2mex(Value::zeros(ClassId::UInt8, Dims(0, 0)))));

        // The seed depends on the worker count (54 and 57), so the two passes cut their inputs at
        // different places.
        std::mt19937 gen(53 + workers);
        for (int round = 0; round < 6; ++round) {
            const auto input = round % 2 ? runs(1200000, 60 + round) : random_bytes(900000, 60 + round);
            // Both ends are always among the cuts, so the pieces cover the input without gaps.
            // Cuts that coincide give an empty piece, which is allowed.
            std::vector<std::size_t> cuts = {0, input.size()};
            for (int k = 0; k < 2 + round; ++k) cuts.push_back(gen() % input.size());
            // A cut at one block's capacity makes the first 499,981 bytes end on a piece boundary.
            // Round k has 5 + k cuts and so 4 + k pieces: four in round 0, nine in round 5.
            cuts.push_back(499981);
            std::sort(cuts.begin(), cuts.end());
            // Appending to a deque leaves its elements where they are, so the addresses kept in
            // the order list stay valid. A vector could move the pieces as it grows.
            std::deque<Bzip2Piece> pieces;
            std::vector<const Bzip2Piece*> order;
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                const std::span<const std::uint8_t> part(input.data() + cuts[k], cuts[k + 1] - cuts[k]);
                order.push_back(&pieces.emplace_back(part));
            }
            const auto joined = bzip2_join(order);
            // The spare byte lets a stream that decodes to one byte too many show up as a longer
            // result.
            std::vector<char> back(input.size() + 1);
            unsigned len = static_cast<unsigned>(back.size());
            // BZ_OK also covers the checksums: the library checks one per block and the combined
            // one at the end, which the join must compute for the whole sequence.
            ASSERT_EQ(BZ2_bzBuffToBuffDecompress(back.data(), &len, reinterpret_cast<char*>(const_cast<std::uint8_t*>(joined.data())),
                                                 static_cast<unsigned>(joined.size()), 0, 0),
                      BZ_OK);
            back.resize(len);
            EXPECT_TRUE(std::vector<std::uint8_t>(back.begin(), back.end()) == input) << "round " << round;
            if (round == 0) {
                const fs::path bz = scratch("joined.bz2");
                const fs::path plain = scratch("joined.bin");
                write_file(bz, std::string(joined.begin(), joined.end()));
                ASSERT_EQ(std::system(("bunzip2 -t '" + bz.string() + "'").c_str()), 0);
                ASSERT_EQ(std::system(("bunzip2 -c '" + bz.string() + "' > '" + plain.string() + "'").c_str()), 0);
                EXPECT_EQ(read_file(plain), std::string(input.begin(), input.end()));
            }
        }
    }
}

std::string encode(std::vector<double> b) { return base64(Value::text("encode"), Value::row(b)).to_string(); }

TEST(Base64, EncodesInLinesOf72) {
    // Three bytes make four characters; one or two left over are padded with '=' to a full group.
    // The bytes 0, 255, 62 give "AP8+" and the lone 63 gives "Pw==".
    EXPECT_EQ(encode({97, 98, 99}), "YWJj\n");
    EXPECT_EQ(encode({97}), "YQ==\n");
    EXPECT_EQ(encode({97, 98}), "YWI=\n");
    EXPECT_EQ(encode({0, 255, 62, 63}), "AP8+Pw==\n");

    // 54 bytes are 18 groups of three, exactly 72 characters. A full last line gets one line feed,
    // not a second one for an empty line.
    const std::string one_line = encode(std::vector<double>(54, 65));
    ASSERT_EQ(one_line.size(), 73u);
    EXPECT_EQ(one_line, [] {
        std::string s;
        for (int i = 0; i < 18; ++i) s += "QUFB";
        return s + "\n";
    }());

    const std::string two_lines = encode(std::vector<double>(55, 65));
    // One byte more starts a second line: 72 characters, a line feed, the four of "QQ==" and a
    // line feed make 78.
    ASSERT_EQ(two_lines.size(), 72u + 1 + 4 + 1);
    EXPECT_EQ(two_lines[72], '\n');
    EXPECT_EQ(two_lines.substr(73), "QQ==\n");
}

// The encoder as it was written first, byte by byte.
std::string base64_reference(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
    // The line feed goes in as soon as column 72 is filled and the column restarts at 0. The final
    // check then adds one only after a partial line, and empty input gives an empty string.
    auto put = [&](char c) {
        out.push_back(c);
        if (++column == 72) {
            out.push_back('\n');
            column = 0;
        }
    };
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; i += 3) {
        const unsigned b1 = bytes[i];
        // Bytes past the end count as zero, so the last real character gets zero low bits; the
        // wholly missing characters become '=' below.
        const unsigned b2 = i + 1 < n ? bytes[i + 1] : 0;
        const unsigned b3 = i + 2 < n ? bytes[i + 2] : 0;
        // Splits 24 bits into four groups of six. For 97, 98, 99 the indices are 24, 22, 9 and 35,
        // which are Y, W, J and j.
        put(alphabet[b1 >> 2]);
        put(alphabet[((b1 & 3) << 4) | (b2 >> 4)]);
        put(i + 1 < n ? alphabet[((b2 & 15) << 2) | (b3 >> 6)] : '=');
        put(i + 2 < n ? alphabet[b3 & 63] : '=');
    }
    if (column != 0) out.push_back('\n');
    return out;
}

TEST(Base64, EncodesAsTheByteByByteEncoder) {
    // Lengths up to 330 pass through six full lines of 54 bytes, with each remainder of three at
    // many columns.
    for (std::size_t n = 0; n <= 330; ++n) {
        const auto b = random_bytes(n, static_cast<unsigned>(n));
        ASSERT_EQ(base64_encode(b), base64_reference(b)) << n << " bytes";
    }
    // 54,000 bytes fill exactly 1,000 lines; its neighbours end one byte short of that and one
    // byte past it. The last length leaves a single byte over.
    for (std::size_t n : {53999u, 54000u, 54001u, 1000003u}) {
        const auto b = random_bytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(base64_encode(b), base64_reference(b)) << n << " bytes";
    }
}

TEST(Base64, DecodeRoundTripsAndAgreesWithTheCommand) {
    const auto input = random_bytes(1000, 3);
    const std::string text = base64_encode(input);
    // A line takes 73 characters with its line feed, so the breaks are at 72, 145, 218 and so on.
    for (std::size_t p = 72; p < text.size(); p += 73) EXPECT_EQ(text[p], '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(base64_decode(std::u16string(text.begin(), text.end())), input);

    const fs::path b64 = scratch("check.b64");
    const fs::path raw = scratch("check.bin");
    write_file(b64, text);
    const std::string cmd = "base64 -d '" + b64.string() + "' > '" + raw.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(raw), std::string(input.begin(), input.end()));

    // The line feed here falls inside a group of four, so the decoder must drop it before it forms
    // groups, not just at line ends.
    const Value decoded = base64(Value::text("decode"), Value::text("YW\nJj"));
    EXPECT_EQ(decoded.to_string(), "abc");
}

TEST(Base64, Failures) {
    try {
        base64(Value::text("decode"), Value::text("YWJ"));
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "base6402:system");
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the message open.
        EXPECT_EQ(e.message().rfind("Unexpected base64 string length; expected a multiple of 4; observed char[1,3]", 0),
                  0u);
    }
    try {
        // The command word is case-sensitive: "Encode" is an unknown command, with an identifier
        // other than that of bad data.
        base64(Value::text("Encode"), Value::row({1}));
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "base6403:system");
    }
    // Input given as doubles must hold whole numbers in byte range; 256 and 1.5 are refused, not
    // wrapped or rounded.
    EXPECT_THROW(base64(Value::text("encode"), Value::row({256})), EngineError);
    EXPECT_THROW(base64(Value::text("encode"), Value::row({1.5})), EngineError);
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t p = s.find('\n'); p != std::string::npos; p = s.find('\n', from)) {
        lines.push_back(s.substr(from, p - from));
        from = p + 1;
    }
    // Text after the last line feed is not returned as a line but fails this check. An empty
    // string gives no lines and passes.
    EXPECT_EQ(from, s.size()) << "text must end with a line feed";
    return lines;
}

TEST(Mime, TenLineLayout) {
    const std::string text = mime(Value::text("encode"), Value::row({97, 98, 99})).to_string();
    const std::vector<std::string> expected = {
        "MIME-Version: 1.0",
        "Content-type: multipart/mixed;",
        "              boundary=matlab_dump_boundary",
        "",
        "--matlab_dump_boundary",
        "Content-Type: text/plain; charset=ISO-8859-1",
        "Content-transfer-encoding: base64",
        "",
        "YWJj",
        "",
        "--matlab_dump_boundary--",
    };
    EXPECT_EQ(lines_of(text), expected);
    EXPECT_EQ(text, mime_encode(std::vector<std::uint8_t>{97, 98, 99}));
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Mime, VersionFlagChoosesTheBoundary) {
    const Value bytes = Value::row({1, 2, 3, 4});
    // Only the value 1 selects the versioned boundary; 0, 2 and an empty flag fall back to the
    // plain one.
    const std::pair<Value, const char*> cases[] = {
        {Value::scalar(1), "matlab_dump_boundary_ver1.0"}, {Value::scalar(0), "matlab_dump_boundary"},
        {Value::scalar(2), "matlab_dump_boundary"},         {Value(), "matlab_dump_boundary"},
    };
    for (const auto& [flag, boundary] : cases) {
        const auto lines = lines_of(mime(Value::text("encode"), bytes, flag).to_string());
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[2], std::string(14, ' ') + "boundary=" + boundary);
        EXPECT_EQ(lines[4], std::string("--") + boundary);
        EXPECT_EQ(lines[10], std::string("--") + boundary + "--");
    }
}

TEST(Mime, DecodeRoundTripsAndFails) {
    const auto input = random_bytes(5000, 11);
    std::vector<double> row(input.begin(), input.end());
    for (const Value& flag : {Value(), Value::scalar(1)}) {
        const Value text = mime(Value::text("encode"), Value::row(row), flag);
        // Decoding takes the same flag as encoding, since the flag decides which boundary string
        // is searched for.
        const Value back = mime(Value::text("decode"), text, flag);
        EXPECT_EQ(back.to_string(), std::string(input.begin(), input.end()));
    }

    try {
        // There is an opening boundary but no closing one. The message quotes the whole input: 22
        // characters of boundary, 4 of data and 2 line feeds make the 28 in its size.
        mime(Value::text("decode"), Value::text("--matlab_dump_boundary\nYWJj\n"));
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "mime02:system");
        EXPECT_EQ(e.message(), "Unexpected MIME string: expected boundary string --matlab_dump_boundary: observed "
                               "char[1,28] = '--matlab_dump_boundary\nYWJj\n'");
    }
    try {
        // The data must lie between two pairs of line feeds. Here a pair stands before it but only
        // a single line feed after it, so one position is reported.
        mime(Value::text("decode"), Value::text("--matlab_dump_boundary\nhead\n\nYWJj\n--matlab_dump_boundary--\n"));
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.identifier(), "mime03:system");
        EXPECT_EQ(e.message(),
                  "Unexpected base64 string: expected newline pairs to uniquely bound string; observed newlines at "
                  "double[1,1] = [5]");
    }
}

}  // namespace
}  // namespace halqon::bridge
