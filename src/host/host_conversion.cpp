#include "host/host_conversion.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/memory_hints.hpp"
#include "runtime/parallel.hpp"

namespace halqon::host {

using runtime::ClassId;
using runtime::Dims;
using runtime::Value;

namespace {

std::string num(std::size_t v) { return std::to_string(v); }

// A JNI local-reference frame, popped on every path. Each conversion level
// opens one, so the references made for an element are gone when it is done.
class LocalFrame {
public:
    LocalFrame(JNIEnv* env, jint capacity) : env_(env) { ok_ = env_->PushLocalFrame(capacity) == 0; }
    ~LocalFrame() {
        if (ok_) env_->PopLocalFrame(nullptr);
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

    bool ok() const { return ok_; }
    // Pops the frame, keeping one object as a reference of the enclosing frame.
    jobject pop(jobject keep) {
        ok_ = false;
        return env_->PopLocalFrame(keep);
    }

private:
    JNIEnv* env_;
    bool ok_ = false;
};

// The modified UTF-8 bytes of a host String, handed back on every path.
class UtfChars {
public:
    UtfChars(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(env->GetStringUTFChars(s, nullptr)) {}
    ~UtfChars() {
        if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
    }
    UtfChars(const UtfChars&) = delete;
    UtfChars& operator=(const UtfChars&) = delete;

    bool ok() const { return chars_ && !env_->ExceptionCheck(); }
    std::string_view bytes() const {
        return {chars_, static_cast<std::size_t>(env_->GetStringUTFLength(s_))};
    }

private:
    JNIEnv* env_;
    jstring s_;
    const char* chars_;
};

jmethodID mid(HostMethod m) { return host_method(m); }

bool pending(JNIEnv* env) { return env->ExceptionCheck() == JNI_TRUE; }

// Local references one conversion level holds at a time (dimensions, names
// array, data arrays, the element at hand).
constexpr jint kLevelRefs = 16;

// Containers grow as their elements are read, with at most this much reserved
// ahead: a host object that claims more elements than it holds fails at the
// first missing one, before anything of the claimed size exists.
constexpr std::size_t kReserveAhead = 4096;

std::size_t reserve_for(std::size_t n, std::size_t per_element) {
    if (per_element == 0) return 0;
    return n > kReserveAhead / per_element ? kReserveAhead : n * per_element;
}

// Appends without letting an allocation failure escape.
inline bool append(std::vector<Value>& elems, Value v) noexcept {
    try {
        elems.push_back(std::move(v));
        return true;
    } catch (...) {
        return false;
    }
}

// Characters cross in pieces of at most this many bytes, so the bytes are
// never held whole beside the value.
constexpr std::size_t kCharChunk = 8192;

// The host Strings of a struct's field names, fetched from the names array a
// batch at a time inside a local frame of their own. So no number of fields
// exhausts the local references, and checked JNI, which counts the live
// references of a frame on every call, stays linear. A struct whose names fit
// one batch fetches them once for all its elements.
class FieldNameRefs {
public:
    static constexpr std::size_t kBatch = 64;

    FieldNameRefs(JNIEnv* env, jobjectArray names, std::size_t count) : env_(env), names_(names), count_(count) {}
    ~FieldNameRefs() { drop(); }
    FieldNameRefs(const FieldNameRefs&) = delete;
    FieldNameRefs& operator=(const FieldNameRefs&) = delete;

    // The String of field f, or null when it cannot be read.
    jstring get(std::size_t f) {
        if ((f < first_ || f >= first_ + size_) && !load(f - f % kBatch)) return nullptr;
        return refs_[f - first_];
    }

private:
    bool load(std::size_t first) {
        drop();
        if (env_->PushLocalFrame(static_cast<jint>(kBatch + 8)) != 0) return false;
        framed_ = true;
        const std::size_t last = std::min(count_, first + kBatch);
        for (std::size_t f = first; f < last; ++f) {
            refs_[f - first] = static_cast<jstring>(env_->GetObjectArrayElement(names_, static_cast<jsize>(f)));
            if (pending(env_) || !refs_[f - first]) return false;
        }
        first_ = first;
        size_ = last - first;
        return true;
    }
    void drop() {
        if (framed_) env_->PopLocalFrame(nullptr);
        framed_ = false;
        first_ = size_ = 0;
    }

