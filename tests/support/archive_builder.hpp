#pragma once
// Small zip, tar and gzip writers for tests and fuzz seeds: enough knobs to
// make the odd and hostile archives that real tools refuse to produce.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace archivetest {

// Hosts of the zip "version made by" field.
inline constexpr std::uint8_t hostFat = 0;
inline constexpr std::uint8_t hostUnix = 3;
inline constexpr std::uint8_t hostNtfs = 10;

struct ZipEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8; // 0 stored, 8 deflated, anything else as given
    std::uint8_t host = hostUnix;
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;          // a wrong one on purpose
    std::optional<std::uint64_t> declaredSize; // a lie about the uncompressed size
    // A lie about the compressed size, in the central directory only.
    std::optional<std::uint64_t> declaredCompressedSize;
    // The index of an earlier entry whose local header and content this
    // one's directory record points at; it has no bytes of its own.
    std::optional<std::size_t> sharesDataOf;
};

class ZipBuilder {
  public:
    // A Unix file with `mode` (permission bits), deflated.
    ZipBuilder& file(std::string name, std::string data, unsigned mode = 0644);
    ZipBuilder& stored(std::string name, std::string data, unsigned mode = 0644);
    ZipBuilder& folder(std::string name);
    ZipBuilder& symlink(std::string name, std::string target);
    // A file recorded by an MS-DOS family host with its attribute byte.
    ZipBuilder& dosFile(std::string name, std::string data, std::uint8_t attributes = 0x20,
                        std::uint8_t host = hostFat);
    ZipBuilder& add(ZipEntry entry);
    // Writes ZIP64 records and extra fields for every entry.
    ZipBuilder& zip64(bool on = true);
    // Bytes placed before the archive, as a self-extracting stub would be.
    ZipBuilder& prefix(std::string bytes);
    // Lists the entries in the central directory last to first, as some
    // writers do; the local headers stay in the order they were added.
    ZipBuilder& reversedDirectory();

    std::string build() const;

  private:
    std::vector<ZipEntry> entries_;
    bool zip64_ = false;
    bool reversed_ = false;
    std::string prefix_;
};

class TarBuilder {
  public:
    TarBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0644);
    TarBuilder& folder(const std::string& name);
    TarBuilder& symlink(const std::string& name, const std::string& target);
    TarBuilder& hardlink(const std::string& name, const std::string& target);
    // A PAX extended header ("x") for the next entry.
    TarBuilder& pax(const std::vector<std::pair<std::string, std::string>>& records);
    // GNU long name ("L") or long link name ("K") for the next entry.
    TarBuilder& gnuLongName(const std::string& name);
    TarBuilder& gnuLongLink(const std::string& target);
    // Any header: `name` goes into the 100-byte field (cut), `prefix` into the
    // ustar prefix, `sizeField` into the size field when given (else data size).
    TarBuilder& entry(char type, const std::string& name, const std::string& data, unsigned mode = 0644,
                      const std::string& link = "", const std::string& prefix = "",
                      std::optional<std::uint64_t> sizeField = std::nullopt);
    // Raw bytes, for broken archives.
    TarBuilder& raw(const std::string& bytes);

    // The archive with its two zero blocks, or without when `endMarker` is false.
    std::string build(bool endMarker = true) const;

  private:
    std::string out_;
};

// One gzip member holding `data`.
std::string gzip(const std::string& data, int level = 6);

// Compressible but not trivial bytes (words, numbers and some noise), the
// same for the same seed.
std::string sampleText(std::size_t size, std::uint32_t seed);

} // namespace archivetest
