#include "runtime/error.hpp"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace halqon::runtime {
namespace {

// The last error and the warnings belong to the request; the frames to the
// thread that opened them. A thread running an item of a parallel loop
// records into its capture instead, which the loop replays in order.
LastError g_last_error;
std::string g_last_warning;
// Identifiers (texts, for warnings without one) printed since the last reset_warnings().
std::unordered_set<std::string> g_warned;
thread_local std::vector<const char*> g_frames;
// Frames that unwound since the last raise: the trace of a foreign exception.
thread_local std::vector<const char*> g_unwound;
thread_local detail::ItemCapture* t_capture = nullptr;

void record(LastError e) {
    if (t_capture) {
        t_capture->last_error = std::move(e);
        t_capture->has_error = true;
    } else {
        g_last_error = std::move(e);
    }
}

std::vector<std::string> stack_innermost_first() {
    return {g_frames.rbegin(), g_frames.rend()};
}

}  // namespace

std::string last_error_text(const EngineError& e) {
    std::string text;
    if (!e.stack().empty()) {
        text += "Error using ==> ";
        text += e.stack().front();
        text += '\n';
    }
    text += e.message();
    for (const auto& name : e.stack()) {
        text += "\nIn ";
        text += name;
    }
    return text;
}

void raise(std::string identifier, std::string message) {
    g_unwound.clear();
    EngineError e(std::move(identifier), std::move(message), stack_innermost_first());
    record({last_error_text(e), e.identifier()});
    throw e;
}

void raise_noid(std::string message) { raise(std::string(), std::move(message)); }

const LastError& last_error() { return t_capture && t_capture->has_error ? t_capture->last_error : g_last_error; }
void set_last_error(LastError e) { record(std::move(e)); }
void clear_last_error_text() {
    if (t_capture && t_capture->has_error)
        t_capture->last_error.text.clear();
    else
        g_last_error.text.clear();
}

EngineError record_exception(std::exception_ptr ep) {
    std::vector<std::string> trace(g_unwound.begin(), g_unwound.end());
    g_unwound.clear();
    auto foreign = [&](const char* id, std::string message) {
        EngineError e(id, std::move(message), std::move(trace));
        record({last_error_text(e), e.identifier()});
        return e;
    };
    try {
        std::rethrow_exception(ep);
    } catch (const EngineError& e) {
        // Already recorded when it was raised.
        return e;
    } catch (const std::bad_alloc&) {
        return foreign(ids::memory, "Out of memory");
    } catch (const std::length_error& e) {
        return foreign(ids::memory, std::string("Out of memory: ") + e.what());
    } catch (const std::out_of_range& e) {
        return foreign(ids::index, std::string("Index out of range: ") + e.what());
    } catch (const std::exception& e) {
        return foreign(ids::library, std::string("Unexpected library failure: ") + e.what());
    } catch (...) {
        return foreign(ids::unknown, "Unexpected failure of unknown kind");
    }
}

Frame::Frame(const char* name) : name_(name), uncaught_(std::uncaught_exceptions()) {
    // A frame opening outside unwinding means any earlier error was handled.
    if (uncaught_ == 0) g_unwound.clear();
    g_frames.push_back(name);
}

Frame::~Frame() {
    if (std::uncaught_exceptions() > uncaught_) g_unwound.push_back(name_);
    g_frames.pop_back();
}

std::vector<std::string> frame_stack() { return {g_frames.begin(), g_frames.end()}; }

void warning(std::string_view identifier, std::string_view text) {
    if (t_capture) {
        t_capture->last_warning.assign(identifier);
        t_capture->warned = true;
        for (const auto& [id, t] : t_capture->warnings)
            if (id == identifier && (!identifier.empty() || t == text)) return;
        t_capture->warnings.emplace_back(identifier, text);
        return;
    }
    g_last_warning.assign(identifier);
    // One identifier names one kind of warning, whatever its text says about
    // the item that raised it (the subject or the clip of a clipping, say).
    std::string key = identifier.empty() ? std::string(1, '\0').append(text) : std::string(identifier);
    if (!g_warned.insert(std::move(key)).second) return;
    std::printf("Warning: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

void reset_warnings() { g_warned.clear(); }

const std::string& last_warning_identifier() {
    return t_capture && t_capture->warned ? t_capture->last_warning : g_last_warning;
}

namespace detail {

void set_item_capture(ItemCapture* capture) noexcept { t_capture = capture; }
std::vector<const char*>& thread_frames() noexcept { return g_frames; }
std::vector<const char*>& thread_unwound() noexcept { return g_unwound; }

}  // namespace detail

}  // namespace halqon::runtime
