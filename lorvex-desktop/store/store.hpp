#pragma once
// The store: the catalog from the catalog server, the records of the apps it
// installed, the jobs that install them, and the state that the page draws
// from all of these. One Store per process, shared by the HTTP handler
// threads, the background refresh thread and the job threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog.hpp"
#include "common/error.hpp"
#include "common/platform/signature.hpp"
#include "jobs.hpp"

namespace common {
class Server;
class Reply;
} // namespace common

namespace store {

using catalog::DesktopApp;
using catalog::FileInfo;
using catalog::Index;
using catalog::Installed;
using catalog::PhoneApp;
using catalog::platformKey;
using catalog::selfID;
using common::Result;

// What a desktop card offers.
enum class CardStatus { install, update, open, self, selfUpdate };

// The status as the page reads it: "install", "update", "open", "self", "self-update".
std::string_view statusText(CardStatus status);

// One desktop card of the state.
struct Card {
    DesktopApp app; // the catalog entry ("files" is never sent)
    std::int64_t size = 0;
    std::string installed;
    CardStatus status = CardStatus::install;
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
    std::string warning; // why the last catalog from the server was not taken; empty when it was
};

// The state as compact JSON; `error`, when not empty, is added as "error".
// With `cardLines`, the same JSON has a line break before each desktop card
// and before the end of their list (never inside a card), so that a page can
// read a long state a few cards at a time.
enum class Lines { none, cards };
std::string encodeState(const State& state, std::string_view error = {}, Lines lines = Lines::none);
void cardJSON(common::json::Writer& out, const Card& card);
void phoneJSON(common::json::Writer& out, const PhoneCard& card);
void jobJSON(common::json::Writer& out, const Job& job);
// The event about one app's job: {"id": id, "job": the record, or null when it has none}.
std::string encodeJobEvent(std::string_view id, const Job* job);
// The event about one app's cards at its job's end: {"id": id, "desktop": its cards as the state
// has them}. A catalog may list an id more than once, so there may be several, in the state's order.
std::string encodeCardEvent(std::string_view id, const std::vector<Card>& cards);

// Settings of a Store that do not come from the catalog. newStore fills them
// from the environment; tests set their own.
struct Settings {
    std::string base;    // catalog base URL as given ("/" is appended when missing)
    std::string dir;     // configuration folder
    std::string version; // the program's own version
    // Where downloads go; empty: "Lorvex/downloads" in the user's local cache folder.
    std::string downloads;
    // The program file that a self-update replaces and a restart starts
    // (newStore: the running program's path at start); empty: asked anew.
    std::string program;
    // The command-line arguments of this run after the program path; a
    // restart starts the program with them again.
    std::vector<std::string> arguments;
    // The publisher keys whose signature a catalog must carry (newStore: the
    // ones built into the program). Empty: a catalog is taken as it arrives.
    std::vector<platform::PublicKey> catalogKeys;
    std::chrono::milliseconds fetchTimeout{20000}; // the whole catalog exchange
    // No byte for this long cuts a catalog fetch or a download.
    std::chrono::milliseconds stallTimeout{30000};
    // The pauses before each further attempt of a download that the network
    // cut: five attempts in all.
    std::vector<std::chrono::milliseconds> retryPauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                       std::chrono::seconds(4), std::chrono::seconds(8)};
    std::chrono::milliseconds refreshPeriod{30 * 60 * 1000};
    std::chrono::milliseconds pushSpacing{150}; // least time between two progress pushes of one job
    std::size_t jobLimit = 3;                   // jobs whose work runs at once; the others wait
    std::chrono::milliseconds restartDelay{300};
    // The clock of the push spacing; tests step their own.
    std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// Seconds from the Unix epoch to the zero time (00:00:00 UTC, 1 January of year 1).
inline constexpr std::int64_t zeroTime = -62135596800;

// Messages the store itself gives; those of the installer and the archive
// readers pass through unchanged.
inline constexpr const char* badAddress = "bad file address in the app list";
inline constexpr const char* offline = "Can't reach the app server. Check the internet connection, then try again.";
inline constexpr const char* notListed = "that app is no longer on the list";
inline constexpr const char* notForThisComputer = "%s isn't available for this computer";
inline constexpr const char* updateFailed = "Couldn't update Lorvex: ";
inline constexpr const char* noChecksum = "the app list has no checksum for this file, so it can't be checked safely";
inline constexpr const char* noResponse = "Couldn't download %s. Check the internet connection.";
inline constexpr const char* serverSaid = "Couldn't download %s (server said %s)";
inline constexpr const char* cannotSave = "Couldn't save the download: ";
inline constexpr const char* stopped = "The download of %s stopped. Check the internet connection and try again.";
inline constexpr const char* damagedDownload =
    "The download of %s was damaged (checksum didn't match). Please try again.";
inline constexpr const char* noSelfProgram = "the update has no program in it";
inline constexpr const char* notAnnouncedVersion = "the update is not the version the catalog announced";
inline constexpr const char* untrustedCatalog =
    "The app list from the server could not be verified, so Lorvex keeps the last one it trusted.";
inline constexpr const char* notInstalled = "This app isn't installed";
inline constexpr const char* cannotOpen = "Couldn't open ";
inline constexpr const char* notOurs = "This app wasn't installed by Lorvex, so remove it from the system settings";
inline constexpr const char* alreadyRemoved = "That app is already removed.";
inline constexpr const char* removed = " has been removed.";
inline constexpr const char* busyInstalling = "%s is being installed. Wait until it is done, then remove it.";
inline constexpr const char* busyRemoving = "%s is being removed. Wait until it is done, then try again.";

// Catalog bodies above this are refused.
inline constexpr std::size_t catalogLimit = 8 * 1024 * 1024;
// A DER P-256 signature has at most 72 bytes; anything much longer is not one.
inline constexpr std::size_t signatureLimit = 1024;
// Each read of a download is written and hashed at once, in pieces of at most this.
inline constexpr std::size_t downloadChunk = 64 * 1024;

class Store {
  public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Fetches the catalog once and brings the store up to date; after a
    // success it may start the program's own update job. With catalog keys,
    // a catalog is taken only with a valid signature and when it was not
    // published before the one in use; otherwise the error is
    // untrustedCatalog. Other errors go only to the log and the caller.
    // Takes mu itself.
    Result<> fetch();

