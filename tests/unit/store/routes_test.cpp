// The store's two routes on the real shell server, and the background refresh
// thread's pushes, against a catalog server whose replies the test sets.

#include <gtest/gtest.h>

#include <mutex>

#include "common/json_read.hpp"
#include "common/shell/shell.hpp"
#include "common/platform/http_client.hpp"
#include "shell_harness.hpp"
#include "store_fixture.hpp"
#include "tests/support/test_server.hpp"

using namespace std::chrono_literals;

namespace {

const std::string catalog =
    R"({"desktop": [{"id": "jotter", "name": "Jotter", "version": "1.4.0", "files": {"windows": {"file": "j.zip"}}},)"
    R"({"id": "paint", "name": "Paint\nPro", "version": "2", "files": {"windows": {"file": "p.zip"}}}]})";

struct Harness {
    storetest::TempDir config;
    storetest::EnvVar appData{"AppData", config.path()};
    std::mutex mu; // guards reply
    testserver::Reply reply = testserver::ok(catalog);
    testserver::Server catalogServer{[this](const testserver::Seen&) {
        std::lock_guard lock(mu);
        return reply;
    }};
    std::unique_ptr<store::Store> shop;
    std::unique_ptr<storetest::StoreShell> shell;

    explicit Harness(std::chrono::milliseconds refreshPeriod) {
        store::Settings settings;
        settings.base = catalogServer.url("/");
        settings.dir = config.path();
        settings.version = "1.0.0";
        settings.refreshPeriod = refreshPeriod;
        auto made = store::openStore(settings);
        EXPECT_TRUE(made.has_value());
        shop = std::move(*made);
        shell = std::make_unique<storetest::StoreShell>(shop);
    }

    void serve(testserver::Reply next) {
        std::lock_guard lock(mu);
        reply = std::move(next);
    }

    platform::HttpResult call(const std::string& method, const std::string& path) {
        return shell->request(method, path);
    }
};

} // namespace

TEST(Routes, StateAndRefresh) {
    Harness h(30min);
    ASSERT_TRUE(h.shell->server);

    // The refresh thread fetches too, at its own moment; what the replies say
    // about their own fetch does not depend on it.
    auto refreshed = h.call("POST", "/api/refresh");
    EXPECT_EQ(refreshed.response.status, 200);
    EXPECT_EQ(refreshed.response.statusText, "200 OK");
    EXPECT_NE(refreshed.body.find(R"("online":true)"), std::string::npos);
    EXPECT_NE(refreshed.body.find(R"("id":"jotter")"), std::string::npos);
    EXPECT_EQ(refreshed.body.find(R"("error")"), std::string::npos);

    testserver::Reply broken;
    broken.status = 500;
    broken.reason = "Internal Server Error";
    h.serve(broken);
    auto offline = h.call("POST", "/api/refresh");
    EXPECT_EQ(offline.response.status, 200);
    EXPECT_NE(offline.body.find(R"("id":"jotter")"), std::string::npos) << "the catalog stays";
    EXPECT_NE(
        offline.body.find(R"(,"error":"Can't reach the app server. Check the internet connection, then try again."})"),
        std::string::npos)
        << offline.body;

    auto state = h.call("GET", "/api/state");
    EXPECT_EQ(state.response.status, 200);
    EXPECT_EQ(state.body.rfind(R"({"version":"1.0.0","os":"windows",)", 0), 0u) << state.body;
    ASSERT_FALSE(state.body.empty());
    EXPECT_EQ(state.body.back(), '\n');
    EXPECT_NE(state.body.find(R"("id":"jotter")"), std::string::npos);
    EXPECT_EQ(state.body.find(R"("error")"), std::string::npos);

    // The same JSON, with each desktop card on a line of its own, for a page
    // that reads a long state a few cards at a time.
    auto parsed = common::json::parse(state.body);
    ASSERT_TRUE(parsed) << state.body;
    const auto& desktop = parsed->at("desktop").as_array();
    ASSERT_EQ(desktop.size(), 2u);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = state.body.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(state.body.substr(at, end - at));
    ASSERT_EQ(lines.size(), desktop.size() + 2) << state.body;
    EXPECT_TRUE(lines.front().ends_with(R"("desktop":[)")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with(R"(],"phone":[)")) << lines.back();
    for (std::size_t i = 0; i < desktop.size(); ++i) {
        std::string_view line = lines[i + 1];
        if (i > 0) {
            ASSERT_TRUE(line.starts_with(",")) << line;
            line.remove_prefix(1);
        }
        auto card = common::json::parse(line);
        ASSERT_TRUE(card) << line;
        EXPECT_EQ(*card, desktop[i]);
    }
}

TEST(Routes, TheRefreshThreadPushesTheStateToOpenWindows) {
    Harness h(200ms);
    ASSERT_TRUE(h.shell->server);
    // The stream stays open; read until a pushed state shows the catalog.
    platform::HttpRequest request;
    request.url =
        "http://127.0.0.1:" + std::to_string(h.shell->server->Port()) + "/api/events?t=" + h.shell->server->Token;
    request.timeout = 60s;
    std::string received;
    bool sawState = false;
    auto done = platform::httpSend(
        request, [](const platform::HttpResponse& response) { return response.status == 200; },
        [&](std::string_view chunk) {
            received.append(chunk);
            auto at = received.find("event: state\ndata: ");
            sawState = at != std::string::npos && received.find(R"("loaded":true)", at) != std::string::npos &&
                       received.find("\n\n", at) != std::string::npos;
            return !sawState;
        });
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_TRUE(sawState) << received;
    EXPECT_GE(h.catalogServer.requests().size(), 1u);
}
