// Writers for test archives. They follow the formats closely enough for any
// reader, and bend them where a test asks.

#include "archive_builder.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace archivetest {

namespace {

// Low byte first, as zip wants its numbers, whatever the byte order of the machine. Bits above the
// sixteenth are dropped without an error.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// Two halves, the low one first: 0x04034b50 comes out as the bytes 50 4B 03 04, the "PK" that
// opens a local header.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Compresses in one call for build(). The negative window bits leave out zlib's header and
// checksum, since a zip entry holds the bare deflate stream and carries its CRC in the headers.
std::string rawDeflate(const std::string& data) {
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // deflateBound gives the worst case for this stream, so one Z_FINISH call can end it. Any
    // result but Z_STREAM_END is treated as a failure, and the spare bytes are cut off afterwards.
    std::string out(deflateBound(&s, data.size()) + 16, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

} // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string data, unsigned mode) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    // A Unix host keeps its mode in the upper 16 bits, file type included: 0100000 marks a regular
    // file, so mode 0644 gives 0x81A40000.
    e.externalAttributes = (0100000u | mode) << 16;
    return add(std::move(e));
}

ZipBuilder& ZipBuilder::stored(std::string name, std::string data, unsigned mode) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = 0;
    e.externalAttributes = (0100000u | mode) << 16;
    return add(std::move(e));
}

// Adds an entry without data. The name goes in as given: no trailing slash is appended.
ZipBuilder& ZipBuilder::folder(std::string name) {
    ZipEntry e;
    e.name = std::move(name);
    e.method = 0;
    // The type appears twice: 040755 in the upper half for Unix readers, and 0x10, the DOS
    // directory bit, in the low byte.
    e.externalAttributes = (0040755u << 16) | 0x10;
    return add(std::move(e));
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target) {
    ZipEntry e;
    e.name = std::move(name);
    // A zip symlink is an entry whose content is the target path; the 0120000 type bits in the
    // attributes are what make it a link.
    e.data = std::move(target);
    e.method = 0;
    e.externalAttributes = 0120777u << 16;
    return add(std::move(e));
}

ZipBuilder& ZipBuilder::dosFile(std::string name, std::string data, std::uint8_t attributes, std::uint8_t host) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.host = host;
    // Just the low byte is set. The upper half stays zero, so no Unix mode is recorded.
    e.externalAttributes = attributes;
    return add(std::move(e));
}

