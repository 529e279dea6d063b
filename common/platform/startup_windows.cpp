// Start-up on Windows: libraries from the system folder only, and the
// program's own folder as the working folder. Mirrors startup_posix.cpp.
//
// WinHTTP, BCrypt, version.dll and mswsock are not among the system's
// KnownDLLs, so an import of them at start would be looked for beside the
// program first. Every system library but kernel32 and the C runtime is linked
// for loading on first use instead (lorvex_system_libraries in
// cmake/Lorvex.cmake), and the hook below loads each from the system folder
// alone, with its own imports, whenever the first use comes.

#include "startup.hpp"

#include <windows.h>

#include <delayimp.h>

#include "system.hpp"

namespace {

FARPROC WINAPI loadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary) return nullptr;
    return reinterpret_cast<FARPROC>(LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

} // namespace

// Read by the runtime's loader for first-use libraries; set at compile time,
// so that it holds before any static initialiser runs.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadFromSystemFolder;
}

namespace platform {

void hardenStart() {
    // Looked up rather than imported: a Windows 7 without its 2011 loader
    // update lacks it, and the program must still start there.
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        auto setDefault = reinterpret_cast<SetDirectories>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
        if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    // Where that is missing, the working folder at least leaves the search.
    SetDllDirectoryW(L"");

    bool settled = false;
    if (auto self = executablePath()) settled = SetCurrentDirectoryW(self->parent_path().c_str());
    if (!settled) {
        wchar_t system[MAX_PATH];
        UINT length = GetSystemDirectoryW(system, MAX_PATH);
        if (length > 0 && length < MAX_PATH) SetCurrentDirectoryW(system);
    }
}

} // namespace platform
