#pragma once
// The shell's HTTP/1.1 server, kept apart so that only app_server.cpp
// compiles Beast. One thread per connection; a handler may stream its reply
// for as long as it likes without delaying any other request.

#include <chrono>
#include <memory>

#include "error.hpp"
#include "mux.hpp"

namespace common::detail {

class HttpServer {
public:
    // Listens on 127.0.0.1 at a port the system picks. The error text reads
    // "listen tcp 127.0.0.1:0: " and the system's text.
    static Result<std::unique_ptr<HttpServer>> listen();

    // Stops serving, closes every connection (streams included) and joins
    // every thread of the server.
    virtual ~HttpServer() = default;

    virtual int port() const = 0;

    // Starts serving on a background thread: each request is read (its header
    // within `headerTimeout`, nothing else limited) and handed to `handler`.
    virtual void serve(Handler handler, std::chrono::milliseconds headerTimeout) = 0;

    // Graceful stop: no new connections, idle connections closed, requests in
    // progress waited for at most `wait`. Later calls do nothing.
    virtual void shutdown(std::chrono::milliseconds wait) = 0;
};

} // namespace common::detail
