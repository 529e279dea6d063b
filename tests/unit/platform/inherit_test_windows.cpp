// Nothing this process holds reaches a program it starts but the standard
// streams: not an inheritable handle of ours (a library may make one), and
// the server's sockets are not inheritable in the first place (a started app
// would hold our port after we exit).

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "tests/support/scratch.hpp"

using testing_support::EnvOverride;
using testing_support::Scratch;

namespace {

// Checks that a started program cannot use a handle of this process, and that the server's sockets
// lack the inherit flag. For the first, the numeric value of an inheritable event is handed to a
// helper program that is told to set it; a marker file shows that the helper ran, and the event
// must still be unset here. For the second, a client connects and gets a reply, then socketsOn
// finds the sockets by their local port so that the flags of each can be read.
std::string echoArgs() {
    auto self = platform::executablePath();
    EXPECT_TRUE(self);
    return self ? platform::toUtf8(self->parent_path() / "lorvex_echo_args.exe") : "";
}

struct Event {
    HANDLE handle;
    explicit Event(BOOL inheritable) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable};
        // The first TRUE makes the event manual-reset, so a set by the child would last until
        // isSet looks; the FALSE after it starts the event unset.
        handle = CreateEventW(&attributes, TRUE, FALSE, nullptr);
    }
    ~Event() { CloseHandle(handle); }
    // A timeout of zero only polls, and a manual-reset event is not changed by the wait.
    bool isSet() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
    std::string value() const { return std::to_string(reinterpret_cast<std::uintptr_t>(handle)); }
};

// Sockets of this process bound to `port` (the server's listening socket
// and the connections it accepted), found by trying handle values.
std::vector<SOCKET> socketsOn(int port) {
    std::vector<SOCKET> found;
    // Handle values are multiples of four, hence the step. getsockname fails for a value that is
    // no socket, which passes it over.
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        sockaddr_in address{};
        int length = sizeof address;
        // An accepted socket has the listening port as its local port, so both kinds match. The
        // client's end has a local port of its own and does not.
        if (getsockname(static_cast<SOCKET>(value), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            found.push_back(static_cast<SOCKET>(value));
    }
    return found;
}

} // namespace

TEST(Handles, StartedProgramsCannotUseAnInheritableHandleOfOurs) {
    Scratch dir;
    {
        Event event(TRUE);
        ASSERT_TRUE(event.handle);
        std::string marker = dir.at("captured");
        auto run = platform::runCaptured(echoArgs(), {"--set-event", event.value(), marker}, platform::systemFolder());
        ASSERT_TRUE(run) << run.error().text();
        // Without this marker an unset event could just mean that the helper never ran.
        EXPECT_EQ(testing_support::readText(marker), "done");
        EXPECT_FALSE(event.isSet()) << "the child of runCaptured held our event";
    }
    {
        // A fresh event, so that the result of the first start cannot colour this one.
        Event event(TRUE);
        ASSERT_TRUE(event.handle);
        std::string marker = dir.at("detached");
        ASSERT_TRUE(
            platform::spawnDetached(echoArgs(), {"--set-event", event.value(), marker}, platform::systemFolder()));
        // Looking at the event before the marker appears could pass merely because the detached
        // helper had not run yet.
        ASSERT_TRUE(testing_support::eventually([&] { return platform::exists(platform::toPath(marker)); }));
        EXPECT_FALSE(event.isSet()) << "the child of spawnDetached held our event";
    }
}

TEST(Handles, TheServersSocketsAreNotInheritable) {
    Scratch dir;
    EnvOverride appData("AppData", dir.path());
    common::Options options;
    options.Name = std::string("Inherit");
    options.Version = std::string("1");
    auto served = common::Serve(options);
    ASSERT_TRUE(served) << served.error().text();
    int port = (*served)->Port();

    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(client, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:";
    request += std::to_string(port);
    request += "\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
    char reply[64];
    // Waiting for the reply makes sure the accepted socket exists before the handles are searched.
    EXPECT_GT(recv(client, reply, sizeof reply, 0), 0) << "the server accepted and answered";

    auto sockets = socketsOn(port);
    // Also keeps the loop below from passing with nothing to check.
    EXPECT_GE(sockets.size(), 2u) << "the listening socket and the accepted one";
    for (SOCKET socket : sockets) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "socket " << socket;
    }
    closesocket(client);
}
