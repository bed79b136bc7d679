/*
 * Carries one native call from the host through the engine and back. The entry point refuses a
 * call made from inside another on the same thread, takes the library lock, and then lets call
 * start the library, convert both inputs, dispatch, and build a two-element array of error record
 * and output. A step that fails on the way makes a host exception pending through
 * throwJniException and returns null. A failed request is not such a failure: it comes back as an
 * ordinary result, described by the error record.
 */
#include "host/matlabif.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include "host/halqon.hpp"
#include "host/host_conversion.hpp"
#include "host/matlab_function_caller.hpp"
#include "runtime/error.hpp"

namespace halqon::host {

using runtime::Value;

namespace {

// Read and written without a lock of its own: initializeMatlabIf relies on its caller holding the
// library lock, as the native method does.
int matlabIfInitialized = 0;
// Set while this thread is inside the native method: a host method that calls
// back into the library would otherwise wait for the lock it holds.
thread_local bool in_call = false;

// Clears the flag on every way out, exceptions included. It is built only after the nested-call
// test, so a refused inner call cannot clear the outer call's flag.
struct InCall {
    InCall() { in_call = true; }
    ~InCall() { in_call = false; }
};

void notice(const char* text, const std::string& message) {
    std::fprintf(stderr, "com.tumvek.halqon.MatlabIf.matlabFunctionCaller: throwJniException: %s: %s\n", text,
                 message.c_str());
    std::fflush(stderr);
}

// The call itself, with the library lock held. Returns null after throwing.
jobjectArray call(JNIEnv* env, jstring functionName, jobject input) {
    if (Failure f = initializeMatlabIf(env)) {
        throwJniException(env, *f);
        return nullptr;
    }

    Value name;
    if (Failure f = jstring2mxArray(env, functionName, name)) {
        throwJniException(env, "Cannot convert jstring functionName to Matlab string: " + *f);
        return nullptr;
    }
    Value in;
    if (Failure f = j2mMxArray(env, input, in)) {
        throwJniException(env, "Cannot convert Java MxArray input to Matlab mxArray: " + *f);
        return nullptr;
    }

    // Value copies share storage, so the results are taken as they are.
    std::optional<Value> error_struct, output;
    try {
        CallerResult r = matlab_function_caller(name, in);
        error_struct = std::move(r.error_struct);
        output = std::move(r.out);
    } catch (...) {
        // The dispatcher could not create a record; it has printed why.
    }
    // Drops this function's own copies of the inputs before the results are built as host objects,
    // so it does not hold both at once.
    name = Value();
    in = Value();
    if (!output) {
        throwJniException(env, "output from Matlab is null");
        return nullptr;
    }
    if (!error_struct) {
        throwJniException(env, "error from Matlab is null");
        return nullptr;
    }

    jobjectArray result = env->NewObjectArray(2, host_class(HostClass::MxArray), nullptr);
    if (!result || env->ExceptionCheck()) {
        throwJniException(env, "Cannot create Object[2] for output");
        return nullptr;
    }
    jobject jerror = nullptr;
    if (Failure f = m2jMxArray(env, *error_struct, jerror)) {
        throwJniException(env, "Problem converting Matlab mxError to Java error: " + *f);
        return nullptr;
    }
    jobject joutput = nullptr;
    if (Failure f = m2jMxArray(env, *output, joutput)) {
        throwJniException(env, "Problem converting Matlab mxOutput to Java output: " + *f);
        return nullptr;
    }
    env->SetObjectArrayElement(result, 0, jerror);
    // JNI does not allow another store while an exception from the first is pending.
    if (!env->ExceptionCheck()) env->SetObjectArrayElement(result, 1, joutput);
    if (env->ExceptionCheck()) {
        throwJniException(env, "Cannot create Object[2] for output");
        return nullptr;
    }
    env->DeleteLocalRef(jerror);
    env->DeleteLocalRef(joutput);
    return result;
}

std::string what_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

Failure initializeMatlabIf(JNIEnv* env) {
    if (Failure f = initializeStaticIds(env)) return "initializeMatlabIf: " + *f;
    // The flag is set only after the initialiser returns. If it raises, the flag stays 0 and the
    // next call tries again.
    if (matlabIfInitialized == 0) {
        library_initialize_locked();
        matlabIfInitialized = 1;
    }
    return std::nullopt;
}

void throwJniException(JNIEnv* env, const std::string& message) {
    // The pending exception is taken and cleared first, because the JNI calls that build the new
    // one may not be made while one is pending.
    jthrowable cause = env->ExceptionOccurred();
    if (cause) env->ExceptionClear();
    // NewStringUTF expects modified UTF-8, in which a zero character takes two non-zero bytes, so
    // c_str() does not cut the text there.
    const std::string utf = to_modified_utf8(message);

    jstring jmessage = env->NewStringUTF(utf.c_str());
    if (!jmessage || env->ExceptionCheck()) {
        env->ExceptionClear();
        notice("failed to create java string for message", message);
        return;
    }
    jclass cls = env->FindClass("com/tumvek/halqon/JniException");
    if (!cls || env->ExceptionCheck()) {
        env->ExceptionClear();
        notice("cannot find class com/tumvek/halqon/JniException", message);
        return;
    }
    jmethodID ctor = cause ? env->GetMethodID(cls, "<init>", "(Ljava/lang/String;Ljava/lang/Throwable;)V")
                           : env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (!ctor || env->ExceptionCheck()) {
        env->ExceptionClear();
        notice(cause ? "cannot find method <init> sig (Ljava/lang/String;Ljava/lang/Throwable;)V"
                     : "cannot find method <init> sig (Ljava/lang/String;)V",
               message);
        return;
    }
    jobject exc = cause ? env->NewObject(cls, ctor, jmessage, cause) : env->NewObject(cls, ctor, jmessage);
    if (!exc || env->ExceptionCheck()) {
        env->ExceptionClear();
        notice("cannot create new exception", message);
        return;
    }
    // Throw only marks the exception as pending and this function runs on, so callers must return
    // to the host straight away. Deleting local references is still allowed in that state.
    env->Throw(static_cast<jthrowable>(exc));
    env->DeleteLocalRef(exc);
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(jmessage);
    if (cause) env->DeleteLocalRef(cause);
}

}  // namespace halqon::host

extern "C" JNIEXPORT jobjectArray JNICALL Java_com_tumvek_halqon_MatlabIf_matlabFunctionCaller(JNIEnv* env, jclass,
                                                                                                jstring functionName,
                                                                                                jobject input) {
    using namespace halqon::host;
    try {
        if (in_call) {
            throwJniException(env, "com.tumvek.halqon.MatlabIf.matlabFunctionCaller: called again from inside a call");
            return nullptr;
        }
        // The nested-call flag is per thread, so a call from another thread waits here for its
        // turn.
        std::lock_guard lock(library_mutex());
        InCall guard;
        // This inner block reports while the lock is still held; a failure of the lock or of the
        // reporting itself goes to the outer handler.
        try {
            return call(env, functionName, input);
        } catch (...) {
            throwJniException(env, "com.tumvek.halqon.MatlabIf.matlabFunctionCaller: unexpected failure: " +
                                       what_of(std::current_exception()));
        }
    } catch (...) {
        // Not even the lock or the message could be had: nothing more is safe.
        std::fputs("com.tumvek.halqon.MatlabIf.matlabFunctionCaller: unexpected failure\n", stderr);
    }
    return nullptr;
}
