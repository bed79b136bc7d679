/*
 * Looks up the Java classes and methods that the bridge calls and keeps them in process-wide
 * tables, and converts byte strings to the modified UTF-8 that JNI expects. initializeStaticIds
 * fills the required tables first, then tries the optional codec, and sets its flag last; the
 * accessors merely read what it stored. The static tables have no lock of their own, so callers
 * must serialise initialisation and release. The text functions share no state with the tables and
 * work byte by byte through sequence_length.
 */
#include "host/host_classes.hpp"

#include <array>

namespace halqon::host {

// Indexed by the value of HostClass, so a row may only be moved or added together with its
// enumerator.
const char* const jClassIdNames[kHostClassCount] = {
    "java/lang/String",
    "com/tumvek/halqon/mxarray/MxCharArray",
    "com/tumvek/halqon/mxarray/MxDoubleArray",
    "com/tumvek/halqon/mxarray/MxStructArray",
    "com/tumvek/halqon/mxarray/MxCellArray",
    "com/tumvek/halqon/mxarray/MxInt8Array",
    "com/tumvek/halqon/mxarray/MxArray",
};

// Row k here, in jMethodIdSignatures and in jMethodIdClassIdIdx describes the same method,
// numbered as in HostMethod. Changing the order of one table alone would make GetMethodID fail or
// return the id of another method.
const char* const jMethodIdMethodNames[kHostMethodCount] = {
    "<init>",          "mxGetData",     "<init>",      "mxGetPr",         "mxGetPi",         "<init>",
    "mxGetFieldNames", "mxGetField",    "mxSetField",  "<init>",          "mxGetCell",       "mxSetCell",
    "<init>",          "mxGetData",     "mxGetImagData", "mxGetDimensions", "mxGetLinearSize", "mxGetIsComplex",
};

const char* const jMethodIdSignatures[kHostMethodCount] = {
    "([I)V",
    "()Ljava/lang/Object;",
    "([IZ)V",
    "()[D",
    "()[D",
    "([I[Ljava/lang/String;)V",
    "()[Ljava/lang/String;",
    "(ILjava/lang/String;)Lcom/tumvek/halqon/mxarray/MxArray;",
    "(ILjava/lang/String;Lcom/tumvek/halqon/mxarray/MxArray;)V",
    "([I)V",
    "(I)Lcom/tumvek/halqon/mxarray/MxArray;",
    "(ILcom/tumvek/halqon/mxarray/MxArray;)V",
    "([IZ)V",
    "()Ljava/lang/Object;",
    "()Ljava/lang/Object;",
    "()[I",
    "()I",
    "()Z",
};

const HostClass jMethodIdClassIdIdx[kHostMethodCount] = {
    HostClass::MxCharArray,   HostClass::MxCharArray,   HostClass::MxDoubleArray, HostClass::MxDoubleArray,
    HostClass::MxDoubleArray, HostClass::MxStructArray, HostClass::MxStructArray, HostClass::MxStructArray,
    HostClass::MxStructArray, HostClass::MxCellArray,   HostClass::MxCellArray,   HostClass::MxCellArray,
    HostClass::MxInt8Array,   HostClass::MxInt8Array,   HostClass::MxInt8Array,   HostClass::MxArray,
    HostClass::MxArray,       HostClass::MxArray,
};

namespace {

int staticIdsInitialized = 0;
// Global references, because a local one ends when the native call that made it returns. Method
// ids are not references and need no release, but stay valid only while their class is loaded.
std::array<jclass, kHostClassCount> jClassId{};
std::array<jmethodID, kHostMethodCount> jMethodId{};
jclass jByteArrayClass = nullptr;
BulkCodecIds codec{};
bool codecFound = false;

// Skips null members, so it also cleans up a lookup that stopped halfway. Resetting the struct
// prevents a second deletion of the same reference.
void drop_codec(JNIEnv* env) {
    for (jclass c : {codec.codec, codec.double_array, codec.byte_buffer})
        if (c) env->DeleteGlobalRef(c);
    codec = BulkCodecIds{};
    codecFound = false;
}

void drop_references(JNIEnv* env) {
    drop_codec(env);
    for (jclass& c : jClassId) {
        if (c) env->DeleteGlobalRef(c);
        c = nullptr;
    }
    if (jByteArrayClass) env->DeleteGlobalRef(jByteArrayClass);
    jByteArrayClass = nullptr;
    jMethodId.fill(nullptr);
}

// A global reference to a class found by its JNI name, or the failure message.
Failure global_class(JNIEnv* env, const char* name, jclass& out) {
    jclass local = env->FindClass(name);
    // On failure the exception is left pending for the caller: initializeStaticIds passes it on,
    // lookup_codec clears it.
    if (!local || env->ExceptionCheck()) {
        return std::string("initializeStaticIds: cannot get classId for ") + name;
    }
    out = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!out) return std::string("initializeStaticIds: cannot get global ref for ") + name;
    return std::nullopt;
}

// Classes come before methods because GetMethodID needs the class reference. The first failure
// ends the lookup, as further JNI lookups must not be made while an exception is pending.
Failure lookup_all(JNIEnv* env) {
    for (std::size_t k = 0; k < kHostClassCount; ++k) {
        if (auto f = global_class(env, jClassIdNames[k], jClassId[k])) return f;
    }
    for (std::size_t k = 0; k < kHostMethodCount; ++k) {
        const jclass c = jClassId[static_cast<std::size_t>(jMethodIdClassIdIdx[k])];
        jMethodId[k] = env->GetMethodID(c, jMethodIdMethodNames[k], jMethodIdSignatures[k]);
        if (!jMethodId[k] || env->ExceptionCheck()) {
            return std::string("initializeStaticIds: cannot find method id for class ") +
                   jClassIdNames[static_cast<std::size_t>(jMethodIdClassIdIdx[k])] + ", method " +
                   jMethodIdMethodNames[k] + ", signature " + jMethodIdSignatures[k];
        }
    }
    return global_class(env, "[B", jByteArrayClass);
}

// The codec is optional: a host layer without it leaves no exception behind.
void lookup_codec(JNIEnv* env) {
    const auto found = [&](const char* name, jclass& out) {
        // A returned message means failure, so the condition is true when the class was not found.
        if (global_class(env, name, out)) {
            env->ExceptionClear();
            return false;
        }
        return true;
    };
    if (!found("com/tumvek/halqon/BulkCodec", codec.codec) || !found("[D", codec.double_array) ||
        !found("java/nio/ByteBuffer", codec.byte_buffer)) {
        // The chain of tests stops at the first missing class; the references obtained up to then
        // are released here.
        drop_codec(env);
        return;
    }
    codec.encode = env->GetStaticMethodID(codec.codec, "encode", "(Lcom/tumvek/halqon/mxarray/MxArray;)[Ljava/lang/Object;");
    // The second lookup is made only if the first succeeded, since it must not run with an
    // exception pending.
    if (codec.encode && !env->ExceptionCheck()) {
        codec.decode = env->GetStaticMethodID(codec.codec, "decode",
                                              "(Ljava/nio/ByteBuffer;[Ljava/nio/ByteBuffer;)Lcom/tumvek/halqon/mxarray/MxArray;");
    }
    if (!codec.encode || !codec.decode || env->ExceptionCheck()) {
        env->ExceptionClear();
        drop_codec(env);
        return;
    }
    codecFound = true;
}

}  // namespace

