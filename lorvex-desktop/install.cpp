// Installing an app from a verified archive and removing it again. Folders are
// only ever swapped by renames (name + ".new", ".old", ".remove"), so an app is
// either the old one or the new one, never a mix, and a running app is never
// pulled from under its user.

#include "install.hpp"

#include "archive/archive.hpp"
#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/text_case.hpp"
#include "common/util.hpp"
#include "common/winsetup.hpp"
#include "store/names.hpp"

namespace install {
namespace {

std::string withName(std::string_view format, std::string_view name) {
    std::string text(format);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
    return text;
}

// A path as text with the platform's own separator only, for comparing.
std::string separatorsUnified(const platform::Path& path) {
    std::string text = platform::toUtf8(path);
    if (platform::Path::preferred_separator == '\\')
        for (auto& c : text)
            if (c == '/') c = '\\';
    return text;
}

// `dir` cleaned lexically, without a trailing separator.
platform::Path cleaned(const std::string& dir) {
    platform::Path path = platform::toPath(dir).lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

std::string uninstallCommand(const std::string& id) {
    auto self = platform::executablePath();
    std::string program = self ? platform::toUtf8(*self) : std::string();
    return "\"" + program + "\" --remove " + id;
}

} // namespace

Detected detect(const store::DesktopApp& app) {
    std::string name = store::folderName(app);
    platform::Path program = platform::toPath(common::ProgramsDir(name)) / platform::toPath(name + ".exe");
    auto status = platform::statusOf(program);
    if (!status || status->type == platform::FileType::directory) return {};
    std::string path = platform::toUtf8(program);
    return {path, fileVersion(path)};
}

Result<store::Installed> installApp(const store::FileInfo& file, const std::string& archivePath,
                                    const store::DesktopApp& app) {
    std::string name = store::folderName(app);
    std::string appDir = common::ProgramsDir(name);
    std::string staging = appDir + ".new";
    platform::Path stagingPath = platform::toPath(staging);

    (void)platform::removeAll(stagingPath);
    (void)platform::createDirectories(platform::toPath(appDir).parent_path());

    if (auto unpacked = archive::extract(archivePath, staging); !unpacked) {
        (void)platform::removeAll(stagingPath);
        return std::unexpected(unpacked.error());
    }
    std::string program = archive::findExec(archive::unwrap(staging), file.Exec, name, archive::isProgram);
    if (program.empty()) {
        (void)platform::removeAll(stagingPath);
        return common::fail(noProgram);
    }
    platform::Path relative = platform::toPath(program).lexically_relative(stagingPath);

    if (!archive::swapDir(staging, appDir)) {
        (void)platform::removeAll(stagingPath);
        return common::fail(withName(appOpen, app.Name));
    }
    std::string exec = platform::toUtf8(platform::toPath(appDir) / relative);

    if (auto made = common::Shortcut({"Programs", "Desktop"}, name, exec, "", app.Description); !made)
        common::Log(made.error().text());
    (void)common::RegisterUninstall(name, app.Name, app.Version, appDir, exec, uninstallCommand(app.ID));

    store::Installed record;
    record.Dir = appDir;
    record.Exec = exec;
    return record;
}

Result<> uninstallApp(const store::Installed& record) {
    // A record is data on disk: a "dir" ending in ".." or "." must not make us
    // move the programs folder or anything above it.
    platform::Path dir = cleaned(record.Dir);
    std::string name = platform::toUtf8(dir.filename());
    platform::Path programs = cleaned(common::ProgramsDir("x")).parent_path();
    if (record.Dir.empty() || name.empty() || name == "." || name == ".." ||
        !common::equalsIgnoringCase(separatorsUnified(dir.parent_path()), separatorsUnified(programs)))
        return common::fail(notOurFolder);

    platform::Path removing = dir;
    removing += ".remove";
    (void)platform::removeAll(removing);
    if (auto moved = platform::renamePath(dir, removing); !moved) {
        bool alreadyGone = moved.error().kind == common::Errc::notFound || !platform::exists(dir);
        if (!alreadyGone) return common::fail(withName(appOpen, record.Name));
    }
    (void)platform::removeAll(removing);

    common::RemoveShortcut("Programs", name);
    common::RemoveShortcut("Desktop", name);
    common::DeleteUninstall(name);
    return {};
}

} // namespace install
