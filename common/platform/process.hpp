#pragma once
// Starting other programs. One implementation per platform.

#include <string>
#include <vector>

#include "../error.hpp"

namespace platform {

using common::Result;

// Starts `program` with `arguments` as a process of its own and returns at once.
// Windows: flags 0x208 (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP), standard
// streams on the null device; Linux: posix_spawn in a new session, streams on
// /dev/null. A program without a folder part is looked up along PATH. A thread
// waits for the child so that it is reaped; the child outlives this process.
Result<> spawnDetached(const std::string& program, const std::vector<std::string>& arguments);

struct RunOutput {
    std::string output;  // standard output and error together, in arrival order
    int exitCode = 0;
};

// Runs `program` without a window (Windows: hidden, CREATE_NO_WINDOW), waits
// for it and collects its output. Fails when it cannot be started.
Result<RunOutput> runCaptured(const std::string& program, const std::vector<std::string>& arguments);

// One argument quoted as Windows command lines require (the rules that
// CommandLineToArgvW undoes). Portable so that both builds test it.
std::string quoteWindowsArgument(const std::string& argument);

} // namespace platform
