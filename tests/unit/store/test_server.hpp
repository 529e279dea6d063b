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
#include <utility>
#include <vector>

namespace testserver {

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
};

struct Seen {
    std::string method;
    std::string target;
    std::string head; // the whole request head as received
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

} // namespace testserver
