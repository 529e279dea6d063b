// Windows side of the self-install: Lorvex.exe in its folder, paths compared
// without regard to letter case, and the folder's removal by the command
// shell once the process has ended. Mirrors selfinstall_posix.cpp.

#include <windows.h>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"
#include "selfinstall.hpp"
#include "text_case.hpp"

namespace common {

std::string programFileName(const std::string& name) { return name + ".exe"; }

bool samePath(const std::string& a, const std::string& b) {
    return equalsIgnoringCase(platform::cleanWindowsPath(a), platform::cleanWindowsPath(b));
}

Result<> removeFolderLater(const std::string& folder) {
    // The shell by its full path from the system folder: a bare name would be
    // looked for beside this program first.
    std::wstring shell = platform::win::toWide(TRY(platform::systemProgram("cmd.exe")));
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    std::wstring folderOfSystem = length > 0 && length < MAX_PATH ? std::wstring(system, length) : std::wstring();
    // A raw command line: the command text must reach the shell unchanged,
    // quotes included, which the usual argument quoting would not do.
    std::wstring line = L"\"" + shell + L"\" /c " + platform::win::toWide(delayedRemovalCommand(folder));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // The shell works in the system folder: a working folder inside the one
    // it removes would keep that folder alive.
    if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folderOfSystem.empty() ? nullptr : folderOfSystem.c_str(), &startup, &process))
        return std::unexpected(platform::win::systemError("start", "cmd.exe", GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

} // namespace common
