// The per-user programs folder.
#include "programs_dir.hpp"

#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace common {

std::string ProgramsDir(std::string_view name) {
    std::string base = platform::localDataBase();
    // Without LOCALAPPDATA the roaming folder serves as base; if both are unset, the base stays
    // empty.
    if (base.empty()) base = platform::roamingConfigBase();
    return platform::joinPath({base, "Programs", name});
}

} // namespace common
