/*
 * Answers questions about paths and reads regular files, reporting failure through false, empty or
 * missing results. Apart from path_join, which only builds text, each entry point passes its name
 * through try_file_path and refuses an empty one before asking the system. read_file_bytes works
 * through InputFile, which owns its descriptor from open until destruction.
 */
#include "runtime/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "runtime/file_path.hpp"

namespace halqon::runtime {
namespace fs = std::filesystem;

namespace {

// A missing path may set ec or come back as a not-found status; is_file and is_dir answer false
// either way.
std::optional<fs::file_status> status_of(std::string_view path) {
    auto p = try_file_path(path);
    if (!p || p->empty()) return std::nullopt;
    std::error_code ec;
    const fs::file_status st = fs::status(*p, ec);
    if (ec) return std::nullopt;
    return st;
}

}  // namespace

bool is_file(std::string_view path) {
    const auto st = status_of(path);
    return st && fs::is_regular_file(*st);
}

bool is_dir(std::string_view path) {
    const auto st = status_of(path);
    return st && fs::is_directory(*st);
}

std::optional<std::uint64_t> file_size(std::string_view path) {
    auto p = try_file_path(path);
    if (!p || p->empty()) return std::nullopt;
    struct stat st {};
    if (::stat(p->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::string> list_dir(std::string_view path) {
    std::vector<std::string> names;
    auto p = try_file_path(path);
    if (!p || p->empty()) return names;
    std::error_code ec;
    // With ec passed in, a directory that cannot be opened skips the loop instead of throwing.
    // Entries arrive in no set order, hence the sort.
    fs::directory_iterator it(*p, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string path_join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

std::optional<InputFile> InputFile::open(std::string_view path) {
    auto p = try_file_path(path);
    if (!p || p->empty()) return std::nullopt;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Checking the open descriptor rather than the path ties the answer to the very file that will
    // be read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Reads of a regular file never wait anyway; clear the flag all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
}

InputFile::~InputFile() {
    // A moved-from object holds -1, so only the last owner closes the descriptor.
    if (fd_ >= 0) ::close(fd_);
}

// A call interrupted by a signal before any data came is repeated. A result may be shorter than n
// before the end, so callers must loop until 0.
std::optional<std::size_t> InputFile::read(char* to, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, to, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::string> read_file_bytes(std::string_view path, std::size_t max_bytes) {
    auto file = InputFile::open(path);
    if (!file) return std::nullopt;
    // This test comes before the resize, so the cast to size_t cannot lose bits and an oversized
    // file allocates nothing.
    if (file->size() > max_bytes) return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(file->size()));
    std::size_t got = 0;
    // The size may change while we read: read to the end, within the limit.
    for (;;) {
        // A full buffer does not prove the end. A steady 10000-byte file under a large limit fills
        // it, grows it to 20000, then reads 0 and is trimmed back to 10000.
        if (got == bytes.size()) {
            if (bytes.size() >= max_bytes) {
                // The buffer may not grow past the limit, so one spare byte tells a file of
                // exactly max_bytes from a longer one.
                char probe;
                const auto more = file->read(&probe, 1);
                if (more && *more == 0) break;
                return std::nullopt;
            }
            // The floor of 4096 gets an empty buffer growing, since doubling 0 would stay 0.
            bytes.resize(std::min(max_bytes, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        const auto n = file->read(bytes.data() + got, bytes.size() - got);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace halqon::runtime
