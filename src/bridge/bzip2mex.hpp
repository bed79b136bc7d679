// One bzip2 stream (block size 5, no diagnostic output) from an array of
// unsigned 8-bit values. Failures are raised without identifier.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/value.hpp"

namespace halqon::bridge {

// The gateway: `nlhs` results asked for and the argument list (inbytes and
// optionally bzip_work_factor, a 1x1 double 0..250; 0 or absent means the
// library's default). Returns the stream as an Mx1 uint8 column.
runtime::Value bzip2mex_func(int nlhs, std::span<const runtime::Value> prhs);

// The entry with one result.
runtime::Value bzip2mex(const runtime::Value& inbytes);
runtime::Value bzip2mex(const runtime::Value& inbytes, const runtime::Value& bzip_work_factor);

// Bytes compressed into whole blocks of their own (block size 5, the
// library's default work factor), as the library compresses them alone.
// Pieces joined in order make one stream of all their bytes, so a caller
// that sends the same large bytes again and again compresses them once.
class Bzip2Piece {
public:
    explicit Bzip2Piece(std::span<const std::uint8_t> bytes);

    std::size_t input_size() const { return input_size_; }

    // A block's bits inside a stream of its own: from after the 32-bit
    // header to before the 80-bit trailer.
    struct Block {
        std::vector<std::uint8_t> stream;
        std::size_t length = 0;  // in bits, from bit 32
        std::uint32_t crc = 0;
    };
    std::span<const Block> blocks() const { return blocks_; }

private:
    std::size_t input_size_ = 0;
    std::vector<Block> blocks_;
};

// Pieces of several byte strings, made side by side where there are cores.
std::vector<Bzip2Piece> bzip2_pieces(std::span<const std::span<const std::uint8_t>> parts);

// One stream of the pieces' bytes, one piece after the other.
std::vector<std::uint8_t> bzip2_join(std::span<const Bzip2Piece* const> pieces);

}  // namespace halqon::bridge
