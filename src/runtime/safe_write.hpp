// Writing a file at a caller-named path without ever leaving a partial file or
// following a link planted there: the data goes to a fresh temporary file in
// the target's directory (created O_EXCL|O_NOFOLLOW, mode 0666 before the
// umask), which is renamed onto the name only once it is written and closed.
// On any failure the temporary file is removed, so the directory holds what it
// held before, an older file at the name included.
//
// Every image writer goes through here; an encoder writes to fd(), or through
// a FdSink, and calls commit() when done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halqon::runtime {

class SafeWrite {
public:
    // `path` is already a byte string (see file_path.hpp) and not empty.
    // Raises runtime_file01:system when no temporary file can be created.
    explicit SafeWrite(const std::string& path);
    SafeWrite(const SafeWrite&) = delete;
    SafeWrite& operator=(const SafeWrite&) = delete;
    ~SafeWrite();

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }

    // Closes the file, checking the close, and renames it onto the target.
    // Raises runtime_file01:system on failure (the temporary file is removed).
    void commit();

    // Raises runtime_file01:system "cannot write '<target>': <strerror(err)>".
    [[noreturn]] void fail_write(int err) const;

private:
    std::string target_, path_;
    int fd_ = -1;
    bool committed_ = false;
};

// Buffered output to a file descriptor for encoders that hand over small
// pieces. It never throws, so it may run under a C library's frames; the first
// failed write's errno is kept in `err` and every later call fails.
class FdSink {
public:
    explicit FdSink(int fd);
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    ~FdSink();

    bool put(const void* data, std::size_t n) noexcept;
    bool flush() noexcept;
    int err() const noexcept { return err_; }

private:
    int fd_;
    std::uint8_t* buf_;
    std::size_t used_ = 0;
    int err_ = 0;
};

}  // namespace halqon::runtime
