// The shell's request guard and route table on arbitrary requests. Input: the
// method, path, query, Host and X-Token lines, separated by line feeds.
// Whatever passes must carry the right host, and the right token on "/api/"
// (but for the two paths that need none).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/url.hpp"

namespace {

const common::EmbeddedFile pages[] = {{"index.html", "<!doctype html>"}, {"app.js", "1"}};

common::Server& server() {
    static std::unique_ptr<common::Server> instance = [] {
        auto dir = platform::makeTempDirectory("lorvex-guard-fuzz-");
        if (dir) platform::setEnv("AppData", platform::toUtf8(*dir));
        common::Options options;
        options.Name = "GuardFuzz";
        options.Version = "1";
        options.Web = pages;
        options.Routes = [](common::Server& s) {
            s.Mux.Handle("POST /api/thing", [](common::Reply& reply, const common::Request& request) {
                auto body = common::Body(request);
                if (!body) return common::Fail(reply, 400, body.error().text());
                common::JSON(reply, *body);
            });
        };
        auto served = common::Serve(options);
        if (!served) std::abort();
        return std::move(*served);
    }();
    return *instance;
}

std::string_view nextLine(std::string_view& rest) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    common::Server& s = server();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    common::Request request;
    request.method = std::string(nextLine(rest));
    request.path = common::url::percentDecode(nextLine(rest));
    request.query = std::string(nextLine(rest));
    std::string host(nextLine(rest));
    // "@" and "#" stand for the real port and token, so that passing inputs are reachable.
    if (auto at = host.find('@'); at != std::string::npos) host.replace(at, 1, std::to_string(s.Port()));
    std::string token(nextLine(rest));
    if (token == "#") token = s.Token;
    request.headers.emplace_back("Host", host);
    if (!token.empty()) request.headers.emplace_back("X-Token", token);
    request.body = std::string(rest);
    request.target = request.path + (request.query.empty() ? "" : "?" + request.query);

    // Asking the instance to end does end this process.
    if (request.path == "/api/quit") return 0;

    common::Reply reply;
    s.guard(reply, request);
    // The session trade refuses a bad code with its own page-facing message.
    bool refusedCode = request.path == "/api/session" && reply.Status() == 403 &&
                       reply.Body().find("has expired") != std::string::npos;
    if (reply.Status() != 403 || refusedCode) {
        std::string port = std::to_string(s.Port());
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) std::abort();
        // The proof and the session trade answer nothing of worth without a secret of their own.
        bool open = request.path == "/api/proof" || request.path == "/api/session";
        if (request.path.starts_with("/api/") && !open) {
            std::string presented = token.empty() ? request.Query("t") : token;
            if (presented != s.Token) std::abort();
        }
    } else if (reply.Body() != "forbidden\n") {
        std::abort();
    }
    return 0;
}
