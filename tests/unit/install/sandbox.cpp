// Portable parts of the installer test helpers.

#include "sandbox.hpp"

#include <algorithm>

#include "common/platform/paths.hpp"

namespace installtest {
namespace {

constexpr std::string_view progressPrefix = "$ProgressPreference='SilentlyContinue';";

} // namespace

void makeFile(const std::string& path, std::string_view content) {
    auto parent = platform::toPath(path).parent_path();
    // ASSERT_TRUE leaves only this function, which must return void for it; the calling test is
    // marked as failed but runs on.
    ASSERT_TRUE(platform::createDirectories(parent));
    auto written = platform::writeFile(platform::toPath(path), content);
    ASSERT_TRUE(written) << written.error().text();
}

std::string readText(const std::string& path) {
    auto text = platform::readFile(platform::toPath(path));
    // A file that can't be read gives the same empty text as an empty one, so a log that doesn't
    // exist yet simply means no runs.
    return text ? *text : std::string();
}

bool exists(const std::string& path) { return platform::exists(platform::toPath(path)); }

std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> names;
    if (auto entries = platform::listDirectory(platform::toPath(folder)))
        for (const auto& entry : *entries)
            names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        // Ends at the first character outside the alphabet, the "=" padding included; leftover
        // bits under a full byte are dropped.
        if (v < 0) break;
        // Older bits may run off the top, as just the low `count` bits still matter. "QQ==" gives
        // 16 and 16: bits is 0x410 with count 12, and shifting by 4 yields 0x41, "A".
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string fromUtf16le(std::string_view bytes) {
    std::string out;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    // An odd byte at the end is ignored, since a unit needs two.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        // The number of UTF-8 bytes follows from the size of the code point: 0xE9 takes the
        // two-byte form and becomes C3 A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {
std::string searchPath(const Scratch& scratch) {
    std::string list = standInFolder(scratch);
    std::string old = platform::env("PATH");
    // With no old PATH no separator is added, because an empty element at the end can stand for
    // the current folder.
    if (!old.empty()) list += (platform::Path::preferred_separator == '\\' ? ";" : ":") + old;
    return list;
}
} // namespace

// The members are initialised in the order of their declaration: scratch_ must come first, as the
// other paths lie in it, and both log paths must precede the variables that carry them. searchPath
// reads the old PATH before path_ replaces it.
Sandbox::Sandbox()
    : log_(scratch_.at("ps.log")), folders_(scratch_.at("folders.log")), local_("LOCALAPPDATA", scratch_.at("Local")),
      desktop_("XDG_DESKTOP_DIR", scratch_.at("Desktop")), path_("PATH", searchPath(scratch_)),
      log_env_("LORVEX_PS_LOG", log_), folders_env_("LORVEX_FOLDER_LOG", folders_), exit_("LORVEX_PS_EXIT", "0"),
      output_("LORVEX_PS_OUTPUT", ""), error_("LORVEX_PS_ERROR", "") {}

std::string Sandbox::programs() const { return platform::joinPath({scratch_.path(), "Local", "Programs"}); }

std::string Sandbox::appDir(std::string_view name) const { return platform::joinPath({programs(), name}); }

std::vector<std::vector<std::string>> Sandbox::runs() const {
    std::vector<std::vector<std::string>> all;
    std::vector<std::string> current;
    std::string text = readText(log_);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        // An empty line closes a run, so arguments must be neither empty nor hold line breaks.
        // Lines after the last empty one belong to an unfinished run and are left out.
        if (line.empty()) {
            all.push_back(std::move(current));
            // A moved-from vector has no promised content, so it is cleared before the next run.
            current.clear();
        } else {
            current.push_back(std::move(line));
        }
    }
    return all;
}

std::vector<std::string> Sandbox::scripts() const {
    std::vector<std::string> out;
    for (const auto& run : runs()) {
        // A run without arguments has no last one to decode, and back() would be undefined.
        if (run.empty()) continue;
        std::string script = fromUtf16le(decodeBase64(run.back()));
        if (script.starts_with(progressPrefix)) script.erase(0, progressPrefix.size());
        out.push_back(script);
    }
    return out;
}

std::vector<std::string> Sandbox::workingFolders() const {
    std::vector<std::string> folders;
    std::string text = readText(folders_);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        folders.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

void Sandbox::failNextRuns(int exitCode, std::string output, std::string error) {
    platform::setEnv("LORVEX_PS_EXIT", std::to_string(exitCode));
    platform::setEnv("LORVEX_PS_OUTPUT", output);
    platform::setEnv("LORVEX_PS_ERROR", error);
}

} // namespace installtest
