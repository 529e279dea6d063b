// The file system on Windows: every path reaches Win32 as an extended-length
// UTF-16 path. Mirrors files_posix.cpp operation by operation.

#include "files.hpp"

#include <windows.h>

#include <algorithm>

#include "../hex.hpp"
#include "system.hpp"
#include "win32.hpp"

namespace platform {

namespace {

using win::extendedPath;

// Carries out the file operations with Win32 calls on extended-length paths. The helpers below
// take paths already extended and return plain Win32 codes, which the public functions turn into
// an Error with the operation and the caller's path. The default `code` is read at the moment of
// the call, so a failure must be reported before another call replaces the last error. Folder
// listing and tree removal share one enumeration routine. File owns one handle from open until
// close or destruction.
std::unexpected<Error> failure(std::string_view op, const Path& path, DWORD code = GetLastError()) {
    return std::unexpected(win::systemError(op, toUtf8(path), code));
}

// The order matters: a link or junction to a folder carries the directory attribute too, and must
// come out as a link.
FileType typeOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::other;
    return FileType::regular;
}

// Widened before the shift, which would otherwise exceed the 32 bits of a DWORD. High 1 and low 5
// give 4294967301.
std::uint64_t sizeOf(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// The first code means the last name is missing, the second that a folder on the way to it is.
bool isMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Read-only files and folders cannot be deleted until the flag is cleared.
void clearReadOnly(const std::wstring& full, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Length of the part of an extended path that cannot be removed or made:
// "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t rootLength(const std::wstring& full) {
    // The prefix is 8 characters long, so the server name starts at index 8. In
    // "\\?\UNC\srv\data\x" the next backslashes are at 11 and 16, and the result is 17.
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        std::size_t server = full.find(L'\\', 8);
        if (server == std::wstring::npos) return full.size();
        std::size_t share = full.find(L'\\', server + 1);
        return share == std::wstring::npos ? full.size() : share + 1;
    }
    // The drive starts at index 4: in "\\?\C:\dir" the backslash found is at 6, and the result is
    // 7.
    std::size_t first = full.find(L'\\', 4);
    return first == std::wstring::npos ? full.size() : first + 1;
}

// Climbs until it meets a folder that exists, then creates the missing ones on the way back down.
// A non-folder in the way ends it with ERROR_ALREADY_EXISTS.
DWORD makeFolders(const std::wstring& full, std::size_t root) {
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    std::size_t slash = full.find_last_of(L'\\');
    // The backslash that closes the root lies at root - 1, so the climb stops there: for
    // "\\?\C:\dir" the slash is at 6 and the root is 7.
    if (slash != std::wstring::npos && slash >= root) {
        DWORD parent = makeFolders(full.substr(0, slash), root);
        if (parent != ERROR_SUCCESS) return parent;
    }
    if (CreateDirectoryW(full.c_str(), nullptr)) return ERROR_SUCCESS;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        // Another process may have made the name since the first look; that is success only if it
        // is a folder.
        attributes = GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_SUCCESS;
    }
    return code;
}

// Calls onEntry(WIN32_FIND_DATAW) for each entry but "." and "..". Returns
// the error code of the listing; an empty folder is success.
template <class OnEntry> DWORD forEachEntry(const std::wstring& full, OnEntry&& onEntry) {
    WIN32_FIND_DATAW data;
    // A drive root already ends in a backslash and gets only the star.
    std::wstring pattern = full + (full.empty() || full.back() == L'\\' ? L"*" : L"\\*");
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // The root of a drive has no "." and ".." entries, so an empty one matches nothing. The
        // attributes tell that case from a folder that is missing.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
            DWORD attributes = GetFileAttributesW(full.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_SUCCESS;
        }
        return code;
    }
    DWORD result = ERROR_SUCCESS;
    do {
        std::wstring_view name = data.cFileName;
        // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on.
        if (name == L"." || name == L"..") continue;
        onEntry(data);
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which could replace it. ERROR_NO_MORE_FILES is the normal end;
    // anything else means the listing broke off.
    DWORD last = GetLastError();
    if (last != ERROR_NO_MORE_FILES) result = last;
    FindClose(find);
    return result;
}

