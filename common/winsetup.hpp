#pragma once
// Shortcuts and entries in the user's list of installed programs, for the apps
// the store installs and for the program itself. Windows runs shortcut scripts
// through PowerShell and writes the registry (winsetup_windows.cpp); the Linux
// build writes freedesktop launchers and a file-backed key store instead
// (winsetup_posix.cpp). The script builders are portable so both builds test them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace common {

// ---- PowerShell (portable: runs the system's "powershell.exe", see systemProgram) ----

struct ScriptRun {
    std::string output;         // standard output and error together, trimmed
    std::optional<Error> error; // start failure or "exit status N"; none on exit code 0
};

// Runs `script` with "$ProgressPreference='SilentlyContinue';" in front, as
// -EncodedCommand, without a window; waits for it on the calling thread.
ScriptRun PowerShell(const std::string& script);

// `value` as a single-quoted PowerShell string: every single quote doubled,
// the typographic ones (U+2018..U+201B) too, since PowerShell ends such a
// string at any of them; nothing else escaped.
std::string quotePowerShell(std::string_view value);

// Standard Base64 of the UTF-16LE form of `text` (no byte-order mark), as
// -EncodedCommand expects it. Invalid UTF-8 becomes U+FFFD.
std::string encodeCommand(std::string_view text);

// The six arguments PowerShell runs `script` with (the prefix included).
std::vector<std::string> powerShellArguments(const std::string& script);

// The comment a shortcut gets for `description`: printable, and cut to what
// a shortcut's comment holds.
std::string shortcutDescription(std::string_view description);

// The script that makes one shortcut named name + ".lnk" in each special folder
// ("Programs", "Desktop"), in list order, with each value written once.
std::string shortcutScript(const std::vector<std::string>& folders, std::string_view name, std::string_view target,
                           std::string_view arguments, std::string_view description);

// The script that deletes name + ".lnk" from the special folder if it is there.
std::string removeShortcutScript(std::string_view folder, std::string_view name);

// Runs a shortcut script; a failed run becomes "shortcut: <error> <output>".
Result<> runShortcutScript(const std::string& script);

// ---- Shortcuts (per platform) ----

// Makes one shortcut per special folder ("Programs", "Desktop") in one run.
// Callers log a failure and carry on.
Result<> Shortcut(const std::vector<std::string>& folders, const std::string& name, const std::string& target,
                  const std::string& arguments, const std::string& description);

// Deletes the shortcut if it is there; failures leave it in place, unreported.
void RemoveShortcut(const std::string& folder, const std::string& name);

// True when the special folder holds a shortcut (Linux: launcher) of that name.
bool ShortcutExists(const std::string& folder, const std::string& name);

// ---- Uninstall entries (per platform) ----

// The key of an entry below HKEY_CURRENT_USER.
inline constexpr const char* uninstallKeyRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr const char* publisher = "Lorvex";

// One value of an uninstall entry: REG_SZ text or REG_DWORD number.
struct UninstallValue {
    std::string name;
    bool isNumber = false;
    std::string text;
    std::uint32_t number = 0;
};

// The longest display name and version an entry gets, in characters.
inline constexpr std::size_t displayNameLimit = 200;
inline constexpr std::size_t displayVersionLimit = 100;

// The values of an entry, in the order they are written: DisplayName,
// DisplayVersion (both printable() and cut to their limits), DisplayIcon,
// Publisher, InstallLocation, UninstallString, NoModify, NoRepair,
// EstimatedSize (the size of `location`).
std::vector<UninstallValue> uninstallValues(const std::string& displayName, const std::string& version,
                                            const std::string& location, const std::string& icon,
                                            const std::string& command);

// Writes the entry `keyName` (created or opened) with uninstallValues, in
// their order. Fails only when the key cannot be created or opened; value
// writes are best effort.
Result<> RegisterUninstall(const std::string& keyName, const std::string& displayName, const std::string& version,
                           const std::string& location, const std::string& icon, const std::string& command);

// Deletes the entry; the outcome is ignored.
void DeleteUninstall(const std::string& keyName);

// True when the entry can be opened for reading.
bool UninstallEntryExists(const std::string& keyName);

// The values of an entry that tell who wrote it; text values only, a value
// that is missing or not text reads as "".
struct UninstallEntry {
    std::string publisher;   // "Publisher"
    std::string command;     // "UninstallString"
    std::string location;    // "InstallLocation"
    std::string icon;        // "DisplayIcon": the app's program
    std::string version;     // "DisplayVersion"
    std::string displayName; // "DisplayName"
};
// The entry `keyName`, or nullopt when there is none.
std::optional<UninstallEntry> ReadUninstall(const std::string& keyName);

// Every entry of the current user's list of installed programs, in no
// particular order.
std::vector<UninstallEntry> ListUninstall();

// Sum of the sizes of every non-folder entry below `folder`, in KiB (rounded
// down, low 32 bits). Unreadable entries and folders are skipped; a missing
// folder gives 0.
std::uint32_t estimatedSizeKiB(const std::string& folder);

} // namespace common
