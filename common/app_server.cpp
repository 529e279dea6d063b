// The shell's HTTP server on Beast and Asio: the only file that compiles them.
//
// Each accepted connection gets a thread and an io_context of its own. The
// header of a request is read asynchronously on that context so that it can
// carry the header time-out and be cancelled by a graceful stop; the body,
// the handler and the reply run synchronously on the connection's thread. A
// streaming reply (the event stream) writes chunks from the handler, and a
// second thread, waiting for a read on the connection's context, notices when
// the peer goes away.
#include "app_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace common::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t bodyKept = 1 << 20;  // what a handler may read of a body
constexpr std::size_t headerLimit = 64 * 1024;

class Server;

class Connection final : public Reply::Stream {
public:
    Connection(Server& server) : server_(server) {}

    void run(tcp::socket socket);

    bool send(const Reply& reply, std::string_view data) override;
    void watchClose(std::function<void()> onClose) override;

    // From another thread: ends the wait for a request header.
    void closeIfIdle() {
        asio::post(ioc_, [this] { closeSocket(); });
    }
    // From another thread: breaks whatever the connection is blocked in.
    void interrupt() {
        {
            std::lock_guard lock(socketMu_);
            if (stream_ && stream_->socket().is_open()) {
                error_code ignored;
                stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
            }
        }
        // Not every system ends a read or write that is already waiting when
        // the socket is shut down (Wine does not): cancel them as well, on the
        // thread that runs the connection's context (the close watch while a
        // reply streams).
        asio::post(ioc_, [this] {
            std::lock_guard lock(socketMu_);
            if (stream_ && stream_->socket().is_open()) stream_->cancel();
        });
    }

    std::atomic<bool> finished{false};
    std::thread thread;
    asio::io_context ioc_{1};
    bool busy = false;  // guarded by the server's mutex

private:
    bool waitForRequest(beast::flat_buffer& buffer, bool first);
    void reply(Reply& reply, bool keepAlive);
    void badRequest();
    void closeSocket() {
        std::lock_guard lock(socketMu_);
        error_code ignored;
        if (stream_ && stream_->socket().is_open()) {
            stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream_->socket().close(ignored);
        }
    }
    void endStream();
    void readUntilClosed();

    Server& server_;
    // Guards opening and closing the socket against interrupt() from other
    // threads; reads and writes do not take it.
    std::mutex socketMu_;
    std::optional<beast::tcp_stream> stream_;

    // Streaming state of the current reply.
    unsigned version_ = 11;
    bool head_ = false;
    bool headerSent_ = false;
    bool chunked_ = false;
    bool failed_ = false;
    std::thread closeWatch_;
    // The close watch reads into this: a read still pending in the system
    // until the socket closes must not write into a stack that is gone.
    std::array<char, 512> sink_;
};

class Server final : public HttpServer {
public:
    Server() : acceptor_(ioc_) {}

    ~Server() override {
        shutdown(std::chrono::milliseconds(0));
        std::list<std::unique_ptr<Connection>> connections;
        {
            std::lock_guard lock(mu_);
            for (auto& connection : connections_) connection->interrupt();
            connections.swap(connections_);
        }
        for (auto& connection : connections)
            if (connection->thread.joinable()) connection->thread.join();
        if (thread_.joinable()) thread_.join();
        // Connections accepted after the swap are joined here.
        std::lock_guard lock(mu_);
        for (auto& connection : connections_) connection->interrupt();
        for (auto& connection : connections_)
            if (connection->thread.joinable()) connection->thread.join();
    }

    Result<> open() {
        error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) port_ = acceptor_.local_endpoint(ec).port();
        if (ec) return fail("listen tcp 127.0.0.1:0: " + ec.message());
        return {};
    }

    int port() const override { return port_; }

    void serve(Handler handler, std::chrono::milliseconds headerTimeout) override {
        handler_ = std::move(handler);
        headerTimeout_ = headerTimeout;
        acceptNext();
        thread_ = std::thread([this] { ioc_.run(); });
    }

    void shutdown(std::chrono::milliseconds wait) override {
        std::unique_lock lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        asio::post(ioc_, [this] {
            error_code ignored;
            acceptor_.close(ignored);
        });
        for (auto& connection : connections_)
            if (!connection->busy) connection->closeIfIdle();
        idle_.wait_for(lock, wait, [this] { return active_ == 0; });
    }

    // Called by a connection when a request starts or ends; false when the
    // server is stopping (the connection closes after this request).
    bool begin(Connection& connection) {
        std::lock_guard lock(mu_);
        connection.busy = true;
        ++active_;
        return !stopping_;
    }
    bool end(Connection& connection) {
        std::lock_guard lock(mu_);
        connection.busy = false;
        --active_;
        idle_.notify_all();
        return !stopping_;
    }
    bool stopping() {
        std::lock_guard lock(mu_);
        return stopping_;
    }

    const Handler& handler() const { return handler_; }
    std::chrono::milliseconds headerTimeout() const { return headerTimeout_; }

