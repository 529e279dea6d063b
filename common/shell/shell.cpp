// Start-up, the single-instance handover, the guard, the shell's routes and
// the reply helpers. The HTTP server is in http_server.cpp, the event stream
// in event_stream.cpp and the idle watch in idle_watch.cpp.
#include "shell.hpp"

#include <boost/json/stream_parser.hpp>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "http_server.hpp"
#include "../hex.hpp"
#include "../json.hpp"
#include "../json_read.hpp"
#include "../log.hpp"
#include "../platform/files.hpp"
#include "../platform/http_client.hpp"
#include "../platform/system.hpp"
#include "exit.hpp"
#include "window.hpp"

// The front-end kit, embedded at build time (common/web/).
common::FileTree kitFiles();

namespace common {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t bodyLimit = 1 << 20;
constexpr std::size_t codesKept = 32;      // window codes waiting for their page at once
constexpr std::size_t challengeBytes = 32; // a probe's challenge, sent as hexadecimal text
constexpr std::size_t instanceReplyLimit = 4096;

// The two API paths that need no token: what they answer is worth nothing
// without a secret the caller already has (a window code) or to anyone but
// the one who asked (the proof of a fresh challenge).
constexpr std::string_view proofPath = "/api/proof";
constexpr std::string_view sessionPath = "/api/session";

// What instance.json holds.
struct Instance {
    std::int64_t Port = 0;
    std::string Token;
    std::int64_t PID = 0;
};

Result<> read(const json::value& v, Instance& out) {
    return json::readObject(v, [&](std::string_view key, const json::value& item) -> Result<> {
        if (json::keyIs(key, "port")) return json::read(item, out.Port);
        if (json::keyIs(key, "token")) return json::read(item, out.Token);
        if (json::keyIs(key, "pid")) return json::read(item, out.PID);
        return {};
    });
}

Result<Instance> readInstance(const std::string& lockPath) {
    auto text = TRY(platform::readFile(platform::toPath(lockPath), 64 * 1024));
    Instance instance;
    TRY(json::decode(text, instance));
    return instance;
}

std::string windowAddress(std::int64_t port, std::string_view code) {
    return "http://127.0.0.1:" + std::to_string(port) + "/?code=" + std::string(code);
}

// Secrets (tokens, codes, proofs) are compared without an early exit, so that
// the time a refusal takes tells nothing about how much of a guess was right.
bool sameToken(std::string_view presented, std::string_view token) {
    if (presented.size() != token.size() || token.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
    return difference == 0;
}

bool isHexToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// `bytes` from the system's cryptographic random source as lowercase hexadecimal text.
Result<std::string> randomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    TRY(platform::randomBytes(random.data(), random.size()));
    return toHex(random.data(), random.size());
}

// The text under `key` of a JSON object, or empty.
std::string stringField(std::string_view text, std::string_view key) {
    auto value = json::parseFirst(text);
    if (!value) return "";
    std::string out;
    auto read = json::readObject(*value, [&](std::string_view name, const json::value& item) -> Result<> {
        if (json::keyIs(name, key)) return json::read(item, out);
        return {};
    });
    return read ? out : "";
}

void forbidden(Reply& reply) {
    reply.SetStatus(403);
    reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
    reply.SetHeader("X-Content-Type-Options", "nosniff");
    reply.Write("forbidden\n");
}

std::string joinPath(const std::string& dir, std::string_view name) {
    return platform::toUtf8(platform::toPath(dir) / platform::toPath(name));
}

} // namespace

void Server::Shutdown() {
    auto instance = readInstance(lockPath);
    if (instance && instance->PID == platform::processId()) (void)platform::removeFile(platform::toPath(lockPath));
    if (srv) srv->shutdown(Opt.Timing.shutdownWait);
}

Result<std::string> Server::WindowAddress() {
    std::string code = TRY(randomHex(16));
    std::lock_guard lock(codeMu_);
    auto now = Clock::now();
    std::erase_if(codes_, [&](const Code& c) { return c.until <= now; });
    if (codes_.size() >= codesKept) codes_.erase(codes_.begin());
    codes_.push_back({code, now + Opt.Timing.windowCode});
    return windowAddress(port_, code);
}

