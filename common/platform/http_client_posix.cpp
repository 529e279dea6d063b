// One HTTP exchange on Linux: libcurl, which follows no redirect itself and
// decodes a compressed body. Proxies come from the usual environment
// variables (libcurl's own rules), certificates from the system's store.
// Mirrors http_client_windows.cpp in what reaches the caller.

#include "http_hop.hpp"

#include <curl/curl.h>

#include <strings.h>

#include <mutex>

namespace platform {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* curl = nullptr;
    const hop::HeadSink* onHead = nullptr;
    const BodySink* onChunk = nullptr;
    HttpResponse response;
    std::string reason;       // reason phrase of the latest status line
    std::string location;     // "Location" of the latest header block
    bool delivered = false;   // onHead has run
    bool stoppedByUs = false; // a callback asked to stop
    // Stall watch: when a byte last arrived, and the byte count seen then.
    std::chrono::milliseconds stall{0};
    Clock::time_point lastByte = Clock::now();
    curl_off_t lastCount = 0;
    bool stalled = false;
};

// What curl can decode, best first; brotli only where this libcurl has it.
const char* acceptedEncodings() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_BROTLI) != 0 ? "br, gzip" : "gzip";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

void deliver(Transfer& t, long code) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    t.response.status = static_cast<int>(code);
    t.response.statusText = statusText(t.response.status, t.reason);
    t.response.contentLength = announced >= 0 ? static_cast<std::int64_t>(announced) : -1;
    t.delivered = true;
}

// The status line of each response (informational ones included) starts a
// new block; the blank line ends it. The first block from 200 up is the one.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    t.lastByte = Clock::now();
    if (t.delivered) return length; // trailers
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        t.reason.clear();
        t.location.clear();
        t.response.headers.clear();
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
        if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) t.location = trimmed(line.substr(9));
        auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0 && line.front() != ' ' && line.front() != '\t') {
            t.response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                            std::string(trimmed(line.substr(colon + 1))));
        }
        return length;
    }

    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length; // informational
    deliver(t, code);
    if (*t.onHead && !(*t.onHead)(t.response, t.location)) {
        t.stoppedByUs = true;
        return 0;
    }
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (length == 0) return 0;
    t.lastByte = Clock::now();
    if (*t.onChunk && !(*t.onChunk)(std::string_view(data, length))) {
        t.stoppedByUs = true;
        return 0;
    }
    return length;
}

// Called about once a second while nothing moves, and often while bytes
// arrive: ends the transfer once the connection has been silent too long.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (received != t.lastCount) {
        t.lastCount = received;
        t.lastByte = now;
    }
    if (t.stall.count() > 0 && now - t.lastByte > t.stall) {
        t.stalled = true;
        return 1;
    }
    return 0;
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

namespace hop {

Result<HttpExchange> send(const Hop& hop, const HeadSink& onHead, const BodySink& onChunk) {
    globalInit();
    const bool limited = hop.deadline != Clock::time_point::max();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - Clock::now());
    if (limited && left.count() <= 0) return common::fail("http: the time limit ran out");
    EasyHandle easy;
    if (easy.curl == nullptr) return common::fail("http: cannot start a request");
    CURL* curl = easy.curl;

    Transfer transfer;
    transfer.curl = curl;
    transfer.onHead = &onHead;
    transfer.onChunk = &onChunk;
    transfer.stall = hop.stall;

    // Rebuilt from the approved parts: a plain host and a target that starts
    // with "/" read back as the same parts.
    std::string url = hop.to.scheme + "://" + hop.to.host + ":" + std::to_string(hop.to.port) + hop.to.target();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // time limits without SIGALRM; we run on many threads
    if (limited) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (hop.stall.count() > 0) {
        // Connecting is silence too; the progress callback may not run before a connection exists.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.stall.count()));
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (hop.decompress) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, acceptedEncodings());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L); // httpSend follows, by the origin rule
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty proxy outranks http_proxy and its kin.
    if (hop.proxy == ProxyUse::direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    std::string method(hop.method);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!hop.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body.data());
    }
    // No headers of our own: curl sends no User-Agent unless asked, and its
    // default "Accept: */*" is taken out unless the caller sets one.
    bool callerAccept = false;
    for (const auto& [name, value] : hop.headers) {
        if (strcasecmp(name.c_str(), "Accept") == 0) callerAccept = true;
        std::string line = name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    if (!callerAccept) easy.headers = curl_slist_append(easy.headers, "Accept:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    CURLcode code = curl_easy_perform(curl);

    auto describe = [&](CURLcode c) {
        if (transfer.stalled) return std::string("http: the server sent nothing for too long");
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
        deliver(transfer, status);
        if (onHead) (void)onHead(transfer.response, transfer.location);
    }
    exchange.response = transfer.response;
    if (code != CURLE_OK && !(transfer.stoppedByUs && code == CURLE_WRITE_ERROR)) {
        exchange.bodyError = common::Error(describe(code));
    }
    return exchange;
}

} // namespace hop

} // namespace platform
