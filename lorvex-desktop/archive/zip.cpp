// Our zip reader: the central directory (with ZIP64), stored and deflated
// entries streamed through zlib, and the CRC-32 of each entry checked when its
// content ends.

#include "zip.hpp"

#include <algorithm>

namespace archive::zip {

using platform::File;

namespace {

// Signatures are compared after little-endian decoding, so 0x04034b50 matches the file bytes 50 4b
// 03 04, which begin with "PK".
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t locator64Signature = 0x07064b50;

// Lengths of the fixed part of each record, without the name, extra field and comment that may
// follow. The bounds checks below use them before any field is decoded.
constexpr std::size_t endSize = 22;
constexpr std::size_t locator64Size = 20;
constexpr std::size_t end64Size = 56;
constexpr std::size_t centralSize = 46;
constexpr std::size_t localSize = 30;

enum Host : std::uint8_t { hostFat = 0, hostUnix = 3, hostNtfs = 10, hostNtfsAlt = 11, hostVfat = 14, hostMac = 19 };

constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift: a plain byte promotes to int, and one of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

bool unixHost(const Entry& entry) { return entry.host == hostUnix || entry.host == hostMac; }
bool dosHost(const Entry& entry) {
    return entry.host == hostFat || entry.host == hostNtfs || entry.host == hostNtfsAlt || entry.host == hostVfat;
}
// Unix hosts keep the mode in the upper half of the attributes: 0x81ED0000 gives 0x81ED, octal
// 100755, a regular file. Other hosts give 0, which matches neither a file type nor an execute
// bit.
std::uint32_t unixMode(const Entry& entry) { return unixHost(entry) ? entry.externalAttributes >> 16 : 0; }

// Reads exactly `size` bytes at `offset`, or fails.
Result<> readAt(File& file, std::uint64_t offset, void* buffer, std::size_t size) {
    TRY(file.seek(offset));
    auto* out = static_cast<char*>(buffer);
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so this goes on until the buffer is full; zero
    // bytes means that the file has ended too early.
    while (have < size) {
        std::size_t got = TRY(file.read(out + have, size - have));
        if (got == 0) return common::fail("unexpected end of file");
        have += got;
    }
    return {};
}

// Sizes and offsets that don't fit 32 bits live in the ZIP64 extra field,
// in this order, present only for the fields set to all ones.
Result<> readZip64Extra(Entry& entry, const unsigned char* extra, std::size_t length) {
    // Decided from the 32-bit values before any of them is replaced below. An entry with none of
    // the three at all ones needs no extra field, and whatever it carries is ignored.
    bool needSize = entry.size == 0xFFFFFFFF;
    bool needCompressed = entry.compressedSize == 0xFFFFFFFF;
    bool needOffset = entry.localOffset == 0xFFFFFFFF;
    if (!needSize && !needCompressed && !needOffset) return {};
    std::size_t at = 0;
    // `at` never passes `length`, because each step forward is checked first, so the subtraction
    // can't wrap.
    while (length - at >= 4) {
        std::uint16_t id = le16(extra + at), size = le16(extra + at + 2);
        at += 4;
        if (length - at < size) break;
        if (id == 0x0001) {
            const unsigned char* field = extra + at;
            std::size_t left = size;
            auto take = [&](std::uint64_t& value) -> bool {
                if (left < 8) return false;
                value = le64(field);
                field += 8;
                left -= 8;
                return true;
            };
            // Fields that aren't needed take no room. If only the offset is all ones, the first 8
            // bytes are the offset, not the size. A block too short for a needed field leaves the
            // loop and ends in the error below.
            if (needSize && !take(entry.size)) break;
            if (needCompressed && !take(entry.compressedSize)) break;
            if (needOffset && !take(entry.localOffset)) break;
            return {};
        }
        at += size;
    }
    return common::fail("missing zip64 field");
}

} // namespace

bool Entry::isFolder() const {
    // Some Windows tools end folder names with "\"; no file can have such a name.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
    // The top four bits of the 16-bit mode hold the file type; the permission bits must be masked
    // off before comparing.
    if (unixHost(*this)) return (unixMode(*this) & 0170000) == 0040000;
    if (dosHost(*this)) return (externalAttributes & 0x10) != 0;
    return false;
}

bool Entry::isSymlink() const { return (unixMode(*this) & 0170000) == 0120000; }

bool Entry::isExecutable() const {
    if (unixMode(*this) & 0111) return true;
    // Without this, the start position for `substr` would wrap around for a shorter name and the
    // call would throw.
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ending == ".exe";
}

Result<Directory> readDirectory(File& file, std::uint64_t maxEntries) {
    Directory result;
    result.fileSize = TRY(file.size());
    const std::uint64_t fileSize = result.fileSize;

    // The end record sits in the last 22 bytes plus a comment of up to 64 KiB.
    std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, endSize + 65535));
    // Also keeps `tailSize - endSize` below from wrapping.
    if (tailSize < endSize) return common::fail("too short");
    std::uint64_t tailStart = fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    TRY(readAt(file, tailStart, tail.data(), tailSize));

    // Starts one past the last place where a whole end record fits, since the loop condition
    // decrements before the body runs. Searching backwards finds the record nearest the end of the
    // file. With a tail of exactly 22 bytes, only position 0 is tried.
    std::size_t at = tailSize - endSize + 1;
    const unsigned char* end = nullptr;
    while (at-- > 0) {
        const unsigned char* p = tail.data() + at;
        // The signature can also turn up by chance inside a comment, so the comment length
        // recorded at the candidate must fit in the tail too.
        if (le32(p) == endSignature && at + endSize + le16(p + 20) <= tailSize) {
            end = p;
            break;
        }
    }
    if (!end) return common::fail("no end record");
    std::uint64_t endOffset = tailStart + at;
    std::uint64_t count = le16(end + 10);
    std::uint64_t directorySize = le32(end + 12);
    std::uint64_t directoryOffset = le32(end + 16);
    std::uint64_t directoryEnd = endOffset;

    // Remembers that the count came from a 64-bit field. The check at the end then wants an exact
    // match; otherwise it compares the low 16 bits, so 65,537 entries pass with a recorded count
    // of 1.
    bool zip64 = false;
    if ((count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) &&
        endOffset >= locator64Size) {
        unsigned char locator[locator64Size];
        TRY(readAt(file, endOffset - locator64Size, locator, sizeof locator));
        // Without a locator right before the end record, the values are taken as they stand: an
        // archive may really have 65,535 entries.
        if (le32(locator) == locator64Signature) {
            std::uint64_t recordOffset = le64(locator + 8);
            if (recordOffset > fileSize || fileSize - recordOffset < end64Size) return common::fail("bad zip64");
            unsigned char record[end64Size];
            TRY(readAt(file, recordOffset, record, sizeof record));
            if (le32(record) != end64Signature) return common::fail("bad zip64");
            count = le64(record + 32);
            directorySize = le64(record + 40);
            directoryOffset = le64(record + 48);
            // The ZIP64 record lies between the directory and the end record, so the directory has
            // to end where that record begins.
            directoryEnd = recordOffset;
            zip64 = true;
        }
    }

    // Data put before the archive (a self-extracting stub) shifts every offset.
    if (directorySize > directoryEnd) return common::fail("bad directory size");
    // The start is worked out backwards from the end, and its distance from the recorded offset is
    // the shift. With an end at 1500, a size of 300 and a recorded offset of 1000, the directory
    // starts at 1200 and the base is 200.
    std::uint64_t start = directoryEnd - directorySize;
    if (start < directoryOffset) return common::fail("bad directory offset");
    result.baseOffset = start - directoryOffset;
    result.directoryStart = start;
    // Every record takes at least 46 bytes, so a 460-byte directory can hold no more than 10. This
    // keeps a made-up count from driving the `reserve` below.
    if (count > directorySize / centralSize) return common::fail("bad entry count");
    // Returned as a success with a flag, not as an error, so the caller can tell a zip with too
    // many entries from a file that isn't a zip. The directory hasn't been loaded yet at this
    // point.
    if (count > maxEntries) {
        result.tooManyEntries = true;
        return result;
    }

    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (directorySize > 0) TRY(readAt(file, start, directory.data(), directory.size()));
    std::vector<Entry>& entries = result.entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    // Stops at the first bytes that aren't a central record. The size is tested first, so nothing
    // is indexed in an empty or used-up buffer.
    while (directory.size() - pos >= centralSize && le32(&directory[pos]) == centralSignature) {
        const unsigned char* p = &directory[pos];
        std::size_t nameLength = le16(p + 28), extraLength = le16(p + 30), commentLength = le16(p + 32);
        std::size_t recordSize = centralSize + nameLength + extraLength + commentLength;
        if (directory.size() - pos < recordSize) return common::fail("truncated directory");
        Entry entry;
        entry.host = static_cast<std::uint8_t>(le16(p + 4) >> 8);
        entry.flags = le16(p + 8);
        entry.method = le16(p + 10);
        entry.crc = le32(p + 16);
        entry.compressedSize = le32(p + 20);
        entry.size = le32(p + 24);
        entry.externalAttributes = le32(p + 38);
        entry.localOffset = le32(p + 42);
        entry.name.assign(reinterpret_cast<const char*>(p + centralSize), nameLength);
        TRY(readZip64Extra(entry, p + centralSize + nameLength, extraLength));
        // The count in the end record may have wrapped: count again here.
        if (entries.size() == maxEntries) {
            result.entries.clear();
            result.tooManyEntries = true;
            return result;
        }
        entries.push_back(std::move(entry));
        pos += recordSize;
    }
    // Old writers wrap the 16-bit count beyond 65,535 entries.
    if (entries.size() != count && (zip64 || (entries.size() & 0xFFFF) != count))
        return common::fail("entry count mismatch");
    return result;
}

