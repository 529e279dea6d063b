// Our tar reader over our gzip decoder: ustar, PAX (path, size) and GNU long
// names; members of a multi-member gzip file are read one after another.
// Contents stream straight from the decompressor into the file being written.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "archive.hpp"
#include "paths.hpp"
#include "stream.hpp"

namespace archive {

namespace {

constexpr std::size_t blockSize = 512;
// PAX records and GNU long names are held in memory; real ones are tiny.
constexpr std::uint64_t maxSpecialSize = 1 << 20;

// Decodes gzip members (RFC 1952) one after another into plain bytes.
class GzipReader final : public Reader {
  public:
    explicit GzipReader(Reader& source) : source_(source) {}
    ~GzipReader() {
        if (inflateReady_) inflateEnd(&stream_);
    }

    // Reads the first member's header; false when there is none.
    bool start() {
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return false;
        inflateReady_ = true;
        auto header = readHeader();
        if (!header || !*header) return false;
        state_ = State::body;
        return true;
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override {
        if (size > (1u << 30)) size = 1u << 30;
        while (size > 0) {
            if (state_ == State::done) return std::size_t{0};
            if (state_ == State::between) {
                bool another = TRY(readHeader());
                if (!another) {
                    state_ = State::done;
                    continue;
                }
                if (inflateReset(&stream_) != Z_OK) return common::fail("gzip: out of memory");
                crc_ = 0;
                length_ = 0;
                state_ = State::body;
            }
            if (end_ == pos_ && !TRY(fill())) return common::fail("gzip: unexpected end of compressed data");
            stream_.next_in = reinterpret_cast<Bytef*>(input_.get() + pos_);
            stream_.avail_in = static_cast<uInt>(end_ - pos_);
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = static_cast<uInt>(size);
            int status = inflate(&stream_, Z_NO_FLUSH);
            pos_ = end_ - stream_.avail_in;
            std::size_t got = size - stream_.avail_out;
            crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), got);
            length_ += got;
            if (status == Z_STREAM_END) {
                TRY(readTrailer());
                state_ = State::between;
            } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0)) {
                std::string detail = stream_.msg ? stream_.msg : "error " + std::to_string(status);
                return common::fail("gzip: invalid compressed data: " + detail);
            }
            if (got > 0) return got;
        }
        return std::size_t{0};
    }

  private:
    enum class State { header, body, between, done };

    // Moves unread input to the front and reads more; false at the end of the source.
    Result<bool> fill() {
        if (pos_ > 0) {
            std::memmove(input_.get(), input_.get() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == copyBufferSize) return true;
        std::size_t got = TRY(source_.read(input_.get() + end_, copyBufferSize - end_));
        end_ += got;
        return got > 0;
    }

    // Makes `count` bytes available at pos_; false if the source ends first.
    Result<bool> need(std::size_t count) {
        while (end_ - pos_ < count)
            if (!TRY(fill())) return false;
        return true;
    }

    Result<std::uint8_t> byte() {
        if (!TRY(need(1))) return common::fail("gzip: invalid header");
        return static_cast<std::uint8_t>(input_[pos_++]);
    }

    // True when a member header was read, false at a clean end of input.
    Result<bool> readHeader() {
        if (!TRY(need(1))) return false;
        if (!TRY(need(10))) return common::fail("gzip: invalid header");
        auto* p = reinterpret_cast<const unsigned char*>(input_.get() + pos_);
        std::uint8_t flags = p[3];
        if (p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || (flags & 0xE0)) return common::fail("gzip: invalid header");
        pos_ += 10;
        if (flags & 0x04) { // extra field
            std::size_t low = TRY(byte());
            std::size_t high = TRY(byte());
            std::size_t length = low | high << 8;
            if (!TRY(need(length))) return common::fail("gzip: invalid header");
            pos_ += length;
        }
        for (std::uint8_t text : {std::uint8_t{0x08}, std::uint8_t{0x10}}) { // file name, comment
            if (!(flags & text)) continue;
            while (TRY(byte()) != 0) {
            }
        }
        if (flags & 0x02) { // header CRC
            TRY(byte());
            TRY(byte());
        }
        return true;
    }

    Result<> readTrailer() {
        if (!TRY(need(8))) return common::fail("gzip: unexpected end of compressed data");
        auto* p = reinterpret_cast<const unsigned char*>(input_.get() + pos_);
        std::uint32_t crc = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        std::uint32_t length = p[4] | p[5] << 8 | p[6] << 16 | static_cast<std::uint32_t>(p[7]) << 24;
        pos_ += 8;
        if (crc != crc_ || length != static_cast<std::uint32_t>(length_)) return common::fail("gzip: checksum error");
        return {};
    }

    Reader& source_;
    std::unique_ptr<char[]> input_ = std::make_unique<char[]>(copyBufferSize);
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    z_stream stream_{};
    bool inflateReady_ = false;
    State state_ = State::header;
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

struct Header {
    std::string name;
    char type = 0;
    std::uint64_t mode = 0;
    std::uint64_t size = 0;
    std::uint64_t content = 0; // bytes of data that follow in the archive
};

// Reads up to `size` bytes, stopping early only at the end of the stream.
Result<std::size_t> readFull(Reader& source, char* buffer, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
        std::size_t got = TRY(source.read(buffer + have, size - have));
        if (got == 0) break;
        have += got;
    }
    return have;
}

