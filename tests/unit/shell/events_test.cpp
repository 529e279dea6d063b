// The event stream, Broadcast and the idle watch, with shortened timing.
#include <atomic>
#include <future>
#include <thread>

#include "raw_client.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

using namespace std::chrono_literals;
using common::Server;

// Opens event streams against a live server and checks what reaches each window, how the server
// counts windows, and when its idle watch returns. A test starts a server, connects Stream clients
// with the tokened request built here, and waits for openWindows or for received text before it
// acts. Messages cross server threads and the client's reader thread, so arrival is checked with
// bounded waits. The idle tests put waitForIdle on a second thread through Watch and look at its
// future to see whether it has returned.
std::string eventsRequest(const Server& s) { return get(s.Port(), "/api/events?t=" + s.Token); }

// Builds one event as the stream carries it, closing blank line included: message("state", "1") is
// "event: state\ndata: 1\n\n". Waiting for this text proves that the whole event came, not just
// its name line.
std::string message(std::string_view name, std::string_view json) {
    return "event: " + std::string(name) + "\ndata: " + std::string(json) + "\n\n";
}

TEST_F(ShellTest, StreamStartsWithHelloThenCarriesBroadcastsAndKeepAlives) {
    Server& s = start();
    Stream window(s.Port(), eventsRequest(s));
    ASSERT_TRUE(window.waitFor("event: hello\n"));
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 1; }));
    s.Broadcast("state", R"({"a":"<b>"})");
    ASSERT_TRUE(window.waitFor("event: state\n"));
    // Three pings, not one, show that the keep-alive repeats while the stream stays open.
    ASSERT_TRUE(window.waitFor(": ping\n\n", 3));

    std::string body = window.body();
    EXPECT_TRUE(body.starts_with("event: hello\ndata: {}\n\n")) << body;
    EXPECT_NE(body.find(message("state", R"({"a":"<b>"})")), std::string::npos);

    RawReply head = parseReply(window.raw());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(head.header("Cache-Control"), "no-store");
    EXPECT_EQ(head.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ShellTest, StreamNeedsTheToken) {
    Server& s = start();
    RawReply refused = exchange(s.Port(), get(s.Port(), "/api/events"));
    EXPECT_EQ(refused.status, 403);
    // exchange has already waited for the connection's end, so the count is read once, without
    // polling.
    EXPECT_EQ(s.openWindows(), 0);
}

// A keep-alive far beyond the waits below: a closed window must be seen by
// its connection's end, not by the next keep-alive write failing.
common::Options withSlowKeepAlive(common::Options o) {
    o.Timing.keepAlive = std::chrono::minutes(1);
    return o;
}

TEST_F(ShellTest, AClosedWindowIsNoticedAtOnceAndOthersStay) {
    Server& s = start(withSlowKeepAlive(options()));
    auto first = std::make_unique<Stream>(s.Port(), eventsRequest(s));
    Stream second(s.Port(), eventsRequest(s));
    ASSERT_TRUE(first->waitFor("event: hello"));
    ASSERT_TRUE(second.waitFor("event: hello"));
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 2; }));
    // Destroying the Stream shuts its socket down in the middle of the test, which is why this
    // window is held by pointer.
    first.reset();
    EXPECT_TRUE(eventually([&] { return s.openWindows() == 1; }));
    s.Broadcast("state", "1");
    EXPECT_TRUE(second.waitFor(message("state", "1")));
}

TEST_F(ShellTest, AHeadRequestForTheStreamIsNotAWindow) {
    Server& s = start();
    Stream head(s.Port(), get(s.Port(), "/api/events?t=" + s.Token, "", "HEAD"));
    // No window is registered for HEAD, so the connection has to end by itself; a handler that
    // went on streaming would run into the time-out.
    ASSERT_TRUE(head.waitClosed()) << "a whole reply, not a stream";
    RawReply reply = parseReply(head.raw());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(s.openWindows(), 0);
}

