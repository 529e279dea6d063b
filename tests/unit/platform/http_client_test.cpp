// The HTTP client against a scripted server on 127.0.0.1 (under Wine on the
// Windows build: WinHTTP talking to a real loopback socket).

#include <gtest/gtest.h>

#include "common/platform/http_client.hpp"
#include "tests/support/test_server.hpp"
#include "tests/support/archive_builder.hpp"

using namespace std::chrono_literals;

namespace {

// Builds a reply with a status line of the test's choosing. An empty reason is allowed and leaves
// the phrase out, which one case below relies on.
testserver::Reply withStatus(int status, std::string reason, std::string body = {}) {
    testserver::Reply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.body = std::move(body);
    return reply;
}

} // namespace

// A 404 or 503 is still a result and not an error: httpGet returns a value with the status and the
// body, and callers have to look at the status themselves.
TEST(HttpClient, ReportsStatusTextAndAnnouncedLength) {
    struct Case {
        testserver::Reply reply;
        std::string statusText;
        std::int64_t length;
    };
    // Without an announced length the client reports -1. That keeps an unknown length apart from
    // 0, which means a body announced as empty.
    testserver::Reply unannounced = testserver::ok("abc");
    unannounced.sendLength = false;
    std::vector<Case> cases = {
        {testserver::ok("hello"), "200 OK", 5},
        {withStatus(404, "Not Found", "gone"), "404 Not Found", 4},
        {withStatus(503, "Try Later"), "503 Try Later", 0},
        {withStatus(404, ""), "404 Not Found", 0}, // no reason phrase: the standard one
        {unannounced, "200 OK", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusText + ", length " + std::to_string(c.length));
        // The handler refers to the current case, so each case gets its own server that ends with
        // the loop's pass.
        testserver::Server server([&](const testserver::Seen&) { return c.reply; });
        auto got = platform::httpGet(server.url("/x"), 10s);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->response.statusText, c.statusText);
        EXPECT_EQ(got->response.contentLength, c.length) << c.statusText;
        EXPECT_EQ(got->body, c.reply.body);
    }
}

// The query string has to reach the server unchanged. The search for "Accept" also covers
// Accept-Encoding, so a compressed body is not asked for unless the request says so.
TEST(HttpClient, SendsAPlainGetWithoutHeadersOfItsOwn) {
    testserver::Server server([](const testserver::Seen&) { return testserver::ok("{}"); });
    ASSERT_TRUE(platform::httpGet(server.url("/dir/index.json?ts=5"), 10s));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/dir/index.json?ts=5");
    EXPECT_EQ(seen[0].head.find("User-Agent"), std::string::npos) << seen[0].head;
    EXPECT_EQ(seen[0].head.find("Cookie"), std::string::npos) << seen[0].head;
    EXPECT_EQ(seen[0].head.find("Accept"), std::string::npos) << seen[0].head;
}

TEST(HttpClient, StreamsTheBodyAndStopsWhenTheSinkSaysSo) {
    // At 300 KiB the body is large enough to arrive in several chunks, which the checks on the
    // chunk count and on stopping early both need.
    std::string big(300 * 1024, 'x');
    testserver::Server server([&](const testserver::Seen&) { return testserver::ok(big); });

    std::size_t received = 0;
    int chunks = 0;
    platform::HttpRequest request;
    request.url = server.url("/big");
    request.timeout = 10s;
    // The first callback sees the response before any of the body, and the second gets the body
    // piece by piece. Each returns true to go on.
    auto whole = platform::httpSend(
        request, [](const platform::HttpResponse&) { return true; },
        [&](std::string_view chunk) {
            received += chunk.size();
            ++chunks;
            return true;
        });
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_FALSE(whole->bodyError);
    EXPECT_EQ(received, big.size());
    EXPECT_GT(chunks, 1);

    std::size_t firstOnly = 0;
    // Returning false after the first chunk ends the transfer. Since the body needs more than one
    // chunk, fewer bytes than the whole have arrived by then.
    auto stopped = platform::httpSend(
        request, [](const platform::HttpResponse&) { return true; },
        [&](std::string_view chunk) {
            firstOnly += chunk.size();
            return false;
        });
    ASSERT_TRUE(stopped.has_value()) << stopped.error().text();
    EXPECT_FALSE(stopped->bodyError) << "a sink that stops is not a failure";
    EXPECT_LT(firstOnly, big.size());

    // The last argument limits the body. The result holds exactly 1000 of the 307,200 bytes and
    // still counts as a success, so a caller can't take success to mean the body is complete.
    auto cut = platform::httpGet(server.url("/big"), 10s, 1000);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->body.size(), 1000u);
}

