// Windows side of the installer test helpers: the stand-in powershell.exe
// built beside the tests, the registry, and the scripts the stand-in got.

#include "sandbox.hpp"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>

#include "common/winsetup.hpp"

namespace installtest {
namespace {

std::wstring wide(const std::string& text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
    out.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    return out;
}

std::string narrow(const std::wstring& text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    // For "ab" the call reports 3 with the null, and 2 remain. A failed conversion reports 0 and
    // gives an empty text.
    out.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    return out;
}

std::wstring keyPath(const std::string& keyName) { return wide(common::uninstallKeyRoot + keyName); }

} // namespace

std::string standInFolder(const Scratch&) {
    // PowerShell runs from the system's place only: the stand-in goes there
    // (in the tests' own Wine prefix), over Wine's own.
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // On success the length leaves out the null; when the buffer is too small it is the size
    // needed instead, hence the upper bound.
    EXPECT_TRUE(length > 0 && length < MAX_PATH);
    std::string place = narrow(std::wstring(system, length)) + "\\WindowsPowerShell\\v1.0";
    std::string source = std::string(LORVEX_POWERSHELL_DIR) + "\\powershell.exe";
    std::string target = place + "\\powershell.exe";
    std::string program = readText(source);
    EXPECT_FALSE(program.empty()) << source;
    // Runs for each sandbox but writes only when the contents differ. A target that doesn't exist
    // reads as empty and so differs from the program.
    if (program != readText(target)) {
        EXPECT_TRUE(platform::createDirectories(platform::toPath(place)));
        auto copied = platform::replaceFile(platform::toPath(target), program, 0755);
        EXPECT_TRUE(copied) << copied.error().text();
    }
    // The search path gets the build folder, not the system's place just filled.
    return LORVEX_POWERSHELL_DIR;
}

void plantDecoyPowerShell(const std::string& folder) {
    // Windows needs a real program here, so a fixture is copied where Linux makes do with a
    // script.
    std::string program = readText(std::string(LORVEX_PE_FIXTURES) + "\\plain.exe");
    EXPECT_FALSE(program.empty());
    auto written = platform::writeFile(platform::toPath(folder + "\\powershell.exe"), program, 0755);
    EXPECT_TRUE(written) << written.error().text();
}

std::optional<std::vector<EntryValue>> readEntry(const std::string& keyName) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(keyName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<EntryValue> values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both sizes go in as capacity and come back as length, so they must be set anew for each
        // value.
        DWORD nameLength = 256, type = 0, size = 0;
        BYTE data[4096];
        size = sizeof data;
        // Every error ends the listing: the regular end of the values, but also a name or data too
        // large for these buffers.
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        EntryValue value;
        value.name = narrow(std::wstring(name, nameLength));
        if (type == REG_DWORD) {
            value.isNumber = true;
            std::memcpy(&value.number, data, sizeof value.number);
        } else {
            // The size is in bytes, so it is halved for characters. Registry strings usually carry
            // their ending null, which would spoil comparisons and is stripped.
            std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            value.text = narrow(text);
        }
        values.push_back(value);
    }
    RegCloseKey(key);
    return values;
}

// The result is dropped, as the entry may be gone already.
void deleteEntry(const std::string& keyName) { RegDeleteKeyW(HKEY_CURRENT_USER, keyPath(keyName).c_str()); }

bool shortcutsMade(const Sandbox& sandbox, const std::string& name, const std::string& target) {
    auto scripts = sandbox.scripts();
    // One script must make both shortcuts. The match at its start works because scripts() has
    // taken the progress prefix off, and the name and target are quoted by quotePowerShell before
    // comparing.
    return std::any_of(scripts.begin(), scripts.end(), [&](const std::string& script) {
        return script.starts_with(
                   "$w=New-Object -ComObject WScript.Shell;$n=" + common::quotePowerShell(name + ".lnk") +
                   ";$t=" + common::quotePowerShell(target) + ";") &&
               script.find("GetFolderPath('Programs')) $n));") != std::string::npos &&
               script.find("GetFolderPath('Desktop')) $n));") != std::string::npos;
    });
}

bool shortcutsRemoved(const Sandbox& sandbox, const std::string& name) {
    auto scripts = sandbox.scripts();
    auto has = [&](const std::string& wanted) {
        return std::find(scripts.begin(), scripts.end(), wanted) != scripts.end();
    };
    // Removal takes two scripts, one per folder; each must match in full, in either order.
    return has(common::removeShortcutScript("Programs", name)) && has(common::removeShortcutScript("Desktop", name));
}

std::unique_ptr<PlantedShortcut> plantShortcut(const Sandbox&, const std::string& name) {
    PWSTR desktop = nullptr;
    // Asks the system for the desktop, so the shortcut lands on the real one and not in the
    // scratch folder; the result's destructor removes it.
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &desktop), S_OK);
    auto planted = std::make_unique<PlantedShortcut>();
    planted->path = narrow(desktop != nullptr ? desktop : L"") + "\\" + name + ".lnk";
    // The caller owns this buffer and frees it even after a failure; null is accepted.
    CoTaskMemFree(desktop);
    makeFile(planted->path, "not ours");
    return planted;
}

namespace {
struct WindowsHeldFile : HeldFile {
    HANDLE handle;
    explicit WindowsHeldFile(HANDLE h) : handle(h) {}
    // Runs through the virtual destructor of HeldFile when the unique_ptr goes, and that ends the
    // hold.
    ~WindowsHeldFile() override { CloseHandle(handle); }
};
} // namespace

std::unique_ptr<HeldFile> holdAgainstDeletion(const std::string& path) {
    // Sharing for reading only lets others read the file, while deleting, renaming or writing
    // fails as long as this handle is open.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsHeldFile>(handle);
}

} // namespace installtest
