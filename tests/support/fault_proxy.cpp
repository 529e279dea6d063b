/*
 * Relays connections between a client and a server on loopback, and ends or stalls the response
 * where a matching fault says so. Each accepted connection becomes a Link, which reads the request
 * head, takes its fault, records an Exchange, connects to the server and then runs one
 * read-and-write loop per direction. Pending handlers hold the Link by shared pointer, so it lives
 * as long as one of its operations is outstanding. The handlers run on the listener's one I/O
 * thread; the mutex is for callers that add faults or read exchanges from other threads.
 */
#include "fault_proxy.hpp"

#include <boost/asio.hpp>

#include "loopback_listener.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <mutex>

namespace testing_support {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The request head with "Connection: close": the answer then says so, and no
// client sends a second request on the connection (one that would pass
// through unseen).
std::string oneRequest(const std::string& received) {
    // The blank line must be present; start() calls this only after its read has found one.
    std::size_t end = received.find("\r\n\r\n");
    std::string head;
    std::size_t at = 0;
    while (at < end) {
        std::size_t next = std::min(received.find("\r\n", at), end);
        std::string line = received.substr(at, next - at);
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The lower-case copy is for comparing only, so the other headers go on exactly as
        // received.
        if (!lower.starts_with("connection:")) head += line + "\r\n";
        at = next + 2;
    }
    // The tail starts with the CRLF pair that ends the head, so it closes the new header line too,
    // and it brings along any body bytes already read.
    return head + "Connection: close" + received.substr(end);
}

} // namespace

struct FaultProxy::Impl {
    int serverPort = 0;
    mutable std::mutex mu; // guards faults and exchanges
    std::deque<Fault> faults;
    std::vector<Exchange> exchanges;
    LoopbackListener listener; // last: it stops before the rest goes

    // One client connection and its connection to the server.
    struct Link : std::enable_shared_from_this<Link> {
        // Stays valid for every handler: they live in the io_context, which is itself a member of
        // the owner's listener.
        Impl& owner;
        tcp::socket client;
        tcp::socket server;
        asio::streambuf head;
        // An index and not a reference, because the vector may move its elements when another
        // connection is added.
        std::size_t index = 0; // in exchanges
        Fault fault;
        // Each direction needs a buffer of its own, since both loops run at once and a buffer is
        // in use until its write has finished.
        std::array<char, 65536> up{};
        std::array<char, 65536> down{};
        std::string responseHead;
        bool inBody = false;
        std::size_t bodySent = 0;

        Link(Impl& o, tcp::socket socket) : owner(o), client(std::move(socket)), server(o.listener.io) {}

        // May run several times for one Link: closing the sockets makes the other direction's
        // pending operation fail, and its handler can come here again. That is why errors are
        // ignored.
        void closeAll() {
            boost::system::error_code ignored;
            client.shutdown(tcp::socket::shutdown_both, ignored);
            client.close(ignored);
            server.shutdown(tcp::socket::shutdown_both, ignored);
            server.close(ignored);
        }

        void start() {
            auto self = shared_from_this();
            // `n` ends at the blank line, but the read may have taken in more. The surplus stays
            // in `head` and is sent on with the request.
            asio::async_read_until(client, head, "\r\n\r\n", [self](boost::system::error_code ec, std::size_t n) {
                if (ec) return self->closeAll();
                std::string text(asio::buffers_begin(self->head.data()), asio::buffers_begin(self->head.data()) + n);
                auto first = text.find(' ');
                // The text between the first two spaces: "GET /a.zip HTTP/1.1" gives "/a.zip".
                std::string target = text.substr(first + 1, text.find(' ', first + 1) - first - 1);
                {
                    std::lock_guard lock(self->owner.mu);
                    for (auto it = self->owner.faults.begin(); it != self->owner.faults.end(); ++it) {
                        // The oldest fault whose path is a prefix of the target wins and is
                        // removed, so the next request for the same target gets the following one.
                        // An empty path fits any target.
                        if (target.starts_with(it->path)) {
                            self->fault = std::move(*it);
                            self->owner.faults.erase(it);
                            break;
                        }
                    }
                    self->index = self->owner.exchanges.size();
                    // Recorded before the server is contacted, so a request shows up even when
                    // that connection fails. The text is the client's own head, before its
                    // Connection header is replaced.
                    self->owner.exchanges.push_back(Exchange{text, "", 0, 0});
                }
                // Called without the lock, so it may use add() or exchanges(). While it runs, the
                // I/O thread serves no other connection.
                if (self->fault.before) self->fault.before();
                tcp::endpoint to(asio::ip::make_address("127.0.0.1"),
                                 static_cast<unsigned short>(self->owner.serverPort));
                self->server.async_connect(to, [self](boost::system::error_code error) {
                    if (error) return self->closeAll();
                    // The head and whatever came with it go first.
                    auto sent = std::make_shared<std::string>(oneRequest(
                        std::string(asio::buffers_begin(self->head.data()), asio::buffers_end(self->head.data()))));
                    self->head.consume(self->head.size());
                    self->counted(sent->size(), 0);
                    // The handler keeps `sent` alive until the write is done. The loops start only
                    // then, so that pumpUp's first write cannot mix with this one.
                    asio::async_write(self->server, asio::buffer(*sent),
                                      [self, sent](boost::system::error_code e, std::size_t) {
                                          if (e) return self->closeAll();
                                          self->pumpUp();
                                          self->pumpDown();
                                      });
                });
            });
        }

