// One HTTP exchange on Windows: WinHTTP, synchronous, with the system's proxy
// settings and certificate store, following no redirect itself. Mirrors
// http_client_posix.cpp in what reaches the caller: the deadline of the whole
// exchange, the status text as "404 Not Found", the announced length or -1,
// the "Location" value.

#include "http_hop.hpp"

#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <climits>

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

// Gives every single WinHTTP wait at most what is left of the whole limit.
bool limitTo(HINTERNET request, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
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

    if (!limitTo(handle.value, deadline)) return std::unexpected(timedOut);
    if (!WinHttpSendRequest(handle.value, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            hop.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(hop.body.data()),
                            static_cast<DWORD>(hop.body.size()), static_cast<DWORD>(hop.body.size()), 0)) {
        return std::unexpected(lastError());
    }
    if (!limitTo(handle.value, deadline)) return std::unexpected(timedOut);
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
    std::string location = narrow(queryText(handle.value, WINHTTP_QUERY_LOCATION));

    if (onHead && !onHead(exchange.response, location)) return exchange;

    std::string buffer(64 * 1024, '\0');
    std::int64_t received = 0;
    for (;;) {
        if (!limitTo(handle.value, deadline)) {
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
            break;
        }
        received += got;
        if (onChunk && !onChunk(std::string_view(buffer.data(), got))) break;
    }
    return exchange;
}

} // namespace hop

} // namespace platform
