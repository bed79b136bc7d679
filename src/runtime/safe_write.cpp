/*
 * Output goes to a uniquely named temporary file beside the target, and a rename puts it in the
 * target's place at the end. The SafeWrite constructor opens that file, the caller writes to its
 * descriptor directly or through an FdSink's buffer, and commit closes and renames it. A caller
 * using an FdSink must see flush succeed before commit, since neither commit nor the sink's
 * destructor writes out buffered bytes.
 */
#include "runtime/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "runtime/error.hpp"

namespace halqon::runtime {
namespace {

constexpr std::size_t kSinkBytes = 64 * 1024;

bool write_all(int fd, const std::uint8_t* p, std::size_t n) noexcept {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A zero return does not set errno, so EIO is stored to give FdSink a nonzero error to
            // keep.
            if (done == 0) errno = EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

std::string unique_suffix() {
    static const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ull ^ std::random_device{}();
    static std::atomic<std::uint64_t> counter{0};
    // The multiplier is odd, so different counter values give different suffixes within a process;
    // the pid separates forked children that inherit the same seed and counter.
    const std::uint64_t v = seed ^ (++counter * 0xD6E8FEB86659FD93ull) ^ static_cast<std::uint64_t>(::getpid());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

SafeWrite::SafeWrite(const std::string& path) : target_(path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        path_ = dir + ".halqon-" + unique_suffix() + ".tmp";
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        err = errno;
    }
    raise(ids::file, "cannot create a file in '" + (dir.empty() ? std::string(".") : dir) + "': " + std::strerror(err));
}

SafeWrite::~SafeWrite() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
}

void SafeWrite::fail_write(int err) const {
    raise(ids::file, "cannot write '" + target_ + "': " + std::strerror(err));
}

void SafeWrite::commit() {
    const int fd = fd_;
    // Cleared before the close so that the destructor cannot close the same descriptor number
    // again when fail_write throws.
    fd_ = -1;
    if (::close(fd) != 0) fail_write(errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        raise(ids::file, "cannot replace '" + target_ + "': " + std::strerror(errno));
    }
    committed_ = true;
}

FdSink::FdSink(int fd) : fd_(fd), buf_(new std::uint8_t[kSinkBytes]) {}

FdSink::~FdSink() { delete[] buf_; }

bool FdSink::put(const void* data, std::size_t n) noexcept {
    if (err_) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // With 65000 bytes held, a 1000-byte piece would pass 65536, so the buffer is flushed first,
    // which also keeps the bytes in order. A piece larger than the whole buffer is then written
    // directly.
    if (used_ + n > kSinkBytes) {
        if (!flush()) return false;
        if (n > kSinkBytes) {
            if (!write_all(fd_, p, n)) err_ = errno;
            return err_ == 0;
        }
    }
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
    return true;
}

bool FdSink::flush() noexcept {
    if (err_) return false;
    if (used_ > 0 && !write_all(fd_, buf_, used_)) err_ = errno;
    used_ = 0;
    return err_ == 0;
}

}  // namespace halqon::runtime