    // The absolute URL text of a catalog address, or badAddress when it does
    // not parse, holds a user name, or leaves the base's scheme and host (port
    // included). No lock.
    Result<std::string> resolve(std::string_view address) const;

    // The state. Copies what it needs under mu, then looks at the disk
    // without it, so that pushes and job threads never wait for file reads.
    State state();

    // Sends the state to every open window as the event "state". Caller does
    // not hold mu. Does nothing before routes. Pushes asked for while one is
    // being built go out as one.
    void push();
    // The desktop cards of one app, as the state would have them.
    std::vector<Card> cards(std::string_view id);

    // True while the work of a job runs or waits its turn. Any thread.
    bool busy();

    // Registers the store's six routes on the shell's server. Called once,
    // before serving starts; pushes reach the server's windows from then on.
    void routes(common::Server& server);

    // Starts the background refresh thread (fetch, push, sleep refreshPeriod),
    // after putting back what a crash left half-done: an app folder that
    // exists only as NAME.old, and archives left in the downloads folder.
    // Called once, by the process that serves the page.
    void begin();

    // ---- Jobs (any thread; none of them may be called with mu held) ----

    struct Found {
        DesktopApp app;
        FileInfo file;
    };
    // The first catalog entry with `id` and its file for this computer, or
    // notListed / notForThisComputer.
    Result<Found> find(std::string_view id);

    // Begins the app's job, at once or once a running job ends, unless one
    // runs or waits already (then it does nothing and succeeds); tells the
    // windows. Errors are find's, or busyRemoving.
    Result<> start(std::string_view id);
    // Begins the jobs of `ids` in order, as start does, up to the first that
    // fails, whose error it gives; the windows get one state for all.
    Result<> start(const std::vector<std::string>& ids);

    // A copy of the app's job record, if it has one.
    std::optional<Job> job(std::string_view id);

    // ---- Open and remove ----

    // Starts the installed app's program, detached. notInstalled, or
    // "Couldn't open NAME: why".
    Result<> open(std::string_view id);

    // Uninstalls an app that the store installed and forgets its record and
    // job. A job of the app that waits for its turn is dropped first (then an
    // app that the store did not install has nothing more to remove).
    // notOurs, busyInstalling while its job runs, busyRemoving while another
    // removal of it runs, or the installer's message (then nothing else
    // changes).
    Result<> remove(std::string_view id);

