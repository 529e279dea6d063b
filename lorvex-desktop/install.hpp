#pragma once
// Installing and removing apps on this computer, and what the store needs to
// know about programs on disk. install_windows.cpp / install_posix.cpp hold
// what differs (version resources, the yes/no box).

#include <string>

#include "common/error.hpp"
#include "store/catalog.hpp"

namespace install {

using common::Result;

inline constexpr const char* appOpen = "%s is open right now. Close it, then try again.";
inline constexpr const char* noProgram = "the download has no program to run";
inline constexpr const char* notOurFolder = "this app's folder is not where Lorvex puts apps";

// The file version of a program's version resource as "1.4.2" (".N" added when
// the revision is not 0), or "" when it has none.
std::string fileVersion(const std::string& path);

struct Detected {
    std::string path;     // empty when not found
    std::string version;  // fileVersion of it
};

// The app's program where the installer puts it: ProgramsDir(folderName) plus
// folderName + ".exe", directly in the app's folder.
Detected detect(const store::DesktopApp& app);

// Unpacks the verified archive into the app's folder (swapped in by renames),
// makes shortcuts and the uninstall entry. Returns Dir and Exec filled.
Result<store::Installed> installApp(const store::FileInfo& file, const std::string& archive,
                                    const store::DesktopApp& app);

// Takes the app's folder, shortcuts and uninstall entry off the computer.
Result<> uninstallApp(const store::Installed& record);

} // namespace install
