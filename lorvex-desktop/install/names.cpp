// Folder and file names made from catalog texts.

#include "names.hpp"

#include <cstdint>
#include <string_view>

namespace install {

namespace {

// Decodes one code point at `i` and advances; an invalid byte is U+FFFD, so
// that a name never carries broken UTF-8 onto the disk.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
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

// Unicode White_Space; control characters are already gone when this runs.
bool isSpace(char32_t cp) {
    switch (cp) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool isForbidden(char32_t cp) {
    if (cp < 0x20) return true;
    switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string folderName(const catalog::DesktopApp& app) {
    std::u32string kept;
    for (std::size_t i = 0; i < app.Name.size();) {
        char32_t cp = nextCodePoint(app.Name, i);
        if (!isForbidden(cp)) kept += cp;
    }
    std::size_t begin = 0, end = kept.size();
    while (begin < end && isSpace(kept[begin]))
        ++begin;
    while (end > begin && isSpace(kept[end - 1]))
        --end;
    while (begin < end && kept[begin] == '.')
        ++begin;
    while (end > begin && kept[end - 1] == '.')
        --end;
    if (begin == end) return safeName(app.ID);
    std::string name;
    for (std::size_t k = begin; k < end; ++k)
        appendUtf8(name, kept[k]);
    return name;
}

std::string safeName(std::string_view text) {
    std::string kept;
    bool onlyDots = true;
    for (char c : text) {
        bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '-' && c != '_') continue;
        kept += c;
        if (c != '.') onlyDots = false;
    }
    if (onlyDots) return "app";
    return kept;
}

} // namespace install
