// The reference floor for the start-up benchmark: the least a Beast server
// does before its first reply. Listens on 127.0.0.1:0, prints its address,
// answers every request with 200 and a short page, one connection at a time.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

int main() {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    std::printf("http://127.0.0.1:%d/\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    for (;;) {
        tcp::socket socket(ioc);
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        if (ec) continue;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) continue;
        http::response<http::string_body> response(http::status::ok, request.version());
        response.set(http::field::content_type, "text/html");
        response.body() = "<!doctype html><title>floor</title>";
        response.prepare_payload();
        response.keep_alive(false);
        http::write(socket, response, ec);
    }
}
