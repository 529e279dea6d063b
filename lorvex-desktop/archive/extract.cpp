// Choosing the reader by the first bytes, the path-safety rule every entry
// goes through, the bounded copy into a file, and looking through a single
// top folder.

#include <memory>

#include "archive.hpp"
#include "common/platform/paths.hpp"
#include "paths.hpp"
#include "stream.hpp"

namespace archive {

using platform::File;
using platform::toPath;

Result<> extract(const std::string& archive, const std::string& dest, const Limits& limits) {
    TRY(platform::createDirectories(toPath(dest), 0755));
    auto file = TRY(File::open(toPath(archive), File::Mode::read));

    // The format is told by content, never by the file name; a short or
    // unreadable start simply isn't gzip.
    unsigned char magic[2] = {0, 0};
    std::size_t have = 0;
    while (have < sizeof magic) {
        auto got = file.read(magic + have, sizeof magic - have);
        if (!got || *got == 0) break;
        have += *got;
    }
    TRY(file.seek(0));

    if (magic[0] == 0x1F && magic[1] == 0x8B) {
        FileReader reader(file);
        auto result = untar(reader, dest, limits);
        (void)file.close();
        return result;
    }
    // The zip reader opens the file by name itself; don't keep a second handle.
    (void)file.close();
    return unzip(archive, dest, {}, limits);
}

Result<std::string> target(const std::string& dest, const std::string& name) {
    // A NUL would cut the name short at the system call, after the check.
    if (name.find('\0') != std::string::npos) return common::fail(unsafeName);

    // Entry names use either slash kind, whatever the platform.
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\' || c == '/') c = paths::separator();

    std::string joined = platform::joinPath({dest, relative});
    if (!platform::isInside(dest, joined)) return common::fail(unsafeName);
    return joined;
}

Result<> writeFile(const std::string& path, Reader& stream, unsigned perm) {
    auto buffer = std::make_unique<char[]>(copyBufferSize);
    return writeFile(path, stream, perm, std::span<char>(buffer.get(), copyBufferSize));
}

Result<> writeFile(const std::string& path, Reader& stream, unsigned perm, std::span<char> buffer) {
    auto file = TRY(File::open(toPath(path), File::Mode::writeTruncate, perm));
    std::uint64_t written = 0;
    for (;;) {
        std::size_t want = buffer.size();
        if (maxEntrySize - written < want) want = static_cast<std::size_t>(maxEntrySize - written);
        if (want == 0) {
            // The limit is reached: one more byte means the entry is longer.
            char probe;
            auto more = stream.read(&probe, 1);
            if (!more || *more != 0) {
                (void)file.close();
                return more ? common::fail(tooLarge) : common::fail(more.error());
            }
            break;
        }
        auto got = stream.read(buffer.data(), want);
        if (!got) {
            (void)file.close();
            return common::fail(got.error());
        }
        if (*got == 0) break;
        if (auto wrote = file.write(buffer.data(), *got); !wrote) {
            (void)file.close();
            return wrote;
        }
        written += *got;
    }
    return file.close();
}

std::string unwrap(const std::string& folder, std::string_view ignore) {
    auto entries = platform::listDirectory(toPath(folder));
    if (entries && !ignore.empty())
        std::erase_if(*entries, [&](const platform::DirEntry& entry) { return entry.name == ignore; });
    if (!entries || entries->size() != 1 || (*entries)[0].type != platform::FileType::directory) return folder;
    std::string inner = folder;
    if (inner.empty() || !paths::isSeparator(inner.back())) inner += paths::separator();
    return inner + (*entries)[0].name;
}

} // namespace archive
