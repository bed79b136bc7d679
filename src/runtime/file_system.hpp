// Questions about the file system that never throw: whether a name denotes a
// file or a directory, the entries of a directory, and a file's bytes. A name
// holding a NUL names nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halqon::runtime {

// True when a regular file (after following links) exists at the path.
bool is_file(std::string_view path);
// True when a directory (after following links) exists at the path.
bool is_dir(std::string_view path);
// The size of a regular file (after following links); nothing for anything
// else.
std::optional<std::uint64_t> file_size(std::string_view path);
// The names of the entries of a directory, without "." and "..", sorted
// bytewise; empty when the directory cannot be read.
std::vector<std::string> list_dir(std::string_view path);
// The parts joined with one "/" between each two; a part that already ends in
// "/" gets no second one, and an empty part adds nothing.
std::string path_join(std::initializer_list<std::string_view> parts);

// A regular file open for reading. Opening never waits: the file is opened
// without blocking and then must be a regular file, so a FIFO or a device in
// its place is refused rather than waited on.
class InputFile {
public:
    // Nothing when the name holds a NUL, the file cannot be opened or it is not
    // a regular file.
    static std::optional<InputFile> open(std::string_view path);
    InputFile(InputFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();
    // The size when it was opened; the file may still grow or shrink.
    std::uint64_t size() const { return size_; }
    // Up to n bytes into `to`: 0 at the end, nothing on a read error.
    std::optional<std::size_t> read(char* to, std::size_t n);

private:
    InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

// The whole content of a regular file, or nothing when it cannot be opened or
// read, is not a regular file, or is larger than max_bytes.
std::optional<std::string> read_file_bytes(std::string_view path, std::size_t max_bytes);

}  // namespace halqon::runtime
