// The shell's HTTP server on Beast and Asio: the only file that compiles them.
//
// One thread runs a shared io_context: it accepts connections and, without a
// thread of their own, waits for their requests (with the idle and header
// time-outs) and reads headers and bodies. A request that has arrived whole
// goes to a worker: at most `workers` threads, started as they are needed,
// each running the handler and writing the reply synchronously, so that a
// handler may block or stream. While a reply streams (the event stream), a
// read on the shared context notices when the peer goes away.
//
// A connection belongs to one side at a time: the shared thread while it
// waits for or reads a request, the worker while its request runs. Only the
// owner reads, writes or closes its socket; other threads may shut it down
// (which breaks a blocking write) and cancel it on the shared thread.
#include "http_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "../platform/process.hpp"
#include "../url.hpp"

namespace common::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t bodyKept = 1 << 20; // what a handler may read of a body
constexpr std::size_t headerLimit = 64 * 1024;
constexpr std::size_t bodyPiece = 16 * 1024;

class Listener;

class Connection final : public Reply::Stream, public std::enable_shared_from_this<Connection> {
  public:
    Connection(Listener& listener, tcp::socket socket)
        : timer_(socket.get_executor()), listener_(listener), socket_(std::move(socket)) {}

    // Runs the request on a worker thread; true when the connection may carry another.
    bool serve(const Handler& handler);

    bool send(const Reply& reply, std::string_view data) override;
    void watchClose(std::function<void()> onClose) override;

    // From any thread: breaks whatever the connection is blocked in.
    void interrupt();
    // By the connection's owner.
    void close();

    // Owned by the shared thread while the connection waits for or reads a request.
    tcp::socket& socket() { return socket_; }
    asio::steady_timer timer_;
    std::uint64_t deadline_ = 0; // the current time-out; a stale one does nothing
    std::list<std::shared_ptr<Connection>>::iterator parkedAt_;
    bool parked_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::vector<char> piece_; // a body arrives through this

    // The request, handed from the shared thread to the worker.
    Request request_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool serving_ = true;     // the server was not stopping when the request began
    bool inProgress_ = false; // counted among the requests that Shutdown waits for; guarded by the server's mutex

  private:
    void reply(Reply& reply, bool keepAlive);
    void endStream();
    void readUntilClosed();

    Listener& listener_;
    // Guards closing the socket against interrupt() from other threads;
    // reads and writes do not take it.
    std::mutex socketMu_;
    tcp::socket socket_;

    // Streaming state of the current reply (worker).
    bool head_ = false;
    bool headerSent_ = false;
    bool chunked_ = false;
    bool failed_ = false;

    // The close watch: started by the worker, run by the shared thread.
    bool watching_ = false;
    std::function<void()> onClose_;
    std::mutex watchMu_; // guards watchDone_
    std::condition_variable watchEnded_;
    bool watchDone_ = false;
    std::array<char, 512> sink_;
};

class Listener final : public HttpServer {
  public:
    Listener() : acceptor_(ioc_), retry_(ioc_) {}

