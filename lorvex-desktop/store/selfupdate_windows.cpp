// Windows: the new program is a program like any app's (".exe", not an
// uninstaller). Mirrors selfupdate_posix.cpp.

#include "install/install.hpp"
#include "selfupdate.hpp"

namespace store {

bool isSelfProgram(const std::string& path, const platform::DirEntry& info) { return install::isProgram(path, info); }

} // namespace store