std::string field(const char* p, std::size_t size) { return std::string(p, strnlen(p, size)); }

// A numeric header field: octal text padded with spaces or NULs, or the GNU
// base-256 form for values that octal can't hold.
std::optional<std::uint64_t> number(const char* p, std::size_t size) {
    auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] & 0x80) {
        if (u[0] == 0xFF) return std::nullopt; // negative
        std::uint64_t value = u[0] & 0x7F;
        for (std::size_t i = 1; i < size; ++i) {
            if (value >> 56) return std::nullopt;
            value = value << 8 | u[i];
        }
        return value;
    }
    std::size_t begin = 0, end = size;
    while (begin < end && (p[begin] == ' ' || p[begin] == '\0'))
        ++begin;
    while (end > begin && (p[end - 1] == ' ' || p[end - 1] == '\0'))
        --end;
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (p[i] < '0' || p[i] > '7' || value >> 61) return std::nullopt;
        value = value << 3 | static_cast<std::uint64_t>(p[i] - '0');
    }
    return value;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool checksumMatches(const char* block) {
    auto stored = number(block + 148, 8);
    if (!stored) return false;
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < blockSize; ++i) {
        char c = (i >= 148 && i < 156) ? ' ' : block[i];
        unsignedSum += static_cast<unsigned char>(c);
        signedSum += static_cast<signed char>(c);
    }
    return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

// Types whose size field says nothing about data following the header.
bool headerOnly(char type) { return type >= '1' && type <= '6'; }

class TarReader {
  public:
    explicit TarReader(Reader& source) : source_(source) {}

    // The next entry, nullopt at the end of the archive. Every error here is a
    // damaged archive to the caller.
    Result<std::optional<Header>> next() {
        TRY(skipRest());
        std::optional<std::string> longName;
        std::optional<std::string> paxPath;
        std::optional<std::uint64_t> paxSize;
        bool pending = false;
        char block[blockSize];
        for (;;) {
            std::size_t got = TRY(readFull(source_, block, blockSize));
            if (got == 0 && !pending) return std::optional<Header>();
            if (got < blockSize) return common::fail("short header");
            if (std::all_of(block, block + blockSize, [](char c) { return c == 0; })) {
                // The end is two zero blocks; some writers stop after one.
                got = TRY(readFull(source_, block, blockSize));
                if (got == 0 && !pending) return std::optional<Header>();
                if (got < blockSize || !std::all_of(block, block + blockSize, [](char c) { return c == 0; }) || pending)
                    return common::fail("bad end of archive");
                return std::optional<Header>();
            }
            if (!checksumMatches(block)) return common::fail("bad header checksum");

            Header header;
            header.type = block[156];
            auto size = number(block + 124, 12);
            auto mode = number(block + 100, 8);
            if (!size || !mode) return common::fail("bad number");
            header.size = *size;
            header.mode = *mode;
            header.name = field(block, 100);
            bool ustar = std::memcmp(block + 257, "ustar\0", 6) == 0;
            if (ustar) {
                std::string prefix = field(block + 345, 155);
                if (!prefix.empty()) header.name = prefix + "/" + header.name;
            }

            if (header.type == 'x' || header.type == 'g' || header.type == 'L' || header.type == 'K') {
                if (header.size > maxSpecialSize) return common::fail("special entry too long");
                std::string data(static_cast<std::size_t>(header.size), '\0');
                if (TRY(readFull(source_, data.data(), data.size())) != data.size()) return common::fail("short");
                remaining_ = 0;
                padding_ = paddingOf(header.size);
                TRY(skipRest());
                pending = true;
                if (header.type == 'x') TRY(parsePax(data, paxPath, paxSize));
                if (header.type == 'L') longName = field(data.data(), data.size());
                // Global PAX records and long link names don't affect what we write.
                continue;
            }

            if (longName) header.name = *longName;
            if (paxPath) header.name = *paxPath;
            if (paxSize) header.size = *paxSize;
            remaining_ = header.content = headerOnly(header.type) ? 0 : header.size;
            padding_ = paddingOf(remaining_);
            return std::optional<Header>(std::move(header));
        }
    }

