// The file system on POSIX. Mirrors files_windows.cpp operation by operation.

#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix.hpp"

namespace platform {

namespace {

using posix::systemError;

// Carries out the file operations as direct POSIX calls and turns errno into an Error naming the
// operation and the path. The default `code` is read at the moment of the call, so a failure must
// be reported before another call can change errno. Path functions work on names, while File owns
// one descriptor from open to close or destruction. Removing a tree builds on listing a folder,
// and neither follows links.
std::unexpected<Error> failure(std::string_view op, const Path& path, int code = errno) {
    return std::unexpected(systemError(op, path.string(), code));
}

FileType typeOf(mode_t mode) {
    if (S_ISREG(mode)) return FileType::regular;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::symlink;
    return FileType::other;
}

} // namespace

Path toPath(std::string_view utf8) { return Path(std::string(utf8)); }
std::string toUtf8(const Path& path) { return path.string(); }

Result<FileStatus> statusOf(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return failure("lstat", path);
    return FileStatus{typeOf(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

bool exists(const Path& path) {
    struct stat st {};
    // A link whose target is gone still exists by this test, and any lstat failure, a refused
    // permission included, reads as not there.
    return ::lstat(path.c_str(), &st) == 0;
}

Result<> createDirectories(const Path& path, unsigned mode) {
    if (path.empty()) return {};
    struct stat st {};
    // Unlike lstat elsewhere, stat follows links, so a link to a folder is accepted as the folder.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return failure("mkdir", path, ENOTDIR);
    }
    Path parent = path.parent_path();
    // Parents come first: for a/b/c the calls make a, then a/b, then a/b/c. The parent of "/" is
    // "/" itself, which the second test keeps from recursing forever.
    if (!parent.empty() && parent != path) {
        auto made = createDirectories(parent, mode);
        if (!made) return made;
    }
    // EEXIST is let through because another process may make the folder after the stat above.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return failure("mkdir", path);
    return {};
}

Result<> renamePath(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(systemError("rename", from.string() + " " + to.string(), errno));
    return {};
}

Result<> removeFile(const Path& path) {
    if (::unlink(path.c_str()) != 0) return failure("remove", path);
    return {};
}

Result<> removeAll(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return failure("remove", path);
    }
    if (!S_ISDIR(st.st_mode)) {
        // An entry that vanished since the lstat is as good as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failure("remove", path);
        return {};
    }
    // Starts as success and keeps the first error from inside, while the remaining entries are
    // still tried.
    Result<> first;
    // A folder that cannot be listed is still passed to rmdir, which can remove it if it is empty.
    if (auto entries = listDirectory(path)) {
        for (const auto& entry : *entries) {
            auto removed = removeAll(path / entry.name);
            if (!removed && first) first = removed;
        }
    }
    // If something inside stayed, rmdir fails and its error is the one returned; `first` gets out
    // only when the folder itself is gone.
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failure("remove", path);
    return first;
}

Result<std::vector<DirEntry>> listDirectory(const Path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return failure("open", path);
    std::vector<DirEntry> entries;
    while (dirent* ent = ::readdir(dir)) {
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry;
        entry.name = std::string(name);
        struct stat st {};
        // Looked up relative to the open folder. If this fails, say because the entry was just
        // deleted, it stays in the list as type other with size 0.
        if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.type = typeOf(st.st_mode);
            entry.size = static_cast<std::uint64_t>(st.st_size);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

Path tempDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return Path(tmp && *tmp ? tmp : "/tmp");
}

Result<Path> makeTempDirectory(std::string_view prefix) {
    std::string pattern = (tempDirectory() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the six X in `pattern` itself, hence the writable data(), and creates the
    // folder open to its owner only.
    if (!::mkdtemp(pattern.data())) return failure("mkdir", Path(pattern));
    return Path(pattern);
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = invalid; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, or its descriptor would leak; the self-move test
        // keeps that from closing the file being moved.
        if (handle_ != invalid) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = invalid;
    }
    return *this;
}

File::~File() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
}

Result<File> File::open(const Path& path, Mode mode, unsigned perm) {
    int flags = mode == Mode::read            ? O_RDONLY
                : mode == Mode::writeTruncate ? (O_WRONLY | O_CREAT | O_TRUNC)
                                              : (O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    // No started program inherits what we open (spawns close the rest as well).
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, perm);
    if (fd < 0) return failure("open", path);
    if (mode == Mode::writeTruncate) {
        // O_TRUNC keeps the mode of a file that was there; one left wider
        // than asked (an old log, a stale ".tmp") is narrowed, never widened.
        struct stat st {};
        // Left at 0666 and asked for 0644, the extra bits are 0022 and the file is set to 0644;
        // one at 0600 has none and stays. Only regular files are touched, so a device opened as
        // output keeps its mode.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777 & ~perm) != 0)
            (void)::fchmod(fd, st.st_mode & perm & 07777);
    }
    File file;
    file.handle_ = fd;
    file.path_ = path.string();
    return file;
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        // May be fewer bytes than asked for, so a caller wanting more has to call again until it
        // gets 0.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(systemError("read", path_, errno));
    }
}

Result<> File::write(const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // The system may take only part of the data; the loop continues with the rest.
        ssize_t put = ::write(static_cast<int>(handle_), bytes, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("write", path_, errno));
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

Result<> File::seek(std::uint64_t offset) {
    if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(systemError("seek", path_, errno));
    return {};
}

Result<std::uint64_t> File::size() {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(systemError("stat", path_, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<> File::sync() {
    if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(systemError("sync", path_, errno));
    return {};
}

Result<> File::close() {
    if (handle_ == invalid) return {};
    int fd = static_cast<int>(handle_);
    // Marked closed before the call, so that even after a failed close neither a second close nor
    // the destructor touches the number, which may belong to another file by then.
    handle_ = invalid;
    if (::close(fd) != 0) return std::unexpected(systemError("close", path_, errno));
    return {};
}

} // namespace platform
