// One HTTP exchange on Windows: WinHTTP, synchronous, with the system's proxy
// settings and certificate store, following no redirect itself. Mirrors
// http_client_posix.cpp in what reaches the caller: the deadline of the whole
// exchange and the stall limit, the status text as "404 Not Found", the
// announced length or -1, the header fields, the "Location" value, a gzip body
// decoded. The decoding is ours (zlib): WinHTTP's own needs Windows 8.1 and is
// missing from Wine, where these tests run.

#include "http_hop.hpp"

#include <windows.h>
#include <winhttp.h>
#include <zlib.h>

#include <charconv>
#include <climits>
#include <optional>

#include "../text_case.hpp"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

// The system's text for a WinHTTP or Win32 error code.
std::string errorText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE module = nullptr;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        module = GetModuleHandleW(L"winhttp.dll");
        if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return "http: " + text;
}

Error lastError() {
    DWORD code = GetLastError();
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
        return Error("http: the time limit ran out");
    // Not every system carries WinHTTP's message texts.
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return Error("http: the server name could not be resolved");
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return Error("http: could not connect to the server");
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return Error("http: the connection to the server was reset");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return Error("http: the server's response was not valid");
    case ERROR_WINHTTP_SECURE_FAILURE:
        return Error("http: the server's certificate was not accepted");
    default:
        return Error(errorText(code));
    }
}

struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr) WinHttpCloseHandle(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

HINTERNET openSession(ProxyUse proxy) {
    if (proxy == ProxyUse::direct)
        return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // Automatic proxy (system settings, WPAD, PAC) came with Windows 8.1;
    // older systems refuse it and get the configured proxy instead.
    HINTERNET session =
        WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        session =
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return session;
}

// Gives every single WinHTTP wait at most what is left of the whole limit,
// and at most the stall limit: a wait that ends that way is a silence too long.
bool limitTo(HINTERNET request, Clock::time_point deadline, std::chrono::milliseconds stall) {
    auto left = deadline == Clock::time_point::max()
                    ? std::int64_t{INT_MAX}
                    : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (stall.count() > 0 && stall.count() < left) left = stall.count();
    int ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    WinHttpSetTimeouts(request, ms, ms, ms, ms);
    DWORD receive = static_cast<DWORD>(ms);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
    return true;
}

std::wstring queryText(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// The header fields of the response, from its raw head ("Name: value" lines
// after the status line).
std::vector<std::pair<std::string, std::string>> headerFields(HINTERNET request) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string raw = narrow(queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    std::size_t at = raw.find("\r\n"); // past the status line
    while (at != std::string::npos && at + 2 < raw.size()) {
        std::size_t start = at + 2;
        at = raw.find("\r\n", start);
        std::string_view line =
            std::string_view(raw).substr(start, at == std::string::npos ? std::string::npos : at - start);
        auto colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
        auto trim = [](std::string_view text) {
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
                text.remove_suffix(1);
            return std::string(text);
        };
        fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return fields;
}

// A gzip body decoded as it arrives, each decoded piece handed on at once.
class GzipBody {
  public:
    GzipBody() { ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
    ~GzipBody() {
        if (ready_) inflateEnd(&z_);
    }
    GzipBody(const GzipBody&) = delete;
    GzipBody& operator=(const GzipBody&) = delete;

    // Decodes `raw`; false (with `error` set, or without when the sink said
    // stop) ends the body.
    bool feed(std::string_view raw, const BodySink& sink, std::optional<Error>& error) {
        if (!ready_) {
            error = Error("http: cannot decode the body");
            return false;
        }
        if (ended_) return true; // what follows the compressed stream is not part of the body
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z_.avail_in = static_cast<uInt>(raw.size());
        while (z_.avail_in > 0 && !ended_) {
            z_.next_out = reinterpret_cast<Bytef*>(out_.data());
            z_.avail_out = static_cast<uInt>(out_.size());
            int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                error = Error("http: the compressed body is damaged");
                return false;
            }
            std::size_t produced = out_.size() - z_.avail_out;
            if (produced > 0 && sink && !sink(std::string_view(out_.data(), produced))) return false;
            if (status == Z_BUF_ERROR && produced == 0) break;
        }
        return true;
    }
    bool ended() const { return ended_; }

  private:
    z_stream z_{};
    bool ready_ = false;
    bool ended_ = false;
    std::string out_ = std::string(64 * 1024, '\0');
};

} // namespace

namespace hop {

Result<HttpExchange> send(const Hop& hop, const HeadSink& onHead, const BodySink& onChunk) {
    const auto deadline = hop.deadline;
    const Error timedOut("http: the time limit ran out");

    // The connection is made from the parts the origin rule approved: a text
    // handed to WinHTTP would be parsed again, by rules of its own.
    std::wstring host = widen(hop.to.host);
    std::wstring target = widen(hop.to.target());
    bool secure = hop.to.scheme == "https";

    Handle session(openSession(hop.proxy));
    if (!session) return std::unexpected(lastError());
    Handle connection(WinHttpConnect(session.value, host.c_str(), hop.to.port, 0));
    if (!connection) return std::unexpected(lastError());
    std::wstring method = widen(hop.method);
    Handle handle(WinHttpOpenRequest(connection.value, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return std::unexpected(lastError());

    // httpSend follows redirects, by the origin rule.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle.value, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    std::wstring headers;
    for (const auto& [name, value] : hop.headers)
        headers += widen(name + ": " + value + "\r\n");
    if (hop.decompress) headers += L"Accept-Encoding: gzip\r\n";

    if (!limitTo(handle.value, deadline, hop.stall)) return std::unexpected(timedOut);
    if (!WinHttpSendRequest(handle.value, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            hop.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(hop.body.data()),
                            static_cast<DWORD>(hop.body.size()), static_cast<DWORD>(hop.body.size()), 0)) {
        return std::unexpected(lastError());
    }
    if (!limitTo(handle.value, deadline, hop.stall)) return std::unexpected(timedOut);
    if (!WinHttpReceiveResponse(handle.value, nullptr)) return std::unexpected(lastError());

    HttpExchange exchange;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(handle.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(lastError());
    }
    exchange.response.status = static_cast<int>(status);
    exchange.response.statusText =
        statusText(exchange.response.status, narrow(queryText(handle.value, WINHTTP_QUERY_STATUS_TEXT)));
    std::string length = narrow(queryText(handle.value, WINHTTP_QUERY_CONTENT_LENGTH));
    std::int64_t announced = -1;
    if (!length.empty()) {
        auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), announced);
        if (ec != std::errc() || end != length.data() + length.size() || announced < 0) announced = -1;
    }
    exchange.response.contentLength = announced;
    exchange.response.headers = headerFields(handle.value);
    std::string location = narrow(queryText(handle.value, WINHTTP_QUERY_LOCATION));

    if (onHead && !onHead(exchange.response, location)) return exchange;

    std::optional<GzipBody> gzip;
    if (hop.decompress) {
        std::string encoding = exchange.response.header("Content-Encoding");
        if (common::equalsIgnoringCase(encoding, "gzip") || common::equalsIgnoringCase(encoding, "x-gzip")) {
            gzip.emplace();
        } else if (!encoding.empty() && !common::equalsIgnoringCase(encoding, "identity")) {
            exchange.bodyError = Error("http: the body came in an encoding that was not asked for");
            return exchange;
        }
    }

    std::string buffer(64 * 1024, '\0');
    std::int64_t received = 0;
    for (;;) {
        if (!limitTo(handle.value, deadline, hop.stall)) {
            exchange.bodyError = timedOut;
            break;
        }
        // Asking what is there first hands each piece on as it arrives: a read
        // of the whole buffer may wait until the buffer is full, which a
        // stream of small events never fills.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(handle.value, &available)) {
            exchange.bodyError = lastError();
            break;
        }
        DWORD got = 0;
        DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
        if (available > 0 && !WinHttpReadData(handle.value, buffer.data(), want, &got)) {
            exchange.bodyError = lastError();
            break;
        }
        if (got == 0) {
            // The end, as the peer saw it: a body shorter than announced broke off.
            if (announced >= 0 && received < announced)
                exchange.bodyError = Error("http: the connection closed before the whole body arrived");
            else if (gzip && !gzip->ended())
                exchange.bodyError = Error("http: the compressed body broke off");
            break;
        }
        received += got;
        std::string_view piece(buffer.data(), got);
        if (gzip) {
            if (!gzip->feed(piece, onChunk, exchange.bodyError)) break;
        } else if (onChunk && !onChunk(piece)) {
            break;
        }
    }
    return exchange;
}

} // namespace hop

} // namespace platform