TEST_F(ShellTest, AnHttp10StreamIsNotChunkedAndEndsWithTheConnection) {
    Server& s = start(withSlowKeepAlive(options()));
    // Written by hand because get() puts HTTP/1.1 and "Connection: close" in its requests. This
    // one asks for keep-alive, which the server must not grant: with neither chunks nor a length,
    // only closing can mark the body's end.
    std::string request = "GET /api/events?t=" + s.Token + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) +
                          "\r\nConnection: keep-alive\r\n\r\n";
    auto window = std::make_unique<Stream>(s.Port(), request);
    ASSERT_TRUE(window->waitFor("event: hello\n"));
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 1; }));
    s.Broadcast("state", "1");
    ASSERT_TRUE(window->waitFor(message("state", "1")));

    // Without chunks, the body's end is the connection's end.
    std::string raw = window->raw();
    RawReply head = parseReply(raw);
    EXPECT_TRUE(raw.starts_with("HTTP/1.0 200 ")) << raw;
    EXPECT_EQ(head.header("Transfer-Encoding"), "");
    EXPECT_EQ(head.header("Content-Length"), "");
    EXPECT_NE(head.header("Connection"), "keep-alive");
    // Compares the bytes after the head exactly, so a single chunk-size line would fail it. The
    // one-minute keep-alive keeps pings out of the comparison.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "event: hello\ndata: {}\n\n" + message("state", "1"));

    window.reset();
    EXPECT_TRUE(eventually([&] { return s.openWindows() == 0; }));
}

TEST_F(ShellTest, AWindowThatStopsReadingLosesOnlyItsOwnMessages) {
    Server& s = start();
    Stream reading(s.Port(), eventsRequest(s));
    Stream stalled(s.Port(), eventsRequest(s), /*reading=*/false);
    ASSERT_TRUE(reading.waitFor("event: hello"));
    // The stalled window reads nothing and so cannot wait for its hello; the server's count is the
    // sign that both are connected.
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 2; }));

    // 48 messages of 512 KiB: far more than the socket buffers of the stalled
    // window hold, so its handler blocks in a write and its queue fills.
    const int count = 48;
    std::string payload(512 * 1024, 'x');
    for (int i = 0; i < count; ++i) {
        std::string json = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + payload + "\"}";
        s.Broadcast("state", json);
        // Waiting for each message before sending the next keeps this window's queue short, so
        // losses can only fall on the stalled one. The comma in the marker keeps number 1 from
        // matching 10.
        ASSERT_TRUE(reading.waitFor("{\"n\":" + std::to_string(i) + ",", 1)) << i;
    }
    EXPECT_EQ(countOf(reading.body(), "event: state\n"), count);

    // Once it reads again, its queue drains and it takes messages again.
    stalled.startReading();
    bool last = false;
    // A "last" sent while the queue is still full is dropped, so it is sent again: up to 300 tries
    // of 100 ms, about 30 s.
    for (int i = 0; i < 300 && !last; ++i) {
        s.Broadcast("last", "{}");
        last = stalled.waitFor("event: last\n", 1, 100ms);
    }
    ASSERT_TRUE(last);
    int got = countOf(stalled.body(), "event: state\n");
    // Fewer than 48 shows that messages were dropped rather than held without limit. At least 16
    // shows that the backlog a window may have was still delivered.
    EXPECT_LT(got, count);
    EXPECT_GE(got, 16);
    EXPECT_TRUE(reading.waitFor("event: last\n"));
}

TEST_F(ShellTest, BroadcastsFromManyThreadsReachEveryReadingWindow) {
    Server& s = start();
    // A Stream can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<Stream>> windows;
    for (int i = 0; i < 4; ++i) {
        windows.push_back(std::make_unique<Stream>(s.Port(), eventsRequest(s)));
        ASSERT_TRUE(windows.back()->waitFor("event: hello"));
    }
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 4; }));

    // Holds the senders and the churn thread back until all exist, so that their work overlaps.
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run. Sender 2 sends
        // 2000 to 2199, so no two senders share a number.
        senders.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i)
                s.Broadcast("n", std::to_string(t * 1000 + i));
        });
    }
    // Windows come and go while the broadcasts run.
    std::thread churn([&] {
        while (!go)
            std::this_thread::yield();
        // Each round opens a window and closes it at the end of the scope. The wait's result is
        // not checked, since only the coming and going matters here.
        for (int i = 0; i < 5; ++i) {
            Stream passing(s.Port(), eventsRequest(s));
            passing.waitFor("event: hello");
        }
    });
    go = true;
    for (auto& sender : senders)
        sender.join();
    churn.join();
    for (auto& window : windows) {
        // A window whose queue the senders left full drops the first "end":
        // repeat it until the window has drained its queue.
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            s.Broadcast("end", "0");
            ended = window->waitFor("event: end\n", 1, 100ms);
        }
        ASSERT_TRUE(ended);
        // Whole messages only, never interleaved; fast senders may outrun a window by 16.
        std::string body = window->body();
        // The payloads contain neither marker, so a torn or mixed message would upset the balance.
        // The total of 1200 sent is not compared, because drops are allowed.
        EXPECT_EQ(countOf(body, "event: "), countOf(body, "\ndata: "));
        EXPECT_EQ(countOf(body, "event: n\ndata: "), countOf(body, "event: n\n"));
    }
}

