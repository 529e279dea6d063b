// The note in every app folder and the test of an uninstall entry.

#include "ownership.hpp"

#include "common/json.hpp"
#include "common/json_read.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/process.hpp"

namespace install {

namespace {

std::string notePath(const std::string& folder) { return platform::joinPath({folder, ownerNoteName}); }

} // namespace

std::optional<std::string> folderOwner(const std::string& folder) {
    auto text = platform::readFile(platform::toPath(notePath(folder)), 4096);
    if (!text) return std::nullopt;
    auto parsed = common::json::parse(*text);
    if (!parsed) return std::nullopt;
    std::string id;
    auto read = common::json::readObject(*parsed, [&](std::string_view key, const common::json::value& item)
                                                      -> Result<> {
        if (common::json::keyIs(key, "id")) return common::json::read(item, id);
        return {};
    });
    if (!read || id.empty()) return std::nullopt;
    return id;
}

Result<> markFolder(const std::string& folder, const std::string& id) {
    common::json::Writer note;
    note.beginObject().field("id", id).endObject();
    return platform::replaceFile(platform::toPath(notePath(folder)), note.text(), 0644);
}

std::string uninstallCommand(const std::string& program, const std::string& id) {
    return "\"" + program + "\" --remove " + platform::quoteWindowsArgument(id);
}

bool entryIsFor(const common::UninstallEntry& entry, const std::string& id) {
    if (entry.publisher != common::publisher) return false;
    const std::string& command = entry.command;
    std::size_t close = command.size() > 1 && command[0] == '"' ? command.find('"', 1) : std::string::npos;
    if (close == std::string::npos) return false;
    std::string_view rest = std::string_view(command).substr(close + 1);
    return rest == " --remove " + platform::quoteWindowsArgument(id) || rest == " --remove " + id;
}

} // namespace install
