#pragma once
// Install jobs: the record of each app's job as the page sees it, and the
// threads that run the jobs, a few at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace store {

// waiting: queued behind the jobs that run; reconnect: a download that the
// network cut waits to go on from where it stopped.
enum class JobPhase { waiting, download, reconnect, verify, install, done, error };

// The phase as the page reads it: "waiting", "download", "reconnect", "verify", "install", "done", "error".
std::string_view phaseText(JobPhase phase);

// The progress of one install or update job, keyed by app id.
struct Job {
    std::string ID;
    JobPhase Phase = JobPhase::download;
    std::int64_t Done = 0;  // bytes received
    std::int64_t Total = 0; // expected bytes; 0 or -1 when unknown
    std::string Error;      // set only with phase error
    // When this job's progress last went to the windows; not part of what the page sees.
    std::chrono::steady_clock::time_point pushedAt{};

    bool finished() const { return Phase == JobPhase::done || Phase == JobPhase::error; }
};

// The threads of the jobs. At most `limit` jobs' work runs at a time; the
// others wait in a queue, in the order they came, and a thread whose work has
// returned takes the next one. At most one job per id is running or queued.
// The destructor drops what is still queued and waits for what runs (nothing
// cancels running work). Any thread may call; never called with a lock that
// the work takes.
class JobThreads {
  public:
    using Work = std::function<void()>;
    enum class Start { now, queued, already };

    explicit JobThreads(std::size_t limit = 3);
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;
    ~JobThreads();

    // Runs `work` on a thread at once (now) or once a running job ends
    // (queued); does nothing when a job of `id` runs or waits (already).
    // Throws std::system_error when no thread can be made and none runs to
    // take the work later.
    Start start(const std::string& id, Work work);

    // Drops the queued job of `id`; false when there is none (it may run).
    bool cancel(const std::string& id);

    // Whether the work of a job of `id` runs now.
    bool running(const std::string& id) const;

    // How many jobs run or wait.
    std::size_t count() const;

    // Waits until no job runs or waits, or `stop` is requested.
    void waitIdle(std::stop_token stop = {});

  private:
    struct Pending {
        std::string id;
        Work work;
    };
    struct Worker {
        std::jthread thread;
        bool ended = false; // its loop has returned; the thread is about to end
    };
    // A worker's loop: `first`, then what the queue holds.
    void serve(Worker& self, Pending first);
    bool queuedLocked(const std::string& id) const;

    const std::size_t limit_;
    mutable std::mutex mu_; // guards everything below
    std::condition_variable_any changed_;
    std::deque<Pending> queue_;
    std::set<std::string> running_; // ids whose work runs
    std::list<Worker> workers_;
    std::size_t serving_ = 0; // workers whose loop has not returned
    bool stopping_ = false;
};

} // namespace store
