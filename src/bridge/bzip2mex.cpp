#include "bridge/bzip2mex.hpp"

#include <bzlib.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bridge/native_support.hpp"
#include "runtime/error.hpp"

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
    s.bzalloc = &bzalloc_mex;
    s.bzfree = &bzfree_mex;
    s.opaque = nullptr;
    const int init = BZ2_bzCompressInit(&s, kBlockSize100k, 0, work_factor);
    if (init != BZ_OK) {
        char message[200];
        std::snprintf(message, sizeof message, "bzip2mex: BZ2_bzCompressInit() failed with return value %d", init);
        issue_matlab_error(message);
    }
    StreamEnd end{&s};

    const auto in = inbytes.view<std::uint8_t>();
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

Value bzip2mex(const Value& inbytes) {
    const Value args[] = {inbytes};
    return bzip2mex_func(1, args);
}

Value bzip2mex(const Value& inbytes, const Value& bzip_work_factor) {
    const Value args[] = {inbytes, bzip_work_factor};
    return bzip2mex_func(1, args);
}

}  // namespace halqon::bridge