    JNIEnv* env_;
    jobjectArray names_;
    std::size_t count_;
    std::array<jstring, kBatch> refs_{};
    std::size_t first_ = 0, size_ = 0;
    bool framed_ = false;
};

// What a data getter gave.
enum class DataStatus { threw, null, not_bytes, present };

// A data getter's array: present, of the right type and at least n long. The
// message names the routine and the getter, and is built only on failure.
Failure data_array_failure(DataStatus status, std::size_t len, std::size_t n, const char* routine,
                           const char* getter) {
    const auto what = [&] { return std::string(routine) + ": " + getter; };
    switch (status) {
        case DataStatus::threw: return what() + " failed";
        case DataStatus::null: return what() + " returned null";
        case DataStatus::not_bytes: return what() + " did not return a byte array";
        case DataStatus::present: break;
    }
    if (len < n) return what() + " holds " + num(len) + " entries, " + num(n) + " needed";
    return std::nullopt;
}

Failure check_data_array(JNIEnv* env, jobject arr, bool bytes, std::size_t n, const char* routine,
                         const char* getter) {
    if (pending(env)) return data_array_failure(DataStatus::threw, 0, n, routine, getter);
    if (!arr) return data_array_failure(DataStatus::null, 0, n, routine, getter);
    if (bytes && !env->IsInstanceOf(arr, host_byte_array_class())) {
        return data_array_failure(DataStatus::not_bytes, 0, n, routine, getter);
    }
    const jsize len = env->GetArrayLength(static_cast<jarray>(arr));
    return data_array_failure(DataStatus::present, static_cast<std::size_t>(len), n, routine, getter);
}

// The dimension list of a host object from its nd entries (at most Dims::kMax),
// and the product of the entries, saturated above INT_MAX.
Failure host_dims(const jint* raw, std::size_t nd, Dims& dims, std::uint64_t& product) {
    // Fewer than two entries read as n x 1 (or 1 x 1), as the product says.
    std::size_t mdims[Dims::kMax] = {1, 1, 1, 1, 1, 1, 1, 1};
    product = 1;
    for (std::size_t k = 0; k < nd; ++k) {
        if (raw[k] < 0) return "j2mMxArray: negative dimension " + std::to_string(raw[k]);
        mdims[k] = static_cast<std::size_t>(raw[k]);
        product *= static_cast<std::uint64_t>(raw[k]);
        if (product > static_cast<std::uint64_t>(INT_MAX)) product = std::uint64_t(INT_MAX) + 1;  // saturate
    }
    dims = Dims(std::span<const std::size_t>(mdims, nd < 2 ? 2 : nd));
    return std::nullopt;
}

Failure too_many_dims(std::size_t nd) {
    return "j2mMxArray: " + num(nd) + " dimensions; at most " + num(Dims::kMax) + " are supported";
}

// The host's linear size against the product of its dimensions.
Failure host_linear(jint linear, std::uint64_t product, const Dims& dims) {
    if (linear < 0 || static_cast<std::uint64_t>(linear) != product) {
        return "j2mMxArray: mxGetLinearSize() gives " + std::to_string(linear) + ", but the dimensions " +
               dims.to_string() + " hold " +
               (product > std::uint64_t(INT_MAX) ? std::string("more than ") + std::to_string(INT_MAX)
                                                 : std::to_string(product)) +
               " elements";
    }
    return std::nullopt;
}

// Characters from n host bytes, read a piece at a time.
Failure chars_from_host_bytes(JNIEnv* env, jbyteArray arr, std::size_t n, char16_t* units) {
    std::vector<jbyte> bytes(std::min(n, kCharChunk));
    for (std::size_t start = 0; start < n; start += kCharChunk) {
        const std::size_t len = std::min(kCharChunk, n - start);
        env->GetByteArrayRegion(arr, static_cast<jsize>(start), static_cast<jsize>(len), bytes.data());
        if (pending(env)) return std::string("j2mMxCharArray: mxGetData() could not be read");
        // A byte is a signed number: -1 becomes the character 65535.
        for (std::size_t i = 0; i < len; ++i) {
            units[start + i] = static_cast<char16_t>(static_cast<std::int16_t>(bytes[i]));
        }
    }
    return std::nullopt;
}

// --- host to engine -------------------------------------------------------------

Failure j2m(JNIEnv* env, jobject obj, Value& out, std::size_t depth);

Failure j2mMxCellArray(JNIEnv* env, jobject obj, Value& out, std::size_t ndims, const Dims& dims, std::size_t n,
                       std::size_t depth) {
    const auto cannot_create = [&] {
        return "j2mMxCellArray: Cannot create " + num(ndims) + "-dimensional Matlab cellArray";
    };
    std::vector<Value> elems;
    try {
        elems.reserve(reserve_for(n, 1));
    } catch (...) {
        return cannot_create();
    }
    for (std::size_t e = 0; e < n; ++e) {
        jobject elem = env->CallObjectMethod(obj, mid(HostMethod::CellGetCell), static_cast<jint>(e));
        if (pending(env)) {
            if (elem) env->DeleteLocalRef(elem);
            return "j2mMxCellArray{" + num(e) + "}: mxGetCell() failed";
        }
        Value v;
        Failure f = j2m(env, elem, v, depth + 1);
        if (elem) env->DeleteLocalRef(elem);
        if (f) return "j2mMxCellArray{" + num(e) + "}: " + *f;
        if (!append(elems, std::move(v))) return cannot_create();
    }
    out = Value::cell_col(std::move(elems)).reshaped(dims);
    return std::nullopt;
}

// Field names the engine can hold: non-empty, distinct, a letter first, then
// letters, digits and underscores.
bool valid_field_name(const std::string& name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

bool names_the_engine_holds(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), valid_field_name) && !runtime::first_repeated_name(names);
}

// Field name f of a host names array, its local reference released at once.
Failure read_field_name(JNIEnv* env, jobjectArray jnames, std::size_t f, std::vector<std::string>& names) {
    auto js = static_cast<jstring>(env->GetObjectArrayElement(jnames, static_cast<jsize>(f)));
    if (pending(env)) return "j2mMxStructArray: cannot read field name " + num(f);
    if (!js) return "j2mMxStructArray: field name " + num(f) + " is null";
    Failure fail;
    {
        const UtfChars chars(env, js);
        if (chars.ok()) {
            names.emplace_back(chars.bytes());
        } else {
            fail = "j2mMxStructArray: cannot read field name " + num(f);
        }
    }
    env->DeleteLocalRef(js);
    return fail;
}

Failure j2mMxStructArray(JNIEnv* env, jobject obj, Value& out, const Dims& dims, std::size_t n, std::size_t depth) {
    auto jnames = static_cast<jobjectArray>(env->CallObjectMethod(obj, mid(HostMethod::StructGetFieldNames)));
    if (pending(env) || !jnames) return std::string("j2mMxStructArray: mxGetFieldNames() failed");
    const std::size_t nf = static_cast<std::size_t>(env->GetArrayLength(jnames));
    std::vector<std::string> names;
    try {
        names.reserve(nf);
    } catch (const std::bad_alloc&) {
        return "j2mMxStructArray: cannot allocate room for " + num(nf) + " field names";
    }
    for (std::size_t f = 0; f < nf; ++f) {
        if (Failure fail = read_field_name(env, jnames, f, names)) return fail;
    }
    const auto create_failed = [&] {
        return "j2mMxStructArray: mxCreateStructArray() failed for " + num(nf) + " fields";
    };
    if (!names_the_engine_holds(names)) return create_failed();
    std::vector<Value> elems;
    try {
        elems.reserve(reserve_for(n, nf));
    } catch (...) {
        return create_failed();
    }
    FieldNameRefs name_refs(env, jnames, nf);
    // A struct without fields holds nothing, however many elements it claims.
    for (std::size_t e = 0; nf > 0 && e < n; ++e) {
        for (std::size_t f = 0; f < nf; ++f) {
            const auto where = [&] { return "j2mMxStructArray(" + num(e) + ")." + names[f] + ": "; };
            const jstring name = name_refs.get(f);
            if (!name) return where() + "mxGetFieldNames() could not be read again";
            jobject v_obj = env->CallObjectMethod(obj, mid(HostMethod::StructGetField), static_cast<jint>(e), name);
            if (pending(env)) {
                if (v_obj) env->DeleteLocalRef(v_obj);
                return where() + "mxGetField() failed";
            }
            Value v;
            Failure fail = j2m(env, v_obj, v, depth + 1);
            if (v_obj) env->DeleteLocalRef(v_obj);
            if (fail) return where() + *fail;
            if (!append(elems, std::move(v))) return create_failed();
        }
    }
    try {
        out = Value::struct_array(dims, std::move(names), std::move(elems));
    } catch (...) {
        return create_failed();
    }
    return std::nullopt;
}

// The host getter of the real (part 0) or imaginary (part 1) data of a double
// or int8 array, with its name for messages.
struct DataGetter {
    HostMethod method;
    const char* name;
};

template <class T>
DataGetter data_getter(int part) {
    if constexpr (std::is_same_v<T, double>) {
        return part == 0 ? DataGetter{HostMethod::DoubleGetPr, "mxGetPr()"}
                         : DataGetter{HostMethod::DoubleGetPi, "mxGetPi()"};
    } else {
        return part == 0 ? DataGetter{HostMethod::Int8GetData, "mxGetData()"}
                         : DataGetter{HostMethod::Int8GetImagData, "mxGetImagData()"};
    }
}

// double and int8 share the shape of their conversion: real part, then the
// imaginary part when the host says the array is complex. The data arrays are
// fetched and measured before the value is allocated.
template <class T>
Failure j2m_numeric(JNIEnv* env, jobject obj, Value& out, std::size_t ndims, const Dims& dims, std::size_t n,
                    const char* routine) {
    constexpr bool is_double = std::is_same_v<T, double>;
    const jboolean complex = env->CallBooleanMethod(obj, mid(HostMethod::GetIsComplex));
    if (pending(env)) return std::string(routine) + ": mxGetIsComplex() failed";
    const int parts = n == 0 ? 0 : complex == JNI_TRUE ? 2 : 1;
    jobject data[2] = {nullptr, nullptr};
    for (int part = 0; part < parts; ++part) {
        const DataGetter getter = data_getter<T>(part);
        data[part] = env->CallObjectMethod(obj, mid(getter.method));
        if (Failure f = check_data_array(env, data[part], !is_double, n, routine, getter.name)) {
            return f;
        }
    }
    Value v;
    try {
        v = Value::zeros(is_double ? ClassId::Double : ClassId::Int8, dims, complex == JNI_TRUE);
    } catch (...) {
        return std::string(routine) + ": cannot allocate " + num(ndims) + "-dimensional " +
               (is_double ? "double" : "int8") + " array";
    }
    for (int part = 0; part < parts; ++part) {
        T* dst = part == 0 ? v.mutable_view<T>().data() : v.mutable_imag_view<T>().data();
        if constexpr (is_double) {
            env->GetDoubleArrayRegion(static_cast<jdoubleArray>(data[part]), 0, static_cast<jsize>(n), dst);
        } else {
            env->GetByteArrayRegion(static_cast<jbyteArray>(data[part]), 0, static_cast<jsize>(n),
                                    reinterpret_cast<jbyte*>(dst));
        }
        env->DeleteLocalRef(data[part]);
        if (pending(env)) return std::string(routine) + ": " + data_getter<T>(part).name + " could not be read";
    }
    out = std::move(v);
    return std::nullopt;
}

Failure j2mMxCharArray(JNIEnv* env, jobject obj, Value& out, std::size_t ndims, const Dims& dims, std::size_t n) {
    jobject arr = nullptr;
    if (n > 0) {
        arr = env->CallObjectMethod(obj, mid(HostMethod::CharGetData));
        if (Failure f = check_data_array(env, arr, true, n, "j2mMxCharArray", "mxGetData()")) return f;
    }
    Value v;
    try {
        v = Value::zeros(ClassId::Char, dims);
    } catch (...) {
        return "j2mMxCharArray: cannot allocate " + num(ndims) + "-dimensional char array";
    }
    if (n > 0) {
        if (Failure f = chars_from_host_bytes(env, static_cast<jbyteArray>(arr), n, v.mutable_view<char16_t>().data())) {
            return f;
        }
        env->DeleteLocalRef(arr);
    }
    out = std::move(v);
    return std::nullopt;
}

Failure j2m(JNIEnv* env, jobject obj, Value& out, std::size_t depth) {
    out = Value();
    if (!obj) return std::string("j2mMxArray: null MxArray");
    if (depth > kMaxHostNesting) return "j2mMxArray: nested deeper than " + num(kMaxHostNesting) + " levels";
    LocalFrame frame(env, kLevelRefs);
    if (!frame.ok()) return std::string("j2mMxArray: cannot reserve local references");

    auto jdims = static_cast<jintArray>(env->CallObjectMethod(obj, mid(HostMethod::GetDimensions)));
    if (pending(env) || !jdims) return std::string("j2mMxArray: mxGetDimensions() failed");
    const std::size_t nd = static_cast<std::size_t>(env->GetArrayLength(jdims));
    if (nd > Dims::kMax) return too_many_dims(nd);
    jint raw[Dims::kMax] = {};
    env->GetIntArrayRegion(jdims, 0, static_cast<jsize>(nd), raw);
    if (pending(env)) return std::string("j2mMxArray: GetIntArrayElements(jDimensions) failed");
    Dims dims;
    std::uint64_t product = 1;
    if (Failure f = host_dims(raw, nd, dims, product)) return f;

    const jint linear = env->CallIntMethod(obj, mid(HostMethod::GetLinearSize));
    if (pending(env)) return std::string("j2mMxArray: mxGetLinearSize() failed");
    if (Failure f = host_linear(linear, product, dims)) return f;
    const std::size_t n = static_cast<std::size_t>(linear);

    // The classes are disjoint; the commonest leaves are tried first.
    Failure f;
    if (env->IsInstanceOf(obj, host_class(HostClass::MxDoubleArray))) {
        f = j2m_numeric<double>(env, obj, out, nd, dims, n, "j2mMxDoubleArray");
    } else if (env->IsInstanceOf(obj, host_class(HostClass::MxCharArray))) {
        f = j2mMxCharArray(env, obj, out, nd, dims, n);
    } else if (env->IsInstanceOf(obj, host_class(HostClass::MxStructArray))) {
        f = j2mMxStructArray(env, obj, out, dims, n, depth);
    } else if (env->IsInstanceOf(obj, host_class(HostClass::MxCellArray))) {
        f = j2mMxCellArray(env, obj, out, nd, dims, n, depth);
    } else if (env->IsInstanceOf(obj, host_class(HostClass::MxInt8Array))) {
        f = j2m_numeric<std::int8_t>(env, obj, out, nd, dims, n, "j2mMxInt8Array");
    } else {
        return std::string("j2mMxArray: unrecognized type");
    }
    if (f) {
        out = Value();
        return "j2mMxArray: " + *f;
    }
    return std::nullopt;
}

// --- host to engine, one crossing ------------------------------------------------
//
// The host layer's codec walks the value through the same host methods, in the
// same order, as j2m above, writes what each returned to one tape and stops
// where j2m would stop. The tape is replayed here with j2m's checks and
// messages; a host method that threw ends the tape, and its exception becomes
// pending again when the replay reaches that point. Data arrays of
// kByReference elements or more stay in the host: the tape names them, and
// they are read as j2m reads them. Every count on the tape is checked against
// what is left of it before anything of that size exists.

// The codec's markers and kinds (the same numbers stand in BulkCodec.java).
enum Mark : std::uint8_t { kNull = 0, kOk = 1, kThrew = 2, kNotBytes = 3 };
enum Kind : std::uint8_t { kDouble = 0, kChar = 1, kStruct = 2, kCell = 3, kInt8 = 4, kUnrecognized = 5 };
enum Data : std::uint8_t { kInline = 0, kReference = 1 };
constexpr std::size_t kByReference = 1024;
constexpr std::size_t kTapeHeader = 28;

// A tape's bytes, uninitialised. Tapes run to tens of megabytes: large pages
// where the system has them, for fewer faults on fresh memory.
class TapeBuffer {
public:
    explicit TapeBuffer(std::size_t size) : size_(size + 1) {
        if (take_kept()) return;
        try {
            p_ = static_cast<std::uint8_t*>(runtime::detail::allocate_large(size_));
        } catch (const std::bad_alloc&) {
            p_ = nullptr;
        }
    }
    ~TapeBuffer() {
        if (p_ && !keep()) ::operator delete(p_);
    }
    TapeBuffer(const TapeBuffer&) = delete;
    TapeBuffer& operator=(const TapeBuffer&) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    std::uint8_t* get() const { return p_; }

private:
    // The last tape's bytes are kept for the next tape of the process, up to
    // kKept bytes: fresh memory of tens of megabytes takes longer to fault in
    // and clear than the tape takes to write. One buffer for all threads; a
    // thread that finds it in use or too small allocates its own. Kept for the
    // life of the process (reachable, so no leak to a leak checker).
    static constexpr std::size_t kKept = std::size_t{64} << 20;
    struct Kept {
        std::mutex lock;
        std::uint8_t* p = nullptr;
        std::size_t size = 0;
    };
    static Kept& kept() {
        static Kept* k = new Kept;
        return *k;
    }
    bool take_kept() {
        Kept& k = kept();
        const std::lock_guard<std::mutex> hold(k.lock);
        if (!k.p || k.size < size_) return false;
        p_ = std::exchange(k.p, nullptr);
        size_ = k.size;
        return true;
    }
    // False when the buffer is not kept (too large, or a larger one is).
    bool keep() {
        if (size_ > kKept) return false;
        Kept& k = kept();
        std::uint8_t* old = nullptr;
        {
            const std::lock_guard<std::mutex> hold(k.lock);
            if (k.p && k.size >= size_) return false;
            old = std::exchange(k.p, p_);
            k.size = size_;
        }
        ::operator delete(old);
        return true;
    }

