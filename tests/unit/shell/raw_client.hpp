#pragma once
// A test client that sends requests byte for byte as written, so that tests
// control the exact Host header and see the exact reply.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace shelltest {

struct RawReply {
    int status = 0;
    std::string head; // status line and headers, CRLF separated
    std::string body; // de-chunked
    // Value of the first header called `name` (letter case ignored), "" when absent;
    // `present` tells an empty value from a missing one.
    std::string header(std::string_view name, bool* present = nullptr) const;
};

// Sends `request` to 127.0.0.1:`port` and reads until the server closes the
// connection (send "Connection: close"), or until `timeout`.
RawReply exchange(int port, std::string_view request, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Parses a reply as received.
RawReply parseReply(std::string_view raw);

// "GET path HTTP/1.1" with the right Host, "Connection: close" and `extra` header lines.
std::string get(int port, std::string_view path, std::string_view extra = {}, std::string_view method = "GET");

// A connection held open: a background thread collects what the server sends.
class Stream {
  public:
    // Connects and sends `request`. With `reading` false nothing is read until
    // startReading, and the receive buffer is small (a window that stops reading).
    Stream(int port, std::string_view request, bool reading = true);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Waits until the de-chunked body contains `marker` `count` times; false on time-out.
    bool waitFor(std::string_view marker, int count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until everything received contains `marker`; false on time-out.
    bool waitForRaw(std::string_view marker, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The de-chunked body so far.
    std::string body();
    // The raw head (status line and headers), once received.
    std::string head();
    // Everything received.
    std::string raw();
    // Waits until the server closes the connection; false on time-out.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends more bytes on the connection.
    void send(std::string_view bytes);
    // Starts reading (for a stream made with reading = false).
    void startReading();
    // Closes the connection.
    void close();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Occurrences of `marker` in `text`.
int countOf(std::string_view text, std::string_view marker);

} // namespace shelltest
