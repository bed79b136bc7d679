#include "host/host_conversion.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "runtime/error.hpp"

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
bool append(std::vector<Value>& elems, Value v) noexcept {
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

// A data getter's array: present, of the right type and at least n long. The
// message names the routine and the getter, and is built only on failure.
Failure check_data_array(JNIEnv* env, jobject arr, bool bytes, std::size_t n, const char* routine,
                         const char* getter) {
    const auto what = [&] { return std::string(routine) + ": " + getter; };
    if (pending(env)) return what() + " failed";
    if (!arr) return what() + " returned null";
    if (bytes && !env->IsInstanceOf(arr, host_byte_array_class())) return what() + " did not return a byte array";
    const jsize len = env->GetArrayLength(static_cast<jarray>(arr));
    if (static_cast<std::size_t>(len) < n) {
        return what() + " holds " + num(static_cast<std::size_t>(len)) + " entries, " + num(n) + " needed";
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
    if (!std::all_of(names.begin(), names.end(), valid_field_name) || runtime::first_repeated_name(names)) {
        return create_failed();
    }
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
        auto units = v.mutable_view<char16_t>();
        std::vector<jbyte> bytes(std::min(n, kCharChunk));
        for (std::size_t start = 0; start < n; start += kCharChunk) {
            const std::size_t len = std::min(kCharChunk, n - start);
            env->GetByteArrayRegion(static_cast<jbyteArray>(arr), static_cast<jsize>(start), static_cast<jsize>(len),
                                    bytes.data());
            if (pending(env)) return std::string("j2mMxCharArray: mxGetData() could not be read");
            // A byte is a signed number: -1 becomes the character 65535.
            for (std::size_t i = 0; i < len; ++i) {
                units[start + i] = static_cast<char16_t>(static_cast<std::int16_t>(bytes[i]));
            }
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
    if (nd > Dims::kMax) {
        return "j2mMxArray: " + num(nd) + " dimensions; at most " + num(Dims::kMax) + " are supported";
    }
    jint raw[Dims::kMax] = {};
    env->GetIntArrayRegion(jdims, 0, static_cast<jsize>(nd), raw);
    if (pending(env)) return std::string("j2mMxArray: GetIntArrayElements(jDimensions) failed");
    // Fewer than two entries read as n x 1 (or 1 x 1), as the product says.
    std::size_t mdims[Dims::kMax] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::uint64_t product = 1;
    for (std::size_t k = 0; k < nd; ++k) {
        if (raw[k] < 0) return "j2mMxArray: negative dimension " + std::to_string(raw[k]);
        mdims[k] = static_cast<std::size_t>(raw[k]);
        product *= static_cast<std::uint64_t>(raw[k]);
        if (product > static_cast<std::uint64_t>(INT_MAX)) product = std::uint64_t(INT_MAX) + 1;  // saturate
    }
    const Dims dims(std::span<const std::size_t>(mdims, nd < 2 ? 2 : nd));

    const jint linear = env->CallIntMethod(obj, mid(HostMethod::GetLinearSize));
    if (pending(env)) return std::string("j2mMxArray: mxGetLinearSize() failed");
    if (linear < 0 || static_cast<std::uint64_t>(linear) != product) {
        return "j2mMxArray: mxGetLinearSize() gives " + std::to_string(linear) + ", but the dimensions " +
               dims.to_string() + " hold " +
               (product > std::uint64_t(INT_MAX) ? std::string("more than ") + std::to_string(INT_MAX)
                                                 : std::to_string(product)) +
               " elements";
    }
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

Failure j2mMxArray(JNIEnv* env, jobject obj, Value& out) { return j2m(env, obj, out, 1); }

Failure m2jMxArray(JNIEnv* env, const Value& value, jobject& out) { return m2j(env, value, out); }

}  // namespace halqon::host
