// The shell's server over real sockets: the guard, the shell's routes, the
// reply headers, start-up files and the single-instance probe.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <mutex>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/json_read.hpp"
#include "common/log.hpp"
#include "raw_client.hpp"
#include "threads.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

using common::Server;
using namespace std::chrono_literals;

// "POST /api/session" with `body`.
RawReply postSession(int port, const std::string& body) {
    // Content-Length is counted from `body`, and the body goes directly after the head, so an
    // empty `body` still makes a complete request with length 0. The name is qualified because the
    // std::string argument brings namespace std into the lookup, and std::exchange would also
    // match an int variable and a string.
    return shelltest::exchange(
        port, get(port, "/api/session", "Content-Length: " + std::to_string(body.size()) + "\r\n", "POST") + body);
}

// Trades a window code for the session.
RawReply trade(int port, const std::string& code) { return postSession(port, "{\"code\":\"" + code + "\"}"); }

// "?code=" is six characters long, so the match position plus 6 is the first character of the
// code, and the code runs to the end of the address. An empty address, which callers get from
// value_or("") after a failure, makes the sum wrap round to 5; substr then throws
// std::out_of_range and the test stops there.
std::string codeOf(const std::string& address) { return address.substr(address.find("?code=") + 6); }

// Answers every request with 200 and `body`, as whatever program holds a
// stale instance's port now might; keeps the head of each request.
class Impostor {
  public:
    // Port 0 lets the system choose a free port. The acceptor is bound and listening before the
    // thread starts, so port() is right as soon as the constructor returns, and a client that
    // connects before the first accept is queued.
    explicit Impostor(std::string body)
        : body_(std::move(body)),
          acceptor_(ioc_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)),
          thread_([this] { serve(); }) {}
    // stop_ is set before the connection is made: the other way round, serve() could take the
    // connection for a request and then wait in accept again. The join comes before any member is
    // destroyed, since the thread uses them until it returns.
    ~Impostor() {
        stop_ = true;
        // A connection wakes the accept that waits.
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket wake(ioc);
        boost::system::error_code ignored;
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    // Returns a copy made under the lock, so the caller can walk through it while serve() goes on
    // appending.
    std::vector<std::string> heads() {
        std::lock_guard lock(mu_);
        return heads_;
    }

  private:
    // Runs on thread_ and serves one connection at a time. The socket is local to the loop body,
    // so it closes after its one reply, as the "Connection: close" in that reply says.
    void serve() {
        for (;;) {
            boost::asio::ip::tcp::socket socket(ioc_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            // Tested after the accept, because the destructor's own connection also arrives here;
            // it gets no reply and leaves no entry in heads_.
            if (ec || stop_) return;
            std::string head;
            char buffer[4096];
            // A head may arrive in several reads, so the blank line is looked for in all that has
            // come so far. A client that closes early ends the loop, and the part it sent is still
            // recorded.
            while (head.find("\r\n\r\n") == std::string::npos) {
                std::size_t got = socket.read_some(boost::asio::buffer(buffer), ec);
                if (ec) break;
                head.append(buffer, got);
            }
            {
                // The head is stored before the reply is written: a client that has its reply can
                // count on finding its request in heads(). The block drops the lock before the
                // write, which may wait.
                std::lock_guard lock(mu_);
                heads_.push_back(head);
            }
            std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                "\r\nConnection: close\r\n\r\n" + body_;
            // Passing `ec` keeps a client that has already gone from raising an exception here,
            // which would leave the thread's function and end the whole test program.
            boost::asio::write(socket, boost::asio::buffer(reply), ec);
        }
    }

    std::string body_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    // Atomic because the destructor writes it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> stop_{false};
    std::mutex mu_; // guards heads_
    std::vector<std::string> heads_;
    // Declared last and therefore initialised last: serve() starts at once and uses the members
    // above.
    std::thread thread_;
};

// Two spellings pass, the address and the lower-case name, each with the exact port. Both paths
// need no token, so a 403 here can come from the host check alone.
TEST_F(ShellTest, GuardChecksTheHostByteForByte) {
    Server& s = start();
    std::string port = std::to_string(s.Port());
    // With port 50123 the near misses are 501230, which has the right port as its beginning, and
    // 50122. Port 1 would give 0 as its neighbour, so 2 is taken instead. The case with two Host
    // lines has a right one first, which must not be enough.
    struct Case {
        std::string hostLine; // the whole header line, or "" for none
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + port, 200},
        {"Host: localhost:" + port, 200},
        {"Host: LOCALHOST:" + port, 403},
        {"Host: Localhost:" + port, 403},
        {"Host: localhost", 403},
        {"Host: 127.0.0.1", 403},
        {"Host: 127.0.0.1:" + port + "0", 403},
        {"Host: 127.0.0.1:" + std::to_string(s.Port() == 1 ? 2 : s.Port() - 1), 403},
        {"Host: evil.example:" + port, 403},
        {"Host: 127.0.0.1.evil.example:" + port, 403},
        {"Host: [::1]:" + port, 403},
        {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example", 403},
        {"", 403},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/", "/app.js"}) {
            // Written by hand so that the Host line can be wrong, doubled or absent. For an empty
            // hostLine the line end is left out too: on its own it would be the blank line that
            // finishes the head.
            std::string request = std::string("GET ") + path + " HTTP/1.1\r\n" +
                                  (c.hostLine.empty() ? "" : c.hostLine + "\r\n") + "Connection: close\r\n\r\n";
            RawReply reply = exchange(s.Port(), request);
            EXPECT_EQ(reply.status, c.status) << c.hostLine << " " << path;
            if (c.status == 403) {
                EXPECT_EQ(reply.body, "forbidden\n") << c.hostLine;
                EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
            }
        }
    }
}

