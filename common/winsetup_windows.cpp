// Windows: shortcuts through PowerShell and uninstall entries in the registry
// under HKEY_CURRENT_USER. winsetup_posix.cpp mirrors these with launchers and
// a key store in files.

#include "winsetup.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32.hpp"

namespace common {
namespace {

// Creates and removes shortcuts by running generated PowerShell scripts, and reads, writes and
// lists uninstall entries by calling the registry directly. Each entry is one key whose path is
// the shared root followed directly by the key name, so writing, deleting and reading all reach
// the same key. Registering creates the key and fills in its values; reading turns them back into
// a struct, and listing walks the root's subkeys and reads each by name. Text is UTF-16 towards
// Windows and is converted at the boundary. No handle outlives the function that opened it.
std::wstring keyPath(const std::string& keyName) {
    return platform::win::toWide(std::string(uninstallKeyRoot) + keyName);
}

// The folder behind a special-folder name, or "" when the system names none.
std::string specialFolder(const std::string& folder) {
    const KNOWNFOLDERID* id = folder == "Programs"  ? &FOLDERID_Programs
                              : folder == "Desktop" ? &FOLDERID_Desktop
                                                    : nullptr;
    if (id == nullptr) return "";
    PWSTR path = nullptr;
    std::string out;
    if (SHGetKnownFolderPath(*id, 0, nullptr, &path) == S_OK && path != nullptr) out = platform::win::fromWide(path);
    // Windows wants this buffer released even when the lookup failed; a null pointer is accepted.
    CoTaskMemFree(path);
    return out;
}

// A text value of an open key; "" when it is missing or not text.
std::string textValue(HKEY key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    // With no buffer, the first call reports only type and byte size. Values over 1 MiB are
    // treated like missing ones, which bounds the allocation below.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
        size > (1u << 20))
        return "";
    // The extra character covers an odd byte count: 7 bytes give 3 + 1 characters, room for 8. If
    // the value grows between the two calls, the second one fails and the result is "".
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return "";
    data.resize(size / sizeof(wchar_t));
    // The registry may hold text with or without its terminator. "1.2" stored in 8 bytes arrives
    // as 4 characters and is trimmed to 3.
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    return platform::win::fromWide(data);
}

void setText(HKEY key, const wchar_t* name, const std::string& value) {
    std::wstring data = platform::win::toWide(value);
    // The size is in bytes and includes the terminator: "1.2" is written as (3 + 1) * 2 = 8.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void setNumber(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

} // namespace

Result<> Shortcut(const std::vector<std::string>& folders, const std::string& name, const std::string& target,
                  const std::string& arguments, const std::string& description) {
    return runShortcutScript(shortcutScript(folders, name, target, arguments, description));
}

void RemoveShortcut(const std::string& folder, const std::string& name) {
    (void)PowerShell(removeShortcutScript(folder, name));
}

bool ShortcutExists(const std::string& folder, const std::string& name) {
    std::string path = specialFolder(folder);
    // An unknown folder name yields false without touching the disk.
    return !path.empty() && platform::statusOf(platform::toPath(path + "\\" + name + ".lnk")).has_value();
}

Result<> RegisterUninstall(const std::string& keyName, const std::string& displayName, const std::string& version,
                           const std::string& location, const std::string& icon, const std::string& command) {
    HKEY key = nullptr;
    // Opens the key if it already exists, so registering again overwrites the values of the same
    // names and leaves any others in place.
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(keyName).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    // Registry calls return their error code directly instead of setting the last error.
    if (status != ERROR_SUCCESS) return fail(platform::win::systemMessage(static_cast<DWORD>(status)));
    for (const auto& value : uninstallValues(displayName, version, location, icon, command)) {
        std::wstring name = platform::win::toWide(value.name);
        if (value.isNumber)
            setNumber(key, name.c_str(), value.number);
        else
            setText(key, name.c_str(), value.text);
    }
    RegCloseKey(key);
    return {};
}

void DeleteUninstall(const std::string& keyName) { RegDeleteKeyW(HKEY_CURRENT_USER, keyPath(keyName).c_str()); }

bool UninstallEntryExists(const std::string& keyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(keyName).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::optional<UninstallEntry> ReadUninstall(const std::string& keyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(keyName).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // Values are matched to fields by position, so this order must follow the struct's. A missing
    // value becomes "" and doesn't reject the entry.
    UninstallEntry entry{textValue(key, L"Publisher"),       textValue(key, L"UninstallString"),
                         textValue(key, L"InstallLocation"), textValue(key, L"DisplayIcon"),
                         textValue(key, L"DisplayVersion"),  textValue(key, L"DisplayName")};
    RegCloseKey(key);
    return entry;
}

std::vector<UninstallEntry> ListUninstall() {
    std::vector<UninstallEntry> entries;
    HKEY root = nullptr;
    std::wstring rootPath = platform::win::toWide(std::string(uninstallKeyRoot));
    rootPath.pop_back(); // the trailing "\"
    if (RegOpenKeyExW(HKEY_CURRENT_USER, rootPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &root) != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256]; // the longest key name the registry allows, and its end
        // Capacity going in, name length without the terminator coming out, so it must be set
        // again on every pass.
        DWORD length = 256;
        LONG status = RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        // Running out of subkeys ends the loop here, as does any other failure; entries found so
        // far are still returned.
        if (status != ERROR_SUCCESS) break;
        // A key that can no longer be opened, perhaps deleted meanwhile, is left out.
        if (auto entry = ReadUninstall(platform::win::fromWide(std::wstring_view(name, length))))
            entries.push_back(std::move(*entry));
    }
    RegCloseKey(root);
    return entries;
}

} // namespace common