TEST(HttpClient, FollowsUpToTenRedirects) {
    testserver::Server server([](const testserver::Seen& seen) {
        // "/hop/N" sends to "/hop/N-1"; "/hop/0" answers.
        int n = std::stoi(seen.target.substr(5));
        if (n == 0) return testserver::ok("arrived");
        testserver::Reply reply = withStatus(302, "Found");
        reply.headers.push_back({"Location", "/hop/" + std::to_string(n - 1)});
        return reply;
    });
    auto ten = platform::httpGet(server.url("/hop/10"), 10s);
    ASSERT_TRUE(ten.has_value()) << ten.error().text();
    EXPECT_EQ(ten->response.status, 200);
    EXPECT_EQ(ten->body, "arrived");

    auto eleven = platform::httpGet(server.url("/hop/11"), 10s);
    // Both outcomes are accepted: an error, or the last redirect handed back as the response. What
    // must not happen is that the eleventh redirect leads to the 200.
    EXPECT_TRUE(!eleven || eleven->response.status != 200);

    // A direct request carries a secret for this computer: it never follows.
    platform::HttpRequest direct;
    direct.url = server.url("/hop/1");
    direct.proxy = platform::ProxyUse::direct;
    direct.headers = {{"X-Token", "secret"}};
    int status = 0;
    // The redirect comes back as an ordinary response with status 302, and the empty body callback
    // is allowed.
    auto once = platform::httpSend(direct,
                                   [&](const platform::HttpResponse& response) {
                                       status = response.status;
                                       return true;
                                   },
                                   {});
    ASSERT_TRUE(once.has_value()) << once.error().text();
    EXPECT_EQ(status, 302);
    // The last request the server saw is still "/hop/1", so "/hop/0", and with it the token, was
    // not sent on.
    EXPECT_EQ(server.requests().back().target, "/hop/1");
}

