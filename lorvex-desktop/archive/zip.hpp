#pragma once
// Our zip reader: the central directory (with ZIP64), and the content of one
// entry, stored or deflated, streamed through zlib with its length and CRC-32
// checked when it ends. What is done with the entries is unzip.cpp's business.

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream.hpp"

namespace archive::zip {

struct Entry {
    std::string name;
    std::uint8_t host = 0; // the archiver's system, the high byte of "version made by"
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::uint64_t dataOffset = 0; // where the content starts in the file; set by locateData

    // A name ending in a slash, or the host's folder attribute.
    bool isFolder() const;
    bool isSymlink() const;
    // An execute bit in the Unix mode, or a name ending in ".exe" in any case.
    bool isExecutable() const;
};

struct Directory {
    std::vector<Entry> entries; // in the order of the central directory
    std::uint64_t fileSize = 0;
    // What data put before the archive (a self-extracting stub) adds to every offset.
    std::uint64_t baseOffset = 0;
    std::uint64_t directoryStart = 0; // where the central directory begins in the file
    bool tooManyEntries = false;      // more than readDirectory was allowed; `entries` is then empty
};

// The central directory of the archive open in `file`. Any error means that
// the file isn't a zip we can read; its text is for debugging only. A
// directory of more than `maxEntries` entries is read no further.
Result<Directory> readDirectory(platform::File& file, std::uint64_t maxEntries);

// Reads every entry's local header and sets its `dataOffset`. Fails when a
// header is missing, or when two entries share or overlap their bytes (local
// header and content) or one reaches into the central directory: the trick
// that lets a small file unpack to far more than its entries seem to hold.
Result<> locateData(platform::File& file, Directory& directory);

// What one thread needs to read entry contents: a handle on the archive of its
// own (reading moves its position), an inflate state reused from entry to
// entry, and an input buffer. Not movable: zlib keeps a pointer to its stream.
class Cursor {
  public:
    Cursor(platform::File file, const Directory& directory);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

  private:
    friend class EntryReader;
    Result<z_stream*> inflater();

    platform::File file_;
    const Directory& directory_;
    std::unique_ptr<char[]> input_;
    z_stream stream_{};
    bool inflateReady_ = false;
};

// The content of one entry. At its end it fails when the length or the CRC-32
// differ from the central directory's. One reader at a time per cursor.
class EntryReader final : public Reader {
  public:
    EntryReader(Cursor& cursor, const Entry& entry) : cursor_(cursor), entry_(entry) {}

    // Refuses encryption and methods other than stored and deflated, and goes
    // to the content that locateData found. Errors name the entry.
    Result<> open();
    // Fills `buffer` unless the content ends first.
    Result<std::size_t> read(char* buffer, std::size_t size) override;

  private:
    Result<std::size_t> readStored(char* buffer, std::size_t size);
    Result<std::size_t> inflateInto(char* buffer, std::size_t size);

    Cursor& cursor_;
    const Entry& entry_;
    z_stream* stream_ = nullptr;
    std::uint64_t compressedLeft_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false;
};

} // namespace archive::zip
