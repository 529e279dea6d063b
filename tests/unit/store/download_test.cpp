// Downloads against a catalog server that misbehaves on purpose: every
// failure ends the job with its exact message and leaves no file behind; a
// good archive is verified while it streams and deleted once installed.

#include <future>

#include "job_fixture.hpp"

using namespace std::chrono_literals;

namespace {

std::string notesZip() {
    return archivetest::ZipBuilder()
        .file("Notes.exe", archivetest::sampleText(300000, 7), 0755)
        .file("readme.txt", "hi")
        .build();
}

// The archive's file name: `stem`, 16 random hexadecimal digits, `suffix`.
bool namedAs(const std::string& name, const std::string& stem, const std::string& suffix) {
    if (name.size() != stem.size() + 16 + suffix.size() || !name.starts_with(stem) || !name.ends_with(suffix))
        return false;
    std::string random = name.substr(stem.size(), 16);
    return random.find_first_not_of("0123456789abcdef") == std::string::npos;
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
    // A server that knows no ranges and always breaks off: every attempt starts over.
    testserver::Reply cut = testserver::ok(bytes);
    cut.cutAt = bytes.size() / 2;
    testserver::Reply unavailable;
    unavailable.status = 503;
    unavailable.reason = "Service Unavailable";
    testserver::Reply unannounced = testserver::ok(bytes);
    unannounced.sendLength = false;
    // The body goes on past the catalog's size, then waits: only a download
    // that stops at the size ends while the rest is held back.
    testserver::Reply longer = testserver::ok(bytes);
    longer.stallAt = bytes.size() * 2 / 3;
    longer.gate = std::make_shared<testserver::Gate>();

    struct Case {
        const char* label;
        testserver::Reply reply;
        std::string sha256;
        std::int64_t size;
        std::string file = "notes.zip";
        std::string error = ""; // empty: the install succeeds
        std::size_t requests = 1;
        std::int64_t total = -2; // the job's total at its end, when checked
    };
    std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::vector<Case> cases = {
        {"404", notFound, digest, size, "notes.zip", "Couldn't download Notes (server said 404 Not Found)"},
        {"503 every time", unavailable, digest, size, "notes.zip",
         "Couldn't download Notes (server said 503 Service Unavailable)", 5},
        {"cut halfway every time", cut, digest, size, "notes.zip",
         "The download of Notes stopped. Check the internet connection and try again.", 5},
        {"wrong checksum", testserver::ok(bytes), std::string(64, 'a'), size, "notes.zip",
         "The download of Notes was damaged (checksum didn't match). Please try again."},
        {"not hexadecimal", testserver::ok(bytes), std::string(64, 'z'), size, "notes.zip",
         "The download of Notes was damaged (checksum didn't match). Please try again."},
        {"63 characters", testserver::ok(bytes), digest.substr(1), size, "notes.zip",
         "the app list has no checksum for this file, so it can't be checked safely", 0},
        {"65 characters", testserver::ok(bytes), digest + "0", size, "notes.zip",
         "the app list has no checksum for this file, so it can't be checked safely", 0},
        {"another host", testserver::ok(bytes), digest, size, "http://example.com/notes.zip",
         "bad file address in the app list", 0},
        {"uppercase checksum", testserver::ok(bytes), upper, size},
        {"no size anywhere", unannounced, digest, 0, "notes.zip", "", 1, -1},
        {"size from the server", testserver::ok(bytes), digest, 0, "notes.zip", "", 1, size},
        {"longer than the catalog says", longer, digest, size / 3, "notes.zip",
         "The download of Notes was damaged (checksum didn't match). Please try again.", 1, size / 3},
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
        if (job.Total > 0) {
            EXPECT_LE(job.Done, job.Total);
        }
        EXPECT_EQ(world.server.fileRequests(), c.requests);
        // No archive survives its job; a download refused before any traffic makes no folder at all.
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
        if (c.requests == 0) {
            EXPECT_FALSE(platform::exists(platform::toPath(world.downloads())));
        }
        if (c.reply.gate) c.reply.gate->open();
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
        std::string file, id, version, stem, suffix;
    };
    std::vector<Case> cases = {
        {"p.tgz", "paint", "2.0", "paint-2.0-", ".tar.gz"},    {"p.tar.gz", "paint", "2.0", "paint-2.0-", ".tar.gz"},
        {"p.TGZ", "paint", "2.0", "paint-2.0-", ".zip"},       {"p.tar", "paint", "2.0", "paint-2.0-", ".zip"},
        {"p.tgz", "my-paint", "", "my-paint-app-", ".tar.gz"},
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
        auto names = storetest::names(world.downloads());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(namedAs(names[0], c.stem, c.suffix)) << names[0];
        held->open();
        store::Job job = storetest::finished(*shop, c.id);
        EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
    }
}

TEST(Download, AppsWhoseIdsAndVersionsMakeOneNameEachGetAFileOfTheirOwn) {
    // "dup" at 1-0 and "dup-1" at 0 both come out as "dup-1-0": their
    // downloads run at once and each app must be installed from its own archive.
    storetest::JobWorld world;
    struct App {
        std::string id, name, program;
        std::shared_ptr<testserver::Gate> held = std::make_shared<testserver::Gate>();
    };
    std::vector<App> apps = {{"dup", "Dup One", archivetest::sampleText(300000, 1)},
                             {"dup-1", "Dup Two", archivetest::sampleText(200000, 2)}};
    std::vector<storetest::Entry> entries;
    for (const App& app : apps) {
        std::string zip = archivetest::ZipBuilder().file(app.name + ".exe", app.program, 0755).build();
        testserver::Reply reply = testserver::ok(zip);
        reply.stallAt = zip.size() - 1;
        reply.gate = app.held;
        std::string file = app.name.substr(4) + ".zip";
        world.server.file(file, reply);
        std::string version = app.id == "dup" ? "1-0" : "0";
        entries.push_back(
            {app.id, app.name, version, file, static_cast<std::int64_t>(zip.size()), storetest::sha256(zip)});
    }
    world.server.catalog(entries);
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    for (const App& app : apps)
        ASSERT_TRUE(shop->start(app.id));

    EXPECT_TRUE(storetest::eventually([&] { return storetest::names(world.downloads()).size() == 2; }));
    for (const std::string& name : storetest::names(world.downloads()))
        EXPECT_TRUE(namedAs(name, "dup-1-0-", ".zip")) << name;
    for (const App& app : apps)
        app.held->open();
    for (const App& app : apps) {
        SCOPED_TRACE(app.id);
        store::Job job = storetest::finished(*shop, app.id);
        EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
        auto record = shop->record(app.id);
        ASSERT_TRUE(record);
        EXPECT_TRUE(storetest::readText(record->Exec) == app.program) << "another app's program, or a damaged one";
    }
    EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
}

namespace {

// The program inside an archive, for telling two versions apart once installed.
std::string programOf(const std::string& program) {
    return archivetest::ZipBuilder().file("Notes.exe", program, 0755).build();
}

const std::string cutMessage = "The download of Notes stopped. Check the internet connection and try again.";
const std::string damagedMessage = "The download of Notes was damaged (checksum didn't match). Please try again.";

} // namespace

TEST(Download, ACutDownloadGoesOnFromWhereItStopped) {
    const std::string first = programOf(archivetest::sampleText(400000, 3));
    const std::string second = programOf(archivetest::sampleText(400000, 4));
    const std::size_t cutAt = first.size() * 9 / 10;
    const std::string date = "Tue, 02 Jun 2026 08:00:00 GMT";
    const std::string range = "bytes=" + std::to_string(cutAt) + "-";

    struct Case {
        const char* label;
        std::string etag, lastModified; // what the server names the file by
        bool changes = false;           // after the cut the server has `second`, under another name
        bool catalogNamesSecond = false;
        bool ranges = true;   // false: the server answers every request whole
        int resumeStatus = 0; // not 0: the resume is answered with this status alone
        std::string ifRange;  // expected in the second request; "" with range "": none
        std::string error;    // empty: installs
        std::string installed = "first";
    };
    const Case cases[] = {
        {"strong ETag", "\"v1\"", date, false, false, true, 0, "\"v1\"", ""},
        {"Last-Modified alone", "", date, false, false, true, 0, date, ""},
        {"a weak ETag gives way to Last-Modified", "W/\"v1\"", date, false, false, true, 0, date, ""},
        {"nothing names the file: starts over", "", "", false, false, true, 0, "", ""},
        {"changed on the server, the catalog names the new file", "\"v1\"", date, true, true, true, 0, "\"v1\"", "",
         "second"},
        {"changed on the server, the catalog names the old file", "\"v1\"", date, true, false, true, 0, "\"v1\"",
         damagedMessage},
        {"ranges not served: starts over", "\"v1\"", date, false, false, false, 0, "\"v1\"", ""},
        {"404 on the resume is final", "\"v1\"", date, false, false, true, 404, "\"v1\"",
         "Couldn't download Notes (server said 404 Not Found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        storetest::JobWorld world;
        int served = 0;
        world.server.file("notes.zip", [&](const testserver::Seen& seen) {
            bool later = served++ > 0;
            if (later && c.resumeStatus != 0) {
                testserver::Reply refused;
                refused.status = c.resumeStatus;
                refused.reason = "Not Found";
                return refused;
            }
            const std::string& body = later && c.changes ? second : first;
            std::string etag = later && c.changes ? "\"v2\"" : c.etag;
            std::string modified = later && c.changes ? "Wed, 03 Jun 2026 08:00:00 GMT" : c.lastModified;
            testserver::Reply reply =
                c.ranges ? testserver::staticFile(seen, body, etag, modified) : testserver::ok(body);
            if (!c.ranges) reply.headers = {{"ETag", etag}};
            std::erase_if(reply.headers, [](const auto& h) { return h.second.empty(); });
            if (!later) reply.cutAt = cutAt;
            return reply;
        });
        const std::string& listed = c.catalogNamesSecond ? second : first;
        world.server.catalog({{"notes", "Notes", "1.0", "notes.zip", static_cast<std::int64_t>(listed.size()),
                               storetest::sha256(listed)}});
        auto shop = world.makeStore();
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");

        auto seen = world.server.requestsFor("notes.zip");
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].header("Range"), "");
        EXPECT_EQ(seen[1].header("Range"), c.ifRange.empty() ? "" : range);
        EXPECT_EQ(seen[1].header("If-Range"), c.ifRange);
        if (c.error.empty()) {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            auto record = shop->record("notes");
            ASSERT_TRUE(record);
            std::string program = archivetest::sampleText(400000, c.installed == "first" ? 3 : 4);
            EXPECT_TRUE(storetest::readText(record->Exec) == program) << "the program of the other version";
        } else {
            EXPECT_EQ(job.Error, c.error);
        }
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
    }
}

