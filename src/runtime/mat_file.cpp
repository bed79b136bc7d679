/*
 * Encodes named values as MAT file bytes with its own writer, optionally deflating each variable,
 * and turns MAT files back into values through matio. On the way out, a header starts a byte
 * vector, each variable is sized, encoded at the vector's end and perhaps compressed there, and
 * the finished bytes then go to a descriptor. On the way in, matio yields one variable at a time,
 * which is copied recursively into a Value before matio frees it. The header must be appended
 * before the variables, and element_size must stay in step with ElementWriter::matrix, whose
 * layout it predicts.
 */
#include "runtime/mat_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <matio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>

#include "runtime/dispatch.hpp"
#include "runtime/error.hpp"
#include "runtime/file_path.hpp"

namespace halqon::runtime {
namespace {

// matio reports its failures through a log function; keep the last message for
// our error text instead of letting the library print it.
std::string g_matio_message;

// Copies the text, since the string must outlive the callback; a null message is stored as empty.
void matio_log(int, char* message) { g_matio_message = message ? message : ""; }

void matio_capture_log() {
    // The function-local static installs the callback once per process, on the first call, while
    // the clearing below happens on every call.
    static const bool installed = [] {
        Mat_LogInitFunc("halqon", &matio_log);
        return true;
    }();
    (void)installed;
    // Without this, a failure that logs nothing would be reported with the message of an earlier
    // one.
    g_matio_message.clear();
}

// The result carries its own leading ": ", so callers append it directly and an absent message
// leaves no dangling separator.
std::string matio_detail() { return g_matio_message.empty() ? std::string() : ": " + g_matio_message; }

struct MatvarDeleter {
    // Mat_VarFree also releases the fields and cells below the variable, so only the top-level
    // variable is ever held by a MatvarPtr; children stay plain pointers.
    void operator()(matvar_t* v) const noexcept { Mat_VarFree(v); }
};
using MatvarPtr = std::unique_ptr<matvar_t, MatvarDeleter>;

struct MatDeleter {
    void operator()(mat_t* m) const noexcept { Mat_Close(m); }
};
using MatPtr = std::unique_ptr<mat_t, MatDeleter>;

// `what` is a path or "on descriptor N", and `detail` must bring its own separator, as in ": not a
// regular file".
[[noreturn]] void raise_write(const std::string& what, const std::string& detail) {
    raise(ids::file, "Unexpected failure writing MAT file " + what + detail);
}

// --- Value -> bytes ----------------------------------------------------------------
//
// Laid out as matio lays out its uncompressed files: a 128-byte header, then
// one miMATRIX element per variable; names of one to four bytes in the small
// element form; numeric data always in the long form, padded to eight bytes;
// the elements of cells and structs without names. Compressed, each
// variable's element is deflated (zlib) into an miCOMPRESSED element of its
// own, as the format's version 7 does.

#if defined(__x86_64__)
constexpr const char* kPlatform = "x86_64-pc-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kPlatform = "aarch64-unknown-linux-gnu";
#else
constexpr const char* kPlatform = "unknown";
#endif

// Fast deflate: what it is used on repeats a lot, and the bzip2 stream
// around the file takes what little deflate leaves.
constexpr int kDeflateLevel = 1;

// Codes for the type word of an element's tag. They are a separate numbering from the array
// classes below: a double array has class 6 in its flags but type 9 on its data.
enum : std::uint32_t {
    miINT8 = 1,
    miUINT8 = 2,
    miUINT16 = 4,
    miINT32 = 5,
    miUINT32 = 6,
    miDOUBLE = 9,
    miMATRIX = 14,
    miCOMPRESSED = 15,
};
enum : std::uint32_t {
    mxCELL = 1,
    mxSTRUCT = 2,
    mxCHAR = 4,
    mxDOUBLE = 6,
    mxINT8 = 8,
    mxUINT8 = 9,
    mxUINT16 = 11,
    mxINT32 = 12,
};
// These bits are ORed onto the array class in the flags word: a complex double gives 0x800 | 6 =
// 0x806, a logical array 0x200 | 9 = 0x209.
constexpr std::uint32_t kComplexFlag = 0x800;
constexpr std::uint32_t kLogicalFlag = 0x200;

struct ClassCodes {
    std::uint32_t array_class;
    std::uint32_t data_type;
};

// Logical has no class of its own: it shares both codes with UInt8, and only the logical flag
// tells them apart. Struct and Cell have data type 0 because their contents are nested elements,
// so matrix() never uses that code for them.
ClassCodes class_codes(ClassId c) {
    switch (c) {
        case ClassId::Double: return {mxDOUBLE, miDOUBLE};
        case ClassId::Char: return {mxCHAR, miUINT16};
        case ClassId::Logical: return {mxUINT8, miUINT8};
        case ClassId::Int8: return {mxINT8, miINT8};
        case ClassId::UInt8: return {mxUINT8, miUINT8};
        case ClassId::UInt16: return {mxUINT16, miUINT16};
        case ClassId::Int32: return {mxINT32, miINT32};
        case ClassId::Struct: return {mxSTRUCT, 0};
        case ClassId::Cell: return {mxCELL, 0};
    }
    return {0, 0};
}

[[noreturn]] void raise_too_large(std::string_view name) {
    raise(ids::file, "Unexpected MAT variable " + std::string(name) +
                         ": expected elements below 4 GiB and dimensions below 2^31");
}

// Appends one variable, with everything nested in it, to a byte vector it does not own. Lengths
// are filled in after the bodies, and padding is counted from where the variable began rather than
// from the start of the vector. The variable's name is kept so that errors deep inside a cell or
// struct still name the top-level variable.
class ElementWriter {
public:
    // The element goes at the end of `out`, which need not end on an eight-byte boundary.
    ElementWriter(std::vector<std::uint8_t>& out, std::string_view variable)
        : out_(out), base_(out.size()), variable_(variable) {}

