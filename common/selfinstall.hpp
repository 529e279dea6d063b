#pragma once
// The program installing itself into its own folder on the first start from
// anywhere else, repairing its shortcuts and uninstall entry, and removing
// itself when its uninstall entry runs it with "--uninstall".
// selfinstall_windows.cpp / selfinstall_posix.cpp hold what differs.

#include <string>
#include <vector>

#include "error.hpp"

namespace common {

// Looks at `arguments` (those after the program path): "--uninstall" as the
// only argument removes the program and ends the process with 0; "--portable"
// anywhere leaves everything as it is. Otherwise, started from elsewhere, copies the program into
// ProgramsDir(name), makes its shortcuts and entry, starts the copy with the
// same arguments and ends the process with 0; started as the installed copy,
// repairs a missing entry. Failures are logged and start-up goes on here.
void SelfInstall(const std::string& name, const std::string& version, const std::string& description,
                 const std::vector<std::string>& arguments);

// The shortcuts ("Programs", "Desktop") and the uninstall entry of the
// installed program; each failure is logged and the next step runs.
void addShortcuts(const std::string& name, const std::string& program, const std::string& version,
                  const std::string& description, const std::string& folder);

// For the installed copy at `program` in `folder`: a missing entry is made
// again with the shortcuts; an entry whose version, icon, location or command
// differs from what this copy would write (after a self-update) is rewritten.
// A current entry is left alone: no write on an ordinary start.
void keepEntryCurrent(const std::string& name, const std::string& program, const std::string& version,
                      const std::string& description, const std::string& folder);

// Removes the shortcuts, the entry and the configuration folder, tells the
// user, and has `folder` removed once this process has ended. The apps the
// program installed stay.
void selfUninstall(const std::string& name, const std::string& folder);

// ---- per platform ----

// The installed program's file name in its folder: name + ".exe" on Windows,
// the lower-cased name on Linux.
std::string programFileName(const std::string& name);

// Has `folder` removed with everything in it a couple of seconds after this
// process has ended: "cmd.exe" on Windows, "sh" on Linux, started detached and
// without a window. Call it right before the process ends.
Result<> removeFolderLater(const std::string& folder);

// The environment variable of the Windows shell that names the folder to
// remove (its own name, the shell working in its parent): the folder never
// passes through the shell's parser, whatever "%", "^" or "&" its path holds.
inline constexpr const char* removalVariable = "LORVEX_REMOVE";

// The exact command text the Windows shell runs for removeFolderLater; it names
// the folder only through removalVariable (portable, so both builds test it).
std::string delayedRemovalCommand();

} // namespace common
