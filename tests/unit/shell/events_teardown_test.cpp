// Tearing down a server while windows are still open: the destructor joins
// every connection thread, so nothing a window does may keep one waiting.
#include "raw_client.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

using common::Server;

std::string eventsRequest(const Server& s) { return get(s.Port(), "/api/events?t=" + s.Token); }

TEST_F(ShellTest, DestroyingTheServerEndsStreamsWhoseWindowsStayOpen) {
    auto served = common::Serve(options());
    ASSERT_TRUE(served) << served.error().text();
    auto server = std::move(*served);
    Stream window(server->Port(), eventsRequest(*server));
    ASSERT_TRUE(window.waitFor("event: hello"));
    server.reset(); // must not wait for the window
    EXPECT_TRUE(window.waitClosed());
}

TEST_F(ShellTest, DestroyingTheServerEndsAStreamBlockedWritingToAWindowThatDoesNotRead) {
    auto served = common::Serve(options());
    ASSERT_TRUE(served) << served.error().text();
    auto server = std::move(*served);
    Stream stalled(server->Port(), eventsRequest(*server), /*reading=*/false);
    ASSERT_TRUE(eventually([&] { return server->openWindows() == 1; }));
    // Far more than the socket buffers hold: the stream's handler blocks in a write.
    std::string payload = "\"" + std::string(1 << 20, 'x') + "\"";
    for (int i = 0; i < 12; ++i)
        server->Broadcast("state", payload);
    server.reset();
    stalled.startReading();
    EXPECT_TRUE(stalled.waitClosed());
}

} // namespace
} // namespace shelltest
