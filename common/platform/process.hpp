#pragma once
// Starting other programs. One implementation per platform.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../error.hpp"

namespace platform {

using common::Result;

// Keeps an open descriptor (Linux) or handle (Windows; a socket included)
// from every program started later: close-on-exec, or not inheritable. For
// what libraries open without it (Asio's sockets); files and pipes of the
// platform layer are opened that way already.
void keepFromChildren(std::uintptr_t descriptor);

// Starts `program` with `arguments` as a process of its own, working in
// `workingFolder` (an absolute folder), and returns at once.
// Windows: flags 0x208 (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP), standard
// streams on the null device; Linux: posix_spawn in a new session, streams on
// /dev/null. A program without a folder part is looked up along PATH. A thread
// waits for the child so that it is reaped; the child outlives this process.
// Neither kind of start hands the child anything of this process's but its
// standard streams: no descriptor above 2 (Linux), no handle but the ones
// given as its standard streams (Windows). A working folder that cannot be
// used fails the start.
Result<> spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder);

// The folder that programs of the system start in, so that nothing they load
// or open by a relative name comes from a folder where others leave files
// (a downloads folder): Windows: the system folder (GetSystemDirectoryW);
// Linux: "/".
std::string systemFolder();

// Full path of a program that comes with the system, for starting it by that
// path: a bare name would also be looked for in this program's folder (Windows
// searches it first) and in the current folder, where anyone who can leave a
// file beside a download could plant one.
// Windows: the system folder (GetSystemDirectoryW), for "powershell.exe" its
// WindowsPowerShell\v1.0 below it; when the file is not there, the first
// absolute PATH folder that holds it. Linux: the first absolute PATH folder
// that holds it as an executable, else /usr/bin, else /bin. PATH folders that
// are this program's folder or the current one never count. `name` is a bare
// file name ("cmd.exe", "sh"); fails with Errc::notFound and the text of a
// failed start of `name`.
Result<std::string> systemProgram(std::string_view name);

struct RunOutput {
    std::string output; // standard output and error together, in arrival order
    int exitCode = 0;
};

// Runs `program` without a window (Windows: hidden, CREATE_NO_WINDOW), working
// in `workingFolder`, waits for it and collects its output. Fails when it
// cannot be started.
Result<RunOutput> runCaptured(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder);

// One argument quoted as Windows command lines require (the rules that
// CommandLineToArgvW undoes). Portable so that both builds test it.
std::string quoteWindowsArgument(const std::string& argument);

} // namespace platform