    ~Listener() override {
        shutdown(std::chrono::milliseconds(0));
        std::deque<std::shared_ptr<Connection>> queued;
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mu_);
            destroying_ = true;
            for (const auto& connection : working_)
                connection->interrupt();
            queued.swap(queue_);
            workers.swap(workers_);
            requestQueued_.notify_all();
        }
        for (const auto& connection : queued)
            connection->close();
        queued.clear();
        for (auto& worker : workers)
            worker.join();
        if (thread_.joinable()) {
            asio::post(ioc_, [this] {
                error_code ignored;
                acceptor_.close(ignored);
                retry_.cancel();
                while (!parked_.empty())
                    drop(std::shared_ptr(parked_.front()));
            });
            work_.reset();
            thread_.join();
        }
    }

    Result<> open() {
        error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) platform::keepFromChildren(acceptor_.native_handle());
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) port_ = acceptor_.local_endpoint(ec).port();
        if (ec) return fail("listen tcp 127.0.0.1:0: " + ec.message());
        return {};
    }

    int port() const override { return port_; }

    void serve(Handler handler, const ServeSettings& settings) override {
        handler_ = std::move(handler);
        settings_ = settings;
        settings_.workers = std::max(settings_.workers, 1);
        settings_.waiting = std::max(settings_.waiting, 1);
        work_.emplace(ioc_.get_executor());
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
            retry_.cancel();
            // Idle connections go; one that is reading a request body is in progress.
            std::vector<std::shared_ptr<Connection>> idle;
            for (const auto& connection : parked_)
                if (!inProgress(*connection)) idle.push_back(connection);
            for (const auto& connection : idle)
                drop(connection);
        });
        idle_.wait_for(lock, wait, [this] { return active_ == 0; });
    }

    bool stopping() {
        std::lock_guard lock(mu_);
        return stopping_;
    }

    asio::io_context& context() { return ioc_; }

  private:
    // --- on the shared thread ---

    void acceptNext() {
        acceptor_.async_accept(ioc_, [this](error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (ec) {
                // Out of descriptors, most likely: try again shortly instead of spinning.
                retry_.expires_after(std::chrono::milliseconds(100));
                retry_.async_wait([this](error_code waited) {
                    if (!waited && acceptor_.is_open()) acceptNext();
                });
                return;
            }
            admit(std::move(socket));
            acceptNext();
        });
    }

    void admit(tcp::socket socket) {
        platform::keepFromChildren(socket.native_handle());
        if (stopping()) return;
        std::size_t queued;
        {
            std::lock_guard lock(mu_);
            queued = queue_.size();
        }
        // Connections without a worker are bounded: the one that waited longest goes.
        if (parked_.size() + queued >= static_cast<std::size_t>(settings_.waiting)) {
            if (parked_.empty()) return; // every one has a request queued: this one waits no more
            drop(std::shared_ptr(parked_.front()));
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        error_code ignored;
        connection->socket().set_option(tcp::no_delay(true), ignored);
        park(connection);
        readHeader(connection);
    }

    // The connection waits for its next request, back from a worker.
    void awaitNext(const std::shared_ptr<Connection>& connection) {
        if (stopping()) return drop(connection);
        park(connection);
        if (connection->buffer_.size() > 0) return readHeader(connection); // pipelined
        // The header time-out starts with the first byte; until then the idle one runs.
        arm(connection, settings_.idleTimeout);
        connection->socket().async_read_some(connection->buffer_.prepare(1024),
                                             [this, connection](error_code ec, std::size_t got) {
                                                 disarm(*connection);
                                                 if (ec || stopping()) return drop(connection);
                                                 connection->buffer_.commit(got);
                                                 readHeader(connection);
                                             });
    }

    void readHeader(const std::shared_ptr<Connection>& connection) {
        auto& parser = connection->parser_.emplace();
        parser.header_limit(headerLimit);
        parser.body_limit(boost::none);
        arm(connection, settings_.headerTimeout);
        http::async_read_header(connection->socket(), connection->buffer_, parser,
                                [this, connection](error_code ec, std::size_t) {
                                    disarm(*connection);
                                    if (!ec) return beginRequest(connection);
                                    if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted &&
                                        connection->socket().is_open())
                                        return badRequest(connection);
                                    drop(connection);
                                });
    }

    void beginRequest(const std::shared_ptr<Connection>& connection) {
        auto& parser = *connection->parser_;
        const auto& header = parser.get();
        Request& request = connection->request_;
        request = Request();
        request.method = std::string(header.method_string());
        request.target = std::string(header.target());
        for (const auto& field : header)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        connection->version_ = header.version();
        connection->keepAlive_ = parser.keep_alive();
        {
            std::lock_guard lock(mu_);
            connection->serving_ = !stopping_;
            connection->inProgress_ = true;
            ++active_;
        }
        // A client that asks before sending its body gets the go-ahead.
        if (!parser.is_done() && beast::iequals(header[http::field::expect], "100-continue")) {
            static constexpr std::string_view goAhead = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(connection->socket(), asio::buffer(goAhead.data(), goAhead.size()),
                              [this, connection](error_code ec, std::size_t) {
                                  if (ec) return drop(connection);
                                  readBody(connection);
                              });
            return;
        }
        readBody(connection);
    }

    // The body: the first MiB is kept, the rest read and dropped.
    void readBody(const std::shared_ptr<Connection>& connection) {
        auto& parser = *connection->parser_;
        if (parser.is_done()) return finishRequest(connection);
        connection->piece_.resize(bodyPiece);
        parser.get().body().data = connection->piece_.data();
        parser.get().body().size = connection->piece_.size();
        http::async_read_some(connection->socket(), connection->buffer_, parser,
                              [this, connection](error_code ec, std::size_t) {
                                  if (ec == http::error::need_buffer) ec = {};
                                  std::string& body = connection->request_.body;
                                  std::size_t got = connection->piece_.size() - connection->parser_->get().body().size;
                                  if (body.size() < bodyKept)
                                      body.append(connection->piece_.data(), std::min(got, bodyKept - body.size()));
                                  if (ec) return drop(connection);
                                  readBody(connection);
                              });
    }

    void finishRequest(const std::shared_ptr<Connection>& connection) {
        connection->parser_.reset();
        std::vector<char>().swap(connection->piece_);
        Request& request = connection->request_;
        if (request.target.empty() || request.target[0] != '/') return badRequest(connection);
        auto mark = request.target.find('?');
        request.path = url::percentDecode(std::string_view(request.target).substr(0, mark));
        if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
        unpark(*connection);

        std::lock_guard lock(mu_);
        if (destroying_) {
            connection->close();
            return;
        }
        queue_.push_back(connection);
        requestQueued_.notify_one();
        if (queue_.size() > static_cast<std::size_t>(idleWorkers_) &&
            workers_.size() < static_cast<std::size_t>(settings_.workers)) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to be had: the workers there are take it in turn; with none, it is turned away.
                if (workers_.empty()) {
                    queue_.pop_back();
                    endRequest(*connection);
                    connection->close();
                }
            }
        }
    }

    void badRequest(const std::shared_ptr<Connection>& connection) {
        static constexpr std::string_view text =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: 12\r\n\r\nbad request\n";
        asio::async_write(connection->socket(), asio::buffer(text.data(), text.size()),
                          [this, connection](error_code, std::size_t) { drop(connection); });
    }

    // Closes a connection that the shared thread owns. Any thread of its may
    // still be pending: it ends with an error and drops it again, which does nothing.
    void drop(const std::shared_ptr<Connection>& connection) {
        unpark(*connection);
        disarm(*connection);
        connection->close();
        std::lock_guard lock(mu_);
        if (connection->inProgress_) endRequest(*connection);
    }

    void park(const std::shared_ptr<Connection>& connection) {
        if (connection->parked_) return;
        connection->parkedAt_ = parked_.insert(parked_.end(), connection);
        connection->parked_ = true;
    }
    void unpark(Connection& connection) {
        if (!connection.parked_) return;
        parked_.erase(connection.parkedAt_);
        connection.parked_ = false;
    }

    // Closes the connection when `limit` passes before disarm.
    void arm(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds limit) {
        std::uint64_t deadline = ++connection->deadline_;
        connection->timer_.expires_after(limit);
        connection->timer_.async_wait([this, connection, deadline](error_code ec) {
            if (!ec && connection->deadline_ == deadline) drop(connection);
        });
    }
    void disarm(Connection& connection) {
        ++connection.deadline_;
        connection.timer_.cancel();
    }

    bool inProgress(Connection& connection) {
        std::lock_guard lock(mu_);
        return connection.inProgress_;
    }

    // --- workers ---

    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            ++idleWorkers_;
            requestQueued_.wait(lock, [this] { return !queue_.empty() || destroying_; });
            --idleWorkers_;
            if (queue_.empty()) return;
            auto connection = std::move(queue_.front());
            queue_.pop_front();
            working_.insert(connection);
            lock.unlock();

            bool again = connection->serve(handler_);

            lock.lock();
            working_.erase(connection);
            endRequest(*connection);
            if (again && !stopping_) {
                asio::post(ioc_, [this, connection] { awaitNext(connection); });
            } else {
                lock.unlock();
                connection->close();
                connection.reset();
                lock.lock();
            }
        }
    }

    // Caller holds mu_.
    void endRequest(Connection& connection) {
        connection.inProgress_ = false;
        --active_;
        idle_.notify_all();
    }

    asio::io_context ioc_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    int port_ = 0;
    std::thread thread_;
    Handler handler_;
    ServeSettings settings_;

    // Shared thread only: connections waiting for a request or reading one, oldest first.
    std::list<std::shared_ptr<Connection>> parked_;

    // Guards queue_, working_, workers_, idleWorkers_, active_, stopping_,
    // destroying_ and each Connection::inProgress_.
    std::mutex mu_;
    std::condition_variable idle_;          // active_ fell
    std::condition_variable requestQueued_; // for idle workers
    std::deque<std::shared_ptr<Connection>> queue_;
    std::set<std::shared_ptr<Connection>> working_;
    std::vector<std::thread> workers_;
    int idleWorkers_ = 0;
    int active_ = 0; // requests from their header to the end of their reply
    bool stopping_ = false;
    bool destroying_ = false;
};

