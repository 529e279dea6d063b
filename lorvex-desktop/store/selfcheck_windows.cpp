// Windows: the new program must be a program for the machine the running one
// was built for, and its version resource must say the version the catalog
// announced, so that an archive that only matches its checksum cannot swap in
// some other program. Mirrors selfcheck_posix.cpp.

#include "selfcheck.hpp"

#include <windows.h>

#include "common/version_order.hpp"
#include "install/install.hpp"
#include "install/pe_version.hpp"
#include "store.hpp"

namespace store {

namespace {

// The machine type in the running program's own PE headers, as loaded.
WORD runningMachine() {
    auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    return headers->FileHeader.Machine;
}

} // namespace

common::Result<> checkSelfProgram(const std::string& path, const std::string& version) {
    auto machine = install::readPeProgramMachine(path);
    if (!machine || *machine != runningMachine()) return common::fail(notAnnouncedVersion);
    // Equal in the version order: "1.1" is "1.1.0"; an unreadable version is not.
    std::string found = install::fileVersion(path);
    if (found.empty() || common::NewerVersion(found, version) || common::NewerVersion(version, found))
        return common::fail(notAnnouncedVersion);
    return {};
}

} // namespace store
