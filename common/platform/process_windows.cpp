// Process starts on Windows with CreateProcessW, and where the system keeps
// its own programs. Mirrors process_posix.cpp.
// Only the handles meant for the child are inherited (a handle list), so
// that a child started on one thread never holds the capture pipe of
// another thread's run open, nor a socket of the server.

#include "process.hpp"

#include <windows.h>

#include <thread>

#include "paths.hpp"
#include "system.hpp"
#include "win32.hpp"

namespace platform {

namespace {

// Starts programs in two ways and finds the full path of a system program by its bare name.
// spawnDetached gives the child NUL for its streams and returns at once, while runCaptured sends
// both output streams into one pipe and waits for the end. Both quote their command line with
// commandLine and start through createProcess, which is handed the inheritable handles the child
// may have. systemProgram tries the system directory, then the PATH folders that pass isAbsolute
// and sameFolder.
std::wstring commandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quoteWindowsArgument(program);
    for (const auto& argument : arguments) {
        line += ' ';
        line += quoteWindowsArgument(argument);
    }
    return win::toWide(line);
}

// Closes its handle exactly once, which is why it can't be copied. CreateFileW reports failure as
// INVALID_HANDLE_VALUE rather than null; the constructor turns that into null, so one null test
// covers both.
struct OwnedHandle {
    HANDLE handle = nullptr;
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    // Setting null afterwards lets a caller close early, as runCaptured does, without the
    // destructor closing the same handle again.
    void reset() {
        if (handle) CloseHandle(handle);
        handle = nullptr;
    }
};

// The handle is opened inheritable because a handle list accepts no other kind. Failure comes back
// as INVALID_HANDLE_VALUE, which OwnedHandle maps to null.
HANDLE openNul(DWORD access) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Starts the process with exactly `handles` inherited: without a handle list
// every inheritable handle of this process would go along (sockets that Asio
// or a library made inheritable, pipes of another thread's run), so there is
// no start without one.
DWORD createProcess(std::wstring line, const std::string& workingFolder, DWORD flags, STARTUPINFOW startup,
                    std::vector<HANDLE> handles, PROCESS_INFORMATION& process) {
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT
    // below; otherwise the attribute list would not be accepted.
    extended.StartupInfo.cb = sizeof extended;
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports how many bytes a list with one
    // attribute needs. A size still at zero means that even this didn't work.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return GetLastError();
    std::vector<unsigned char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return GetLastError();
    DWORD code = ERROR_SUCCESS;
    // The list keeps a pointer to the handle array, not a copy. `handles` is a parameter by value,
    // so the array lives until the list is deleted at the end.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
        code = GetLastError();
    } else {
        extended.lpAttributeList = list;
        std::wstring folder = win::toWide(workingFolder);
        // CreateProcessW may write into the command line, so it gets the function's own copy. With
        // no application name given, the program is the first token of that line, which is why it
        // is quoted. Inheritance must be TRUE for the handle list to work; the list then narrows
        // it.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                            folder.c_str(), &extended.StartupInfo, &process))
            code = GetLastError();
    }
    // The error code was saved before this call, which could otherwise replace the thread's last
    // error.
    DeleteProcThreadAttributeList(list);
    return code;
}

bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(win::extendedPath(Path(path)).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is tested by itself. A path that is missing
    // and one that can't be queried both count as no file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:\x" or "\\server\share\x"; not "x", "C:x" or "\x", which depend on the
// current folder or drive.
bool isAbsolute(std::wstring_view folder) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (folder.size() >= 3 && folder[1] == L':' && separator(folder[2])) return true;
    return folder.size() >= 2 && separator(folder[0]) && separator(folder[1]);
}

// Lexically cleaned, in plain form, for comparing folders.
std::wstring cleaned(std::wstring_view folder) {
    // The UNC form is tested first because it also starts with the shorter prefix.
    // "\\?\UNC\srv\share" loses 8 characters and becomes "\\srv\share", while "\\?\C:\x" loses 4
    // and becomes "C:\x".
    std::wstring plain(folder);
    if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0)
        plain = L"\\\\" + plain.substr(8);
    else if (plain.rfind(L"\\\\?\\", 0) == 0)
        plain = plain.substr(4);
    return win::toWide(cleanWindowsPath(win::fromWide(plain)));
}

// Ignores case and locale. An empty text means the folder is unknown and equals nothing, not even
// another empty one, so an unknown folder never causes a PATH entry to be skipped.
bool sameFolder(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && !b.empty() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

std::wstring currentFolder() {
    // With no buffer the call returns the length including the final null; the second call returns
    // it without. For "C:\x" that is 5 and then 4, so the resize drops the null.
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return {};
    std::wstring folder(length, L'\0');
    length = GetCurrentDirectoryW(length, folder.data());
    folder.resize(length);
    return cleaned(folder);
}

std::wstring systemDirectory() {
    UINT length = GetSystemDirectoryW(nullptr, 0);
    if (length == 0) return {};
    std::wstring folder(length, L'\0');
    length = GetSystemDirectoryW(folder.data(), length);
    folder.resize(length);
    return folder;
}

} // namespace

