#pragma once
// Everything that puts an app on disk or takes it off: installing a verified
// archive into the app's folder (swapped in by renames), shortcuts and the
// uninstall entry, removing it again, finding the program inside an unpacked
// app and recognising an app installed without a record. What differs by
// platform (version resources) lives in file_version_windows.cpp /
// file_version_posix.cpp.

#include <map>
#include <optional>
#include <string>

#include "catalog/catalog.hpp"
#include "common/error.hpp"
#include "common/platform/files.hpp"

namespace install {

using common::Result;

inline constexpr const char* appOpen = "%s is open right now. Close it, then try again.";
inline constexpr const char* noProgram = "the download has no program to run";
inline constexpr const char* notOurFolder = "this app's folder is not where Lorvex puts apps";
// An app whose folder name is the store's own would replace the running store.
inline constexpr const char* ownFolder = "%s can't be installed, because its folder would replace Lorvex itself.";
inline constexpr const char* ownFolderName = "Lorvex";
// What stands in the way holds no proof that Lorvex made it for this app.
inline constexpr const char* folderTaken =
    "%s can't be installed, because the folder %s already holds another program. Move or rename that folder, then "
    "try again.";
inline constexpr const char* nameTaken =
    "%s can't be installed, because another program already uses the name %s. Remove or rename that program, then "
    "try again.";
inline constexpr const char* removalBlocked =
    "%s can't be removed, because the folder %s already holds another program. Move or rename that folder, then "
    "try again.";

// A file counts as a program when its name ends in ".exe" (any case) and does
// not contain "unins".
bool isProgram(const std::string& path, const platform::DirEntry& info);

using ProgramTest = bool (*)(const std::string& path, const platform::DirEntry& info);

// The program of an unpacked app below `root`: the safe, existing `hint`; else
// the first program in byte-ordered depth-first walk whose name without
// extension equals `wanted` (any case); else the first program; else "".
std::string findExec(const std::string& root, const std::string& hint, const std::string& wanted,
                     ProgramTest test = isProgram);

// Puts `staging` in the place of `final` by renames, keeping the old folder as
// final + ".old" until the swap is done.
Result<> swapDir(const std::string& staging, const std::string& final);

// The file version of a program's version resource as "1.4.2" (".N" added when
// the revision is not 0), or "" when it has none.
std::string fileVersion(const std::string& path);

struct Detected {
    std::string path;    // empty when not found
    std::string version; // fileVersion of it
};

// The app's program where the installer puts it: ProgramsDir(folderName) plus
// folderName + ".exe", directly in the app's folder.
Detected detect(const catalog::DesktopApp& app);
// Where detect looks for the app's program; the same for an app's whole run.
std::string detectPath(const catalog::DesktopApp& app);
// detect at a path that detectPath gave.
Detected detectAt(const std::string& path);

// Unpacks the verified archive into the app's folder (swapped in by renames),
// makes shortcuts and the uninstall entry. Returns Dir and Exec filled. The
// folder, its ".new" and ".old" neighbours, the shortcuts and the entry are
// replaced only when they are free or proven to be this app's (the folder's
// note, the entry's "--remove ID", or, for a folder from before notes, the
// store's `previous` record of this app); otherwise nothing is touched and
// the error is folderTaken or nameTaken. Runs on the job's thread; no lock.
Result<catalog::Installed> installApp(const catalog::FileInfo& file, const std::string& archive,
                                      const catalog::DesktopApp& app,
                                      const std::optional<catalog::Installed>& previous = std::nullopt);

// Records for the apps that Lorvex installed but has no record of (`known`
// holds the ids it has): each from an uninstall entry with Lorvex's own
// "--remove ID" whose folder is in the programs folder and proven to be that
// app's (its note, or, from before notes, the entry's program inside it).
// After installed.json was lost, or Lorvex was removed and installed again,
// these apps stay Lorvex's to update and remove.
std::map<std::string, catalog::Installed> recordsFromEntries(const std::map<std::string, catalog::Installed>& known);

// Takes the app `id` (its `record`) off the computer: the folder, shortcuts
// and entry, each only when it is proven to be this app's. A folder that now
// holds another program is left where it is (logged), and that is success:
// the caller forgets the record.
Result<> uninstallApp(const std::string& id, const catalog::Installed& record);

} // namespace install