    std::uint8_t* p_ = nullptr;
    std::size_t size_;
};

// The small real arrays of one kind, held in one block: the count and total
// size come from the tape's header, each checked against the tape itself.
template <class T>
class SmallArrays {
public:
    bool prepare(std::int32_t count, std::int32_t total, std::size_t tape_size) {
        if (count < 0 || total < 0 || static_cast<std::size_t>(count) > tape_size ||
            static_cast<std::size_t>(total) > tape_size / (std::is_same_v<T, char16_t> ? 1 : sizeof(T))) {
            return false;
        }
        count_ = static_cast<std::size_t>(count);
        total_ = static_cast<std::size_t>(total);
        if (count_ == 0) return true;
        std::vector<T> data;
        runtime::reserve_large(data, total_);
        data.resize(total_);
        // The block keeps the vector's storage: slices are filled through it as they are made.
        fill_ = data.data();
        block_.emplace(std::move(data), count_);
        return true;
    }
    // The next slice of n elements, or nothing when the header did not count it.
    T* next(const Dims& dims, std::size_t n, Value& out) {
        if (!block_ || made_ == count_ || n > total_ - used_) return nullptr;
        out = block_->make(used_, dims);
        T* at = fill_ + used_;
        used_ += n;
        ++made_;
        return at;
    }

private:
    std::optional<runtime::SliceBlock<T>> block_;
    T* fill_ = nullptr;
    std::size_t count_ = 0, total_ = 0, made_ = 0, used_ = 0;
};

class TapeIn {
public:
    TapeIn(JNIEnv* env, const std::uint8_t* p, std::size_t size, jobjectArray refs)
        : env_(env), p_(p), end_(p + size), refs_(refs), nrefs_(refs ? static_cast<std::size_t>(env->GetArrayLength(refs)) : 0) {}

    JNIEnv* env() const { return env_; }
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

    bool at_end() const { return p_ == end_; }
    bool threw() const { return threw_; }
    const std::uint8_t* position() const { return p_; }
    void rewind(const std::uint8_t* to) { p_ = to; }

    bool byte(std::uint8_t& b) {
        if (p_ == end_) return false;
        b = *p_++;
        return true;
    }
    bool i32(std::int32_t& v) {
        if (left() < sizeof v) return false;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return true;
    }
    // k bytes of the tape, or null when fewer are left.
    const std::uint8_t* bytes(std::size_t k) {
        if (left() < k) return nullptr;
        const std::uint8_t* at = p_;
        p_ += k;
        return at;
    }
    // A host method's outcome: kOk, kNull or kNotBytes; kThrew is remembered.
    bool mark(std::uint8_t& m) {
        if (!byte(m) || m > kNotBytes) return false;
        if (m == kThrew) threw_ = true;
        return true;
    }
    // Reference k, of the array class wanted and at least n long; a new local reference or null.
    jarray reference(std::int32_t k, bool bytes, std::size_t n) {
        if (k < 0 || static_cast<std::size_t>(k) >= nrefs_) return nullptr;
        jobject a = env_->GetObjectArrayElement(refs_, k);
        if (pending(env_) || !a) return nullptr;
        const jclass cls = bytes ? host_byte_array_class() : bulk_codec()->double_array;
        if (!env_->IsInstanceOf(a, cls) || static_cast<std::size_t>(env_->GetArrayLength(static_cast<jarray>(a))) < n) {
            env_->DeleteLocalRef(a);
            return nullptr;
        }
        return static_cast<jarray>(a);
    }

