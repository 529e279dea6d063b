/*
 * Listens on a loopback port picked by the system and answers one request per connection with
 * whatever the handler describes. A single background thread runs the io_context, so accepting,
 * reading, the handler call, timers and writes take turns there, and a handler that blocks holds
 * up every connection. A connection goes from start through sendHead to finish, with a timer wait
 * before the head or inside the body when the reply asks for one. The test's thread reads the list
 * of requests as well, so a mutex guards it.
 */
#include "test_server.hpp"

#include <boost/asio.hpp>

#include <thread>

namespace testserver {

namespace asio = boost::asio;
using asio::ip::tcp;

Reply ok(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

struct Server::Impl {
    Handler handler;
    // Declared before the acceptor, which is constructed from it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mu; // guards seen
    std::vector<Seen> seen;

    // Nothing stores a connection. Each pending callback holds a shared pointer to it, and it is
    // destroyed when the last of them is done.
    struct Connection : std::enable_shared_from_this<Connection> {
        Impl& owner;
        tcp::socket socket;
        asio::steady_timer timer;
        asio::streambuf input;
        Reply reply;
        std::string head;

        Connection(Impl& o, tcp::socket s) : owner(o), socket(std::move(s)), timer(o.io) {}

        void start() {
            auto self = shared_from_this();
            // The read can bring in more than the head, so only the first n bytes, up to and
            // including the blank line, are used. A request body is not read.
            asio::async_read_until(socket, input, "\r\n\r\n", [self](boost::system::error_code ec, std::size_t n) {
                if (ec) return;
                std::string text(asio::buffers_begin(self->input.data()), asio::buffers_begin(self->input.data()) + n);
                Seen request;
                request.head = text;
                auto firstSpace = text.find(' ');
                // "GET /cat/index.json HTTP/1.1" gives the method "GET" and the target
                // "/cat/index.json".
                auto secondSpace = text.find(' ', firstSpace + 1);
                request.method = text.substr(0, firstSpace);
                request.target = text.substr(firstSpace + 1, secondSpace - firstSpace - 1);
                {
                    // The request is recorded before the handler runs, and the lock is released
                    // first, so a handler may itself call requests().
                    std::lock_guard lock(self->owner.mu);
                    self->owner.seen.push_back(request);
                }
                self->reply = self->owner.handler(request);
                self->afterDelay(self->reply.delayHeaders, [self] { self->sendHead(); });
            });
        }

        template <class Next> void afterDelay(std::chrono::milliseconds delay, Next next) {
            // With no delay the next step runs directly, without touching the timer.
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
            // stallAt defaults to the largest size_t, so normally the whole body goes out with the
            // head. With a body of 10 bytes and stallAt 4, four bytes go first and six follow
            // after stallFor, while Content-Length says 10 from the start.
            std::size_t first = std::min(reply.stallAt, reply.body.size());
            head += reply.body.substr(0, first);
            auto self = shared_from_this();
            // async_write does not copy the bytes, so they live in members that last until the
            // callback has run.
            asio::async_write(socket, asio::buffer(head), [self, first](boost::system::error_code ec, std::size_t) {
                if (ec) return;
                if (first == self->reply.body.size()) return self->finish();
                self->afterDelay(self->reply.stallFor, [self, first] {
                    asio::async_write(self->socket,
                                      asio::buffer(self->reply.body.data() + first, self->reply.body.size() - first),
                                      [self](boost::system::error_code, std::size_t) { self->finish(); });
                });
            });
        }

        void finish() {
            boost::system::error_code ignored;
            // Ending the send side tells the client that the body is complete, which is its only
            // sign when no length was sent.
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            socket.close(ignored);
        }
    };

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // An error ends the accept loop, since only a successful accept starts the next one.
            if (ec) return;
            std::make_shared<Connection>(*this, std::move(socket))->start();
            accept();
        });
    }
};

Server::Server(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Queued before the thread starts, because run() returns at once when it has no work.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

Server::~Server() {
    // stop() makes run() return without waiting for open connections or timers, and the join keeps
    // Impl alive until the thread has left it.
    impl_->io.stop();
    impl_->thread.join();
}

int Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string Server::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

std::vector<Seen> Server::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

} // namespace testserver
