// Linux stand-ins for the app window and message boxes: a Chromium-family
// browser from PATH in app mode (else xdg-open), and message boxes on
// standard error. Mirrors window_windows.cpp step for step.
#include <cstdio>
#include <cstdlib>

#include "../log.hpp"
#include "../platform/files.hpp"
#include "../platform/process.hpp"
#include "../platform/system.hpp"
#include "window.hpp"

namespace common {

std::vector<std::string> browserPaths() {
    std::vector<std::string> paths;
    std::string searchPath = platform::env("PATH");
    for (const char* program : {"chromium", "google-chrome", "microsoft-edge"}) {
        std::size_t start = 0;
        while (start <= searchPath.size()) {
            std::size_t end = searchPath.find(':', start);
            if (end == std::string::npos) end = searchPath.size();
            std::string dir = searchPath.substr(start, end - start);
            start = end + 1;
            if (dir.empty()) continue;
            paths.push_back(dir + "/" + program);
        }
    }
    return paths;
}

void OpenWindow(const std::string& url, int width, int height) {
    for (const auto& path : browserPaths()) {
        auto status = platform::statusOf(platform::toPath(path));
        if (!status || status->type == platform::FileType::directory) continue;
        if (Detach(path, browserArguments(url, width, height), platform::systemFolder())) {
            Log("opened window with " + path);
            return;
        }
    }
    if (auto opener = platform::systemProgram("xdg-open")) (void)Detach(*opener, {url}, platform::systemFolder());
}

void Message(std::string_view title, std::string_view text, unsigned) {
    std::string line = std::string(title) + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace common