// The status tells how far a request came: 403 means the guard stopped it, while 404 or 400 means
// it got through and was turned down further on.
TEST_F(ShellTest, GuardWantsTheTokenOnEveryApiPathAndTheHeaderWins) {
    Server& s = start();
    const std::string& token = s.Token;
    std::string wrong = token;
    // Swapping 'a' for 'b', and anything else for 'a', gives a character that differs from the old
    // one and is still a hex digit, so length and alphabet stay right. `wrongLast` does the same
    // at the other end, where a comparison that stops early would not see it.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    std::string wrongLast = token;
    wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
    // A token made of digits alone is its own upper-case form, which is why that case below works
    // out its expected status from `upper == token`.
    std::string upper = token;
    // std::toupper is defined for unsigned char values and EOF, so a plain char, which may be
    // negative, is cast first.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // `headers` goes into the request as it stands, so each line in it has to bring its own
    // "\r\n".
    struct Case {
        std::string target;
        std::string headers;
        int status;
    } cases[] = {
        {"/api/hello", "", 403},
        {"/api/hello", "X-Token: " + token + "\r\n", 200},
        {"/api/hello", "x-token: " + token + "\r\n", 200},
        {"/api/hello?t=" + token, "", 200},
        {"/api/hello?a=1&t=" + token, "", 200},
        {"/api/hello?t=" + token, "X-Token: " + wrong + "\r\n", 403}, // the header wins
        {"/api/hello?t=" + wrong, "X-Token: " + token + "\r\n", 200},
        {"/api/hello?t=" + token, "X-Token:\r\n", 200},     // an empty header counts as none
        {"/api/hello?t=" + wrong + "&t=" + token, "", 403}, // only the first value counts
        {"/api/hello", "X-Token: " + upper + "\r\n", upper == token ? 200 : 403},
        {"/api/hello", "X-Token: " + wrongLast + "\r\n", 403},
        {"/api/hello?t=" + wrongLast, "", 403},
        {"/api/hello", "X-Token: " + token + "0\r\n", 403},
        {"/api/hello", "X-Token: " + token.substr(1) + "\r\n", 403},
        {"/api/state", "", 403},
        {"/api/state?t=" + token, "", 404}, // passes the guard; no such file in the pages
        {"/api/window", "", 403},
        {"/api/proof", "", 400},   // needs no token, and answers nothing without a challenge
        {"/api/session", "", 404}, // needs no token; "POST" only, so a page file that does not exist
        {"/api/", "", 403},
        {"/%61pi/hello", "", 403}, // the decoded path is what routes and guards
        {"/api", "", 404},         // not an API path: a page file that does not exist
        {"/", "", 200},
        {"/?t=" + wrong, "", 200}, // the window address needs no right token to load
    };
    for (const auto& c : cases) {
        RawReply reply = exchange(s.Port(), get(s.Port(), c.target, c.headers));
        EXPECT_EQ(reply.status, c.status) << c.target << " | " << c.headers;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, "forbidden\n");
        }
    }
}

TEST_F(ShellTest, ShellRoutesAnswerAsThePageExpects) {
    Server& s = start();
    std::string token = "X-Token: " + s.Token + "\r\n";

    RawReply hello = exchange(s.Port(), get(s.Port(), "/api/hello", token));
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "{\"name\":\"ShellTest\",\"version\":\"9.8.7\"}\n");
    EXPECT_EQ(hello.header("Content-Type"), "application/json");
    // header() reports through `cached` whether the header was there. It starts as true, so the
    // check below fails if nothing is written to it.
    bool cached = true;
    hello.header("Cache-Control", &cached);
    EXPECT_FALSE(cached) << "API replies carry no cache header";
    EXPECT_EQ(hello.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(hello.header("Referrer-Policy"), "no-referrer");

    RawReply bye = exchange(s.Port(), get(s.Port(), "/api/bye", token, "POST"));
    EXPECT_EQ(bye.status, 204);
    EXPECT_EQ(bye.body, "");
    // No event stream was opened in this test, so a goodbye must leave the count at 0 and not take
    // it below.
    EXPECT_EQ(s.openWindows(), 0);

    RawReply page = exchange(s.Port(), get(s.Port(), "/"));
    EXPECT_EQ(page.status, 200);
    // "/" answers with the first entry of testPages and "/app.js" with the second, so the order of
    // that table matters to this test.
    EXPECT_EQ(page.body, testPages[0].data);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");

    RawReply script = exchange(s.Port(), get(s.Port(), "/app.js"));
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script.header("Cache-Control"), "no-store");

    // A HEAD reply names the length that a GET would send, yet carries no body.
    RawReply head = exchange(s.Port(), get(s.Port(), "/app.js", "", "HEAD"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(testPages[1].data.size()));

    RawReply missing = exchange(s.Port(), get(s.Port(), "/missing.js"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("Cache-Control"), "no-store");

    // Sent without a token: the path is outside "/api/", so the request reaches the page files and
    // the method is what they turn down.
    RawReply post = exchange(s.Port(), get(s.Port(), "/index.html", "Content-Length: 2\r\n", "POST") + "{}");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("Allow"), "GET, HEAD");

    RawReply kitMissing = exchange(s.Port(), get(s.Port(), "/m3/no-such-file.css"));
    EXPECT_EQ(kitMissing.status, 404);
}

