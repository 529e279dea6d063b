// Lexical path rules of both platforms; nothing here touches the disk.

#include "paths.hpp"

#include <vector>

namespace platform {

namespace {

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// Cleans the part after the root. `rooted` drops ".." that would climb above
// the root; a relative path keeps its leading "..".
std::string cleanElements(std::string_view rest, bool rooted, char separator, bool (*isSeparator)(char)) {
    std::vector<std::string_view> kept;
    std::size_t leadingUps = 0; // ".." kept at the front of a relative path
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t start = i;
        while (i < rest.size() && !isSeparator(rest[i]))
            ++i;
        std::string_view element = rest.substr(start, i - start);
        while (i < rest.size() && isSeparator(rest[i]))
            ++i;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (kept.size() > leadingUps) {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(element);
                ++leadingUps;
            }
            continue;
        }
        kept.push_back(element);
    }
    std::string out;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += separator;
        out += kept[k];
    }
    return out;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Both texts already cleaned and, where the rules ignore case, folded.
bool cleanedInside(const std::string& base, const std::string& path, char separator) {
    if (path == base) return true;
    std::string prefix = base;
    if (prefix.back() != separator) prefix += separator; // a root ("/", "C:\") ends in one already
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// ASCII letters only: every Windows file system folds those, so two names
// that differ here in other letters are taken as different folders, which
// errs on the side of refusing.
std::string foldAsciiCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::string cleanWindowsPath(std::string_view path) {
    std::string root;
    std::string_view rest = path;
    bool rooted = false;
    auto sep = [](std::size_t at, std::string_view p) { return at < p.size() && isWindowsSeparator(p[at]); };

    if (path.size() >= 4 && sep(0, path) && sep(1, path) && (path[2] == '?' || path[2] == '.') && sep(3, path)) {
        // Extended-length or device path: the prefix and, for "UNC", the
        // server and share stay; what follows is cleaned.
        root = std::string("\\\\") + path[2] + "\\";
        rest = path.substr(4);
        rooted = true;
        if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') {
            root += rest.substr(0, 2);
            root += '\\';
            rest = rest.substr(2);
        } else if (rest.size() >= 3 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") &&
                   (rest.size() == 3 || isWindowsSeparator(rest[3]))) {
            root += "UNC\\";
            rest = rest.substr(rest.size() == 3 ? 3 : 4);
            for (int part = 0; part < 2; ++part) {
                std::size_t end = 0;
                while (end < rest.size() && !isWindowsSeparator(rest[end]))
                    ++end;
                root += rest.substr(0, end);
                root += '\\';
                rest = rest.substr(end);
                while (!rest.empty() && isWindowsSeparator(rest[0]))
                    rest.remove_prefix(1);
            }
        }
    } else if (sep(0, path) && sep(1, path) && path.size() > 2 && !isWindowsSeparator(path[2])) {
        // UNC: \\server\share is the root.
        std::string_view after = path.substr(2);
        std::size_t serverEnd = 0;
        while (serverEnd < after.size() && !isWindowsSeparator(after[serverEnd]))
            ++serverEnd;
        std::size_t shareStart = serverEnd;
        while (shareStart < after.size() && isWindowsSeparator(after[shareStart]))
            ++shareStart;
        std::size_t shareEnd = shareStart;
        while (shareEnd < after.size() && !isWindowsSeparator(after[shareEnd]))
            ++shareEnd;
        root = "\\\\";
        root.append(after.substr(0, serverEnd));
        if (shareEnd > shareStart) {
            root += '\\';
            root.append(after.substr(shareStart, shareEnd - shareStart));
        }
        root += '\\';
        rest = after.substr(shareEnd);
        rooted = true;
    } else {
        if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
            root = std::string(path.substr(0, 2));
            rest = path.substr(2);
        }
        if (!rest.empty() && isWindowsSeparator(rest[0])) {
            root += '\\';
            rooted = true;
        }
    }
    std::string cleaned = cleanElements(rest, rooted, '\\', isWindowsSeparator);
    // A UNC root written without its trailing element keeps no trailing "\".
    if (cleaned.empty() && root.size() > 2 && root.back() == '\\' && root[0] == '\\' && root[1] == '\\' &&
        root[2] != '?' && root[2] != '.')
        root.pop_back();
    std::string out = root + cleaned;
    if (out.empty()) return ".";
    return out;
}

std::string cleanPosixPath(std::string_view path) {
    bool rooted = !path.empty() && path[0] == '/';
    std::string cleaned = cleanElements(path, rooted, '/', [](char c) { return c == '/'; });
    if (rooted) return "/" + cleaned;
    if (cleaned.empty()) return ".";
    return cleaned;
}

bool isInsideWindowsPath(std::string_view base, std::string_view path) {
    return cleanedInside(foldAsciiCase(cleanWindowsPath(base)), foldAsciiCase(cleanWindowsPath(path)), '\\');
}

bool isInsidePosixPath(std::string_view base, std::string_view path) {
    return cleanedInside(cleanPosixPath(base), cleanPosixPath(path), '/');
}

bool samePath(std::string_view a, std::string_view b) { return isInside(a, b) && isInside(b, a); }

} // namespace platform
