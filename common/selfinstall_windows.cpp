// Windows side of the self-install: Lorvex.exe in its folder, and the
// folder's removal by the command shell once the process has ended. Mirrors selfinstall_posix.cpp.

#include <windows.h>

#include "platform/process.hpp"
#include "platform/win32.hpp"
#include "selfinstall.hpp"

namespace common {

std::string programFileName(const std::string& name) { return name + ".exe"; }

Result<> removeFolderLater(const std::string& folder) {
    // The shell by its full path from the system folder: a bare name would be
    // looked for beside this program first.
    platform::Path program = platform::toPath(TRY(platform::systemProgram("cmd.exe")));
    std::wstring shell = program.wstring();
    std::wstring folderOfSystem = program.parent_path().wstring();
    // A raw command line: the command text must reach the shell unchanged,
    // quotes included, which the usual argument quoting would not do.
    std::wstring line = L"\"" + shell + L"\" /c " + platform::win::toWide(delayedRemovalCommand(folder));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // The shell works in its own folder: a working folder inside the one it
    // removes would keep that folder alive.
    if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folderOfSystem.c_str(), &startup, &process))
        return std::unexpected(platform::win::systemError("start", "cmd.exe", GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

} // namespace common
