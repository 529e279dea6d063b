// File operations that are the same on every platform, built on files.hpp.

#include "files.hpp"

namespace platform {

// Reads, writes and replaces whole files through File, passing failures back to the caller. A
// replacement runs in a fixed order (create the temporary, write, close, rename), and each step
// runs only if the one before it succeeded.
Result<std::string> readFile(const Path& path, std::uint64_t limit) {
    auto file = TRY(File::open(path, File::Mode::read));
    std::string data;
    char buffer[65536];
    while (data.size() < limit) {
        std::size_t want = sizeof buffer;
        // The limit cuts the last request: for 70000, a full first read of 65536 leaves 4464 to
        // ask for.
        if (limit - data.size() < want) want = static_cast<std::size_t>(limit - data.size());
        std::size_t got = TRY(file.read(buffer, want));
        if (got == 0) break;
        data.append(buffer, got);
    }
    return data;
}

Result<> writeFile(const Path& path, std::string_view data, unsigned mode) {
    auto file = TRY(File::open(path, File::Mode::writeTruncate, mode));
    if (auto written = file.write(data.data(), data.size()); !written) return written;
    // Closed here because the destructor would drop a close error.
    return file.close();
}

Result<File> createTemporary(const Path& path, unsigned perm) {
    (void)removeFile(path); // a folder there stays, and fails the creation
    return File::open(path, File::Mode::createNew, perm);
}

Result<> replaceFile(const Path& path, std::string_view data, unsigned mode) {
    Path temporary = path;
    temporary += ".tmp";
    auto file = createTemporary(temporary, mode);
    if (!file) return std::unexpected(file.error());
    auto written = file->write(data.data(), data.size());
    // Closing before the rename lets a close error leave the old file in place.
    if (written) written = file->close();
    if (written) written = renamePath(temporary, path);
    if (!written) {
        (void)file->close();
        (void)removeFile(temporary);
    }
    return written;
}

} // namespace platform
