#pragma once
// The pieces behind `extract`: the stream that entry contents arrive through,
// the two readers and the bounded copy into a file. Shared with the tests and
// the fuzz targets; other modules call `extract`, `target` and `unwrap` only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive.hpp"
#include "common/error.hpp"
#include "common/platform/files.hpp"

namespace archive {

using common::Result;

// A file written from an archive is never longer than this; a longer entry
// stops the extraction with `tooLarge`, since a cut file would be corrupt.
inline constexpr std::uint64_t maxEntrySize = 2147483648ull;
inline constexpr const char* tooLarge = "the download contains a file larger than 2 GiB";

// Copy buffers are large: extraction speed is bound by how often we cross
// into zlib and the file system.
inline constexpr std::size_t copyBufferSize = 256 * 1024;

// A source of bytes read front to back.
class Reader {
  public:
    virtual ~Reader() = default;
    // Bytes placed in `buffer` (at most `size`); 0 only at the end.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// Reads an open file from its current position.
class FileReader final : public Reader {
  public:
    explicit FileReader(platform::File& file) : file_(file) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override { return file_.read(buffer, size); }

  private:
    platform::File& file_;
};

// How unzip shares out its work. By default: one thread per core, but only
// the caller's for an archive too small to gain from more.
struct UnzipOptions {
    unsigned threads = 0;                    // at most this many; 0 means one per core
    std::uint64_t bytesPerThread = 2u << 20; // content each thread must have at least
    std::size_t minFiles = 8;                // fewer files are written by the caller alone
};

// Unpacks the zip file at `archive` into `dest` with the result of visiting its
// entries in the order of the central directory: of two entries for one file
// the later one's content wins, the first unsafe name stops the extraction,
// and the error reported is that of the first entry that fails. An unreadable
// directory fails with `notZip`; entry errors (unknown method, damaged data,
// checksum) are returned as worded here. With several threads, folders are
// made before any file, and files after the failing entry may be written too.
// Before anything is written, the archive is refused when its entries share
// or overlap their bytes (`zipDamaged`), when a name is one that Windows
// can't hold, or when it holds more entries or announces more bytes than
// `limits` allow; no entry yields more bytes than it announces.
Result<> unzip(const std::string& archive, const std::string& dest, const UnzipOptions& options = {},
               const Limits& limits = {});

// Unpacks a gzip-compressed tar read from `stream` into `dest`: regular files
// and folders only. An unreadable gzip header fails with `notArchive`, an
// unreadable tar header with `damaged`. The stream is read once: an entry
// beyond `limits`, or with a name that Windows can't hold, stops the
// extraction where it comes, with the entries before it written.
Result<> untar(Reader& stream, const std::string& dest, const Limits& limits = {});

// Fails with `windowsCannotUse` when an element of the entry name (folders
// too; "/" and "\" both separate) is one that Windows reserves or can't
// hold: a device name such as CON or com1.txt, one ending in "." or " ",
// control characters, or any of <>:"|?*.
Result<> checkWindowsName(std::string_view name);

// The messages of the limits, naming them ("16 GiB", "200,000").
std::string tooMuchInTotalMessage(const Limits& limits);
std::string tooManyEntriesMessage(const Limits& limits);

// Creates or truncates `path` with `perm` and copies `stream` into it, at most
// `maxEntrySize` bytes. A failed copy leaves the partial file behind.
Result<> writeFile(const std::string& path, Reader& stream, unsigned perm);
// The same with a caller-owned copy buffer, so that many small files don't
// each allocate one.
Result<> writeFile(const std::string& path, Reader& stream, unsigned perm, std::span<char> buffer);

} // namespace archive
