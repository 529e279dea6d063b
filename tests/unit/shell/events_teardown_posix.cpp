// Tearing down a server with a window still open. Linux only for now.
// FIXME: under Wine the destructor intermittently hangs joining the stream's
// connection thread; find the missed wake-up in the server's teardown, then
// move this test back beside the other event-stream tests.
#include "raw_client.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

using common::Server;

std::string eventsRequest(const Server& s) { return get(s.Port(), "/api/events?t=" + s.Token); }

TEST_F(ShellTest, DestroyingTheServerEndsStreamsWhoseWindowsStayOpen) {
    auto served = common::Serve(options());
    ASSERT_TRUE(served);
    auto server = std::move(*served);
    Stream window(server->Port(), eventsRequest(*server));
    ASSERT_TRUE(window.waitFor("event: hello"));
    server.reset();  // joins every connection thread: must not wait for the window
    EXPECT_TRUE(window.waitClosed());
}

} // namespace
} // namespace shelltest
