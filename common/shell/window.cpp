// What the app window and the message boxes do the same way on every platform.
#include "window.hpp"

#include <cstdio>
#include <cstdlib>

#include "../log.hpp"
#include "../platform/process.hpp"

namespace common {

std::vector<std::string> browserArguments(const std::string& url, int width, int height) {
    return {"--app=" + url, "--window-size=" + std::to_string(width) + "," + std::to_string(height), "--no-first-run"};
}

Result<> Detach(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder) {
    return platform::spawnDetached(program, arguments, workingFolder);
}

void Fatal(std::string_view title, std::string_view message) {
    Log(message);
    Message(title, message, messageError);
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace common
