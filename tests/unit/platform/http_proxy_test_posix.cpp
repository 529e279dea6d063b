// The HTTP client and a proxy, on Linux, where http_proxy and its kin name it
// (Windows takes the system's settings, which a test cannot set under Wine).

#include <gtest/gtest.h>

#include "common/platform/http_client.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_server.hpp"

using namespace std::chrono_literals;

// A request that carries a secret for this computer asks for a direct
// connection; everything else keeps the proxy the user configured.
TEST(HttpClient, OnlyADirectRequestBypassesTheProxy) {
    testserver::Server target([](const testserver::Seen&) { return testserver::ok("direct"); });
    testserver::Server proxy([](const testserver::Seen&) { return testserver::ok("proxied"); });
    std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());
    testing_support::EnvOverride http("http_proxy", proxyAddress), all("all_proxy", proxyAddress), none("no_proxy", "");

    for (auto use : {platform::ProxyUse::system, platform::ProxyUse::direct}) {
        bool direct = use == platform::ProxyUse::direct;
        SCOPED_TRACE(direct ? "direct" : "system");
        platform::HttpRequest request;
        request.url = target.url("/api/hello");
        request.headers.emplace_back("X-Token", "secret");
        request.timeout = 10s;
        request.proxy = use;
        std::string body;
        auto sent = platform::httpSend(
            request, [](const platform::HttpResponse&) { return true; },
            [&](std::string_view chunk) {
                body.append(chunk);
                return true;
            });
        ASSERT_TRUE(sent.has_value()) << sent.error().text();
        EXPECT_EQ(body, direct ? "direct" : "proxied");
    }
    auto viaProxy = proxy.requests();
    ASSERT_EQ(viaProxy.size(), 1u);
    EXPECT_EQ(viaProxy[0].target, target.url("/api/hello"));
    EXPECT_EQ(target.requests().size(), 1u);
}
