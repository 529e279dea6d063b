// Install jobs: one record per app id, one thread per running job. The lock is
// held only for bookkeeping; download, verification and installation run
// without it, and pushes happen after it is released.

#include <cstdio>

#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/util.hpp"
#include "install/install.hpp"
#include "store.hpp"

namespace store {

namespace {

// The local time in RFC 3339 form to the second: "2026-03-02T10:00:00+01:00",
// or with "Z" when the computer's zone is UTC.
std::string installTime() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    platform::LocalTime local = platform::localTime(now.time_since_epoch().count());
    char text[40];
    int written = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.year, local.month, local.day,
                                local.hour, local.minute, local.second);
    std::string result(text, static_cast<std::size_t>(written));
    if (local.offsetMinutes == 0) return result + "Z";
    int offset = local.offsetMinutes < 0 ? -local.offsetMinutes : local.offsetMinutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", local.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return result + text;
}

} // namespace

Result<Store::Found> Store::find(std::string_view id) {
    std::lock_guard lock(mu);
    for (const DesktopApp& app : index.Desktop) {
        if (app.ID != id) continue;
        auto file = app.Files.find(platformKey);
        if (file == app.Files.end()) return common::fail(common::fillIn(notForThisComputer, {app.Name}));
        return Found{app, file->second};
    }
    return common::fail(notListed);
}

Result<> Store::start(std::string_view id) {
    Found found = TRY(find(id));
    std::lock_guard lock(mu);
    if (auto job = jobs.find(found.app.ID); job != jobs.end() && !job->second->finished()) return {};
    launchLocked(found.app, found.file);
    return {};
}

void Store::launchLocked(const DesktopApp& app, const FileInfo& file) {
    jobs[app.ID] = std::make_shared<Job>(Job{app.ID, "download", 0, file.Size, ""});
    try {
        std::thread([this, app, file] {
            run(app, file);
            std::lock_guard lock(mu);
            if (--jobThreads_ == 0) jobsIdle_.notify_all();
        }).detach();
        ++jobThreads_;
    } catch (const std::system_error& e) {
        // No thread: the job ends before it began, and says why.
        common::Log(app.ID + ": " + e.what());
        jobs[app.ID]->Phase = "error";
        jobs[app.ID]->Error = e.what();
    }
}

void Store::setJob(const std::string& id, const std::function<void(Job&)>& change) {
    bool due = false;
    {
        std::lock_guard lock(mu);
        auto job = jobs.find(id);
        if (job == jobs.end()) return; // removed while its job ran
        change(*job->second);
        auto now = settings_.clock();
        due = job->second->Phase != "download" || now - lastPush > settings_.pushSpacing;
        if (due) lastPush = now;
    }
    if (due) push();
}

void Store::run(const DesktopApp& app, const FileInfo& file) {
    auto failure = [&](const std::string& message) {
        common::Log(app.ID + ": " + message);
        setJob(app.ID, [&](Job& job) {
            job.Phase = "error";
            job.Error = message;
        });
    };
    // Whatever else fails, nothing the job itself does may end the process.
    try {
        auto archive = download(app, file);
        if (!archive) return failure(archive.error().text());
        struct Cleanup {
            std::string path;
            ~Cleanup() { (void)platform::removeFile(platform::toPath(path)); }
        } cleanup{*archive};

        setJob(app.ID, [](Job& job) { job.Phase = "install"; });
        if (app.ID == selfID) {
            auto program = programPath();
            if (!program) return failure(updateFailed + program.error().text());
            if (auto updated = selfUpdate(*archive, *program); !updated)
                return failure(updateFailed + updated.error().text());
            std::lock_guard lock(mu);
            selfReady = app.Version;
        } else {
            std::optional<Installed> previous;
            {
                std::lock_guard lock(mu);
                if (auto found = installed.find(app.ID); found != installed.end()) previous = found->second;
            }
            auto made = install::installApp(file, *archive, app, previous);
            if (!made) return failure(made.error().text());
            Installed record = std::move(*made);
            record.Name = app.Name;
            record.Version = app.Version;
            record.Time = installTime();
            std::lock_guard lock(mu);
            installed[app.ID] = std::move(record);
            saveInstalledLocked();
        }
        setJob(app.ID, [](Job& job) { job.Phase = "done"; });
    } catch (const std::exception& e) {
        failure(e.what());
    }
}

bool Store::busy() {
    std::lock_guard lock(mu);
    for (const auto& [id, job] : jobs) {
        if (!job->finished()) return true;
    }
    return false;
}

} // namespace store
