// Linux side of the self-install: "lorvex" in its folder, and the folder's
// removal by "sh" once the process has ended. Mirrors selfinstall_windows.cpp.

#include "platform/process.hpp"
#include "selfinstall.hpp"
#include "text_case.hpp"

namespace common {

std::string programFileName(const std::string& name) { return lowerCase(name); }

Result<> removeFolderLater(const std::string& folder) {
    // The folder is an argument of the script, never part of its text.
    std::string shell = TRY(platform::systemProgram("sh"));
    return platform::spawnDetached(shell, {"-c", "sleep 2; rm -rf -- \"$1\"", "sh", folder}, platform::systemFolder());
}

} // namespace common
