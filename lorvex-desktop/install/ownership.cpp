// The note in every app folder and the test of an uninstall entry.

#include "ownership.hpp"

#include "common/json.hpp"
#include "common/json_read.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "catalog/catalog.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"

#include <chrono>
#include <cstdio>

namespace install {

namespace {

// Marks an app folder with a small JSON note, reads it back to tell whose folder it is, and judges
// uninstall entries by their command. markFolder writes the two fields that folderNote reads, and
// folderOwner reduces the note to its id. uninstallCommand builds the text that entryIsFor
// compares with, so those two must change together. entryID works backwards: it cuts an id out of
// the command, then lets entryIsFor confirm it.
std::string notePath(const std::string& folder) { return platform::joinPath({folder, ownerNoteName}); }

} // namespace

std::optional<OwnerNote> folderNote(const std::string& folder) {
    auto text = platform::readFile(platform::toPath(notePath(folder)), 4096);
    if (!text) return std::nullopt;
    auto parsed = common::json::parse(*text);
    if (!parsed) return std::nullopt;
    OwnerNote note;
    auto read =
        common::json::readObject(*parsed, [&](std::string_view key, const common::json::value& item) -> Result<> {
            if (common::json::keyIs(key, "id")) return common::json::read(item, note.id);
            if (common::json::keyIs(key, "time")) return common::json::read(item, note.time);
            // Other keys are passed over, so a note with extra fields still reads.
            return {};
        });
    // A note without an id proves nothing and counts as no note; a missing time is accepted and
    // stays empty.
    if (!read || note.id.empty()) return std::nullopt;
    return note;
}

std::optional<std::string> folderOwner(const std::string& folder) {
    auto note = folderNote(folder);
    if (!note) return std::nullopt;
    return note->id;
}

Result<> markFolder(const std::string& folder, const std::string& id) {
    common::json::Writer note;
    note.beginObject().field("id", id).field("time", timeNow()).endObject();
    return platform::replaceFile(platform::toPath(notePath(folder)), note.text(), 0644);
}

std::string timeNow() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    platform::LocalTime local = platform::localTime(now.time_since_epoch().count());
    char text[40];
    int written = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month, local.day,
                                local.hour, local.minute, local.second);
    std::string result(text, static_cast<std::size_t>(written));
    if (local.offsetMinutes == 0) return result + "Z";
    // The sign is printed separately, because / and % on a negative offset would make both parts
    // negative: -210 becomes 210, then "-03:30".
    int offset = local.offsetMinutes < 0 ? -local.offsetMinutes : local.offsetMinutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", local.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return result + text;
}

std::string uninstallCommand(const std::string& program, const std::string& id) {
    return "\"" + program + "\" --remove " + platform::quoteWindowsArgument(id);
}

bool entryIsFor(const common::UninstallEntry& entry, const std::string& id) {
    if (entry.publisher != common::publisher) return false;
    const std::string& command = entry.command;
    // A command that doesn't start with a quoted program gives npos and is refused. What follows
    // the closing quote must match to its last character, so an extra argument also makes the
    // entry foreign.
    std::size_t close = command.size() > 1 && command[0] == '"' ? command.find('"', 1) : std::string::npos;
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(command).substr(close + 1);
    return rest == " --remove " + platform::quoteWindowsArgument(id) || rest == " --remove " + id;
}

std::optional<std::string> entryID(const common::UninstallEntry& entry) {
    static constexpr std::string_view option = " --remove ";
    // The last occurrence counts, so the same text inside the program's path can't be taken for
    // the option.
    std::size_t at = entry.command.rfind(option);
    if (at == std::string::npos) return std::nullopt;
    std::string id = entry.command.substr(at + option.size());
    // Valid ids need no quoting, so the command ends in the bare id.
    if (!catalog::validID(id) || !entryIsFor(entry, id)) return std::nullopt;
    return id;
}

} // namespace install
