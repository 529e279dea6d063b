// Linux: the program file is "lorvex", without the ".exe" that the program
// rules of apps ask for; a program by those rules is still accepted. Mirrors
// selfupdate_windows.cpp.

#include "install/install.hpp"
#include "selfupdate.hpp"

namespace store {

bool isSelfProgram(const std::string& path, const platform::DirEntry& info) {
    return info.name == "lorvex" || install::isProgram(path, info);
}

} // namespace store