    // The installed record of `id`, if the store has one.
    std::optional<Installed> record(std::string_view id);

    const std::string base; // catalog base URL, ends in "/"
    const std::string dir;  // configuration folder

  private:
    friend Result<std::unique_ptr<Store>> openStore(Settings settings);
    friend struct TestAccess; // tests set up and inspect the guarded fields
    Store(std::string baseText, Settings settings);

    // What names a version of index.json to its server: the ETag and
    // Last-Modified of the answer it came in (either may be empty).
    struct Validators {
        std::string etag;
        std::string lastModified;
        bool empty() const { return etag.empty() && lastModified.empty(); }
    };
    // One answer to a request for index.json: a body, or "not modified".
    struct CatalogReply {
        bool notModified = false; // 304: the version that the validators name is current
        std::string body;         // the decoded body of a 200
        Validators validators;    // of that body
    };
    // One GET of index.json, compressed, past any cache on the way, and
    // conditional on `known` when it names a version. Fails when no answer
    // arrives, the body breaks off, the decoded body passes catalogLimit (the
    // rest is not decoded), or the status is neither 200 nor (for a
    // conditional request) 304. No lock.
    Result<CatalogReply> getCatalog(const Validators& known) const;
    // The validators kept beside index-cache.json (none when unreadable). No lock.
    Validators cachedValidators() const;
    // Writes index-cache.json, its signature (with catalog keys) and the
    // validators beside it, so that the validators never name anything but
    // the file's body and the body is never kept without its signature.
    // Caller holds mu.
    void saveCacheLocked(std::string_view body, std::string_view signature, const Validators& validators);

    // Applies `change` to the job record under mu and tells the windows when
    // due: the job alone at once for a new phase, and for progress only when
    // more than pushSpacing has passed since the job's last push; the app's
    // cards when the job has ended (the whole state for the program's own). A record that is no longer the app's
    // current one (a removal deleted it) is left alone.
    void setJob(const std::shared_ptr<Job>& job, const std::function<void(Job&)>& change);
    // Sends the app's current job (or none) to every open window as the event
    // "job". Caller does not hold mu.
    void pushJob(const std::string& id);
    // Sends the app's cards to every open window as the event "card": what
    // its job's end changes, without the whole state. Caller does not hold mu.
    void pushCards(const std::string& id);

    // The body of a job: download, verify, install (or the self-update),
    // record; the archive is deleted before the job's last phase is set. Its
    // outcome is in the job record. On the job's own thread.
    void run(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file);
    Result<> work(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file, std::string& archive);

    // Fetches the app's archive into the downloads folder while hashing it,
    // updating the job record per chunk; the path of the verified archive, or
    // the message (nothing is left on disk then). On the job's thread.
    Result<std::string> download(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file);

    // index.json.sig from the base, or why there is none. No lock.
    Result<std::string> fetchSignature() const;
    // Whether `signature` is a valid signature of the exact bytes `body` by
    // one of the catalog keys; the error says why not, for the log. No lock.
    Result<> verifyCatalog(std::string_view body, std::string_view signature) const;
    // The catalog in index-cache.json when it (with catalog keys: with its
    // signature in index-cache.json.sig) is intact; a refusal is logged. No lock.
    std::optional<Index> readCache() const;
    // The "published" moment of the cache as the process found it, read once.
    catalog::Moment cachePublished();

