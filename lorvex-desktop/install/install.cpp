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
#include "common/text.hpp"
#include "common/text_case.hpp"
#include "common/message_format.hpp"
#include "common/programs_dir.hpp"
#include "common/winsetup.hpp"
#include "names.hpp"
#include "ownership.hpp"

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

std::string runningProgram() {
    auto self = platform::executablePath();
    return self ? platform::toUtf8(*self) : std::string();
}

enum class Use {
    free,  // nothing there
    ours,  // a folder Lorvex made for this app
    taken, // something Lorvex cannot prove it made for this app
};

Use folderUse(const std::string& folder, const std::string& id) {
    if (!platform::exists(platform::toPath(folder))) return Use::free;
    auto owner = folderOwner(folder);
    return owner && *owner == id ? Use::ours : Use::taken;
}

// True when `program` is a file inside `dir`.
bool holdsProgram(const std::string& dir, const std::string& program) {
    return !program.empty() && platform::isInside(dir, program) && !platform::samePath(dir, program) &&
           platform::exists(platform::toPath(program));
}

// The app folder itself. A folder from before notes has none; it is this
// app's when its entry says so or, with no entry at all, when the store's
// record of this app names it, and the program recorded there is in it (a
// folder the user made in its place after deleting the app has not). Such a
// folder gets its note now, so that its ".old" and ".remove" forms are known
// as ours later on.
Use appFolderUse(const std::string& dir, const std::string& id, const std::optional<common::UninstallEntry>& entry,
                 const std::optional<catalog::Installed>& record) {
    Use use = folderUse(dir, id);
    if (use != Use::taken || folderOwner(dir)) return use;
    bool proven =
        entry ? entryIsFor(*entry, id) && platform::samePath(entry->location, dir) && holdsProgram(dir, entry->icon)
              : record && platform::samePath(platform::joinPath({record->Dir}), dir) && holdsProgram(dir, record->Exec);
    if (!proven || !markFolder(dir, id)) return Use::taken;
    return Use::ours;
}

std::string lastElement(const std::string& path) { return splitLast(path).second; }

} // namespace

std::string detectPath(const catalog::DesktopApp& app) {
    std::string name = folderName(app);
    return platform::joinPath({common::ProgramsDir(name), name + ".exe"});
}

Detected detect(const catalog::DesktopApp& app) { return detectAt(detectPath(app)); }

Detected detectAt(const std::string& path) {
    platform::Path file = platform::toPath(path);
    // Most apps of a catalog are not installed: a miss costs one query, without an error's text.
    if (!platform::exists(file)) return {};
    auto status = platform::statusOf(file);
    if (!status || status->type == platform::FileType::directory) return {};
    return {path, fileVersion(path)};
}

