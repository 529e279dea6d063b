// Downloads against a catalog server that misbehaves on purpose: every
// failure ends the job with its exact message and leaves no file behind; a
// good archive is verified while it streams and deleted once installed.

#include "job_fixture.hpp"

using namespace std::chrono_literals;

namespace {

std::string notesZip() {
    return archivetest::ZipBuilder()
        .file("Notes.exe", archivetest::sampleText(300000, 7), 0755)
        .file("readme.txt", "hi")
        .build();
}

} // namespace

TEST(Download, FailuresEndTheJobWithTheirMessageAndLeaveNothing) {
    const std::string bytes = notesZip();
    const std::string digest = storetest::sha256(bytes);
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    testserver::Reply notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    testserver::Reply cut = testserver::ok(bytes);
    cut.cutAt = bytes.size() / 2;
    testserver::Reply unannounced = testserver::ok(bytes);
    unannounced.sendLength = false;

    struct Case {
        const char* label;
        testserver::Reply reply;
        std::string sha256;
        std::int64_t size;
        std::string file = "notes.zip";
        std::string error = ""; // empty: the install succeeds
        bool reachesServer = true;
        std::int64_t total = -2; // the job's total at its end, when checked
    };
    std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::vector<Case> cases = {
        {"404", notFound, digest, size, "notes.zip", "Couldn't download Notes (server said 404 Not Found)"},
        {"cut halfway", cut, digest, size, "notes.zip",
         "The download of Notes stopped. Check the internet connection and try again."},
        {"wrong checksum", testserver::ok(bytes), std::string(64, 'a'), size, "notes.zip",
         "The download of Notes was damaged (checksum didn't match). Please try again."},
        {"not hexadecimal", testserver::ok(bytes), std::string(64, 'z'), size, "notes.zip",
         "The download of Notes was damaged (checksum didn't match). Please try again."},
        {"63 characters", testserver::ok(bytes), digest.substr(1), size, "notes.zip",
         "the app list has no checksum for this file, so it can't be checked safely", false},
        {"65 characters", testserver::ok(bytes), digest + "0", size, "notes.zip",
         "the app list has no checksum for this file, so it can't be checked safely", false},
        {"another host", testserver::ok(bytes), digest, size, "http://example.com/notes.zip",
         "bad file address in the app list", false},
        {"uppercase checksum", testserver::ok(bytes), upper, size},
        {"no size anywhere", unannounced, digest, 0, "notes.zip", "", true, -1},
        {"size from the server", testserver::ok(bytes), digest, 0, "notes.zip", "", true, size},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        storetest::JobWorld world;
        world.server.file("notes.zip", c.reply);
        world.server.catalog({{"notes", "Notes", "1.0", c.file, c.size, c.sha256}});
        auto shop = world.makeStore();
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");

        if (c.error.empty()) {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            EXPECT_EQ(job.Done, size);
        } else {
            EXPECT_EQ(job.Phase, store::JobPhase::error);
            EXPECT_EQ(job.Error, c.error);
            EXPECT_FALSE(shop->record("notes"));
        }
        if (c.total != -2) {
            EXPECT_EQ(job.Total, c.total);
        }
        EXPECT_EQ(world.server.fileRequests(), c.reachesServer ? 1u : 0u);
        // No archive survives its job; a download refused before any traffic makes no folder at all.
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
        if (!c.reachesServer) {
            EXPECT_FALSE(platform::exists(platform::toPath(world.downloads())));
        }
    }
}

TEST(Download, NoServerListening) {
    storetest::JobWorld world;
    std::string bytes = notesZip();
    // A port that was just free: nothing answers there.
    std::string gone;
    {
        testserver::Server closed([](const testserver::Seen&) { return testserver::ok(""); });
        gone = closed.url("/notes.zip");
    }
    // An absolute address must keep the base's host and port, so the base moves to the closed server.
    auto shop = world.makeStore([&](store::Settings& s) { s.base = gone.substr(0, gone.rfind('/') + 1); });
    {
        auto fields = storetest::locked(*shop);
        fields.index.Desktop = {
            {"notes", "Notes", "", "1.0", "", "", "", {{"windows", {"notes.zip", 10, storetest::sha256(bytes), ""}}}}};
    }
    ASSERT_TRUE(shop->start("notes"));
    store::Job job = storetest::finished(*shop, "notes");
    EXPECT_EQ(job.Error, "Couldn't download Notes. Check the internet connection.");
    EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
}

TEST(Download, TheArchiveIsNamedByIdVersionAndKind) {
    // The name only names the file: a tar.gz is found by its first bytes
    // whatever it is called, and a suffix the rule does not know gives ".zip".
    std::string tgz = archivetest::gzip(archivetest::TarBuilder().file("Paint/Paint.exe", "paint", 0755).build());
    struct Case {
        std::string file, id, version, expected;
    };
    std::vector<Case> cases = {
        {"p.tgz", "paint", "2.0", "paint-2.0.tar.gz"},    {"p.tar.gz", "paint", "2.0", "paint-2.0.tar.gz"},
        {"p.TGZ", "paint", "2.0", "paint-2.0.zip"},       {"p.tar", "paint", "2.0", "paint-2.0.zip"},
        {"p.tgz", "my-paint", "", "my-paint-app.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        storetest::JobWorld world;
        auto held = std::make_shared<testserver::Gate>();
        testserver::Reply reply = testserver::ok(tgz);
        reply.stallAt = tgz.size() - 1;
        reply.gate = held;
        world.server.file(c.file, reply);
        world.server.catalog({{c.id, "Paint", c.version, c.file, 0, storetest::sha256(tgz)}});
        auto shop = world.makeStore();
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start(c.id));
        EXPECT_TRUE(storetest::eventually([&] { return !storetest::names(world.downloads()).empty(); }));
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{c.expected});
        held->open();
        store::Job job = storetest::finished(*shop, c.id);
        EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
    }
}