TEST(HttpClient, RedirectsAreFollowedOnlyOnTheOrigin) {
    testserver::Server other([](const testserver::Seen&) { return testserver::ok("elsewhere"); });
    // This server has the same address as the other one and differs only in its port, so these
    // cases show that the port is part of the origin.
    const std::string away = "127.0.0.1:" + std::to_string(other.port());
    // The port is known only once the server runs, so this text is filled in afterwards. The
    // handler holds a reference to it and reads it on the first request, which comes later still.
    std::string home;
    testserver::Server server([&](const testserver::Seen& seen) {
        // "/go?L" answers 302 with Location L ("HOME" is this server); anything else answers "here".
        if (!seen.target.starts_with("/go?")) return testserver::ok("here");
        // Skips the four characters of "/go?", which leaves the Location text exactly as the case
        // wrote it.
        std::string location = seen.target.substr(4);
        if (auto at = location.find("HOME"); at != std::string::npos) location.replace(at, 4, home);
        testserver::Reply reply = withStatus(302, "Found");
        reply.headers.push_back({"Location", location});
        return reply;
    });
    home = "127.0.0.1:" + std::to_string(server.port());

    struct Case {
        std::string location;
        std::string error; // empty: followed to "here"
    };
    const Case cases[] = {
        {"/x", ""},
        {"x?y", ""},
        {"http://HOME/x", ""},
        {"http://" + away + "/x", "http: the server redirected to another host"},
        {"//" + away + "/x", "http: the server redirected to another host"},
        {"http://HOME?@" + away + "/x", ""},
        {"http://localhost:" + std::to_string(server.port()) + "/x", "http: the server redirected to another host"},
        {"https://HOME/x", "http: the server redirected to another scheme"},
        {"http://me@HOME/x", "http: the server redirected to an address that can't be used"},
        {"http://HOME:x/", "http: the server redirected to an address that can't be used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        auto got = platform::httpGet(server.url("/go?" + c.location), 10s);
        if (c.error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_EQ(got->body, "here");
        } else {
            ASSERT_FALSE(got.has_value()) << got->body;
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
    // A refusal has to come before any connection is made: the other server must not have seen a
    // single request.
    EXPECT_EQ(other.requests().size(), 0u);

    // A request whose own address is off the origin it names is not sent.
    platform::HttpRequest offOrigin;
    // The origin is checked for the first address too, not only for redirects. Here the two differ
    // in their port, so the request fails before it is sent.
    offOrigin.url = other.url("/x");
    offOrigin.origin = server.url("/cat/");
    auto refused = platform::httpGet(offOrigin);
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(other.requests().size(), 0u);
}

// Starts each time with a DELETE, so that a change of method shows. After a 303 the second request
// must be a GET, while a 307 has to repeat the DELETE.
TEST(HttpClient, A303TurnsIntoAGetAndOtherRedirectsKeepTheMethod) {
    testserver::Server server([](const testserver::Seen& seen) {
        if (seen.target == "/303") {
            testserver::Reply reply = withStatus(303, "See Other");
            reply.headers.push_back({"Location", "/after"});
            return reply;
        }
        if (seen.target == "/307") {
            testserver::Reply reply = withStatus(307, "Temporary Redirect");
            reply.headers.push_back({"Location", "/after"});
            return reply;
        }
        return testserver::ok("");
    });
    for (auto [path, method] : {std::pair{"/303", "GET"}, std::pair{"/307", "DELETE"}}) {
        platform::HttpRequest request;
        request.method = "DELETE";
        request.url = server.url(path);
        ASSERT_TRUE(platform::httpGet(request).has_value()) << path;
        // The list holds the requests of both passes, so the last one is the redirected request of
        // the current pass.
        auto seen = server.requests();
        EXPECT_EQ(seen.back().target, "/after") << path;
        EXPECT_EQ(seen.back().method, method) << path;
    }
}

TEST(HttpClient, TheTimeLimitCoversTheWholeExchange) {
    testserver::Reply lateHeaders = testserver::ok("late");
    lateHeaders.delayHeaders = 30s; // far past the limit: only the limit can end the wait early
    testserver::Server slow([&](const testserver::Seen&) { return lateHeaders; });
    // With no response at all there is nothing to return, so running out of time is an error here.
    auto noResponse = platform::httpGet(slow.url("/"), 500ms);
    EXPECT_FALSE(noResponse.has_value());

    // Headers and the first bytes come at once; the rest of the body stalls.
    testserver::Reply stalling = testserver::ok(std::string(1000, 'y'));
    // The server sends 10 of the 1000 bytes and then pauses, so the limit runs out after the
    // response has begun and while the body is still being read.
    stalling.stallAt = 10;
    stalling.stallFor = 30s;
    testserver::Server stall([&](const testserver::Seen&) { return stalling; });
    auto cutOff = platform::httpGet(stall.url("/"), 500ms);
    EXPECT_FALSE(cutOff.has_value()) << "a body that breaks off is an error for httpGet";

    // Each hop fits the limit; both together do not.
    testserver::Server hops([](const testserver::Seen& seen) {
        // Each answer takes one second, so the two hops need two seconds against a limit of 1.5.
        // If the limit started afresh with each redirect, both hops would fit and the request
        // would succeed.
        testserver::Reply reply = testserver::ok("arrived");
        if (seen.target == "/first") {
            reply = withStatus(302, "Found");
            reply.headers.push_back({"Location", "/second"});
        }
        reply.delayHeaders = 1s;
        return reply;
    });
    auto twoHops = platform::httpGet(hops.url("/first"), 1500ms);
    EXPECT_FALSE(twoHops.has_value());
}

TEST(HttpClient, AsksForACompressedBodyAndHandsOnTheDecodedBytes) {
    std::string text;
    for (int i = 0; text.size() < 300 * 1024; ++i)
        text += "{\"id\": \"app-" + std::to_string(i) + "\", \"name\": \"App\"},\n";
    const std::string packed = archivetest::gzip(text);
    std::string damaged = packed;
    // Changes bits in two bytes in the middle and leaves the length and the gzip header as they
    // were. Only decoding the data or checking its checksum can reveal the damage.
    damaged[packed.size() / 2] = static_cast<char>(damaged[packed.size() / 2] ^ 0x55);
    damaged[packed.size() / 2 + 1] = static_cast<char>(damaged[packed.size() / 2 + 1] ^ 0x55);
    // The handler refers to this body and to the cut position below, so the test changes what the
    // server sends just by assigning to them between requests. The largest size_t value lies past
    // any body and so means no cut.
    std::string body = packed;
    std::size_t cutAt = static_cast<std::size_t>(-1);
    testserver::Server server([&](const testserver::Seen& seen) {
        // A client that does not ask for gzip gets the plain text, so the later check on
        // Content-Encoding would fail if the request header were missing.
        if (seen.header("Accept-Encoding").find("gzip") == std::string::npos) return testserver::ok(text);
        testserver::Reply reply = testserver::ok(body);
        reply.headers = {{"Content-Encoding", "gzip"}, {"ETag", "\"v1\""}};
        reply.cutAt = cutAt;
        return reply;
    });
    platform::HttpRequest request;
    request.url = server.url("/index.json");
    request.decompress = true;

    auto got = platform::httpGet(request);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->body, text);
    // Header names are looked up without regard to case: the server sent "Content-Encoding" and
    // "ETag".
    EXPECT_EQ(got->response.header("content-encoding"), "gzip");
    EXPECT_EQ(got->response.header("ETAG"), "\"v1\"");
    // The length is the announced one, which counts compressed bytes. It can't be compared with
    // the size of the decoded body.
    EXPECT_EQ(got->response.contentLength, static_cast<std::int64_t>(packed.size()));

    // The limit counts decoded bytes.
    auto cut = platform::httpGet(request, 1000);
    ASSERT_TRUE(cut.has_value()) << cut.error().text();
    // Stopping here leaves the compressed data unfinished, and yet that is no error, because the
    // limit ended the transfer and not the data.
    EXPECT_EQ(cut->body, text.substr(0, 1000));

    body = damaged;
    EXPECT_FALSE(platform::httpGet(request).has_value()) << "a body that does not decode is an error";
    body = packed;
    // Half of the compressed body arrives intact, so the bytes received do decode; what makes it
    // an error is that the rest is missing.
    cutAt = packed.size() / 2;
    EXPECT_FALSE(platform::httpGet(request).has_value()) << "a body that breaks off is an error";
}

// With no limit on the whole exchange, the stall limit alone decides. It must apply both while
// waiting for the head and in the middle of the body, and it must start again whenever data
// arrives.
TEST(HttpClient, ASilentConnectionIsCutButASlowOneIsNot) {
    platform::HttpRequest request;
    request.timeout = 0ms; // none: only the silence counts
    request.stallTimeout = 2s;

    testserver::Reply stalling = testserver::ok(std::string(1000, 'y'));
    stalling.stallAt = 10;
    stalling.stallFor = 60s;
    testserver::Reply lateHeaders = testserver::ok("late");
    lateHeaders.delayHeaders = 60s;
    // Three seconds in all, never silent for long.
    testserver::Reply steady = testserver::ok(std::string(3000, 's'));
    // The 3000 bytes go out as 30 pieces with a gap of 100 ms, about three seconds in all. That is
    // longer than the stall limit of two seconds, so a limit that did not start again with each
    // piece would cut this transfer off.
    steady.pieceSize = 100;
    steady.pieceGap = 100ms;
    struct Case {
        const char* label;
        testserver::Reply reply;
        bool arrives;
    };
    const Case cases[] = {{"silent mid-body", stalling, false},
                          {"silent before the head", lateHeaders, false},
                          {"slow but steady", steady, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testserver::Server server([&](const testserver::Seen&) { return c.reply; });
        request.url = server.url("/");
        auto got = platform::httpGet(request);
        // The error's text is read only when there is no value, because a successful result holds
        // no error to ask for.
        EXPECT_EQ(got.has_value(), c.arrives) << (got ? "" : got.error().text());
        if (got) {
            EXPECT_EQ(got->body, c.reply.body);
        }
    }
}

TEST(HttpClient, FailsWhenNothingListens) {
    // Starting a server and letting it go at the end of the block gives a port that was free to
    // use a moment ago and that nothing listens on now. A fixed number could belong to some other
    // program.
    int port = 0;
    {
        testserver::Server gone([](const testserver::Seen&) { return testserver::ok(""); });
        port = gone.port();
    }
    auto got = platform::httpGet("http://127.0.0.1:" + std::to_string(port) + "/", 5s);
    ASSERT_FALSE(got.has_value());
    // The wording depends on the platform, so the test asks only that there is some text to show.
    EXPECT_FALSE(got.error().text().empty());
}
