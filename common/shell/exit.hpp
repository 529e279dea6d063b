#pragma once
// Ending the shell's process while its server threads still run.

#include <cstdio>
#include <cstdlib>

namespace common::detail {

// Flushes the standard streams and ends the process with `status`, without
// running destructors under the server threads that still use them.
[[noreturn]] inline void exitNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace common::detail