private:
    void acceptNext() {
        auto connection = std::make_unique<Connection>(*this);
        Connection* next = connection.get();
        acceptor_.async_accept(next->ioc_, [this, connection = std::move(connection)](
                                               error_code ec, tcp::socket socket) mutable {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (!ec) {
                std::lock_guard lock(mu_);
                if (stopping_) return;
                reapFinished();
                Connection* started = connection.get();
                started->thread = std::thread([started, socket = std::move(socket)]() mutable {
                    started->run(std::move(socket));
                    started->finished = true;
                });
                connections_.push_back(std::move(connection));
            }
            acceptNext();
        });
    }

    // Joins the threads of connections that have ended. Caller holds mu_.
    void reapFinished() {
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->finished) {
                (*it)->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    asio::io_context ioc_{1};
    tcp::acceptor acceptor_;
    int port_ = 0;
    std::thread thread_;
    Handler handler_;
    std::chrono::milliseconds headerTimeout_{10000};

    std::mutex mu_;  // guards connections_, each Connection::busy, active_ and stopping_
    std::condition_variable idle_;
    std::list<std::unique_ptr<Connection>> connections_;
    int active_ = 0;
    bool stopping_ = false;
};

void Connection::run(tcp::socket socket) {
    {
        std::lock_guard lock(socketMu_);
        stream_.emplace(std::move(socket));
        error_code ignored;
        stream_->socket().set_option(tcp::no_delay(true), ignored);
    }
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (!waitForRequest(buffer, first)) break;

        http::request_parser<http::buffer_body> parser;
        parser.header_limit(headerLimit);
        parser.body_limit(boost::none);
        error_code ec;
        stream_->expires_after(server_.headerTimeout());
        http::async_read_header(*stream_, buffer, parser, [&](error_code e, std::size_t) { ec = e; });
        ioc_.restart();
        ioc_.run();
        stream_->expires_never();
        if (ec) {
            if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                ec != asio::error::operation_aborted)
                badRequest();
            break;
        }

        bool serving = server_.begin(*this);
        Request request;
        const auto& header = parser.get();
        request.method = std::string(header.method_string());
        request.target = std::string(header.target());
        for (const auto& field : header)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        bool keepAlive = parser.keep_alive();

        // A client that asks before sending its body gets the go-ahead.
        if (!parser.is_done() && beast::iequals(header[http::field::expect], "100-continue")) {
            static constexpr std::string_view goAhead = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::write(stream_->socket(), asio::buffer(goAhead.data(), goAhead.size()), ec);
        }

        // The body: the first MiB is kept, the rest read and dropped.
        char chunk[16384];
        while (!ec && !parser.is_done()) {
            parser.get().body().data = chunk;
            parser.get().body().size = sizeof chunk;
            http::read(stream_->socket(), buffer, parser, ec);
            if (ec == http::error::need_buffer) ec = {};
            std::size_t got = sizeof chunk - parser.get().body().size;
            if (request.body.size() < bodyKept)
                request.body.append(chunk, std::min(got, bodyKept - request.body.size()));
        }
        if (ec) {
            server_.end(*this);
            break;
        }

        if (request.target.empty() || request.target[0] != '/') {
            badRequest();
            server_.end(*this);
            break;
        }
        auto mark = request.target.find('?');
        request.path = percentDecode(std::string_view(request.target).substr(0, mark));
        if (mark != std::string::npos) request.query = request.target.substr(mark + 1);

        version_ = header.version();
        head_ = request.method == "HEAD";
        headerSent_ = chunked_ = failed_ = false;
        Reply response(this);
        try {
            server_.handler()(response, request);
        } catch (const std::exception&) {
            if (!response.Started()) {
                response = Reply(this);
                response.SetStatus(500);
                response.SetHeader("Content-Type", "text/plain; charset=utf-8");
                response.Write("internal error\n");
            }
        }
        bool streamed = response.Started();
        if (streamed) {
            response.Flush();
            endStream();
        } else {
            // A stopping server says so in the reply that is its connection's last.
            reply(response, keepAlive && serving && !server_.stopping());
        }
        bool stillServing = server_.end(*this);
        if (streamed || !keepAlive || !serving || !stillServing || failed_) break;
    }
    // The close watch reads the socket until it fails: break it first, then close.
    interrupt();
    if (closeWatch_.joinable()) closeWatch_.join();
    closeSocket();
}