// Clears only the inherit flag; the handle stays open and usable in this process.
void keepFromChildren(std::uintptr_t descriptor) {
    SetHandleInformation(reinterpret_cast<HANDLE>(descriptor), HANDLE_FLAG_INHERIT, 0);
}

Result<std::string> systemProgram(std::string_view name) {
    const auto notFound = std::unexpected(win::systemError("start", name, ERROR_FILE_NOT_FOUND));
    // Only a bare file name may pass, since it is appended to folders below: "..\x.exe" or
    // "C:x.exe" would lead out of them. A refused name gives the same error as one that isn't
    // found.
    if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos || name == "." || name == "..")
        return notFound;
    std::wstring wideName = win::toWide(name);

    std::wstring system = systemDirectory();
    if (!system.empty()) {
        // powershell.exe lies in a subfolder of the system directory, not in the directory itself.
        // The name must carry its extension, because nothing here appends ".exe".
        std::wstring place = CompareStringOrdinal(wideName.c_str(), -1, L"powershell.exe", -1, TRUE) == CSTR_EQUAL
                                 ? system + L"\\WindowsPowerShell\\v1.0\\" + wideName
                                 : system + L"\\" + wideName;
        if (isFile(place)) return win::fromWide(place);
    }

    std::wstring ownFolder;
    if (auto self = executablePath()) ownFolder = cleaned(self->parent_path().native());
    std::wstring current = currentFolder();
    std::wstring searchPath = win::toWide(env("PATH"));
    // The `<=` lets the last entry be handled even when it is empty. For "A;B" the starts are 0
    // and 2, then 4 ends the loop; an empty PATH gives one empty entry, which isAbsolute rejects.
    for (std::size_t start = 0; start <= searchPath.size();) {
        std::size_t end = searchPath.find(L';', start);
        if (end == std::wstring::npos) end = searchPath.size();
        std::wstring folder = searchPath.substr(start, end - start);
        start = end + 1;
        // Quotes go first, because isAbsolute would take a quoted folder for a relative one.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!isAbsolute(folder)) continue;
        folder = cleaned(folder);
        // A program that merely lies beside this one or in the working folder must not be taken
        // for a system program, even when PATH lists that folder.
        if (sameFolder(folder, ownFolder) || sameFolder(folder, current)) continue;
        std::wstring candidate = folder + (folder.back() == L'\\' ? L"" : L"\\") + wideName;
        if (isFile(candidate)) return win::fromWide(candidate);
    }
    return notFound;
}

std::string systemFolder() { return win::fromWide(systemDirectory()); }

Result<> spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder) {
    OwnedHandle input(openNul(GENERIC_READ)), output(openNul(GENERIC_WRITE));
    if (!input.handle || !output.handle) return std::unexpected(win::systemError("start", program, GetLastError()));
    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.handle;
    startup.hStdOutput = output.handle;
    startup.hStdError = output.handle;
    PROCESS_INFORMATION process{};
    // The child gets no console of this process, and its own process group keeps it apart from
    // Ctrl+C sent to this one.
    constexpr DWORD detached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; // 0x208
    DWORD code = createProcess(commandLine(program, arguments), workingFolder, detached, startup,
                               {input.handle, output.handle}, process);
    if (code != ERROR_SUCCESS) return std::unexpected(win::systemError("start", program, code));
    CloseHandle(process.hThread);
    // The thread owns the process handle and closes it when the child ends. Until then the open
    // handle keeps the child's process id from being reused.
    std::thread([handle = process.hProcess] {
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }).detach();
    return {};
}

// Blocks until the child has ended. An error means that it could not be started; a child that ran
// and failed is a success here, with its code in exitCode.
Result<RunOutput> runCaptured(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return std::unexpected(win::systemError("start", program, GetLastError()));
    OwnedHandle reader(readEnd), writer(writeEnd), input(openNul(GENERIC_READ));
    // CreatePipe applies one set of attributes to both ends, so the read end is made private again
    // here. Only the write end is for the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    if (!input.handle) return std::unexpected(win::systemError("start", program, GetLastError()));

    STARTUPINFOW startup{};
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.handle;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    DWORD code = createProcess(commandLine(program, arguments), workingFolder, CREATE_NO_WINDOW, startup,
                               {input.handle, writeEnd}, process);
    // Our copy of the write end must go, or the read below never sees the end.
    writer.reset();
    input.reset();
    if (code != ERROR_SUCCESS) return std::unexpected(win::systemError("start", program, code));
    OwnedHandle child(process.hProcess);
    CloseHandle(process.hThread);

    RunOutput result;
    char buffer[65536];
    DWORD got = 0;
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both. ReadFile fails, and the loop ends, once the last write end is
    // closed, including copies held by the child's own children.
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr))
        result.output.append(buffer, got);
    WaitForSingleObject(child.handle, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.handle, &exitCode);
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    result.exitCode = static_cast<int>(exitCode);
    return result;
}

} // namespace platform
