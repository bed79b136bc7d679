// Engine errors, the process-wide last error, operation frames and warnings.
//
// Every failure inside the engine is an EngineError raised through raise() (or
// raise_noid() for native code that has no identifier). Raising records the
// process-wide last error at once, whether or not anyone catches it; the error
// record of a failed request is built from that last error.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halqon::runtime {

class EngineError : public std::exception {
public:
    EngineError(std::string identifier, std::string message, std::vector<std::string> stack)
        : identifier_(std::move(identifier)), message_(std::move(message)), stack_(std::move(stack)) {}

    const std::string& identifier() const noexcept { return identifier_; }
    const std::string& message() const noexcept { return message_; }
    // Names of the operations the error passed out of, innermost first.
    const std::vector<std::string>& stack() const noexcept { return stack_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string identifier_;
    std::string message_;
    std::vector<std::string> stack_;
};

// Identifiers of the runtime's own failures.
namespace ids {
inline constexpr const char* index = "runtime_index01:system";        // index out of range
inline constexpr const char* field = "runtime_field01:system";        // missing struct field
inline constexpr const char* klass = "runtime_class01:system";        // operation undefined for a class
inline constexpr const char* dims = "runtime_dims01:system";          // sizes that do not agree
inline constexpr const char* memory = "runtime_memory01:system";      // allocation failed
inline constexpr const char* library = "runtime_library01:system";    // a library or std failure
inline constexpr const char* unknown = "runtime_unknown01:system";    // anything else thrown
inline constexpr const char* file = "runtime_file01:system";          // file input/output
inline constexpr const char* args = "runtime_args01:system";          // too many or too few inputs or results
}  // namespace ids

// Raises an EngineError with the current frame stack and records it as the last error.
[[noreturn]] void raise(std::string identifier, std::string message);
// Raises an error without identifier (the native-code path).
[[noreturn]] void raise_noid(std::string message);

// The last error as the error records read it: the whole text (a header line
// "Error using ==> op", the message, then one trace line per operation left) and
// the identifier, possibly empty.
struct LastError {
    std::string text;
    std::string identifier;
};
const LastError& last_error();
void set_last_error(LastError e);
void clear_last_error_text();

// Records a caught exception of any kind as the last error and returns it as an
// EngineError. Foreign exceptions (bad_alloc, out_of_range, ...) get runtime
// identifiers; their trace is the frames that unwound since the last raise.
EngineError record_exception(std::exception_ptr e);

// The last-error text for an EngineError: header, message and trace lines.
std::string last_error_text(const EngineError& e);

// An operation frame. Entry functions open one so that errors name the chain of
// operations they passed through. Frame names must outlive the frame (literals).
class Frame {
public:
    explicit Frame(const char* name);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

private:
    const char* name_;
    int uncaught_;
};

// The names of the open frames, outermost first.
std::vector<std::string> frame_stack();

// Prints "Warning: <text>" on standard output and goes on. The identifier is
// remembered as the last warning. A warning prints once until reset_warnings(),
// however many items of a call raise it: once per identifier, or per text for
// warnings without identifier.
void warning(std::string_view identifier, std::string_view text);
const std::string& last_warning_identifier();
// Starts a new call for warning(): the dispatcher calls it at the start of
// every request, so each request prints a given warning at most once.
void reset_warnings();

namespace detail {

// What an item of a parallel loop raises and warns, kept for the loop to
// replay on the calling thread in item order.
struct ItemCapture {
    LastError last_error;
    bool has_error = false;
    std::vector<std::pair<std::string, std::string>> warnings;  // identifier, text; first of each kind
    std::string last_warning;
    bool warned = false;
};
// Sends the current thread's errors and warnings to `capture` (nullptr: the
// process-wide last error and standard output).
void set_item_capture(ItemCapture* capture) noexcept;
// The current thread's open frames and the frames unwound since its last raise.
std::vector<const char*>& thread_frames() noexcept;
std::vector<const char*>& thread_unwound() noexcept;

}  // namespace detail

}  // namespace halqon::runtime