// Deletes `full` and everything below it without following reparse points.
// Returns the first error; keeps going after one so that as much goes as can.
DWORD removeTree(const std::wstring& full) {
    DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        // Already gone counts as removed, also when another process deletes the entry during the
        // walk.
        return isMissing(code) ? ERROR_SUCCESS : code;
    }
    DWORD first = ERROR_SUCCESS;
    bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A link or junction to a folder is removed as the link itself.
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        DWORD listed = forEachEntry(full, [&](const WIN32_FIND_DATAW& entry) {
            DWORD removed = removeTree(full + L"\\" + entry.cFileName);
            // Later errors are dropped so that the earliest one survives the recursion.
            if (removed != ERROR_SUCCESS && first == ERROR_SUCCESS) first = removed;
        });
        if (listed != ERROR_SUCCESS && first == ERROR_SUCCESS) first = listed;
    }
    // Done after the contents are gone and just before the delete that the flag would block.
    clearReadOnly(full, attributes);
    // A link to a folder has the directory attribute, so it too goes through RemoveDirectoryW,
    // which takes the link and leaves its target.
    BOOL done = folder ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
    if (!done) {
        DWORD code = GetLastError();
        // When a child could not be deleted, the folder fails as not empty; the child's error is
        // already in `first` and is kept as the real cause.
        if (!isMissing(code) && first == ERROR_SUCCESS) first = code;
    }
    return first;
}

} // namespace

Path toPath(std::string_view utf8) { return Path(win::toWide(utf8)); }
std::string toUtf8(const Path& path) { return win::fromWide(path.native()); }

Result<FileStatus> statusOf(const Path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(extendedPath(path).c_str(), GetFileExInfoStandard, &data)) return failure("stat", path);
    FileStatus status;
    status.type = typeOf(data.dwFileAttributes);
    // Folders and links report size 0 here, while the POSIX side passes on st_size for them.
    if (status.type == FileType::regular) status.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    return status;
}

// Any failure to read the attributes, a refused access included, counts as not there.
bool exists(const Path& path) { return GetFileAttributesW(extendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The mode is ignored: folders are created without a security descriptor and inherit their access
// rights from the parent.
Result<> createDirectories(const Path& path, unsigned) {
    if (path.empty()) return {};
    std::wstring full = extendedPath(path);
    DWORD code = makeFolders(full, rootLength(full));
    if (code != ERROR_SUCCESS) return failure("mkdir", path, code);
    return {};
}

Result<> renamePath(const Path& from, const Path& to) {
    // Without MOVEFILE_COPY_ALLOWED, a move of a file to another volume fails instead of turning
    // into a copy.
    if (!MoveFileExW(extendedPath(from).c_str(), extendedPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::unexpected(win::systemError("rename", toUtf8(from) + " " + toUtf8(to), GetLastError()));
    return {};
}

Result<> removeFile(const Path& path) {
    std::wstring full = extendedPath(path);
    if (DeleteFileW(full.c_str())) return {};
    DWORD code = GetLastError();
    // DeleteFileW gives this one code for folders, links to folders and read-only files alike, so
    // the attributes decide what to try next.
    if (code == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(full.c_str());
        // As on POSIX, a link to a folder goes as the link itself.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (RemoveDirectoryW(full.c_str())) return {};
            return failure("remove", path);
        }
        // As on POSIX, a read-only file in a writable folder can be deleted.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            clearReadOnly(full, attributes);
            if (DeleteFileW(full.c_str())) return {};
            // Taken before the next call, which puts the read-only flag back on the file that
            // stayed and may replace the last error.
            code = GetLastError();
            SetFileAttributesW(full.c_str(), attributes);
        }
    }
    // Reports the code of the failed delete, not whatever the attribute calls left behind. A real
    // folder also ends here.
    return failure("remove", path, code);
}

Result<> removeAll(const Path& path) {
    if (path.empty()) return {};
    DWORD code = removeTree(extendedPath(path));
    if (code != ERROR_SUCCESS) return failure("remove", path, code);
    return {};
}

Result<std::vector<DirEntry>> listDirectory(const Path& path) {
    std::vector<DirEntry> entries;
    DWORD code = forEachEntry(extendedPath(path), [&](const WIN32_FIND_DATAW& data) {
        DirEntry entry;
        entry.name = win::fromWide(data.cFileName);
        // Type and size come with the listing itself, so no entry needs a call of its own.
        entry.type = typeOf(data.dwFileAttributes);
        if (entry.type == FileType::regular) entry.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
        entries.push_back(std::move(entry));
    });
    if (code != ERROR_SUCCESS) return failure("open", path, code);
    return entries;
}

Path tempDirectory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success the length excludes the closing zero; when the buffer is too small, it is the
    // size needed with the zero. Only the second can exceed the buffer, so one retry with that
    // size follows.
    if (length > buffer.size()) {
        buffer.resize(length);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    // Covers a failed call, and a value that grew again between the two calls.
    if (length == 0 || length > buffer.size()) return Path(L"C:\\Windows\\Temp");
    buffer.resize(length);
    // "C:\Temp\" becomes "C:\Temp", but "C:\" keeps its backslash, without which it would mean the
    // current folder of that drive.
    while (buffer.size() > 3 && buffer.back() == L'\\')
        buffer.pop_back();
    return Path(buffer);
}

Result<Path> makeTempDirectory(std::string_view prefix) {
    Path base = tempDirectory();
    // Set so that the loop starts. Only a name already taken leads to another try, up to 100; any
    // other error ends the loop at once.
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_ALREADY_EXISTS; ++attempt) {
        unsigned char bytes[6];
        TRY(randomBytes(bytes, sizeof bytes));
        std::string name(prefix);
        for (unsigned char b : bytes)
            common::appendHex(name, b);
        Path folder = base / toPath(name);
        if (CreateDirectoryW(extendedPath(folder).c_str(), nullptr)) return folder;
        code = GetLastError();
    }
    // The message gives the prefix without the random part of the last try.
    return failure("mkdir", base / toPath(std::string(prefix)), code);
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = invalid; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed before the new one is taken over, or it would leak.
        if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = invalid;
    }
    return *this;
}

