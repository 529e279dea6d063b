// The HTTP client on Linux: libcurl. Proxies come from the usual environment
// variables (libcurl's own rules), certificates from the system's store.
// Mirrors http_client_windows.cpp in what reaches the caller.

#include "http_client.hpp"

#include <curl/curl.h>

#include <strings.h>

#include <mutex>

namespace platform {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(const HttpResponse&)>* onResponse = nullptr;
    const BodySink* onChunk = nullptr;
    HttpResponse response;
    std::string reason;       // reason phrase of the latest status line
    bool hasLocation = false; // the latest header block carries "Location"
    bool delivered = false;   // onResponse has run
    bool stoppedByUs = false; // a callback asked to stop
};

// The status line of each response (redirects included) starts a new block;
// the blank line ends it. The final block is the one curl will not follow.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (t.delivered) return length; // trailers
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        t.reason.clear();
        t.hasLocation = false;
        // "HTTP/1.1 404 Not Found" or "HTTP/2 404"
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = line.substr(space + 1);
            auto next = rest.find(' ');
            if (next != std::string_view::npos) t.reason = std::string(rest.substr(next + 1));
        }
        return length;
    }
    if (!line.empty()) {
        if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) t.hasLocation = true;
        return length;
    }

    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length; // informational
    bool followed = code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (followed && t.hasLocation) return length; // curl follows it (or fails past the limit)
    curl_off_t announced = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    t.response.status = static_cast<int>(code);
    t.response.statusText = statusText(t.response.status, t.reason);
    t.response.contentLength = announced >= 0 ? static_cast<std::int64_t>(announced) : -1;
    t.delivered = true;
    if (*t.onResponse && !(*t.onResponse)(t.response)) {
        t.stoppedByUs = true;
        return 0;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (length == 0) return 0;
    if (*t.onChunk && !(*t.onChunk)(std::string_view(data, length))) {
        t.stoppedByUs = true;
        return 0;
    }
    return length;
}

struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

} // namespace

Result<HttpExchange> httpSend(const HttpRequest& request, const std::function<bool(const HttpResponse&)>& onResponse,
                              const BodySink& onChunk) {
    globalInit();
    EasyHandle easy;
    if (easy.curl == nullptr) return common::fail("http: cannot start a request");
    CURL* curl = easy.curl;

    Transfer transfer;
    transfer.curl = curl;
    transfer.onResponse = &onResponse;
    transfer.onChunk = &onChunk;

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // time limits without SIGALRM; we run on many threads
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.proxy == ProxyUse::direct ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // As WinHTTP does: a redirect never leaves HTTPS for plain HTTP, so a
    // catalog asked for over HTTPS cannot be swapped on the way.
    bool secure = request.url.size() >= 6 && strncasecmp(request.url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // An empty proxy outranks http_proxy and its kin.
    if (request.proxy == ProxyUse::direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // No headers of our own: curl sends no User-Agent unless asked, and its
    // default "Accept: */*" is taken out unless the caller sets one.
    bool callerAccept = false;
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Accept") == 0) callerAccept = true;
        std::string line = name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    if (!callerAccept) easy.headers = curl_slist_append(easy.headers, "Accept:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    CURLcode code = curl_easy_perform(curl);

    auto describe = [&](CURLcode c) {
        std::string text = "http: ";
        text += errorText[0] != '\0' ? errorText : curl_easy_strerror(c);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    };

    HttpExchange exchange;
    if (!transfer.delivered) {
        if (code != CURLE_OK) return common::fail(describe(code));
        // A response whose header block never ended the usual way (HTTP/0.9 or
        // a body-less reply): take what curl knows.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0) return common::fail("http: no response");
        curl_off_t announced = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        transfer.response.status = static_cast<int>(status);
        transfer.response.statusText = statusText(transfer.response.status, transfer.reason);
        transfer.response.contentLength = announced >= 0 ? static_cast<std::int64_t>(announced) : -1;
        if (onResponse) onResponse(transfer.response);
    }
    exchange.response = transfer.response;
    if (code != CURLE_OK && !(transfer.stoppedByUs && code == CURLE_WRITE_ERROR)) {
        exchange.bodyError = common::Error(describe(code));
    }
    return exchange;
}

} // namespace platform
