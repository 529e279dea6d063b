#pragma once
// Helpers of the shell benchmarks that run the real program (Linux): start a
// program on a fresh configuration folder, read its address, talk raw HTTP.

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace shellbench {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output
    std::string home;

    // Only this child, by its id.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        pid = -1;
        out = -1;
        if (!home.empty()) std::filesystem::remove_all(home);
    }
};

// Starts `program --portable` (it would otherwise install itself and start
// the installed copy, whose address we never see) with DESKTOPAPP_NO_WINDOW
// and a new configuration folder.
inline Child spawn(const std::string& program) {
    Child child;
    char templ[] = "/tmp/lorvex-bench-XXXXXX";
    child.home = ::mkdtemp(templ);
    std::vector<std::string> env{"DESKTOPAPP_NO_WINDOW=1",
                                 "AppData=" + child.home + "/roaming",
                                 "LOCALAPPDATA=" + child.home + "/local",
                                 "XDG_CACHE_HOME=" + child.home + "/cache",
                                 "LORVEX_BASE=http://127.0.0.1:9/",
                                 "HOME=" + child.home};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string path = program;
    char portable[] = "--portable";
    char* argv[] = {path.data(), portable, nullptr};
    ::posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// The first line the child writes (its address), "" at the end of output.
inline std::string readLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') break;
        line.push_back(c);
    }
    return line;
}

inline int portOf(const std::string& url) { return std::atoi(url.c_str() + std::string("http://127.0.0.1:").size()); }

inline int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Status of GET `path`, read to the end of the reply (the request asks to close).
inline int getStatus(int port, const std::string& path) {
    int fd = connectTo(port);
    if (fd < 0) return 0;
    std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

// The session token that a window address's one-time code opens, as the
// page trades it ("POST /api/session"); empty when refused.
inline std::string openSession(const std::string& address) {
    int port = portOf(address);
    auto mark = address.find("?code=");
    if (mark == std::string::npos) return "";
    std::string body = "{\"code\":\"" + address.substr(mark + 6) + "\"}";
    int fd = connectTo(port);
    if (fd < 0) return "";
    std::string request = "POST /api/session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
    (void)::write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // The reply's body is {"token":"..."}.
    auto start = reply.find("\"token\":\"");
    if (start == std::string::npos) return "";
    start += 9;
    return reply.substr(start, reply.find('"', start) - start);
}

// A "Name: value kB" field of a /proc file of a process, in KiB; -1 when absent.
inline long procKiB(pid_t pid, const char* file, const char* field) {
    std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return -1;
    char line[256];
    long kib = -1;
    std::string format = std::string(field) + ": %ld kB";
    while (std::fgets(line, sizeof line, in))
        if (std::sscanf(line, format.c_str(), &kib) == 1) break;
    std::fclose(in);
    return kib;
}

} // namespace shellbench
