// The store against nginx serving a folder that lorvex-catalog built, as a
// publisher would run it: compressed, conditional catalog fetches, and
// downloads that a proxy in front of nginx cuts or silences, resumed by
// nginx's range answers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "common/platform/process.hpp"
#include "job_fixture.hpp"
#include "tests/support/fault_proxy.hpp"
#include "tests/support/nginx.hpp"

#ifdef LORVEX_CATALOG_TOOL

using namespace std::chrono_literals;
using testing_support::FaultProxy;

namespace {

// A folder that the catalog tool publishes and nginx serves, with a proxy in
// front of nginx for the store to reach it through.
class Site {
  public:
    // EXPECT rather than ASSERT, because gtest's fatal assertions can't return from a constructor.
    // The folder must exist before the first archive(), which writes into it.
    Site() { EXPECT_TRUE(platform::createDirectories(platform::toPath(root.file("files")))); }

    // Writes an archive by a rename, as a publisher's upload would, with its
    // time `age` in the past (nginx names a file by its time and size).
    void archive(const std::string& name, const std::string& bytes, std::chrono::seconds age = 0s) {
        std::string path = root.file("files/" + name);
        ASSERT_TRUE(platform::replaceFile(platform::toPath(path), bytes, 0644));
        auto when = std::chrono::system_clock::now() - age;
        timespec times[2];
        // utimensat takes the access time and then the modification time. Both get whole seconds,
        // so the age passed in is what sets two versions of a file apart in time.
        times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // Writes catalog.json with these apps (id, name, archive) and builds index.json.
    void publish(const std::vector<std::array<std::string, 3>>& apps) {
        // The values go into the JSON as they are, with no escaping, so ids, names and archive
        // names must hold no quotes or backslashes. An archive "notes.zip" becomes
        // "files/notes.zip", the path where archive() put it, so write the archives before
        // publishing them.
        std::string source = R"({"desktop": [)";
        for (std::size_t i = 0; i < apps.size(); ++i) {
            if (i > 0) source += ", ";
            source += R"({"id": ")" + apps[i][0] + R"(", "name": ")" + apps[i][1] +
                      R"(", "version": "1.0", "files": {"windows": {"file": "files/)" + apps[i][2] + R"("}}})";
        }
        source += "]}";
        storetest::writeText(root.file("catalog.json"), source);
        auto built = platform::runCaptured(LORVEX_CATALOG_TOOL, {"build", root.path()}, platform::systemFolder());
        // The first check tells a tool that didn't run from one that ran and failed; only the
        // second case has output to show.
        ASSERT_TRUE(built.has_value());
        ASSERT_EQ(built->exitCode, 0) << built->output;
    }

    // Starts nginx on the folder and the proxy in front of it.
    void serve() {
        // The proxy comes second because it needs the port of a running nginx. Until this method
        // has run, both pointers are null, so call it before adding faults or asking for
        // exchanges.
        nginx = std::make_unique<testing_support::Nginx>(root.path());
        ASSERT_TRUE(nginx->running()) << nginx->problem();
        proxy = std::make_unique<FaultProxy>(nginx->port());
    }

    // The exchanges whose request named `path`.
    std::vector<FaultProxy::Exchange> exchanges(const std::string& path) const {
        std::vector<FaultProxy::Exchange> found;
        // The space after the path makes the match exact: "/index.json" doesn't count a request
        // for "/index.json?x" or "/index.json.gz".
        for (auto& exchange : proxy->exchanges())
            if (exchange.request.starts_with("GET " + path + " ")) found.push_back(exchange);
        return found;
    }

    // Members are destroyed in reverse order, so the proxy goes first, then nginx, and the folder
    // outlasts the server that reads it.
    storetest::TempDir root;
    std::unique_ptr<testing_support::Nginx> nginx;
    std::unique_ptr<FaultProxy> proxy;
};

// Looks for a whole header line, with the line ends on both sides: "Content-Length: 10" isn't
// found in "Content-Length: 100". The first line of a head has no line end before it, so it never
// matches; the tests check it with starts_with.
bool has(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Packs the program as the archive's single file, so that a test can compare the installed
// executable with the very bytes it passed in.
std::string zipOf(const std::string& program) {
    return archivetest::ZipBuilder().file("Notes.exe", program, 0755).build();
}

const std::string cutMessage = "The download of Notes stopped. Check the internet connection and try again.";

} // namespace

