// Linux: one entry per thread under /proc/self/task.
#include "threads.hpp"

#include <dirent.h>

namespace shelltest {

int threadCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
}

} // namespace shelltest
