#pragma once
// The catalog that the catalog server publishes (index.json) and the records
// of the apps that the store installed (installed.json).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace catalog {

using common::Result;

struct FileInfo {
    std::string File;      // "file": address of the archive
    std::int64_t Size = 0; // "size"
    std::string SHA256;    // "sha256"
    std::string Exec;      // "exec": program path inside the unpacked app; may be empty
};

struct DesktopApp {
    std::string ID;                        // "id"
    std::string Name;                      // "name"
    std::string Description;               // "description"
    std::string Version;                   // "version"
    std::string Changes;                   // "changes", may be empty
    std::string Icon;                      // "icon", may be empty
    std::string Updated;                   // "updated", may be empty
    std::map<std::string, FileInfo> Files; // "files": platform key -> archive
};

struct PhoneApp {
    std::string ID;          // "id"
    std::string Name;        // "name"
    std::string VersionName; // "versionName"
    std::string Description; // "description"
    std::string Apk;         // "apk"
    std::int64_t Size = 0;   // "size"
    std::string Icon;        // "icon"
    std::string Updated;     // "updated"
};

struct Index {
    std::string Published;           // "published": RFC 3339 time the publisher made it; may be empty
    std::vector<PhoneApp> Apps;      // "apps"
    std::vector<DesktopApp> Desktop; // "desktop"
};

// A moment to order catalogs by their "published" time.
struct Moment {
    std::int64_t seconds = 0; // from the Unix epoch
    std::int32_t nanoseconds = 0;
    auto operator<=>(const Moment&) const = default;
};
// Before every time a catalog can name: the "published" of a catalog without one.
inline constexpr Moment earliest{INT64_MIN, 0};

// The moment of an RFC 3339 time ("2026-03-02T10:00:00Z", fractions and zone
// offsets allowed), earliest for the empty text, nullopt for anything else.
std::optional<Moment> publishedMoment(std::string_view text);

struct Installed {
    std::string Name;    // "name"
    std::string Version; // "version"
    std::string Dir;     // "dir"
    std::string Exec;    // "exec"
    std::string Time;    // "time", RFC 3339 local time to the second
};

// The catalog's platform key that this program reads.
inline constexpr const char* platformKey = "windows";
// The catalog id of the program's own entry.
inline constexpr const char* selfID = "lorvex-desktop";

// Ids become file names, records and the argument of "--remove ID": only
// ASCII letters, digits, ".", "_" and "-", 1 to 100 of them, not starting
// with "-" (which would read as an option).
bool validID(std::string_view id);
inline constexpr std::size_t idLimit = 100;

// Reading: keys match without regard to letter case, unknown keys are
// ignored, a value of the wrong type fails the whole document. Entries whose
// id fails validID are left out, so the rest of the catalog stays usable;
// each is described in `skipped` (a log line's text) when it is given.
Result<Index> decodeIndex(std::string_view text, std::vector<std::string>* skipped = nullptr);
Result<std::map<std::string, Installed>> decodeInstalled(std::string_view text);

// installed.json: ids in ascending byte order, all five keys of each record,
// one blank of indentation per level, no line break at the end.
std::string encodeInstalled(const std::map<std::string, Installed>& records);

// The keys of a catalog entry before "files" into an object the caller has
// opened: "changes", "icon" and "updated" only when not empty. The caller
// writes "files" (null for the page, which never gets the file list).
void writeDesktopFields(common::json::Writer& out, const DesktopApp& app);
// All eight keys of a phone entry into an object the caller has opened.
void writePhoneFields(common::json::Writer& out, const PhoneApp& app);

} // namespace catalog