void Server::session(Reply& reply, const Request& request) {
    reply.SetHeader("Cache-Control", "no-store");
    std::string code;
    if (auto body = Body(request)) code = stringField(*body, "code");
    bool taken = false;
    if (!code.empty()) {
        std::lock_guard lock(codeMu_);
        auto now = Clock::now();
        std::erase_if(codes_, [&](const Code& c) { return c.until <= now; });
        // Every code is compared, so that the time taken does not tell which one came close.
        auto match = codes_.end();
        for (auto it = codes_.begin(); it != codes_.end(); ++it)
            if (sameToken(code, it->text)) match = it;
        if (match != codes_.end()) {
            codes_.erase(match);
            taken = true;
        }
    }
    if (!taken) return Fail(reply, 403, "This window has expired. Open " + Opt.Name + " again.");
    json::Writer answer;
    answer.beginObject().field("token", Token).endObject();
    JSON(reply, answer.text());
}

void Server::guard(Reply& reply, const Request& request) const {
    std::string_view host;
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
        if (name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 's' &&
            (name[3] | 0x20) == 't') {
            host = value;
            ++hosts;
        }
    }
    std::string localhost = "localhost" + host_.substr(std::string_view("127.0.0.1").size());
    if (hosts != 1 || (host != host_ && host != localhost)) return forbidden(reply);

    if (request.path.starts_with("/api/") && request.path != proofPath && request.path != sessionPath) {
        std::string presented(request.Header("X-Token"));
        if (presented.empty()) presented = request.Query("t");
        if (!sameToken(presented, Token)) return forbidden(reply);
    }

    reply.SetHeader("X-Content-Type-Options", "nosniff");
    reply.SetHeader("Referrer-Policy", "no-referrer");
    Mux.Serve(reply, request);
}

Result<std::unique_ptr<Server>> Serve(Options options) {
    if (options.Width == 0) {
        options.Width = 1100;
        options.Height = 760;
    }
    std::unique_ptr<Server> server(new Server);
    Server& s = *server;
    s.Opt = std::move(options);
    s.Dir = ConfigDir(s.Opt.Name);
    TRY(CheckOwnFolder(s.Opt.Name, s.Dir));
    s.lockPath = joinPath(s.Dir, "instance.json");

    s.srv = TRY(detail::HttpServer::listen());
    s.port_ = s.srv->port();

    s.Token = TRY(randomHex(16));

    s.lastSeen = Clock::now() + s.Opt.Timing.grace;
    s.host_ = "127.0.0.1:" + std::to_string(s.port_);

    json::Writer instance;
    instance.beginObject()
        .field("port", s.port_)
        .field("token", s.Token)
        .field("pid", static_cast<std::int64_t>(platform::processId()))
        .endObject();
    // Without it a second start opens a second instance instead of a window on this one.
    if (auto written = platform::replaceFile(platform::toPath(s.lockPath), instance.text(), 0600); !written)
        Log("instance.json: " + written.error().text());

    Server* self = server.get();
    s.Mux.Handle("GET /api/hello", [self](Reply& reply, const Request&) {
        json::Writer hello;
        hello.beginObject().field("name", self->Opt.Name).field("version", self->Opt.Version).endObject();
        JSON(reply, hello.text());
    });
    s.Mux.Handle("GET /api/events", [self](Reply& reply, const Request& request) { self->events(reply, request); });
    s.Mux.Handle("POST /api/bye", [](Reply& reply, const Request&) { reply.SetStatus(204); });
    // Proves to a starting copy that this instance holds the token of
    // instance.json, without the token travelling: a stale file's port may
    // now belong to any program.
    s.Mux.Handle("GET " + std::string(proofPath), [self](Reply& reply, const Request& request) {
        std::string_view challenge = request.Header("X-Challenge");
        if (challenge.size() != 2 * challengeBytes || !isHexToken(challenge)) return Fail(reply, 400, "bad challenge");
        json::Writer proof;
        proof.beginObject().field("proof", platform::hmacSha256(self->Token, challenge)).endObject();
        JSON(reply, proof.text());
    });
    s.Mux.Handle("POST " + std::string(sessionPath),
                 [self](Reply& reply, const Request& request) { self->session(reply, request); });
    // A window more on this instance, for a starting copy that proved it.
    s.Mux.Handle("POST /api/window", [self](Reply& reply, const Request&) {
        auto address = self->WindowAddress();
        if (!address) return Fail(reply, 500, address.error().text());
        json::Writer answer;
        answer.beginObject().field("address", *address).endObject();
        JSON(reply, answer.text());
    });
    // Another copy of the program (removing the program itself) asks this
    // one to end: it does as its idle watch would, once its work is done.
    s.Mux.Handle("POST /api/quit", [self](Reply& reply, const Request&) {
        JSON(reply, R"({"ok":true})");
        std::thread([self] {
            while (self->Opt.Busy && self->Opt.Busy())
                std::this_thread::sleep_for(self->Opt.Timing.tick);
            Log("asked to end by another copy, exiting");
            self->Shutdown();
            detail::exitNow(0);
        }).detach();
    });
    s.Mux.Handle("GET /m3/", noCache(FileServer(kitFiles(), "/m3/")));
    s.Mux.Handle("GET /", noCache(FileServer(s.Opt.Web, "/")));
    if (s.Opt.Routes) s.Opt.Routes(s);

    detail::ServeSettings settings;
    settings.headerTimeout = s.Opt.Timing.headerRead;
    settings.idleTimeout = s.Opt.Timing.connectionIdle;
    settings.workers = s.Opt.Limits.workers;
    settings.waiting = s.Opt.Limits.waiting;
    s.srv->serve([self](Reply& reply, const Request& request) { self->guard(reply, request); }, settings);
    Log("listening on " + s.host_);
    return server;
}

