// Nothing this process holds reaches a program it starts but the standard
// streams: not the server's listening socket (a started app would hold our
// port after we exit), not its connections, not our files, and not what a
// library opened without close-on-exec.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "tests/support/scratch.hpp"

using testing_support::EnvOverride;
using testing_support::Scratch;

namespace {

// Looks at descriptor inheritance from two sides. One test compares the descriptors lacking
// FD_CLOEXEC before and after a Busy object has a server, a client connection and three files
// open, so that only what this process opened itself is blamed. The other starts a helper program
// that lies beside the test binary and reads the descriptor numbers it wrote to a file. The
// baseline of the first test has to be taken before Busy is built, or its descriptors would pass
// as inherited.
std::string echoArgs() {
    auto self = platform::executablePath();
    EXPECT_TRUE(self);
    return self ? platform::toUtf8(self->parent_path() / "lorvex_echo_args") : "";
}

// Open descriptors of this process, without the one that lists them.
std::set<int> openDescriptors() {
    std::set<int> open;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return open;
    while (dirent* entry = ::readdir(dir)) {
        // Skips "." and "..", which atoi would turn into 0 and so report standard input as open
        // even when it is not.
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        // The open folder has a descriptor that shows up in its own listing. It is closed before
        // the caller gets the set, so it must not be counted.
        if (fd != ::dirfd(dir)) open.insert(fd);
    }
    ::closedir(dir);
    return open;
}

std::set<int> withoutCloseOnExec() {
    std::set<int> found;
    for (int fd : openDescriptors())
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) found.insert(fd);
    return found;
}

std::string describe(int fd) {
    char target[256] = {};
    // readlink writes no terminating zero, so the text is built from the returned length; a failed
    // call shows as "?".
    ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return std::to_string(fd) + " -> " + (length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "?");
}

// A running server with one connection it has accepted and answered, and
// files of ours open.
struct Busy {
    // Members are destroyed in reverse order, so the files close and the server goes before
    // appData and dir do.
    Scratch dir{"lorvex-inherit-"};
    EnvOverride appData{"AppData", dir.path()};
    std::unique_ptr<common::Server> server;
    int client = -1;
    platform::File written, read, temporary;

    Busy() {
        common::Options options;
        options.Name = "Inherit";
        options.Version = "1";
        auto served = common::Serve(options);
        EXPECT_TRUE(served) << (served ? "" : served.error().text());
        // Without a server there is no port to connect to; client stays -1 and the destructor has
        // nothing to close.
        if (!served) return;
        server = std::move(*served);

        // The test's own client needs the flag too, or the first test would report it as a leak.
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server->Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n\r\n";
        EXPECT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        char reply[64] = {};
        // connect can succeed while the connection still waits in the kernel's queue. Only a reply
        // proves that the server holds an accepted socket as well.
        EXPECT_GT(::read(client, reply, sizeof reply), 0) << "the server accepted and answered";

        EXPECT_TRUE(platform::writeFile(dir / "kept", "kept"));
        auto keep = [](platform::File& into, common::Result<platform::File> opened) {
            EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
            if (opened) into = std::move(*opened);
        };
        keep(written, platform::File::open(dir / "written", platform::File::Mode::writeTruncate));
        keep(read, platform::File::open(dir / "kept", platform::File::Mode::read));
        keep(temporary, platform::createTemporary(dir / "x.tmp"));
    }
    ~Busy() {
        if (client >= 0) ::close(client);
    }
};

} // namespace

TEST(Descriptors, EverythingThisProcessOpensIsCloseOnExec) {
    std::set<int> inherited = withoutCloseOnExec(); // from whoever started the test
    Busy busy;
    for (int fd : withoutCloseOnExec())
        EXPECT_TRUE(inherited.contains(fd)) << "not close-on-exec: " << describe(fd);
}

TEST(Descriptors, StartedProgramsGetOnlyTheStandardStreams) {
    Busy busy;
    // As a library may open one: without close-on-exec.
    int careless = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(careless, 0);
    // A failed ASSERT returns from the test at once, so the descriptor is closed by a destructor.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeCareless{careless};

    std::string captured = busy.dir.at("captured");
    auto run = platform::runCaptured(echoArgs(), {"--descriptors", captured}, platform::systemFolder());
    ASSERT_TRUE(run) << run.error().text();
    // Had careless or one of the descriptors of Busy reached the helper, its number would stand
    // here as a further line.
    EXPECT_EQ(testing_support::readText(captured), "0\n1\n2\n");

    std::string detached = busy.dir.at("detached");
    ASSERT_TRUE(platform::spawnDetached(echoArgs(), {"--descriptors", detached}, platform::systemFolder()));
    // The detached program is not waited for, so its file is polled for before it is read.
    ASSERT_TRUE(testing_support::eventually([&] { return platform::exists(platform::toPath(detached)); }));
    EXPECT_EQ(testing_support::readText(detached), "0\n1\n2\n");
}