Result<catalog::Installed> installApp(const catalog::FileInfo& file, const std::string& archivePath,
                                      const catalog::DesktopApp& app,
                                      const std::optional<catalog::Installed>& previous) {
    std::string name = folderName(app);
    if (common::equalsIgnoringCase(name, ownFolderName))
        return common::fail(common::fillIn(ownFolder, {common::printable(app.Name)}));
    std::string appDir = common::ProgramsDir(name);
    std::string staging = appDir + ".new";
    platform::Path stagingPath = platform::toPath(staging);
    auto taken = [&](const char* message, const std::string& what) {
        return common::fail(common::fillIn(message, {common::printable(app.Name), common::printable(what)}));
    };

    // Everything that will be replaced is checked before anything is touched.
    auto entry = common::ReadUninstall(name);
    bool entryOurs = entry && entryIsFor(*entry, app.ID);
    if (entry && !entryOurs) return taken(nameTaken, name);
    Use dir = appFolderUse(appDir, app.ID, entry, previous);
    if (dir == Use::taken) return taken(folderTaken, name);
    for (const std::string& neighbour : {staging, appDir + ".old"})
        if (folderUse(neighbour, app.ID) == Use::taken) return taken(folderTaken, lastElement(neighbour));
    // Shortcuts of this name are ours when the entry or the folder is.
    if (!entryOurs && dir != Use::ours &&
        (common::ShortcutExists("Programs", name) || common::ShortcutExists("Desktop", name)))
        return taken(nameTaken, name);

    (void)platform::removeAll(stagingPath);
    (void)platform::createDirectories(platform::toPath(appDir).parent_path());
    // The note goes in first, so that a staging folder left by a crash is known as ours.
    auto made = platform::createDirectories(stagingPath);
    if (made) made = markFolder(staging, app.ID);
    if (!made) {
        (void)platform::removeAll(stagingPath);
        return std::unexpected(made.error());
    }

    auto unpacked = archive::extract(archivePath, staging);
    if (unpacked) unpacked = markFolder(staging, app.ID); // an entry of that name may have replaced it
    if (!unpacked) {
        (void)platform::removeAll(stagingPath);
        return std::unexpected(unpacked.error());
    }
    std::string program = findExec(archive::unwrap(staging, ownerNoteName), file.Exec, name, isProgram);
    if (program.empty()) {
        (void)platform::removeAll(stagingPath);
        return common::fail(noProgram);
    }
    std::string relative =
        platform::toUtf8(platform::toPath(platform::joinPath({program})).lexically_relative(stagingPath));

    if (!swapDir(staging, appDir)) {
        (void)platform::removeAll(stagingPath);
        return common::fail(common::fillIn(appOpen, {common::printable(app.Name)}));
    }
    std::string exec = platform::joinPath({appDir, relative});

    if (auto made = common::Shortcut({"Programs", "Desktop"}, name, exec, "", app.Description); !made)
        common::Log(made.error().text());
    if (auto registered = common::RegisterUninstall(name, app.Name, app.Version, appDir, exec,
                                                    uninstallCommand(runningProgram(), app.ID));
        !registered)
        common::Log(registered.error().text());

    catalog::Installed record;
    record.Dir = appDir;
    record.Exec = exec;
    return record;
}

std::map<std::string, catalog::Installed> recordsFromEntries(const std::map<std::string, catalog::Installed>& known) {
    std::map<std::string, catalog::Installed> found;
    std::string programs = splitLast(common::ProgramsDir("x")).first;
    for (const common::UninstallEntry& entry : common::ListUninstall()) {
        auto id = entryID(entry);
        if (!id || known.contains(*id) || found.contains(*id)) continue;
        std::string dir = platform::joinPath({entry.location});
        auto [parent, name] = splitLast(dir);
        if (name.empty() || common::equalsIgnoringCase(name, ownFolderName) || !platform::samePath(parent, programs))
            continue;
        auto note = folderNote(dir);
        if (note ? note->id != *id : !holdsProgram(dir, entry.icon)) continue;
        catalog::Installed record;
        record.Name = entry.displayName;
        record.Version = entry.version;
        record.Dir = dir;
        record.Exec = entry.icon;
        if (note) record.Time = note->time;
        found[*id] = std::move(record);
    }
    return found;
}

Result<> uninstallApp(const std::string& id, const catalog::Installed& record) {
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

    auto entry = common::ReadUninstall(name);
    bool entryOurs = entry && entryIsFor(*entry, id);
    Use folder = appFolderUse(dir, id, entry, record);
    std::string removing = dir + ".remove";
    platform::Path removingPath = platform::toPath(removing);
    Use leftover = folderUse(removing, id);
    if (leftover == Use::ours) (void)platform::removeAll(removingPath);

    if (folder == Use::ours) {
        if (leftover == Use::taken)
            return common::fail(common::fillIn(
                removalBlocked, {common::printable(record.Name), common::printable(lastElement(removing))}));
        platform::Path dirPath = platform::toPath(dir);
        if (auto moved = platform::renamePath(dirPath, removingPath); !moved) {
            bool alreadyGone = moved.error().kind == common::Errc::notFound || !platform::exists(dirPath);
            if (!alreadyGone) return common::fail(common::fillIn(appOpen, {common::printable(record.Name)}));
        }
        (void)platform::removeAll(removingPath);
    } else if (folder == Use::taken) {
        common::Log(id + ": the folder " + common::printable(dir) +
                    " now holds another program, so it was left where it is");
    }

    // With no entry to go by, the shortcuts are ours when the folder was.
    if (entryOurs || (!entry && folder == Use::ours)) {
        common::RemoveShortcut("Programs", name);
        common::RemoveShortcut("Desktop", name);
        common::DeleteUninstall(name);
    }
    return {};
}

} // namespace install