TEST(Download, TheJobSaysReconnectingBetweenAttempts) {
    const std::string bytes = programOf(archivetest::sampleText(300000, 5));
    storetest::JobWorld world;
    std::promise<void> seenReconnecting;
    std::shared_future<void> release = seenReconnecting.get_future().share();
    int served = 0;
    world.server.file("notes.zip", [&](const testserver::Seen& seen) {
        testserver::Reply reply = testserver::staticFile(seen, bytes, "\"v1\"");
        if (served++ == 0) {
            reply.cutAt = bytes.size() / 2;
        } else {
            // The resume waits until the test has seen the job between attempts.
            (void)release.wait_for(std::chrono::minutes(1));
        }
        return reply;
    });
    world.server.catalog(
        {{"notes", "Notes", "1.0", "notes.zip", static_cast<std::int64_t>(bytes.size()), storetest::sha256(bytes)}});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    ASSERT_TRUE(shop->start("notes"));
    EXPECT_TRUE(storetest::eventually([&] {
        auto job = storetest::jobOf(*shop, "notes");
        return job && job->Phase == store::JobPhase::reconnect;
    }));
    std::string state = store::encodeState(shop->state());
    EXPECT_NE(state.find("\"phase\":\"reconnect\""), std::string::npos) << state;
    EXPECT_TRUE(shop->busy());
    seenReconnecting.set_value();
    EXPECT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);
}