bool Connection::serve(const Handler& handler) {
    head_ = request_.method == "HEAD";
    headerSent_ = chunked_ = failed_ = false;
    Reply response(this);
    try {
        handler(response, request_);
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
        reply(response, keepAlive_ && serving_ && !listener_.stopping());
    }
    if (watching_) {
        // The close watch reads the socket until it fails: break it, and wait for it.
        interrupt();
        std::unique_lock lock(watchMu_);
        watchEnded_.wait(lock, [this] { return watchDone_; });
    }
    request_ = Request();
    // The close watch may have eaten bytes of a following request.
    return !streamed && !watching_ && keepAlive_ && serving_ && !failed_;
}

void Connection::interrupt() {
    {
        std::lock_guard lock(socketMu_);
        if (socket_.is_open()) {
            error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
        }
    }
    // Not every system ends a read or write that is already waiting when the
    // socket is shut down (Wine does not): cancel them as well, on the thread
    // that runs the connection's context (the close watch while a reply streams).
    asio::post(listener_.context(), [self = shared_from_this()] {
        std::lock_guard lock(self->socketMu_);
        error_code ignored;
        if (self->socket_.is_open()) self->socket_.cancel(ignored);
    });
}

void Connection::close() {
    std::lock_guard lock(socketMu_);
    error_code ignored;
    if (socket_.is_open()) {
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
}

void Connection::reply(Reply& response, bool keepAlive) {
    int status = response.Status();
    bool bodyless = (status >= 100 && status < 200) || status == 204 || status == 304;
    http::response<http::string_body> message;
    message.version(version_);
    message.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : response.Headers())
        message.insert(name, value);
    if (!bodyless) {
        message.content_length(response.Body().size());
        if (!head_) message.body() = response.Body();
    }
    message.keep_alive(keepAlive);
    http::response_serializer<http::string_body> serializer(message);
    error_code ec;
    http::write(socket_, serializer, ec);
    if (ec) failed_ = true;
}

