// Replacing an app's folder by renames only, so an update either takes effect
// whole or not at all. Windows refuses to rename a folder that a running
// program holds, which is how a running app is detected.

#include "install.hpp"

namespace install {

Result<> swapDir(const std::string& staging, const std::string& final) {
    platform::Path from = platform::toPath(staging);
    platform::Path to = platform::toPath(final);
    platform::Path old = platform::toPath(final + ".old");

    (void)platform::removeAll(old);
    bool moved = false;
    if (platform::exists(to)) {
        TRY(platform::renamePath(to, old));
        moved = true;
    }
    if (auto renamed = platform::renamePath(from, to); !renamed) {
        // Only our own move is undone: a leftover .old that could not be
        // deleted must not take the place of the app.
        if (moved) (void)platform::renamePath(old, to);
        return renamed;
    }
    (void)platform::removeAll(old);
    return {};
}

} // namespace install