namespace {

// One exchange with a running instance, straight to 127.0.0.1: the status
// and the first instanceReplyLimit bytes of the reply, when an answer came
// before the deadline.
std::optional<InstanceReply> askInstance(const std::string& method, const std::string& url,
                                         std::vector<std::pair<std::string, std::string>> headers,
                                         const std::string& body, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    platform::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(headers);
    request.body = body;
    request.timeout = left;
    request.proxy = platform::ProxyUse::direct;
    InstanceReply reply;
    auto exchange = platform::httpSend(request, {}, [&](std::string_view chunk) {
        reply.body.append(chunk.substr(0, instanceReplyLimit - std::min(reply.body.size(), instanceReplyLimit)));
        return reply.body.size() < instanceReplyLimit;
    });
    if (!exchange || exchange->bodyError) return std::nullopt;
    reply.status = exchange->response.status;
    return reply;
}

std::string instanceOrigin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

} // namespace

std::optional<RunningInstance> proveRunning(const std::string& lockPath, std::chrono::milliseconds timeout) {
    auto instance = readInstance(lockPath);
    if (!instance || instance->Port <= 0 || instance->Port > 65535) return std::nullopt;
    // The token goes into a request header: anything but what this program
    // writes there is not an instance of it.
    if (!isHexToken(instance->Token)) return std::nullopt;
    auto deadline = Clock::now() + timeout;

    // Whoever holds the port now answers a fresh challenge; only the holder of
    // the token can answer it right, and the token itself stays here.
    auto challenge = randomHex(challengeBytes);
    if (!challenge) return std::nullopt;
    auto proof = askInstance("GET", instanceOrigin(static_cast<int>(instance->Port)) + std::string(proofPath),
                             {{"X-Challenge", *challenge}}, "", deadline);
    if (!proof || proof->status != 200) return std::nullopt;
    std::string expected = platform::hmacSha256(instance->Token, *challenge);
    if (expected.empty() || !sameToken(stringField(proof->body, "proof"), expected)) return std::nullopt;
    return RunningInstance{static_cast<int>(instance->Port), instance->Token, instance->PID};
}

