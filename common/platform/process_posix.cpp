// Process starts on POSIX with posix_spawn. Mirrors process_windows.cpp:
// a new session stands in for DETACHED_PROCESS, /dev/null for NUL, PATH and
// /usr/bin, /bin for the system folder.

#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "paths.hpp"
#include "posix.hpp"
#include "system.hpp"

// Prepares file actions, signal attributes and an argument vector, then hands them to posix_spawnp
// together with this process's environment. A detached start leaves the child to a waiting thread,
// while a captured one reads a pipe until it ends and then reaps the child. The program lookup
// stands apart: it yields a full path that a caller can pass to either start. The child performs
// the file actions in the order they were added, so the folder and the streams come first and the
// closing of other descriptors last.
extern char** environ;

namespace platform {

namespace {

common::Error startError(const std::string& program, int code) { return posix::systemError("start", program, code); }

// The pointers borrow the strings' own storage, so `program` and `arguments` must outlive the
// spawn call. "sh" with {"-c", "ls"} gives {"sh", "-c", "ls", nullptr}.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawn attributes shared by both kinds of start: SIGPIPE (which a server
// ignores) goes back to its default in the child, as does the signal mask.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    explicit SpawnAttributes(short extraFlags) {
        posix_spawnattr_init(&attributes);
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &empty);
        // The signal set and mask stored above take effect only with their two flags; `extraFlags`
        // adds to them.
        posix_spawnattr_setflags(&attributes,
                                 static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    // Last, after the standard streams are in place: not every library marks
    // what it opens close-on-exec (libcurl's sockets, Asio's), and a child
    // holding the server's listening socket would outlive us on our port.
    void closeTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions, 3); }
};

// Gives the exit code, or 128 plus the signal number for a killed child (SIGKILL, 9, gives 137),
// or -1 when waiting fails.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// An executable file (links followed), not a folder.
bool isProgram(const std::string& path) {
    struct stat st {};
    // access alone would accept a folder too, since its execute bit means permission to search it.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string currentFolder() {
    std::string buffer(4096, '\0');
    // An empty result matches no PATH folder later, as those all begin with "/".
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    // Cuts the zero padding after the path, which would otherwise break the comparison with PATH
    // folders.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return cleanPosixPath(buffer);
}

} // namespace

void keepFromChildren(std::uintptr_t descriptor) {
    int fd = static_cast<int>(descriptor);
    int flags = ::fcntl(fd, F_GETFD);
    // Sets the bit on top of the flags just read; a descriptor that is not open is left alone.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Result<std::string> systemProgram(std::string_view name) {
    const auto notFound = std::unexpected(startError(std::string(name), ENOENT));
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return notFound;
    std::string ownFolder;
    if (auto self = executablePath()) ownFolder = cleanPosixPath(self->parent_path().string());
    std::string current = currentFolder();

    std::vector<std::string> folders;
    std::string searchPath = env("PATH");
    // With "/a:/b" (size 5) the entries start at 0 and 3, then start becomes 6 and the loop ends.
    // An empty PATH gives one empty entry, which is skipped.
    for (std::size_t start = 0; start <= searchPath.size();) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        std::string folder = searchPath.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry means the current folder, or one below it.
        if (folder.empty() || folder.front() != '/') continue;
        // Cleaned like the two folders it is compared with, so "/opt/x/" equals "/opt/x".
        folder = cleanPosixPath(folder);
        if (folder == ownFolder || folder == current) continue;
        folders.push_back(folder);
    }
    // Tried after the PATH folders, and also when PATH yields none.
    folders.push_back("/usr/bin");
    folders.push_back("/bin");
    for (const auto& folder : folders) {
        // The root becomes "" so that the candidate is "/sh", not "//sh".
        std::string candidate = (folder == "/" ? "" : folder) + "/" + std::string(name);
        if (isProgram(candidate)) return candidate;
    }
    return notFound;
}

std::string systemFolder() { return "/"; }

Result<> spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder) {
    FileActions files;
    posix_spawn_file_actions_addchdir_np(&files.actions, workingFolder.c_str());
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
    files.closeTheRest();
    SpawnAttributes attributes(POSIX_SPAWN_SETSID);
    auto argv = argumentVector(program, arguments);
    pid_t pid = 0;
    // The error comes back as the return value, not through errno.
    int code = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    if (code != 0) return std::unexpected(startError(program, code));
    // The thread holds only a copy of the pid, so it needs nothing from this call once it returns.
    std::thread([pid] { waitFor(pid); }).detach();
    return {};
}

Result<RunOutput> runCaptured(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingFolder) {
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of children that other threads start meanwhile; the copies
    // made on 1 and 2 do not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::unexpected(startError(program, errno));
    FileActions files;
    posix_spawn_file_actions_addchdir_np(&files.actions, workingFolder.c_str());
    posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&files.actions, pipeEnds[1], 2);
    files.closeTheRest();
    SpawnAttributes attributes(0);
    auto argv = argumentVector(program, arguments);
    pid_t pid = 0;
    int code = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    ::close(pipeEnds[1]);
    if (code != 0) {
        ::close(pipeEnds[0]);
        return std::unexpected(startError(program, code));
    }
    RunOutput result;
    char buffer[65536];
    for (;;) {
        // Gives 0 only when every write end is closed, which is why the parent's own was closed
        // above.
        ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    result.exitCode = waitFor(pid);
    return result;
}

} // namespace platform
