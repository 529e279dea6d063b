// Fan-out of the event stream: 200 open windows and one that stopped
// reading, 1,000 broadcasts of a 20 KiB state. Every reading window must get
// every message, and the stalled one must hold nobody up. Prints the cost of
// Broadcast per window and the delivery rate.
//
//   bench_shell_fanout [WINDOWS] [BROADCASTS]
#include <sys/epoll.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <ctime>

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "shell_process.hpp"

using namespace shellbench;

namespace {

// Counting this line counts messages: the JSON sent below holds no newline, so a state can't
// contain it by accident.
constexpr std::string_view marker = "event: state\n";

// Once the reading thread runs, it alone uses the tail. The count is atomic because main polls it
// meanwhile.
struct Reader {
    int fd = -1;
    std::string tail; // the last bytes, for a marker split across reads
    std::atomic<long> messages{0};
};

// Returns the connected socket, or -1 when the connection fails. The reply's head is not read
// here; the reading thread meets it first and finds no marker in it.
int openStream(const common::Server& server, bool reading) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!reading) {
        // Set before connect, so the connection starts with the small receive window. One 20 KiB
        // message is already more than this asks for, so unread data soon backs up to the sender.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    std::string request = "GET /api/events?t=" + server.Token +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    int windows = argc > 1 ? std::atoi(argv[1]) : 200;
    int broadcasts = argc > 2 ? std::atoi(argv[2]) : 1000;

    // Each window is a socket here and a few descriptors in the server.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    auto temp = platform::makeTempDirectory("lorvex-fanout-");
    platform::setEnv("AppData", platform::toUtf8(*temp));
    common::Options options;
    options.Name = "FanOut";
    options.Version = "1";
    // Every window holds a worker for as long as its stream is open.
    options.Limits.workers = windows + 8;
    auto served = common::Serve(options);
    if (!served) {
        std::fprintf(stderr, "%s\n", served.error().text().c_str());
        return 1;
    }
    common::Server& server = **served;

    // Held by pointer because epoll keeps the raw address of each Reader, which must not move when
    // the vector grows.
    std::vector<std::unique_ptr<Reader>> readers;
    int epoll = ::epoll_create1(0);
    for (int i = 0; i < windows; ++i) {
        auto reader = std::make_unique<Reader>();
        reader->fd = openStream(server, true);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = reader.get();
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, reader->fd, &event);
        readers.push_back(std::move(reader));
    }
    int stalled = openStream(server, false);
    // A window that is not yet registered would miss the first broadcasts, and the waits below
    // count from message one. The extra window is the stalled one.
    while (server.openWindows() < windows + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::atomic<bool> done{false};
    std::thread reading([&] {
        std::vector<char> buffer(1 << 16);
        epoll_event events[64];
        while (!done) {
            // The 100 ms limit lets the loop see `done` when no data comes. The stalled socket is
            // not in this set, so nothing ever reads it.
            int ready = ::epoll_wait(epoll, events, 64, 100);
            for (int i = 0; i < ready; ++i) {
                auto* reader = static_cast<Reader*>(events[i].data.ptr);
                // One read per event is enough: epoll is level-triggered here and reports the
                // socket again while bytes remain.
                ssize_t got = ::read(reader->fd, buffer.data(), buffer.size());
                if (got <= 0) continue;
                std::string text = reader->tail;
                text.append(buffer.data(), static_cast<size_t>(got));
                long found = 0;
                for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
                    ++found;
                reader->messages += found;
                // Keeps the last 12 bytes, one less than the 13-byte marker. A read ending in
                // "event: st" is completed by the next one starting with "ate", while a whole
                // marker never fits in the tail and so is not counted twice.
                reader->tail = text.substr(text.size() > marker.size() - 1 ? text.size() - (marker.size() - 1) : 0);
            }
        }
    });

    // The JSON around the pad takes 15 bytes plus the digits of n, so message 0 is 20,464 bytes
    // and message 999 is 20,466, just under 20 KiB.
    std::string pad(20 * 1024 - 32, 'x');
    std::chrono::nanoseconds inBroadcast{0};
    double cpuInBroadcast = 0; // seconds of this thread's CPU time
    // Counts only the calling thread's CPU time: its waits and the work of other threads are left
    // out, unlike in the wall time.
    auto threadCpu = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec + now.tv_nsec / 1e9;
    };
    auto begin = Clock::now();
    const int batch = 8; // at most this many ahead of the slowest reading window (its queue holds 16)
    for (int i = 0; i < broadcasts; ++i) {
        std::string state = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}";
        auto before = Clock::now();
        double cpuBefore = threadCpu();
        server.Broadcast("state", state);
        cpuInBroadcast += threadCpu() - cpuBefore;
        inBroadcast += Clock::now() - before;
        // With 10 broadcasts it waits after the 8th and the 10th. The last wait makes the measured
        // time include delivery of the final messages. The stalled window is not among the
        // readers, or this would wait on it for good.
        if ((i + 1) % batch == 0 || i + 1 == broadcasts) {
            for (auto& reader : readers)
                while (reader->messages < i + 1)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    done = true;
    reading.join();

    long delivered = 0, least = broadcasts;
    for (auto& reader : readers) {
        delivered += reader->messages;
        // The smallest count decides the verdict and the exit code; a total alone would not show
        // which windows fell short.
        least = std::min<long>(least, reader->messages);
    }
    double perCall = std::chrono::duration<double, std::micro>(inBroadcast).count() / broadcasts;
    std::printf("fan-out: %d windows (+1 stalled), %d broadcasts of 20 KiB in %.2f s\n", windows, broadcasts, seconds);
    std::printf("  every reading window got every message: %s (least %ld of %d)\n", least == broadcasts ? "yes" : "NO",
                least, broadcasts);
    // Seconds to microseconds per call. The division by windows + 1 below includes the stalled
    // window, which is open during each broadcast too.
    double cpuPerCall = cpuInBroadcast * 1e6 / broadcasts;
    std::printf("  Broadcast: %.2f us CPU per call, %.3f us per window (wall %.2f us per call, %.3f us per window)\n",
                cpuPerCall, cpuPerCall / (windows + 1), perCall, perCall / (windows + 1));
    std::printf("  delivery: %.0f messages/s, %.1f MiB/s to the windows\n", delivered / seconds,
                delivered * 20.0 / 1024 / seconds);

    for (auto& reader : readers)
        ::close(reader->fd);
    ::close(stalled);
    // The server goes before its temporary folder is removed.
    served->reset();
    (void)platform::removeAll(*temp);
    return least == broadcasts ? 0 : 1;
}
