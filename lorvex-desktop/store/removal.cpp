// Opening and removing installed apps, from the page and from the uninstall
// entry's command line ("--remove ID").

#include "common/shell/shell.hpp"
#include "common/json.hpp"
#include "common/json_read.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/message_format.hpp"
#include "common/shell/window.hpp"
#include "install/install.hpp"
#include "store.hpp"

namespace store {

namespace {

inline constexpr const char* title = "Lorvex";

} // namespace

Result<> Store::open(std::string_view id) {
    // The catalog's entries and the stored record are copied under the lock;
    // the file checks run without it.
    std::vector<DesktopApp> entries;
    std::optional<Installed> stored;
    {
        std::lock_guard lock(mu);
        for (const DesktopApp& app : index.Desktop)
            if (app.ID == id) entries.push_back(app);
        if (auto found = installed.find(std::string(id)); found != installed.end()) stored = found->second;
    }
    std::optional<Installed> target;
    if (!entries.empty()) {
        auto [present, record] = isInstalled(entries.back(), stored, install::detectPath(entries.back()));
        if (present) target = std::move(record);
    }
    if (!target) target = stored; // a stored record counts even when its program is gone
    if (!target) return common::fail(notInstalled);
    // In its own program's folder, as its shortcuts start it: never in ours,
    // which after a first start from a downloads folder is that folder.
    std::string folder = platform::toUtf8(platform::toPath(target->Exec).parent_path());
    if (auto started = common::Detach(target->Exec, {}, folder); !started)
        return common::fail(cannotOpen + target->Name + ": " + started.error().text());
    return {};
}

Result<> Store::remove(std::string_view id) {
    std::string key(id);
    std::optional<Installed> stored;
    bool cancelled = false;
    {
        std::lock_guard lock(mu);
        // A job that waits for its turn has not touched the app yet: removing
        // the app drops it.
        if (jobThreads_.cancel(key)) {
            jobs.erase(key);
            cancelled = true;
        }
        auto found = installed.find(key);
        if (found == installed.end()) {
            if (!cancelled) return common::fail(notOurs);
        } else {
            stored = found->second;
            // A job would put the app back, or record it again, after the
            // removal answered: the one waits for the other.
            if (jobThreads_.running(key)) return common::fail(common::fillIn(busyInstalling, {stored->Name}));
            if (!removing.insert(key).second) return common::fail(common::fillIn(busyRemoving, {stored->Name}));
        }
    }
    // The other windows would show it waiting for ever.
    if (cancelled) pushJob(key);
    if (!stored) return {}; // only the waiting job was the store's
    auto gone = install::uninstallApp(key, *stored);
    std::lock_guard lock(mu);
    removing.erase(key);
    TRY(gone);
    jobs.erase(key);
    commitRecordLocked(key, std::nullopt);
    return {};
}

namespace {

// The removal done by the running store, when one proves itself: its page
// shows it at once and no two processes change the records. nullopt when
// no store runs (or none answers): then this process does it.
std::optional<Result<>> removeThroughRunningStore(const std::string& dir, const std::string& id) {
    using namespace std::chrono_literals;
    auto running = common::proveRunning(platform::joinPath({dir, "instance.json"}), 2s);
    if (!running) return std::nullopt;
    common::json::Writer body;
    body.beginObject().field("id", id).endObject();
    // An uninstall moves and deletes a whole folder: it may take a while.
    auto reply = common::callInstance(*running, "POST", "/api/remove", body.text(), 10min);
    if (!reply) return std::nullopt;
    if (reply->status == 200) return Result<>{};
    std::string message;
    if (auto parsed = common::json::parse(reply->body); parsed && parsed->is_object()) {
        if (const auto* error = parsed->as_object().if_contains("error"); error && error->is_string())
            message = std::string(error->get_string());
    }
    return common::fail(message.empty() ? "Lorvex couldn't remove the app (" + std::to_string(reply->status) + ")."
                                        : message);
}

} // namespace

void removeFromCLI(std::string_view programVersion, const std::string& id) {
    // No catalog is read here, so no keys are needed.
    auto made = newStore(programVersion, {});
    if (!made) {
        common::Message(title, made.error().text(), common::messageInformation);
        return;
    }
    Store& store = **made;
    auto stored = store.record(id);
    if (!stored) {
        common::Message(title, alreadyRemoved, common::messageInformation);
        return;
    }
    if (!confirm("Remove " + stored->Name + " from this computer?")) return;
    auto done = removeThroughRunningStore(store.dir, id);
    Result<> gone = done ? *done : store.remove(id);
    if (!gone) {
        common::Message(title, gone.error().text(), common::messageInformation);
        return;
    }
    common::Message(title, stored->Name + removed, common::messageInformation);
}

} // namespace store