    SmallArrays<double> doubles;
    SmallArrays<char16_t> chars;
    SmallArrays<std::int8_t> int8s;

private:
    JNIEnv* env_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    jobjectArray refs_;
    std::size_t nrefs_;
    bool threw_ = false;
};

// The tape does not hold what the codec should have written.
Failure cut_short() { return std::string("j2mMxArray: the host layer's encoding is cut short"); }

// A data array on the tape: where its n elements of `size` bytes are.
struct TapeData {
    const std::uint8_t* inline_data = nullptr;
    std::int32_t reference = -1;
};

// One data getter's record: its outcome, length and the data.
Failure tape_data(TapeIn& t, std::size_t n, std::size_t size, const char* routine, const char* getter,
                  TapeData& out) {
    std::uint8_t m = 0;
    if (!t.mark(m)) return cut_short();
    if (m == kThrew) return data_array_failure(DataStatus::threw, 0, n, routine, getter);
    if (m == kNull) return data_array_failure(DataStatus::null, 0, n, routine, getter);
    if (m == kNotBytes) return data_array_failure(DataStatus::not_bytes, 0, n, routine, getter);
    std::int32_t len = 0;
    if (!t.i32(len) || len < 0) return cut_short();
    if (Failure f = data_array_failure(DataStatus::present, static_cast<std::size_t>(len), n, routine, getter)) {
        return f;
    }
    std::uint8_t how = 0;
    if (!t.byte(how)) return cut_short();
    if (how == kInline && n < kByReference) {
        out.inline_data = t.bytes(n * size);
        if (!out.inline_data) return cut_short();
    } else if (how == kReference && n >= kByReference) {
        if (!t.i32(out.reference)) return cut_short();
    } else {
        return cut_short();
    }
    return std::nullopt;
}

Failure tape_node(TapeIn& t, std::uint8_t tag, Value& out, std::size_t depth);

// A value that crosses takes at least this many bytes of the tape.
constexpr std::size_t kMinNodeBytes = 12;

// Room for the elements of a container: as many as the rest of the tape can
// hold, and never more than the claim.
std::size_t reserve_on_tape(const TapeIn& t, std::size_t count) {
    return std::min(count, std::max(kReserveAhead, t.left() / kMinNodeBytes));
}

template <class T>
Failure tape_numeric(TapeIn& t, Value& out, std::size_t ndims, const Dims& dims, std::size_t n, const char* routine) {
    constexpr bool is_double = std::is_same_v<T, double>;
    std::uint8_t m = 0, complex = 0;
    if (!t.mark(m)) return cut_short();
    if (m == kThrew) return std::string(routine) + ": mxGetIsComplex() failed";
    if (m != kOk || !t.byte(complex) || complex > 1) return cut_short();
    const int parts = n == 0 ? 0 : complex ? 2 : 1;
    TapeData data[2];
    for (int part = 0; part < parts; ++part) {
        if (Failure f = tape_data(t, n, sizeof(T), routine, data_getter<T>(part).name, data[part])) return f;
    }
    Value v;
    try {
        if (parts == 1 && data[0].inline_data) {
            // Small real arrays, the commonest leaves, are slices of one block.
            T* dst = nullptr;
            if constexpr (is_double) {
                dst = t.doubles.next(dims, n, out);
            } else {
                dst = t.int8s.next(dims, n, out);
            }
            if (!dst) return cut_short();
            std::memcpy(dst, data[0].inline_data, n * sizeof(T));
            return std::nullopt;
        }
        v = Value::zeros(is_double ? ClassId::Double : ClassId::Int8, dims, complex == 1);
    } catch (...) {
        return std::string(routine) + ": cannot allocate " + num(ndims) + "-dimensional " +
               (is_double ? "double" : "int8") + " array";
    }
    for (int part = 0; part < parts; ++part) {
        T* dst = part == 0 ? v.mutable_view<T>().data() : v.mutable_imag_view<T>().data();
        if (data[part].inline_data) {
            std::memcpy(dst, data[part].inline_data, n * sizeof(T));
            continue;
        }
        JNIEnv* env = t.env();
        jarray arr = t.reference(data[part].reference, !is_double, n);
        if (!arr) return cut_short();
        if constexpr (is_double) {
            env->GetDoubleArrayRegion(static_cast<jdoubleArray>(arr), 0, static_cast<jsize>(n), dst);
        } else {
            env->GetByteArrayRegion(static_cast<jbyteArray>(arr), 0, static_cast<jsize>(n),
                                    reinterpret_cast<jbyte*>(dst));
        }
        env->DeleteLocalRef(arr);
        if (pending(env)) return std::string(routine) + ": " + data_getter<T>(part).name + " could not be read";
    }
    out = std::move(v);
    return std::nullopt;
}

Failure tape_char(TapeIn& t, Value& out, std::size_t ndims, const Dims& dims, std::size_t n) {
    TapeData data;
    if (n > 0) {
        if (Failure f = tape_data(t, n, 1, "j2mMxCharArray", "mxGetData()", data)) return f;
    }
    Value v;
    if (data.inline_data) {
        char16_t* units = t.chars.next(dims, n, out);
        if (!units) return cut_short();
        for (std::size_t i = 0; i < n; ++i) {
            units[i] = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(data.inline_data[i])));
        }
        return std::nullopt;
    }
    try {
        v = Value::zeros(ClassId::Char, dims);
    } catch (...) {
        return "j2mMxCharArray: cannot allocate " + num(ndims) + "-dimensional char array";
    }
    if (n > 0) {
        char16_t* units = v.mutable_view<char16_t>().data();
        if (data.inline_data) {
            for (std::size_t i = 0; i < n; ++i) {
                units[i] = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(data.inline_data[i])));
            }
        } else {
            jarray arr = t.reference(data.reference, true, n);
            if (!arr) return cut_short();
            Failure f = chars_from_host_bytes(t.env(), static_cast<jbyteArray>(arr), n, units);
            t.env()->DeleteLocalRef(arr);
            if (f) return f;
        }
    }
    out = std::move(v);
    return std::nullopt;
}

// The data of a plain leaf whose header has been read; false when the tape
// or the room for small values falls short.
bool plain_leaf_data(TapeIn& t, std::uint8_t kind, const Dims& dims, std::size_t n, Value& out) {
    if (kind == kDouble) {
        const std::uint8_t* src = t.bytes(n * sizeof(double));
        double* dst = src ? t.doubles.next(dims, n, out) : nullptr;
        if (!dst) return false;
        std::memcpy(dst, src, n * sizeof(double));
        return true;
    }
    const std::uint8_t* src = t.bytes(n);
    char16_t* dst = src ? t.chars.next(dims, n, out) : nullptr;
    if (!dst) return false;
    // A byte is a signed number: -1 becomes the character 65535.
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(src[i])));
    }
    return true;
}

// The commonest element, a small 2-D real double or char array whose data is
// on the tape, read without the bookkeeping of the general way; it gives the
// same value. Anything else, or anything amiss, is left to tape_node: the
// tape is set back to where the element starts.
bool tape_plain_leaf_checked(TapeIn& t, Value& out, std::size_t depth) {
    const std::uint8_t* start = t.position();
    const auto give_up = [&] {
        t.rewind(start);
        return false;
    };
    std::uint8_t tag = 0, m = 0, kind = 0;
    std::int32_t nd = 0, d0 = 0, d1 = 0, linear = 0;
    if (depth > kMaxHostNesting || !t.byte(tag) || tag != kOk || !t.byte(m) || m != kOk || !t.i32(nd) || nd != 2 ||
        !t.i32(d0) || !t.i32(d1) || d0 < 0 || d1 < 0 || !t.byte(m) || m != kOk || !t.i32(linear) ||
        static_cast<std::uint64_t>(linear) != static_cast<std::uint64_t>(d0) * static_cast<std::uint64_t>(d1) ||
        !t.byte(kind)) {
        return give_up();
    }
    const std::size_t n = static_cast<std::size_t>(linear);
    const Dims dims(static_cast<std::size_t>(d0), static_cast<std::size_t>(d1));
    std::uint8_t complex = 0;
    if (kind == kDouble) {
        if (!t.byte(m) || m != kOk || !t.byte(complex) || complex != 0) return give_up();
    } else if (kind != kChar) {
        return give_up();
    }
    if (n == 0) {
        out = Value::zeros(kind == kDouble ? ClassId::Double : ClassId::Char, dims);
        return true;
    }
    std::int32_t len = 0;
    std::uint8_t how = 0;
    if (n >= kByReference || !t.byte(m) || m != kOk || !t.i32(len) || len < 0 || static_cast<std::size_t>(len) < n ||
        !t.byte(how) || how != kInline) {
        return give_up();
    }
    return plain_leaf_data(t, kind, dims, n, out) || give_up();
}