    void matrix(std::string_view name, const Value& v) {
        // An offset, not a pointer, because the vector may reallocate while the body is written.
        const std::size_t at = out_.size();
        tag(miMATRIX, 0);  // its length once the body is written
        const ClassCodes codes = class_codes(v.class_id());
        std::uint32_t flags = codes.array_class;
        if (v.is_complex()) flags |= kComplexFlag;
        if (v.is_logical()) flags |= kLogicalFlag;
        tag(miUINT32, 8);
        u32(flags);
        u32(0);
        // The tag gives the unpadded length: three dimensions announce 12 bytes but take 16 once
        // pad8 has run. Readers derive the rank from this 12.
        tag(miINT32, static_cast<std::uint32_t>(4 * v.ndims()));
        for (std::size_t d : v.dims()) {
            // Dimensions are stored as signed 32-bit integers, so a larger one has to be refused
            // before the cast would cut it down.
            if (d > static_cast<std::size_t>(INT32_MAX)) raise_too_large(variable_);
            u32(static_cast<std::uint32_t>(d));
        }
        pad8();
        name_element(name);
        if (v.is_struct()) {
            struct_body(v);
        } else if (v.is_cell()) {
            // The recursion patches lengths from the inside out: each nested element has its final
            // length before the enclosing one measures itself.
            for (std::size_t i = 0; i < v.numel(); ++i) matrix({}, v.cell_at(i));
        } else {
            // visit_storage supplies the element type T for the class; its width has to agree with
            // codes.data_type, or the data would be read back with the wrong stride. A complex
            // array gets two data elements, real part first.
            visit_storage(v.class_id(), [&]<class T>(std::type_identity<T>) {
                data(codes.data_type, v.view<T>().span());
                if (v.is_complex()) data(codes.data_type, v.imag_view<T>().span());
            });
        }
        // The eight bytes of the tag itself are not counted. A 2x3 real double named "abc" takes
        // 104 bytes in all, so its length field holds 96.
        const std::size_t n = out_.size() - at - 8;
        if (n > UINT32_MAX) raise_too_large(variable_);
        const auto n32 = static_cast<std::uint32_t>(n);
        std::memcpy(out_.data() + at + 4, &n32, 4);
    }

private:
    void u32(std::uint32_t x) { bytes(&x, 4); }
    void tag(std::uint32_t type, std::uint32_t nbytes) {
        const std::uint32_t t[2] = {type, nbytes};
        bytes(t, 8);
    }
    // Rounds the length since base_ up to a multiple of eight. With base_ at 131 and 61 bytes
    // written, the size goes from 192 to 195, which is 64 bytes after the base. Rounding the
    // absolute size would misplace the padding whenever a compressed element of odd length comes
    // before.
    void pad8() { out_.resize(base_ + (out_.size() - base_ + 7) / 8 * 8, 0); }
    void bytes(const void* p, std::size_t n) {
        // An empty span may have a null data pointer, so it is not passed on to the pointer
        // arithmetic below.
        if (n == 0) return;
        const auto* b = static_cast<const std::uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }
    template <class T>
    void data(std::uint32_t type, std::span<const T> values) {
        const std::size_t n = values.size_bytes();
        if (n > UINT32_MAX) raise_too_large(variable_);
        tag(type, static_cast<std::uint32_t>(n));
        bytes(values.data(), n);
        pad8();
    }
    void name_element(std::string_view name) {
        // The small form packs length and type into one word and the characters into the next:
        // "abc" becomes 0x00030001, then three letters and a zero. An empty name takes the long
        // form with length 0, a bare eight-byte tag.
        if (!name.empty() && name.size() <= 4) {
            u32(static_cast<std::uint32_t>(name.size()) << 16 | miINT8);
            const std::size_t at = out_.size();
            out_.resize(at + 4, 0);
            std::memcpy(out_.data() + at, name.data(), name.size());
            return;
        }
        if (name.size() > UINT32_MAX) raise_too_large(variable_);
        tag(miINT8, static_cast<std::uint32_t>(name.size()));
        bytes(name.data(), name.size());
        pad8();
    }
    void struct_body(const Value& v) {
        const auto& names = v.field_names();
        const std::size_t nf = names.size();
        // Every name gets a slot of the longest name's length and its NUL,
        // grown until the slots together fill whole eight-byte words.
        std::size_t slot = 1;
        // Three fields whose longest name has 3 characters start at slot 4, and since 12, 15, 18
        // and 21 are not multiples of eight, the slot grows to 8. Without fields the slot stays 1
        // and the name table is empty.
        if (nf > 0) {
            std::size_t longest = 0;
            for (const auto& f : names) longest = std::max(longest, f.size());
            slot = longest + 1;
            while (nf * slot % 8 != 0) ++slot;
        }
        if (slot > static_cast<std::size_t>(INT32_MAX) || nf * slot > UINT32_MAX) raise_too_large(variable_);
        // The slot length is itself a small element: four bytes of data, with the count in the
        // upper half of the word and the type in the lower, so tag and value fill eight bytes.
        u32(4u << 16 | miINT32);
        u32(static_cast<std::uint32_t>(slot));
        tag(miINT8, static_cast<std::uint32_t>(nf * slot));
        for (const auto& f : names) {
            bytes(f.data(), f.size());
            out_.resize(out_.size() + (slot - f.size()), 0);
        }
        pad8();
        // Fields vary fastest: two elements with fields a and b are written as a(1), b(1), a(2),
        // b(2). A reader relies on this order because nested elements carry no names.
        for (std::size_t e = 0; e < v.numel(); ++e) {
            for (std::size_t f = 0; f < nf; ++f) matrix({}, v.field_at(f, e));
        }
    }

