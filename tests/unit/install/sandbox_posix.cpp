// Linux side of the installer test helpers: a shell script as the stand-in
// powershell.exe, the key store files, and the .desktop launchers.

#include "sandbox.hpp"

#include "common/json_read.hpp"
#include "common/platform/paths.hpp"

namespace installtest {

std::string standInFolder(const Scratch& scratch) {
    std::string folder = scratch.at("bin");
    std::string script = R"(#!/bin/sh
if [ -n "$LORVEX_PS_LOG" ]; then
  { for a in "$@"; do printf '%s\n' "$a"; done; printf '\n'; } >> "$LORVEX_PS_LOG"
fi
[ -n "$LORVEX_FOLDER_LOG" ] && pwd -P >> "$LORVEX_FOLDER_LOG"
[ -n "$LORVEX_PS_OUTPUT" ] && printf '%s' "$LORVEX_PS_OUTPUT"
[ -n "$LORVEX_PS_ERROR" ] && printf '%s' "$LORVEX_PS_ERROR" >&2
exit "${LORVEX_PS_EXIT:-0}"
)";
    EXPECT_TRUE(platform::createDirectories(platform::toPath(folder)));
    EXPECT_TRUE(platform::writeFile(platform::toPath(folder + "/powershell.exe"), script, 0755));
    return folder;
}

void plantDecoyPowerShell(const std::string& folder) {
    auto written = platform::writeFile(platform::toPath(folder + "/powershell.exe"), "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_TRUE(written) << written.error().text();
}

namespace {
// Lower-cases ASCII letters so that one entry has one file whatever the case of its name, as with
// registry keys: "Lorvex Entry Test" leads to "lorvex entry test.json".
std::string entryPath(const std::string& keyName) {
    std::string lower;
    for (char c : keyName)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return platform::localDataBase() + "/Lorvex/uninstall/" + lower + ".json";
}
} // namespace

std::optional<std::vector<EntryValue>> readEntry(const std::string& keyName) {
    auto text = platform::readFile(platform::toPath(entryPath(keyName)));
    if (!text) return std::nullopt;
    auto document = common::json::parse(*text);
    EXPECT_TRUE(document && document->is_object()) << *text;
    // EXPECT_TRUE above only records the failure, so the bad document must be turned away here
    // before its object is used.
    if (!document || !document->is_object()) return std::nullopt;
    std::vector<EntryValue> values;
    for (const auto& item : document->get_object()) {
        EntryValue value;
        value.name = std::string(item.key());
        if (item.value().is_string()) {
            value.text = std::string(item.value().get_string());
        } else {
            value.isNumber = true;
            // Whatever isn't a string is read as a number and narrowed to 32 bits, the width of a
            // registry DWORD.
            value.number = static_cast<std::uint32_t>(item.value().to_number<std::int64_t>());
        }
        values.push_back(value);
    }
    return values;
}

void deleteEntry(const std::string& keyName) { (void)platform::removeFile(platform::toPath(entryPath(keyName))); }

namespace {
// The program of a launcher's Exec line, with the desktop-entry escapes undone:
// the value's backslashes, then the argument's quoting, then "%%".
std::string execProgram(const std::string& launcher) {
    std::size_t at = launcher.find("\nExec=");
    if (at == std::string::npos) return "";
    // The 6 skips "\nExec=", and the search for the line's end starts one further so as not to
    // find that same line break. With no later break the length is huge and substr stops at the
    // end of the text.
    std::string value = launcher.substr(at + 6, launcher.find('\n', at + 1) - at - 6);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // First layer: a backslash gives way to the character after it, so four backslashes become
        // two here and one in the quoted pass below.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    std::string program;
    bool quoted = !unescaped.empty() && unescaped[0] == '"';
    // Second layer: takes the first argument only, up to the closing quote or, unquoted, the first
    // space. "/opt/a 100%%/x" in quotes followed by more arguments gives /opt/a 100%/x.
    for (std::size_t i = quoted ? 1 : 0; i < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (quoted && c == '\\' && i + 1 < unescaped.size())
            c = unescaped[++i];
        else if (quoted && c == '"')
            break;
        else if (!quoted && c == ' ')
            break;
        else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%')
            ++i;
        program += c;
    }
    return program;
}
} // namespace

bool shortcutsMade(const Sandbox& sandbox, const std::string& name, const std::string& target) {
    for (const std::string& folder : {sandbox.scratch().at("Local/applications"), sandbox.scratch().at("Desktop")}) {
        std::string text = readText(folder + "/" + name + ".desktop");
        // A launcher that doesn't exist reads as empty text and fails the first test, so both the
        // menu folder and the desktop must hold a matching one.
        if (!text.starts_with("[Desktop Entry]\nType=Application\n") || execProgram(text) != target) return false;
    }
    return true;
}

bool shortcutsRemoved(const Sandbox& sandbox, const std::string& name) {
    return !exists(sandbox.scratch().at("Local/applications/" + name + ".desktop")) &&
           !exists(sandbox.scratch().at("Desktop/" + name + ".desktop"));
}

std::unique_ptr<PlantedShortcut> plantShortcut(const Sandbox& sandbox, const std::string& name) {
    auto planted = std::make_unique<PlantedShortcut>();
    planted->path = sandbox.scratch().at("Desktop/" + name + ".desktop");
    // Has the name of the app under test but another program in Exec, so it differs from the app's
    // own launcher in content only.
    makeFile(planted->path, "[Desktop Entry]\nType=Application\nName=Theirs\nExec=/opt/theirs\n");
    return planted;
}

std::unique_ptr<HeldFile> holdAgainstDeletion(const std::string&) { return nullptr; }

} // namespace installtest
