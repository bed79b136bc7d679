// The host conversion both ways, through a JVM started in this process with
// the host layer's classes. A value tree from the bytes goes out as a host
// object and comes back: where the way out succeeds the way back must too,
// and give the same value (chars below 128 cross unchanged). Then the host
// object is broken the way a careless host could break it, behind its
// constructors (dimensions, linear size, data arrays, cells, field names),
// and converted again: that must fail with a message or succeed, never crash
// or allocate what the object only claims. Both ways (the codec's one crossing
// and object by object) must agree on every outcome and message.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz_input.hpp"
#include "bridge/value_display.hpp"
#include "host/host_classes.hpp"
#include "host/host_conversion.hpp"
#include "runtime/value.hpp"

namespace {

using halqon::runtime::ClassId;
using halqon::runtime::Value;
namespace fuzz = halqon::fuzz;

JNIEnv* env = nullptr;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "fuzz_conversion: %s\n", what.c_str());
    std::abort();
}

// Whether the way back gives the value unchanged: only the classes that cross,
// and chars that survive one byte each way.
bool crosses_unchanged(const Value& v) {
    switch (v.class_id()) {
        case ClassId::Double: case ClassId::Int8: return true;
        case ClassId::Char:
            for (char16_t c : v.view<char16_t>()) {
                if (c >= 128) return false;
            }
            return true;
        case ClassId::Cell:
            for (std::size_t k = 0; k < v.numel(); ++k) {
                if (!crosses_unchanged(v.cell_at(k))) return false;
            }
            return true;
        case ClassId::Struct:
            for (std::size_t e = 0; e < v.numel(); ++e) {
                for (std::size_t f = 0; f < v.num_fields(); ++f) {
                    if (!crosses_unchanged(v.field_at(f, e))) return false;
                }
            }
            return true;
        default: return false;
    }
}

std::string text(const halqon::host::Failure& f) { return f ? *f : std::string("(success)"); }

// Class, shape, names and every stored bit alike.
bool same_bits(const Value& a, const Value& b) {
    if (a.class_id() != b.class_id() || !(a.dims() == b.dims()) || a.is_complex() != b.is_complex()) return false;
    const std::size_t n = a.numel();
    if (a.class_id() == ClassId::Cell) {
        for (std::size_t k = 0; k < n; ++k) {
            if (!same_bits(a.cell_at(k), b.cell_at(k))) return false;
        }
        return true;
    }
    if (a.class_id() == ClassId::Struct) {
        if (a.field_names() != b.field_names()) return false;
        // Elements without fields hold nothing, however many there are.
        const std::size_t nf = a.num_fields();
        for (std::size_t e = 0; nf > 0 && e < n; ++e) {
            for (std::size_t f = 0; f < nf; ++f) {
                if (!same_bits(a.field_at(f, e), b.field_at(f, e))) return false;
            }
        }
        return true;
    }
    if (n == 0) return true;
    const auto same = [&]<class T>(std::type_identity<T>) {
        bool ok = std::memcmp(a.view<T>().data(), b.view<T>().data(), n * sizeof(T)) == 0;
        if (a.is_complex()) ok = ok && std::memcmp(a.imag_view<T>().data(), b.imag_view<T>().data(), n * sizeof(T)) == 0;
        return ok;
    };
    switch (a.class_id()) {
        case ClassId::Double: return same(std::type_identity<double>{});
        case ClassId::Char: return same(std::type_identity<char16_t>{});
        case ClassId::Int8: return same(std::type_identity<std::int8_t>{});
        default: return false;
    }
}

jintArray int_array(fuzz::Input& in) {
    const std::size_t n = in.byte() % 6;
    jint v[6];
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t b = in.byte();
        v[k] = b < 200 ? jint(b % 8) : b < 250 ? jint(std::int16_t(in.u16())) : jint(in.u32());
    }
    jintArray a = env->NewIntArray(jsize(n));
    env->SetIntArrayRegion(a, 0, jsize(n), v);
    return a;
}

