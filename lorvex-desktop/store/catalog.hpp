#pragma once
// The catalog that the catalog server publishes (index.json) and the records
// of the apps that the store installed (installed.json).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace store {

using common::Result;

struct FileInfo {
    std::string File;    // "file": address of the archive
    std::int64_t Size = 0;  // "size"
    std::string SHA256;  // "sha256"
    std::string Exec;    // "exec": program path inside the unpacked app; may be empty
};

struct DesktopApp {
    std::string ID;           // "id"
    std::string Name;         // "name"
    std::string Description;  // "description"
    std::string Version;      // "version"
    std::string Changes;      // "changes", may be empty
    std::string Icon;         // "icon", may be empty
    std::string Updated;      // "updated", may be empty
    std::map<std::string, FileInfo> Files;  // "files": platform key -> archive
};

struct PhoneApp {
    std::string ID;           // "id"
    std::string Name;         // "name"
    std::string VersionName;  // "versionName"
    std::string Description;  // "description"
    std::string Apk;          // "apk"
    std::int64_t Size = 0;    // "size"
    std::string Icon;         // "icon"
    std::string Updated;      // "updated"
};

struct Index {
    std::vector<PhoneApp> Apps;       // "apps"
    std::vector<DesktopApp> Desktop;  // "desktop"
};

struct Installed {
    std::string Name;     // "name"
    std::string Version;  // "version"
    std::string Dir;      // "dir"
    std::string Exec;     // "exec"
    std::string Time;     // "time", RFC 3339 local time to the second
};

// The catalog's platform key that this program reads.
inline constexpr const char* platformKey = "windows";
// The catalog id of the program's own entry.
inline constexpr const char* selfID = "lorvex-desktop";

} // namespace store
