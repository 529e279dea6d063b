// Windows: LockFileEx on a file of its own; the lock ends when the handle
// closes. Mirrors filelock_posix.cpp.

#include "filelock.hpp"

#include <windows.h>

#include <utility>

#include "win32.hpp"

namespace platform {

// Opens or makes the lock file, locks it exclusively and stores the handle in a move-only object
// that closes it when destroyed or assigned over.
Result<FileLock> FileLock::acquire(const Path& path) {
    HANDLE handle = CreateFileW(win::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(win::systemError("lock", toUtf8(path), GetLastError()));
    // Zeroed, it means offset 0, and the two MAXDWORD halves stretch the range past any real size,
    // so even an empty file can be locked. Without LOCKFILE_FAIL_IMMEDIATELY the call waits.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        // Read first, as CloseHandle may overwrite it.
        DWORD error = GetLastError();
        CloseHandle(handle);
        return std::unexpected(win::systemError("lock", toUtf8(path), error));
    }
    FileLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        // The source gives up its handle, so it is closed once.
        handle_ = std::exchange(other.handle_, invalid);
    }
    return *this;
}

FileLock::~FileLock() {
    if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

} // namespace platform