TEST_F(ShellTest, KitFilesAreServedFromMemoryWithoutCaching) {
    Server& s = start();
    RawReply css = exchange(s.Port(), get(s.Port(), "/m3/m3.css"));
    // Fatal on purpose: the headers and body of an error reply would say nothing about the style
    // sheet.
    ASSERT_EQ(css.status, 200) << "the kit's style sheet is embedded in every build";
    EXPECT_EQ(css.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.header("Cache-Control"), "no-store");
    EXPECT_FALSE(css.body.empty());
}

// Echoes what common::Body makes of a request, which shows both what is dropped after a JSON value
// and where a long body is cut.
TEST_F(ShellTest, ProgramRoutesComeAfterTheShellsAndReadBodies) {
    auto o = options();
    o.Routes = [](Server& server) {
        server.Mux.Handle("POST /api/echo", [](common::Reply& reply, const common::Request& request) {
            auto body = common::Body(request);
            // Fail writes the whole error reply, so the handler has to return here; going on would
            // read a value that `body` does not hold.
            if (!body) return common::Fail(reply, 400, body.error().text());
            common::JSON(reply, *body);
        });
    };
    Server& s = start(std::move(o));
    std::string token = "X-Token: " + s.Token + "\r\n";
    std::string json = R"({"id":"a"})";
    // The JSON is 10 characters and " tail" is 5, so 15 bytes are announced and sent. The reply
    // holds the 10 alone plus the newline that common::JSON adds: what follows the first value is
    // dropped without an error.
    RawReply echo =
        exchange(s.Port(), get(s.Port(), "/api/echo",
                               token + "Content-Length: " + std::to_string(json.size() + 5) + "\r\n", "POST") +
                               json + " tail");
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, json + "\n");

    // A body past 1 MiB is cut there: a value that does not end in it fails.
    std::string big = "\"" + std::string(1 << 20, 'x') + "\"";
    // `big` is 1,048,576 letters and two quotes, 1,048,578 bytes, two more than 1 MiB. The cut
    // takes off the last letter and the closing quote, which leaves a string that never ends,
    // hence 400.
    RawReply cut = exchange(
        s.Port(),
        get(s.Port(), "/api/echo", token + "Content-Length: " + std::to_string(big.size()) + "\r\n", "POST") + big);
    EXPECT_EQ(cut.status, 400);
    // The error comes from the handler and is JSON, unlike the plain text that the guard sends.
    EXPECT_EQ(cut.header("Content-Type"), "application/json");
}

TEST_F(ShellTest, AHandlerThatThrowsAnswers500AndTheServerGoesOn) {
    auto o = options();
    o.Routes = [](Server& server) {
        server.Mux.Handle("GET /api/throw", [](common::Reply& reply, const common::Request&) {
            // Written before the throw to show that a handler's output is held back until it
            // returns. Had these bytes gone out already, the status could no longer become 500.
            reply.Write("half a reply");
            throw std::runtime_error("secret detail");
        });
    };
    Server& s = start(std::move(o));
    std::string token = "X-Token: " + s.Token + "\r\n";
    RawReply thrown = exchange(s.Port(), get(s.Port(), "/api/throw", token));
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body.find("half a reply"), std::string::npos) << thrown.body;
    EXPECT_EQ(thrown.body.find("secret detail"), std::string::npos) << thrown.body;
    // A new request must still be answered, so the exception may not take down the thread it was
    // thrown on or the server.
    EXPECT_EQ(exchange(s.Port(), get(s.Port(), "/api/hello", token)).status, 200);
}

TEST_F(ShellTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    auto o = options();
    o.Routes = [](Server& server) {
        server.Mux.Handle("POST /api/echo", [](common::Reply& reply, const common::Request& request) {
            common::JSON(reply, request.body);
        });
    };
    Server& s = start(std::move(o));
    std::string json = R"({"id":"a"})";
    // Just the head goes out here. The client holds the 10 bytes of the body back until it has
    // seen the interim reply.
    Stream client(s.Port(), "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) +
                                "\r\nX-Token: " + s.Token + "\r\nContent-Length: " + std::to_string(json.size()) +
                                "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
    const std::string goAhead = "HTTP/1.1 100 Continue\r\n\r\n";
    // Has to succeed before the body is sent: a server that waits for the body first would leave
    // both sides waiting, and this check would fail.
    ASSERT_TRUE(client.waitForRaw(goAhead));
    client.send(json);
    ASSERT_TRUE(client.waitClosed());
    std::string raw = client.raw();
    ASSERT_TRUE(raw.starts_with(goAhead)) << raw;
    // The interim reply has a status line and a blank line of its own, so it is cut off before the
    // real reply is parsed. The view points into `raw`, which therefore has to be a named variable
    // that lives on.
    RawReply echo = parseReply(std::string_view(raw).substr(goAhead.size()));
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, json + "\n");
}