// Runs waitForIdle on a thread of its own.
struct Watch {
    Server& server;
    // Set only when waitForIdle returns true. A watch ended by a stop request leaves it unset, so
    // returnedWithin goes on answering false.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // Declared last and so destroyed first: its destructor requests a stop and joins while the
    // promise and the future still exist.
    std::jthread thread;
    explicit Watch(Server& s) : server(s) {
        // Started in the constructor's body, once the other members are built. The thread keeps
        // `this`, so a Watch must stay where it was made.
        thread = std::jthread([this](std::stop_token stop) {
            if (server.waitForIdle(stop)) done.set_value();
        });
    }
    bool returnedWithin(std::chrono::milliseconds limit) {
        // Waiting does not use up the future, so a test can ask for false first and for true
        // later.
        return finished.wait_for(limit) == std::future_status::ready;
    }
};

TEST_F(ShellTest, IdleWatchEndsAfterTheLastWindowCloses) {
    Server& s = start(withSlowKeepAlive(options()));
    auto first = std::make_unique<Stream>(s.Port(), eventsRequest(s));
    auto second = std::make_unique<Stream>(s.Port(), eventsRequest(s));
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 2; }));
    Watch watch(s);
    first.reset();
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 1; }));
    // Many idle periods pass with one window still open.
    EXPECT_FALSE(watch.returnedWithin(1500ms));
    second.reset();
    EXPECT_TRUE(watch.returnedWithin(30s));
}

TEST_F(ShellTest, IdleWatchWaitsWhileBusy) {
    std::atomic<bool> busy{true};
    auto o = options();
    o.Busy = [&] { return busy.load(); };
    Server& s = start(std::move(o));
    Watch watch(s);
    EXPECT_FALSE(watch.returnedWithin(1500ms));
    // No window opens in this test; the flag is all that it changes between the two waits.
    busy = false;
    EXPECT_TRUE(watch.returnedWithin(30s));
}

TEST_F(ShellTest, IdleWatchGivesTheFirstWindowTheGracePeriod) {
    auto o = options();
    o.Timing.grace = 1500ms;
    auto started = std::chrono::steady_clock::now(); // before the start sets lastSeen
    Server& s = start(std::move(o));
    Watch watch(s);
    ASSERT_TRUE(watch.returnedWithin(30s));
    // The idle time counts only after the grace period, so the least wait is the sum of both. The
    // 30 s above is just an upper bound.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms + quickTiming().idle);
}

TEST_F(ShellTest, IdleWatchStaysWhenAskedTo) {
    platform::setEnv("DESKTOPAPP_STAY", "1");
    Server& s = start();
    {
        Watch watch(s);
        EXPECT_FALSE(watch.returnedWithin(1500ms));
        // The watch would not end by itself here. Leaving the block joins its thread, so the
        // variable is not changed while that thread may read it.
        watch.thread.request_stop();
    }
    platform::setEnv("DESKTOPAPP_STAY", "");
    // The same server, started while the variable was "1", must now go idle, so the setting cannot
    // be fixed at the start.
    Watch watch(s);
    EXPECT_TRUE(watch.returnedWithin(30s)) << "an empty value counts as not set";
    platform::unsetEnv("DESKTOPAPP_STAY");
}

TEST_F(ShellTest, AWindowThatReconnectsKeepsTheProcess) {
    auto o = options();
    o.Timing.idle = 3000ms;
    Server& s = start(std::move(o));
    auto window = std::make_unique<Stream>(s.Port(), eventsRequest(s));
    ASSERT_TRUE(eventually([&] { return s.openWindows() == 1; }));
    Watch watch(s);
    // Closed before the new Stream is made. Assigning alone would connect the new window first,
    // and there would be no moment without one.
    window.reset();
    window = std::make_unique<Stream>(s.Port(), eventsRequest(s));
    ASSERT_TRUE(window->waitFor("event: hello"));
    // 4500 ms is one and a half idle periods: a countdown that the new window did not cancel would
    // have ended at about 3000 ms.
    EXPECT_FALSE(watch.returnedWithin(4500ms));
    watch.thread.request_stop();
}

} // namespace
} // namespace shelltest
