#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the client and store tests:
// each request gets the reply the test's handler describes, including the
// misbehaviour (late headers, a body that stalls, no length). Runs on a
// thread of its own until the object goes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

// Holds back the rest of a body until the test opens it.
class Gate {
  public:
    void open();
    // Runs `next` once the gate is open (at once when it is).
    void whenOpen(std::function<void()> next);

  private:
    std::mutex mu_; // guards open_ and waiting_
    bool open_ = false;
    std::vector<std::function<void()>> waiting_;
};

struct Reply {
    int status = 200;
    std::string reason = "OK"; // empty: the status line has no reason phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendLength = true; // false: the body ends when the connection closes
    std::chrono::milliseconds delayHeaders{0};
    // After this many body bytes, wait `stallFor` before the rest.
    std::size_t stallAt = static_cast<std::size_t>(-1);
    std::chrono::milliseconds stallFor{0};
    std::shared_ptr<Gate> gate; // when set, the stall lasts until it opens
    // The connection closes after this many body bytes, whatever was announced.
    std::size_t cutAt = static_cast<std::size_t>(-1);
    // Sends the body in pieces of this size, `pieceGap` apart (0: at once).
    std::size_t pieceSize = 0;
    std::chrono::milliseconds pieceGap{0};
};

struct Seen {
    std::string method;
    std::string target;
    std::string head; // the whole request head as received

    // The value of the first header field named `name` (letter case ignored); "" when none.
    std::string header(std::string_view name) const;
};

class Server {
  public:
    using Handler = std::function<Reply(const Seen&)>;
    explicit Server(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path = "/") const;
    std::vector<Seen> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A reply with `body` and status 200.
Reply ok(std::string body);

// The reply of a static file server holding `body` under `etag` (and
// `lastModified`, when not empty): a request for "bytes=N-" gets 206 with the
// rest, unless its If-Range names another version (then 200 with the whole).
Reply staticFile(const Seen& request, const std::string& body, const std::string& etag,
                 const std::string& lastModified = "");

// A plain HTTP/1.1 POST to 127.0.0.1:port with `body` (the program's HTTP
// client sends no bodies): the status code and the reply's body.
struct Posted {
    int status = 0;
    std::string body;
};
Posted post(int port, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers,
            const std::string& body);

} // namespace testserver
