#pragma once
// Install jobs: the record of each app's job as the page sees it, and the
// threads that run the jobs.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace store {

// reconnect: a download that the network cut waits to go on from where it stopped.
enum class JobPhase { download, reconnect, verify, install, done, error };

// The phase as the page reads it: "download", "reconnect", "verify", "install", "done", "error".
std::string_view phaseText(JobPhase phase);

// The progress of one install or update job, keyed by app id.
struct Job {
    std::string ID;
    JobPhase Phase = JobPhase::download;
    std::int64_t Done = 0;  // bytes received
    std::int64_t Total = 0; // expected bytes; 0 or -1 when unknown
    std::string Error;      // set only with phase error

    bool finished() const { return Phase == JobPhase::done || Phase == JobPhase::error; }
};

// The threads of the jobs: one std::jthread per app id. A job's thread runs
// until its work has returned; the next job of the same id starts only after
// that, and the destructor waits for every one (nothing cancels a job). Any
// thread may call; never called with a lock that the work takes.
class JobThreads {
  public:
    using Work = std::function<void()>;

    JobThreads() = default;
    JobThreads(const JobThreads&) = delete;
    JobThreads& operator=(const JobThreads&) = delete;
    ~JobThreads();

    // Starts `work` on a thread of its own and returns true, unless the work
    // of an earlier job of `id` has not returned yet (then false). Throws
    // std::system_error when the system makes no thread.
    bool start(const std::string& id, Work work);

    // Whether the work of a job of `id` has not returned yet.
    bool running(const std::string& id) const;

    // How many jobs' work has not returned yet.
    std::size_t count() const;

    // Waits until no job runs, or `stop` is requested.
    void waitIdle(std::stop_token stop = {});

  private:
    struct Slot {
        std::jthread thread;
        bool ended = false; // the work returned; the thread is about to end
    };
    mutable std::mutex mu_; // guards slots_
    std::condition_variable_any ended_;
    std::map<std::string, Slot> slots_;
};

} // namespace store