Result<> locateData(File& file, Directory& directory) {
    std::vector<Entry>& entries = directory.entries;
    // Indices are sorted instead of the entries, whose central directory order the extraction
    // relies on.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].localOffset < entries[b].localOffset; });

    // In file order, each entry must begin where the one before has ended.
    std::uint64_t taken = directory.baseOffset;
    for (std::size_t i : order) {
        Entry& entry = entries[i];
        // A huge ZIP64 offset can wrap this sum; the result is then smaller than `localOffset`,
        // which the next check catches.
        std::uint64_t offset = directory.baseOffset + entry.localOffset;
        if (offset < entry.localOffset || offset > directory.directoryStart ||
            directory.directoryStart - offset < localSize)
            return common::fail("zip: the local header of " + entry.name + " lies outside the entries");
        // `taken` is the end of the previous entry's content. If that entry starts at 0 with a
        // 5-byte name, no extra field and 100 bytes of content, it ends at 135, and a next offset
        // of 134 fails. A gap is accepted, such as one holding a data descriptor.
        if (offset < taken) return common::fail("zip: " + entry.name + " overlaps another entry");
        unsigned char header[localSize];
        TRY(readAt(file, offset, header, sizeof header));
        if (le32(header) != localSignature) return common::fail("zip: invalid local header for " + entry.name);
        // The name and extra lengths come from the local header, because they may differ from
        // those in the central directory.
        std::uint64_t dataOffset = offset + localSize + le16(header + 26) + le16(header + 28);
        if (dataOffset > directory.directoryStart || directory.directoryStart - dataOffset < entry.compressedSize)
            return common::fail("zip: " + entry.name + " overlaps the central directory");
        // At least 30, since a local header comes before it, so `open` can take 0 to mean that the
        // entry was never located.
        entry.dataOffset = dataOffset;
        taken = dataOffset + entry.compressedSize;
    }
    return {};
}

