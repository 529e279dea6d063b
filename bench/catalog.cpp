// Catalog and state costs, best and median of a number of runs:
//   bench_catalog [work folder] [runs]
// makes an 8 MiB catalog of about 20,000 desktop apps (kept in the work
// folder), then times
//   - decoding it into an Index (what fetch does with every catalog),
//   - a whole fetch of it from `lorvex-catalog serve` on 127.0.0.1, by a
//     store without keys and by one with a publisher key (which also fetches
//     index.json.sig and checks the signature over the 8 MiB), and the
//     signature check alone,
//   - building and encoding the state for 1,000 desktop apps with none
//     installed (each costs a record lookup, a status query and a detection),
//   - Python's json.loads of the same file, for comparison.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/signature.hpp"
#include "common/platform/system.hpp"
#include "lorvex-desktop/store/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t catalogBytes = 8u << 20;

// A catalog entry much like a real one, with a long description.
void writeEntry(common::json::Writer& out, int i) {
    std::string id = "app-" + std::to_string(i);
    out.beginObject();
    out.field("id", id);
    out.field("name", "Example App " + std::to_string(i));
    out.field("description", "A small example program for measuring how long the catalog takes to read, with a "
                             "description of a real entry's length & <markup>.");
    out.field("version", std::to_string(i % 7) + "." + std::to_string(i % 13) + "." + std::to_string(i % 29));
    if (i % 3 == 0) out.field("changes", "Fixes and small improvements.");
    out.field("icon", "icons/" + id + ".png");
    out.field("updated", "2026-11-02");
    out.key("files").beginObject();
    out.key("windows").beginObject();
    out.field("file", "files/" + id + "-1.0.0.zip");
    out.field("size", static_cast<std::int64_t>(1000000 + i));
    out.field("sha256", std::string(64, "0123456789abcdef"[i % 16]));
    out.endObject();
    out.endObject();
    out.endObject();
}

std::string makeCatalog(int& entries) {
    common::json::Writer out;
    out.beginObject();
    out.field("published", "2026-11-02T10:00:00Z");
    out.key("desktop").beginArray();
    entries = 0;
    while (out.text().size() < catalogBytes - 1024)
        writeEntry(out, entries++);
    out.endArray();
    out.key("apps").beginArray().endArray();
    out.endObject();
    return out.take();
}

struct Figures {
    double best = 0;
    double median = 0;
};

