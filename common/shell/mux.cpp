// The route table and the static file handler.
#include "mux.hpp"

#include <algorithm>

#include "../url.hpp"

namespace common {

namespace {

// Only the ASCII letters A to Z are folded, so bytes outside that range must be identical and the
// result does not depend on a locale. Header names and file extensions are both compared this way.
bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A pattern ending in "/" is a prefix: "/m3/" covers "/m3/" and "/m3/a.js" but not "/m3". Any
// other pattern must equal the whole path.
bool covers(std::string_view pattern, std::string_view path) {
    if (!pattern.empty() && pattern.back() == '/') return path.starts_with(pattern);
    return path == pattern;
}

// The content type is replaced but the text is appended, so a body written earlier would stay in
// front of the message.
void plainError(Reply& reply, int status, std::string_view text) {
    reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
    reply.SetStatus(status);
    reply.Write(text);
    reply.Write("\n");
}

} // namespace

// The view points into this request's headers and is good only while they stay unchanged. With
// duplicates the first to arrive wins.
std::string_view Request::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameLetters(key, name)) return value;
    return {};
}

std::string Request::Query(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // For "a=1&b" the first round takes "a=1" and leaves "b"; the second finds no "&", takes
        // "b" whole and empties the rest, which ends the loop.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Decoding comes after the splitting, so an encoded "&" or "=" stays part of its name or
        // value.
        if (url::percentDecode(name, true) == key) return url::percentDecode(value, true);
    }
    return {};
}

void Reply::SetHeader(std::string_view name, std::string_view value) {
    // The old entries go before `name` and `value` are copied, so neither view may point into
    // headers_.
    std::erase_if(headers_, [&](const auto& header) { return sameLetters(header.first, name); });
    headers_.emplace_back(std::string(name), std::string(value));
}

std::string_view Reply::Header(std::string_view name) const {
    for (const auto& [key, value] : headers_)
        if (sameLetters(key, name)) return value;
    return {};
}

bool Reply::Flush() {
    if (!stream_) return false;
    // Set before the send, so Started() is true even when the connection fails.
    started_ = true;
    bool sent = stream_->send(*this, body_);
    // Cleared whether or not the send worked: the next Flush carries only newer data and nothing
    // is sent twice.
    body_.clear();
    return sent;
}

void Reply::WatchClose(std::function<void()> onClose) {
    if (stream_) stream_->watchClose(std::move(onClose));
}

void Mux::Handle(std::string_view pattern, Handler handler) {
    // The first blank separates the two parts: "GET /m3/" becomes "GET" and "/m3/". Without one
    // the method stays empty, which Serve takes as a match for every method.
    auto blank = pattern.find(' ');
    Route route;
    if (blank == std::string_view::npos) {
        route.path = std::string(pattern); // any method
    } else {
        route.method = std::string(pattern.substr(0, blank));
        route.path = std::string(pattern.substr(blank + 1));
    }
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

// One pass finds the best route and gathers the methods of covering routes that do not fit. Those
// count only if no route fits at all. For GET "/m3/a.js", "/m3/" (4 characters) beats "/" (1) in
// either order of registration; between otherwise equal routes the earlier one stays.
void Mux::Serve(Reply& reply, const Request& request) const {
    const Route* best = nullptr;
    std::vector<std::string> allowed;
    for (const auto& route : routes_) {
        if (!covers(route.path, request.path)) continue;
        bool methodMatches = route.method.empty() || route.method == request.method ||
                             (route.method == "GET" && request.method == "HEAD");
        if (!methodMatches) {
            allowed.push_back(route.method);
            if (route.method == "GET") allowed.push_back("HEAD");
            continue;
        }
        // Longer paths are more specific; at equal length an exact method beats GET-for-HEAD.
        if (!best || route.path.size() > best->path.size() ||
            (route.path.size() == best->path.size() && route.method == request.method &&
             best->method != request.method))
            best = &route;
    }
    if (best) {
        best->handler(reply, request);
        return;
    }
    if (!allowed.empty()) {
        std::sort(allowed.begin(), allowed.end());
        // unique drops only neighbouring duplicates, hence the sort first: two covering GET routes
        // still give "GET, HEAD".
        allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
        std::string allow;
        for (const auto& method : allowed) {
            if (!allow.empty()) allow += ", ";
            allow += method;
        }
        reply.SetHeader("Allow", allow);
        plainError(reply, 405, "method not allowed");
        return;
    }
    plainError(reply, 404, "not found");
}

std::string_view contentType(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string_view extension = name.substr(dot);
    for (const auto& [suffix, type] : types)
        if (sameLetters(suffix, extension)) return type;
    return "application/octet-stream";
}

Handler FileServer(FileTree tree, std::string prefix) {
    return [tree, prefix = std::move(prefix)](Reply& reply, const Request& request) {
        std::string_view path = request.path;
        if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
        std::string name(path);
        // With the prefix "/m3/", the path "/m3/" becomes "index.html" and "/m3/docs/" becomes
        // "docs/index.html".
        if (name.empty() || name.back() == '/') name += "index.html";
        // The name is only compared with the paths listed in the tree, so "../x" finds nothing
        // unless the tree holds that very path.
        for (const auto& file : tree) {
            if (file.path != name) continue;
            reply.SetHeader("Content-Type", contentType(name));
            reply.Write(file.data);
            return;
        }
        plainError(reply, 404, "not found");
    };
}

} // namespace common