TEST_F(ShellTest, ShutdownLetsRequestsInProgressFinishAndClosesIdleConnections) {
    using namespace std::chrono_literals;
    // `entered` can be set once, as a second set_value throws, so the slow route may be asked for
    // a single time. The handler uses these locals by reference and has to be finished before the
    // test returns.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto o = options();
    o.Timing.shutdownWait = std::chrono::minutes(10); // far beyond every wait below
    o.Routes = [&](Server& server) {
        server.Mux.Handle("GET /api/slow", [&](common::Reply& reply, const common::Request&) {
            entered.set_value();
            released.wait();
            common::JSON(reply, "{}");
        });
    };
    Server& s = start(std::move(o));
    std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";

    // No "Connection: close" here, so the connection stays open after its reply. Waiting for the
    // script's text makes sure it has been answered and is idle when the shutdown begins.
    Stream idle(s.Port(), "GET /app.js HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(idle.waitFor("console.log(1)"));
    Stream slow(s.Port(), "GET /api/slow HTTP/1.1\r\n" + host + "X-Token: " + s.Token + "\r\n\r\n");
    // Shutdown may start only once the handler is running; otherwise there might be no request in
    // progress to wait for.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

    // Shutdown blocks until the slow request is done, and this thread is the one that releases it,
    // so the call needs a thread of its own.
    auto shutdown = std::async(std::launch::async, [&] { s.Shutdown(); });
    EXPECT_TRUE(idle.waitClosed()) << "an idle keep-alive connection is closed";
    EXPECT_NE(shutdown.wait_for(500ms), std::future_status::ready) << "the request in progress is waited for";
    // Status 0 is what exchange gives when no reply came. The slow handler is still held at this
    // point, so new connections are refused during the wait and not just after it.
    EXPECT_EQ(exchange(s.Port(), get(s.Port(), "/"), 5s).status, 0) << "no new connections";

    release.set_value();
    ASSERT_TRUE(slow.waitClosed()) << "the connection ends after its request";
    RawReply finished = parseReply(slow.raw());
    EXPECT_EQ(finished.status, 200);
    EXPECT_EQ(finished.body, "{}\n");
    // The client did not ask for this. The server adds it because no further request will be
    // served on the connection.
    EXPECT_EQ(finished.header("Connection"), "close");
    // 30 seconds is far less than the 10 minutes of shutdownWait, so a return within it means that
    // the request's end let Shutdown go, not the time limit.
    EXPECT_EQ(shutdown.wait_for(30s), std::future_status::ready);
}

// Sends three requests in one piece without waiting for a reply in between; the server has to
// split them and answer in order.
TEST_F(ShellTest, KeepAliveConnectionsServeSeveralRequests) {
    Server& s = start();
    std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
    std::string requests = "GET /app.js HTTP/1.1\r\n" + host + "\r\n" + "HEAD / HTTP/1.1\r\n" + host + "\r\n" +
                           "GET /api/hello HTTP/1.1\r\n" + host + "X-Token: " + s.Token +
                           "\r\nConnection: close\r\n\r\n";
    Stream stream(s.Port(), requests);
    // The version appears in the reply to /api/hello, which was asked for last. Once it is there,
    // the two replies before it are in `raw` as well.
    ASSERT_TRUE(stream.waitFor("9.8.7"));
    std::string raw = stream.raw();
    EXPECT_EQ(countOf(raw, "HTTP/1.1 200 OK"), 3) << raw;
}

TEST_F(ShellTest, QuietConnectionsAreClosedAfterTheirTimeOuts) {
    using namespace std::chrono_literals;
    auto o = options();
    // The two limits are ten times apart, so a pause between them can tell which one is running.
    o.Timing.headerRead = 300ms;
    o.Timing.connectionIdle = 3s;
    Server& s = start(std::move(o));
    std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";

    // A header that never ends: the server closes the connection.
    Stream slow(s.Port(), "GET / HTTP/1.1\r\n" + host);
    EXPECT_TRUE(slow.waitClosed(30s));
    // The head was never completed, so the server closes without sending even an error reply.
    EXPECT_EQ(slow.raw(), "");

    // A kept-alive connection waits longer than a header may take...
    Stream idle(s.Port(), "GET /app.js HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(idle.waitFor("console.log(1)"));
    // One second is more than the 300 ms for a header and less than the 3 s for an idle
    // connection. The second answer shows that the header limit does not run between requests.
    std::this_thread::sleep_for(1000ms);
    idle.send("GET /app.js HTTP/1.1\r\n" + host + "\r\n");
    // The 2 asks for a second occurrence; the text of the first reply is still in the buffer and
    // would satisfy a plain wait.
    ASSERT_TRUE(idle.waitFor("console.log(1)", 2));
    // ...but not for ever.
    EXPECT_TRUE(idle.waitClosed(30s));
    EXPECT_EQ(countOf(idle.raw(), "HTTP/1.1 200 OK"), 2);
}

TEST_F(ShellTest, RequestsAndStreamsOutlastTheIdleTimeOut) {
    using namespace std::chrono_literals;
    auto o = options();
    // The handler below takes 1000 ms, five times this limit, and the ten pings awaited on the
    // event stream take about as long. Neither may count as idle.
    o.Timing.connectionIdle = 200ms;
    o.Routes = [](Server& server) {
        server.Mux.Handle("GET /api/slow", [](common::Reply& reply, const common::Request&) {
            std::this_thread::sleep_for(1000ms);
            common::JSON(reply, "{}");
        });
    };
    Server& s = start(std::move(o));
    std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";

    // Opened before the slow request, so the stream also has to live through the whole second
    // which that one takes.
    Stream window(s.Port(), get(s.Port(), "/api/events?t=" + s.Token));
    RawReply slow = exchange(s.Port(), get(s.Port(), "/api/slow", "X-Token: " + s.Token + "\r\n"));
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, "{}\n");

    // Keep-alive comments every 100 ms: many idle time-outs pass.
    ASSERT_TRUE(window.waitFor(": ping\n\n", 10));
    // An open event stream is what counts as a window, so this also shows that the server has not
    // dropped it.
    EXPECT_EQ(s.openWindows(), 1);
    s.Broadcast("state", "1");
    EXPECT_TRUE(window.waitFor("event: state\ndata: 1\n\n"));
}

namespace {

// Connections held open by the test without a thread each (a Stream has one).
struct QuietConnections {
    // Declared before the sockets, so it is destroyed after them; they must not outlive the
    // context they were made with.
    boost::asio::io_context ioc;
    std::vector<boost::asio::ip::tcp::socket> sockets;

    // Connects and sends `request`; when `until` is not empty, reads until the reply holds it.
    bool open(int port, std::string_view request, std::string_view until) {
        // The reference holds for this call alone: the next emplace_back may move the sockets to
        // new memory. Keeping them in the vector is what keeps the connections open.
        auto& socket = sockets.emplace_back(ioc);
        boost::system::error_code ec;
        socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        if (ec) return false;
        boost::asio::write(socket, boost::asio::buffer(request.data(), request.size()), ec);
        std::string received;
        char buffer[4096];
        // An empty `until` is found at position 0, so nothing is read and the call returns right
        // after the write. A failed write skips the loop too and gives false.
        while (!ec && received.find(until) == std::string::npos) {
            // On an error `got` is 0, so the append adds nothing, and the loop ends on `ec`.
            std::size_t got = socket.read_some(boost::asio::buffer(buffer), ec);
            received.append(buffer, got);
        }
        return !ec;
    }
};

} // namespace

TEST_F(ShellTest, IdleConnectionsHoldNoThreadAndThePageStillAnswers) {
    using namespace std::chrono_literals;
    auto o = options();
    o.Timing.headerRead = std::chrono::minutes(10); // the silent ones below stay for the whole test
    Server& s = start(std::move(o));
    std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";
    // One request goes first, so that a thread started for it is already in the count that the
    // later one is compared with.
    ASSERT_EQ(exchange(s.Port(), get(s.Port(), "/")).status, 200);
    int before = threadCount();
    // The bound further down is measured from this number, so a count that could not be taken has
    // to stop the test.
    ASSERT_GT(before, 0);

    QuietConnections quiet;
    // 150 rounds of two make 300 open connections, half of them answered and kept alive, half
    // silent. A thread for each would add 300.
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(quiet.open(s.Port(), "GET /app.js HTTP/1.1\r\n" + host + "\r\n", "console.log(1)")) << i;
        ASSERT_TRUE(quiet.open(s.Port(), "", "")) << i; // says nothing at all
    }
    // Requests that came one after the other need one worker; the bound is the most there may be.
    EXPECT_LE(threadCount(), before + common::ServerLimits{}.workers);

    RawReply page = exchange(s.Port(), get(s.Port(), "/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, testPages[0].data);
}

TEST_F(ShellTest, PastTheCapTheConnectionThatWaitedLongestIsClosed) {
    auto o = options();
    o.Timing.headerRead = std::chrono::minutes(10);
    // Four silent connections fill the cap exactly, and the fifth goes over it.
    o.Limits.waiting = 4;
    Server& s = start(std::move(o));
    std::string host = "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n";

    // Held by pointer so that each Stream, with its thread, stays at one address while the vector
    // grows.
    std::vector<std::unique_ptr<Stream>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::make_unique<Stream>(s.Port(), ""));
    Stream fifth(s.Port(), "GET /app.js HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(fifth.waitFor("console.log(1)"));
    // Five against a cap of 4 means that one has to go. The fifth stays open after its answer and
    // makes four again with the three silent ones left, so no second connection is closed.
    EXPECT_TRUE(waiting[0]->waitClosed());
    EXPECT_EQ(waiting[0]->raw(), "");

    // The others were not touched: the second, oldest now, still gets an answer.
    waiting[1]->send("GET /app.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_TRUE(waiting[1]->waitFor("console.log(1)"));
}

// Two workers get three slow requests. The counters under `mu` let the test see how many handlers
// have started and let them go by number.
TEST_F(ShellTest, RequestsBeyondTheWorkersWaitForOne) {
    using namespace std::chrono_literals;
    std::mutex mu;
    std::condition_variable changed;
    int entered = 0, releases = 0; // guarded by mu
    auto o = options();
    o.Limits.workers = 2;
    o.Routes = [&](Server& server) {
        server.Mux.Handle("GET /api/slow", [&](common::Reply& reply, const common::Request&) {
            std::unique_lock lock(mu);
            ++entered;
            changed.notify_all();
            // Waiting gives up the lock, which is how a second handler can get in while the first
            // is held. `releases` counts permits: each handler that passes takes one, so
            // release(1) frees one handler although notify_all wakes them all.
            changed.wait(lock, [&] { return releases > 0; });
            --releases;
            common::JSON(reply, "{}");
        });
    };
    Server& s = start(std::move(o));
    auto enteredNow = [&] {
        std::lock_guard lock(mu);
        return entered;
    };
    auto release = [&](int count) {
        std::lock_guard lock(mu);
        releases += count;
        changed.notify_all();
    };

    std::vector<std::unique_ptr<Stream>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(
            std::make_unique<Stream>(s.Port(), get(s.Port(), "/api/slow", "X-Token: " + s.Token + "\r\n")));
    // Waits for at least 2 and not exactly 2: with a third handler let in too early, the wait
    // still ends and the check below reports the 3.
    ASSERT_TRUE(eventually([&] { return enteredNow() >= 2; }));
    // Gives the third request time to get in if it could. Without the pause the count might be
    // read as 2 just before it arrives.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(enteredNow(), 2) << "two workers, two requests at once";

    release(1);
    // `entered` counts arrivals and never goes down, so 3 means that the third request has
    // started, not that three are running.
    EXPECT_TRUE(eventually([&] { return enteredNow() == 3; })) << "the third is served once a worker is free";
    // One of the first two handlers and the third are still held. With the permit given before,
    // that makes three for three requests.
    release(2);
    for (auto& client : clients) {
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(parseReply(client->raw()).status, 200);
    }
}

TEST_F(ShellTest, StartWritesTheInstanceFileAndTheWindowAddress) {
    auto o = options();
    o.Width = 0;
    o.Height = 123;
    Server& s = start(std::move(o));
    // A width of 0 replaces both sizes: the height of 123 was given and is not kept.
    EXPECT_EQ(s.Opt.Width, 1100);
    EXPECT_EQ(s.Opt.Height, 760);
    ASSERT_EQ(s.Token.size(), 32u);
    // Finding no character outside the set means that all 32 are lower-case hex digits.
    EXPECT_EQ(s.Token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The window address holds a one-time code, never the token.
    auto address = s.WindowAddress();
    ASSERT_TRUE(address) << address.error().text();
    std::string prefix = "http://127.0.0.1:" + std::to_string(s.Port()) + "/?code=";
    ASSERT_TRUE(address->starts_with(prefix)) << *address;
    std::string code = address->substr(prefix.size());
    EXPECT_EQ(code.size(), 32u);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(address->find(s.Token), std::string::npos);
    // Every call makes a new code, so asking for the address again does not repeat the one handed
    // out before.
    EXPECT_NE(s.WindowAddress().value_or(""), *address);
    EXPECT_EQ(s.Dir, platform::toUtf8(temp_ / "ShellTest"));

    auto text = platform::readFile(temp_ / "ShellTest" / "instance.json");
    ASSERT_TRUE(text);
    // Compared as exact text, so the order of the keys and the absence of spaces are part of what
    // is checked.
    EXPECT_EQ(*text, "{\"port\":" + std::to_string(s.Port()) + ",\"token\":\"" + s.Token +
                         "\",\"pid\":" + std::to_string(platform::processId()) + "}");

    // A second start in the same process, under the same name, runs beside the first and does not
    // take over its token or port.
    Server& other = start();
    EXPECT_NE(other.Token, s.Token);
    EXPECT_NE(other.Port(), s.Port());
}

TEST_F(ShellTest, ShutdownRemovesOnlyItsOwnInstanceFile) {
    Server& s = start();
    auto lock = temp_ / "ShellTest" / "instance.json";
    ASSERT_TRUE(platform::exists(lock));
    s.Shutdown();
    EXPECT_FALSE(platform::exists(lock));
    EXPECT_EQ(exchange(s.Port(), get(s.Port(), "/"), std::chrono::seconds(5)).status, 0) << "no longer serving";

    Server& second = start();
    // Token and pid both differ from those of the second server, as if another instance had
    // written its file over this one.
    std::string foreign = "{\"port\":1,\"token\":\"ab\",\"pid\":" + std::to_string(platform::processId() + 1) + "}";
    ASSERT_TRUE(platform::writeFile(lock, foreign, 0600));
    // The file is at the path where this server wrote its own, so Shutdown has to look at the
    // content before it removes anything.
    second.Shutdown();
    auto left = platform::readFile(lock);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, foreign);
}

// Without instance.json a second start cannot find this instance: the
// server still serves, and the log says why the file is missing.
TEST_F(ShellTest, AnInstanceFileThatCannotBeWrittenIsLogged) {
    // A folder that is not empty where the file belongs: no rename replaces it.
    ASSERT_TRUE(platform::createDirectories(temp_ / "ShellTest" / "instance.json" / "taken", 0700));
    // The log is opened before the start, because that is when the failed write is reported, and
    // closed again before it is read.
    std::string log = temp_.at("shell.log");
    ASSERT_TRUE(common::OpenLogFile(log));
    Server& s = start();
    common::CloseLogFile();
    EXPECT_GT(s.Port(), 0);
    auto text = platform::readFile(platform::toPath(log));
    ASSERT_TRUE(text);
    // Just the beginning of the message is looked for, since the reason after it comes from the
    // system and can vary.
    EXPECT_NE(text->find("instance.json: "), std::string::npos) << *text;
}

TEST_F(ShellTest, ProbeFindsOnlyALiveInstanceWithTheRightToken) {
    Server& live = start(options("Live"));
    std::string liveLock = platform::toUtf8(temp_ / "Live" / "instance.json");
    auto found = common::findRunning(liveLock, std::chrono::seconds(10));
    ASSERT_TRUE(found);
    // A fresh window address of the live instance: its code opens a session there.
    std::string prefix = "http://127.0.0.1:" + std::to_string(live.Port()) + "/?code=";
    ASSERT_TRUE(found->starts_with(prefix)) << *found;
    // Trading the code proves more than the address does: it works at the instance that issued it,
    // and the reply names that instance's token.
    RawReply opened = trade(live.Port(), found->substr(prefix.size()));
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.body, "{\"token\":\"" + live.Token + "\"}\n");

    // Writes to the same path each time, so one case replaces the last and the file has to be
    // probed before the next call.
    auto lockWith = [&](const std::string& text) {
        auto path = temp_ / "probe.json";
        EXPECT_TRUE(platform::writeFile(path, text, 0600));
        return platform::toUtf8(path);
    };
    // A port that nobody listens on any more.
    int deadPort;
    {
        // Binding to port 0 reserves a free port, and the end of the block closes the acceptor
        // again, which leaves a number that had just been free and has no listener.
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor acceptor(
            ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
        deadPort = acceptor.local_endpoint().port();
    }
    // It has the form of a token, 32 hex digits, so it has to be turned down for its value and not
    // for its shape.
    std::string otherToken(32, 'a');
    // In the last case the doubled backslashes leave JSON escapes in the file, so the parsed token
    // holds a real line break. Copied into a request header, it would start a line of its own.
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"{\"port\":" + std::to_string(deadPort) + ",\"token\":\"" + live.Token + "\",\"pid\":1}", "dead port"},
        {"{\"port\":" + std::to_string(live.Port()) + ",\"token\":\"" + otherToken + "\",\"pid\":1}",
         "an instance with another token"},
        {"{\"port\":0,\"token\":\"" + live.Token + "\"}", "port 0"},
        {"{\"port\":-5,\"token\":\"" + live.Token + "\"}", "negative port"},
        {"{\"port\":\"" + std::to_string(live.Port()) + "\"}", "port of the wrong type"},
        {"not json", "not JSON"},
        {"{\"port\":" + std::to_string(live.Port()) + ",\"token\":\"" + live.Token + "\\r\\nX: y\",\"pid\":1}",
         "a token that is no token"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(common::findRunning(lockWith(c.text), std::chrono::seconds(10))) << c.why;
    EXPECT_FALSE(common::findRunning(platform::toUtf8(temp_ / "absent.json"), std::chrono::seconds(10)));

    // Keys are matched without regard to case, as everywhere the program reads JSON.
    auto upper = common::findRunning(
        lockWith("{\"PORT\":" + std::to_string(live.Port()) + ",\"Token\":\"" + live.Token + "\",\"pid\":1}"),
        std::chrono::seconds(10));
    // The counterpart to the refusals above: the right port and token are found even though two
    // keys are spelled differently.
    EXPECT_TRUE(upper);
}

TEST_F(ShellTest, ProbeHandsNoTokenToAPortThatSaysYesToEverything) {
    // The instance that wrote this file is gone; its port answers 200 to anything.
    const std::string token(32, 'c');
    // The first body carries the keys that the proof and window routes answer with, the second is
    // empty. Neither was computed from the token, so a 200 and a familiar shape must not be
    // enough.
    for (std::string body : {"{\"proof\":\"" + std::string(64, '0') + "\",\"address\":\"\"}", std::string()}) {
        SCOPED_TRACE(body);
        Impostor impostor(body);
        auto lock = temp_ / "stale.json";
        ASSERT_TRUE(platform::writeFile(
            lock, "{\"port\":" + std::to_string(impostor.port()) + ",\"token\":\"" + token + "\",\"pid\":1}", 0600));
        EXPECT_FALSE(common::findRunning(platform::toUtf8(lock), 10s));
        auto heads = impostor.heads();
        // Without a request the loop below would have nothing to check and the test would pass for
        // the wrong reason.
        ASSERT_FALSE(heads.empty()) << "the port was asked";
        for (const auto& head : heads)
            EXPECT_EQ(head.find(token), std::string::npos) << head;
    }
}

TEST_F(ShellTest, AWindowCodeOpensOneSessionWithinItsTime) {
    Server& s = start();
    auto quick = options("Expiring");
    // A lifetime of zero makes a code too old by the time it can be traded, so the case needs no
    // sleep.
    quick.Timing.windowCode = 0ms;
    Server& expiring = start(std::move(quick));
    // Both codes are taken before either is used. `second` is traded near the end, to show that
    // using `first`, and being refused by the other instance, does not spend it.
    std::string first = codeOf(s.WindowAddress().value_or(""));
    std::string second = codeOf(s.WindowAddress().value_or(""));

    RawReply opened = trade(s.Port(), first);
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.body, "{\"token\":\"" + s.Token + "\"}\n");
    EXPECT_EQ(opened.header("Content-Type"), "application/json");
    EXPECT_EQ(opened.header("Cache-Control"), "no-store");

    // `server` tells which instance is asked: "another instance's" sends a code that is good at
    // `s` to `expiring`.
    struct Case {
        const char* why;
        Server* server;
        std::string body;
    } cases[] = {
        {"used", &s, "{\"code\":\"" + first + "\"}"},
        {"unknown", &s, "{\"code\":\"" + std::string(32, '0') + "\"}"},
        {"the token", &s, "{\"code\":\"" + s.Token + "\"}"},
        {"another instance's", &expiring, "{\"code\":\"" + second + "\"}"},
        {"past its time", &expiring, "{\"code\":\"" + codeOf(expiring.WindowAddress().value_or("")) + "\"}"},
        {"empty", &s, "{\"code\":\"\"}"},
        {"no code", &s, "{}"},
        {"no body", &s, ""},
    };
    for (const auto& c : cases) {
        RawReply refused = postSession(c.server->Port(), c.body);
        EXPECT_EQ(refused.status, 403) << c.why;
        // The text is the same for every reason, with the name of the instance that was asked. It
        // comes from the route itself, as JSON, and not from the guard.
        EXPECT_EQ(refused.body, "{\"error\":\"This window has expired. Open " + c.server->Opt.Name + " again.\"}\n")
            << c.why;
    }
    EXPECT_EQ(trade(s.Port(), second).status, 200) << "each code opens its own window";

    // A window more, for a start that found this instance: the token asks for it.
    RawReply more = exchange(s.Port(), get(s.Port(), "/api/window", "X-Token: " + s.Token + "\r\n", "POST"));
    ASSERT_EQ(more.status, 200);
    std::string prefix = "{\"address\":\"http://127.0.0.1:" + std::to_string(s.Port()) + "/?code=";
    ASSERT_TRUE(more.body.starts_with(prefix)) << more.body;
    // The code is the 32 characters after the prefix; the closing quote, brace and newline behind
    // it are left off.
    EXPECT_EQ(trade(s.Port(), more.body.substr(prefix.size(), 32)).status, 200);

    // Codes that wait for a page are bounded: the oldest goes first.
    std::vector<std::string> waiting;
    // 33 codes are one more than may wait. The first is refused and the second still works, so 32
    // are kept and the oldest alone was dropped.
    for (int i = 0; i < 33; ++i)
        waiting.push_back(codeOf(s.WindowAddress().value_or("")));
    EXPECT_EQ(trade(s.Port(), waiting.front()).status, 403);
    EXPECT_EQ(trade(s.Port(), waiting[1]).status, 200);
    EXPECT_EQ(trade(s.Port(), waiting.back()).status, 200);
}

TEST_F(ShellTest, TheProofAnswersAChallengeWithTheTokensHmacAndNothingElse) {
    Server& s = start();
    std::string challenge(64, '7');
    RawReply proof = exchange(s.Port(), get(s.Port(), "/api/proof", "X-Challenge: " + challenge + "\r\n"));
    EXPECT_EQ(proof.status, 200);
    // The expected value is worked out here from the token and the challenge: a caller who knows
    // the token can check the proof without the token crossing the connection.
    EXPECT_EQ(proof.body, "{\"proof\":\"" + platform::hmacSha256(s.Token, challenge) + "\"}\n");
    EXPECT_EQ(proof.body.find(s.Token), std::string::npos);
    // One digit short, one too many, a letter beyond hex, and upper-case hex: a challenge has to
    // be exactly 64 lower-case hex digits.
    for (std::string bad : {std::string(63, '7'), std::string(65, '7'), std::string(64, 'G'), std::string(64, 'A')}) {
        RawReply refused = exchange(s.Port(), get(s.Port(), "/api/proof", "X-Challenge: " + bad + "\r\n"));
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.body.find(s.Token), std::string::npos);
    }
}

TEST_F(ShellTest, ConfigDirIsMadeUnderTheRoamingFolder) {
    std::string dir = common::ConfigDir("Some App");
    EXPECT_EQ(dir, platform::toUtf8(temp_ / "Some App"));
    // The returned path alone would not show that the folder was made, so it is looked up on disk.
    auto status = platform::statusOf(platform::toPath(dir));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, platform::FileType::directory);
}

} // namespace
} // namespace shelltest
