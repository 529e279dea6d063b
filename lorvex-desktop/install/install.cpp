// Installing an app from a verified archive and removing it again. Folders are
// only ever swapped by renames (name + ".new", ".old", ".remove"), so an app is
// either the old one or the new one, never a mix, and a running app is never
// pulled from under its user.

#include "install.hpp"

#include "archive/archive.hpp"
#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "common/text_case.hpp"
#include "common/util.hpp"
#include "common/winsetup.hpp"
#include "names.hpp"

namespace install {

namespace {

// The folder part and the last element of a cleaned path.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    const char* separators = platform::Path::preferred_separator == '\\' ? "\\/" : "/";
    std::size_t at = path.find_last_of(separators);
    if (at == std::string::npos) return {"", path};
    std::string parent = path.substr(0, at);
    // Keep the separator of a root ("/", "C:\").
    if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) parent = path.substr(0, at + 1);
    return {parent, path.substr(at + 1)};
}

std::string uninstallCommand(const std::string& id) {
    auto self = platform::executablePath();
    std::string program = self ? platform::toUtf8(*self) : std::string();
    return "\"" + program + "\" --remove " + id;
}

} // namespace

Detected detect(const catalog::DesktopApp& app) {
    std::string name = folderName(app);
    std::string path = platform::joinPath({common::ProgramsDir(name), name + ".exe"});
    auto status = platform::statusOf(platform::toPath(path));
    if (!status || status->type == platform::FileType::directory) return {};
    return {path, fileVersion(path)};
}

Result<catalog::Installed> installApp(const catalog::FileInfo& file, const std::string& archivePath,
                                      const catalog::DesktopApp& app) {
    std::string name = folderName(app);
    if (common::equalsIgnoringCase(name, ownFolderName)) return common::fail(common::fillIn(ownFolder, {app.Name}));
    std::string appDir = common::ProgramsDir(name);
    std::string staging = appDir + ".new";
    platform::Path stagingPath = platform::toPath(staging);

    (void)platform::removeAll(stagingPath);
    (void)platform::createDirectories(platform::toPath(appDir).parent_path());

    if (auto unpacked = archive::extract(archivePath, staging); !unpacked) {
        (void)platform::removeAll(stagingPath);
        return std::unexpected(unpacked.error());
    }
    std::string program = findExec(archive::unwrap(staging), file.Exec, name, isProgram);
    if (program.empty()) {
        (void)platform::removeAll(stagingPath);
        return common::fail(noProgram);
    }
    std::string relative =
        platform::toUtf8(platform::toPath(platform::joinPath({program})).lexically_relative(stagingPath));

    if (!swapDir(staging, appDir)) {
        (void)platform::removeAll(stagingPath);
        return common::fail(common::fillIn(appOpen, {app.Name}));
    }
    std::string exec = platform::joinPath({appDir, relative});

    if (auto made = common::Shortcut({"Programs", "Desktop"}, name, exec, "", app.Description); !made)
        common::Log(made.error().text());
    (void)common::RegisterUninstall(name, app.Name, app.Version, appDir, exec, uninstallCommand(app.ID));

    catalog::Installed record;
    record.Dir = appDir;
    record.Exec = exec;
    return record;
}

Result<> uninstallApp(const catalog::Installed& record) {
    // A record is data on disk: a "dir" ending in ".." or "." must not make us
    // move the programs folder or anything above it.
    std::string dir = platform::joinPath({record.Dir});
    auto [parent, name] = splitLast(dir);
    std::string programs = splitLast(common::ProgramsDir("x")).first;
    // The store's own folder is never an app's, whatever a record says.
    // The folders are compared as the file system names them: a record that
    // differs only in letter case names another folder on Linux.
    if (record.Dir.empty() || name.empty() || name == "." || name == ".." ||
        common::equalsIgnoringCase(name, ownFolderName) || !platform::samePath(parent, programs))
        return common::fail(notOurFolder);

    platform::Path dirPath = platform::toPath(dir);
    platform::Path removing = platform::toPath(dir + ".remove");
    (void)platform::removeAll(removing);
    if (auto moved = platform::renamePath(dirPath, removing); !moved) {
        bool alreadyGone = moved.error().kind == common::Errc::notFound || !platform::exists(dirPath);
        if (!alreadyGone) return common::fail(common::fillIn(appOpen, {record.Name}));
    }
    (void)platform::removeAll(removing);

    common::RemoveShortcut("Programs", name);
    common::RemoveShortcut("Desktop", name);
    common::DeleteUninstall(name);
    return {};
}

} // namespace install
