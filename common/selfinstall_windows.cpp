// Windows side of the self-install: Lorvex.exe in its folder, and the
// folder's removal by the command shell once the process has ended. Mirrors selfinstall_posix.cpp.

#include <windows.h>

#include <cwchar>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32.hpp"
#include "selfinstall.hpp"

namespace common {

namespace {

// This process's environment with `extra` set, as a block for CreateProcessW
// (CREATE_UNICODE_ENVIRONMENT).
std::wstring environmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
    auto isOneOf = [&](std::wstring_view entry) {
        for (const auto& [name, value] : extra) {
            // A variable of that name that we were started with gives way.
            if (entry.size() > name.size() && entry[name.size()] == L'=' &&
                CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
                return true;
        }
        return false;
    };
    std::wstring block;
    if (LPWCH current = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (isOneOf(entry)) continue;
            block.append(entry);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : extra) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Starts the shell on the removal command, hidden and not waited for, in
// `workingFolder`, with `target` (a path, or a name in that folder) as the
// folder to remove.
Result<> startRemoval(const std::wstring& shell, const std::wstring& workingFolder, const std::wstring& target) {
    // A raw command line: the command text must reach the shell unchanged,
    // quotes included, which the usual argument quoting would not do.
    // "/d": no AutoRun command of the user's; "/v:off": "!" is text.
    std::wstring line = L"\"" + shell + L"\" /d /v:off /c " + platform::win::toWide(delayedRemovalCommand());
    // The folder is never part of the command text: the shell would expand
    // "%NAME%" in it and run what follows a "&". It comes in the environment.
    // The shell looks for "ping" in its working folder no more.
    std::wstring environment = environmentWith(
        {{platform::win::toWide(removalVariable), target}, {L"NoDefaultCurrentDirectoryInExePath", L"1"}});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), workingFolder.c_str(),
                        &startup, &process))
        return std::unexpected(platform::win::systemError("start", "cmd.exe", GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

} // namespace

std::string programFileName(const std::string& name) { return name + ".exe"; }

Result<> removeFolderLater(const std::string& folder) {
    // The shell by its full path from the system folder: a bare name would be
    // looked for beside this program first.
    platform::Path program = platform::toPath(TRY(platform::systemProgram("cmd.exe")));
    std::wstring shell = program.wstring();
    platform::Path target = platform::toPath(folder);
    // The shell works in the folder's parent and gets only the folder's own
    // name: a shell may expand a variable's value again (Wine's does), and
    // the parent's path, which the user's folders name, never reaches its
    // parser. Not in the folder itself, which its working folder would keep.
    if (!target.filename().empty() && target.has_parent_path()) {
        if (startRemoval(shell, target.parent_path().wstring(), target.filename().wstring())) return {};
    }
    // A parent it can't work in (too long for a working folder): the whole
    // path, from the shell's own folder.
    return startRemoval(shell, program.parent_path().wstring(), target.wstring());
}

} // namespace common