// Three fetches by one store show the three answers in turn: a full one, a 304 that keeps what the
// store has, and a full one after the folder was published anew. The proxy's record grows through
// the test, so the newest exchange is the last.
TEST(Nginx, TheCatalogComesCompressedThenIsConfirmedThenComesAgainOnceChanged) {
    Site site;
    site.archive("notes.zip", zipOf("notes"));
    site.archive("paint.zip", zipOf("paint"));
    site.publish({{"notes", "Notes", "notes.zip"}});
    site.serve();
    storetest::JobWorld world;
    // The base address is the proxy's, not nginx's; otherwise the exchanges would stay empty.
    auto shop = world.makeStore([&](store::Settings& s) { s.base = site.proxy->url("/"); });

    ASSERT_TRUE(shop->fetch());
    auto seen = site.exchanges("/index.json");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].responseHead.starts_with("HTTP/1.1 200 ")) << seen[0].responseHead;
    EXPECT_TRUE(has(seen[0].responseHead, "Content-Encoding: gzip")) << seen[0].responseHead;
    // The cache equals the plain file on disk, so the body was decompressed before it was saved.
    EXPECT_EQ(storetest::readText(world.config() + "/index-cache.json"),
              storetest::readText(site.root.file("index.json")));

    {
        // Both values are wound back so that the checks below can pass only if the second fetch
        // sets them again. The block ends the lock before that fetch begins.
        auto lock = storetest::locked(*shop);
        lock.online = false;
        lock.fetchedAt = std::chrono::sys_seconds(std::chrono::seconds(store::zeroTime));
    }
    ASSERT_TRUE(shop->fetch());
    seen = site.exchanges("/index.json");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].responseHead.starts_with("HTTP/1.1 304 ")) << seen[1].responseHead;
    store::State state = shop->state();
    EXPECT_TRUE(state.online);
    EXPECT_GT(state.fetchedAt, store::zeroTime);
    // A 304 carries no body, so this app comes from what the store already held.
    ASSERT_EQ(state.desktop.size(), 1u);

    // Another app makes another file (another size, so another ETag even within the same second).
    site.publish({{"notes", "Notes", "notes.zip"}, {"paint", "Paint", "paint.zip"}});
    // nginx needs no restart, since it reads the rebuilt index from the same folder.
    ASSERT_TRUE(shop->fetch());
    seen = site.exchanges("/index.json");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[2].responseHead.starts_with("HTTP/1.1 200 ")) << seen[2].responseHead;
    EXPECT_TRUE(has(seen[2].responseHead, "Content-Encoding: gzip")) << seen[2].responseHead;
    EXPECT_EQ(shop->state().desktop.size(), 2u);
}

TEST(Nginx, ADownloadCutAt90PercentGoesOnWithARangeAndInstalls) {
    const std::string program = archivetest::sampleText(600000, 11);
    const std::string zip = zipOf(program);
    Site site;
    site.archive("notes.zip", zip);
    site.publish({{"notes", "Notes", "notes.zip"}});
    site.serve();
    // Multiplying first matters in whole numbers, as 9 / 10 alone is 0. For an archive of 1001
    // bytes this gives 9009 / 10 = 900.
    const std::size_t cutAt = zip.size() * 9 / 10;
    // One fault is queued, so it cuts the first answer and leaves the second request alone.
    site.proxy->add({"/files/notes.zip", cutAt, FaultProxy::never, {}});
    storetest::JobWorld world;
    auto shop = world.makeStore([&](store::Settings& s) { s.base = site.proxy->url("/"); });
    ASSERT_TRUE(shop->fetch());
    ASSERT_TRUE(shop->start("notes"));
    store::Job job = storetest::finished(*shop, "notes");
    EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
    auto record = shop->record("notes");
    ASSERT_TRUE(record);
    // Compared inside EXPECT_TRUE so that a failure doesn't print both programs in full.
    EXPECT_TRUE(storetest::readText(record->Exec) == program);

    auto seen = site.exchanges("/files/notes.zip");
    ASSERT_EQ(seen.size(), 2u);
    // Bytes 0 to cutAt - 1 have arrived, so the first missing one is cutAt itself. With 1001 bytes
    // cut at 900, the request says "bytes=900-" and the answer holds the last 101.
    EXPECT_TRUE(has(seen[1].request, "Range: bytes=" + std::to_string(cutAt) + "-")) << seen[1].request;
    // The opening quote right after the name shows that the validator is a strong ETag, not a date
    // or a weak one beginning with W/.
    EXPECT_NE(seen[1].request.find("\r\nIf-Range: \""), std::string::npos) << seen[1].request;
    EXPECT_TRUE(seen[1].responseHead.starts_with("HTTP/1.1 206 ")) << seen[1].responseHead;
    EXPECT_TRUE(has(seen[1].responseHead, "Content-Length: " + std::to_string(zip.size() - cutAt)));
}

