// Start-up on Linux: the program's own folder as the working folder. Mirrors
// startup_windows.cpp, which also restricts where libraries load from; the
// Linux loader never looks in a program's own folder or the working folder
// unless told to (an $ORIGIN run path, LD_LIBRARY_PATH), and nothing here
// tells it to.

#include "startup.hpp"

#include <unistd.h>

#include "system.hpp"

namespace platform {

void hardenStart() {
    auto self = executablePath();
    if (self && ::chdir(self->parent_path().c_str()) == 0) return;
    if (::chdir("/") != 0) return; // the root is always there
}

} // namespace platform
