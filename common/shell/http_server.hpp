#pragma once
// The shell's HTTP/1.1 server, kept apart so that only http_server.cpp
// compiles Beast. Connections waiting for a request cost no thread; a request
// runs on one of a bounded set of worker threads, where its handler may block
// or stream its reply for as long as it likes.

#include <chrono>
#include <memory>

#include "../error.hpp"
#include "mux.hpp"

namespace common::detail {

struct ServeSettings {
    std::chrono::milliseconds headerTimeout{10000}; // a request's header, from its first byte
    std::chrono::milliseconds idleTimeout{30000};   // a kept-alive connection between requests
    int workers = 64;                               // requests (streams included) served at once
    int waiting = 256;                              // connections without a worker; the oldest idle one goes first
};

class HttpServer {
  public:
    // Listens on 127.0.0.1 at a port the system picks. The error text reads
    // "listen tcp 127.0.0.1:0: " and the system's text.
    static Result<std::unique_ptr<HttpServer>> listen();

    // Stops serving, closes every connection (streams included) and joins
    // every thread of the server.
    virtual ~HttpServer() = default;

    virtual int port() const = 0;

    // Starts serving on a background thread: each request is read (its
    // header within settings.headerTimeout, its body without a limit) and
    // handed to `handler` on a worker thread.
    virtual void serve(Handler handler, const ServeSettings& settings) = 0;

    // Graceful stop: no new connections, idle connections closed, requests in
    // progress waited for at most `wait`. Later calls do nothing.
    virtual void shutdown(std::chrono::milliseconds wait) = 0;
};

} // namespace common::detail