bool Connection::send(const Reply& reply, std::string_view data) {
    if (failed_) return false;
    error_code ec;
    if (!headerSent_) {
        headerSent_ = true;
        http::response<http::empty_body> message;
        message.version(version_);
        message.result(static_cast<unsigned>(reply.Status()));
        for (const auto& [name, value] : reply.Headers())
            message.insert(name, value);
        if (version_ >= 11 && !head_) {
            chunked_ = true;
            message.chunked(true);
        } else {
            message.keep_alive(false);
        }
        http::response_serializer<http::empty_body> serializer(message);
        http::write_header(socket_, serializer, ec);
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
        asio::write(socket_, pieces, ec);
    } else {
        asio::write(socket_, asio::buffer(data.data(), data.size()), ec);
    }
    if (ec) failed_ = true;
    return !ec;
}

void Connection::endStream() {
    if (chunked_ && !failed_) {
        error_code ignored;
        asio::write(socket_, asio::buffer("0\r\n\r\n", 5), ignored);
    }
    // The close watch may have eaten bytes of a following request: this
    // connection ends with the stream.
    failed_ = true;
}

void Connection::watchClose(std::function<void()> onClose) {
    if (watching_) return;
    watching_ = true;
    watchDone_ = false;
    onClose_ = std::move(onClose);
    // The worker waits for the watch to end before the connection goes on.
    asio::post(listener_.context(), [self = shared_from_this()] { self->readUntilClosed(); });
}

void Connection::readUntilClosed() {
    socket_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (!ec) return self->readUntilClosed();
        self->onClose_();
        std::lock_guard lock(self->watchMu_);
        self->watchDone_ = true;
        self->watchEnded_.notify_all();
    });
}

} // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::listen() {
    auto server = std::make_unique<Listener>();
    auto opened = server->open();
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<HttpServer>(std::move(server));
}

} // namespace common::detail
