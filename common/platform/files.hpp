#pragma once
// The file system as the program uses it. Paths are UTF-8 inside the program;
// the Windows implementation converts to UTF-16 only at the Win32 call and
// goes through extended-length paths, so that trees deeper than 260
// characters work in every operation. Error texts read "op path: system text".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../error.hpp"

namespace platform {

using common::Error;
using common::Result;
using Path = std::filesystem::path;

// Conversions between UTF-8 text and paths; never through a narrow code page.
Path toPath(std::string_view utf8);
std::string toUtf8(const Path& path);

enum class FileType { regular, directory, symlink, other };

struct FileStatus {
    FileType type = FileType::other;
    std::uint64_t size = 0;
};

// Status of the entry itself; links are not followed. Fails with Errc::notFound
// when nothing is there.
Result<FileStatus> statusOf(const Path& path);
bool exists(const Path& path);

// Makes the folder and its missing parents; an existing folder is success.
Result<> createDirectories(const Path& path, unsigned mode = 0755);

// Renames a file or folder. An existing file at `to` is replaced; a folder is not.
Result<> renamePath(const Path& from, const Path& to);

Result<> removeFile(const Path& path);

// Deletes a file or a folder with everything in it. Nothing there is success.
// Links inside are removed, never followed.
Result<> removeAll(const Path& path);

struct DirEntry {
    std::string name; // UTF-8, no folder part
    FileType type = FileType::other;
    std::uint64_t size = 0;
};

// The entries of a folder (without "." and ".."), in no particular order.
Result<std::vector<DirEntry>> listDirectory(const Path& path);

// Whole file, or its first `limit` bytes.
Result<std::string> readFile(const Path& path, std::uint64_t limit = UINT64_MAX);

// Creates or truncates `path` with `mode` and writes `data`; not atomic.
Result<> writeFile(const Path& path, std::string_view data, unsigned mode = 0644);

// Writes `data` to path + ".tmp" (made by createTemporary) and renames it
// over `path`, so readers see the old file or the new one, never a part. On
// failure the temporary is removed.
Result<> replaceFile(const Path& path, std::string_view data, unsigned mode = 0644);

// A new folder in the system's temporary folder named prefix + random suffix.
Result<Path> makeTempDirectory(std::string_view prefix);

// The system's temporary folder.
Path tempDirectory();

// An open file. Move-only; closed by the destructor if not closed before.
class File {
  public:
    enum class Mode { read, writeTruncate, createNew };

    // writeTruncate creates the file with `perm` (less the umask); a file
    // that was there keeps no permission beyond `perm`. createNew only makes
    // a new file: anything at `path`, a link included, fails it with
    // Errc::exists (a link is never followed).
    static Result<File> open(const Path& path, Mode mode, unsigned perm = 0644);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Bytes read, 0 at the end of the file.
    Result<std::size_t> read(void* buffer, std::size_t size);
    // Writes all of `data`.
    Result<> write(const void* data, std::size_t size);
    Result<> seek(std::uint64_t offset);
    Result<std::uint64_t> size();
    // Waits until what was written is on the disk (fsync, FlushFileBuffers).
    Result<> sync();
    Result<> close();
    bool isOpen() const { return handle_ != invalid; }

  private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid; // fd, or HANDLE on Windows
    std::string path_;               // for error texts
};

// Opens a temporary of ours (a name + ".tmp" beside the file it will replace)
// for writing, made afresh: whatever lies at that name, a stale temporary or a
// link someone planted, is removed first (a link, not what it points to), and
// the file is then created exclusively, so that nothing is written through.
Result<File> createTemporary(const Path& path, unsigned perm = 0644);

} // namespace platform
