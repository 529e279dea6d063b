#pragma once
// The numeric file version of a Windows program, read from the version
// resource of its PE file without any help from the system. The Linux build's
// fileVersion uses it; the Windows tests compare it with the system's reader.

#include <cstdint>
#include <optional>
#include <string>

namespace install {

// The file version as VS_FIXEDFILEINFO holds it: two double words.
struct FileVersionNumbers {
    std::uint32_t mostSignificant = 0;  // major << 16 | minor
    std::uint32_t leastSignificant = 0; // build << 16 | revision
};

// The fixed file version of the PE file at `path` (32- or 64-bit), or nullopt
// when the file is no PE file or has no readable version resource. Reads only
// the headers and the resource, never the whole file.
std::optional<FileVersionNumbers> readPeFileVersion(const std::string& path);

// The machine type of the PE file at `path` (0x8664 for x64) when it is a
// program (an executable image, not a library), else nullopt.
std::optional<std::uint16_t> readPeProgramMachine(const std::string& path);

// "major.minor.build", with ".revision" appended when the revision is not 0.
std::string formatFileVersion(FileVersionNumbers version);

} // namespace install
