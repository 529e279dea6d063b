// Process starts on Windows with CreateProcessW. Mirrors process_posix.cpp.
// Only the handles meant for the child are inherited (a handle list), so
// that a child started on one thread never holds the capture pipe of
// another thread's run open.

#include "process.hpp"

#include <windows.h>

#include <thread>

#include "win32.hpp"

namespace platform {

namespace {

std::wstring commandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quoteWindowsArgument(program);
    for (const auto& argument : arguments) {
        line += ' ';
        line += quoteWindowsArgument(argument);
    }
    return win::toWide(line);
}

struct OwnedHandle {
    HANDLE handle = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    void reset() {
        if (handle) CloseHandle(handle);
        handle = nullptr;
    }
};

HANDLE openNul(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Starts the process with exactly `handles` inherited. Falls back to plain
// inheritance where the system has no handle lists.
DWORD createProcess(std::wstring line, DWORD flags, STARTUPINFOW startup, std::vector<HANDLE> handles,
                    PROCESS_INFORMATION& process) {
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool haveList = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
    if (haveList && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                               handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        DeleteProcThreadAttributeList(list);
        haveList = false;
    }
    BOOL started;
    if (haveList) {
        extended.lpAttributeList = list;
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                                 nullptr, nullptr, &extended.StartupInfo, &process);
    } else {
        startup.cb = sizeof startup;
        started =
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process);
    }
    DWORD code = started ? ERROR_SUCCESS : GetLastError();
    if (haveList) DeleteProcThreadAttributeList(list);
    return code;
}

} // namespace

Result<> spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    OwnedHandle input(openNul(GENERIC_READ)), output(openNul(GENERIC_WRITE));
    if (!input.handle || !output.handle) return std::unexpected(win::systemError("start", program, GetLastError()));
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.handle;
    startup.hStdOutput = output.handle;
    startup.hStdError = output.handle;
    PROCESS_INFORMATION process{};
    constexpr DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; // 0x208
    DWORD code =
        createProcess(commandLine(program, arguments), detached, startup, {input.handle, output.handle}, process);
    if (code != ERROR_SUCCESS) return std::unexpected(win::systemError("start", program, code));
    CloseHandle(process.hThread);
    std::thread([handle = process.hProcess] {
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }).detach();
    return {};
}

Result<RunOutput> runCaptured(const std::string& program, const std::vector<std::string>& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return std::unexpected(win::systemError("start", program, GetLastError()));
    OwnedHandle reader(readEnd), writer(writeEnd), input(openNul(GENERIC_READ));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    if (!input.handle) return std::unexpected(win::systemError("start", program, GetLastError()));

    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.handle;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    DWORD code =
        createProcess(commandLine(program, arguments), CREATE_NO_WINDOW, startup, {input.handle, writeEnd}, process);
    // Our copy of the write end must go, or the read below never sees the end.
    writer.reset();
    input.reset();
    if (code != ERROR_SUCCESS) return std::unexpected(win::systemError("start", program, code));
    OwnedHandle child(process.hProcess);
    CloseHandle(process.hThread);

    RunOutput result;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr))
        result.output.append(buffer, got);
    WaitForSingleObject(child.handle, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.handle, &exitCode);
    result.exitCode = static_cast<int>(exitCode);
    return result;
}

} // namespace platform
