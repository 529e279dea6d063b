#pragma once
// The store: the catalog from the catalog server, the records of the apps it
// installed, the jobs that install them, and the state that the page draws
// from all of these. One Store per process, shared by the HTTP handler
// threads, the background refresh thread and the job threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "catalog.hpp"
#include "common/error.hpp"

namespace common {
class Server;
}

namespace store {

// The progress of one install or update job, keyed by app id.
struct Job {
    std::string ID;
    std::string Phase;      // "download", "verify", "install", "done", "error"
    std::int64_t Done = 0;  // bytes received
    std::int64_t Total = 0; // expected bytes; 0 or -1 when unknown
    std::string Error;      // set only with phase "error"

    bool finished() const { return Phase == "done" || Phase == "error"; }
};

// One desktop card of the state.
struct Card {
    DesktopApp app; // the catalog entry ("files" is never sent)
    std::int64_t size = 0;
    std::string installed;
    std::string status; // "install", "update", "open", "self", "self-update"
    bool self = false;
    std::string iconUrl;
    std::optional<Job> job;
};

// One phone card of the state.
struct PhoneCard {
    PhoneApp app;
    std::string url;
    std::string iconUrl;
};

// What the page sees: one consistent snapshot of catalog, records, jobs and flags.
struct State {
    std::string version;
    std::string host;
    bool loaded = false;
    bool online = false;
    std::int64_t fetchedAt = 0; // Unix seconds
    std::vector<Card> desktop;
    std::vector<PhoneCard> phone;
    std::string selfReady;
};

// The state as compact JSON; `error`, when not empty, is added as "error".
std::string encodeState(const State& state, std::string_view error = {});
void cardJSON(common::json::Writer& out, const Card& card);
void phoneJSON(common::json::Writer& out, const PhoneCard& card);
void jobJSON(common::json::Writer& out, const Job& job);

// Settings of a Store that do not come from the catalog. newStore fills them
// from the environment; tests set their own.
struct Settings {
    std::string base;    // catalog base URL as given ("/" is appended when missing)
    std::string dir;     // configuration folder
    std::string version; // the program's own version
    std::chrono::milliseconds fetchTimeout{20000};
    std::chrono::milliseconds refreshPeriod{30 * 60 * 1000};
};

// Seconds from the Unix epoch to the zero time (00:00:00 UTC, 1 January of year 1).
inline constexpr std::int64_t zeroTime = -62135596800;

inline constexpr const char* badAddress = "bad file address in the app list";
inline constexpr const char* offline = "Can't reach the app server. Check the internet connection, then try again.";
// Catalog bodies above this are refused.
inline constexpr std::size_t catalogLimit = 8 * 1024 * 1024;

class Store {
  public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Fetches the catalog once and brings the store up to date; after a
    // success it may make the program's own update job. The error goes only to
    // the log and the caller. Takes mu itself.
    Result<> fetch();

    // The absolute URL text of a catalog address, or badAddress when it does
    // not parse or leaves the base's scheme and host (port included). No lock.
    Result<std::string> resolve(std::string_view address) const;

    // Writes installed.json from `installed` through installed.json.tmp and a
    // rename; a failure leaves the old file as it was. Caller holds mu.
    void saveInstalled();

    // The state; takes mu for the whole build.
    State state();

    // Whether the app is on this computer, with its record (a stored one, or
    // one made from what detection found). Caller holds mu.
    std::pair<bool, Installed> isInstalled(const DesktopApp& entry);

    // Sends the state to every open window as the event "state". Caller does
    // not hold mu. Does nothing before routes.
    void push();

    // True while a job runs. Takes mu.
    bool busy();

    // Registers "GET /api/state" and "POST /api/refresh" and starts the
    // background refresh thread (fetch, push, sleep refreshPeriod).
    void routes(common::Server& server);

    const std::string base;        // catalog base URL, ends in "/"
    const std::string dir;         // configuration folder
    common::Server* srv = nullptr; // set once by routes, before serving starts

    std::mutex mu; // guards every field below
    Index index;
    bool loaded = false;
    bool online = false;
    std::chrono::sys_seconds fetchedAt{std::chrono::seconds(zeroTime)};
    std::map<std::string, Installed> installed;
    std::map<std::string, std::shared_ptr<Job>> jobs;
    std::string selfReady;
    std::chrono::steady_clock::time_point lastPush{};

  private:
    friend Result<std::unique_ptr<Store>> openStore(Settings settings);
    Store(std::string baseText, Settings settings);

    const Settings settings_;

    // The background refresh thread and what stops it when the Store goes.
    std::thread refresher_;
    std::mutex stopMu_; // guards stopping_
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

// A Store on the given settings: checks the base URL, reads installed.json.
// No network request. Fails with a message for a base that is not an
// absolute http or https URL.
Result<std::unique_ptr<Store>> openStore(Settings settings);

// The Store of a normal run of the program at `programVersion`: the base from
// "LORVEX_BASE" (or the built-in default), the configuration folder "Lorvex";
// also deletes the program file's ".old" copy left by a self-update.
Result<std::unique_ptr<Store>> newStore(std::string_view programVersion);

// The built-in catalog base URL.
std::string defaultBase();

} // namespace store
