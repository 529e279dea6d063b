// Text conversion, extended-length paths and error texts for the Win32 calls.

#include "win32.hpp"

#include <windows.h>

#include "../text.hpp"
#include "paths.hpp"

namespace platform::win {

std::wstring toWide(std::string_view utf8) {
    // The API treats a length of 0 as an error, so empty text is answered here. Otherwise the
    // first call measures and the second converts; with an explicit size no terminator is counted.
    // A failed measurement gives an empty text.
    if (utf8.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string fromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    // Measures, then converts, like toWide. The last two arguments must be null for CP_UTF8, or
    // the call fails.
    int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                            nullptr);
    return utf8;
}

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring currentDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        // Failure gives an empty text. A buffer that is too small makes the call return the size
        // needed with the terminator, which the loop then allocates.
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
}

// The full form of a relative or drive-relative path, before cleaning.
std::wstring absoluteForm(const std::wstring& path) {
    bool driveLetter = path.size() >= 2 && path[1] == L':' &&
                       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    // A drive with a separator, or two leading separators, is already absolute and needs no
    // current folder.
    if (driveLetter && path.size() >= 3 && isSeparator(path[2])) return path;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return path;
    std::wstring cwd = currentDirectory();
    // Without the extended prefix, the drive letter stands at the front, where the rooted case
    // below looks for it.
    if (cwd.rfind(L"\\\\?\\", 0) == 0) cwd = cwd.substr(4);
    if (driveLetter) {
        // "C:name" is relative to the current folder of drive C.
        std::wstring drive = path.substr(0, 2);
        std::wstring folder(MAX_PATH, L'\0');
        // Given just "C:", this returns the current folder of that drive. If it fails or does not
        // fit, the root of the drive is used instead.
        DWORD length = GetFullPathNameW(drive.c_str(), static_cast<DWORD>(folder.size()), folder.data(), nullptr);
        if (length == 0 || length >= folder.size())
            folder = drive + L"\\";
        else
            folder.resize(length);
        // With "C:\work" current on C, "C:name" becomes "C:\work\name". A root folder yields a
        // doubled backslash, which is left to the cleaning in extendedPath.
        return folder + L"\\" + path.substr(2);
    }
    if (!path.empty() && isSeparator(path[0])) {
        // Rooted on the current drive (or the current share).
        if (cwd.size() >= 2 && cwd[1] == L':') return cwd.substr(0, 2) + path;
        return cwd + path;
    }
    return cwd + L"\\" + path;
}

} // namespace

std::wstring extendedPath(const Path& path) {
    const std::wstring& native = path.native();
    // An empty path stays empty; made absolute, it would turn into the current folder and the
    // operation would hit that.
    if (native.empty()) return native;
    // A path already in "\\?\" or "\\.\" form is passed on untouched, since a second prefix would
    // break it.
    if (native.size() >= 4 && isSeparator(native[0]) && isSeparator(native[1]) &&
        (native[2] == L'?' || native[2] == L'.') && isSeparator(native[3]))
        return native;
    // Cleaning must come before the prefix: behind "\\?\" Windows no longer resolves "." and ".."
    // or turns "/" into "\". The text goes through UTF-8 because cleanWindowsPath works on that.
    std::string cleaned = cleanWindowsPath(fromWide(absoluteForm(native)));
    std::wstring wide = toWide(cleaned);
    // A share drops its two backslashes: "\\srv\docs" becomes "\\?\UNC\srv\docs".
    if (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\') return L"\\\\?\\UNC\\" + wide.substr(2);
    return L"\\\\?\\" + wide;
}

std::string systemMessage(unsigned long code) {
    wchar_t buffer[1024];
    // No arguments are supplied for placeholders such as "%1", so they must stay as text.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length =
        FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 1024, nullptr);
    // English text may not be installed; language 0 lets the system choose one that is. If that
    // fails too, the bare number is reported.
    if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, buffer, 1024, nullptr);
    if (length == 0) return "error " + std::to_string(code);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ' ||
                          buffer[length - 1] == L'\t'))
        --length;
    return fromWide(std::wstring_view(buffer, length));
}

// Pass the code from GetLastError taken right after the failed call, as later calls may replace
// it. Codes 2 and 3 become notFound, 80 and 183 become exists, and others such as 5 stay other.
Error systemError(std::string_view op, std::string_view subject, unsigned long code) {
    common::Errc kind = common::Errc::other;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = common::Errc::notFound;
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) kind = common::Errc::exists;
    // The subject is often a path that a catalog or an archive named: shown
    // without control characters and cut, the reason after it stays whole.
    return Error(std::string(op) + " " + common::printable(subject) + ": " + systemMessage(code), kind);
}

} // namespace platform::win