// The same, reading the header with one bounds check for the longest one it
// can have; near the tape's end, field by field as above.
bool tape_plain_leaf(TapeIn& t, Value& out, std::size_t depth) {
    constexpr std::size_t kLongestHeader = 28;
    if (t.left() < kLongestHeader) return tape_plain_leaf_checked(t, out, depth);
    const std::uint8_t* const start = t.position();
    const std::uint8_t* p = start;
    const auto u8 = [&p] { return *p++; };
    const auto i32 = [&p] {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    };
    if (depth > kMaxHostNesting || u8() != kOk || u8() != kOk || i32() != 2) return false;
    const std::int32_t d0 = i32(), d1 = i32();
    if (d0 < 0 || d1 < 0 || u8() != kOk) return false;
    const std::int32_t linear = i32();
    if (static_cast<std::uint64_t>(linear) != static_cast<std::uint64_t>(d0) * static_cast<std::uint64_t>(d1)) {
        return false;
    }
    const std::uint8_t kind = u8();
    if (kind == kDouble) {
        if (u8() != kOk || u8() != 0) return false;
    } else if (kind != kChar) {
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(linear);
    const Dims dims(static_cast<std::size_t>(d0), static_cast<std::size_t>(d1));
    if (n == 0) {
        out = Value::zeros(kind == kDouble ? ClassId::Double : ClassId::Char, dims);
        t.rewind(p);
        return true;
    }
    if (n >= kByReference || u8() != kOk) return false;
    const std::int32_t len = i32();
    if (len < 0 || static_cast<std::size_t>(len) < n || u8() != kInline) return false;
    t.rewind(p);
    const auto give_up = [&] {
        t.rewind(start);
        return false;
    };
    return plain_leaf_data(t, kind, dims, n, out) || give_up();
}

// A plain leaf as the next element of a container, read straight into the
// room reserved for it (no value to move in and destroy after), or into a
// value of its own and appended once that room is used up.
enum class Leaf { added, not_plain, no_memory };
Leaf append_plain_leaf(TapeIn& t, std::vector<Value>& elems, std::size_t depth) {
    if (elems.size() < elems.capacity()) {
        Value& slot = elems.emplace_back();  // within the capacity: allocates nothing
        if (tape_plain_leaf(t, slot, depth)) return Leaf::added;
        elems.pop_back();
        return Leaf::not_plain;
    }
    Value v;
    if (!tape_plain_leaf(t, v, depth)) return Leaf::not_plain;
    return append(elems, std::move(v)) ? Leaf::added : Leaf::no_memory;
}

Failure tape_cell(TapeIn& t, Value& out, std::size_t ndims, const Dims& dims, std::size_t n, std::size_t depth) {
    const auto cannot_create = [&] {
        return "j2mMxCellArray: Cannot create " + num(ndims) + "-dimensional Matlab cellArray";
    };
    std::vector<Value> elems;
    try {
        runtime::reserve_large(elems, reserve_on_tape(t, n));
    } catch (...) {
        return cannot_create();
    }
    for (std::size_t e = 0; e < n; ++e) {
        const Leaf leaf = append_plain_leaf(t, elems, depth + 1);
        if (leaf == Leaf::added) continue;
        if (leaf == Leaf::no_memory) return cannot_create();
        Value v;
        std::uint8_t tag = 0;
        if (!t.mark(tag) || tag == kNotBytes) return cut_short();
        if (tag == kThrew) return "j2mMxCellArray{" + num(e) + "}: mxGetCell() failed";
        if (Failure f = tape_node(t, tag, v, depth + 1)) return "j2mMxCellArray{" + num(e) + "}: " + *f;
        if (!append(elems, std::move(v))) return cannot_create();
    }
    out = Value::cell_col(std::move(elems)).reshaped(dims);
    return std::nullopt;
}

Failure tape_struct(TapeIn& t, Value& out, const Dims& dims, std::size_t n, std::size_t depth) {
    std::uint8_t m = 0;
    if (!t.mark(m) || m == kNotBytes) return cut_short();
    if (m != kOk) return std::string("j2mMxStructArray: mxGetFieldNames() failed");
    std::int32_t count = 0;
    if (!t.i32(count) || count < 0) return cut_short();
    const std::size_t nf = static_cast<std::size_t>(count);
    std::vector<std::string> names;
    try {
        // Each name the tape holds takes at least its mark.
        names.reserve(std::min(nf, t.left()));
    } catch (const std::bad_alloc&) {
        return "j2mMxStructArray: cannot allocate room for " + num(nf) + " field names";
    }
    for (std::size_t f = 0; f < nf; ++f) {
        if (!t.mark(m) || m == kNotBytes || m == kThrew) return cut_short();
        if (m == kNull) return "j2mMxStructArray: field name " + num(f) + " is null";
        std::int32_t len = 0;
        if (!t.i32(len) || len < 0) return cut_short();
        const std::uint8_t* b = t.bytes(static_cast<std::size_t>(len));
        if (!b) return cut_short();
        try {
            names.emplace_back(reinterpret_cast<const char*>(b), static_cast<std::size_t>(len));
        } catch (const std::bad_alloc&) {
            return "j2mMxStructArray: cannot read field name " + num(f);
        }
    }
    const auto create_failed = [&] {
        return "j2mMxStructArray: mxCreateStructArray() failed for " + num(nf) + " fields";
    };
    if (!names_the_engine_holds(names)) return create_failed();
    std::vector<Value> elems;
    try {
        runtime::reserve_large(elems, nf == 0 ? 0 : reserve_on_tape(t, n * nf));
    } catch (...) {
        return create_failed();
    }
    for (std::size_t e = 0; nf > 0 && e < n; ++e) {
        for (std::size_t f = 0; f < nf; ++f) {
            const auto where = [&] { return "j2mMxStructArray(" + num(e) + ")." + names[f] + ": "; };
            const Leaf leaf = append_plain_leaf(t, elems, depth + 1);
            if (leaf == Leaf::added) continue;
            if (leaf == Leaf::no_memory) return create_failed();
            Value v;
            std::uint8_t tag = 0;
            if (!t.mark(tag) || tag == kNotBytes) return cut_short();
            if (tag == kThrew) return where() + "mxGetField() failed";
            if (Failure fail = tape_node(t, tag, v, depth + 1)) return where() + *fail;
            if (!append(elems, std::move(v))) return create_failed();
        }
    }
    try {
        out = Value::struct_array(dims, std::move(names), std::move(elems));
    } catch (...) {
        return create_failed();
    }
    return std::nullopt;
}

// One host object whose tag (kNull or kOk) has been read.
Failure tape_node(TapeIn& t, std::uint8_t tag, Value& out, std::size_t depth) {
    out = Value();
    if (tag == kNull) return std::string("j2mMxArray: null MxArray");
    if (tag != kOk) return cut_short();
    if (depth > kMaxHostNesting) return "j2mMxArray: nested deeper than " + num(kMaxHostNesting) + " levels";

    std::uint8_t m = 0;
    if (!t.mark(m) || m == kNotBytes) return cut_short();
    if (m != kOk) return std::string("j2mMxArray: mxGetDimensions() failed");
    std::int32_t count = 0;
    if (!t.i32(count) || count < 0) return cut_short();
    const std::size_t nd = static_cast<std::size_t>(count);
    if (nd > Dims::kMax) return too_many_dims(nd);
    jint raw[Dims::kMax] = {};
    for (std::size_t k = 0; k < nd; ++k) {
        if (!t.i32(raw[k])) return cut_short();
        // The codec stops at the first negative entry, as the check below does.
        if (raw[k] < 0) break;
    }
    Dims dims;
    std::uint64_t product = 1;
    if (Failure f = host_dims(raw, nd, dims, product)) return f;

    if (!t.mark(m) || m == kNotBytes || m == kNull) return cut_short();
    if (m == kThrew) return std::string("j2mMxArray: mxGetLinearSize() failed");
    std::int32_t linear = 0;
    if (!t.i32(linear)) return cut_short();
    if (Failure f = host_linear(linear, product, dims)) return f;
    const std::size_t n = static_cast<std::size_t>(linear);

    std::uint8_t kind = 0;
    if (!t.byte(kind)) return cut_short();
    Failure f;
    switch (kind) {
        case kDouble: f = tape_numeric<double>(t, out, nd, dims, n, "j2mMxDoubleArray"); break;
        case kChar: f = tape_char(t, out, nd, dims, n); break;
        case kStruct: f = tape_struct(t, out, dims, n, depth); break;
        case kCell: f = tape_cell(t, out, nd, dims, n, depth); break;
        case kInt8: f = tape_numeric<std::int8_t>(t, out, nd, dims, n, "j2mMxInt8Array"); break;
        case kUnrecognized: return std::string("j2mMxArray: unrecognized type");
        default: return cut_short();
    }
    if (f) {
        out = Value();
        return "j2mMxArray: " + *f;
    }
    return std::nullopt;
}

// The whole host value through the codec. The codec's own failure (say, no
// memory for the tape) leaves its exception pending, as the cause.
Failure j2m_bulk(JNIEnv* env, jobject obj, Value& out) {
    out = Value();
    const BulkCodecIds& codec = *bulk_codec();
    LocalFrame frame(env, kLevelRefs);
    if (!frame.ok()) return std::string("j2mMxArray: cannot reserve local references");
    auto result = static_cast<jobjectArray>(env->CallStaticObjectMethod(codec.codec, codec.encode, obj));
    if (pending(env) || !result) return std::string("j2mMxArray: the host layer could not encode the value");
    auto tape = static_cast<jbyteArray>(env->GetObjectArrayElement(result, 0));
    auto refs = static_cast<jobjectArray>(env->GetObjectArrayElement(result, 1));
    auto thrown = static_cast<jthrowable>(env->GetObjectArrayElement(result, 2));
    if (pending(env) || !tape) return cut_short();
    const std::size_t capacity = static_cast<std::size_t>(env->GetArrayLength(tape));
    // The used length, then count and total of the small doubles, chars and int8s.
    std::int32_t header[kTapeHeader / 4] = {};
    if (capacity < kTapeHeader) return cut_short();
    env->GetByteArrayRegion(tape, 0, kTapeHeader, reinterpret_cast<jbyte*>(header));
    const std::int32_t used = header[0];
    if (pending(env) || used < static_cast<std::int32_t>(kTapeHeader) || static_cast<std::size_t>(used) > capacity) {
        return cut_short();
    }
    const std::size_t size = static_cast<std::size_t>(used) - kTapeHeader;
    TapeBuffer bytes(size);
    if (!bytes) return "j2mMxArray: cannot allocate " + num(size) + " bytes for the host's value";
    env->GetByteArrayRegion(tape, kTapeHeader, static_cast<jsize>(size), reinterpret_cast<jbyte*>(bytes.get()));
    if (pending(env)) return cut_short();
    env->DeleteLocalRef(tape);

    TapeIn t(env, bytes.get(), size, refs);
    try {
        if (!t.doubles.prepare(header[1], header[2], size) || !t.chars.prepare(header[3], header[4], size) ||
            !t.int8s.prepare(header[5], header[6], size)) {
            return cut_short();
        }
    } catch (...) {
        return "j2mMxArray: cannot allocate the blocks for the host's value";
    }
    std::uint8_t tag = 0;
    Failure f = t.mark(tag) && tag != kThrew && tag != kNotBytes ? tape_node(t, tag, out, 1) : cut_short();
    if (!f && !t.at_end()) f = cut_short();
    if (f) {
        out = Value();
        // The host's exception becomes the cause, as when j2m meets it.
        if (t.threw() && thrown && !pending(env)) env->Throw(thrown);
    }
    return f;
}

// --- engine to host -------------------------------------------------------------

Failure m2j(JNIEnv* env, const Value& v, jobject& out);

Failure m2jMxCellArray(JNIEnv* env, const Value& v, jobject& out, jintArray jdims, std::size_t n) {
    jobject cell = env->NewObject(host_class(HostClass::MxCellArray), mid(HostMethod::CellInit), jdims);
    if (pending(env) || !cell) return "m2jMxCellArray: failed to create " + num(n) + "-element Java MxCellArray";
    for (std::size_t e = 0; e < n; ++e) {
        jobject elem = nullptr;
        if (Failure f = m2j(env, v.cell_at(e), elem)) return "m2jMxCellArray{" + num(e) + "}: " + *f;
        env->CallVoidMethod(cell, mid(HostMethod::CellSetCell), static_cast<jint>(e), elem);
        env->DeleteLocalRef(elem);
        if (pending(env)) return "m2jMxCellArray{" + num(e) + "}: mxSetCell() failed";
    }
    out = cell;
    return std::nullopt;
}

Failure m2jMxStructArray(JNIEnv* env, const Value& v, jobject& out, jintArray jdims, std::size_t n) {
    const auto& names = v.field_names();
    const std::size_t nf = names.size();
    jobjectArray jnames = env->NewObjectArray(static_cast<jsize>(nf), host_class(HostClass::String), nullptr);
    if (pending(env) || !jnames) return "m2jMxStructArray: Cannot create String[" + num(nf) + "] for field names";
    for (std::size_t f = 0; f < nf; ++f) {
        const auto cannot_create = [&] { return "m2jMxStructArray: cannot create java String for field " + names[f]; };
        jstring js = is_modified_utf8(names[f]) ? env->NewStringUTF(names[f].c_str()) : nullptr;
        if (pending(env) || !js) return cannot_create();
        env->SetObjectArrayElement(jnames, static_cast<jsize>(f), js);
        env->DeleteLocalRef(js);
        if (pending(env)) return cannot_create();
    }
    jobject s = env->NewObject(host_class(HostClass::MxStructArray), mid(HostMethod::StructInit), jdims, jnames);
    if (pending(env) || !s) {
        return "m2jMxStructArray: cannot create " + num(n) + "-element java MxStructArray with " + num(nf) +
               " fields";
    }
    FieldNameRefs name_refs(env, jnames, nf);
    for (std::size_t e = 0; nf > 0 && e < n; ++e) {
        for (std::size_t f = 0; f < nf; ++f) {
            const auto where = [&] { return "m2jMxStructArray(" + num(e) + ")." + names[f] + ": "; };
            const jstring name = name_refs.get(f);
            if (!name) return where() + "the field name could not be read again";
            jobject val = nullptr;
            if (Failure fail = m2j(env, v.field_at(f, e), val)) return where() + *fail;
            env->CallVoidMethod(s, mid(HostMethod::StructSetField), static_cast<jint>(e), name, val);
            env->DeleteLocalRef(val);
            if (pending(env)) return where() + "mxSetField() failed";
        }
    }
    out = s;
    return std::nullopt;
}

Failure m2jMxCharArray(JNIEnv* env, const Value& v, jobject& out, jintArray jdims, std::size_t n) {
    jobject obj = env->NewObject(host_class(HostClass::MxCharArray), mid(HostMethod::CharInit), jdims);
    if (pending(env) || !obj) return "m2jMxCharArray: cannot allocate " + num(n) + "-element MxCharArray";
    if (n > 0) {
        jobject arr = env->CallObjectMethod(obj, mid(HostMethod::CharGetData));
        if (Failure f = check_data_array(env, arr, true, n, "m2jMxCharArray", "mxGetData()")) return f;
        // Characters above 255 keep their low byte.
        const auto units = v.view<char16_t>();
        std::vector<jbyte> bytes(std::min(n, kCharChunk));
        for (std::size_t start = 0; start < n; start += kCharChunk) {
            const std::size_t len = std::min(kCharChunk, n - start);
            for (std::size_t i = 0; i < len; ++i) bytes[i] = static_cast<jbyte>(units[start + i] & 0xFF);
            env->SetByteArrayRegion(static_cast<jbyteArray>(arr), static_cast<jsize>(start), static_cast<jsize>(len),
                                    bytes.data());
            if (pending(env)) return std::string("m2jMxCharArray: mxGetData() could not be written");
        }
        env->DeleteLocalRef(arr);
    }
    out = obj;
    return std::nullopt;
}

template <class T>
Failure m2j_numeric(JNIEnv* env, const Value& v, jobject& out, jintArray jdims, std::size_t n) {
    constexpr bool is_double = std::is_same_v<T, double>;
    const int complexity = v.is_complex() ? 1 : 0;
    const HostClass cls = is_double ? HostClass::MxDoubleArray : HostClass::MxInt8Array;
    const HostMethod init = is_double ? HostMethod::DoubleInit : HostMethod::Int8Init;
    jobject obj = env->NewObject(host_class(cls), mid(init), jdims, complexity ? JNI_TRUE : JNI_FALSE);
    if (pending(env) || !obj) {
        return std::string(is_double ? "m2jMxDoubleArray: Cannot create " : "m2jMxInt8Array: Cannot create ") +
               num(n) + "-element " + (is_double ? "double" : "int8") + " array with complexity " +
               std::to_string(complexity);
    }
    if (n > 0) {
        for (int part = 0; part <= complexity; ++part) {
            const DataGetter getter = data_getter<T>(part);
            jobject arr = env->CallObjectMethod(obj, mid(getter.method));
            const char* routine = is_double ? "m2jMxDoubleArray" : "m2jMxInt8Array";
            if (Failure f = check_data_array(env, arr, !is_double, n, routine, getter.name)) return f;
            const T* src = part == 0 ? v.view<T>().data() : v.imag_view<T>().data();
            if constexpr (is_double) {
                env->SetDoubleArrayRegion(static_cast<jdoubleArray>(arr), 0, static_cast<jsize>(n), src);
            } else {
                env->SetByteArrayRegion(static_cast<jbyteArray>(arr), 0, static_cast<jsize>(n),
                                        reinterpret_cast<const jbyte*>(src));
            }
            env->DeleteLocalRef(arr);
            if (pending(env)) return std::string(routine) + ": " + getter.name + " could not be written";
        }
    }
    out = obj;
    return std::nullopt;
}

Failure m2j(JNIEnv* env, const Value& v, jobject& out) {
    out = nullptr;
    const ClassId cls = v.class_id();
    if (cls != ClassId::Cell && cls != ClassId::Struct && cls != ClassId::Char && cls != ClassId::Double &&
        cls != ClassId::Int8) {
        return "m2jMxArray: Cannot convert Matlab " + std::string(v.class_name());
    }
    const std::size_t nd = v.ndims();
    const std::size_t n = v.numel();
    jint jd[Dims::kMax];
    for (std::size_t k = 0; k < nd; ++k) {
        if (v.dims()[k] > static_cast<std::size_t>(INT_MAX)) {
            return "m2jMxArray: dimension " + num(v.dims()[k]) + " is too large for the host";
        }
        jd[k] = static_cast<jint>(v.dims()[k]);
    }
    if (n > static_cast<std::size_t>(INT_MAX)) return "m2jMxArray: " + num(n) + " elements are too many for the host";

    LocalFrame frame(env, kLevelRefs);
    if (!frame.ok()) return std::string("m2jMxArray: cannot reserve local references");
    jintArray jdims = env->NewIntArray(static_cast<jsize>(nd));
    if (pending(env) || !jdims) return "m2jMxArray: cannot create int[" + num(nd) + "] for the dimensions";
    env->SetIntArrayRegion(jdims, 0, static_cast<jsize>(nd), jd);
    if (pending(env)) return "m2jMxArray: cannot create int[" + num(nd) + "] for the dimensions";

    jobject obj = nullptr;
    Failure f;
    switch (cls) {
        case ClassId::Cell: f = m2jMxCellArray(env, v, obj, jdims, n); break;
        case ClassId::Struct: f = m2jMxStructArray(env, v, obj, jdims, n); break;
        case ClassId::Char: f = m2jMxCharArray(env, v, obj, jdims, n); break;
        case ClassId::Double: f = m2j_numeric<double>(env, v, obj, jdims, n); break;
        default: f = m2j_numeric<std::int8_t>(env, v, obj, jdims, n); break;
    }
    if (f) return "m2jMxArray: " + *f;
    out = frame.pop(obj);
    return std::nullopt;
}


// --- engine to host, one crossing ------------------------------------------------
//
// The value goes to the host layer's codec as one tape (kinds, dimensions,
// field names, data), which it turns into host objects through the same
// constructors and setters, in the same order, as m2j. Data arrays of
// kByReference elements or more are not copied into the tape: the codec reads
// them through direct buffers over the value's own storage. A value the
// per-object way would refuse, and any failure of the codec, take the
// per-object way, which then reports the failure as it always has.

// Where on the tape a run of a container's values starts, and how many big
// arrays come before it.
struct TapeEntry {
    std::size_t at;
    std::size_t big_at;
};

// Writes (W) or only measures the tape; false for what must go object by object.
template <bool W>
class TapeOut {
public:
    // A tape whose next byte is at p + at, and whose next big array is the
    // big_at-th of the whole tape.
    explicit TapeOut(std::uint8_t* p = nullptr, std::size_t at = 0, std::size_t big_at = 0)
        : p_(p), size_(at), big_count_(big_at) {}

    std::size_t size() const { return size_; }
    // The big arrays this writer met, in order, and how many the tape holds
    // up to here.
    const std::vector<std::pair<const void*, std::size_t>>& big() const { return big_; }
    std::size_t big_count() const { return big_count_; }
    std::uint8_t* base() const { return p_; }

    // Whether a large container met next is written in parts side by side
    // (measuring notes its runs for that).
    bool may_split = true;
    // Measuring: the runs of those containers, in the order met. Writing: the
    // same, and the next one to meet.
    std::vector<std::vector<TapeEntry>> tables;
    const std::vector<std::vector<TapeEntry>>* measured = nullptr;
    std::size_t next_table = 0;

    // The big arrays of a part written beside this writer, after its own.
    bool take_big(const std::vector<std::pair<const void*, std::size_t>>& more) {
        try {
            big_.insert(big_.end(), more.begin(), more.end());
            return true;
        } catch (...) {
            return false;
        }
    }
    void skip_to(std::size_t at, std::size_t big_at) {
        size_ = at;
        big_count_ = big_at;
    }

    void byte(std::uint8_t b) {
        if constexpr (W) p_[size_] = b;
        size_ += 1;
    }
    void i32(std::int32_t v) {
        if constexpr (W) std::memcpy(p_ + size_, &v, sizeof v);
        size_ += sizeof v;
    }
    void bytes(const void* src, std::size_t k) {
        if constexpr (W) {
            if (k) std::memcpy(p_ + size_, src, k);
        }
        size_ += k;
    }
    // n elements of `size` bytes: inline, or by reference from kByReference on.
    void data(const void* src, std::size_t n, std::size_t size) {
        if (n >= kByReference) {
            if constexpr (W) big_.emplace_back(src, n * size);
            ++big_count_;
            return;
        }
        bytes(src, n * size);
    }
    std::uint8_t* at(std::size_t k) {
        std::uint8_t* where = W ? p_ + size_ : nullptr;
        size_ += k;
        return where;
    }

private:
    std::uint8_t* p_;
    std::size_t size_ = 0;
    std::size_t big_count_ = 0;
    std::vector<std::pair<const void*, std::size_t>> big_;
};

// Containers of many elements often hold small arrays scattered over memory
// (slices of one block taken in another order, say). Their storage headers are
// asked for well ahead, and their data, read through the headers, when those
// are near.
constexpr std::size_t kHeaderAhead = 64;
constexpr std::size_t kDataAhead = 24;

// The elements of a non-empty value of storage type T, as its views give them
// but without a view's checks and arithmetic: the writer asks for millions.
// Null for a value without storage.
template <class T>
const T* real_data(const Value& v) {
    const auto* b = static_cast<const runtime::detail::RealBuf<T>*>(runtime::ValueAccess::data(v).get());
    return b ? b->re_data() : nullptr;
}

// Inlined where it is used: a function that only prefetches counts as free of
// effects, and its calls would be dropped.
[[gnu::always_inline]] inline void prefetch_data(const Value& v) {
    const std::size_t n = v.numel();
    if (n == 0) return;
    const auto lines = [](const void* p, std::size_t bytes) {
        __builtin_prefetch(p);
        if (bytes > 64) __builtin_prefetch(static_cast<const char*>(p) + bytes - 1);
    };
    switch (v.class_id()) {
        case ClassId::Double: lines(real_data<double>(v), n * sizeof(double)); break;
        case ClassId::Char: lines(real_data<char16_t>(v), n * sizeof(char16_t)); break;
        case ClassId::Int8: lines(real_data<std::int8_t>(v), n); break;
        default: break;
    }
}

// The values of a cell or struct array in storage order, with prefetches ahead.
template <bool W, class Each>
bool each_prefetched(std::span<const Value> values, Each each) {
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (W) {
            if (i + kHeaderAhead < count) runtime::prefetch_storage(values[i + kHeaderAhead]);
            if (i + kDataAhead < count) prefetch_data(values[i + kDataAhead]);
        }
        if (!each(values[i])) return false;
    }
    return true;
}