    std::vector<std::uint8_t>& out_;
    std::size_t base_;
    std::string_view variable_;
};

std::size_t padded8(std::size_t n) { return (n + 7) / 8 * 8; }

// The length ElementWriter::matrix gives the element, without writing it.
std::size_t element_size(std::string_view name, const Value& v) {
    // The outer tag, the flags element with its tag, and the dimensions with theirs. For a 2x3
    // double named "abc" this is 8 + 16 + 8 + 8 = 40; the name adds 8 and the data 8 + 48, giving
    // 104, the size matrix() writes.
    std::size_t n = 8 + 16 + 8 + padded8(4 * v.ndims());
    n += !name.empty() && name.size() <= 4 ? 8 : 8 + padded8(name.size());
    if (v.is_struct()) {
        const auto& names = v.field_names();
        std::size_t slot = 1;
        // The same slot search as in struct_body; a change to one has to be made in both.
        if (!names.empty()) {
            std::size_t longest = 0;
            for (const auto& f : names) longest = std::max(longest, f.size());
            slot = longest + 1;
            while (names.size() * slot % 8 != 0) ++slot;
        }
        n += 8 + 8 + padded8(names.size() * slot);
        for (std::size_t e = 0; e < v.numel(); ++e)
            for (std::size_t f = 0; f < names.size(); ++f) n += element_size({}, v.field_at(f, e));
    } else if (v.is_cell()) {
        for (std::size_t i = 0; i < v.numel(); ++i) n += element_size({}, v.cell_at(i));
    } else {
        visit_storage(v.class_id(), [&]<class T>(std::type_identity<T>) {
            // The imaginary part is a second data element with its own tag and padding, so the
            // whole term doubles, not just the payload.
            n += (v.is_complex() ? 2 : 1) * (8 + padded8(v.numel() * sizeof(T)));
        });
    }
    return n;
}

// zlib's memory comes from the engine's allocator, as everything else's.
void* zalloc(void*, uInt items, uInt size) {
    // Both counts are widened before multiplying, so the product is not computed in zlib's 32-bit
    // unsigned type.
    return std::malloc(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}
void zfree(void*, void* p) { std::free(p); }

[[noreturn]] void raise_deflate(std::string_view name) {
    raise(ids::file, "Unexpected failure compressing MAT variable " + std::string(name));
}

// Whether to deflate an element: a large one only when samples of it shrink
// to a quarter. bzip2 around the file does better alone on data that deflate
// only halves (numbers of limited precision), deflate costs time for nothing
// on data without repeats (finished antenna patterns, smooth doubles), and
// data that repeats a lot (heat maps, sample tables) deflates far faster than
// bzip2 takes it in.
constexpr std::size_t kSampleBytes = 16 * 1024;
// Only elements above 4 * 16 KiB = 65536 bytes are sampled. The sample spacing divides by kSamples
// - 1, so this must be at least 2.
constexpr std::size_t kSamples = 4;

// Owns one zlib deflate stream. Copying is disabled because zlib's internal state points back at
// its z_stream, and because two copies would both end the same stream.
struct Deflater {
    z_stream z{};
    explicit Deflater(std::string_view name) {
        z.zalloc = &zalloc;
        z.zfree = &zfree;
        if (deflateInit(&z, kDeflateLevel) != Z_OK) raise_deflate(name);
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

// The deflated length of each sample, summed; the sampled length in `sampled`.
std::size_t sampled_deflate(std::span<const std::uint8_t> element, std::size_t& sampled, std::string_view name) {
    Deflater d(name);
    std::vector<Bytef> buffer(deflateBound(&d.z, kSampleBytes));
    std::size_t produced = 0;
    sampled = 0;
    // Spreads the samples so that the first starts at the beginning and the last ends at or just
    // before the end. For 100000 bytes the step is 83616 / 3 = 27872, so the last sample runs from
    // 83616 to 100000. The element must be at least one sample long, which the caller's size test
    // ensures.
    const std::size_t step = (element.size() - kSampleBytes) / (kSamples - 1);
    for (std::size_t k = 0; k < kSamples; ++k) {
        // Resetting forgets the previous sample's history, so each is judged alone, and reuses the
        // stream's memory instead of allocating it four times.
        if (deflateReset(&d.z) != Z_OK) raise_deflate(name);
        d.z.next_in = const_cast<Bytef*>(element.data() + k * step);
        d.z.avail_in = static_cast<uInt>(kSampleBytes);
        d.z.next_out = buffer.data();
        d.z.avail_out = static_cast<uInt>(buffer.size());
        // The buffer has deflateBound's size, so one finishing call is enough and anything but
        // Z_STREAM_END is a real failure.
        if (deflate(&d.z, Z_FINISH) != Z_STREAM_END) raise_deflate(name);
        produced += buffer.size() - d.z.avail_out;
        sampled += kSampleBytes;
    }
    return produced;
}

// Replaces the element at out[at..] by its miCOMPRESSED form when that pays
// (see above); true when it did.
bool deflate_in_place(std::vector<std::uint8_t>& out, std::size_t at, std::string_view name) {
    const std::span<const std::uint8_t> element(out.data() + at, out.size() - at);
    // Beyond this check the size fits both the tag's length word and zlib's 32-bit avail_in, so
    // the input can be handed over in one piece.
    if (element.size() > UINT32_MAX) raise_too_large(name);
    std::size_t expected = element.size() / 2 + 64;
    if (element.size() > kSamples * kSampleBytes) {
        std::size_t sampled = 0;
        const std::size_t produced = sampled_deflate(element, sampled, name);
        // Four samples make 65536 bytes, so more than 16384 bytes of output leaves the element
        // plain; exactly a quarter still goes ahead.
        if (produced * 4 > sampled) return false;
        // Scales the samples' ratio to the whole element and adds slack, so the buffer seldom has
        // to grow. For 1 MiB with 8192 of 65536 bytes produced, that is 131072 + 16384 + 4096 =
        // 151552.
        expected = static_cast<std::size_t>(double(element.size()) * double(produced) / double(sampled)) +
                   element.size() / 64 + 4096;
    }
    Deflater d(name);
    std::vector<std::uint8_t> packed(expected);
    d.z.next_in = const_cast<Bytef*>(element.data());
    d.z.avail_in = static_cast<uInt>(element.size());
    std::size_t done = 0;
    while (true) {
        // A full buffer must grow before the next call, since deflate with no output room makes no
        // progress and the loop would not end. Output is tracked by the offset `done` because
        // growing moves the buffer.
        if (done == packed.size()) packed.resize(packed.size() + packed.size() / 2 + 4096);
        d.z.next_out = packed.data() + done;
        d.z.avail_out = static_cast<uInt>(std::min<std::size_t>(packed.size() - done, UINT_MAX));
        const uInt room = d.z.avail_out;
        const int rc = deflate(&d.z, Z_FINISH);
        done += room - d.z.avail_out;
        if (rc == Z_STREAM_END) break;
        // With Z_FINISH, both Z_OK and Z_BUF_ERROR mean that more output room is needed, so the
        // loop goes round again.
        if (rc != Z_OK && rc != Z_BUF_ERROR) raise_deflate(name);
    }
    if (done > UINT32_MAX) raise_too_large(name);
    // The new form needs its own eight-byte tag. A 104-byte element is replaced if it deflates to
    // 95 bytes (103 in all) but kept at 96. Returning here leaves `out` untouched.
    if (done + 8 >= element.size()) return false;  // small ones may come out longer
    // `element` views these bytes, so it must not be read from here on. No padding follows the
    // compressed data, which is why the next variable may start off an eight-byte boundary.
    out.resize(at);
    const std::uint32_t head[2] = {miCOMPRESSED, static_cast<std::uint32_t>(done)};
    const auto* h = reinterpret_cast<const std::uint8_t*>(head);
    out.insert(out.end(), h, h + 8);
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(done));
    return true;
}

// Puts `bytes` in place of the contents of the file open on `fd`.
void write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& what) {
    // Without truncating first, a longer previous file would keep its tail after the new bytes.
    if (::ftruncate(fd, 0) != 0) raise_write(what, std::string(": ") + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Writes at explicit offsets, so the descriptor's file position is not moved, and a short
        // write simply continues from `done`.
        const ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so it is reported as an I/O error instead of
        // looping forever.
        if (put <= 0) raise_write(what, std::string(": ") + std::strerror(put < 0 ? errno : EIO));
        done += static_cast<std::size_t>(put);
    }
}

// --- matvar -> Value -------------------------------------------------------------

[[noreturn]] void raise_read(const std::string& path, const std::string& detail) {
    raise(ids::file, "Unexpected failure reading MAT file " + path + detail);
}

// Copies matio's array into a Value, which therefore stays valid after the matvar is freed. T
// fixes the class of a non-empty result; `cls` matters for empty arrays and for telling logical
// from uint8, which share one T.
template <class T>
Value numeric_from(const matvar_t& mv, const Dims& dims, ClassId cls) {
    const std::size_t n = dims.numel();
    // Comes before the pointer checks, so an empty array needs no data and keeps its shape, such
    // as 0x3.
    if (n == 0) return Value::empty_of(cls, dims);
    const T* re = nullptr;
    const T* im = nullptr;
    if (mv.isComplex) {
        // For complex variables matio's data pointer leads to a pair of separate arrays, not to
        // interleaved numbers.
        const auto* split = static_cast<const mat_complex_split_t*>(mv.data);
        re = static_cast<const T*>(split->Re);
        im = static_cast<const T*>(split->Im);
    } else {
        re = static_cast<const T*>(mv.data);
    }
    if (!re || (mv.isComplex && !im)) raise(ids::file, "Unexpected MAT variable without data");
    std::vector<T> vre(re, re + n);
    std::vector<T> vim;
    if (im) vim.assign(im, im + n);
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (cls == ClassId::Logical) return Value::logical_from_vector(dims, std::move(vre));
    }
    return Value::from_vector<T>(dims, std::move(vre), std::move(vim));
}

Value from_matvar(matvar_t* mv) {
    std::vector<std::size_t> d(mv->dims, mv->dims + mv->rank);
    // Pads the shape with ones up to two dimensions: a lone 5 becomes 5x1.
    if (d.size() < 2) d.resize(2, 1);
    const Dims dims{std::span<const std::size_t>(d)};
    const std::size_t n = dims.numel();
    switch (mv->class_type) {
        case MAT_C_EMPTY: return Value();
        case MAT_C_DOUBLE: return numeric_from<double>(*mv, dims, ClassId::Double);
        case MAT_C_INT8: return numeric_from<std::int8_t>(*mv, dims, ClassId::Int8);
        case MAT_C_UINT8:
            return numeric_from<std::uint8_t>(*mv, dims, mv->isLogical ? ClassId::Logical : ClassId::UInt8);
        case MAT_C_UINT16: return numeric_from<std::uint16_t>(*mv, dims, ClassId::UInt16);
        case MAT_C_INT32: return numeric_from<std::int32_t>(*mv, dims, ClassId::Int32);
        case MAT_C_CHAR: {
            if (mv->data_type == MAT_T_UINT16 || mv->data_type == MAT_T_UTF16) {
                return numeric_from<char16_t>(*mv, dims, ClassId::Char);
            }
            if (n == 0) return Value::empty_of(ClassId::Char, dims);
            const auto* bytes = static_cast<const std::uint8_t*>(mv->data);
            // Widens each byte to one 16-bit unit. The unsigned source type matters: 0xE9 becomes
            // 0x00E9, where a signed one would give 0xFFE9.
            std::vector<char16_t> units(bytes, bytes + n);
            return Value::from_vector<char16_t>(dims, std::move(units));
        }
        case MAT_C_STRUCT: {
            const unsigned nf = Mat_VarGetNumberOfFields(mv);
            char* const* names = Mat_VarGetStructFieldnames(mv);
            std::vector<std::string> fields;
            for (unsigned f = 0; f < nf; ++f) fields.emplace_back(names[f]);
            Value out = Value::struct_array(dims, fields);
            for (std::size_t e = 0; e < n; ++e) {
                for (unsigned f = 0; f < nf; ++f) {
                    matvar_t* child = Mat_VarGetStructFieldByIndex(mv, f, e);
                    // A field matio has no variable for becomes a default Value, so the struct
                    // keeps its full shape. Children belong to `mv` and are not freed here.
                    out.set_field_at(f, child ? from_matvar(child) : Value(), e);
                }
            }
            return out;
        }
        case MAT_C_CELL: {
            Value out = Value::cell(dims);
            for (std::size_t i = 0; i < n; ++i) {
                matvar_t* child = Mat_VarGetCell(mv, static_cast<int>(i));
                out.set_cell(i, child ? from_matvar(child) : Value());
            }
            return out;
        }
        default: break;
    }
    // Classes without a case above, such as single, int64 and sparse, end here, and the exception
    // abandons the whole read, including variables already converted.
    raise(ids::klass, "Unexpected MAT variable class " + std::to_string(static_cast<int>(mv->class_type)));
}

}  // namespace

void mat_file_append_header(std::vector<std::uint8_t>& out) {
    char text[116];
    // Blanks fill whatever the text leaves of its 116 bytes; with 8 for the offset, 2 for the
    // version and 2 for the mark, the header comes to 128.
    std::memset(text, ' ', sizeof text);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char when[64] = "";
    // If the local time can't be had, `when` stays empty and the header is still complete.
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &local);
    const std::string head = std::string("MATLAB 5.0 MAT-file, Platform: ") + kPlatform + ", Created by: halqon on " + when;
    std::memcpy(text, head.data(), std::min(head.size(), sizeof text));
    out.insert(out.end(), text, text + sizeof text);
    // The subsystem offset, unused (blanks, as matio leaves it), version 0x0100 and "IM".
    out.insert(out.end(), 8, static_cast<std::uint8_t>(' '));
    // Copied in the machine's byte order, as are the numbers ElementWriter stores. The "IM" after
    // it tells readers the file is little-endian, so the encoder relies on a little-endian host.
    const std::uint16_t version = 0x0100;
    const auto* v = reinterpret_cast<const std::uint8_t*>(&version);
    out.insert(out.end(), v, v + 2);
    out.push_back('I');
    out.push_back('M');
}

