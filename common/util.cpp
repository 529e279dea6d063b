// The programs folder, the all-or-nothing file copy and the version order.

#include "util.hpp"

#include <limits>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace common {

// Finds an app's folder, copies files, orders version texts and fills in message templates. For a
// copy, CopyToTemporary writes and flushes a neighbour of the destination, and CopyFile then
// renames it into place, so readers of the final name don't meet a partial file. NewerVersion
// compares the number lists that versionParts makes. ProgramsDir uses the roaming base when there
// is no local one. No state is kept between calls.
std::string ProgramsDir(std::string_view name) {
    std::string base = platform::localDataBase();
    if (base.empty()) base = platform::roamingConfigBase();
    return platform::joinPath({base, "Programs", name});
}

Result<> CopyFile(const std::string& src, const std::string& dst) {
    // Beside dst, so the rename stays within one file system.
    std::string temporary = dst + ".tmp";
    TRY(CopyToTemporary(src, temporary));
    if (auto renamed = platform::renamePath(platform::toPath(temporary), platform::toPath(dst)); !renamed) {
        (void)platform::removeFile(platform::toPath(temporary));
        return renamed;
    }
    return {};
}

Result<> CopyToTemporary(const std::string& src, const std::string& temporary,
                         const std::function<void(std::uint64_t)>& written) {
    auto source = TRY(platform::File::open(platform::toPath(src), platform::File::Mode::read));
    platform::Path path = platform::toPath(temporary);
    auto target = TRY(platform::createTemporary(path, 0755));

    // Serves the failures after the target was created; the earlier TRY exits have nothing to
    // remove. It closes first because Windows can refuse to delete an open file.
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
        // Zero bytes mean the end of the source. An empty source therefore gives an empty target
        // and `written` is never called.
        if (*got == 0) break;
        if (auto put = target.write(buffer.data(), *got); !put) return discard(put.error());
        total += *got;
        if (written) written(total);
    }
    // On the disk before any rename names it: a crash after the rename must
    // not leave an empty or partial file under the final name.
    if (auto synced = target.sync(); !synced) return discard(synced.error());
    // Closing can still report a failed write, so its result counts. The handle is done with by
    // now, hence no discard here.
    if (auto closed = target.close(); !closed) {
        (void)platform::removeFile(path);
        return closed;
    }
    return {};
}

std::vector<std::int64_t> versionParts(std::string_view text) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::int64_t number = 0;
        // Stops at the first non-digit, so "v1.10-2" gives {1, 10, 2}.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            int digit = text[i] - '0';
            // Saturates instead of overflowing, and keeps consuming the run.
            if (number > (largest - digit) / 10)
                number = largest;
            else
                number = number * 10 + digit;
        }
        parts.push_back(number);
    }
    return parts;
}

bool NewerVersion(std::string_view a, std::string_view b) {
    auto left = versionParts(a);
    auto right = versionParts(b);
    // Runs to the end of the longer list: "1.2" and "1.2.0" tie, and "1.10" beats "1.9" because 10
    // > 9.
    for (std::size_t i = 0; i < left.size() || i < right.size(); ++i) {
        std::int64_t x = i < left.size() ? left[i] : 0;
        std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::string fillIn(std::string_view format, std::initializer_list<std::string_view> values) {
    std::string text;
    auto value = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Once the values run out, a further "%s" is copied as it stands; surplus values are
        // ignored. Inserted text isn't scanned again, so a "%s" inside a value survives.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && value != values.end()) {
            text.append(*value++);
            ++i;
        } else {
            text.push_back(format[i]);
        }
    }
    return text;
}

} // namespace common
