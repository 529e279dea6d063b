/*
 * Converts single hexadecimal digits to numbers and bytes to digit pairs, with toHex calling
 * appendHex for each byte in memory order.
 */
#include "hex.hpp"

namespace common {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, unsigned char byte, HexCase letters) {
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // The shift keeps the high four bits, the mask the low four: 0x3C gives indexes 3 and 12,
    // hence "3c".
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

std::string toHex(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i)
        appendHex(text, bytes[i]);
    return text;
}

} // namespace common
