// The command line on Windows: split from the wide command line as the
// system does, then converted to UTF-8. The narrow argv would have gone
// through the ANSI code page.
#include <windows.h>
#include <shellapi.h>

#include "shell.hpp"
#include "../platform/win32.hpp"

namespace common {

std::vector<std::string> CommandLine(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(platform::win::fromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

} // namespace common
