#include "bridge/bzip2mex.hpp"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "bridge/native_support.hpp"
#include "runtime/error.hpp"
#include "runtime/parallel.hpp"

namespace halqon::bridge {

using runtime::ClassId;
using runtime::Value;

namespace {

constexpr int kBlockSize100k = 5;
constexpr std::size_t kInitialOutput = 102400;

// The library's memory comes from the engine's allocator.
void* bzalloc_mex(void*, int count, int size) {
    if (count < 0 || size < 0) return nullptr;
    return std::malloc(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
}
void bzfree_mex(void*, void* p) { std::free(p); }

struct FreeDeleter {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Ends the stream on every path once it was initialised.
struct StreamEnd {
    bz_stream* s;
    ~StreamEnd() { BZ2_bzCompressEnd(s); }
};

// --- blocks compressed side by side -------------------------------------------------
//
// A bzip2 stream is its header, blocks that each depend on their own bytes
// alone, and a trailer of the blocks' combined CRC. The library ends a block
// once its run-length stage has put nblockMAX symbols in it, leaving the run
// it is reading for the next block. Drawing the same boundaries, compressing
// each block's bytes as a stream of their own (one block, the same one) on
// its own core and splicing the blocks' bits together gives the stream of
// one call, bit for bit. Blocks may also end anywhere else: bytes joined from
// pieces compressed apart make a stream of the same bytes, with other cuts.

constexpr std::size_t kBlockSymbolsMax = 100000 * kBlockSize100k - 19;
constexpr std::size_t kLanesMax = 4;

// The first input byte of every block but the first.
std::vector<std::size_t> block_starts(std::span<const std::uint8_t> in) {
    std::vector<std::size_t> starts;
    unsigned ch = 256, len = 0;  // the run being read
    std::size_t symbols = 0;     // in the current block
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (symbols >= kBlockSymbolsMax) {
            starts.push_back(i - len);
            symbols = 0;
        }
        const unsigned c = in[i];
        if (c != ch && len == 1) {
            symbols += 1;
            ch = c;
        } else if (c != ch || len == 255) {
            if (ch < 256) symbols += len < 4 ? len : 5;
            ch = c;
            len = 1;
        } else {
            ++len;
        }
    }
    return starts;
}

// Bits written most significant first into a buffer sized beforehand.
class BitWriter {
public:
    explicit BitWriter(std::size_t bits) : bytes_((bits + 7) / 8) {}

    void put(std::uint32_t value, unsigned count) {  // count <= 32
        acc_ = acc_ << count | (value & ((std::uint64_t{1} << count) - 1));
        n_ += count;
        while (n_ >= 8) {
            n_ -= 8;
            bytes_[pos_++] = static_cast<std::uint8_t>(acc_ >> n_);
        }
    }
    // The first `count` bits of a byte string.
    void put_bits(const std::uint8_t* src, std::size_t count) {
        const std::size_t whole = count / 8;
        if (n_ == 0) {
            std::memcpy(bytes_.data() + pos_, src, whole);
            pos_ += whole;
        } else if (whole > 0) {
            // Each byte out is the low bits of one byte in and the high bits
            // of the next: no chain from byte to byte.
            const unsigned up = 8 - n_;
            std::uint8_t* out = bytes_.data() + pos_;
            out[0] = static_cast<std::uint8_t>(acc_ << up | src[0] >> n_);
            for (std::size_t i = 1; i < whole; ++i) {
                out[i] = static_cast<std::uint8_t>(static_cast<unsigned>(src[i - 1]) << up | src[i] >> n_);
            }
            acc_ = src[whole - 1];
            pos_ += whole;
        }
        if (const unsigned rest = count % 8) put(src[whole] >> (8 - rest), rest);
    }
    std::vector<std::uint8_t> finish() {
        if (n_ > 0) put(0, 8 - n_);
        bytes_.resize(pos_);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::uint64_t acc_ = 0;
    unsigned n_ = 0;  // bits in acc_ not yet written
};

std::uint64_t bits_at(const std::uint8_t* src, std::size_t from, unsigned count) {  // count <= 64
    std::uint64_t v = 0;
    for (unsigned k = 0; k < count; ++k, ++from) v = v << 1 | (src[from / 8] >> (7 - from % 8) & 1u);
    return v;
}

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;

using Block = Bzip2Piece::Block;

void compress_into(std::span<const std::uint8_t> in, int work_factor, std::vector<std::uint8_t>& out);

// One block's bytes as a stream of their own, and where its block lies in it:
// after the 32-bit header, before the 80-bit trailer (end magic and the CRC,
// which for one block is the block's own) and the zero bits that fill the
// last byte.
Block compress_block(std::span<const std::uint8_t> in, int work_factor) {
    Block b;
    compress_into(in, work_factor, b.stream);
    const std::uint8_t* s = b.stream.data();
    const std::size_t total = b.stream.size() * 8;
    if (total < 32 + 80 + 80 || bits_at(s, 32, 48) != kBlockMagic) {
        issue_matlab_error("bzip2mex: unexpected stream of one block");
    }
    b.crc = static_cast<std::uint32_t>(bits_at(s, 80, 32));
    const std::uint64_t trailer_hi = kEndMagic >> 16;                          // 32 bits
    const std::uint64_t trailer_lo = (kEndMagic & 0xffff) << 32 | b.crc;       // 48 bits
    for (unsigned pad = 0; pad < 8; ++pad) {
        const std::size_t end = total - pad;
        if (bits_at(s, end, pad) == 0 && bits_at(s, end - 80, 32) == trailer_hi &&
            bits_at(s, end - 48, 48) == trailer_lo) {
            b.length = end - 80 - 32;
            return b;
        }
    }
    issue_matlab_error("bzip2mex: unexpected stream of one block");
}

// The blocks of `in`, cut where the library cuts them; on several cores
// when there are some.
std::vector<Block> compress_blocks(std::span<const std::uint8_t> in, int work_factor) {
    if (in.empty()) return {};
    const std::vector<std::size_t> starts = block_starts(in);
    const std::size_t nb = starts.size() + 1;
    std::vector<Block> blocks(nb);
    const auto one = [&](std::size_t k) {
        const std::size_t from = k == 0 ? 0 : starts[k - 1];
        const std::size_t to = k + 1 < nb ? starts[k] : in.size();
        blocks[k] = compress_block(in.subspan(from, to - from), work_factor);
    };
    if (nb == 1 || runtime::worker_count() < 2 || runtime::in_parallel_item()) {
        for (std::size_t k = 0; k < nb; ++k) one(k);
        return blocks;
    }
    // Each stream being compressed holds some 4.5 MB: a few at a time, each
    // taking every few'th block in turn.
    const std::size_t lanes = std::min({nb, runtime::worker_count(), kLanesMax});
    runtime::parallel_for(lanes, [&](std::size_t lane) {
        for (std::size_t k = lane; k < nb; k += lanes) one(k);
    });
    return blocks;
}

// The header, every block in order, and the trailer with the blocks'
// combined CRC.
std::vector<std::uint8_t> join_blocks(std::span<const std::span<const Block>> runs) {
    std::size_t bits = 32 + 80;
    for (const auto& run : runs) {
        for (const auto& b : run) bits += b.length;
    }
    BitWriter out(bits);
    out.put(static_cast<std::uint32_t>('B') << 24 | static_cast<std::uint32_t>('Z') << 16 |
                static_cast<std::uint32_t>('h') << 8 | static_cast<std::uint32_t>('0' + kBlockSize100k),
            32);
    std::uint32_t combined = 0;
    for (const auto& run : runs) {
        for (const auto& b : run) {
            out.put_bits(b.stream.data() + 4, b.length);
            combined = (combined << 1 | combined >> 31) ^ b.crc;
        }
    }
    out.put(static_cast<std::uint32_t>(kEndMagic >> 16), 32);
    out.put(static_cast<std::uint32_t>(kEndMagic & 0xffff), 16);
    out.put(combined, 32);
    return out.finish();
}

// A compression stream of block size 5 with the memory hooks, writing nothing
// of its own; its end is the caller's.
void start_stream(bz_stream& s, int work_factor) {
    s.bzalloc = &bzalloc_mex;
    s.bzfree = &bzfree_mex;
    s.opaque = nullptr;
    const int init = BZ2_bzCompressInit(&s, kBlockSize100k, 0, work_factor);
    if (init != BZ_OK) {
        char message[200];
        std::snprintf(message, sizeof message, "bzip2mex: BZ2_bzCompressInit() failed with return value %d", init);
        issue_matlab_error(message);
    }
}

// One block's bytes (at most a few hundred thousand) as a stream of their own.
void compress_into(std::span<const std::uint8_t> in, int work_factor, std::vector<std::uint8_t>& out) {
    bz_stream s{};
    start_stream(s, work_factor);
    StreamEnd end{&s};
    // The library's own bound on a stream's length.
    out.resize(in.size() + in.size() / 100 + 600);
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    s.avail_in = static_cast<unsigned>(in.size());
    s.next_out = reinterpret_cast<char*>(out.data());
    s.avail_out = static_cast<unsigned>(out.size());
    const int rc = BZ2_bzCompress(&s, BZ_FINISH);
    if (rc != BZ_STREAM_END) {
        char message[200];
        std::snprintf(message, sizeof message, "bzip2mex: BZ2_bzCompress() failed with return value %d", rc);
        issue_matlab_error(message);
    }
    out.resize(out.size() - s.avail_out);
    out.shrink_to_fit();
}

int work_factor_of(const Value& w) {
    const double x = std::trunc(w.scalar_value());
    // Anything the library cannot take becomes a value it rejects itself.
    if (!(x >= 0 && x <= 250)) return x < 0 ? -1 : 251;
    return static_cast<int>(x);
}

}  // namespace

Value bzip2mex_func(int nlhs, std::span<const Value> prhs) {
    runtime::Frame frame("bzip2mex");
    if (prhs.size() < 1 || prhs.size() > 2) {
        issue_matlab_error("Usage: outbytes = bzip2mex(inbytes [, <bzip_work_factor>(0-250; default=30)] )");
    }
    if (nlhs != 1) issue_matlab_error("bzip2mex: There must be one and only 1 LHS argument");
    const Value& inbytes = prhs[0];
    if (inbytes.class_id() != ClassId::UInt8) issue_matlab_error("bzip2mex: class(inbytes) must be uint8");
    if (inbytes.is_complex()) issue_matlab_error("bzip2mex: inbytes must be real");
    int work_factor = 0;
    if (prhs.size() == 2) {
        const Value& w = prhs[1];
        if (!w.is_double() || w.ndims() != 2 || w.rows() != 1 || w.cols() != 1) {
            issue_matlab_error("bzip2mex: bzip_work_factor must be a 1x1 double");
        }
        work_factor = work_factor_of(w);
    }

    bz_stream s{};
    start_stream(s, work_factor);
    StreamEnd end{&s};

    const auto in = inbytes.view<std::uint8_t>();
    // Input of several blocks goes to several cores when there are some.
    if (in.size() > kBlockSymbolsMax && runtime::worker_count() > 1 && !runtime::in_parallel_item()) {
        const std::vector<Block> blocks = compress_blocks(in.span(), work_factor);
        const std::span<const Block> runs[] = {blocks};
        const std::vector<std::uint8_t> stream = join_blocks(runs);
        Value result;
        try {
            result = Value::zeros(ClassId::UInt8, runtime::Dims(stream.size(), 1));
        } catch (const std::bad_alloc&) {
            issue_matlab_error("bzip2mex: Cannot create a matrix for output");
        }
        std::memcpy(result.mutable_view<std::uint8_t>().data(), stream.data(), stream.size());
        return result;
    }
    const unsigned char* next_in = in.data();
    std::size_t pending_in = in.size();  // bytes not yet handed to the library

    std::size_t capacity = kInitialOutput;
    Buffer out(static_cast<unsigned char*>(std::malloc(capacity)));
    if (!out) issue_matlab_error("bzip2mex: Cannot allocate memory for output");
    std::size_t produced = 0;

    while (true) {
        // The library counts in unsigned int: hand over at most that much at a time.
        if (s.avail_in == 0 && pending_in > 0) {
            const std::size_t chunk = std::min<std::size_t>(pending_in, UINT_MAX);
            s.next_in = const_cast<char*>(reinterpret_cast<const char*>(next_in));
            s.avail_in = static_cast<unsigned>(chunk);
            next_in += chunk;
            pending_in -= chunk;
        }
        if (produced == capacity) {
            // Geometric growth keeps the copying linear in the stream's length.
            const std::size_t grown = capacity * 2;
            Buffer bigger(static_cast<unsigned char*>(std::malloc(grown)));
            if (!bigger) issue_matlab_error("bzip2mex: Cannot re-allocate memory");
            std::memcpy(bigger.get(), out.get(), produced);
            out = std::move(bigger);
            capacity = grown;
        }
        const std::size_t room = std::min<std::size_t>(capacity - produced, UINT_MAX);
        s.next_out = reinterpret_cast<char*>(out.get() + produced);
        s.avail_out = static_cast<unsigned>(room);
        const int rc = BZ2_bzCompress(&s, pending_in > 0 ? BZ_RUN : BZ_FINISH);
        produced += room - s.avail_out;
        if (rc == BZ_STREAM_END) break;
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK) {
            char message[200];
            std::snprintf(message, sizeof message, "bzip2mex: BZ2_bzCompress() failed with return value %d", rc);
            issue_matlab_error(message);
        }
    }

    Value result;
    try {
        result = Value::zeros(ClassId::UInt8, runtime::Dims(produced, 1));
    } catch (const std::bad_alloc&) {
        issue_matlab_error("bzip2mex: Cannot create a matrix for output");
    }
    std::memcpy(result.mutable_view<std::uint8_t>().data(), out.get(), produced);
    return result;
}

Bzip2Piece::Bzip2Piece(std::span<const std::uint8_t> bytes)
    : input_size_(bytes.size()), blocks_(compress_blocks(bytes, 0)) {}

std::vector<Bzip2Piece> bzip2_pieces(std::span<const std::span<const std::uint8_t>> parts) {
    std::vector<std::optional<Bzip2Piece>> made(parts.size());
    const auto one = [&](std::size_t k) { made[k].emplace(parts[k]); };
    if (parts.size() < 2 || runtime::worker_count() < 2 || runtime::in_parallel_item()) {
        for (std::size_t k = 0; k < parts.size(); ++k) one(k);
    } else {
        const std::size_t lanes = std::min({parts.size(), runtime::worker_count(), kLanesMax});
        runtime::parallel_for(lanes, [&](std::size_t lane) {
            for (std::size_t k = lane; k < parts.size(); k += lanes) one(k);
        });
    }
    std::vector<Bzip2Piece> out;
    out.reserve(parts.size());
    for (auto& m : made) out.push_back(std::move(*m));
    return out;
}

std::vector<std::uint8_t> bzip2_join(std::span<const Bzip2Piece* const> pieces) {
    std::vector<std::span<const Block>> runs;
    runs.reserve(pieces.size());
    for (const Bzip2Piece* p : pieces) runs.push_back(p->blocks());
    return join_blocks(runs);
}

Value bzip2mex(const Value& inbytes) {
    const Value args[] = {inbytes};
    return bzip2mex_func(1, args);
}

Value bzip2mex(const Value& inbytes, const Value& bzip_work_factor) {
    const Value args[] = {inbytes, bzip_work_factor};
    return bzip2mex_func(1, args);
}

}  // namespace halqon::bridge
