// Windows: file versions through the system's version-resource functions.
// install_posix.cpp reads the same resource with our own PE reader.

#include "install.hpp"
#include "pe_version.hpp"

#include <windows.h>

#include <vector>

#include "common/platform/win32.hpp"

namespace install {

std::string fileVersion(const std::string& path) {
    // The extended-length form, so that programs deeper than 260 characters are read.
    std::wstring file = platform::win::extendedPath(platform::toPath(path));
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    if (size == 0) return "";
    std::vector<unsigned char> buffer(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, buffer.data())) return "";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return "";
    return formatFileVersion({fixed->dwFileVersionMS, fixed->dwFileVersionLS});
}

} // namespace install
