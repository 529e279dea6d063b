// Reading keys and signatures: the formats are fixed, so both builds read
// them with the same code and refuse the same inputs.

#include "signature.hpp"

#include <algorithm>
#include <optional>

namespace platform {

namespace {

// SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, up to the BIT
// STRING that holds the 65-byte point: every P-256 key in this form starts so.
constexpr std::uint8_t p256InfoPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with its padding; line breaks and blanks are skipped.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t padding = 0;
    std::size_t symbols = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        int value = base64Value(c);
        if (value < 0 || padding > 0) return std::nullopt;
        ++symbols;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xff);
        }
    }
    if (symbols % 4 != 0 || padding > 2) return std::nullopt;
    return out;
}

// The body of the PEM block that begins at `begin` ("-----BEGIN LABEL-----"),
// and where the text after its end line starts.
struct Block {
    std::string label;
    std::string_view body;
    std::size_t next = std::string_view::npos;
};

std::optional<Block> nextBlock(std::string_view pem, std::size_t from) {
    static constexpr std::string_view begin = "-----BEGIN ";
    static constexpr std::string_view dashes = "-----";
    std::size_t at = pem.find(begin, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t labelAt = at + begin.size();
    std::size_t labelEnd = pem.find(dashes, labelAt);
    if (labelEnd == std::string_view::npos) return Block{};
    Block block;
    block.label = std::string(pem.substr(labelAt, labelEnd - labelAt));
    std::string end = "-----END " + block.label + "-----";
    std::size_t bodyAt = labelEnd + dashes.size();
    std::size_t endAt = pem.find(end, bodyAt);
    if (endAt == std::string_view::npos) return block; // no end: next stays npos
    block.body = pem.substr(bodyAt, endAt - bodyAt);
    block.next = endAt + end.size();
    return block;
}

// One INTEGER of a signature, as 32 big-endian bytes at `out`.
bool readNumber(std::string_view der, std::size_t& at, std::uint8_t* out) {
    if (at + 2 > der.size() || static_cast<std::uint8_t>(der[at]) != 0x02) return false;
    std::size_t length = static_cast<std::uint8_t>(der[at + 1]);
    at += 2;
    if (length == 0 || length > 33 || at + length > der.size()) return false;
    std::string_view bytes = der.substr(at, length);
    at += length;
    auto first = static_cast<std::uint8_t>(bytes[0]);
    if (first & 0x80) return false; // negative
    if (first == 0 && length > 1) {
        // A leading zero only where the next byte would read as negative.
        if (!(static_cast<std::uint8_t>(bytes[1]) & 0x80)) return false;
        bytes.remove_prefix(1);
    }
    if (bytes.size() > 32) return false;
    std::fill(out, out + 32, 0);
    std::copy(bytes.begin(), bytes.end(), out + (32 - bytes.size()));
    return std::any_of(out, out + 32, [](std::uint8_t b) { return b != 0; });
}

void appendNumber(std::string& out, const std::uint8_t* number) {
    std::size_t skip = 0;
    while (skip < 31 && number[skip] == 0)
        ++skip;
    bool pad = (number[skip] & 0x80) != 0;
    out += '\x02';
    out += static_cast<char>(32 - skip + (pad ? 1 : 0));
    if (pad) out += '\0';
    out.append(reinterpret_cast<const char*>(number + skip), 32 - skip);
}

} // namespace

Result<std::vector<PublicKey>> readPublicKeys(std::string_view pem) {
    std::vector<PublicKey> keys;
    std::size_t from = 0;
    while (auto block = nextBlock(pem, from)) {
        if (block->next == std::string_view::npos) return common::fail("a PEM block has no end line");
        from = block->next;
        if (block->label.find("PRIVATE") != std::string::npos)
            return common::fail("it holds a private key; only public keys may be built into the program");
        if (block->label != "PUBLIC KEY") continue;
        auto der = base64Decode(block->body);
        if (!der) return common::fail("a public key is not valid Base64");
        std::string_view prefix(reinterpret_cast<const char*>(p256InfoPrefix), sizeof p256InfoPrefix);
        if (der->size() != sizeof p256InfoPrefix + 65 || der->compare(0, prefix.size(), prefix) != 0 ||
            (*der)[prefix.size()] != '\x04')
            return common::fail("a public key is not an ECDSA P-256 key with an uncompressed point");
        PublicKey& key = keys.emplace_back();
        std::copy(der->begin() + static_cast<std::ptrdiff_t>(prefix.size()), der->end(), key.begin());
    }
    if (keys.empty()) return common::fail("it holds no \"PUBLIC KEY\" block");
    return keys;
}

std::string publicKeyInfo(const PublicKey& key) {
    std::string der(reinterpret_cast<const char*>(p256InfoPrefix), sizeof p256InfoPrefix);
    der.append(reinterpret_cast<const char*>(key.data()), key.size());
    return der;
}

Result<Signature> readSignature(std::string_view der) {
    // At most 2 + 2 * 35 bytes, so the SEQUENCE always has a one-byte length.
    if (der.size() < 2 || der.size() > 129 || static_cast<std::uint8_t>(der[0]) != 0x30 ||
        static_cast<std::uint8_t>(der[1]) != der.size() - 2)
        return common::fail("the signature is not a DER ECDSA signature");
    Signature signature{};
    std::size_t at = 2;
    if (!readNumber(der, at, signature.data()) || !readNumber(der, at, signature.data() + 32) || at != der.size())
        return common::fail("the signature is not a DER ECDSA signature");
    return signature;
}

std::string encodeSignature(const Signature& signature) {
    std::string numbers;
    appendNumber(numbers, signature.data());
    appendNumber(numbers, signature.data() + 32);
    std::string der = "\x30";
    der += static_cast<char>(numbers.size());
    return der + numbers;
}

} // namespace platform
