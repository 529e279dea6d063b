// Folder and file names made from catalog texts.

#include "names.hpp"

#include <cstdint>
#include <string_view>

#include "common/text.hpp"

namespace install {

namespace {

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
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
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

// `name` (valid UTF-8) cut to folderNameLimit bytes at a character's end,
// without the white space and dots that the cut left at its end: Windows
// drops those from a name, and the folder would not be found by it.
std::string shortened(const std::string& name) {
    if (name.size() <= folderNameLimit) return name;
    std::u32string kept;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = common::nextCodePoint(name, i);
        if (i > folderNameLimit) break; // `i` is where the character ends
        kept += cp;
    }
    while (!kept.empty() && (isSpace(kept.back()) || kept.back() == '.'))
        kept.pop_back();
    std::string out;
    for (char32_t cp : kept)
        common::appendUtf8(out, cp);
    return out.empty() ? "app" : out;
}

} // namespace

std::string folderName(const catalog::DesktopApp& app) {
    std::u32string kept;
    for (std::size_t i = 0; i < app.Name.size();) {
        char32_t cp = common::nextCodePoint(app.Name, i);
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
    if (begin == end) return shortened(safeName(app.ID));
    std::string name;
    for (std::size_t k = begin; k < end; ++k)
        common::appendUtf8(name, kept[k]);
    return shortened(name);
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