TEST(Nginx, AResumeOfAChangedFileStartsOverAndInstallsItOnlyIfItsChecksumMatches) {
    const std::string oldProgram = archivetest::sampleText(500000, 12);
    const std::string newProgram = archivetest::sampleText(520000, 13);
    const std::string oldZip = zipOf(oldProgram);
    const std::string newZip = zipOf(newProgram);
    // Both passes send the same bytes, first part of the old archive and then the whole new one.
    // Only the checksum in the catalog differs, and it alone decides the outcome.
    for (bool catalogNamesNew : {true, false}) {
        SCOPED_TRACE(catalogNamesNew ? "the catalog names the new file" : "the catalog names the old file");
        Site site;
        // The catalog is built from the file it names; the server starts with the old one.
        site.archive("notes.zip", catalogNamesNew ? newZip : oldZip);
        site.publish({{"notes", "Notes", "notes.zip"}});
        // Put in place after publish(), so the index keeps the checksum of the file it was built
        // from. The age of 100 seconds gives the old file another time, and so another ETag, than
        // the new one written during the download.
        site.archive("notes.zip", oldZip, 100s);
        site.serve();
        site.proxy->add({"/files/notes.zip", oldZip.size() * 9 / 10, FaultProxy::never, {}});
        // The faults are used in the order they were added. This second one neither cuts nor
        // silences: its action swaps in the new archive when the resuming request comes, before
        // nginx answers it.
        site.proxy->add(
            {"/files/notes.zip", FaultProxy::never, FaultProxy::never, [&] { site.archive("notes.zip", newZip); }});
        storetest::JobWorld world;
        auto shop = world.makeStore([&](store::Settings& s) { s.base = site.proxy->url("/"); });
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");

        auto seen = site.exchanges("/files/notes.zip");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_NE(seen[1].request.find("\r\nIf-Range: "), std::string::npos) << seen[1].request;
        // The ETag in If-Range is the old file's, so nginx ignores the range and sends the whole
        // new file. A 206 here would join the end of the new archive to the start of the old one.
        EXPECT_TRUE(seen[1].responseHead.starts_with("HTTP/1.1 200 ")) << seen[1].responseHead;
        if (catalogNamesNew) {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            auto record = shop->record("notes");
            ASSERT_TRUE(record);
            EXPECT_TRUE(storetest::readText(record->Exec) == newProgram);
        } else {
            EXPECT_EQ(job.Error, "The download of Notes was damaged (checksum didn't match). Please try again.");
            EXPECT_FALSE(shop->record("notes"));
        }
        // Holds for both passes: neither an install nor a failed checksum leaves a file among the
        // downloads.
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
    }
}

// One silence is survived by a resume, while silence in every answer uses up the attempts and ends
// the job with the same message as a cut connection.
TEST(Nginx, ASilentServerIsLeftAfterTheStallTimeAndTheJobGoesOnOrEnds) {
    const std::string program = archivetest::sampleText(400000, 14);
    const std::string zip = zipOf(program);
    for (bool everyTime : {false, true}) {
        SCOPED_TRACE(everyTime ? "silent every time" : "silent once");
        Site site;
        site.archive("notes.zip", zip);
        site.publish({{"notes", "Notes", "notes.zip"}});
        site.serve();
        // Each answer falls silent after a tenth of the file: five attempts end halfway.
        for (int i = 0; i < (everyTime ? 5 : 1); ++i)
            site.proxy->add({"/files/notes.zip", FaultProxy::never, zip.size() / 10, {}});
        storetest::JobWorld world;
        auto shop = world.makeStore([&](store::Settings& s) {
            s.base = site.proxy->url("/");
            // A short limit keeps the test quick: the pass with five silent answers waits it out
            // five times, about 2.5 seconds.
            s.stallTimeout = 500ms;
        });
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");
        auto seen = site.exchanges("/files/notes.zip");
        if (everyTime) {
            EXPECT_EQ(job.Error, cutMessage);
            // The job gives up after the fifth attempt even though each one brought more bytes.
            // For an archive of 1000 bytes they end at 100, 200, 300, 400 and 500.
            EXPECT_EQ(seen.size(), 5u);
        } else {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            ASSERT_EQ(seen.size(), 2u);
            // A 206 shows that the bytes received before the silence were kept.
            EXPECT_TRUE(seen[1].responseHead.starts_with("HTTP/1.1 206 ")) << seen[1].responseHead;
        }
    }
}

#endif
