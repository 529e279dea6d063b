// Install jobs: one record per app id, a few jobs running at a time and the
// rest waiting their turn. The lock is held only for bookkeeping; download,
// verification and installation run without it, and pushes happen after it is
// released: a job's own changes go out as small "job" events, its end (which
// changes the app's record) as the whole state.

#include <algorithm>
#include <cstdio>

#include "common/shell/shell.hpp"
#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/message_format.hpp"
#include "install/install.hpp"
#include "install/ownership.hpp"
#include "store.hpp"

namespace store {

std::string_view phaseText(JobPhase phase) {
    switch (phase) {
    case JobPhase::waiting:
        return "waiting";
    case JobPhase::download:
        return "download";
    case JobPhase::reconnect:
        return "reconnect";
    case JobPhase::verify:
        return "verify";
    case JobPhase::install:
        return "install";
    case JobPhase::done:
        return "done";
    case JobPhase::error:
        return "error";
    }
    return "error";
}

// ---- The threads ----

JobThreads::JobThreads(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

JobThreads::~JobThreads() {
    // The jthreads join as the list goes, outside the lock that each worker
    // takes last; what runs ends on its own, what waits never begins.
    std::list<Worker> workers;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
        workers.swap(workers_);
    }
}

bool JobThreads::queuedLocked(const std::string& id) const {
    for (const Pending& pending : queue_)
        if (pending.id == id) return true;
    return false;
}

JobThreads::Start JobThreads::start(const std::string& id, Work work) {
    std::lock_guard lock(mu_);
    if (running_.contains(id) || queuedLocked(id)) return Start::already;
    if (serving_ >= limit_) {
        queue_.push_back(Pending{id, std::move(work)});
        return Start::queued;
    }
    // Workers whose loop has returned take no lock any more: joining them here is short.
    std::erase_if(workers_, [](const Worker& worker) { return worker.ended; });
    // A job that starts now is running from here on: it never sits in the queue, where a
    // cancel would find it.
    Pending first{id, std::move(work)};
    try {
        Worker& worker = workers_.emplace_back();
        worker.thread =
            std::jthread([this, &worker, first = std::move(first)]() mutable { serve(worker, std::move(first)); });
    } catch (...) {
        workers_.pop_back();
        if (serving_ == 0) throw;
        // A running worker takes it when its job ends.
        queue_.push_back(std::move(first));
        return Start::queued;
    }
    running_.insert(id);
    ++serving_;
    return Start::now;
}

void JobThreads::serve(Worker& self, Pending next) {
    std::unique_lock lock(mu_);
    for (;;) {
        lock.unlock();
        try {
            next.work();
        } catch (...) {
            // The work reports its own failures; nothing may end the worker early.
        }
        next.work = nullptr; // what it holds goes outside the lock
        lock.lock();
        running_.erase(next.id);
        changed_.notify_all();
        if (stopping_ || queue_.empty()) break;
        next = std::move(queue_.front());
        queue_.pop_front();
        running_.insert(next.id);
    }
    --serving_;
    self.ended = true;
    changed_.notify_all();
}

bool JobThreads::cancel(const std::string& id) {
    Work dropped; // what it holds goes outside the lock
    {
        std::lock_guard lock(mu_);
        auto found = std::find_if(queue_.begin(), queue_.end(), [&](const Pending& p) { return p.id == id; });
        if (found == queue_.end()) return false;
        dropped = std::move(found->work);
        queue_.erase(found);
        changed_.notify_all();
    }
    return true;
}

bool JobThreads::running(const std::string& id) const {
    std::lock_guard lock(mu_);
    return running_.contains(id);
}

std::size_t JobThreads::count() const {
    std::lock_guard lock(mu_);
    return running_.size() + queue_.size();
}

void JobThreads::waitIdle(std::stop_token stop) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, stop, [this] { return running_.empty() && queue_.empty(); });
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
    bool made = false;
    {
        std::lock_guard lock(mu);
        if (removing.contains(found.app.ID)) return common::fail(common::fillIn(busyRemoving, {found.app.Name}));
        made = launchLocked(found.app, found.file);
    }
    // The other windows see the new job at once, "Waiting…" included.
    if (made) pushJob(found.app.ID);
    return {};
}

Result<> Store::start(const std::vector<std::string>& ids) {
    Result<> outcome;
    bool made = false;
    for (const std::string& id : ids) {
        auto found = find(id);
        if (!found) {
            outcome = std::unexpected(found.error());
            break;
        }
        std::lock_guard lock(mu);
        if (removing.contains(found->app.ID)) {
            outcome = common::fail(common::fillIn(busyRemoving, {found->app.Name}));
            break;
        }
        made = launchLocked(found->app, found->file) || made;
    }
    // One state for many jobs: a job event each could overflow a window's queue.
    if (made) push();
    return outcome;
}

std::optional<Job> Store::job(std::string_view id) {
    std::lock_guard lock(mu);
    auto found = jobs.find(std::string(id));
    if (found == jobs.end()) return std::nullopt;
    return *found->second;
}

bool Store::launchLocked(const DesktopApp& app, const FileInfo& file) {
    auto record = std::make_shared<Job>(Job{app.ID, JobPhase::download, 0, file.Size, ""});
    JobThreads::Start started;
    try {
        // The work takes mu before it touches the record, so the record is in
        // place, in its first phase, before the work sees it.
        started = jobThreads_.start(app.ID, [this, record, app, file] { run(record, app, file); });
    } catch (const std::system_error& e) {
        // No thread: the job ends before it began, and says why.
        common::Log(app.ID + ": " + e.what());
        record->Phase = JobPhase::error;
        record->Error = e.what();
        jobs[app.ID] = record;
        return true;
    }
    if (started == JobThreads::Start::already) return false; // the work of its last job has not returned yet
    if (started == JobThreads::Start::queued) record->Phase = JobPhase::waiting;
    jobs[app.ID] = record;
    return true;
}

void Store::setJob(const std::shared_ptr<Job>& job, const std::function<void(Job&)>& change) {
    enum class Send { nothing, job, cards, state } send = Send::nothing;
    {
        std::lock_guard lock(mu);
        auto current = jobs.find(job->ID);
        if (current == jobs.end() || current->second != job) return; // removed or replaced meanwhile
        JobPhase before = job->Phase;
        change(*job);
        auto now = settings_.clock();
        if (job->finished()) {
            // The app's record and status change with the job's end; the
            // program's own end also sets a flag, which only the state carries.
            send = job->ID == selfID ? Send::state : Send::cards;
        } else if (job->Phase != before || now - job->pushedAt > settings_.pushSpacing) {
            send = Send::job;
            job->pushedAt = now;
        }
    }
    if (send == Send::state) push();
    if (send == Send::cards) pushCards(job->ID);
    if (send == Send::job) pushJob(job->ID);
}

void Store::pushJob(const std::string& id) {
    if (srv_ == nullptr) return;
    // In order with the states: a job event built before a state goes out before it.
    std::lock_guard order(pushMu_);
    std::string json;
    {
        std::lock_guard lock(mu);
        auto found = jobs.find(id);
        json = encodeJobEvent(id, found == jobs.end() ? nullptr : found->second.get());
    }
    srv_->Broadcast("job", json);
}

void Store::run(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file) {
    bool waited = false;
    {
        std::lock_guard lock(mu);
        waited = job->Phase == JobPhase::waiting;
    }
    if (waited) setJob(job, [](Job& record) { record.Phase = JobPhase::download; });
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
