// The listening half of the test servers: a socket on 127.0.0.1 at a free
// port and one I/O thread that hands each connection on.

#pragma once

#include <boost/asio.hpp>

#include <functional>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackListener {
  public:
    using Take = std::function<void(boost::asio::ip::tcp::socket)>;

    // The connections' own sockets and timers run on this too.
    boost::asio::io_context io;

    LoopbackListener() = default;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    // Stops the thread before anything that its handlers may reach goes.
    ~LoopbackListener() {
        io.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Listens and hands every connection to `take`, on the I/O thread.
    void start(Take take) {
        take_ = std::move(take);
        boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        accept();
        thread_ = std::thread([this] { io.run(); });
    }

    int port() const { return acceptor_.local_endpoint().port(); }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            take_(std::move(socket));
            accept();
        });
    }

    boost::asio::ip::tcp::acceptor acceptor_{io};
    std::thread thread_;
    Take take_;
};

} // namespace testing_support