template <class Work> Figures measure(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

Figures python(const std::string& path, int runs) {
    std::string command = "python3 -c 'import json,sys,time\n"
                          "data=open(sys.argv[1],\"rb\").read()\n"
                          "for _ in range(int(sys.argv[2])):\n"
                          "  t=time.perf_counter(); json.loads(data); print((time.perf_counter()-t)*1000)' " +
                          path + " " + std::to_string(runs);
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<double> times;
    if (pipe != nullptr) {
        double ms = 0;
        while (std::fscanf(pipe, "%lf", &ms) == 1)
            times.push_back(ms);
        pclose(pipe);
    }
    if (times.empty()) return {-1, -1};
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

extern "C" char** environ;

// `lorvex-catalog ARGS...`: its exit status, and with `firstLine` set it is
// left running once it printed its first line (the serving address), which
// goes there; `pid` then names it.
int runTool(std::vector<std::string> args, std::string* firstLine = nullptr, pid_t* pid = nullptr) {
    args.insert(args.begin(), LORVEX_CATALOG_TOOL);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int ends[2];
    if (pipe(ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    pid_t child = -1;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    FILE* out = fdopen(ends[0], "r");
    char line[512] = {};
    bool read = out != nullptr && std::fgets(line, sizeof line, out) != nullptr;
    if (out != nullptr) std::fclose(out);
    if (spawned != 0) return -1;
    if (firstLine) {
        *firstLine = read ? std::string(line) : "";
        *pid = child;
        return 0;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The cost of trust: a whole fetch with and without a publisher key.
void signedFetch(const std::string& work, const std::string& text, int runs) {
    std::string privateKey = platform::joinPath({work, "bench.pem"}), publicKey = privateKey + ".pub";
    (void)platform::removeFile(platform::toPath(privateKey));
    (void)platform::removeFile(platform::toPath(publicKey));
    if (runTool({"keygen", privateKey, publicKey}) != 0 || runTool({"sign", work, privateKey}) != 0) {
        std::fprintf(stderr, "cannot make a key and sign %s\n", work.c_str());
        return;
    }
    std::string line;
    pid_t server = -1;
    if (runTool({"serve", work}, &line, &server) != 0 || line.find(" at ") == std::string::npos) {
        std::fprintf(stderr, "cannot serve %s\n", work.c_str());
        return;
    }
    std::string base = line.substr(line.find(" at ") + 4);
    base.erase(base.find_last_not_of("\r\n") + 1);
    auto keys = platform::readPublicKeys(*platform::readFile(platform::toPath(publicKey)));
    auto signature = platform::readSignature(*platform::readFile(platform::toPath(work + "/index.json.sig")));
    if (!keys || !signature) return;

    // The two stores fetch in turns, so that other work on the machine weighs
    // on both alike.
    auto makeShop = [&](std::vector<platform::PublicKey> catalogKeys) -> std::unique_ptr<store::Store> {
        auto config = platform::makeTempDirectory("lorvex-bench-");
        if (!config) return nullptr;
        store::Settings settings;
        settings.base = base;
        settings.dir = platform::toUtf8(*config);
        settings.version = "1.0.0";
        settings.catalogKeys = std::move(catalogKeys);
        auto shop = store::openStore(settings);
        // Once before: connections, caches, the first read of the store's cache.
        if (!shop || !(*shop)->fetch()) return nullptr;
        return std::move(*shop);
    };
    auto plainShop = makeShop({});
    auto trustedShop = makeShop(*keys);
    if (!plainShop || !trustedShop) {
        std::fprintf(stderr, "cannot fetch from %s\n", base.c_str());
        return;
    }
    std::vector<double> plainTimes, trustedTimes;
    auto timeFetch = [](store::Store& shop, std::vector<double>& times) {
        auto start = Clock::now();
        if (!shop.fetch()) std::abort();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int i = 0; i < 2 * runs; ++i) {
        timeFetch(*plainShop, plainTimes);
        timeFetch(*trustedShop, trustedTimes);
    }
    auto figures = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return Figures{times.front(), times[times.size() / 2]};
    };
    Figures plain = figures(plainTimes), trusted = figures(trustedTimes);
    (void)platform::removeAll(platform::toPath(plainShop->dir));
    (void)platform::removeAll(platform::toPath(trustedShop->dir));
    Figures check = measure(runs, [&] {
        if (!platform::verifySignature(*keys, text, *signature)) std::abort();
    });
    std::printf("fetch 8 MiB catalog, no keys:     best %7.2f ms  median %7.2f ms\n", plain.best, plain.median);
    std::printf(
        "fetch 8 MiB catalog, signed:      best %7.2f ms  median %7.2f ms  (%+.1f %% best, %+.1f %% median; < 5 %%)\n",
        trusted.best, trusted.median, (trusted.best / plain.best - 1) * 100, (trusted.median / plain.median - 1) * 100);
    std::printf("signature check alone, 8 MiB:     best %7.2f ms  median %7.2f ms\n", check.best, check.median);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    std::string work = argc > 1 ? argv[1] : "build/bench-data/catalog";
    int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    if (runs < 1) runs = 1;
    (void)platform::createDirectories(platform::toPath(work));
    std::string path = platform::joinPath({work, "index.json"});

    int entries = 0;
    std::string text = makeCatalog(entries);
    if (!platform::writeFile(platform::toPath(path), text)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("catalog: %s, %zu bytes, %d desktop apps\n", path.c_str(), text.size(), entries);

    store::Index decoded;
    Figures parse = measure(runs, [&] {
        auto index = catalog::decodeIndex(text);
        if (!index) std::abort();
        decoded = std::move(*index);
    });
    std::printf("decode 8 MiB catalog:            best %7.2f ms  median %7.2f ms  (target < 60 ms)\n", parse.best,
                parse.median);

    signedFetch(work, text, runs);

    Figures py = python(path, runs);
    std::printf("python3 json.loads, same file:   best %7.2f ms  median %7.2f ms  (ours / python: %.2f)\n", py.best,
                py.median, py.best > 0 ? parse.best / py.best : 0.0);

    // 1,000 apps, none installed: an empty programs folder and no records.
    auto programs = platform::makeTempDirectory("lorvex-bench-");
    if (!programs) return 1;
    platform::setEnv("LOCALAPPDATA", platform::toUtf8(*programs));
    // The state's store takes the first 1,000 apps from its offline copy: the
    // base names a port where nothing listens, so the fetch fails at once.
    common::json::Writer cache;
    cache.beginObject().key("desktop").beginArray();
    for (std::size_t i = 0; i < 1000 && i < decoded.Desktop.size(); ++i) {
        const catalog::DesktopApp& app = decoded.Desktop[i];
        cache.beginObject();
        catalog::writeDesktopFields(cache, app);
        cache.key("files").beginObject();
        for (const auto& [platformKey, file] : app.Files) {
            cache.key(platformKey).beginObject();
            cache.field("file", file.File).field("size", file.Size).field("sha256", file.SHA256);
            cache.field("exec", file.Exec).endObject();
        }
        cache.endObject().endObject();
    }
    cache.endArray().endObject();
    (void)platform::writeFile(platform::toPath(platform::joinPath({platform::toUtf8(*programs), "index-cache.json"})),
                              cache.text());
    store::Settings settings;
    settings.base = "http://127.0.0.1:9/";
    settings.dir = platform::toUtf8(*programs);
    settings.version = "1.0.0";
    auto shop = store::openStore(settings);
    if (!shop) return 1;
    (void)(*shop)->fetch();
    std::size_t stateBytes = 0;
    Figures view = measure(runs, [&] { stateBytes = store::encodeState((*shop)->state()).size(); });
    std::printf("state for 1,000 apps (%zu bytes): best %7.2f ms  median %7.2f ms  (target < 25 ms)\n", stateBytes,
                view.best, view.median);
    (void)platform::removeAll(*programs);
    return 0;
}
