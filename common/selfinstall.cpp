// The program's own installation: what is the same on every platform.

#include "selfinstall.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "shell/shell.hpp"
#include "log.hpp"
#include "text.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "file_copy.hpp"
#include "programs_dir.hpp"
#include "shell/window.hpp"
#include "winsetup.hpp"

namespace common {

namespace {

[[noreturn]] void endProcess() {
    std::fflush(nullptr);
    std::_Exit(0);
}

std::string uninstallCommand(const std::string& program) { return "\"" + program + "\" --uninstall"; }

void registerSelf(const std::string& name, const std::string& program, const std::string& version,
                  const std::string& folder) {
    if (auto registered = RegisterUninstall(name, name, version, folder, program, uninstallCommand(program));
        !registered)
        Log(registered.error().text());
}

} // namespace

std::string delayedRemovalCommand() {
    // About two seconds of echo requests, then a quiet removal of the whole tree.
    return std::string("ping -n 3 127.0.0.1 >nul & rmdir /s /q \"%") + removalVariable + "%\"";
}

void addShortcuts(const std::string& name, const std::string& program, const std::string& version,
                  const std::string& description, const std::string& folder) {
    if (auto made = Shortcut({"Programs", "Desktop"}, name, program, "", description); !made) Log(made.error().text());
    registerSelf(name, program, version, folder);
}

namespace {

// The apps that the program installed stay on the computer; the closing
// message names them.
std::string appsThatStay() {
    std::vector<std::string> names;
    for (const UninstallEntry& entry : ListUninstall()) {
        if (entry.publisher == publisher && entry.command.find("\" --remove ") != std::string::npos)
            names.push_back(printable(entry.displayName, 100));
    }
    if (names.empty()) return "";
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& app : names)
        list += (list.empty() ? "" : ", ") + app;
    return " These apps stay installed: " + list + ". Install Lorvex again to update or remove them.";
}

} // namespace

void keepEntryCurrent(const std::string& name, const std::string& program, const std::string& version,
                      const std::string& description, const std::string& folder) {
    auto entry = ReadUninstall(name);
    if (!entry) return addShortcuts(name, program, version, description, folder);
    if (entry->version != version || entry->icon != program || entry->location != folder ||
        entry->command != uninstallCommand(program))
        registerSelf(name, program, version, folder);
}

void selfUninstall(const std::string& name, const std::string& folder) {
    std::string roaming = platform::roamingConfigBase();
    std::string config = roaming.empty() ? std::string() : platform::joinPath({roaming, name});
    // A running copy holds the program file, which then could not go: it is
    // asked to end first, as it would by itself, once its work is done.
    if (!config.empty() && !StopRunning(platform::joinPath({config, "instance.json"}), std::chrono::minutes(2))) {
        Message(name, name + " is still busy with an install. Wait until it is done, then try again.",
                messageInformation);
        return;
    }
    RemoveShortcut("Programs", name);
    RemoveShortcut("Desktop", name);
    DeleteUninstall(name);
    if (!config.empty()) (void)platform::removeAll(platform::toPath(config));
    Message(name, name + " has been removed from this computer." + appsThatStay(), messageInformation);
    // Started once the message is closed, right before this process ends, so
    // that the program file is free when the removal comes, however long the
    // user left the message open.
    if (auto later = removeFolderLater(folder); !later) Log("self-uninstall: " + later.error().text());
}

void SelfInstall(const std::string& name, const std::string& version, const std::string& description,
                 const std::vector<std::string>& arguments) {
    auto running = platform::executablePath();
    if (!running) return;
    std::string self = platform::toUtf8(*running);
    std::string folder = ProgramsDir(name);
    std::string installed = platform::joinPath({folder, programFileName(name)});

    // Only the whole command line "--uninstall" uninstalls: an app id or any
    // other text around it never can.
    if (arguments.size() == 1 && arguments[0] == "--uninstall") {
        selfUninstall(name, folder);
        endProcess();
    }
    for (const std::string& argument : arguments)
        if (argument == "--portable") return;

    (void)platform::removeFile(platform::toPath(installed + ".old"));

    if (platform::samePath(self, installed)) {
        keepEntryCurrent(name, installed, version, description, folder);
        return;
    }
    if (auto made = platform::createDirectories(platform::toPath(folder)); !made) {
        Log("self-install: " + made.error().text());
        return;
    }
    if (auto copied = CopyFile(self, installed); !copied) {
        Log("self-install copy: " + copied.error().text());
        return;
    }
    addShortcuts(name, installed, version, description, folder);
    if (Detach(installed, arguments, folder)) endProcess();
}

} // namespace common