bool Connection::waitForRequest(beast::flat_buffer& buffer, bool first) {
    // A new connection gets the header time-out from its start; an idle
    // keep-alive connection waits for its next request without a limit, and
    // the time-out starts with its first byte.
    if (first || buffer.size() > 0) return true;
    error_code ec;
    stream_->socket().async_wait(tcp::socket::wait_read, [&](error_code e) { ec = e; });
    ioc_.restart();
    ioc_.run();
    return !ec && !server_.stopping();
}

void Connection::reply(Reply& response, bool keepAlive) {
    int status = response.Status();
    bool bodyless = (status >= 100 && status < 200) || status == 204 || status == 304;
    http::response<http::string_body> message;
    message.version(version_);
    message.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : response.Headers()) message.insert(name, value);
    if (!bodyless) {
        message.content_length(response.Body().size());
        if (!head_) message.body() = response.Body();
    }
    message.keep_alive(keepAlive);
    http::response_serializer<http::string_body> serializer(message);
    error_code ec;
    http::write(stream_->socket(), serializer, ec);
    if (ec) failed_ = true;
}

void Connection::badRequest() {
    static constexpr std::string_view text =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: 12\r\n\r\nbad request\n";
    error_code ignored;
    asio::write(stream_->socket(), asio::buffer(text.data(), text.size()), ignored);
}

bool Connection::send(const Reply& reply, std::string_view data) {
    if (failed_) return false;
    error_code ec;
    if (!headerSent_) {
        headerSent_ = true;
        http::response<http::empty_body> message;
        message.version(version_);
        message.result(static_cast<unsigned>(reply.Status()));
        for (const auto& [name, value] : reply.Headers()) message.insert(name, value);
        if (version_ >= 11 && !head_) {
            chunked_ = true;
            message.chunked(true);
        } else {
            message.keep_alive(false);
        }
        http::response_serializer<http::empty_body> serializer(message);
        http::write_header(stream_->socket(), serializer, ec);
        if (ec) {
            failed_ = true;
            return false;
        }
    }
    if (head_ || data.empty()) return true;
    if (chunked_) {
        char size[24];
        int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        std::array<asio::const_buffer, 3> pieces{asio::buffer(size, static_cast<std::size_t>(length)),
                                                 asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)};
        asio::write(stream_->socket(), pieces, ec);
    } else {
        asio::write(stream_->socket(), asio::buffer(data.data(), data.size()), ec);
    }
    if (ec) failed_ = true;
    return !ec;
}

void Connection::endStream() {
    if (chunked_ && !failed_) {
        error_code ignored;
        asio::write(stream_->socket(), asio::buffer("0\r\n\r\n", 5), ignored);
    }
    // The close watch may have eaten bytes of a following request: this
    // connection ends with the stream.
    failed_ = true;
}

void Connection::watchClose(std::function<void()> onClose) {
    if (closeWatch_.joinable() || !stream_) return;
    // The read waits on the connection's context, not in a blocking call, so
    // that interrupt() can end it where a shutdown would not wake it.
    closeWatch_ = std::thread([this, onClose = std::move(onClose)] {
        readUntilClosed();
        ioc_.restart();
        ioc_.run();
        onClose();
    });
}

void Connection::readUntilClosed() {
    stream_->socket().async_read_some(asio::buffer(sink_), [this](error_code ec, std::size_t) {
        if (!ec) readUntilClosed();
    });
}

} // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen() {
    auto server = std::make_unique<Server>();
    auto opened = server->open();
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<HttpServer>(std::move(server));
}

} // namespace common::detail