// The elements of a cell, or the field values of a struct array element by
// element; false when the storage does not hold one per element (and field).
bool cell_values(const Value& v, std::span<const Value>& out) {
    const auto* b = static_cast<const runtime::detail::CellBuf*>(runtime::ValueAccess::data(v).get());
    if (!b) return v.numel() == 0;
    out = b->elems;
    return out.size() == v.numel();
}

bool struct_values(const Value& v, std::span<const Value>& out) {
    const auto* b = static_cast<const runtime::detail::StructBuf*>(runtime::ValueAccess::data(v).get());
    if (!b) return false;
    if (b->fields.empty()) return true;  // nothing to write, however many elements
    out = b->elems;
    return out.size() / b->fields.size() == v.numel() && out.size() % b->fields.size() == 0;
}

template <bool W>
bool tape_out(const Value& v, TapeOut<W>& t);

// A container of kSplitValues values or more has a table after its head: for
// each run of kChunkValues values, where on the tape it starts and how many
// big arrays come before it, then the same for the container's end. So the
// codec can decode the runs side by side, and the writer, told the table by
// the measuring pass, can write them so. The codec holds the same numbers.
// Only the outermost such containers are split; those inside a run go run
// after run, with their tables all the same.
constexpr std::size_t kSplitValues = std::size_t{1} << 15;
constexpr std::size_t kChunkValues = std::size_t{1} << 13;
// Parts a container is written in at most, each one run of chunks.
constexpr std::size_t kSplitParts = 4;