// Only a reference to the directory is kept, so it must outlive the cursor.
Cursor::Cursor(File file, const Directory& directory)
    : file_(std::move(file)), directory_(directory), input_(std::make_unique<char[]>(copyBufferSize)) {}

Cursor::~Cursor() {
    if (inflateReady_) inflateEnd(&stream_);
}

Result<z_stream*> Cursor::inflater() {
    if (!inflateReady_) {
        stream_ = z_stream{};
        // Negative window bits select raw deflate: zip content has no zlib header or trailer.
        // Later entries only reset the state, which keeps its memory.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return common::fail("zip: out of memory");
        inflateReady_ = true;
    } else if (inflateReset(&stream_) != Z_OK) {
        return common::fail("zip: out of memory");
    }
    return &stream_;
}

Result<> EntryReader::open() {
    const std::string& name = entry_.name;
    if (entry_.flags & 0x1) return common::fail("zip: " + name + " is encrypted");
    if (entry_.method != methodStored && entry_.method != methodDeflated)
        return common::fail("zip: unsupported compression method " + std::to_string(entry_.method) + " for " + name);
    const Directory& directory = cursor_.directory_;
    std::uint64_t dataOffset = entry_.dataOffset;
    if (dataOffset == 0 || dataOffset > directory.fileSize || directory.fileSize - dataOffset < entry_.compressedSize)
        return common::fail("zip: data of " + name + " lies beyond the end of the file");
    // Entries share the cursor's handle, so its position is wherever the last read left it.
    TRY(cursor_.file_.seek(dataOffset));
    compressedLeft_ = entry_.compressedSize;
    if (entry_.method == methodDeflated) {
        stream_ = TRY(cursor_.inflater());
        // Resetting inflate doesn't drop unread input. Bytes left over from the previous entry
        // would otherwise be decoded as the start of this one.
        stream_->avail_in = 0;
    }
    return {};
}