// Replaces one field of the object, bypassing the class's own checks.
void corrupt(jobject obj, fuzz::Input& in) {
    jclass cls = env->GetObjectClass(obj);
    const auto set = [&](const char* name, const char* sig, jobject value) {
        jfieldID id = env->GetFieldID(cls, name, sig);
        if (!id) {
            env->ExceptionClear();
            return;
        }
        env->SetObjectField(obj, id, value);
    };
    const jsize len = jsize(in.byte() < 240 ? in.byte() % 8 : in.u16());
    switch (in.byte() % 8) {
        case 0: set("dims", "[I", int_array(in)); break;
        case 1: {
            jclass base = env->FindClass("com/tumvek/halqon/mxarray/MxArray");
            env->SetIntField(obj, env->GetFieldID(base, "linearSize", "I"), jint(in.u32()));
            break;
        }
        case 2: set("dims", "[I", nullptr); break;
        case 3:  // the data arrays, as short, long or missing as the bytes say
            set("pr", "[D", in.byte() % 4 ? env->NewDoubleArray(len) : nullptr);
            set("pi", "[D", in.byte() % 2 ? env->NewDoubleArray(len) : nullptr);
            set("data", "[B", in.byte() % 4 ? env->NewByteArray(len) : nullptr);
            set("re", "[B", in.byte() % 4 ? env->NewByteArray(len) : nullptr);
            set("im", "[B", in.byte() % 2 ? env->NewByteArray(len) : nullptr);
            break;
        case 4: {
            jclass base = env->FindClass("com/tumvek/halqon/mxarray/MxArray");
            set("cells", "[Lcom/tumvek/halqon/mxarray/MxArray;", env->NewObjectArray(len, base, nullptr));
            set("values", "[Lcom/tumvek/halqon/mxarray/MxArray;", env->NewObjectArray(len, base, nullptr));
            break;
        }
        case 5: {
            jclass string = env->FindClass("java/lang/String");
            jobjectArray names = env->NewObjectArray(len, string, nullptr);
            for (jsize k = 0; k < len && k < 8; ++k) {
                const std::string n = in.byte() % 4 ? in.field_name() : in.text();
                env->SetObjectArrayElement(names, k, in.byte() % 8 ? env->NewStringUTF(
                                                                         halqon::host::to_modified_utf8(n).c_str())
                                                                   : nullptr);
            }
            set("fieldNames", "[Ljava/lang/String;", names);
            break;
        }
        case 6: {
            // A cell or struct holding itself: nesting without end.
            jclass base = env->FindClass("com/tumvek/halqon/mxarray/MxArray");
            jobjectArray self = env->NewObjectArray(1, base, obj);
            set("cells", "[Lcom/tumvek/halqon/mxarray/MxArray;", self);
            set("values", "[Lcom/tumvek/halqon/mxarray/MxArray;", self);
            break;
        }
        default: {
            // A large claim over the data already there: the case of a host that
            // says [20000,20000] and holds one number.
            const jint r = jint(in.u16()), c = jint(in.u16());
            const jint dims[2] = {r, c};
            jintArray a = env->NewIntArray(2);
            env->SetIntArrayRegion(a, 0, 2, dims);
            set("dims", "[I", a);
            jclass base = env->FindClass("com/tumvek/halqon/mxarray/MxArray");
            env->SetIntField(obj, env->GetFieldID(base, "linearSize", "I"), jint(std::int64_t(r) * c));
            break;
        }
    }
    env->ExceptionClear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static std::string class_path = std::string("-Djava.class.path=") + HALQON_JAR;
    JavaVMOption options[] = {{class_path.data(), nullptr},
                              {const_cast<char*>("-Xmx256m"), nullptr},
                              {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
                              {const_cast<char*>("-Xrs"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_10;
    args.nOptions = std::size(options);
    args.options = options;
    JavaVM* vm = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) finding("cannot start the JVM");
    if (auto f = halqon::host::initializeStaticIds(env)) finding(*f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(std::span<const std::uint8_t>(data, size));
    Value v;
    try {
        v = in.value(0);
    } catch (const std::exception&) {
        return -1;
    }
    if (env->PushLocalFrame(64) != 0) finding("no local frame");
    jobject obj = nullptr;
    const halqon::host::Failure out = halqon::host::m2jMxArray(env, v, obj);
    {
        // The per-object way refuses the same values with the same message.
        jobject other = nullptr;
        const halqon::host::Failure out_per_object = halqon::host::m2jMxArray_per_object(env, v, other);
        if (out != out_per_object) finding("the ways out differ: " + text(out) + " against " + text(out_per_object));
        if (other) env->DeleteLocalRef(other);
    }
    if (!out) {
        Value back;
        if (auto f = halqon::host::j2mMxArray(env, obj, back)) finding("the way back failed: " + *f);
        if (crosses_unchanged(v) && !back.identical(v)) {
            finding("the way back changed the value: " + halqon::bridge::variable_disp(v) + " came back as " +
                    halqon::bridge::variable_disp(back));
        }
        corrupt(obj, in);
        Value again;
        const halqon::host::Failure f = halqon::host::j2mMxArray(env, obj, again);
        const bool pending = env->ExceptionCheck();
        env->ExceptionClear();
        // The broken object meets the per-object way with the same outcome.
        Value again_per_object;
        const halqon::host::Failure g = halqon::host::j2mMxArray_per_object(env, obj, again_per_object);
        const bool pending_per_object = env->ExceptionCheck();
        env->ExceptionClear();
        if (f != g || pending != pending_per_object) {
            finding("the ways in differ on a broken object: " + text(f) + " against " + text(g));
        }
        if (!f && !same_bits(again, again_per_object)) finding("the ways in give different values");
    }
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
    return 0;
}
