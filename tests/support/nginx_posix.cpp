// Starting and stopping nginx for a test: posix_spawn, a free port found by
// binding to port 0, readiness seen by a connection that succeeds.

#include "nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Handed to posix_spawn so that nginx inherits this process's environment. POSIX leaves it to the
// program to declare this variable.
extern char** environ;

namespace testing_support {

namespace {

// The first executable path wins; an empty result makes the constructor report that nginx is
// missing.
std::string nginxProgram() {
    for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
        if (access(path, X_OK) == 0) return path;
    return {};
}

// A port that was free a moment ago.
int freePort() {
    // Binding to port 0 lets the kernel choose, and getsockname tells what it chose. The socket
    // must be closed again before nginx can bind there. Returns 0 on failure.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// An accepted connection is proof enough that something listens; no request is sent.
bool answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A file that can't be opened gives an empty string, which suits the error message it is used for.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// nginx's workers run as another user when it starts as root: the folder
// and the folders above it must let them in, and its files be readable.
void openToWorkers(const std::filesystem::path& root) {
    std::error_code ignored;
    // Climbs from the served folder to the top and stops at "/", which has no relative part. The
    // path must be absolute for this to reach every parent.
    for (auto folder = root; folder.has_relative_path(); folder = folder.parent_path()) {
        struct stat status {};
        // A folder that group and others can already enter is left as it is.
        if (stat(folder.c_str(), &status) != 0 || (status.st_mode & 0011) == 0011) continue;
        if (status.st_uid != geteuid()) break; // not ours to open
        // Adds read and search for group and others and takes nothing away: 0700 becomes 0755.
        chmod(folder.c_str(), (status.st_mode & 07777) | 0055);
    }
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat status {};
        // Links are skipped because chmod would follow them and change a target that may lie
        // outside the folder.
        if (lstat(it->path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
        chmod(it->path().c_str(), (status.st_mode & 07777) | (S_ISDIR(status.st_mode) ? 0055 : 0044));
    }
}

std::string configuration(const std::string& work, const std::string& root, int port, const std::string& cacheControl) {
    std::string c;
    // In the foreground the spawned process stays nginx's master, so the pid we hold is the one to
    // wait for and to signal.
    c += "daemon off;\nworker_processes 1;\n";
    c += "pid " + work + "/nginx.pid;\nerror_log " + work + "/error.log;\n";
    c += "events { worker_connections 64; }\n";
    c += "http {\n";
    c += "  log_format lorvex '$status $bytes_sent \"$sent_http_content_encoding\" \"$request\" \"$http_range\"';\n";
    c += "  access_log " + work + "/access.log lorvex;\n";
    // Without these, nginx would use the temporary folders built into it, which an ordinary user
    // may not be able to write.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += std::string("  ") + kind + "_temp_path " + work + "/tmp/" + kind + ";\n";
    c += "  types { application/json json; application/zip zip; application/gzip gz; }\n";
    c += "  default_type application/octet-stream;\n";
    c += "  server {\n";
    c += "    listen 127.0.0.1:" + std::to_string(port) + ";\n";
    c += "    root " + root + ";\n";
    c += "    etag on;\n    gzip_static on;\n    gzip_vary on;\n";
    // An exact match, so the header goes on /index.json alone. The value is pasted between double
    // quotes as given.
    if (!cacheControl.empty())
        c += "    location = /index.json { add_header Cache-Control \"" + cacheControl + "\"; }\n";
    c += "  }\n}\n";
    return c;
}

} // namespace

Nginx::Nginx(const std::string& folder, const std::string& cacheControl) {
    // nginx reads a relative root from its own prefix.
    std::string root = std::filesystem::absolute(folder).lexically_normal().string();
    std::string program = nginxProgram();
    if (program.empty()) {
        problem_ = "nginx is not installed (scripts/setup installs nginx-light)";
        return;
    }
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/lorvex-nginx-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        problem_ = "no folder for nginx";
        return;
    }
    // Set only once the folder exists: the destructor removes whatever this names.
    work_ = pattern;
    std::filesystem::create_directories(work_ + "/tmp");
    openToWorkers(root);

    // Another process may take the port between the look and nginx's bind: try again then.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        int port = freePort();
        std::string conf = work_ + "/nginx.conf";
        // The temporary stream is closed at the end of this statement, so the configuration is
        // complete on disk before nginx starts.
        std::ofstream(conf) << configuration(work_, root, port, cacheControl);
        std::string prefix = work_ + "/";
        // -e sends errors to our own log even before the configuration has been read.
        std::vector<std::string> args = {program, "-c", conf, "-p", prefix, "-e", work_ + "/error.log"};
        // Holds pointers into `args`, which must stay unchanged until the spawn. The closing null
        // marks the end of the list.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string out = work_ + "/output.txt";
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Appending keeps the output of earlier attempts for the final message. Stderr is joined
        // to it next, which works only once descriptor 1 is open.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            problem_ = "nginx did not start";
            return;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            // Checked before the port, because another process that took it would accept the
            // connection too. The -1 records that the child has been reaped, so nothing is killed
            // below.
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            if (answers(port)) {
                pid_ = pid;
                port_ = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Here nginx is still running but did not answer within the 60 seconds. It is killed and
        // reaped before the next attempt.
        if (port_ == 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (port_ == 0) problem_ = "nginx did not serve: " + readAll(work_ + "/error.log") + readAll(work_ + "/output.txt");
}

Nginx::~Nginx() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // The wait comes before the folder is removed, since nginx may still write its logs while
        // shutting down, and it leaves no zombie.
        waitpid(pid_, nullptr, 0);
    }
    if (!work_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }
}

std::string Nginx::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

} // namespace testing_support
