#pragma once
// The one HTTP client of the program: libcurl on Linux, WinHTTP on Windows.
// A limit on the whole exchange and one on a silent connection, redirects
// followed (at most 10) only while they stay on the request's origin, the body
// streamed to the caller (decoded, when a compressed one was asked for), TLS
// checked against the system's store, the system's proxy settings honoured
// unless a request asks for a direct connection, no headers of the program's
// own but the one that asks for compression.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../error.hpp"

namespace platform {

using common::Error;
using common::Result;

enum class ProxyUse {
    system, // the system's settings (Windows) or http_proxy and its kin (Linux)
    // Never a proxy, and no redirects either: for requests that carry a secret
    // to this computer, which must not travel anywhere else.
    direct,
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // only what the caller sets
    std::string body;                                         // sent as it is; a 303 drops it
    std::chrono::milliseconds timeout{20000};                 // the whole exchange, body included; 0: none
    // No byte for this long, from sending the request to the end of the body,
    // ends the exchange as the time limit does; 0: only `timeout` counts.
    std::chrono::milliseconds stallTimeout{0};
    ProxyUse proxy = ProxyUse::system;
    // A URL whose scheme, host and port the address and every redirect must
    // keep (common::url::sameOrigin); empty: those of `url` itself.
    std::string origin;
    // Asks for a compressed body (gzip, and br where the library decodes it)
    // and hands the caller the decoded bytes. A body that does not decode is
    // the exchange's bodyError.
    bool decompress = false;
};

struct HttpResponse {
    int status = 0;
    std::string statusText;          // code and reason phrase: "404 Not Found"
    std::int64_t contentLength = -1; // announced length (of the encoded body, when encoded), or -1
    // The header fields as received, in order, without the status line.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first field named `name` (letter case ignored); "" when none.
    std::string header(std::string_view name) const;
};

// Receives the body piece by piece. Returning false stops the transfer (the
// exchange then ends without an error).
using BodySink = std::function<bool(std::string_view chunk)>;

// Outcome of an exchange that got a response.
struct HttpExchange {
    HttpResponse response;
    // Set when the body broke off after the response arrived (connection lost,
    // time limit); the caller decides what that means.
    std::optional<Error> bodyError;
};

// Sends the request. Fails only when no response arrives (connection, name
// lookup, TLS, time limit before the headers, an address or a redirect off
// the origin, more than 10 redirects; the last three with Errc::refused). `onResponse` runs once when the status
// and headers of the final response are in, before the first chunk;
// returning false skips the body.
Result<HttpExchange> httpSend(const HttpRequest& request, const std::function<bool(const HttpResponse&)>& onResponse,
                              const BodySink& onChunk);

// Convenience: the whole body, at most `limit` bytes (the rest is cut off).
struct HttpResult {
    HttpResponse response;
    std::string body;
};
// Fails as httpSend does, and also when the body breaks off before its end;
// a body cut at `limit` is not an error.
Result<HttpResult> httpGet(const HttpRequest& request, std::size_t limit = SIZE_MAX);
Result<HttpResult> httpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit = SIZE_MAX,
                           std::vector<std::pair<std::string, std::string>> headers = {});

// The standard reason phrase of a status code ("Not Found"), or "" when unknown.
std::string_view standardReasonPhrase(int status);

// "404 Not Found": the code, then the server's reason phrase, or the standard
// one when the server sent none (HTTP/2 has none).
std::string statusText(int status, std::string_view reason);

} // namespace platform