bool mat_file_append_variable(std::vector<std::uint8_t>& out, std::string_view name, const Value& value,
                              MatCompression compression) {
    const std::size_t at = out.size();
    // Room for the whole element at once: no copies of a large one as it grows.
    const std::size_t need = at + element_size(name, value);
    // Doubling keeps growth geometric over many small variables: with capacity 1000 and 1100
    // needed, 2000 is reserved. Reserving just the need could reallocate on every call.
    if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
    try {
        ElementWriter(out, name).matrix(name, value);
        // False means only that the element stayed plain, by request or because deflating didn't
        // pay; failures are thrown.
        return compression == MatCompression::zlib && deflate_in_place(out, at, name);
    } catch (...) {
        // Drops the half-written element, so the vector still holds the header and the earlier
        // variables intact.
        out.resize(at);
        throw;
    }
}

std::vector<std::uint8_t> mat_file_bytes(std::span<const MatVariable> variables, MatCompression compression) {
    std::vector<std::uint8_t> out;
    mat_file_append_header(out);
    for (const auto& var : variables) mat_file_append_variable(out, var.name, var.value, compression);
    return out;
}

void mat_file_write_bytes_fd(int fd, std::span<const std::uint8_t> bytes) {
    const std::string what = "on descriptor " + std::to_string(fd);
    struct stat own {};
    // Pipes and sockets can't be truncated or written at an offset, so they are refused before
    // anything is changed.
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) raise_write(what, ": not a regular file");
    write_all(fd, bytes, what);
}