File::~File() {
    if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The permission argument is ignored. A reader also shares writing, so it can open a file that is
// still being written; a writer does not, so a second writer is refused.
Result<File> File::open(const Path& path, Mode mode, unsigned) {
    // Others may read, and rename or delete the name, while a file is open:
    // that is what lets a reader keep an old file that a rename replaces.
    HANDLE handle =
        mode == Mode::read
            ? CreateFileW(extendedPath(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)
            : CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          mode == Mode::createNew ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failure("open", path);
    File file;
    file.handle_ = reinterpret_cast<std::intptr_t>(handle);
    file.path_ = toUtf8(path);
    return file;
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    // The size must fit a DWORD, so one call reads at most 1 GiB; a caller asking for more gets a
    // shorter count and calls again.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) {
        DWORD code = GetLastError();
        // The writer of a pipe closing its end is the end of the data, not an error.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(win::systemError("read", path_, code));
    }
    return static_cast<std::size_t>(got);
}

Result<> File::write(const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        DWORD put = 0;
        // Larger data goes out in pieces of at most 1 GiB: 2.5 GiB takes writes of 1, 1 and 0.5.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, want, &put, nullptr))
            return std::unexpected(win::systemError("write", path_, GetLastError()));
        bytes += put;
        size -= put;
    }
    return {};
}

Result<> File::seek(std::uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), position, nullptr, FILE_BEGIN))
        return std::unexpected(win::systemError("seek", path_, GetLastError()));
    return {};
}

Result<std::uint64_t> File::size() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size))
        return std::unexpected(win::systemError("stat", path_, GetLastError()));
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<> File::sync() {
    // FlushFileBuffers needs write access, so this fails on a file opened with Mode::read.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
        return std::unexpected(win::systemError("sync", path_, GetLastError()));
    return {};
}

Result<> File::close() {
    if (handle_ == invalid) return {};
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // Cleared before the call, so a failed close is not repeated by the destructor on a handle
    // value that may have been reused.
    handle_ = invalid;
    if (!CloseHandle(handle)) return std::unexpected(win::systemError("close", path_, GetLastError()));
    return {};
}

} // namespace platform