std::optional<InstanceReply> callInstance(const RunningInstance& instance, const std::string& method,
                                          const std::string& path, const std::string& body,
                                          std::chrono::milliseconds timeout) {
    std::vector<std::pair<std::string, std::string>> headers{{"X-Token", instance.token}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return askInstance(method, instanceOrigin(instance.port) + path, std::move(headers), body, Clock::now() + timeout);
}

std::optional<std::string> findRunning(const std::string& lockPath, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    auto instance = proveRunning(lockPath, timeout);
    if (!instance) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto window = callInstance(*instance, "POST", "/api/window", "", left);
    if (!window || window->status != 200) return std::nullopt;
    // Only the code is taken from the reply; the address is built here.
    std::string address = stringField(window->body, "address");
    std::string prefix = windowAddress(instance->port, "");
    if (!address.starts_with(prefix)) return std::nullopt;
    std::string code = address.substr(prefix.size());
    if (code.size() != 32 || !isHexToken(code)) return std::nullopt;
    return windowAddress(instance->port, code);
}

bool StopRunning(const std::string& lockPath, std::chrono::milliseconds wait) {
    constexpr auto probe = std::chrono::seconds(2);
    auto instance = proveRunning(lockPath, probe);
    if (!instance) return true;
    auto asked = callInstance(*instance, "POST", "/api/quit", "", probe);
    if (!asked || asked->status != 200) return false;
    // It ends once its work is done; until then it still answers the proof.
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto still = proveRunning(lockPath, probe);
        if (!still || still->pid != instance->pid) return true;
    }
    return false;
}

[[noreturn]] void Run(Options options) {
    if (options.Width == 0) {
        options.Width = 1100;
        options.Height = 760;
    }
    std::string dir = ConfigDir(options.Name);
    // Before instance.json is read: a folder that others may write to could
    // name any port for the probe.
    if (auto own = CheckOwnFolder(options.Name, dir); !own) Fatal(options.Name, own.error().text());
    bool noWindow = !platform::env("DESKTOPAPP_NO_WINDOW").empty();
    std::string lockPath = joinPath(dir, "instance.json");

    if (auto running = findRunning(lockPath, options.Timing.probe)) {
        if (noWindow) {
            std::string line = "already running: " + *running + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        } else {
            OpenWindow(*running, options.Width, options.Height);
        }
        detail::exitNow(0);
    }

    (void)OpenLogFile(joinPath(dir, "app.log"));
    Log(options.Name + " " + options.Version + " starting");

    std::string name = options.Name;
    auto server = Serve(std::move(options));
    if (!server) Fatal(name, "Could not start: " + server.error().text());
    Server& s = **server;

    auto address = s.WindowAddress();
    if (!address) Fatal(name, "Could not start: " + address.error().text());
    if (noWindow) {
        std::string line = *address + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else {
        OpenWindow(*address, s.Opt.Width, s.Opt.Height);
    }
    s.watch();
}

std::string ConfigDir(std::string_view name) {
    std::string base = platform::roamingConfigBase();
    if (base.empty()) return "";
    platform::Path dir = platform::toPath(base) / platform::toPath(name);
    (void)platform::createDirectories(dir, 0700);
    return platform::toUtf8(dir);
}

Result<> CheckOwnFolder(std::string_view name, const std::string& folder) {
    auto checked = platform::checkPrivateFolder(folder);
    if (checked) return {};
    if (folder.empty())
        return fail(std::string(name) + " can't find a folder of your own for its files. " + checked.error().text());
    return fail(std::string(name) + " can't use the folder \"" + folder + "\": " + checked.error().text());
}

Handler noCache(Handler handler) {
    return [handler = std::move(handler)](Reply& reply, const Request& request) {
        reply.SetHeader("Cache-Control", "no-store");
        handler(reply, request);
    };
}

void JSON(Reply& reply, std::string_view json) {
    reply.SetHeader("Content-Type", "application/json");
    reply.Write(json);
    reply.Write("\n");
}

void Fail(Reply& reply, int status, std::string_view message) {
    reply.SetHeader("Content-Type", "application/json");
    reply.SetStatus(status);
    json::Writer error;
    error.beginObject().field("error", message).endObject();
    reply.Write(error.text());
    reply.Write("\n");
}

Result<std::string> Body(const Request& request) {
    std::string_view body = request.body;
    if (body.size() > bodyLimit) body = body.substr(0, bodyLimit);
    boost::json::stream_parser parser;
    boost::system::error_code ec;
    std::size_t used = parser.write_some(body.data(), body.size(), ec);
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return fail("json: " + ec.message());
    if (!parser.done()) return fail("json: unexpected end of input");
    // The parser also eats the white space after the value.
    std::string_view value = body.substr(0, used);
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\n' || value.back() == '\r'))
        value.remove_suffix(1);
    return std::string(value);
}

} // namespace common
