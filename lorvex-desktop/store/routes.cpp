// The store's routes on the shell's server and the background refresh. Every
// request has passed the shell's host and token guard before it comes here.

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <optional>
#include <vector>

#include "common/shell/shell.hpp"
#include "common/json_read.hpp"
#include "common/log.hpp"
#include "common/shell/window.hpp"
#include "selfupdate.hpp"
#include "store.hpp"

namespace store {

namespace {

// What a request body names: its "id", and its "ids" when it names several
// apps at once. The id is empty when the body is missing or malformed, which
// the operation then answers as an app it cannot find.
struct Named {
    std::string id;
    std::optional<std::vector<std::string>> ids;
};

Named requestIDs(const common::Request& request) {
    auto text = common::Body(request);
    if (!text) return {};
    auto parsed = common::json::parse(*text);
    if (!parsed) return {};
    Named named;
    auto read =
        common::json::readObject(*parsed, [&](std::string_view key, const common::json::value& item) -> Result<> {
            if (common::json::keyIs(key, "id")) return common::json::read(item, named.id);
            if (common::json::keyIs(key, "ids")) return common::json::read(item, named.ids.emplace());
            return {};
        });
    return read ? named : Named{};
}

std::string requestID(const common::Request& request) { return requestIDs(request).id; }

} // namespace

void Store::begin() {
    recover();
    refresher_ = std::jthread([this](std::stop_token stop) {
        std::mutex sleeping;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
            (void)fetch(); // logged; the page learns of it through "online"
            push();
            std::unique_lock lock(sleeping);
            wake.wait_for(lock, stop, settings_.refreshPeriod, [] { return false; });
        }
    });
}

void Store::routes(common::Server& server) {
    srv_ = &server;

    server.Mux.Handle("GET /api/state", [this](common::Reply& reply, const common::Request&) {
        // The page reads its first state a few cards at a time.
        common::JSON(reply, encodeState(state(), {}, Lines::cards));
    });
    server.Mux.Handle("POST /api/refresh", [this](common::Reply& reply, const common::Request&) {
        auto fetched = fetch();
        std::string_view error;
        if (!fetched) error = fetched.error().text() == untrustedCatalog ? untrustedCatalog : offline;
        common::JSON(reply, encodeState(state(), error));
    });
    server.Mux.Handle("POST /api/install", [this](common::Reply& reply, const common::Request& request) {
        Named named = requestIDs(request);
        auto started = named.ids ? start(*named.ids) : start(named.id);
        if (!started) return common::Fail(reply, 400, started.error().text());
        common::JSON(reply, encodeState(state()));
    });
    server.Mux.Handle("POST /api/open", [this](common::Reply& reply, const common::Request& request) {
        if (auto opened = open(requestID(request)); !opened) return common::Fail(reply, 400, opened.error().text());
        common::JSON(reply, R"({"ok":true})");
    });
    server.Mux.Handle("POST /api/remove", [this](common::Reply& reply, const common::Request& request) {
        if (auto gone = remove(requestID(request)); !gone) return common::Fail(reply, 400, gone.error().text());
        // Every window shows it at once, also when the removal came from
        // the command line ("--remove ID" asks the running store).
        push();
        common::JSON(reply, encodeState(state()));
    });
    server.Mux.Handle("POST /api/restart", [this](common::Reply& reply, const common::Request&) { restart(reply); });
}

void Store::restart(common::Reply& reply) {
    auto program = programPath();
    if (!program) return common::Fail(reply, 500, program.error().text());
    common::JSON(reply, R"({"ok":true})");
    // The reply goes out when this handler returns; the page has it before
    // the server stops. Running jobs end first: a restart in the middle of an
    // app's swap would leave it half done.
    std::thread([this, path = *program] {
        std::this_thread::sleep_for(settings_.restartDelay);
        jobThreads_.waitIdle();
        srv_->Shutdown();
        // With this run's arguments; this one ends anyway, so a program that
        // does not start is only logged.
        if (auto started = startAgain(path, settings_.arguments); !started)
            common::Log("restart: " + started.error().text());
        std::fflush(nullptr);
        std::_Exit(0);
    }).detach();
}

} // namespace store
