#include "host/halqon.hpp"

#include <cstdio>
#include <exception>

#include "bridge/globals.hpp"

namespace halqon::host {
namespace {

// The nine process-wide values exist from start-up on, each empty until its
// owner creates it; ending the library releases whatever they hold.
void globals_initialize() {
    for (std::size_t k = 0; k < bridge::kGlobalCount; ++k) bridge::global(static_cast<bridge::Global>(k));
}

void globals_terminate() {
    for (std::size_t k = 0; k < bridge::kGlobalCount; ++k) bridge::global(static_cast<bridge::Global>(k)) = runtime::Value();
}

struct InitTerm {
    const char* module;
    void (*initialize)();
    void (*terminate)();
};

// Run first to last at start-up, last to first at the end. A module with
// constants to prepare adds its row here.
constexpr InitTerm init_term_table[] = {
    {"globals", globals_initialize, globals_terminate},
};

std::size_t reference_count = 0;
std::size_t initialize_count = 0;

}  // namespace

std::mutex& library_mutex() {
    static std::mutex m;
    return m;
}

void library_initialize_locked() {
    if (reference_count++ > 0) return;
    for (const auto& row : init_term_table)
        if (row.initialize) row.initialize();
    ++initialize_count;
}

void library_terminate_locked() {
    if (reference_count == 0 || --reference_count > 0) return;
    for (auto it = std::rbegin(init_term_table); it != std::rend(init_term_table); ++it)
        if (it->terminate) it->terminate();
}

std::size_t library_initialize_count() { return initialize_count; }

}  // namespace halqon::host

extern "C" {

JNIEXPORT void halqonInitialize(void) {
    try {
        std::lock_guard lock(halqon::host::library_mutex());
        halqon::host::library_initialize_locked();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halqonInitialize: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "halqonInitialize: unexpected failure\n");
    }
}

JNIEXPORT void halqonTerminate(void) {
    try {
        std::lock_guard lock(halqon::host::library_mutex());
        halqon::host::library_terminate_locked();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halqonTerminate: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "halqonTerminate: unexpected failure\n");
    }
}

}  // extern "C"