        void counted(std::size_t toServer, std::size_t toClient) {
            std::lock_guard lock(owner.mu);
            owner.exchanges[index].toServer += toServer;
            owner.exchanges[index].toClient += toClient;
        }

        // Reads again only after the write has finished; otherwise `up` would be overwritten while
        // still being sent.
        void pumpUp() {
            auto self = shared_from_this();
            client.async_read_some(asio::buffer(up), [self](boost::system::error_code ec, std::size_t n) {
                // An end of file counts as well: a client that merely shuts its sending side loses
                // the rest of the answer.
                if (ec) return self->closeAll(); // the client went: so does everything
                self->counted(n, 0);
                asio::async_write(self->server, asio::buffer(self->up.data(), n),
                                  [self](boost::system::error_code e, std::size_t) {
                                      if (e) return self->closeAll();
                                      self->pumpUp();
                                  });
            });
        }

        void pumpDown() {
            auto self = shared_from_this();
            server.async_read_some(asio::buffer(down), [self](boost::system::error_code ec, std::size_t n) {
                if (ec) {
                    // The server ended its answer: so does the client's side.
                    boost::system::error_code ignored;
                    // Only the sending side is shut, so the client can still read what is under
                    // way. pumpUp's pending read keeps the Link until the client closes.
                    self->client.shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                self->forward(n);
            });
        }

        // Sends on what the fault lets through of `n` bytes from the server.
        void forward(std::size_t n) {
            std::size_t allowed = n;
            // `never` is the largest size_t, so the minimum is the fault that strikes first, or
            // `never` when none is set.
            std::size_t limit = std::min(fault.cutAfter, fault.silentAfter);
            std::size_t at = 0;
            // The head may arrive over several reads. If 100 bytes came before and the blank line
            // ends at byte 300 of the whole, the body starts at index 200 of this buffer.
            if (!inBody) {
                std::size_t before = responseHead.size();
                responseHead.append(down.data(), n);
                auto end = responseHead.find("\r\n\r\n");
                if (end == std::string::npos) {
                    at = n;
                } else {
                    inBody = true;
                    at = end + 4 - before;
                    responseHead.resize(end + 4);
                    std::lock_guard lock(owner.mu);
                    owner.exchanges[index].responseHead = responseHead;
                }
            }
            bool stops = false;
            if (inBody && limit != never) {
                std::size_t body = n - at;
                std::size_t room = limit - bodySent;
                // With a limit of 1000 and 800 already sent, 200 more body bytes pass and the flow
                // stops. Reaching the limit exactly stops it too, so a limit of 0 lets through
                // just the head.
                if (body >= room) {
                    allowed = at + room;
                    stops = true;
                }
                bodySent += std::min(body, room);
            }
            counted(0, allowed);
            auto self = shared_from_this();
            asio::async_write(client, asio::buffer(down.data(), allowed),
                              [self, stops](boost::system::error_code e, std::size_t) {
                                  if (e) return self->closeAll();
                                  if (!stops) return self->pumpDown();
                                  // Cutting wins when both limits are equal.
                                  if (self->fault.cutAfter <= self->fault.silentAfter) self->closeAll();
                                  // Silent: nothing more is read or sent; the client's end closes it.
                              });
        }
    };
};

FaultProxy::FaultProxy(int serverPort) : impl_(std::make_unique<Impl>()) {
    // Set before start(), which launches the thread that reads it.
    impl_->serverPort = serverPort;
    impl_->listener.start(
        [impl = impl_.get()](tcp::socket socket) { std::make_shared<Impl::Link>(*impl, std::move(socket))->start(); });
}

// Defined here because unique_ptr needs the complete Impl to delete it.
FaultProxy::~FaultProxy() = default;

int FaultProxy::port() const { return impl_->listener.port(); }

std::string FaultProxy::url(const std::string& path) const { return impl_->listener.url(path); }

void FaultProxy::add(Fault fault) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back(std::move(fault));
}

std::vector<FaultProxy::Exchange> FaultProxy::exchanges() const {
    std::lock_guard lock(impl_->mu);
    return impl_->exchanges;
}

} // namespace testing_support
