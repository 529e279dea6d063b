#pragma once
// One request and its response, no redirects followed: what each platform's
// client provides. httpSend (http_client.cpp) follows redirects over it, so
// that every hop is held to the origin by the same code on both builds.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../url.hpp"
#include "http_client.hpp"

namespace platform::hop {

struct Hop {
    const common::url::Parts& to; // approved by the origin rule; sent as it is, never parsed again
    std::string_view method;
    const std::vector<std::pair<std::string, std::string>>& headers;
    std::string_view body;
    ProxyUse proxy;
    std::chrono::steady_clock::time_point deadline; // of the whole exchange; max(): none
    std::chrono::milliseconds stall;                // HttpRequest::stallTimeout
    bool decompress;                                // HttpRequest::decompress
};

// Gets the response's status and headers and its "Location" value (empty
// when it has none); returning false skips the body.
using HeadSink = std::function<bool(const HttpResponse& response, std::string_view location)>;

// Sends one request. Fails only when no response arrives; a body that breaks
// off is the exchange's bodyError.
Result<HttpExchange> send(const Hop& hop, const HeadSink& onHead, const BodySink& onChunk);

} // namespace platform::hop
