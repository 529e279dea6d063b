// Linux: flock on a file of its own; the lock ends when the descriptor closes.
// Mirrors filelock_windows.cpp.

#include "filelock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

// Takes an exclusive flock on a lock file and hands the descriptor to a move-only object;
// destroying that object, or assigning over it, closes the descriptor and frees the lock.
Result<FileLock> FileLock::acquire(const Path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return common::fail("lock " + toUtf8(path) + ": " + std::strerror(errno));
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal can end the wait early; the lock is then asked for again.
        if (errno == EINTR) continue;
        // Kept before close, which may change errno.
        int error = errno;
        ::close(fd);
        return common::fail("lock " + toUtf8(path) + ": " + std::strerror(error));
    }
    FileLock lock;
    lock.handle_ = fd;
    return lock;
}

// The source becomes invalid, so only one object closes the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != invalid) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, invalid);
    }
    return *this;
}

FileLock::~FileLock() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
}

} // namespace platform