    // Whether the app is on this computer, with its record (a stored one, or
    // one made from what detection found). Touches the disk; no lock.
    // Detection looks at `program`, where install::detectPath puts the entry's program.
    static std::pair<bool, Installed> isInstalled(const DesktopApp& entry, const std::optional<Installed>& stored,
                                                  const std::string& program);
    // Appends the card of a catalog entry that has a file for this platform,
    // with its job, and its record to `records`. Caller holds mu.
    void copyCardLocked(const DesktopApp& app, std::vector<Card>& cards,
                        std::vector<std::optional<Installed>>& records);
    // Fills in a copied card's icon address and status. Touches the disk; no lock.
    void finishCard(Card& card, const std::optional<Installed>& stored, const std::string& selfReady);
    // What a card takes from its catalog entry alone, which stays the same
    // while the process runs, worked out once per entry text: the icon's
    // address ("" when refused) and where detection looks. No lock.
    std::string iconAddress(const std::string& icon);
    std::string programFor(const DesktopApp& app);
    // Sets (or, with nullopt, deletes) the record of `id` in installed.json
    // and in `installed`, keeping every other record as installed.json holds
    // it now (another process may have changed it). Written through
    // installed.json.tmp and a rename, under a lock file; a failed write
    // leaves the old file as it was. Caller holds mu.
    void commitRecordLocked(const std::string& id, const std::optional<Installed>& record);
    // Makes the app's fresh job record and hands run to the job threads, to
    // run now ("download") or in its turn ("waiting"); false, and nothing
    // changed, while the work of the app's last job has not returned. Caller
    // holds mu.
    bool launchLocked(const DesktopApp& app, const FileInfo& file);
    // What begin puts back and clears before the first request.
    void recover();
    // The downloads folder and the program file of the settings.
    std::string downloadsFolder() const;
    Result<std::string> programPath() const;
    // Answers {"ok": true}, then, once no job runs, shuts the shell down,
    // starts the program again and ends the process, on a thread of its own.
    void restart(common::Reply& reply);

    const Settings settings_;
    common::Server* srv_ = nullptr; // set once by routes, before serving starts
    // Held by push and pushJob from building a state or job event to handing
    // it on; taken before mu and the shell's lock, never while either is held.
    // Guards pushesSent_.
    std::mutex pushMu_;
    std::uint64_t pushesSent_ = 0;              // pushesAsked_ when the last state build began
    std::atomic<std::uint64_t> pushesAsked_{0}; // pushes asked for so far

    // The memos of iconAddress and programFor, each emptied when it outgrows
    // any catalog's apps. Guarded by derivedMu_, which is taken alone.
    std::mutex derivedMu_;
    std::unordered_map<std::string, std::string> iconAddresses_;
    std::unordered_map<std::string, std::string> programs_; // id + "\n" + name -> program

    std::mutex mu; // guards every field from here to the next blank line
    Index index;
    // The validators of the version that `index` is, once one is in use.
    std::optional<Validators> indexValidators;
    bool loaded = false;
    bool online = false;
    std::chrono::sys_seconds fetchedAt{std::chrono::seconds(zeroTime)};
    std::map<std::string, Installed> installed;
    std::map<std::string, std::shared_ptr<Job>> jobs;
    std::set<std::string> removing; // ids whose removal runs
    std::string selfReady;
    std::string warning;                           // State::warning
    catalog::Moment published = catalog::earliest; // of the catalog in use

    std::once_flag cacheRead_;
    catalog::Moment cachePublished_ = catalog::earliest; // set under cacheRead_

    // Declared last, so that they end first: the job threads and the
    // refresher use everything above. The refresher may start jobs, so it
    // goes before the job threads.
    JobThreads jobThreads_{settings_.jobLimit};
    std::jthread refresher_;
};

// A Store on the given settings: checks the base URL, reads installed.json.
// No network request. Fails with a message for a base that is not an
// absolute http or https URL.
Result<std::unique_ptr<Store>> openStore(Settings settings);

// The Store of a normal run of the program at `programVersion` with the
// command-line `arguments` (those after the program path): the base from
// "LORVEX_BASE" (or the built-in default), the configuration folder "Lorvex",
// the catalog keys from `catalogKeys` (PEM; empty: none); also deletes the
// program file's ".old" copy left by a self-update.
Result<std::unique_ptr<Store>> newStore(std::string_view programVersion, std::string_view catalogKeys,
                                        const std::vector<std::string>& arguments = {});

// Puts the program in the verified `archive` in the place of `program` (the
// running program file), which moves aside to program + ".old", once
// checkSelfProgram accepts it as `version`. Unpacks into a "lorvex-update-"
// folder in the temporary folder, removed on every way out.
Result<> selfUpdate(const std::string& archive, const std::string& program, const std::string& version);

// The command line's "--remove ID": asks, removes, and tells the outcome in
// message boxes. No server, no window.
void removeFromCLI(std::string_view programVersion, const std::string& id);

// A yes/no question to the user (a message box on Windows; standard error and
// standard input on Linux, where the end of input means no).
bool confirm(const std::string& text);

// The built-in catalog base URL.
std::string defaultBase();

} // namespace store