Result<std::size_t> EntryReader::read(char* buffer, std::size_t size) {
    // zlib counts output in a `uInt`, which a larger size might not fit. `size` must not be 0, as
    // a result of 0 bytes is taken below for the end of the content.
    if (size > (1u << 30)) size = 1u << 30;
    std::size_t got = stream_ ? TRY(inflateInto(buffer, size)) : TRY(readStored(buffer, size));
    if (got > 0) {
        crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer), got);
        produced_ += got;
        // Checked before the chunk is handed over, so the caller never gets more than the recorded
        // size. With 100 recorded and 64 already produced, another 64 makes 128 and fails.
        if (produced_ > entry_.size) return common::fail("zip: " + entry_.name + " is longer than recorded");
        return got;
    }
    // Length and checksum are settled only here, so a caller has to read until it gets 0 before it
    // can rely on what it received.
    if (produced_ != entry_.size) return common::fail("zip: " + entry_.name + " is shorter than recorded");
    if (crc_ != entry_.crc) return common::fail("zip: checksum error in " + entry_.name);
    return std::size_t{0};
}

Result<std::size_t> EntryReader::readStored(char* buffer, std::size_t size) {
    std::size_t have = 0;
    while (have < size && compressedLeft_ > 0) {
        // Capped by what is left of this entry, or the read would run on into the bytes that
        // follow it.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - have, compressedLeft_));
        std::size_t got = TRY(cursor_.file_.read(buffer + have, want));
        if (got == 0) return common::fail("zip: unexpected end of data in " + entry_.name);
        compressedLeft_ -= got;
        have += got;
    }
    return have;
}

// Runs inflate until `buffer` is full or the stream ends: full buffers mean
// fewer, larger writes into the file.
Result<std::size_t> EntryReader::inflateInto(char* buffer, std::size_t size) {
    // Only the output side is set anew on each call. Input not yet consumed stays in the cursor's
    // buffer, with `next_in` and `avail_in` carrying over to the next call.
    stream_->next_out = reinterpret_cast<Bytef*>(buffer);
    stream_->avail_out = static_cast<uInt>(size);
    char* input = cursor_.input_.get();
    while (!ended_ && stream_->avail_out > 0) {
        if (stream_->avail_in == 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(copyBufferSize, compressedLeft_));
            // The entry's compressed bytes are used up but the deflate stream hasn't reached its
            // end marker.
            if (want == 0) return common::fail("zip: unexpected end of data in " + entry_.name);
            std::size_t got = TRY(cursor_.file_.read(input, want));
            if (got == 0) return common::fail("zip: unexpected end of data in " + entry_.name);
            compressedLeft_ -= got;
            stream_->next_in = reinterpret_cast<Bytef*>(input);
            stream_->avail_in = static_cast<uInt>(got);
        }
        int status = inflate(stream_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended_ = true;
        } else if (status == Z_BUF_ERROR && stream_->avail_in != 0) {
            // There was both input and room for output, yet inflate made no progress. With the
            // input used up, the same status only asks for more, and the loop refills.
            return common::fail("zip: invalid compressed data in " + entry_.name);
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            // zlib doesn't set a message for every status, so the number stands in for it.
            std::string detail = stream_->msg ? stream_->msg : "error " + std::to_string(status);
            return common::fail("zip: invalid compressed data in " + entry_.name + ": " + detail);
        }
    }
    // What wasn't left free was written: 65,536 with 536 still free gives 65,000. Once the stream
    // has ended, a further call skips the loop and returns 0, which `read` takes as the end.
    return size - stream_->avail_out;
}

} // namespace archive::zip
