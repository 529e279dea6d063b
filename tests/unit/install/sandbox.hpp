#pragma once
// Test helpers of the installer tests: a temporary per-user world (programs
// folder, desktop, stand-in powershell.exe on the search path), small zip
// archives made on the spot, and readers for what the installer leaves behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "tests/support/scratch.hpp"

namespace installtest {

using testing_support::EnvOverride;

// A temporary folder of the installer tests.
class Scratch : public testing_support::Scratch {
  public:
    Scratch() : testing_support::Scratch("lorvex-install-") {}
};

// Creates the file (and its folders) with `content`.
void makeFile(const std::string& path, std::string_view content = "x");
std::string readText(const std::string& path);
bool exists(const std::string& path);
// Names in the folder, sorted; empty when it can't be listed.
std::vector<std::string> listNames(const std::string& folder);

// Standard Base64 decoding and UTF-16LE to UTF-8, to read what PowerShell got.
std::string decodeBase64(std::string_view text);
std::string fromUtf16le(std::string_view bytes);

// The stand-in powershell.exe: where it lives for this build (a script on
// Linux written into `scratch`, the built program on Windows, which this also
// copies to the system's place of powershell.exe, the only one PowerShell
// runs from there).
std::string standInFolder(const Scratch& scratch);

// Puts a powershell.exe into `folder` that exits 0 and records nothing.
void plantDecoyPowerShell(const std::string& folder);

// A per-user world below a scratch folder: LOCALAPPDATA, the desktop folder,
// and the stand-in powershell.exe first on the search path, recording its
// runs into a log.
class Sandbox {
  public:
    Sandbox();

    const Scratch& scratch() const { return scratch_; }
    std::string programs() const; // the programs folder
    std::string appDir(std::string_view name) const;

    // The argument lists of the stand-in's runs so far, in order.
    std::vector<std::vector<std::string>> runs() const;
    // The scripts of those runs, decoded, without the progress prefix.
    std::vector<std::string> scripts() const;
    // The working folder of each of those runs, in order.
    std::vector<std::string> workingFolders() const;

    void failNextRuns(int exitCode, std::string output, std::string error);

  private:
    Scratch scratch_;
    std::string log_, folders_;
    EnvOverride local_, desktop_, path_, log_env_, folders_env_, exit_, output_, error_;
};

// One value of an uninstall entry, as the registry (or its stand-in) holds it.
struct EntryValue {
    std::string name;
    bool isNumber = false;
    std::string text;
    std::uint32_t number = 0;
};

// The values of the entry `keyName`, in the order the system lists them, or
// nullopt when the entry is missing.
std::optional<std::vector<EntryValue>> readEntry(const std::string& keyName);

// Removes the entry between tests.
void deleteEntry(const std::string& keyName);

// Whether the launcher or shortcut named `name` was made (Linux: the .desktop
// files; Windows: the script the stand-in got).
bool shortcutsMade(const Sandbox& sandbox, const std::string& name, const std::string& target);
bool shortcutsRemoved(const Sandbox& sandbox, const std::string& name);

// A shortcut of another program named `name` on the desktop; removed again
// when the result goes.
struct PlantedShortcut {
    std::string path;
    ~PlantedShortcut() { (void)platform::removeFile(platform::toPath(path)); }
};
std::unique_ptr<PlantedShortcut> plantShortcut(const Sandbox& sandbox, const std::string& name);

// Keeps `path` open so that it cannot be deleted or replaced while the result
// lives; nullptr where open files don't stop that (Linux).
struct HeldFile {
    virtual ~HeldFile() = default;
};
std::unique_ptr<HeldFile> holdAgainstDeletion(const std::string& path);

} // namespace installtest
