#pragma once
// An exclusive lock that copies of the program take on a file of their own
// (never the file they change) around a read-change-write of shared data.
// One implementation per platform (filelock_posix.cpp, filelock_windows.cpp).

#include <cstdint>

#include "files.hpp"

namespace platform {

class FileLock {
  public:
    // Opens (making it if missing, mode 0600) and locks `path`, waiting for
    // another holder to let go. The lock goes with the object.
    static Result<FileLock> acquire(const Path& path);

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid; // fd, or HANDLE on Windows
};

} // namespace platform
