#pragma once
// Proof that a folder, a shortcut or an uninstall entry is the one Lorvex
// made for one app id: nothing else is ever replaced or deleted. Every folder
// Lorvex makes for an app holds a small note naming the id, written before
// anything is unpacked into it, so that a leftover of a crash is known too;
// an uninstall entry proves itself by Lorvex's own "--remove ID" command.

#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/winsetup.hpp"

namespace install {

using common::Result;

// The note's file name inside an app folder.
inline constexpr const char* ownerNoteName = ".lorvex-app";

// The id that the folder's note names; nullopt when there is no folder, no
// note, or a note that is not one of ours.
std::optional<std::string> folderOwner(const std::string& folder);

// Writes (or replaces) the note naming `id` in `folder`.
Result<> markFolder(const std::string& folder, const std::string& id);

// The command an app's entry runs: `program` in double quotes, "--remove" and
// the id quoted as Windows command lines require.
std::string uninstallCommand(const std::string& program, const std::string& id);

// True when the entry is one that Lorvex registered for `id` (publisher
// "Lorvex" and the command of uninstallCommand, with the id quoted or, as
// earlier versions wrote it, bare).
bool entryIsFor(const common::UninstallEntry& entry, const std::string& id);

} // namespace install
