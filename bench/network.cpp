// What the store costs the network, against nginx (Debian's nginx-light)
// with a counting proxy in front of it, as a publisher would serve:
//   bench_network [work folder] [runs]
//   - bytes on the wire (request and response, HTTP only) per client per
//     refresh of an 8 MiB catalog: unchanged (a 304) and changed (the new
//     catalog compressed), against the old unconditional, uncompressed fetch;
//   - a 200 MB download cut at 50 % and at 90 %: bytes sent against the
//     file's size, and the time to the whole file against an uncut download
//     (the real pause before the second attempt, 1 s, included). Median of
//     `runs`.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/json.hpp"
#include "common/platform/files.hpp"
#include "common/platform/http_client.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "lorvex-desktop/store/store.hpp"
#include "tests/support/archive_builder.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tests/support/nginx.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FaultProxy;

// makeCatalog stops just short of this size, and main passes one byte more as the body limit of
// its plain GET, so the uncompressed catalog fits.
constexpr std::size_t catalogBytes = 8u << 20;
constexpr std::size_t archiveBytes = 200'000'000;

// Each value is padded to 16 digits, leading zeros kept, so the result is 64 digits long, as a
// SHA-256 checksum is; the 65th byte of the buffer holds the terminator.
std::string hex(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    char text[65];
    std::snprintf(text, sizeof text, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b), static_cast<unsigned long long>(c),
                  static_cast<unsigned long long>(d));
    return text;
}

// An 8 MiB catalog whose entries differ as real ones do: their own words in
// the description, a checksum that is random hexadecimal. `edition` changes
// one entry's version, as a publisher's update would.
std::string makeCatalog(int edition) {
    // The fixed seed makes both editions draw the same words, sizes and checksums. Without it the
    // second catalog would differ everywhere, and the "changed" figure would no longer be that of
    // a small update.
    std::mt19937_64 random(42);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        int length = 2 + static_cast<int>(random() % 9);
        for (int j = 0; j < length; ++j)
            word += static_cast<char>('a' + random() % 26);
        words.push_back(word);
    }
    // Common words often, rare words seldom.
    std::vector<double> weights;
    // The first word weighs 1, the second 1/2 and the last 1/3000; the distribution scales the
    // weights itself, so they need not add up to 1.
    for (std::size_t i = 0; i < words.size(); ++i)
        weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());

    common::json::Writer out(common::json::Writer::Style::indented);
    out.beginObject().key("desktop").beginArray();
    // The margin of 2048 bytes leaves room for the last entry and the closing brackets: a
    // description has at most 44 words of up to 10 letters, so one entry cannot carry the text
    // past catalogBytes.
    for (int i = 0; out.text().size() < catalogBytes - 2048; ++i) {
        std::string id = "app-" + std::to_string(i);
        std::string description;
        // The word count is drawn once, in the loop's initializer, and lies between 15 and 44.
        for (int w = 0, n = 15 + static_cast<int>(random() % 30); w < n; ++w)
            description += (w ? " " : "") + words[pick(random)];
        out.beginObject();
        out.field("id", id).field("name", "App " + words[pick(random)] + " " + std::to_string(i));
        out.field("description", description);
        std::string version = std::to_string(1 + i % 5) + "." + std::to_string(i % 11) + ".0";
        if (i == 7) version += "." + std::to_string(edition);
        out.field("version", version).field("updated", "2026-11-0" + std::to_string(1 + i % 9));
        out.key("files").beginObject().key("windows").beginObject();
        out.field("file", "files/" + id + "-" + version + ".zip");
        out.field("size", static_cast<std::int64_t>(100000 + random() % 90000000));
        out.field("sha256", hex(random(), random(), random(), random()));
        out.endObject().endObject().endObject();
    }
    out.endArray().key("apps").beginArray().endArray().endObject();
    return out.take() + "\n";
}

