// Library start-up: the module initialisers, run once and in order, and the
// nine process-wide values, which exist (empty) once the library is up.
#pragma once

#include <jni.h>

#include <cstddef>
#include <mutex>

extern "C" {
// For a native caller: registers the library (initialisers run on the first
// registration) and ends a registration (terminators run, in reverse order,
// when the last one ends). The JNI entry registers once and never ends it.
JNIEXPORT void halqonInitialize(void);
JNIEXPORT void halqonTerminate(void);
}

namespace halqon::host {

// The one lock that serialises every call into the library.
std::mutex& library_mutex();

// halqonInitialize and halqonTerminate with library_mutex() already held.
void library_initialize_locked();
void library_terminate_locked();

// How many times the initialisers have run in this process.
std::size_t library_initialize_count();

}  // namespace halqon::host
