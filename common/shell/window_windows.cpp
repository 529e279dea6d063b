// The app window and message boxes on Windows: Edge or Chrome in app mode,
// found through App Paths and the usual install folders, else the default
// browser through rundll32; MessageBoxW. Mirrors window_posix.cpp.
#include <windows.h>

#include "../log.hpp"
#include "../platform/files.hpp"
#include "../platform/process.hpp"
#include "../platform/system.hpp"
#include "../platform/win32.hpp"
#include "window.hpp"

namespace common {

namespace {

// The default value of an App Paths key, or "".
std::string appPath(HKEY root, const wchar_t* program) {
    std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    key += program;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return {};
    std::string result;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(handle, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) ==
            ERROR_SUCCESS) {
            value.resize(got / sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0')
                value.pop_back();
            result = platform::win::fromWide(value);
        }
    }
    RegCloseKey(handle);
    return result;
}

} // namespace

std::vector<std::string> browserPaths() {
    std::vector<std::string> paths;
    for (const wchar_t* program : {L"msedge.exe", L"chrome.exe"}) {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            std::string path = appPath(root, program);
            if (!path.empty()) paths.push_back(path);
        }
    }
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
        std::string dir = platform::env(variable);
        if (!dir.empty()) paths.push_back(dir + "\\Microsoft\\Edge\\Application\\msedge.exe");
    }
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        std::string dir = platform::env(variable);
        if (!dir.empty()) paths.push_back(dir + "\\Google\\Chrome\\Application\\chrome.exe");
    }
    return paths;
}

void OpenWindow(const std::string& url, int width, int height) {
    for (const auto& path : browserPaths()) {
        if (!platform::statusOf(platform::toPath(path))) continue;
        if (Detach(path, browserArguments(url, width, height), platform::systemFolder())) {
            Log("opened window with " + path);
            return;
        }
    }
    if (auto rundll32 = platform::systemProgram("rundll32.exe"))
        (void)Detach(*rundll32, {"url.dll,FileProtocolHandler", url}, platform::systemFolder());
}

void Message(std::string_view title, std::string_view text, unsigned flags) {
    MessageBoxW(nullptr, platform::win::toWide(text).c_str(), platform::win::toWide(title).c_str(), flags);
}

} // namespace common
