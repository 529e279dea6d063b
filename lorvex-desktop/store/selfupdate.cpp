// The program replacing itself: the running file is never written to. The new
// program is written whole beside it first; then the running file moves aside
// to ".old" (Windows lets a running program be renamed, not overwritten) and
// the new one takes its name. A kill or crash at any moment leaves a program
// at the path that the shortcuts and the uninstall entry name.

#include "selfupdate.hpp"
#include "archive/archive.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/file_copy.hpp"
#include "common/message_format.hpp"
#include "common/scope_exit.hpp"
#include "common/shell/window.hpp"
#include "install/install.hpp"
#include "selfcheck.hpp"
#include "store.hpp"

namespace store {

namespace {

constexpr const char* notPlaced = "the new version couldn't be moved into place, so this version stays (%s)";
constexpr const char* notPutBack =
    "the new version couldn't be moved into place and this version couldn't be moved back (%s). Rename %s to %s "
    "so that Lorvex starts again.";

} // namespace

Result<> selfUpdate(const std::string& archive, const std::string& program, const std::string& version) {
    return selfUpdate(archive, program, version, {});
}

Result<> selfUpdate(const std::string& archive, const std::string& program, const std::string& version,
                    const SelfUpdateSteps& steps) {
    platform::Path work = TRY(platform::makeTempDirectory("lorvex-update-"));
    auto cleanup = common::onScopeExit([&work] { (void)platform::removeAll(work); });
    std::string folder = platform::toUtf8(work);

    TRY(archive::extract(archive, folder));
    std::string fresh = install::findExec(folder, "", "Lorvex", isSelfProgram);
    if (fresh.empty()) return common::fail(noSelfProgram);
    TRY(checkSelfProgram(fresh, version));

    // A copy that fails (a full disk) leaves the running program as it was.
    TRY(common::CopyToTemporary(fresh, program + ".tmp", steps.copying));
    platform::Path current = platform::toPath(program);
    platform::Path old = platform::toPath(program + ".old");
    platform::Path next = platform::toPath(program + ".tmp");

    (void)platform::removeFile(old);
    if (auto moved = platform::renamePath(current, old); !moved) {
        (void)platform::removeFile(next);
        return moved;
    }
    if (steps.movedAside) steps.movedAside();
    if (auto placed = platform::renamePath(next, current); !placed) {
        (void)platform::removeFile(next);
        if (auto back = platform::renamePath(old, current); !back)
            return common::fail(common::fillIn(
                notPutBack, {placed.error().text() + "; " + back.error().text(), program + ".old", program}));
        return common::fail(common::fillIn(notPlaced, {placed.error().text()}));
    }
    return {};
}

Result<> startAgain(const std::string& program, const std::vector<std::string>& arguments) {
    return common::Detach(program, arguments, platform::toUtf8(platform::toPath(program).parent_path()));
}

} // namespace store
