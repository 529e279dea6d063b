// The raw test client on Asio (the one test file that compiles it).
#include "raw_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace shelltest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Sends requests byte for byte over blocking sockets and collects what comes back. Each Stream
// that reads has one reader thread, which appends to raw, decodes what is complete into decoded
// and signals the condition; the wait methods sleep on that condition until their text is there,
// the connection has ended or time runs out. The mutex guards the received text and the ended
// flag, not the socket. exchange builds a whole request and reply on a Stream, and parseReply
// splits the collected bytes.
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The body after the head, de-chunked when the head says so. Incomplete
// chunks at the end are left out.
std::string decodeBody(std::string_view head, std::string_view rest) {
    // Borrows the header lookup of RawReply, which needs only the head text.
    RawReply probe;
    probe.head = std::string(head);
    if (probe.header("Transfer-Encoding") != "chunked") return std::string(rest);
    std::string out;
    std::size_t at = 0;
    // at stands on a chunk's size line. For "5\r\nhello\r\n0\r\n\r\n" the line ends at 1, the data
    // is 3 to 7, and at moves to 1 + 2 + 5 + 2 = 10, where size 0 ends the loop.
    while (at < rest.size()) {
        auto lineEnd = rest.find("\r\n", at);
        if (lineEnd == std::string_view::npos) break;
        std::size_t size = std::stoul(std::string(rest.substr(at, lineEnd - at)), nullptr, 16);
        if (size == 0) break;
        if (lineEnd + 2 + size > rest.size()) break;
        out.append(rest.substr(lineEnd + 2, size));
        at = lineEnd + 2 + size + 2;
    }
    return out;
}

} // namespace

std::string RawReply::header(std::string_view name, bool* present) const {
    // Cleared first, so that each early return below reports the header as missing.
    if (present) *present = false;
    std::string_view rest = head;
    auto first = rest.find("\r\n");
    if (first == std::string_view::npos) return {};
    // Skips the status line, which is not a header.
    rest.remove_prefix(first + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        // The last header line has no CRLF after it, because parseReply cuts the head before the
        // blank line; an empty rest then ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!sameLetters(line.substr(0, colon), name)) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (present) *present = true;
        return std::string(value);
    }
    return {};
}

RawReply parseReply(std::string_view raw) {
    RawReply reply;
    auto end = raw.find("\r\n\r\n");
    // Without a complete head the reply stays at status 0 with empty texts, which is also what a
    // time-out before the head gives.
    if (end == std::string_view::npos) return reply;
    reply.head = std::string(raw.substr(0, end));
    // In "HTTP/1.1 200" the code follows nine characters, at 9 to 11, so the head needs at least
    // 12.
    if (reply.head.size() >= 12) reply.status = std::stoi(reply.head.substr(9, 3));
    reply.body = decodeBody(reply.head, raw.substr(end + 4));
    return reply;
}

std::string get(int port, std::string_view path, std::string_view extra, std::string_view method) {
    std::string request(method);
    request += " ";
    request += path;
    request += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    // extra must be whole lines, each ending in CRLF, because the blank line that ends the head
    // follows directly.
    request += extra;
    request += "\r\n";
    return request;
}

struct Stream::State {
    // Declared before the socket that is built on it. It is never run, since all calls here are
    // blocking ones.
    asio::io_context ioc;
    tcp::socket socket{ioc};
    std::mutex mu;
    std::condition_variable changed;
    // Guarded by mu: everything received, and the body decoded so far.
    std::string raw;
    std::size_t bodyStart = std::string::npos; // in raw
    // Start of the next chunk's size line, or the end of raw when the body is not chunked.
    std::size_t decodedUpTo = 0;               // in raw
    bool chunked = false;
    std::string decoded;
    bool ended = false;
    std::thread reader;

    void read() {
        std::vector<char> buffer(65536);
        boost::system::error_code ec;
        while (!ec) {
            // Reads without the lock, so waiting tests can look at the text while this blocks. At
            // the connection's end got is 0 and ec ends the loop.
            std::size_t got = socket.read_some(asio::buffer(buffer), ec);
            std::lock_guard lock(mu);
            raw.append(buffer.data(), got);
            decodeMore();
            changed.notify_all();
        }
        std::lock_guard lock(mu);
        ended = true;
        changed.notify_all();
    }

