// Start-up of the real program: from exec to the first 200 reply to "GET /"
// on a fresh configuration folder, against the floor of a minimal Beast
// server (bench_shell_floor). Also the resident size of the idle program with
// one open event stream.
//
//   bench_shell_startup PROGRAM FLOOR [RUNS]
#include <algorithm>
#include <thread>

#include "shell_process.hpp"

using namespace shellbench;

namespace {

// Milliseconds from exec to the first 200 for "GET /"; -1 when it never came.
double startOnce(const std::string& program) {
    auto begin = Clock::now();
    Child child = spawn(program);
    std::string url = readLine(child.out);
    double result = -1;
    if (!url.empty()) {
        int port = portOf(url);
        for (int attempt = 0; attempt < 5000; ++attempt) {
            if (getStatus(port, "/") == 200) {
                result = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                break;
            }
        }
    }
    child.stop();
    return result;
}

// Milliseconds from exec to the end of `program --version`: loading the
// executable and its libraries, without the shell.
double versionOnce(const std::string& program) {
    auto begin = Clock::now();
    pid_t pid;
    std::string path = program;
    char flag[] = "--version";
    char* argv[] = {path.data(), flag, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    ::waitpid(pid, nullptr, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM FLOOR [RUNS]\n", argv[0]);
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 30;
    std::vector<double> program, floor, load;
    for (int i = 0; i < runs; ++i) { // alternate, so all see the same machine load
        program.push_back(startOnce(argv[1]));
        floor.push_back(startOnce(argv[2]));
        load.push_back(versionOnce(argv[1]));
    }
    double p = median(program), f = median(floor);
    std::printf("start-up to first 200, median of %d: program %.2f ms (min %.2f), beast floor %.2f ms (min %.2f), "
                "ratio %.2f\n",
                runs, p, *std::min_element(program.begin(), program.end()), f,
                *std::min_element(floor.begin(), floor.end()), f > 0 ? p / f : 0.0);
    std::printf("  of which loading the program and its libraries (exec to the end of --version): %.2f ms\n",
                median(load));

    // Memory: the idle program with one open event stream.
    Child child = spawn(argv[1]);
    std::string url = readLine(child.out);
    int port = portOf(url);
    std::string token = openSession(url);
    int stream = connectTo(port);
    std::string request =
        "GET /api/events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)::write(stream, request.data(), request.size());
    char buffer[1024];
    (void)::read(stream, buffer, sizeof buffer);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the catalog attempt and the first keep-alive pass
    long rss = procKiB(child.pid, "status", "VmRSS"), anon = procKiB(child.pid, "status", "RssAnon");
    long pss = procKiB(child.pid, "smaps_rollup", "Pss");
    std::printf("resident size, idle with one event stream: %.2f MiB (own memory %.2f MiB, shared library pages "
                "%.2f MiB; proportional %.2f MiB)\n",
                rss / 1024.0, anon / 1024.0, (rss - anon) / 1024.0, pss / 1024.0);
    ::close(stream);
    child.stop();
    return 0;
}
