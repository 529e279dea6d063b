// Connections that wait, against the real program: its threads and resident
// size with many idle connections open (half after a kept-alive request, half
// that never sent a byte), the time a "GET /" takes meanwhile, and requests
// per second over kept-alive connections (1 and 8 clients at once).
//
//   bench_shell_idle PROGRAM [CONNECTIONS] [REQUESTS]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "shell_process.hpp"

using namespace shellbench;

namespace {

// Returns -1 when the process's status file can't be opened or has no such line; sscanf leaves the
// value alone on lines that don't match.
long threadsOf(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return -1;
    char line[256];
    long threads = -1;
    while (std::fgets(line, sizeof line, in))
        if (std::sscanf(line, "Threads: %ld", &threads) == 1) break;
    std::fclose(in);
    return threads;
}

// Sends a kept-alive "GET /" on `fd` and reads its reply whole; false on a closed connection.
bool getKeptAlive(int fd, const std::string& request) {
    // A short write counts as failure. The reply must be read to its end, or its rest would be
    // taken for the start of the next reply on this connection.
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    std::string reply;
    char buffer[8192];
    std::size_t headEnd = std::string::npos, length = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        reply.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos) {
            headEnd = reply.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            auto at = reply.find("Content-Length: ");
            // The digits start 16 characters on, after the field name, colon and space. Without
            // the field the length is 0 and the reply ends with its header.
            length = at == std::string::npos ? 0 : std::strtoul(reply.c_str() + at + 16, nullptr, 10);
        }
        // The 4 is the blank line's "\r\n\r\n": with headEnd at 100 and a length of 50, the reply
        // is whole at 154 bytes.
        if (reply.size() >= headEnd + 4 + length) return true;
    }
}

double millisecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Each client has one connection and sends its next request only after the previous reply. The
// time includes starting the threads and connecting.
double requestsPerSecond(int port, int clients, int requests) {
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::atomic<long> done{0};
    auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            int fd = connectTo(port);
            // The share is rounded down: 20,000 requests make 2,500 for each of 8 clients. A
            // client stops at its first failure, and the rate uses only the replies counted in
            // `done`.
            for (int i = 0; i < requests / clients && getKeptAlive(fd, request); ++i)
                ++done;
            ::close(fd);
        });
    }
    // The threads use this function's locals by reference, so they must end before it returns.
    for (auto& thread : threads)
        thread.join();
    return done / (millisecondsSince(begin) / 1000);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [CONNECTIONS] [REQUESTS]\n", argv[0]);
        return 2;
    }
    int connections = argc > 2 ? std::atoi(argv[2]) : 300;
    int requests = argc > 3 ? std::atoi(argv[3]) : 20000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    Child child = spawn(argv[1]);
    std::string url = readLine(child.out);
    if (url.empty()) {
        std::fprintf(stderr, "the program printed no address\n");
        return 1;
    }
    int port = portOf(url);
    // Without a "Connection: close" header, HTTP/1.1 keeps the connection open; getStatus sends
    // that header and so takes a new connection each time.
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)getStatus(port, "/");
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the catalog attempt passes
    // The baseline comes after a first page was served, so the one-time cost of that is not
    // charged to the idle connections.
    long threads = threadsOf(child.pid), rss = procKiB(child.pid, "status", "VmRSS");

    std::vector<int> idle;
    for (int i = 0; i < connections; ++i) {
        int fd = connectTo(port);
        if (fd < 0) break;
        // Even numbers send one request and then wait, odd ones stay silent: 150 of each with 300
        // connections.
        if (i % 2 == 0 && !getKeptAlive(fd, request)) std::fprintf(stderr, "connection %d got no reply\n", i);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long threadsIdle = threadsOf(child.pid), rssIdle = procKiB(child.pid, "status", "VmRSS");
    std::vector<double> pageTimes;
    for (int i = 0; i < 20; ++i) {
        auto begin = Clock::now();
        int status = getStatus(port, "/");
        // A failed request is stored as -1 and sorts to the front, so it pulls the median down
        // instead of showing up as the worst time.
        pageTimes.push_back(status == 200 ? millisecondsSince(begin) : -1);
    }
    std::sort(pageTimes.begin(), pageTimes.end());
    // Closed before the throughput runs, which therefore measure the program without this load.
    for (int fd : idle)
        ::close(fd);

    std::printf("idle connections: %d open (half after a kept-alive request, half silent)\n", connections);
    std::printf("  threads: %ld before, %ld with them open\n", threads, threadsIdle);
    std::printf("  resident size: %.2f MiB before, %.2f MiB with them open\n", rss / 1024.0, rssIdle / 1024.0);
    // With 20 sorted times, index 10 is the upper of the two middle values.
    std::printf("  GET / meanwhile, median of 20: %.2f ms (worst %.2f ms)\n", pageTimes[pageTimes.size() / 2],
                pageTimes.back());

    double one = requestsPerSecond(port, 1, requests);
    double eight = requestsPerSecond(port, 8, requests);
    std::printf("kept-alive GET /: %.0f requests/s with 1 client, %.0f with 8\n", one, eight);
    // Kills the program, waits for it and deletes its configuration folder.
    child.stop();
    return 0;
}