    // Moves newly complete body bytes from raw to decoded. Caller holds mu.
    void decodeMore() {
        if (bodyStart == std::string::npos) {
            auto end = raw.find("\r\n\r\n");
            if (end == std::string::npos) return;
            bodyStart = decodedUpTo = end + 4;
            RawReply probe;
            probe.head = raw.substr(0, end);
            chunked = probe.header("Transfer-Encoding") == "chunked";
        }
        // Without chunks, whatever follows the head is body at once.
        if (!chunked) {
            decoded.append(raw, decodedUpTo);
            decodedUpTo = raw.size();
            return;
        }
        for (;;) {
            auto lineEnd = raw.find("\r\n", decodedUpTo);
            if (lineEnd == std::string::npos) return;
            std::size_t size = std::stoul(raw.substr(decodedUpTo, lineEnd - decodedUpTo), nullptr, 16);
            // Also asks for the CRLF after the data, so decodedUpTo moves only over whole chunks.
            // With "3\r\nab" received, 1 + 2 + 3 + 2 = 8 is more than 5, and the next read tries
            // again from the same place.
            if (size == 0 || lineEnd + 2 + size + 2 > raw.size()) return;
            decoded.append(raw, lineEnd + 2, size);
            decodedUpTo = lineEnd + 2 + size + 2;
        }
    }
};

RawReply exchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
    Stream stream(port, request);
    // This marker is not expected in a reply, so the wait lasts until the connection ends or time
    // runs out; either way, what has arrived is parsed.
    stream.waitFor("\x01never\x02", 1, timeout); // until the server closes
    return parseReply(stream.raw());
}

Stream::Stream(int port, std::string_view request, bool reading) : state_(std::make_unique<State>()) {
    boost::system::error_code ec;
    // Opened by hand, since an option can be set only on an open socket and connect would
    // otherwise open it too late.
    state_->socket.open(tcp::v4(), ec);
    if (!reading) {
        // A window that stops reading: a small receive buffer (set before the
        // connection, so the window scale follows) makes the server's writes block soon.
        state_->socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    }
    state_->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
                           ec);
    asio::write(state_->socket, asio::buffer(request.data(), request.size()), ec);
    if (reading) startReading();
}

bool Stream::waitClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    // Only the reader sets ended, so on a stream that is not reading this times out until
    // startReading is called.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->ended; });
}

void Stream::send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

void Stream::startReading() {
    // A second call does nothing; assigning to a thread that is still joinable would terminate the
    // program.
    if (!state_->reader.joinable()) state_->reader = std::thread([this] { state_->read(); });
}

Stream::~Stream() {
    // Must come before the join: the shutdown wakes a reader blocked in read_some, which would
    // otherwise wait for the server.
    close();
    if (state_->reader.joinable()) state_->reader.join();
}

void Stream::close() {
    boost::system::error_code ec;
    // Shuts down without closing, so the descriptor stays valid while the reader may still be
    // using it.
    state_->socket.shutdown(tcp::socket::shutdown_both, ec);
}

bool Stream::waitFor(std::string_view marker, int count, std::chrono::milliseconds timeout) {
    // Counts incrementally: a stream may carry tens of MiB.
    int found = 0;
    // Each call starts again at the body's beginning, so markers that an earlier call saw count
    // once more.
    std::size_t from = 0;
    auto seen = [&] {
        const std::string& text = state_->decoded;
        for (auto at = text.find(marker, from); at != std::string::npos; at = text.find(marker, from)) {
            ++found;
            from = at + marker.size();
        }
        // Keeps the last bytes for the next look, in case a marker is split between reads: with
        // 100 bytes and a marker of 5, the search resumes at 96. The max keeps it from going back
        // into a match already counted.
        if (text.size() >= marker.size()) from = std::max(from, text.size() - marker.size() + 1);
        return found >= count;
    };
    std::unique_lock lock(state_->mu);
    state_->changed.wait_for(lock, timeout, [&] { return seen() || state_->ended; });
    // Looks again, because the wait also ends when the stream does, with or without the marker.
    return seen();
}

bool Stream::waitForRaw(std::string_view marker, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    // Searches the bytes as received, head and chunk-size lines included, so text split over two
    // chunks is not found here.
    auto seen = [&] { return state_->raw.find(marker) != std::string::npos; };
    state_->changed.wait_for(lock, timeout, [&] { return seen() || state_->ended; });
    return seen();
}

std::string Stream::body() {
    std::lock_guard lock(state_->mu);
    return state_->decoded;
}

std::string Stream::raw() {
    std::lock_guard lock(state_->mu);
    return state_->raw;
}

std::string Stream::head() {
    std::lock_guard lock(state_->mu);
    // bodyStart lies just past the blank line, so 4 less drops the CRLF pair.
    return state_->bodyStart == std::string::npos ? std::string() : state_->raw.substr(0, state_->bodyStart - 4);
}

int countOf(std::string_view text, std::string_view marker) {
    int count = 0;
    // Goes on after each match, so overlapping ones are not counted: "aa" is in "aaa" once.
    for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size()))
        ++count;
    return count;
}

} // namespace shelltest