TEST(Download, ASilentServerIsCutAndTheDownloadGoesOn) {
    const std::string bytes = programOf(archivetest::sampleText(300000, 6));
    for (bool everyTime : {false, true}) {
        SCOPED_TRACE(everyTime ? "silent every time" : "silent once");
        storetest::JobWorld world;
        auto never = std::make_shared<testserver::Gate>();
        int served = 0;
        world.server.file("notes.zip", [&](const testserver::Seen& seen) {
            testserver::Reply reply = testserver::staticFile(seen, bytes, "\"v1\"");
            if (served++ == 0 || everyTime) {
                reply.stallAt = reply.body.size() / 2;
                reply.gate = never;
            }
            return reply;
        });
        world.server.catalog({{"notes", "Notes", "1.0", "notes.zip", static_cast<std::int64_t>(bytes.size()),
                               storetest::sha256(bytes)}});
        auto shop = world.makeStore([](store::Settings& s) { s.stallTimeout = std::chrono::milliseconds(300); });
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");
        auto seen = world.server.requestsFor("notes.zip");
        if (everyTime) {
            EXPECT_EQ(job.Error, cutMessage);
            EXPECT_EQ(seen.size(), 5u);
        } else {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[1].header("Range"), "bytes=" + std::to_string(bytes.size() / 2) + "-");
        }
        EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
        never->open();
    }
}