    // The content of the entry that next() returned.
    Result<std::size_t> readContent(char* buffer, std::size_t size) {
        if (remaining_ == 0) return std::size_t{0};
        if (size > remaining_) size = static_cast<std::size_t>(remaining_);
        std::size_t got = TRY(source_.read(buffer, size));
        if (got == 0) return common::fail("tar: unexpected end of data");
        remaining_ -= got;
        return got;
    }

  private:
    static std::uint64_t paddingOf(std::uint64_t size) { return (blockSize - size % blockSize) % blockSize; }

    // Skips what the caller left of the current entry and its padding.
    Result<> skipRest() {
        std::uint64_t left = remaining_ + padding_;
        char scratch[4096];
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof scratch));
            std::size_t got = TRY(source_.read(scratch, want));
            if (got == 0) return common::fail("short");
            left -= got;
        }
        remaining_ = padding_ = 0;
        return {};
    }

    // Records "<length> <key>=<value>\n"; only path and size matter here.
    static Result<> parsePax(std::string_view data, std::optional<std::string>& path,
                             std::optional<std::uint64_t>& size) {
        while (!data.empty()) {
            std::size_t space = data.find(' ');
            if (space == std::string_view::npos) return common::fail("bad pax");
            auto length = decimal(data.substr(0, space));
            if (!length || *length <= space + 1 || *length > data.size() || data[*length - 1] != '\n')
                return common::fail("bad pax");
            std::string_view record = data.substr(space + 1, *length - space - 2);
            data.remove_prefix(*length);
            std::size_t equals = record.find('=');
            if (equals == std::string_view::npos || equals == 0) return common::fail("bad pax");
            std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
            if (key == "path") {
                path = std::string(value);
            } else if (key == "size") {
                size = decimal(value);
                if (!size) return common::fail("bad pax size");
            }
        }
        return {};
    }

    Reader& source_;
    std::uint64_t remaining_ = 0;
    std::uint64_t padding_ = 0;
};

class ContentReader final : public Reader {
  public:
    explicit ContentReader(TarReader& tar) : tar_(tar) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override { return tar_.readContent(buffer, size); }

  private:
    TarReader& tar_;
};

bool endsWithSlash(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

} // namespace

// A tar.gz is a stream: checking every name and total before writing would
// mean decompressing it twice. Each entry is checked as it comes instead, and
// the callers delete the destination when extraction fails.
Result<> untar(Reader& stream, const std::string& dest, const Limits& limits) {
    GzipReader gzip(stream);
    if (!gzip.start()) return common::fail(notArchive);
    TarReader tar(gzip);
    auto buffer = std::make_unique<char[]>(copyBufferSize);
    std::uint64_t entries = 0;
    std::uint64_t unpacked = 0; // content of every entry so far, skipped ones too: they are decompressed as well
    for (;;) {
        auto next = tar.next();
        if (!next) return common::fail(damaged);
        if (!*next) return {};
        const Header& header = **next;
        if (++entries > limits.entries) return common::fail(tooManyEntriesMessage(limits));
        bool file = header.type == '0' || (header.type == '\0' && !endsWithSlash(header.name));
        bool folder = header.type == '5' || (header.type == '\0' && endsWithSlash(header.name));
        if (file || folder) TRY(checkWindowsName(header.name));
        std::string path = TRY(target(dest, header.name));
        if (file && header.size > maxEntrySize) return common::fail(tooLarge);
        // The size in a tar header is what follows in the stream, not a claim:
        // counting it before the content is read keeps the total exact.
        if (header.content > limits.totalSize - unpacked) return common::fail(tooMuchInTotalMessage(limits));
        unpacked += header.content;
        if (folder) {
            (void)platform::createDirectories(platform::toPath(path), 0755);
        } else if (file) {
            (void)platform::createDirectories(platform::toPath(paths::parent(path)), 0755);
            ContentReader content(tar);
            unsigned perm = (header.mode & 0111) ? 0755 : 0644;
            TRY(writeFile(path, content, perm, std::span<char>(buffer.get(), copyBufferSize)));
        }
        // Links, devices, FIFOs and the rest are never created.
    }
}

} // namespace archive