Failure initializeStaticIds(JNIEnv* env) {
    // The flag is set only after success, so a failed attempt is repeated in full by the next
    // call.
    if (staticIdsInitialized == 1) return std::nullopt;
    if (Failure f = lookup_all(env)) {
        // The exception of the failed lookup stays pending; releasing global
        // references is allowed while it is.
        drop_references(env);
        return f;
    }
    lookup_codec(env);
    staticIdsInitialized = 1;
    return std::nullopt;
}

bool static_ids_initialized() { return staticIdsInitialized == 1; }

// Yields null until the tables are filled and again after release_static_ids.
jclass host_class(HostClass c) { return jClassId[static_cast<std::size_t>(c)]; }
jmethodID host_method(HostMethod m) { return jMethodId[static_cast<std::size_t>(m)]; }
jclass host_byte_array_class() { return jByteArrayClass; }
// Points at the static struct itself, so a pointer kept across release_static_ids would see its
// members turn null.
const BulkCodecIds* bulk_codec() { return codecFound ? &codec : nullptr; }

// Clearing the flag is what lets the next initializeStaticIds look everything up again; the
// emptied tables alone would not.
void release_static_ids(JNIEnv* env) {
    drop_references(env);
    staticIdsInitialized = 0;
}

namespace {

// Length of the valid modified UTF-8 sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // Includes the bounds test, so a sequence cut off by the end of the string counts as invalid
    // and no byte past it is read.
    const auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(i);
    if (c >= 0x01 && c <= 0x7F) return 1;
    if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
        // Overlong forms are invalid, except C0 80, the encoding of zero.
        if (c >= 0xC2 || (c == 0xC0 && b(i + 1) == 0x80)) return 2;
        return 0;
    }
    if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
        // After E0 a second byte below A0 would encode a value that fits in two bytes. Surrogates
        // written as three bytes are accepted, as modified UTF-8 uses them.
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
        return 3;
    }
    return 0;
}

// The code point of a valid four-byte UTF-8 sequence at s[i], or 0.
char32_t four_byte_code_point(std::string_view s, std::size_t i) {
    if (i + 3 >= s.size()) return 0;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if ((b(0) & 0xF8) != 0xF0) return 0;
    for (std::size_t k = 1; k < 4; ++k)
        if ((b(k) & 0xC0) != 0x80) return 0;
    const char32_t cp = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                        char32_t(b(3) & 0x3F);
    // The range test rejects overlong forms and values above 0x10FFFF. Zero can serve as the
    // failure result because no accepted code point is below 0x10000.
    return cp >= 0x10000 && cp <= 0x10FFFF ? cp : 0;
}

// Needs u below 0x10000. The surrogate 0xD83D becomes ED A0 BD.
void append_three_bytes(std::string& out, char32_t u) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
}

}  // namespace

// A raw zero byte and a standard four-byte sequence both make the result false; to_modified_utf8
// rewrites either.
bool is_modified_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_modified_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // Handled first because sequence_length returns 0 for a zero byte, which would otherwise
        // end up as '?'.
        if (s[i] == '\0') {
            out += "\xC0\x80";
            ++i;
            continue;
        }
        const std::size_t n = sequence_length(s, i);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else if (const char32_t cp = four_byte_code_point(s, i)) {
            // Modified UTF-8 writes characters beyond 0xFFFF as two surrogates.
            const char32_t v = cp - 0x10000;
            // For 0x1F600, v is 0xF600, giving the surrogates 0xD83D and 0xDE00: four input bytes
            // become six.
            append_three_bytes(out, 0xD800 + (v >> 10));
            append_three_bytes(out, 0xDC00 + (v & 0x3FF));
            i += 4;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

}  // namespace halqon::host
