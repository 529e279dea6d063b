#pragma once
// The request and reply types that route handlers see, and the method-and-path
// route table. No networking here: the HTTP server (http_server.cpp) fills a
// Request, runs the handler and sends the Reply.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../embedded.hpp"

namespace common {

struct Request {
    std::string method;                                       // "GET", "POST", ... as received
    std::string target;                                       // the request target as received: "/api/events?t=..."
    std::string path;                                         // target before "?", percent-decoded
    std::string query;                                        // target after "?", raw
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;                                         // at most the first 1 MiB of the body

    // Value of the first header called `name` (letter case ignored), "" when absent.
    std::string_view Header(std::string_view name) const;
    // First value of the query parameter `key`, percent-decoded ("+" is a blank); "" when absent.
    std::string Query(std::string_view key) const;
};

class Reply {
  public:
    // What the server gives a Reply so that a handler can stream.
    class Stream {
      public:
        virtual ~Stream() = default;
        // Sends the status and headers (first call only) and `data`; false when the connection failed.
        virtual bool send(const Reply& reply, std::string_view data) = 0;
        // Calls `onClose` once, from another thread, when the peer closes the connection.
        virtual void watchClose(std::function<void()> onClose) = 0;
    };

    Reply() = default;
    explicit Reply(Stream* stream) : stream_(stream) {}

    // The status is sent with the first byte of the reply; later changes are ignored.
    void SetStatus(int status) { status_ = status; }
    int Status() const { return status_; }

    // Replaces every header called `name` (letter case ignored).
    void SetHeader(std::string_view name, std::string_view value);
    std::string_view Header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

    // Appends to the body. Before a Flush the body is sent whole, after the handler returns.
    void Write(std::string_view data) { body_.append(data); }
    const std::string& Body() const { return body_; }

    // Streaming: sends what was written so far and starts the reply if it has
    // not started. False when the reply cannot be streamed or the connection failed.
    bool CanStream() const { return stream_ != nullptr; }
    bool Flush();
    bool Started() const { return started_; }
    // See Stream::watchClose. Does nothing when the reply cannot be streamed.
    void WatchClose(std::function<void()> onClose);

  private:
    Stream* stream_ = nullptr;
    int status_ = 200;
    bool started_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string body_;
};

using Handler = std::function<void(Reply&, const Request&)>;

// Routes by method and path. A pattern is "METHOD /path"; one that ends in "/"
// covers every path below it. The most specific (longest) matching path wins;
// "GET" also answers "HEAD". A path that only other methods cover answers 405
// with an "Allow" header; a path nothing covers answers 404.
// Register everything before serving starts: lookups take no lock.
class Mux {
  public:
    void Handle(std::string_view pattern, Handler handler);
    void Serve(Reply& reply, const Request& request) const;

  private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };
    std::vector<Route> routes_;
};

// A handler that serves the files of `tree`: the request path, with `prefix`
// cut from its front, names the file; a path ending in "/" names its
// index.html. A missing file answers 404. The content type follows the extension.
Handler FileServer(FileTree tree, std::string prefix = "/");

// The content type for a file name, by its extension.
std::string_view contentType(std::string_view name);

} // namespace common
