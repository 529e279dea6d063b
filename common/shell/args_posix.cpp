// The command line on Linux: the arguments are already bytes of UTF-8.
#include "shell.hpp"

namespace common {

std::vector<std::string> CommandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

} // namespace common
