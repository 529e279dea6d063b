#pragma once
// A TCP proxy on 127.0.0.1 in front of a web server, for tests and benchmarks
// that need a real server's answers with the network's faults added: a
// connection is cut, or falls silent, after so many bytes of the response's
// body. Counts what passes each way. One request per connection: the server
// is asked to close each after its answer. Runs on a thread of its own until
// the object goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class FaultProxy {
  public:
    static constexpr std::size_t never = static_cast<std::size_t>(-1);

    // What happens to the next connection whose request target starts with `path`.
    struct Fault {
        std::string path;
        std::size_t cutAfter = never;    // body bytes sent before both sides are closed
        std::size_t silentAfter = never; // body bytes sent before nothing more is, until the client goes
        // Runs on the proxy's thread once the request has arrived, before it
        // goes on to the server (which may change what the server will send).
        std::function<void()> before;
    };

    // What passed through one connection.
    struct Exchange {
        std::string request;      // the request head
        std::string responseHead; // the response head
        std::uint64_t toServer = 0;
        std::uint64_t toClient = 0; // head and body
    };

    explicit FaultProxy(int serverPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path = "/") const;

    // Faults are used up in order, each by the first connection it fits.
    void add(Fault fault);
    // The connections so far, in the order they arrived.
    std::vector<Exchange> exchanges() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testing_support