void mat_file_write_fd(int fd, std::span<const MatVariable> variables, MatCompression compression) {
    mat_file_write_bytes_fd(fd, mat_file_bytes(variables, compression));
}

void mat_file_write(const std::string& path, std::span<const MatVariable> variables, MatCompression compression) {
    // Encoding comes before the open, because O_TRUNC empties an existing file at once; a value
    // that can't be encoded thus leaves the old file as it was.
    const std::vector<std::uint8_t> bytes = mat_file_bytes(variables, compression);
    const std::string name = file_path(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) raise_write(path, std::string(": ") + std::strerror(errno));
    try {
        write_all(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // close can report a write error that was delayed until then, so its result counts as part of
    // the write.
    if (::close(fd) != 0) raise_write(path, std::string(": ") + std::strerror(errno));
}

std::vector<MatVariable> mat_file_read(const std::string& path) {
    matio_capture_log();
    // Declared before the variables read from it, so the file is closed after they are freed, also
    // when an exception passes through.
    MatPtr mat(Mat_Open(file_path(path).c_str(), MAT_ACC_RDONLY));
    if (!mat) raise_read(path, matio_detail());
    std::vector<MatVariable> out;
    while (true) {
        MatvarPtr mv(Mat_VarReadNext(mat.get()));
        if (!mv) break;
        // from_matvar has copied everything by the end of this statement, so `mv` can free its
        // variable when the iteration ends.
        out.push_back({mv->name ? mv->name : "", from_matvar(mv.get())});
    }
    return out;
}

}  // namespace halqon::runtime
