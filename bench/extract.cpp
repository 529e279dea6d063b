// Extraction speed and memory against the system's unpackers, on the same
// archives in the same run:
//   bench_extract [work folder] [runs]
// makes ~300 MB of files (about 3,000), a zip and a tar.gz of them, and a
// 1 GiB single-entry zip and tar.gz (kept in the work folder for later runs),
// then times each unpacker (median of `runs`, taken in turns) and prints our
// time over theirs, with the machine's load beside each comparison.
// The peak resident size is that of a child process doing only the extraction.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/files.hpp"
#include "lorvex-desktop/archive/archive.hpp"

extern char** environ;

namespace {

constexpr int fileCount = 3000;
constexpr std::size_t totalSize = 300u << 20;
constexpr std::uint64_t bigSize = 1ull << 30;

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0; // user + system: steadier than wall time on a busy machine
    long peakKiB = 0;
    bool ok = false;
};

// Runs argv[0] from PATH and waits; wall time and the child's peak resident size.
// The peak comes from GNU time where present: a spawned child's own rusage
// also counts the parent's pages from before the exec.
Outcome run(std::vector<std::string> args, const std::string& peakFile) {
    bool timed = platform::exists("/usr/bin/time");
    if (timed) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return {};
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKiB = usage.ru_maxrss;
    auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    outcome.cpuSeconds = cpu(usage.ru_utime) + cpu(usage.ru_stime);
    if (timed) {
        auto text = platform::readFile(peakFile);
        outcome.peakKiB = text ? std::atol(text->c_str()) : 0;
    }
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Words, numbers and a little noise: compresses about 3:1, like program files
// and their data tend to.
class Text {
  public:
    explicit Text(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::string make(std::size_t size) {
        static const char* const words[] = {"install", "update",  "folder",   "catalog",  "version",
                                            "program", "archive", "window",   "shortcut", "entry",
                                            "stream",  "buffer",  "checksum", "resource", "library"};
        std::string out;
        out.reserve(size + 32);
        while (out.size() < size) {
            std::uint32_t r = next();
            if (r % 8 == 0) {
                out += std::to_string(r % 1000000);
            } else if (r % 8 == 1) {
                for (int i = 0; i < 8; ++i)
                    out += static_cast<char>(next() & 0xFF);
            } else {
                out += words[r % (sizeof words / sizeof *words)];
            }
            out += (r & 0x100) ? ' ' : '\n';
        }
        out.resize(size);
        return out;
    }

  private:
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t state_;
};

bool makeSources(const std::string& work) {
    std::string root = work + "/src/app";
    if (platform::exists(platform::toPath(work + "/src/.complete"))) return true;
    (void)platform::removeAll(platform::toPath(work + "/src"));
    Text text(42);
    std::size_t average = totalSize / fileCount;
    for (int i = 0; i < fileCount; ++i) {
        std::string folder = root + "/part" + std::to_string(i % 40) + "/sub" + std::to_string(i % 7);
        if (!platform::createDirectories(platform::toPath(folder))) return false;
        // Sizes spread from a few KiB to about twice the average.
        std::size_t size = 2048 + (static_cast<std::size_t>(i) * 7919 % (2 * average - 2048));
        std::string name = folder + "/file" + std::to_string(i) + (i % 50 == 0 ? ".exe" : ".dat");
        if (!platform::writeFile(platform::toPath(name), text.make(size), i % 50 == 0 ? 0755 : 0644)) return false;
    }
    return static_cast<bool>(platform::writeFile(platform::toPath(work + "/src/.complete"), ""));
}

bool makeBig(const std::string& work) {
    std::string path = work + "/big/app/big.bin";
    if (platform::exists(platform::toPath(work + "/big/.complete"))) return true;
    if (!platform::createDirectories(platform::toPath(work + "/big/app"))) return false;
    auto file = platform::File::open(platform::toPath(path), platform::File::Mode::writeTruncate);
    if (!file) return false;
    // Repeats lie far beyond deflate's 32 KiB window, so this compresses like fresh text.
    std::string chunk = Text(7).make(4u << 20);
    for (std::uint64_t done = 0; done < bigSize; done += chunk.size())
        if (!file->write(chunk.data(), chunk.size())) return false;
    if (!file->close()) return false;
    return static_cast<bool>(platform::writeFile(platform::toPath(work + "/big/.complete"), ""));
}

bool makeArchives(const std::string& work, const std::string& from, const std::string& name, const char* level) {
    std::string zip = work + "/" + name + ".zip", tgz = work + "/" + name + ".tar.gz";
    if (!platform::exists(platform::toPath(zip)) &&
        !shell("cd '" + work + "/" + from + "' && zip -q -r -" + level + " '" + zip + ".part' app && mv '" + zip +
               ".part' '" + zip + "'"))
        return false;
    if (!platform::exists(platform::toPath(tgz)) &&
        !shell("tar -C '" + work + "/" + from + "' -cf - app | gzip -" + level + " > '" + tgz + ".part' && mv '" + tgz +
               ".part' '" + tgz + "'"))
        return false;
    return true;
}

struct Tool {
    const char* label;
    std::vector<std::string> (*command)(const std::string& self, const std::string& archive, const std::string& out);
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs of one unpacker: median wall and CPU time, the highest peak.
struct Runs {
    std::vector<double> walls, cpus;
    long peakKiB = 0;
    bool ok = true;

    void add(const Outcome& one) {
        ok = ok && one.ok;
        walls.push_back(one.seconds);
        cpus.push_back(one.cpuSeconds);
        peakKiB = std::max(peakKiB, one.peakKiB);
    }
    Outcome summary() const {
        if (!ok || walls.empty()) return {};
        return {median(walls), median(cpus), peakKiB, true};
    }
};

// One run into a fresh folder, with nothing of the previous run left to write.
Outcome once(const Tool& tool, const std::string& self, const std::string& archive, const std::string& out) {
    (void)platform::removeAll(platform::toPath(out));
    (void)platform::createDirectories(platform::toPath(out));
    shell("sync");
    Outcome one = run(tool.command(self, archive, out), out + ".peak");
    (void)platform::removeAll(platform::toPath(out));
    (void)platform::removeFile(platform::toPath(out + ".peak"));
    return one;
}

// The 1-, 5- and 15-minute load averages: the figures mean little without them.
std::string load() {
    auto text = platform::readFile("/proc/loadavg");
    if (!text) return "unknown";
    std::string line = *text;
    std::size_t cut = 0;
    for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields)
        cut = line.find(' ', cut + (fields ? 1 : 0));
    return line.substr(0, cut);
}

std::vector<std::string> ours(const std::string& self, const std::string& archive, const std::string& out) {
    return {self, "--extract", archive, out};
}
std::vector<std::string> unzipTool(const std::string&, const std::string& archive, const std::string& out) {
    return {"unzip", "-q", "-o", archive, "-d", out};
}
std::vector<std::string> bsdtarTool(const std::string&, const std::string& archive, const std::string& out) {
    return {"bsdtar", "-xf", archive, "-C", out};
}
std::vector<std::string> tarTool(const std::string&, const std::string& archive, const std::string& out) {
    return {"tar", "-xzf", archive, "-C", out};
}

// Runs every unpacker in turn, `runs` rounds, so that a change of load hits all alike.
void compare(const char* title, const std::string& self, const std::string& archive, const std::string& out,
             const std::vector<Tool>& others, int runs) {
    auto size = platform::statusOf(platform::toPath(archive));
    std::printf("\n%s (%s, %.1f MB), median of %d, load %s\n", title, archive.c_str(), size ? size->size / 1e6 : 0.0,
                runs, load().c_str());
    std::vector<Tool> tools{{"ours", ours}};
    tools.insert(tools.end(), others.begin(), others.end());
    std::vector<Runs> results(tools.size());
    for (int round = 0; round < runs; ++round)
        for (std::size_t t = 0; t < tools.size(); ++t)
            if (results[t].ok) results[t].add(once(tools[t], self, archive, out));

    Outcome mine = results[0].summary();
    if (!mine.ok) {
        std::printf("  our extraction failed\n");
        return;
    }
    std::printf("  %-10s wall %7.3f s  cpu %7.3f s  peak %6.1f MiB\n", "ours", mine.seconds, mine.cpuSeconds,
                mine.peakKiB / 1024.0);
    for (std::size_t t = 1; t < tools.size(); ++t) {
        Outcome theirs = results[t].summary();
        if (!theirs.ok) {
            std::printf("  %-10s failed or missing\n", tools[t].label);
            continue;
        }
        std::printf("  %-10s wall %7.3f s  cpu %7.3f s  peak %6.1f MiB  ours/%s: wall %.2f, cpu %.2f\n", tools[t].label,
                    theirs.seconds, theirs.cpuSeconds, theirs.peakKiB / 1024.0, tools[t].label,
                    mine.seconds / theirs.seconds, mine.cpuSeconds / theirs.cpuSeconds);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        auto done = archive::extract(argv[2], argv[3]);
        if (!done) std::fprintf(stderr, "%s\n", done.error().text().c_str());
        return done ? 0 : 1;
    }
    std::string work = argc > 1 ? argv[1] : "build/bench-data/extract";
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (runs < 1) runs = 1;
    auto self = platform::toUtf8(std::filesystem::absolute(argv[0]));
    (void)platform::createDirectories(platform::toPath(work));
    work = platform::toUtf8(std::filesystem::absolute(platform::toPath(work)));

    std::printf("preparing data in %s (kept for later runs)\n", work.c_str());
    std::fflush(stdout);
    if (!makeSources(work) || !makeArchives(work, "src", "files", "6") || !makeBig(work) ||
        !makeArchives(work, "big", "big", "1")) {
        std::fprintf(stderr, "could not prepare the benchmark data\n");
        return 1;
    }
    std::string out = work + "/out";
    compare("zip, ~3,000 files", self, work + "/files.zip", out, {{"unzip", unzipTool}, {"bsdtar", bsdtarTool}}, runs);
    compare("tar.gz, same files", self, work + "/files.tar.gz", out, {{"tar", tarTool}, {"bsdtar", bsdtarTool}}, runs);
    // One run of a 1 GiB entry on a busy machine says little: these get as many.
    compare("zip, one 1 GiB entry", self, work + "/big.zip", out, {{"unzip", unzipTool}}, runs);
    compare("tar.gz, one 1 GiB entry", self, work + "/big.tar.gz", out, {{"tar", tarTool}}, runs);
    std::printf("\nload at the end: %s (%u cores)\n", load().c_str(), std::thread::hardware_concurrency());
    std::printf("\npeak resident size target while unpacking a 1 GiB entry: below 16 MiB\n");
    return 0;
}
