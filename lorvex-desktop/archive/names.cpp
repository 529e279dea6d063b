// The names an archive may bring, and the wording of the limits. The catalog's
// archives are for Windows, so its naming rules hold on every build: a name
// that Windows reserves would be written as it is through the long-path form
// and leave a file that nothing else can open or delete.

#include <array>
#include <string_view>

#include "archive.hpp"
#include "stream.hpp"

namespace archive {

namespace {

// How much of a refused name the message shows.
constexpr std::size_t shownCharacters = 100;

// `format` with its one "%s" replaced by `value`. (Not the shell's message
// filler: that would bring the platform's crypto library into every user of
// the archive readers.)
std::string fill(std::string_view format, std::string_view value) {
    std::size_t at = format.find("%s");
    std::string out(format.substr(0, at));
    out += value;
    out += format.substr(at + 2);
    return out;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, the last two also with a
// superscript 1, 2 or 3. Windows goes by what precedes the first dot, less
// trailing spaces: "nul.txt" and "Com1 .log" are devices too.
bool isDeviceName(std::string_view element) {
    std::string_view stem = element.substr(0, element.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (sameLetters(stem, device)) return true;
    if (stem.size() < 4 || !(sameLetters(stem.substr(0, 3), "COM") || sameLetters(stem.substr(0, 3), "LPT")))
        return false;
    std::string_view number = stem.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool usable(std::string_view element) {
    if (element.empty() || element == "." || element == "..") return true;
    for (char c : element) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
    }
    if (element.back() == '.' || element.back() == ' ') return false;
    return !isDeviceName(element);
}

// The name as the message shows it: its first characters only, and no
// control character that could break a log line apart.
std::string shown(std::string_view name) {
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool starts = (c & 0xC0) != 0x80;
        if (starts && characters++ == shownCharacters) return out + "...";
        out += c < 0x20 || c == 0x7F ? '?' : name[i];
    }
    return out;
}

std::string thousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string sizeText(std::uint64_t bytes) {
    static constexpr std::array<std::pair<std::uint64_t, const char*>, 3> units{
        {{1ull << 30, " GiB"}, {1ull << 20, " MiB"}, {1ull << 10, " KiB"}}};
    for (const auto& [unit, name] : units)
        if (bytes >= unit && bytes % unit == 0) return thousands(bytes / unit) + name;
    return thousands(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

Result<> checkWindowsName(std::string_view name) {
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = name.size();
        if (!usable(name.substr(at, end - at))) return common::fail(fill(windowsCannotUse, shown(name)));
        at = end + 1;
    }
    return {};
}

std::string tooMuchInTotalMessage(const Limits& limits) { return fill(tooMuchInTotal, sizeText(limits.totalSize)); }

std::string tooManyEntriesMessage(const Limits& limits) { return fill(tooManyEntries, thousands(limits.entries)); }

} // namespace archive