// The other entry methods end here. The position in entries_ is the index that a later entry's
// sharesDataOf names, so the order of calls matters.
ZipBuilder& ZipBuilder::add(ZipEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::zip64(bool on) {
    zip64_ = on;
    return *this;
}

ZipBuilder& ZipBuilder::prefix(std::string bytes) {
    prefix_ = std::move(bytes);
    return *this;
}

ZipBuilder& ZipBuilder::reversedDirectory() {
    reversed_ = true;
    return *this;
}

std::string ZipBuilder::build() const {
    std::string out = prefix_;
    std::vector<std::string> records;
    // Offsets count from the end of the prefix, not from the start of the file: behind a 100-byte
    // prefix the first entry still has offset 0.
    const std::uint64_t base = prefix_.size();
    struct Written {
        std::uint64_t offset, compressed;
    };
    // Runs parallel to entries_. An entry that shares data looks up its owner's offset here, so
    // the owner must come earlier; at() throws for an index not yet written.
    std::vector<Written> written;
    for (const ZipEntry& own : entries_) {
        // `e` supplies what describes the content (data, method, flags, CRC, size), `own` what
        // belongs to this directory record (name, host, attributes, declared compressed size).
        // They are the same entry unless data is shared.
        const ZipEntry& e = own.sharesDataOf ? entries_.at(*own.sharesDataOf) : own;
        // Only method 8 compresses. Another number goes into the headers as it is, over unchanged
        // data.
        std::string body = e.method == 8 ? rawDeflate(e.data) : e.data;
        std::uint32_t crc = e.crc ? *e.crc
                                  : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                     static_cast<uInt>(e.data.size())));
        std::uint64_t size = e.declaredSize ? *e.declaredSize : e.data.size();
        // Must be taken before the local header is appended, while the end of `out` is still where
        // that header will begin.
        std::uint64_t offset = own.sharesDataOf ? written.at(*own.sharesDataOf).offset : out.size() - base;
        std::uint64_t compressed = own.declaredCompressedSize ? *own.declaredCompressedSize : body.size();
        written.push_back({offset, compressed});
        // 0xFFFFFFFF in a 32-bit field means "look in the ZIP64 extra", so a size of that value
        // can't be written plainly either. A large declaredSize is therefore enough to switch one
        // entry to ZIP64.
        bool big = zip64_ || size >= 0xFFFFFFFFu;
        // Version 4.5 of the format is needed for ZIP64, 2.0 for deflate.
        std::uint16_t version = big ? 45 : 20;

        std::string localExtra;
        // Field id 1, then a length of 16 for two 8-byte values, the uncompressed size first. The
        // real body size is used here; a false compressed size shows up only in the directory.
        if (big) {
            put16(localExtra, 1);
            put16(localExtra, 16);
            put64(localExtra, size);
            put64(localExtra, body.size());
        }
        if (!own.sharesDataOf) {
            put32(out, 0x04034b50);
            put16(out, version);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0); // time, date
            put32(out, crc);
            put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(body.size()));
            put32(out, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
            put16(out, static_cast<std::uint32_t>(e.name.size()));
            put16(out, static_cast<std::uint32_t>(localExtra.size()));
            out += e.name;
            out += localExtra;
            out += body;
        }

        std::string centralExtra;
        // The directory's field also carries the offset, hence 24 bytes. The order is fixed, and
        // all three matching 32-bit fields below are set to all ones.
        if (big) {
            put16(centralExtra, 1);
            put16(centralExtra, 24);
            put64(centralExtra, size);
            put64(centralExtra, compressed);
            put64(centralExtra, offset);
        }
        std::string& directory = records.emplace_back();
        put32(directory, 0x02014b50);
        // Host in the high byte, version in the low one: Unix (3) with version 20 gives 0x0314.
        put16(directory, static_cast<std::uint32_t>(own.host) << 8 | version);
        put16(directory, version);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(compressed));
        put32(directory, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
        put16(directory, static_cast<std::uint32_t>(own.name.size()));
        put16(directory, static_cast<std::uint32_t>(centralExtra.size()));
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, own.externalAttributes);
        put32(directory, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
        directory += own.name;
        directory += centralExtra;
    }
    // Each record already holds its final offset, so the order can change without touching the
    // local headers.
    if (reversed_) std::reverse(records.begin(), records.end());
    std::string directory;
    for (const std::string& record : records)
        directory += record;
    std::uint64_t directoryOffset = out.size() - base;
    out += directory;
    // Depends on zip64_ alone: an entry that became ZIP64 through its size does not bring these
    // archive-wide records with it.
    if (zip64_) {
        std::uint64_t recordOffset = out.size() - base;
        put32(out, 0x06064b50);
        // Counts the bytes that follow this field: two versions (4), two disk numbers (8) and four
        // 64-bit values (32) make 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries_.size());
        put64(out, entries_.size());
        put64(out, directory.size());
        put64(out, directoryOffset);
        // The locator, directly before the end record, leads a reader back to the ZIP64 record
        // above.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // With ZIP64 on, the all-ones values send the reader to the record above for the real numbers.
    put16(out, zip64_ ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
    put16(out, zip64_ ? 0xFFFF : static_cast<std::uint32_t>(entries_.size()));
    put32(out, zip64_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
    put32(out, zip64_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directoryOffset));
    put16(out, 0);
    return out;
}

TarBuilder& TarBuilder::file(const std::string& name, const std::string& data, unsigned mode) {
    return entry('0', name, data, mode);
}
TarBuilder& TarBuilder::folder(const std::string& name) { return entry('5', name, "", 0755); }
TarBuilder& TarBuilder::symlink(const std::string& name, const std::string& target) {
    return entry('2', name, "", 0777, target);
}
TarBuilder& TarBuilder::hardlink(const std::string& name, const std::string& target) {
    return entry('1', name, "", 0644, target);
}

TarBuilder& TarBuilder::pax(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string data;
    for (const auto& [key, value] : records) {
        std::string body = " " + key + "=" + value + "\n";
        // The length counts its own digits.
        std::size_t length = body.size() + 1;
        // Starts at the smallest possible length and grows until it fits. For path=ab the body has
        // 9 bytes: 10 fails because two digits plus 9 make 11, then 11 matches, giving "11
        // path=ab\n".
        while (std::to_string(length).size() + body.size() != length)
            ++length;
        data += std::to_string(length) + body;
    }
    return entry('x', "PaxHeaders/entry", data);
}

// The full name travels as the data of this entry, with a closing NUL that counts in its size. The
// entry it names must be added next, by a separate call.
TarBuilder& TarBuilder::gnuLongName(const std::string& name) {
    return entry('L', "././@LongLink", name + std::string(1, '\0'));
}
TarBuilder& TarBuilder::gnuLongLink(const std::string& target) {
    return entry('K', "././@LongLink", target + std::string(1, '\0'));
}

// Writes one 512-byte header, the data and its padding. The checksum covers the whole header, so
// every other field must be in place before it is summed.
TarBuilder& TarBuilder::entry(char type, const std::string& name, const std::string& data, unsigned mode,
                              const std::string& link, const std::string& prefix,
                              std::optional<std::uint64_t> sizeField) {
    char block[512] = {};
    // A name of 100 bytes or more fills the field with no closing NUL, which ustar permits.
    std::memcpy(block, name.data(), std::min<std::size_t>(name.size(), 100));
    // Seven octal digits and a NUL: 0644 becomes "0000644". The file type is not part of it; that
    // is the byte at 156.
    std::snprintf(block + 100, 8, "%07o", mode & 07777);
    std::snprintf(block + 108, 8, "%07o", 1000u);
    std::snprintf(block + 116, 8, "%07o", 1000u);
    // A given sizeField changes the header alone. The data and padding below still follow the real
    // length.
    std::uint64_t size = sizeField ? *sizeField : data.size();
    if (size < 077777777777ull) {
        std::snprintf(block + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    } else {
        // GNU base-256 for sizes beyond octal's eleven digits.
        block[124] = static_cast<char>(0x80);
        // Big-endian, lowest byte at 135: for 2^33 the single nonzero byte is a 2 at 131. Bytes
        // 125 to 127 stay zero from the initialisation.
        for (int i = 0; i < 8; ++i)
            block[135 - i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    std::snprintf(block + 136, 12, "%011o", 0u);
    block[156] = type;
    std::memcpy(block + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    // The literal is split because "\000" in one piece would be read as a single octal escape and
    // swallow the version digits.
    std::memcpy(block + 257,
                "ustar\0"
                "00",
                8);
    std::memcpy(block + 265, "user", 4);
    std::memcpy(block + 297, "group", 5);
    std::memcpy(block + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    // By the tar rule the checksum field counts as eight spaces while the sum is taken.
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    // Unsigned, so that a byte such as 0x80 adds 128 and not -128 where char is signed. The
    // largest sum, 512 * 255, is 0377000 and fits the six digits.
    for (unsigned char c : block)
        sum += c;
    std::snprintf(block + 148, 8, "%06o", sum);
    block[155] = ' ';
    out_.append(block, sizeof block);
    out_ += data;
    // 700 bytes of data need 324 of padding. The outer remainder turns a full 512 into 0 when the
    // data already ends on a block.
    out_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
}

TarBuilder& TarBuilder::raw(const std::string& bytes) {
    out_ += bytes;
    return *this;
}

std::string TarBuilder::build(bool endMarker) const {
    std::string out = out_;
    if (endMarker) out.append(1024, '\0');
    return out;
}

std::string gzip(const std::string& data, int level) {
    z_stream s{};
    // Adding 16 to the window bits makes zlib write the gzip header and trailer itself.
    if (deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip");
    std::string out(deflateBound(&s, data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("gzip");
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string sampleText(std::size_t size, std::uint32_t seed) {
    static const char* const words[] = {"install", "update", "folder",   "catalog", "version", "program", "archive",
                                        "window",  "lorvex", "shortcut", "entry",   "stream",  "buffer",  "checksum"};
    // The product wraps at 32 bits by design of unsigned arithmetic. Adding 1 makes seed 0 start
    // from state 1; a xorshift state of 0 would stay 0.
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string out;
    out.reserve(size + 32);
    while (out.size() < size) {
        std::uint32_t r = next();
        // One draw decides everything about a piece: of the eight remainders one gives a number,
        // one six noise bytes and six a word. Bit 8 of the same draw picks the separator.
        switch (r % 8) {
        case 0:
            out += std::to_string(r % 100000);
            break;
        case 1:
            for (int i = 0; i < 6; ++i)
                out += static_cast<char>(next() & 0xFF); // noise
            break;
        default:
            out += words[r % (sizeof words / sizeof *words)];
        }
        out += (r & 0x100) ? ' ' : '\n';
    }
    // The last piece may run past the end, so it is cut to the exact size.
    out.resize(size);
    return out;
}

} // namespace archivetest
