/*
 * Answers each HTTP request with a reply chosen by the test's handler, and plays out the delays,
 * stalls and cuts that the reply asks for. The listener hands every accepted socket to a
 * Connection, which reads the request head, records it, calls the handler and then sends head and
 * body through a chain of asynchronous writes and timers. Callbacks hold a shared pointer to their
 * Connection, so it lives as long as a step is pending. The recorded requests are shared with the
 * test's thread under a mutex, and a Gate lets that thread release a stalled body.
 */
#include "test_server.hpp"

#include <boost/asio.hpp>

#include "loopback_listener.hpp"

#include <cctype>
#include <cstdlib>

namespace testserver {

namespace asio = boost::asio;
using asio::ip::tcp;

void Gate::open() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mu_);
        open_ = true;
        // The callbacks are taken out under the lock but run after it is released, so one that
        // calls whenOpen() again does not deadlock. A second open() finds none of them left to
        // repeat.
        ready.swap(waiting_);
    }
    for (auto& next : ready)
        next();
}

// Testing open_ and queueing happen under one lock; otherwise open() could run between them and
// leave `next` waiting forever.
void Gate::whenOpen(std::function<void()> next) {
    {
        std::lock_guard lock(mu_);
        if (!open_) {
            waiting_.push_back(std::move(next));
            return;
        }
    }
    next();
}

// Blocks until the server closes the connection, which "Connection: close" asks for. When
// connecting fails, the status stays 0 and the body empty.
Posted post(int port, const std::string& path, const std::vector<std::pair<std::string, std::string>>& headers,
            const std::string& body) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) return {};
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n" + body;
    asio::write(socket, asio::buffer(request), ec);
    std::string reply;
    char buffer[4096];
    for (;;) {
        std::size_t got = socket.read_some(asio::buffer(buffer), ec);
        // Appended before the error is looked at, since end of file also arrives as an error and
        // is the normal way out.
        reply.append(buffer, got);
        if (ec) break;
    }
    Posted posted;
    // "HTTP/1.1 " is 9 characters long, so the status code starts at offset 9.
    if (reply.size() > 12) posted.status = std::atoi(reply.c_str() + 9);
    std::size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) return posted;
    std::string head = reply.substr(0, headEnd);
    posted.body = reply.substr(headEnd + 4);
    // Chunked replies are put back together.
    if (head.find("Transfer-Encoding: chunked") != std::string::npos ||
        head.find("transfer-encoding: chunked") != std::string::npos) {
        std::string joined;
        std::size_t at = 0;
        for (;;) {
            std::size_t lineEnd = posted.body.find("\r\n", at);
            if (lineEnd == std::string::npos) break;
            // Reads the hexadecimal size at the start of the chunk. For "5\r\nhello\r\n0\r\n\r\n",
            // lineEnd is 1, five bytes are taken from offset 3, and `at` moves to 10, where size 0
            // ends the loop.
            std::size_t size = std::strtoul(posted.body.c_str() + at, nullptr, 16);
            if (size == 0) break;
            joined.append(posted.body, lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
        posted.body = joined;
    }
    return posted;
}

Reply ok(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

std::string Seen::header(std::string_view name) const {
    // Starting at the first line break skips the request line.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        std::size_t start = at + 2;
        at = head.find("\r\n", start);
        std::string_view line =
            std::string_view(head).substr(start, at == std::string::npos ? std::string::npos : at - start);
        auto colon = line.find(':');
        // The colon must stand right after a name of the same length. This also rejects lines
        // without a colon and keeps name[i] in range below.
        if (colon != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < colon; ++i)
            if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
                same = false;
        if (!same) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        return std::string(value);
    }
    return {};
}

Reply staticFile(const Seen& request, const std::string& body, const std::string& etag,
                 const std::string& lastModified) {
    Reply reply = ok(body);
    reply.headers = {{"ETag", etag}, {"Accept-Ranges", "bytes"}};
    if (!lastModified.empty()) reply.headers.push_back({"Last-Modified", lastModified});
    std::string range = request.header("Range");
    std::string ifRange = request.header("If-Range");
    // Only an open-ended range is honoured; a request with no range, or with an end position, gets
    // the whole body.
    if (!range.starts_with("bytes=") || range.back() != '-') return reply;
    if (!ifRange.empty() && ifRange != etag && ifRange != lastModified) return reply;
    std::size_t first = std::stoull(range.substr(6));
    // A start equal to the size is refused too, as no byte is left to send.
    if (first >= body.size()) {
        reply.status = 416;
        reply.reason = "Range Not Satisfiable";
        reply.body.clear();
        return reply;
    }
    reply.status = 206;
    reply.reason = "Partial Content";
    reply.body = body.substr(first);
    // The last position is inclusive: "bytes=4-" on a 10-byte body gives "bytes 4-9/10".
    reply.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(body.size() - 1) +
                                                  "/" + std::to_string(body.size())});
    return reply;
}

