// The all-or-nothing file copy.

#include "file_copy.hpp"

#include "platform/files.hpp"

namespace common {

Result<> CopyFile(const std::string& src, const std::string& dst) {
    std::string temporary = dst + ".tmp";
    TRY(CopyToTemporary(src, temporary));
    // Only this step touches dst. A failed CopyToTemporary has already cleaned up after itself, so
    // the temporary needs removing here just when the rename fails.
    if (auto renamed = platform::renamePath(platform::toPath(temporary), platform::toPath(dst)); !renamed) {
        (void)platform::removeFile(platform::toPath(temporary));
        return renamed;
    }
    return {};
}

Result<> CopyToTemporary(const std::string& src, const std::string& temporary,
                         const std::function<void(std::uint64_t)>& written) {
    // The source is opened first, so a source that can't be read ends the call before a temporary
    // exists.
    auto source = TRY(platform::File::open(platform::toPath(src), platform::File::Mode::read));
    platform::Path path = platform::toPath(temporary);
    auto target = TRY(platform::createTemporary(path, 0755));

    // Closes before removing and drops both results, so the caller hears the read, write or sync
    // error that came first.
    auto discard = [&](Error error) -> Result<> {
        (void)target.close();
        (void)platform::removeFile(path);
        return std::unexpected(std::move(error));
    };
    static constexpr std::size_t chunk = 1 << 16;
    std::string buffer(chunk, '\0');
    std::uint64_t total = 0;
    for (;;) {
        auto got = source.read(buffer.data(), buffer.size());
        if (!got) return discard(got.error());
        if (*got == 0) break;
        if (auto put = target.write(buffer.data(), *got); !put) return discard(put.error());
        total += *got;
        // Passes the running total, not the size of the piece: full reads of a 100000-byte file
        // report 65536, then 100000.
        if (written) written(total);
    }
    // On the disk before any rename names it: a crash after the rename must
    // not leave an empty or partial file under the final name.
    if (auto synced = target.sync(); !synced) return discard(synced.error());
    // Doesn't go through discard, which would close the target a second time.
    if (auto closed = target.close(); !closed) {
        (void)platform::removeFile(path);
        return closed;
    }
    return {};
}

} // namespace common
