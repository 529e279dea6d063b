// What both HTTP clients share: redirects and the origin rule over each
// platform's single exchange, the standard reason phrases, and the
// whole-body convenience on top of httpSend.

#include "http_client.hpp"

#include "../text_case.hpp"
#include "http_hop.hpp"

namespace platform {

namespace {

// The refusal text in httpSend spells this number out, so a change here has to reach that message
// as well.
constexpr int redirectLimit = 10;

// Builds the errors that carry Errc::refused: an address or redirect turned down by a rule here. A
// spent time limit goes through common::fail instead, so a caller can tell the two apart by code.
std::unexpected<Error> refuse(std::string text) {
    return std::unexpected(Error(std::move(text), common::Errc::refused));
}

// Other 3xx codes, such as 300 and 304, are not followed and reach the caller as final responses.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Runs one hop::send per address. The head callback either notes a redirect and ends that hop, or
// passes the response to the caller; after a noted redirect the loop checks the new address and
// goes round again.
Result<HttpExchange> httpSend(const HttpRequest& request, const std::function<bool(const HttpResponse&)>& onResponse,
                              const BodySink& onChunk) {
    // Fixed once, before the first hop, so all redirects share a single time budget. A timeout of
    // zero becomes time_point::max(), which the platform code reads as no limit.
    const auto deadline = request.timeout.count() > 0 ? std::chrono::steady_clock::now() + request.timeout
                                                      : std::chrono::steady_clock::time_point::max();
    // Every hop is compared with this first origin.
    const std::string& origin = request.origin.empty() ? request.url : request.origin;
    auto parts = common::url::split(request.url);
    if (!parts) return refuse("http: bad address " + request.url);
    if (!common::url::sameOrigin(origin, request.url)) return refuse("http: the address is on another host");

    std::string current = request.url;
    std::string method = request.method;
    // A view into the caller's request, so resending the body on a later hop needs no copy here.
    std::string_view body = request.body;
    // A request that goes direct carries a secret for one place: it follows nothing.
    const bool follow = request.proxy != ProxyUse::direct;
    for (int redirects = 0;; ++redirects) {
        if (std::chrono::steady_clock::now() >= deadline) return common::fail("http: the time limit ran out");
        // Zero after the hop means that no redirect was taken, so both variables must start afresh
        // on each round.
        int redirectStatus = 0;
        std::string location;
        auto exchange = hop::send(
            hop::Hop{*parts, method, request.headers, body, request.proxy, deadline, request.stallTimeout,
                     request.decompress},
            [&](const HttpResponse& response, std::string_view at) {
                // A redirect status without a Location has nowhere to go and counts as the final
                // response.
                if (follow && isRedirect(response.status) && !at.empty()) {
                    redirectStatus = response.status;
                    location = at;
                    // Ends the hop at its head, which keeps the redirect's own body away from
                    // onChunk.
                    return false;
                }
                return !onResponse || onResponse(response);
            },
            onChunk);
        if (!exchange || redirectStatus == 0) return exchange;

        // At this point `redirects` counts those already followed: ten pass, and the eleventh
        // redirect response is refused.
        if (redirects == redirectLimit) return refuse("http: the server redirected more than 10 times");
        // A relative Location counts from the address that sent it, not from the one first
        // requested.
        auto next = common::url::resolve(current, location);
        if (!next) return refuse("http: the server redirected to an address that can't be used");
        auto target = common::url::split(*next);
        // Tested before `target` is known to be valid, hence the null check in the message choice.
        // A change of port alone is reported as another host.
        if (!common::url::sameOrigin(origin, *next)) {
            // So far every hop kept the origin: the scheme of this one is the origin's.
            return refuse(target && target->scheme == parts->scheme ? "http: the server redirected to another host"
                                                                    : "http: the server redirected to another scheme");
        }
        if (!target) return refuse("http: the server redirected to an address that can't be used");
        // These two move together: `parts` is where the next hop connects, `current` the base for
        // its Location.
        parts = std::move(target);
        current = std::move(*next);
        // A POST answered with 303 goes on as a GET without a body; answered with 301, 302, 307 or
        // 308 it is sent again as a POST with the same body. HEAD stays HEAD, so no body is asked
        // for.
        if (redirectStatus == 303 && method != "HEAD") {
            method = "GET";
            body = {};
        }
    }
}

// An absent field and one with an empty value look the same here. To see every value of a repeated
// field, walk `headers`.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (common::equalsIgnoringCase(field, name)) return value;
    return {};
}

// The views point at string literals and stay valid for the whole run. The empty default is what
// statusText tests for.
std::string_view standardReasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Request Entity Too Large";
    case 414:
        return "Request URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Requested Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

// 404 with no reason gives "404 Not Found", 200 with "Fine" gives "200 Fine", and an unlisted 599
// with no reason gives just "599", without a trailing space.
std::string statusText(int status, std::string_view reason) {
    std::string text = std::to_string(status);
    if (reason.empty()) reason = standardReasonPhrase(status);
    if (!reason.empty()) {
        text += ' ';
        text += reason;
    }
    return text;
}

// Everything not passed in keeps the HttpRequest defaults: GET, the system's proxy, no stall
// limit.
Result<HttpResult> httpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit,
                           std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.headers = std::move(headers);
    return httpGet(request, limit);
}

Result<HttpResult> httpGet(const HttpRequest& request, std::size_t limit) {
    HttpResult result;
    auto exchange = httpSend(
        request,
        [&](const HttpResponse& response) {
            result.response = response;
            return true;
        },
        [&](std::string_view chunk) {
            // The body never grows past `limit`, so this unsigned subtraction cannot wrap. With a
            // limit of 10 and 8 bytes held, a chunk of 5 adds 2 and stops the transfer.
            std::size_t room = limit - result.body.size();
            // A chunk that fits exactly also stops the transfer, so a connection lost after that
            // point is no error. With a limit of 0 the first chunk ends it and the body stays
            // empty.
            if (chunk.size() >= room) {
                result.body.append(chunk.substr(0, room));
                return false; // the rest is not wanted
            }
            result.body.append(chunk);
            return true;
        });
    if (!exchange) return std::unexpected(exchange.error());
    // The part of the body already collected is dropped. A stop by the sink above leaves bodyError
    // unset and so does not end up here.
    if (exchange->bodyError) return std::unexpected(*exchange->bodyError);
    result.response = exchange->response;
    return result;
}

} // namespace platform
