// Linux stand-ins for the Windows shortcuts and uninstall entries: freedesktop
// launchers (name + ".desktop") in the applications folder ("Programs") and on
// the desktop ("Desktop"), and one JSON file per uninstall entry below the
// local data folder, with the registry's value names. Mirrors winsetup_windows.cpp.

#include "winsetup.hpp"

#include "hex.hpp"
#include "json.hpp"
#include "json_read.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "text_case.hpp"

namespace common {
namespace {

// The folder behind a special-folder name, or "" when there is none.
std::string specialFolder(std::string_view folder) {
    // An empty result means that the name is unknown or the environment gives no base. Callers
    // test for it before appending a file name, which would otherwise land in the root folder.
    if (folder == "Programs") {
        std::string base = platform::localDataBase();
        return base.empty() ? "" : base + "/applications";
    }
    if (folder == "Desktop") {
        // An XDG_DESKTOP_DIR that is set but empty counts as unset and falls back to HOME.
        if (auto desktop = platform::getEnv("XDG_DESKTOP_DIR"); desktop && !desktop->empty()) return *desktop;
        std::string home = platform::env("HOME");
        return home.empty() ? "" : home + "/Desktop";
    }
    return "";
}

// A value of a desktop entry: backslashes and line breaks escaped.
std::string entryValue(std::string_view text) {
    // A desktop entry holds one key per line, so a raw line break in a value would end it and let
    // the rest be read as another key.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument of an Exec line, quoted when it holds a reserved character.
std::string execArgument(std::string_view argument) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument needs the quotes too, or it would vanish from the command line.
    bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    if (quote) out += '"';
    for (char c : argument) {
        // Inside double quotes these four characters keep a special meaning, so each gets a
        // backslash. Unquoted arguments can't contain them, since all four are in `reserved`.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        // A single "%" starts a field code in an Exec line, quoted or not; "%%" stands for the
        // character itself.
        if (c == '%') out += '%';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string launcherText(const std::string& name, const std::string& target, const std::string& arguments,
                         const std::string& description) {
    std::string exec = execArgument(target);
    // `arguments` is a ready-made piece of command line: it may hold several arguments and its
    // quoting is the caller's job. Only "%" is doubled here.
    if (!arguments.empty()) {
        exec += ' ';
        for (char c : arguments) {
            if (c == '%') exec += '%';
            exec += c;
        }
    }
    std::string folder = platform::toUtf8(platform::toPath(target).parent_path());
    // Exec is escaped twice, first as a command line and then as an entry value. The order
    // matters: "$" in the target becomes "\$" from execArgument and "\\$" in the file, which a
    // launcher undoes in reverse.
    return "[Desktop Entry]\nType=Application\nName=" + entryValue(name) +
           "\nComment=" + entryValue(shortcutDescription(description)) + "\nExec=" + entryValue(exec) +
           "\nPath=" + entryValue(folder) + "\nTerminal=false\n";
}

// Empty when there is no local data folder; the entry functions check this before they build a
// path with entryFile.
std::string storeFolder() {
    std::string base = platform::localDataBase();
    return base.empty() ? "" : base + "/Lorvex/uninstall";
}

// Registry key names ignore case and may hold any character but "\"; the file
// name folds case and escapes what a file name can't hold.
std::string entryFile(const std::string& keyName) {
    std::string name;
    for (char c : lowerCase(keyName)) {
        auto byte = static_cast<unsigned char>(c);
        // "%" is escaped as well because it introduces the escapes: otherwise a key holding "/"
        // and one holding its escaped spelling would share a file.
        if (byte < 0x20 || c == '/' || c == '\\' || c == '%') {
            name += '%';
            appendHex(name, byte);
        } else {
            name += c;
        }
    }
    return storeFolder() + "/" + name + ".json";
}

// Ignores case, as the registry does for value names.
bool isOneOf(std::string_view name, const std::vector<UninstallValue>& values) {
    for (const auto& value : values)
        if (equalsIgnoringCase(name, value.name)) return true;
    return false;
}

} // namespace

Result<> Shortcut(const std::vector<std::string>& folders, const std::string& name, const std::string& target,
                  const std::string& arguments, const std::string& description) {
    std::string text = launcherText(name, target, arguments, description);
    // Stops at the first folder that fails. Launchers already written for earlier folders stay.
    for (const auto& folder : folders) {
        std::string path = specialFolder(folder);
        if (path.empty()) return fail("shortcut: no folder is known as " + folder);
        auto made = platform::createDirectories(platform::toPath(path));
        // Runs only when the folder is there, so `made` holds the first error of the two steps.
        // The launcher is written as executable, which desktops may require before they start it.
        if (made) made = platform::replaceFile(platform::toPath(path + "/" + name + ".desktop"), text, 0755);
        if (!made) return fail("shortcut: " + made.error().text());
    }
    return {};
}

void RemoveShortcut(const std::string& folder, const std::string& name) {
    std::string path = specialFolder(folder);
    if (!path.empty()) (void)platform::removeFile(platform::toPath(path + "/" + name + ".desktop"));
}

// A special folder that can't be resolved counts as holding no shortcut.
bool ShortcutExists(const std::string& folder, const std::string& name) {
    std::string path = specialFolder(folder);
    return !path.empty() && platform::statusOf(platform::toPath(path + "/" + name + ".desktop")).has_value();
}

Result<> RegisterUninstall(const std::string& keyName, const std::string& displayName, const std::string& version,
                           const std::string& location, const std::string& icon, const std::string& command) {
    // An empty key name would give the file name ".json", and an empty store folder a path below
    // the root.
    if (keyName.empty() || storeFolder().empty()) return fail("the uninstall entry has no place to go");
    TRY(platform::createDirectories(platform::toPath(storeFolder())));
    platform::Path file = platform::toPath(entryFile(keyName));

    json::Writer out;
    out.beginObject();
    // The new values go first, in the order of uninstallValues; values kept from an old file
    // follow them.
    auto values = uninstallValues(displayName, version, location, icon, command);
    for (const auto& value : values) {
        if (value.isNumber)
            out.key(value.name).integer(value.number);
        else
            out.key(value.name).string(value.text);
    }
    // Values that someone else put into the entry stay, as in the registry.
    if (auto old = platform::readFile(file, 1 << 20)) {
        // An old file that doesn't parse to an object contributes nothing and is replaced whole.
        if (auto document = json::parse(*old); document && document->is_object()) {
            for (const auto& item : document->get_object()) {
                // Values written above win over old ones. An old "displayname" is dropped beside
                // the new "DisplayName", so the entry doesn't get two spellings of one name.
                if (isOneOf(item.key(), values)) continue;
                // Of the foreign values, integers and strings are carried over; other JSON types
                // are left out.
                if (item.value().is_int64())
                    out.key(item.key()).integer(item.value().get_int64());
                else if (item.value().is_string())
                    out.key(item.key()).string(item.value().get_string());
            }
        }
    }
    out.endObject();
    // Comes last because the old content must be read before it is replaced.
    TRY(platform::replaceFile(file, out.text(), 0600));
    return {};
}

void DeleteUninstall(const std::string& keyName) {
    if (keyName.empty() || storeFolder().empty()) return;
    (void)platform::removeFile(platform::toPath(entryFile(keyName)));
}

bool UninstallEntryExists(const std::string& keyName) {
    return !keyName.empty() && !storeFolder().empty() && platform::exists(platform::toPath(entryFile(keyName)));
}

namespace {

UninstallEntry entryFrom(std::string_view text) {
    UninstallEntry entry;
    auto document = json::parse(text);
    if (!document || !document->is_object()) return entry; // there, but says nothing
    // Names match in any case. If two spellings of one name occur, the later one in the object
    // wins.
    for (const auto& item : document->get_object()) {
        // A number under a known name is skipped, so its field stays "".
        if (!item.value().is_string()) continue;
        std::string value(item.value().get_string());
        if (equalsIgnoringCase(item.key(), "Publisher"))
            entry.publisher = value;
        else if (equalsIgnoringCase(item.key(), "UninstallString"))
            entry.command = value;
        else if (equalsIgnoringCase(item.key(), "InstallLocation"))
            entry.location = value;
        else if (equalsIgnoringCase(item.key(), "DisplayIcon"))
            entry.icon = value;
        else if (equalsIgnoringCase(item.key(), "DisplayVersion"))
            entry.version = value;
        else if (equalsIgnoringCase(item.key(), "DisplayName"))
            entry.displayName = value;
    }
    return entry;
}

} // namespace

std::optional<UninstallEntry> ReadUninstall(const std::string& keyName) {
    if (keyName.empty() || storeFolder().empty()) return std::nullopt;
    auto text = platform::readFile(platform::toPath(entryFile(keyName)), 1 << 20);
    // No readable file means no entry, while a file with unusable content still gives an entry
    // with empty fields.
    if (!text) return std::nullopt;
    return entryFrom(*text);
}

std::vector<UninstallEntry> ListUninstall() {
    std::vector<UninstallEntry> entries;
    if (storeFolder().empty()) return entries;
    auto files = platform::listDirectory(platform::toPath(storeFolder()));
    // A store folder that can't be listed, such as one not yet created, gives an empty list.
    if (!files) return entries;
    for (const auto& file : *files) {
        // Passes over subfolders and files with other endings.
        if (file.type != platform::FileType::regular || !file.name.ends_with(".json")) continue;
        // A file that can't be read is skipped without ending the listing. The key name isn't part
        // of the result.
        if (auto text = platform::readFile(platform::toPath(storeFolder() + "/" + file.name), 1 << 20))
            entries.push_back(entryFrom(*text));
    }
    return entries;
}

} // namespace common