void table_entry(std::uint8_t* table, std::size_t c, std::size_t at, std::size_t big_at) {
    const std::int32_t e[2] = {static_cast<std::int32_t>(at), static_cast<std::int32_t>(big_at)};
    std::memcpy(table + 8 * c, e, sizeof e);
}

template <bool W>
bool children_out(std::span<const Value> values, TapeOut<W>& t) {
    const auto each = [](std::span<const Value> part, auto& out) {
        return each_prefetched<W>(part, [&](const Value& e) { return tape_out(e, out); });
    };
    const std::size_t count = values.size();
    if (count < kSplitValues) return each(values, t);
    const std::size_t chunks = (count + kChunkValues - 1) / kChunkValues;
    const auto chunk = [&](std::size_t c) {
        return values.subspan(c * kChunkValues, std::min(kChunkValues, count - c * kChunkValues));
    };
    std::uint8_t* table = t.at(8 * (chunks + 1));
    if (!t.may_split) {
        // One run after the other, each entry written as its run starts.
        for (std::size_t c = 0; c < chunks; ++c) {
            if constexpr (W) table_entry(table, c, t.size(), t.big_count());
            if (!each(chunk(c), t)) return false;
        }
        if constexpr (W) table_entry(table, chunks, t.size(), t.big_count());
        return true;
    } else if constexpr (!W) {
        // Measuring notes where the runs start, for the writer to write them
        // side by side; containers within are written run after run. Each
        // run is measured on its own, side by side, and the sizes summed here.
        std::vector<TapeEntry> entries(chunks + 1);
        std::vector<char> ok(chunks, 0);
        const std::size_t parts = std::min(kSplitParts, chunks);
        try {
            runtime::parallel_for(parts, [&](std::size_t part) {
                for (std::size_t c = part * chunks / parts; c < (part + 1) * chunks / parts; ++c) {
                    TapeOut<false> run;
                    run.may_split = false;
                    ok[c] = each(chunk(c), run);
                    entries[c] = {run.size(), run.big_count()};
                }
            });
        } catch (...) {
            return false;
        }
        for (std::size_t c = 0; c < chunks; ++c) {
            if (!ok[c]) return false;
            const TapeEntry run = entries[c];
            entries[c] = {t.size(), t.big_count()};
            t.skip_to(t.size() + run.at, t.big_count() + run.big_at);
        }
        entries[chunks] = {t.size(), t.big_count()};
        try {
            t.tables.push_back(std::move(entries));
        } catch (...) {
            return false;
        }
        return true;
    } else {
        if (!t.measured || t.next_table >= t.measured->size()) return false;
        const std::vector<TapeEntry>& entries = (*t.measured)[t.next_table++];
        if (entries.size() != chunks + 1 || entries[0].at != t.size() || entries[0].big_at != t.big_count()) {
            return false;
        }
        for (std::size_t c = 0; c <= chunks; ++c) table_entry(table, c, entries[c].at, entries[c].big_at);
        const std::size_t parts = std::min(kSplitParts, chunks);
        std::vector<TapeOut<true>> out;
        out.reserve(parts);
        for (std::size_t part = 0; part < parts; ++part) {
            const TapeEntry& start = entries[part * chunks / parts];
            out.emplace_back(t.base(), start.at, start.big_at);
            out.back().may_split = false;
        }
        std::vector<char> ok(parts, 0);
        try {
            runtime::parallel_for(parts, [&](std::size_t part) {
                const std::size_t last = (part + 1) * chunks / parts;
                bool fine = true;
                for (std::size_t c = part * chunks / parts; fine && c < last; ++c) fine = each(chunk(c), out[part]);
                // Each part ends where the measure says the next begins.
                ok[part] = fine && out[part].size() == entries[last].at && out[part].big_count() == entries[last].big_at;
            });
        } catch (...) {
            return false;
        }
        for (std::size_t part = 0; part < parts; ++part) {
            if (!ok[part]) return false;
            if (!t.take_big(out[part].big())) return false;
        }
        t.skip_to(entries[chunks].at, entries[chunks].big_at);
        return true;
    }
}

