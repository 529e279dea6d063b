// Lower-casing of the scripts that app names are commonly written in; enough
// to match a program file to its app's folder name and to compare folder paths.

#include "text_case.hpp"

#include <cstdint>

#include "text.hpp"

namespace common {
namespace {

char32_t lowerCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;             // À..Þ, not ×
    if (c >= 0x100 && c <= 0x137) return c | 1;               // Ā..ķ: even upper, odd lower
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c; // Ĺ..ň: odd upper
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF; // Ÿ
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32; // Greek capitals
    if (c >= 0x400 && c <= 0x40F) return c + 80;               // Ѐ..Џ
    if (c >= 0x410 && c <= 0x42F) return c + 32;               // А..Я
    return c;
}

} // namespace

std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : static_cast<char>(byte);
            ++i;
            continue;
        }
        // Only two-byte sequences hold letters that change here; everything
        // else is copied as it is.
        if ((byte & 0xE0) == 0xC0 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
            byte >= 0xC2) {
            char32_t c = (char32_t(byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            appendUtf8(out, lowerCodePoint(c));
            i += 2;
            continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return lowerCase(a) == lowerCase(b); }

} // namespace common
