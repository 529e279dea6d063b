// Lexical cleaning and joining, the same algorithm on every platform; only the
// separator and the volume prefix come from the platform file.

#include "paths.hpp"

#include <vector>

namespace archive::paths {

// Splits off the volume, resolves the rest part by part on a stack, then joins the stack with the
// platform's separator. The volume never enters the stack, so ".." can't remove it.
std::string clean(std::string_view path) {
    const char sep = separator();
    std::size_t volume = volumeLength(path);
    std::string out(path.substr(0, volume));
    for (char& c : out)
        if (isSeparator(c)) c = sep;
    std::string_view rest = path.substr(volume);
    // On Windows "C:a" has a volume but no root, so no separator may be put after "C:".
    bool rooted = !rest.empty() && isSeparator(rest[0]);

    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && isSeparator(rest[at]))
            ++at;
        std::size_t end = at;
        while (end < rest.size() && !isSeparator(rest[end]))
            ++end;
        std::string_view part = rest.substr(at, end - at);
        at = end;
        // A trailing separator leaves an empty last part.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A kept ".." must not be popped, or "../.." would cancel itself out; "a/../../b"
            // becomes "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }

    if (rooted) out += sep;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    if (out.size() == volume) out += '.';
    return out;
}

std::string join(std::string_view dir, std::string_view name) {
    if (name.empty()) return clean(dir);
    // A separator put before `name` would turn a relative name into a rooted one.
    if (dir.empty()) return clean(name);
    std::string whole(dir);
    whole += separator();
    whole += name;
    return clean(whole);
}

std::string parent(std::string_view path) {
    std::size_t cut = path.size();
    while (cut > 0 && !isSeparator(path[cut - 1]))
        --cut;
    if (cut == 0) return ".";
    // Keep the separator of a root ("/", "C:\").
    std::size_t keep = cut - 1 > volumeLength(path) ? cut - 1 : cut;
    // "/a/b" gives cut 3 and keeps "/a"; "/a" gives cut 1 and keeps "/".
    return std::string(path.substr(0, keep));
}

} // namespace archive::paths
