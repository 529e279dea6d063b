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

// What a folder's note says: the app id, and when the app was installed.
struct OwnerNote {
    std::string id;
    std::string time; // RFC 3339 local time; may be empty
};

// The folder's note; nullopt when there is no folder, no note, or a note
// that is not one of ours.
std::optional<OwnerNote> folderNote(const std::string& folder);
// The id of folderNote.
std::optional<std::string> folderOwner(const std::string& folder);

// Writes (or replaces) the note naming `id`, with the time now, in `folder`.
Result<> markFolder(const std::string& folder, const std::string& id);

// The local time now in RFC 3339 form to the second: "2026-03-02T10:00:00+01:00",
// or with "Z" when the computer's zone is UTC.
std::string timeNow();

// The command an app's entry runs: `program` in double quotes, "--remove" and
// the id quoted as Windows command lines require.
std::string uninstallCommand(const std::string& program, const std::string& id);

// True when the entry is one that Lorvex registered for `id` (publisher
// "Lorvex" and the command of uninstallCommand, with the id quoted or, as
// earlier versions wrote it, bare).
bool entryIsFor(const common::UninstallEntry& entry, const std::string& id);

// The app id of an entry that Lorvex registered ("--remove ID" with a valid
// id); nullopt for every other entry.
std::optional<std::string> entryID(const common::UninstallEntry& entry);

} // namespace install
