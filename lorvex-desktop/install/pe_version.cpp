// A reader of the PE version resource: DOS header, PE headers, section table,
// then the resource tree RT_VERSION / name / language down to VS_VERSIONINFO
// and its VS_FIXEDFILEINFO. Every offset is checked against the file, so a
// damaged or hostile file yields "no version", never a crash.

#include "pe_version.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/platform/files.hpp"

namespace install {
namespace {

// Finds a program's version or machine type by reading small pieces of the file at computed
// offsets. The two read functions open the file and wrap it in a PeFile, whose readAt is the one
// place that touches the disk and checks the range. readHeaders must succeed before
// fixedFileVersion runs, because it fills the section table and resource address that readRva and
// findEntry depend on. The machine type needs only the first headers, so that path skips
// readHeaders. A failed step ends the lookup with nullopt.
constexpr std::uint32_t rtVersion = 16;
constexpr std::uint32_t versionInfoId = 1; // VS_VERSION_INFO
constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t maxSections = 96;
constexpr std::size_t maxDirectoryEntries = 4096;
constexpr std::size_t maxVersionResource = 64 * 1024;

// Little-endian, whatever the host's byte order. The casts to unsigned char stop bytes from 0x80
// up from being sign-extended into the other half. There is no bounds check: the caller must
// already hold at + 2 bytes, or at + 4 for u32.
std::uint16_t u16(std::string_view data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                      (static_cast<unsigned char>(data[at + 1]) << 8));
}

std::uint32_t u32(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(u16(data, at)) | (static_cast<std::uint32_t>(u16(data, at + 2)) << 16);
}

// readHeaders fills this by position, so the field order matters; in the file the virtual size (8)
// comes before the address (12).
struct Section {
    std::uint32_t virtualAddress = 0, virtualSize = 0, rawSize = 0, rawOffset = 0;
};

class PeFile {
  public:
    explicit PeFile(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    // Exactly `count` bytes at `offset`, or nullopt.
    std::optional<std::string> readAt(std::uint64_t offset, std::size_t count) {
        // The offset is tested first so that the subtraction can't wrap below zero; adding offset
        // and count instead could overflow.
        if (offset > size_ || count > size_ - offset) return std::nullopt;
        if (!file_.seek(offset)) return std::nullopt;
        std::string data(count, '\0');
        std::size_t got = 0;
        // A read may return fewer bytes than asked, so it repeats until the buffer is full; an
        // early end of file is a failure, not a short result.
        while (got < count) {
            auto n = file_.read(data.data() + got, count - got);
            if (!n || *n == 0) return std::nullopt;
            got += *n;
        }
        return data;
    }

    bool readHeaders() {
        auto dos = readAt(0, 64);
        if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return false;
        std::uint32_t peOffset = u32(*dos, 0x3C);
        auto coff = readAt(peOffset, 24);
        if (!coff || coff->compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return false;
        std::size_t sectionCount = u16(*coff, 6);
        std::size_t optionalSize = u16(*coff, 20);
        if (sectionCount > maxSections) return false;
        // Widened to 64 bits before adding, so that a peOffset near 4 GiB can't wrap round to the
        // start of the file.
        auto optional = readAt(std::uint64_t(peOffset) + 24, optionalSize);
        if (!optional || optionalSize < 2) return false;

        std::size_t countAt = 0;
        switch (u16(*optional, 0)) {
        case 0x10B:
            countAt = 92;
            break; // PE32
        case 0x20B:
            countAt = 108;
            break; // PE32+
        default:
            return false;
        }
        // Past the 4-byte directory count and two 8-byte entries: 92 + 20 = 112 for PE32, 108 + 20
        // = 128 for PE32+. The count must be at least 3 for the entry at index 2 to exist.
        std::size_t resourceAt = countAt + 4 + 2 * 8; // data directory 2
        if (optionalSize < resourceAt + 8 || u32(*optional, countAt) < 3) return false;
        resourceRva_ = u32(*optional, resourceAt);
        if (resourceRva_ == 0 || u32(*optional, resourceAt + 4) == 0) return false;

        // The section table follows the optional header, whose size varies, so its start comes
        // from optionalSize and not from a constant.
        auto table = readAt(std::uint64_t(peOffset) + 24 + optionalSize, sectionCount * 40);
        if (!table) return false;
        for (std::size_t i = 0; i < sectionCount; ++i) {
            std::size_t at = i * 40;
            sections_.push_back(
                {u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 16), u32(*table, at + 20)});
        }
        return true;
    }

    // `count` bytes at a relative virtual address, from the section's raw data.
    std::optional<std::string> readRva(std::uint64_t rva, std::size_t count) {
        for (const auto& section : sections_) {
            std::uint64_t begin = section.virtualAddress;
            // Either size may be the larger one: raw data is padded to the file's alignment, while
            // memory can extend past it with zeros.
            std::uint64_t span = std::max(section.virtualSize, section.rawSize);
            if (rva < begin || rva >= begin + span) continue;
            std::uint64_t into = rva - begin;
            // The address lies in the section, but these bytes have no raw data in the file;
            // reading on would return the content of something else.
            if (into + count > section.rawSize) return std::nullopt;
            return readAt(section.rawOffset + into, count);
        }
        return std::nullopt;
    }

    // The entry of the resource directory at `offset` (relative to the root)
    // with the wanted id, or the first entry when `fallbackToFirst` and the id
    // is absent. Returns the entry's raw OffsetToData.
    std::optional<std::uint32_t> findEntry(std::uint32_t offset, std::optional<std::uint32_t> id,
                                           bool fallbackToFirst) {
        auto directory = readRva(std::uint64_t(resourceRva_) + offset, 16);
        if (!directory) return std::nullopt;
        // Named entries come first, then those with numeric ids; both kinds are 8 bytes, so one
        // loop covers them.
        std::size_t count = std::size_t(u16(*directory, 12)) + u16(*directory, 14);
        if (count == 0 || count > maxDirectoryEntries) return std::nullopt;
        auto entries = readRva(std::uint64_t(resourceRva_) + offset + 16, count * 8);
        if (!entries) return std::nullopt;
        if (id) {
            for (std::size_t i = 0; i < count; ++i) {
                std::uint32_t name = u32(*entries, i * 8);
                // A set high bit marks an entry named by a string, which never matches a numeric
                // id.
                if ((name & 0x80000000u) == 0 && name == *id) return u32(*entries, i * 8 + 4);
            }
            if (!fallbackToFirst) return std::nullopt;
        }
        // Reached with no id wanted or with the fallback; count is at least 1 here, so a first
        // entry exists.
        return u32(*entries, 4);
    }

    std::optional<FileVersionNumbers> fixedFileVersion() {
        constexpr std::uint32_t subdirectory = 0x80000000u;
        auto types = findEntry(0, rtVersion, false);
        // The high bit says that the offset leads to another directory. The type and name levels
        // must have it and the language level must not, so the walk has a fixed depth of three and
        // a looping tree can't trap it.
        if (!types || !(*types & subdirectory)) return std::nullopt;
        auto names = findEntry(*types & ~subdirectory, versionInfoId, true);
        if (!names || !(*names & subdirectory)) return std::nullopt;
        auto language = findEntry(*names & ~subdirectory, std::nullopt, true);
        if (!language || (*language & subdirectory)) return std::nullopt;

        auto dataEntry = readRva(std::uint64_t(resourceRva_) + *language, 16);
        if (!dataEntry) return std::nullopt;
        // Unlike the offsets in the tree, which count from the resource root, this is an address
        // in the image and goes to readRva without resourceRva_.
        std::uint32_t dataRva = u32(*dataEntry, 0);
        // Capping the size limits the memory a false size field can claim; the fields used here
        // end at byte 56, so a cut resource still serves.
        std::size_t dataSize = std::min<std::size_t>(u32(*dataEntry, 4), maxVersionResource);
        constexpr std::size_t fixedAt = 40; // header (6) + L"VS_VERSION_INFO\0" (32), aligned to 4
        if (dataSize < fixedAt + 16) return std::nullopt;
        auto info = readRva(dataRva, dataSize);
        if (!info) return std::nullopt;

        static constexpr std::string_view key = "VS_VERSION_INFO";
        // Runs one step past the key's length to check its terminating zero too, as UTF-16 units
        // from byte 6.
        for (std::size_t i = 0; i <= key.size(); ++i) {
            std::uint16_t want = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
            if (u16(*info, 6 + 2 * i) != want) return std::nullopt;
        }
        // The value must hold at least the 16 bytes read here: signature, structure version and
        // the two halves of the file version.
        if (u16(*info, 2) < 16 || u32(*info, fixedAt) != fixedInfoSignature) return std::nullopt;
        return FileVersionNumbers{u32(*info, fixedAt + 8), u32(*info, fixedAt + 12)};
    }

  private:
    platform::File file_;
    std::uint64_t size_;
    std::uint32_t resourceRva_ = 0;
    std::vector<Section> sections_;
};

} // namespace

std::optional<FileVersionNumbers> readPeFileVersion(const std::string& path) {
    auto file = platform::File::open(platform::toPath(path), platform::File::Mode::read);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size) return std::nullopt;
    PeFile pe(std::move(*file), *size);
    if (!pe.readHeaders()) return std::nullopt;
    return pe.fixedFileVersion();
}

std::optional<std::uint16_t> readPeProgramMachine(const std::string& path) {
    auto file = platform::File::open(platform::toPath(path), platform::File::Mode::read);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size) return std::nullopt;
    PeFile pe(std::move(*file), *size);
    auto dos = pe.readAt(0, 64);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
    auto coff = pe.readAt(u32(*dos, 0x3C), 24);
    if (!coff || coff->compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return std::nullopt;
    constexpr std::uint16_t executableImage = 0x0002, dynamicLibrary = 0x2000;
    std::uint16_t characteristics = u16(*coff, 22);
    // Libraries carry the executable flag as well, so both bits have to be tested.
    if (!(characteristics & executableImage) || (characteristics & dynamicLibrary)) return std::nullopt;
    return u16(*coff, 4);
}

std::string formatFileVersion(FileVersionNumbers version) {
    char text[48];
    unsigned revision = version.leastSignificant & 0xFFFF;
    int length =
        std::snprintf(text, sizeof text, revision ? "%u.%u.%u.%u" : "%u.%u.%u", unsigned(version.mostSignificant >> 16),
                      unsigned(version.mostSignificant & 0xFFFF), unsigned(version.leastSignificant >> 16), revision);
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace install