// A real 2-D double array of 1 to kByReference - 1 elements, the commonest leaf
// of large containers (outlines, scalars), in one reserve: kind, rank,
// dimensions, complexity, data; the tape's bytes are those tape_out's general
// path writes for it.
template <bool W>
[[gnu::always_inline]] inline bool small_real_matrix_out(const Value& v, std::size_t n, TapeOut<W>& t) {
    if (!runtime::ValueAccess::data(v)) return false;
    std::uint8_t* dst = t.at(11 + 8 * n);
    if constexpr (W) {
        // Each dimension is at most n, so fits an int.
        const std::int32_t d[2] = {static_cast<std::int32_t>(v.dims()[0]), static_cast<std::int32_t>(v.dims()[1])};
        dst[0] = kDouble;
        dst[1] = 2;
        std::memcpy(dst + 2, d, sizeof d);
        dst[10] = 0;
        const double* src = real_data<double>(v);
        std::uint8_t* out = dst + 11;
        // Short copies inline: a call per leaf costs more than the copy.
        if (n <= 16) {
            for (std::size_t i = 0; i < n; ++i) std::memcpy(out + 8 * i, src + i, 8);
        } else {
            std::memcpy(out, src, 8 * n);
        }
    }
    return true;
}

template <bool W>
bool tape_out(const Value& v, TapeOut<W>& t) {
    const ClassId cls = v.class_id();
    if (cls == ClassId::Double && !v.is_complex() && v.ndims() == 2) {
        const std::size_t n = v.numel();
        if (n > 0 && n < kByReference) return small_real_matrix_out(v, n, t);
    }
    std::uint8_t kind = 0;
    switch (cls) {
        case ClassId::Double: kind = kDouble; break;
        case ClassId::Char: kind = kChar; break;
        case ClassId::Struct: kind = kStruct; break;
        case ClassId::Cell: kind = kCell; break;
        case ClassId::Int8: kind = kInt8; break;
        default: return false;
    }
    const std::size_t nd = v.ndims();
    const std::size_t n = v.numel();
    if (n > static_cast<std::size_t>(INT_MAX)) return false;
    t.byte(kind);
    t.byte(static_cast<std::uint8_t>(nd));
    for (std::size_t k = 0; k < nd; ++k) {
        if (v.dims()[k] > static_cast<std::size_t>(INT_MAX)) return false;
        t.i32(static_cast<std::int32_t>(v.dims()[k]));
    }
    switch (cls) {
        case ClassId::Double:
        case ClassId::Int8: {
            t.byte(v.is_complex() ? 1 : 0);
            if (n == 0) return true;
            const auto part = [&]<class T>(std::type_identity<T>) {
                if (!runtime::ValueAccess::data(v)) return false;
                // Measuring reads no data.
                t.data(real_data<T>(v), n, sizeof(T));
                if (v.is_complex()) t.data(W ? v.imag_view<T>().data() : nullptr, n, sizeof(T));
                return true;
            };
            return cls == ClassId::Double ? part(std::type_identity<double>{})
                                          : part(std::type_identity<std::int8_t>{});
        }
        case ClassId::Char: {
            if (n == 0) return true;
            if (!runtime::ValueAccess::data(v)) return false;
            // Characters above 255 keep their low byte.
            std::uint8_t* dst = t.at(n);
            if constexpr (W) {
                const char16_t* units = real_data<char16_t>(v);
                for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(units[i] & 0xFF);
            }
            return true;
        }
        case ClassId::Cell:
        {
            std::span<const Value> elems;
            if (!cell_values(v, elems)) return false;
            return children_out(elems, t);
        }
        default: {
            const auto& names = v.field_names();
            const std::size_t nf = names.size();
            if (nf > static_cast<std::size_t>(INT_MAX)) return false;
            t.i32(static_cast<std::int32_t>(nf));
            for (const auto& name : names) {
                if (name.size() > static_cast<std::size_t>(INT_MAX) || !is_modified_utf8(name)) return false;
                t.i32(static_cast<std::int32_t>(name.size()));
                t.bytes(name.data(), name.size());
            }
            // Element-major, as the fields are written: element by element, field by field.
            std::span<const Value> values;
            if (!struct_values(v, values)) return false;
            return children_out(values, t);
        }
    }
}

// The codec's part; false leaves nothing pending and makes no object.
bool m2j_bulk_try(JNIEnv* env, const Value& v, jobject& out) {
    // Out of memory for the writer's lists, the value goes object by object.
    const auto fits = [&](auto& writer) {
        try {
            return tape_out(v, writer);
        } catch (...) {
            return false;
        }
    };
    TapeOut<false> measure;
    // Direct buffers hold at most INT_MAX bytes.
    if (!fits(measure) || measure.size() > static_cast<std::size_t>(INT_MAX)) return false;
    TapeBuffer bytes(measure.size());
    if (!bytes) return false;
    TapeOut<true> tape(bytes.get());
    tape.measured = &measure.tables;
    // What measured fine writes fine, unless memory ran short meanwhile.
    if (!fits(tape) || tape.size() != measure.size()) return false;

    const BulkCodecIds& codec = *bulk_codec();
    LocalFrame frame(env, kLevelRefs);
    if (!frame.ok()) {
        env->ExceptionClear();
        return false;
    }
    jobject jtape = env->NewDirectByteBuffer(bytes.get(), static_cast<jlong>(tape.size()));
    const auto& big = tape.big();
    jobjectArray jbig = jtape && !pending(env)
                            ? env->NewObjectArray(static_cast<jsize>(big.size()), codec.byte_buffer, nullptr)
                            : nullptr;
    bool ok = jbig && !pending(env);
    for (std::size_t k = 0; ok && k < big.size(); ++k) {
        // The codec only reads them.
        jobject b = env->NewDirectByteBuffer(const_cast<void*>(big[k].first), static_cast<jlong>(big[k].second));
        ok = b && !pending(env);
        if (ok) env->SetObjectArrayElement(jbig, static_cast<jsize>(k), b);
        if (b) env->DeleteLocalRef(b);
        ok = ok && !pending(env);
    }
    jobject result = ok ? env->CallStaticObjectMethod(codec.codec, codec.decode, jtape, jbig) : nullptr;
    if (pending(env) || !result) {
        env->ExceptionClear();
        return false;
    }
    out = frame.pop(result);
    return true;
}

}  // namespace

Failure jstring2mxArray(JNIEnv* env, jstring s, Value& out) {
    out = Value();
    if (!s) {
        out = Value::empty_of(ClassId::Char);
        return std::nullopt;
    }
    const UtfChars chars(env, s);
    if (!chars.ok()) return std::string("jstring2mxArray: GetStringUTFChars() failed");
    const std::string_view bytes = chars.bytes();
    std::vector<char16_t> units(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(bytes[i])));
    }
    out = Value::from_vector<char16_t>(Dims(1, bytes.size()), std::move(units));
    return std::nullopt;
}

Failure j2mMxArray(JNIEnv* env, jobject obj, Value& out) {
    return bulk_codec() ? j2m_bulk(env, obj, out) : j2m(env, obj, out, 1);
}

Failure m2jMxArray(JNIEnv* env, const Value& value, jobject& out) {
    out = nullptr;
    if (bulk_codec() && m2j_bulk_try(env, value, out)) return std::nullopt;
    return m2j(env, value, out);
}

Failure j2mMxArray_per_object(JNIEnv* env, jobject obj, Value& out) { return j2m(env, obj, out, 1); }

Failure m2jMxArray_per_object(JNIEnv* env, const Value& value, jobject& out) { return m2j(env, value, out); }

bool m2jMxArray_codec_only(JNIEnv* env, const Value& value, jobject& out) {
    out = nullptr;
    return bulk_codec() && m2j_bulk_try(env, value, out);
}

}  // namespace halqon::host