struct Server::Impl {
    Handler handler;
    mutable std::mutex mu; // guards seen
    std::vector<Seen> seen;
    testing_support::LoopbackListener listener; // last: it stops before the rest goes

    // One request and its reply. It must be owned by a shared_ptr before start() is called,
    // because shared_from_this() needs an existing owner.
    struct Connection : std::enable_shared_from_this<Connection> {
        Impl& owner;
        tcp::socket socket;
        asio::steady_timer timer;
        asio::streambuf input;
        Reply reply;
        std::string head;
        std::size_t end = 0; // where the body stops: its size, or cutAt

        Connection(Impl& o, tcp::socket s) : owner(o), socket(std::move(s)), timer(o.listener.io) {}

        void start() {
            auto self = shared_from_this();
            asio::async_read_until(socket, input, "\r\n\r\n", [self](boost::system::error_code ec, std::size_t n) {
                if (ec) return;
                // The streambuf may hold bytes beyond the blank line, so only the first n, which
                // end with it, become the head.
                std::string text(asio::buffers_begin(self->input.data()), asio::buffers_begin(self->input.data()) + n);
                Seen request;
                request.head = text;
                auto firstSpace = text.find(' ');
                auto secondSpace = text.find(' ', firstSpace + 1);
                request.method = text.substr(0, firstSpace);
                request.target = text.substr(firstSpace + 1, secondSpace - firstSpace - 1);
                {
                    // Recorded before the handler runs, so a client that has its reply can count
                    // on requests() listing the request.
                    std::lock_guard lock(self->owner.mu);
                    self->owner.seen.push_back(request);
                }
                // Called with the mutex released, so a handler may itself call requests().
                self->reply = self->owner.handler(request);
                self->afterDelay(self->reply.delayHeaders, [self] { self->sendHead(); });
            });
        }

        // Runs `next` directly when there is no delay. The connection has a single timer, and
        // setting it again would cancel a pending wait, so only one delay may be outstanding.
        template <class Next> void afterDelay(std::chrono::milliseconds delay, Next next) {
            if (delay.count() <= 0) return next();
            auto self = shared_from_this();
            timer.expires_after(delay);
            timer.async_wait([self, next](boost::system::error_code ec) {
                if (!ec) next();
            });
        }

        void sendHead() {
            // An empty reason phrase still has its separating blank.
            head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            if (reply.sendLength) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            // Content-Length above announces the full body even when it is cut. With 10 bytes,
            // cutAt 8 and stallAt 3, the head says 10, 3 bytes go out with it, 5 follow after the
            // stall, and the connection closes.
            end = std::min(reply.cutAt, reply.body.size());
            std::size_t first = std::min(reply.stallAt, end);
            if (reply.pieceSize > 0) first = std::min(first, reply.pieceSize);
            head += reply.body.substr(0, first);
            auto self = shared_from_this();
            asio::async_write(socket, asio::buffer(head), [self, first](boost::system::error_code ec, std::size_t) {
                if (ec) return;
                // Nothing remains, so a stall position at or past the end causes no wait.
                if (first == self->end) return self->finish();
                auto rest = [self, first] { self->sendFrom(first); };
                if (first == self->reply.stallAt && self->reply.gate) {
                    // The gate opens on the test's thread; the rest is sent from the server's.
                    self->reply.gate->whenOpen([self, rest] { asio::post(self->socket.get_executor(), rest); });
                } else if (first == self->reply.stallAt) {
                    self->afterDelay(self->reply.stallFor, rest);
                } else {
                    self->afterDelay(self->reply.pieceGap, rest);
                }
            });
        }

        // The body from `at` to its end, piece by piece when asked.
        void sendFrom(std::size_t at) {
            // With pieceSize 4 and end 10, a call at 4 sends 4 bytes, the next at 8 sends the last
            // 2, and then finish() runs.
            std::size_t size = end - at;
            if (reply.pieceSize > 0) size = std::min(size, reply.pieceSize);
            auto self = shared_from_this();
            asio::async_write(socket, asio::buffer(reply.body.data() + at, size),
                              [self, next = at + size](boost::system::error_code ec, std::size_t) {
                                  if (ec || next == self->end) return self->finish();
                                  self->afterDelay(self->reply.pieceGap, [self, next] { self->sendFrom(next); });
                              });
        }

        // Closing also marks the end of a body sent without a length. Errors are ignored because
        // the client may already have gone.
        void finish() {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            socket.close(ignored);
        }
    };
};

Server::Server(Handler handler) : impl_(std::make_unique<Impl>()) {
    // Set before the listener starts, since a connection may arrive at once and need it.
    impl_->handler = std::move(handler);
    impl_->listener.start([impl = impl_.get()](tcp::socket socket) {
        std::make_shared<Impl::Connection>(*impl, std::move(socket))->start();
    });
}

Server::~Server() = default;

int Server::port() const { return impl_->listener.port(); }

std::string Server::url(const std::string& path) const { return impl_->listener.url(path); }

// Returns a copy made under the lock, as the server's thread may add entries at any moment.
std::vector<Seen> Server::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

} // namespace testserver
