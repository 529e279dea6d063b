// Windows: file versions through the system's version-resource functions.
// install_posix.cpp reads the same resource with our own PE reader.

#include "install.hpp"
#include "pe_version.hpp"

#include <windows.h>

#include <vector>

namespace install {
namespace {

// The path as the wide, extended-length form, so that programs deeper than
// 260 characters are found.
std::wstring systemPath(const std::string& path) {
    std::wstring out;
    if (!path.empty()) {
        int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
        out.resize(static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), length);
    }
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    bool drive = out.size() >= 3 && out[1] == L':' && out[2] == L'\\';
    bool unc = out.size() >= 2 && out[0] == L'\\' && out[1] == L'\\' && (out.size() < 3 || out[2] != L'?');
    if (out.size() >= MAX_PATH - 12) {
        if (drive) out = L"\\\\?\\" + out;
        else if (unc) out = L"\\\\?\\UNC\\" + out.substr(2);
    }
    return out;
}

} // namespace

std::string fileVersion(const std::string& path) {
    std::wstring file = systemPath(path);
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
