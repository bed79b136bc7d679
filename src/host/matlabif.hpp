// The JNI entry: the native method com.tumvek.halqon.MatlabIf.matlabFunctionCaller.
// It runs the start-up until that has once succeeded, converts the request
// name and input, calls the dispatcher and converts its two results back.
// Calls are serialised by one process-wide lock, and no C++ exception leaves
// the native method: the bridge's own failures become a JniException.
#pragma once

#include <jni.h>

#include <string>

#include "host/host_classes.hpp"

extern "C" {
// Declared static in MatlabIf: the second argument is the class, not read.
JNIEXPORT jobjectArray JNICALL Java_com_tumvek_halqon_MatlabIf_matlabFunctionCaller(JNIEnv* env, jclass self,
                                                                                     jstring functionName,
                                                                                     jobject input);
}

namespace halqon::host {

// The start-up: the host's classes and methods, then the library's
// initialisers once per process.
Failure initializeMatlabIf(JNIEnv* env);

// Raises com.tumvek.halqon.JniException with the message in the host, with a
// pending host exception as its cause; when that cannot be done it writes a
// notice on standard error and raises nothing.
void throwJniException(JNIEnv* env, const std::string& message);

}  // namespace halqon::host
