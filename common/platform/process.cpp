// What is the same for process starts on every platform.

#include "process.hpp"

namespace platform {

// The rules that CommandLineToArgvW and the C runtimes undo: an argument is
// quoted when it is empty or holds white space or a quote; inside quotes,
// backslashes are literal except before a quote, where each one is doubled
// and the quote itself is escaped.
std::string quoteWindowsArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

} // namespace platform
