// The program replacing itself: the running file is never written to; it is
// moved aside to ".old" (Windows lets a running program be renamed, not
// overwritten) and the new program is copied into the freed name.

#include "selfupdate.hpp"
#include "archive/archive.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/util.hpp"
#include "install/install.hpp"
#include "selfcheck.hpp"
#include "store.hpp"

namespace store {

Result<> selfUpdate(const std::string& archive, const std::string& program, const std::string& version) {
    platform::Path work = TRY(platform::makeTempDirectory("lorvex-update-"));
    struct Cleanup {
        platform::Path path;
        ~Cleanup() { (void)platform::removeAll(path); }
    } cleanup{work};
    std::string folder = platform::toUtf8(work);

    TRY(archive::extract(archive, folder));
    std::string fresh = install::findExec(folder, "", "Lorvex", isSelfProgram);
    if (fresh.empty()) return common::fail(noSelfProgram);
    TRY(checkSelfProgram(fresh, version));

    platform::Path current = platform::toPath(program);
    platform::Path old = platform::toPath(program + ".old");
    (void)platform::removeFile(old);
    TRY(platform::renamePath(current, old));
    if (auto copied = common::CopyFile(fresh, program); !copied) {
        (void)platform::renamePath(old, current);
        return copied;
    }
    return {};
}

} // namespace store
