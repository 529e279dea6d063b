#pragma once
// The desktop shell: turns a program into a local web app. Run keeps one
// instance per user, serves the page files and the program's API on a
// loopback port behind a host-and-token guard, opens the app window, pushes
// events to every open window and ends the process when no window is left.
// No Beast or Asio here: the HTTP server lives in http_server.cpp.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "../embedded.hpp"
#include "../error.hpp"
#include "mux.hpp"

namespace common {

// The shell's timing. The defaults are the product's; tests shorten them.
struct Durations {
    std::chrono::milliseconds grace{80000};          // added to the start time for the first window
    std::chrono::milliseconds idle{10000};           // no window for longer than this: exit
    std::chrono::milliseconds tick{1000};            // how often the idle watch looks
    std::chrono::milliseconds keepAlive{3000};       // event-stream comment period
    std::chrono::milliseconds probe{2000};           // the whole exchange with a running instance
    std::chrono::milliseconds headerRead{10000};     // reading a request's header, from its first byte
    std::chrono::milliseconds connectionIdle{30000}; // a kept-alive connection between requests
    std::chrono::milliseconds shutdownWait{1000};    // requests in progress at Shutdown
    std::chrono::milliseconds windowCode{60000};     // how long a window address's code may wait for its page
};

// How much the HTTP server takes on at once. The defaults are the product's.
struct ServerLimits {
    int workers = 64;  // threads for requests in progress, event streams included; more requests wait
    int waiting = 256; // connections without a worker; past it the one that waited longest is closed
};

class Server;

// What a program hands the shell.
struct Options {
    std::string Name;
    std::string Version;
    FileTree Web;                        // the program's page files, served at "/"
    std::function<void(Server&)> Routes; // adds the program's routes to Mux; may be empty
    std::function<bool()> Busy;          // true while work runs that must not be cut off; may be empty
    int Width = 0;                       // 0: 1100 x 760
    int Height = 0;
    Durations Timing;
    ServerLimits Limits;
};

namespace detail {
class HttpServer;
}

// The shell's one object per process.
class Server {
  public:
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Options Opt;
    common::Mux Mux;
    std::string Dir;   // configuration folder
    std::string Token; // 32 lowercase hexadecimal characters

    int Port() const { return port_; }

    // A new window address, "http://127.0.0.1:PORT/?code=CODE": the code is
    // good for one exchange for the session token ("POST /api/session"),
    // within Timing.windowCode. The token itself never goes into an address,
    // which would put it on the browser's command line. Any thread.
    Result<std::string> WindowAddress();

    // Sends the event `name` with `json` (compact JSON text of the value) to
    // every open window. Never waits for a window: a window whose queue holds
    // 16 messages misses this one. Any thread.
    void Broadcast(std::string_view name, std::string_view json);

    // Removes instance.json when this process wrote it, then stops the HTTP
    // server: no new connections, idle ones closed, requests in progress
    // waited for at most Timing.shutdownWait.
    void Shutdown();

    // The idle watch: returns true once no window has been open for longer
    // than Timing.idle, "DESKTOPAPP_STAY" is empty and Busy (if set) is false;
    // false when `stop` is requested first.
    bool waitForIdle(std::stop_token stop = {});
    // waitForIdle, then the log line, Shutdown and exit status 0.
    [[noreturn]] void watch();

    // Number of open event streams (tests).
    int openWindows();

    // The request handler in front of the route table (host and token check).
    void guard(Reply& reply, const Request& request) const;
    // "GET /api/events".
    void events(Reply& reply, const Request& request);
    // "POST /api/session": trades a window address's code for the token.
    void session(Reply& reply, const Request& request);

  private:
    friend Result<std::unique_ptr<Server>> Serve(Options options);
    Server() = default;

    struct Window; // one open event stream's queue

    std::string host_; // "127.0.0.1:PORT"
    int port_ = 0;
    std::string lockPath;
    std::unique_ptr<detail::HttpServer> srv;

    std::mutex mu; // guards clients, lastSeen, listeners and closing_
    int clients = 0;
    std::chrono::steady_clock::time_point lastSeen;
    std::set<std::shared_ptr<Window>> listeners;
    bool closing_ = false; // the Server is being destroyed: streams end

    struct Code {
        std::string text;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex codeMu_;       // guards codes_
    std::vector<Code> codes_; // window codes not yet used, oldest first
};

// The process's arguments as UTF-8, element 0 the program. On Windows they
// come from the wide command line, so that no code page mangles them.
std::vector<std::string> CommandLine(int argc, char** argv);

// Starts the shell and never returns: configuration folder, the single-instance
// handover, app.log, the server, the window and the idle watch.
[[noreturn]] void Run(Options options);

// The serving part of Run (steps from the listener to the running server),
// without the handover, the log file, the window and the watch. Fails when
// the listener cannot be opened.
Result<std::unique_ptr<Server>> Serve(Options options);

// The running instance named by the instance.json at `lockPath`, when one
// proves within `timeout` that it holds the token written there (an HMAC of
// a fresh challenge; the token itself is not sent). Connects directly to
// 127.0.0.1, never through a proxy or a redirect.
struct RunningInstance {
    int port = 0;
    std::string token;
    std::int64_t pid = 0;
};
std::optional<RunningInstance> proveRunning(const std::string& lockPath, std::chrono::milliseconds timeout);

// One call of a proved instance's API with its token, directly: the status
// and the reply's first 64 KiB, or nullopt when no answer came in `timeout`.
struct InstanceReply {
    int status = 0;
    std::string body;
};
std::optional<InstanceReply> callInstance(const RunningInstance& instance, const std::string& method,
                                          const std::string& path, const std::string& body,
                                          std::chrono::milliseconds timeout);

// A new window address on the running instance (proveRunning), which hands
// out a window code for it.
std::optional<std::string> findRunning(const std::string& lockPath, std::chrono::milliseconds timeout);

// Asks the running instance to end, as its idle watch would (after its work
// is done), and waits until it has ended, for at most `wait`. True when no
// instance runs any more (or none ran).
bool StopRunning(const std::string& lockPath, std::chrono::milliseconds wait);

// The per-user configuration folder of program `name`, made (mode 0700) if
// missing; a failure to make it is not reported. Empty when the user has no
// folder of their own: there is no shared fallback. Callers check it with
// CheckOwnFolder before they use it.
std::string ConfigDir(std::string_view name);

// Fails with the sentence for the user when `folder` may not hold program
// `name`'s private files: it belongs to another user or others may write to
// it, or no folder of the user's own was found (an empty `folder`).
Result<> CheckOwnFolder(std::string_view name, const std::string& folder);

// Wraps a handler so that its reply carries "Cache-Control: no-store".
Handler noCache(Handler handler);

// Reply helpers for route handlers.
// 200, "Content-Type: application/json", `json` and a line break.
void JSON(Reply& reply, std::string_view json);
// `status`, "Content-Type: application/json", {"error": message} and a line break.
void Fail(Reply& reply, int status, std::string_view message);
// The text of the first JSON value of the body (white space before it
// included), read from at most its first 1 MiB; fails when there is no
// complete JSON value there. Decode it with json::decode.
Result<std::string> Body(const Request& request);

} // namespace common
