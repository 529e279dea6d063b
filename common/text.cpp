// Reading UTF-8 from outside and making it fit for log lines and messages.

#include "text.hpp"

namespace common {

char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return lead < 0x80 ? lead : 0xFFFD;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// printable() with each kept code point counting `weight(cp)` towards the limit.
template <class Weight> std::string printableWithin(std::string_view text, std::size_t limit, Weight weight) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = nextCodePoint(text, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
        if (kept + weight(cp) > limit) {
            out += "...";
            break;
        }
        appendUtf8(out, cp);
        kept += weight(cp);
    }
    return out;
}

} // namespace

std::string printable(std::string_view text, std::size_t limit) {
    return printableWithin(text, limit, [](char32_t) { return std::size_t{1}; });
}

std::string printableUtf16(std::string_view text, std::size_t limit) {
    return printableWithin(text, limit, [](char32_t cp) { return std::size_t{cp >= 0x10000 ? 2u : 1u}; });
}

} // namespace common
