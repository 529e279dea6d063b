// Install jobs: one record per app id, one thread per running job. The lock is
// held only for bookkeeping; download, verification and installation run
// without it, and pushes happen after it is released.

#include <cstdio>

#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/util.hpp"
#include "install/install.hpp"
#include "install/ownership.hpp"
#include "store.hpp"

namespace store {

std::string_view phaseText(JobPhase phase) {
    switch (phase) {
    case JobPhase::download: return "download";
    case JobPhase::reconnect: return "reconnect";
    case JobPhase::verify: return "verify";
    case JobPhase::install: return "install";
    case JobPhase::done: return "done";
    case JobPhase::error: return "error";
    }
    return "error";
}

// ---- The threads ----

JobThreads::~JobThreads() {
    // The jthreads join as the map goes, outside the lock that each thread
    // takes last; the work of each ends on its own.
    std::map<std::string, Slot> slots;
    {
        std::lock_guard lock(mu_);
        slots.swap(slots_);
    }
}

bool JobThreads::start(const std::string& id, Work work) {
    std::lock_guard lock(mu_);
    auto found = slots_.find(id);
    if (found != slots_.end()) {
        if (!found->second.ended) return false;
        // Its work has returned, so the join is only the thread's last step.
        slots_.erase(found);
    }
    Slot& slot = slots_[id];
    try {
        slot.thread = std::jthread([this, id, work = std::move(work)] {
            work();
            std::lock_guard done(mu_);
            // The destructor may have taken the slots already, to join them.
            if (auto own = slots_.find(id); own != slots_.end()) own->second.ended = true;
            ended_.notify_all();
        });
    } catch (...) {
        slots_.erase(id);
        throw;
    }
    return true;
}

bool JobThreads::running(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto found = slots_.find(id);
    return found != slots_.end() && !found->second.ended;
}

std::size_t JobThreads::count() const {
    std::lock_guard lock(mu_);
    std::size_t running = 0;
    for (const auto& [id, slot] : slots_)
        if (!slot.ended) ++running;
    return running;
}

void JobThreads::waitIdle(std::stop_token stop) {
    std::unique_lock lock(mu_);
    ended_.wait(lock, stop, [this] {
        for (const auto& [id, slot] : slots_)
            if (!slot.ended) return false;
        return true;
    });
}

// ---- The jobs ----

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
    if (removing.contains(found.app.ID)) return common::fail(common::fillIn(busyRemoving, {found.app.Name}));
    if (jobThreads_.running(found.app.ID)) return {};
    launchLocked(found.app, found.file);
    return {};
}

std::optional<Job> Store::job(std::string_view id) {
    std::lock_guard lock(mu);
    auto found = jobs.find(std::string(id));
    if (found == jobs.end()) return std::nullopt;
    return *found->second;
}

void Store::launchLocked(const DesktopApp& app, const FileInfo& file) {
    auto record = std::make_shared<Job>(Job{app.ID, JobPhase::download, 0, file.Size, ""});
    jobs[app.ID] = record;
    try {
        // Not started means a thread of this id still runs, which the callers ruled out.
        (void)jobThreads_.start(app.ID, [this, record, app, file] { run(record, app, file); });
    } catch (const std::system_error& e) {
        // No thread: the job ends before it began, and says why.
        common::Log(app.ID + ": " + e.what());
        record->Phase = JobPhase::error;
        record->Error = e.what();
    }
}

void Store::setJob(const std::shared_ptr<Job>& job, const std::function<void(Job&)>& change) {
    bool due = false;
    {
        std::lock_guard lock(mu);
        auto current = jobs.find(job->ID);
        if (current == jobs.end() || current->second != job) return; // removed or replaced meanwhile
        change(*job);
        auto now = settings_.clock();
        due = job->Phase != JobPhase::download || now - lastPush > settings_.pushSpacing;
        if (due) lastPush = now;
    }
    if (due) push();
}

void Store::run(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file) {
    std::string archive;
    Result<> outcome;
    // Whatever else fails, nothing the job itself does may end the process.
    try {
        outcome = work(job, app, file, archive);
    } catch (const std::exception& e) {
        outcome = common::fail(e.what());
    }
    // The archive goes before the last phase is set: once the page sees the
    // job end, nothing of it is left.
    if (!archive.empty()) (void)platform::removeFile(platform::toPath(archive));
    if (!outcome) common::Log(app.ID + ": " + outcome.error().text());
    // The new version and the job's end are one change: the page never sees
    // the one without the other. (Nothing removes the program's own job.)
    setJob(job, [&](Job& record) {
        record.Phase = outcome ? JobPhase::done : JobPhase::error;
        if (!outcome) record.Error = outcome.error().text();
        if (outcome && app.ID == selfID) selfReady = app.Version;
    });
}

Result<> Store::work(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file,
                     std::string& archive) {
    archive = TRY(download(job, app, file));
    setJob(job, [](Job& record) { record.Phase = JobPhase::install; });
    if (app.ID == selfID) {
        auto program = programPath();
        if (!program) return common::fail(updateFailed + program.error().text());
        if (auto updated = selfUpdate(archive, *program, app.Version); !updated)
            return common::fail(updateFailed + updated.error().text());
        return {}; // selfReady comes with the last phase, in run

    }
    std::optional<Installed> previous;
    {
        std::lock_guard lock(mu);
        if (auto found = installed.find(app.ID); found != installed.end()) previous = found->second;
    }
    Installed record = TRY(install::installApp(file, archive, app, previous));
    record.Name = app.Name;
    record.Version = app.Version;
    record.Time = install::timeNow();
    std::lock_guard lock(mu);
    commitRecordLocked(app.ID, record);
    return {};
}

bool Store::busy() { return jobThreads_.count() > 0; }

} // namespace store