std::string gzipped(const std::string& text) {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own
    // format, as a .gz file needs.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // The bound is asked for after deflateInit2, since it depends on those settings. A buffer of
    // that size lets the single Z_FINISH call below write the whole stream, so no loop is needed.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // avail_out now counts the unused bytes at the end, which are cut off.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// index.json and index.json.gz, as lorvex-catalog build writes them, with a
// time of `stamp` seconds (nginx names a version by time and size).
void publish(const std::string& folder, const std::string& text, long stamp) {
    for (auto [name, data] : {std::pair{"index.json.gz", gzipped(text)}, std::pair{"index.json", text}}) {
        std::string path = platform::joinPath({folder, name});
        (void)platform::replaceFile(platform::toPath(path), data, 0644);
        // Set after the write, which would leave the current time. Editions 1 and 2 of index.json
        // are equally long, so only the time tells them apart for nginx: each publish needs a
        // stamp of its own, or the store could be told that nothing changed.
        timespec times[2] = {{stamp, 0}, {stamp, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

std::uint64_t wire(const FaultProxy::Exchange& e) { return e.toServer + e.toClient; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: of 4 values, the third. The
    // list must not be empty, which main ensures by making at least one run.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // The whole folder is deleted before the bench starts and again at its end, so it must not
    // hold anything worth keeping.
    std::string work = argc > 1 ? argv[1] : "build/bench-data/network";
    // Text that is not a number gives 0 from atoi, which is raised to one run.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string site = platform::joinPath({work, "site"});
    std::string files = platform::joinPath({site, "files"});
    std::string config = platform::joinPath({work, "config"});
    (void)platform::removeAll(platform::toPath(work));
    (void)platform::createDirectories(platform::toPath(files));
    (void)platform::createDirectories(platform::toPath(config), 0700);

    // ---- the catalog ----
    std::string first = makeCatalog(1);
    std::string second = makeCatalog(2);
    // The three publishes use now - 100, now - 50 and now, so that each version has a later time
    // than the one before, however quickly they follow each other.
    long now = static_cast<long>(std::time(nullptr));
    publish(site, first, now - 100);

    std::string zip;
    {
        // Bytes that do not compress, as a real archive's.
        std::mt19937_64 random(7);
        std::string noise(archiveBytes, '\0');
        // Fills eight bytes per step; archiveBytes is a multiple of 8, so no zero bytes are left
        // at the end.
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            std::uint64_t value = random();
            std::memcpy(noise.data() + i, &value, 8);
        }
        zip = archivetest::ZipBuilder().stored("Big.exe", noise, 0755).build();
    }
    (void)platform::replaceFile(platform::toPath(platform::joinPath({files, "big.zip"})), zip, 0644);

    // The server comes up before the proxy, which needs its port. Being declared first, it is also
    // destroyed after the proxy and the store.
    testing_support::Nginx nginx(site);
    if (!nginx.running()) {
        std::fprintf(stderr, "%s\n", nginx.problem().c_str());
        return 1;
    }
    FaultProxy proxy(nginx.port());

    // The installs go to a programs folder, launchers and entries of the
    // bench's own, never the user's.
    platform::setEnv("LOCALAPPDATA", platform::joinPath({work, "Local"}));
    platform::setEnv("XDG_DESKTOP_DIR", platform::joinPath({work, "Desktop"}));

    store::Settings settings;
    // The store knows only the proxy's address, so its catalog and download requests are counted
    // there.
    settings.base = proxy.url("/");
    settings.dir = config;
    settings.version = "1.0.0";
    settings.downloads = platform::joinPath({work, "downloads"});
    settings.program = platform::joinPath({work, "Lorvex.exe"});
    auto opened = store::openStore(settings);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    auto& shop = **opened;

    // Searches from the newest exchange back. The space after the path matters: it keeps out the
    // plain request with ?ts=1 and files whose names merely begin with index.json.
    auto lastCatalog = [&] {
        auto all = proxy.exchanges();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->request.starts_with("GET /index.json ")) return *it;
        return FaultProxy::Exchange{};
    };

    // What the store did before: the whole catalog, uncompressed, every time.
    platform::HttpRequest plain;
    plain.url = proxy.url("/index.json?ts=1");
    if (!platform::httpGet(plain, catalogBytes + 1)) return 1;
    // Read before the store makes a request, while the last exchange is still the plain one.
    std::uint64_t before = wire(proxy.exchanges().back());

    // The order of these steps gives each figure its meaning: the config folder starts empty, so
    // the first fetch has no earlier copy; the second finds the same files; the third comes after
    // the new edition is published. Each figure is read before the next fetch adds a newer
    // exchange.
    if (!shop.fetch()) return 1;
    std::uint64_t cold = wire(lastCatalog());
    if (!shop.fetch()) return 1;
    std::uint64_t unchanged = wire(lastCatalog());
    publish(site, second, now - 50);
    if (!shop.fetch()) return 1;
    std::uint64_t changed = wire(lastCatalog());

    std::printf("catalog: %zu bytes (index.json), %zu compressed (index.json.gz)\n", first.size(),
                gzipped(first).size());
    std::printf("  bytes on the wire per refresh, request and response:\n");
    std::printf("    before (unconditional, uncompressed): %10llu\n", static_cast<unsigned long long>(before));
    std::printf("    first fetch (200, gzip):              %10llu\n", static_cast<unsigned long long>(cold));
    std::printf("    unchanged (304):                      %10llu   target <= 1024: %s\n",
                static_cast<unsigned long long>(unchanged), unchanged <= 1024 ? "met" : "MISSED");
    // Compressed traffic is set against the uncompressed size: for a catalog of about 8,386,600
    // bytes the limit is near 1,677,300.
    std::printf("    changed (200, gzip):                  %10llu   %.3f of the body, target <= 0.200: %s\n",
                static_cast<unsigned long long>(changed), static_cast<double>(changed) / second.size(),
                static_cast<double>(changed) <= second.size() / 5.0 ? "met" : "MISSED");

    // ---- the download ----
    common::json::Writer catalog;
    // This catalog replaces the large one and lists a single app, with the size and checksum of
    // the archive written above, which the job's check needs to match.
    catalog.beginObject().key("desktop").beginArray().beginObject();
    catalog.field("id", "big").field("name", "Big").field("version", "1.0");
    catalog.key("files").beginObject().key("windows").beginObject();
    catalog.field("file", "files/big.zip").field("size", static_cast<std::int64_t>(zip.size()));
    platform::Sha256 digest;
    digest.update(zip.data(), zip.size());
    catalog.field("sha256", digest.hexDigest());
    catalog.endObject().endObject().endObject().endArray().endObject();
    publish(site, catalog.text(), now);
    if (!shop.fetch()) return 1;

    std::printf("download: %zu bytes, median of %d\n", zip.size(), runs);
    double uncut = 0;
    // The uncut pass must stay first: it sets `uncut`, which the two others subtract from their
    // times.
    for (double cutAt : {0.0, 0.5, 0.9}) {
        std::vector<double> seconds;
        std::vector<double> ratios;
        for (int run = 0; run < runs; ++run) {
            // The proxy's list keeps growing, so this count marks where the run's own exchanges
            // begin.
            std::size_t already = proxy.exchanges().size();
            // A cut is added anew for each run, at that share of the archive's bytes: for 0.5, a
            // little over 100,000,000.
            if (cutAt > 0)
                proxy.add({"/files/big.zip", static_cast<std::size_t>(zip.size() * cutAt), FaultProxy::never, {}});
            auto start = Clock::now();
            if (!shop.start("big")) return 1;
            // The download is whole once the job checks it.
            for (;;) {
                auto job = shop.job("big");
                // Reconnecting still counts as downloading, so the pause and the second attempt
                // are part of the time. A failed job leaves the loop too, as its phase is neither
                // of the two.
                if (job && job->Phase != store::JobPhase::download && job->Phase != store::JobPhase::reconnect) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // Waits out the rest of the job, untimed, so that the next run does not start while
            // this one is still at work. A failure is printed, but its figures still enter the
            // medians.
            for (;;) {
                auto job = shop.job("big");
                if (job && job->finished()) {
                    if (job->Phase != store::JobPhase::done) std::fprintf(stderr, "job: %s\n", job->Error.c_str());
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Adds up what the attempts of this run sent to the client, requests left out.
            // Resuming after a cut at 50 % gives about 1.0 times the file; starting over would
            // give about 1.5.
            std::uint64_t sent = 0;
            auto all = proxy.exchanges();
            for (std::size_t i = already; i < all.size(); ++i)
                if (all[i].request.starts_with("GET /files/big.zip ")) sent += all[i].toClient;
            ratios.push_back(static_cast<double>(sent) / static_cast<double>(zip.size()));
        }
        double time = median(seconds);
        double ratio = median(ratios);
        if (cutAt == 0) uncut = time;
        std::printf("  %-10s bytes sent %.4f x the file (target <= 1.1: %s), %.2f s",
                    cutAt == 0     ? "uncut"
                    : cutAt == 0.5 ? "cut at 50%"
                                   : "cut at 90%",
                    ratio, ratio <= 1.1 ? "met" : "MISSED", time);
        // Starting over sends the part before the cut and then the whole file: cut at 90 %, that
        // is 0.9 + 1 = 1.9 times the file.
        if (cutAt > 0) std::printf(" = uncut + %.2f s (before: %.4f x, the whole file again)", time - uncut, 1 + cutAt);
        std::printf("\n");
    }
    (void)platform::removeAll(platform::toPath(work));
    // A missed target is only printed; the exit status stays 0.
    return 0;
}
