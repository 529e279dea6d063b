// fetch against a catalog server on 127.0.0.1: the request, the cache rules,
// the failures that must leave index-cache.json alone, and the trigger of
// the program's own update.

#include <gtest/gtest.h>

#include <mutex>

#include "common/log.hpp"
#include "job_fixture.hpp"
#include "store_fixture.hpp"
#include "tests/support/test_server.hpp"

using namespace std::chrono_literals;

namespace {

// A catalog server whose next reply the test sets.
class CatalogServer {
  public:
    // The handler captures this and uses mu_ and reply_, so server_ has to stay the last member.
    // Members are built in declaration order and destroyed in reverse, so the server starts after
    // the state its handler reads and is gone before that state is.
    CatalogServer()
        : server_([this](const testserver::Seen&) {
              std::lock_guard lock(mu_);
              // Returns a copy made under the lock, so the same reply answers each request until
              // serve() sets another.
              return reply_;
          }) {}

    void serve(testserver::Reply reply) {
        std::lock_guard lock(mu_);
        reply_ = std::move(reply);
    }
    void serve(std::string body) { serve(testserver::ok(std::move(body))); }
    // There is no slash at the end here, while VersionedCatalog ends its base with one. The first
    // test expects the target /cat/index.json from this form.
    std::string base() const { return server_.url("/cat"); }
    std::vector<testserver::Seen> requests() const { return server_.requests(); }

  private:
    std::mutex mu_;
    testserver::Reply reply_;
    testserver::Server server_;
};

// The uneven spacing and the closing newline matter: a cache written by serialising the parsed
// catalog again would not match this text, so comparing the file with it shows that the received
// body itself was kept.
const std::string catalogA = R"({ "desktop": [ {"id": "notes", "name": "Notes", "version": "1.0",)"
                             R"( "files": {"windows": {"file": "notes.zip", "size": 10, "sha256": "ab"}}} ],)"
                             "\n  \"apps\": [] }\n";
// Its one id differs from the one in catalogA, so a check for "notes" or "paint" tells which
// catalog is loaded. It also has no "files" and no "apps", which a catalog may leave out.
const std::string catalogB = R"({"desktop": [{"id": "paint", "name": "Paint"}]})";

// A catalog server that names each version of its catalog as a static file
// server does, and answers a request for the version it has with 304.
class VersionedCatalog {
  public:
    VersionedCatalog()
        : server_([this](const testserver::Seen& seen) {
              std::lock_guard lock(mu_);
              // Tested before the tag, so a request that names the current version gets the 503
              // too.
              if (failing_) {
                  testserver::Reply busy;
                  busy.status = 503;
                  busy.reason = "Service Unavailable";
                  return busy;
              }
              // A header that was not sent reads as an empty string, which would equal an etag_
              // that is still empty. Publish a catalog with a tag before the first request, or a
              // plain request is answered with 304.
              if (seen.header("If-None-Match") == etag_) {
                  testserver::Reply same;
                  same.status = 304;
                  same.reason = "Not Modified";
                  same.sendLength = false;
                  same.headers = {{"ETag", etag_}};
                  return same;
              }
              // body_ holds plain text and is packed for each reply, so the client has to decode
              // it before the cached file can equal what was published.
              testserver::Reply reply = testserver::staticFile(seen, archivetest::gzip(body_), etag_, modified_);
              reply.headers.push_back({"Content-Encoding", "gzip"});
              return reply;
          }) {}

    // The body and its two names change under one lock, so no request sees a new body with an old
    // tag. The tag is compared as a whole string, so callers pass it with its quotes, as in
    // "\"a\"". With the default date, two versions differ by tag alone.
    void publish(std::string body, std::string etag, std::string modified = "Mon, 01 Jun 2026 10:00:00 GMT") {
        std::lock_guard lock(mu_);
        body_ = std::move(body);
        etag_ = std::move(etag);
        modified_ = std::move(modified);
    }
    // Body and tag are kept while this is on, so switching it off brings back the same version and
    // an earlier tag still matches.
    void failing(bool on) {
        std::lock_guard lock(mu_);
        failing_ = on;
    }
    std::string base() const { return server_.url("/cat/"); }
    std::vector<testserver::Seen> requests() const { return server_.requests(); }

  private:
    std::mutex mu_; // guards body_, etag_, modified_ and failing_
    std::string body_, etag_, modified_;
    bool failing_ = false;
    // Last for the same reason as in CatalogServer: the handler uses the members above it.
    testserver::Server server_;
};

// Builds a catalog whose single entry has the program's own id, the one that can start an update.
// Without the windows file the entry offers a linux archive instead. The version is pasted into
// the JSON as it is, so it must not hold quotes or backslashes.
std::string selfCatalog(const std::string& version, bool withWindowsFile = true) {
    std::string files = withWindowsFile ? R"({"windows": {"file": "lorvex.zip", "size": 1234}})"
                                        : R"({"linux": {"file": "lorvex.tar.gz", "size": 99}})";
    return R"({"desktop": [{"id": "lorvex-desktop", "name": "Lorvex", "version": ")" + version + R"(", "files": )" +
           files + "}]}";
}

} // namespace

TEST(Fetch, SuccessTakesTheCatalogAndCachesTheBodyByteForByte) {
    storetest::TempDir dir;
    CatalogServer server;
    testserver::Reply packed = testserver::ok(archivetest::gzip(catalogA));
    packed.headers = {{"Content-Encoding", "gzip"}};
    server.serve(packed);
    auto store = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(store);

    // Rounded down because fetchedAt counts whole seconds. A fetch at 12.4 s is stored as 12,
    // which would be less than an unrounded start of 12.3 s and fail the check below.
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto fetched = store->fetch();
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();

    // An address that caches can keep; they are told to ask the server first.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/cat/index.json");
    EXPECT_EQ(seen[0].header("Cache-Control"), "no-cache");
    EXPECT_NE(seen[0].header("Accept-Encoding").find("gzip"), std::string::npos) << seen[0].head;
    // The directory was new, so there was no earlier version to name.
    EXPECT_EQ(seen[0].header("If-None-Match"), "");

    auto lock = storetest::locked(*store);
    EXPECT_TRUE(lock.loaded);
    EXPECT_TRUE(lock.online);
    EXPECT_GE(lock.fetchedAt, before);
    ASSERT_EQ(lock.index.Desktop.size(), 1u);
    EXPECT_EQ(lock.index.Desktop[0].Files.at("windows").Size, 10);
    EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), catalogA);
}

TEST(Fetch, AnUnchangedCatalogIsConfirmedAndNotFetchedAgain) {
    storetest::TempDir dir;
    VersionedCatalog server;
    server.publish(catalogA, "\"a\"");
    auto store = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->fetch().has_value());
    EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), catalogA) << "the decoded body, byte for byte";

    // Marks that show what the 304 changes and what it leaves alone.
    storetest::writeText(dir.file("index-cache.json"), "untouched");
    {
        // These writes go to the store's own state. The block ends before the next fetch, so the
        // test holds nothing of that state while fetch works on it.
        auto lock = storetest::locked(*store);
        lock.online = false;
        lock.fetchedAt = std::chrono::sys_seconds(std::chrono::seconds(store::zeroTime));
    }
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto confirmed = store->fetch();
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().text();
    auto seen = server.requests();
    // One request for each fetch: the 304 is enough, and no plain request follows it.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].header("If-None-Match"), "\"a\"");
    EXPECT_EQ(seen[1].header("If-Modified-Since"), "Mon, 01 Jun 2026 10:00:00 GMT");
    EXPECT_EQ(seen[1].header("Cache-Control"), "no-cache");
    {
        auto lock = storetest::locked(*store);
        EXPECT_TRUE(lock.online);
        EXPECT_GE(lock.fetchedAt, before);
        // The 304 brings no body and the file now reads "untouched", so this entry can only be the
        // one decoded by the first fetch.
        ASSERT_EQ(lock.index.Desktop.size(), 1u);
        EXPECT_EQ(lock.index.Desktop[0].ID, "notes");
    }
    EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), "untouched");

    // A new version is fetched whole, and names the next request.
    server.publish(catalogB, "\"b\"");
    ASSERT_TRUE(store->fetch().has_value());
    EXPECT_EQ(storetest::locked(*store).index.Desktop.at(0).ID, "paint");
    EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), catalogB);
    ASSERT_TRUE(store->fetch().has_value());
    // requests() returns a copy, so the list is taken again to see the two later requests.
    seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    // The tag was still sent although the file had been overwritten with "untouched": a store that
    // has its catalog loaded goes by what it holds in memory.
    EXPECT_EQ(seen[2].header("If-None-Match"), "\"a\"");
    EXPECT_EQ(seen[3].header("If-None-Match"), "\"b\"");
}

TEST(Fetch, TheCachedCopyIsConfirmedAfterARestartUnlessItIsSpoilt) {
    storetest::TempDir dir;
    VersionedCatalog server;
    server.publish(catalogA, "\"a\"");
    // The store is a temporary and is gone at the end of this statement. What the next store knows
    // has to come from the directory, which stands in for a restart.
    ASSERT_TRUE(storetest::makeStore(server.base(), dir.path())->fetch().has_value());

    // The next run asks about the copy it has, and a 304 brings that copy into use.
    auto next = storetest::makeStore(server.base(), dir.path());
    // This store starts with nothing loaded and the 304 has no body, so the app list checked below
    // has to come from index-cache.json.
    ASSERT_TRUE(next->fetch().has_value());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("If-None-Match"), "\"a\"");
    {
        auto lock = storetest::locked(*next);
        EXPECT_TRUE(lock.loaded);
        EXPECT_TRUE(lock.online);
        ASSERT_EQ(lock.index.Desktop.size(), 1u);
        EXPECT_EQ(lock.index.Desktop[0].ID, "notes");
    }

    // A copy that no longer decodes can't be confirmed: the whole catalog is asked for.
    storetest::writeText(dir.file("index-cache.json"), "{\"desktop\": 7}");
    auto spoilt = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(spoilt->fetch().has_value());
    auto seen = server.requests();
    // One request from the first run, one from the second and two from this one. The third names
    // the tag and gets a 304, the copy turns out not to decode, and the fourth asks again without
    // a tag and gets the full body.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].header("If-None-Match"), "\"a\"");
    EXPECT_EQ(seen[3].header("If-None-Match"), "");
    EXPECT_EQ(storetest::locked(*spoilt).index.Desktop.at(0).ID, "notes");
    // The second answer also repaired the file, which the offline run below depends on.
    EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), catalogA);

    // A run whose first fetch fails works from the copy, and asks about it next time.
    server.failing(true);
    auto offline = storetest::makeStore(server.base(), dir.path());
    // The 503 makes fetch report a failure even though the cached catalog is loaded on the way, so
    // a caller can't take the error to mean that there is nothing to show.
    ASSERT_FALSE(offline->fetch().has_value());
    EXPECT_TRUE(storetest::locked(*offline).loaded);
    server.failing(false);
    ASSERT_TRUE(offline->fetch().has_value());
    EXPECT_EQ(server.requests().back().header("If-None-Match"), "\"a\"");
    auto lock = storetest::locked(*offline);
    EXPECT_TRUE(lock.online);
    EXPECT_EQ(lock.index.Desktop.at(0).ID, "notes");
}

TEST(Fetch, AFirstFailureLoadsTheCacheOnlyOnce) {
    storetest::TempDir dir;
    // Written by hand, with no earlier fetch in this directory: the copy is usable after a failure
    // without any stored tag.
    storetest::writeText(dir.file("index-cache.json"), catalogA);
    CatalogServer server;
    testserver::Reply missing;
    missing.status = 404;
    missing.reason = "Not Found";
    server.serve(missing);
    auto store = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(store);

    auto first = store->fetch();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().text(), "server said 404 Not Found");
    {
        auto lock = storetest::locked(*store);
        EXPECT_TRUE(lock.loaded);
        EXPECT_FALSE(lock.online);
        // Loading the cache after a failure does not count as a fetch, so the time stays at its
        // zero value.
        EXPECT_EQ(lock.fetchedAt.time_since_epoch().count(), store::zeroTime);
        ASSERT_EQ(lock.index.Desktop.size(), 1u);
        EXPECT_EQ(lock.index.Desktop[0].ID, "notes");
    }

    // Once something is loaded, the cache is not read again.
    storetest::writeText(dir.file("index-cache.json"), catalogB);
    // The file now holds catalogB. Reading it again would turn the id below into "paint".
    ASSERT_FALSE(store->fetch().has_value());
    auto lock = storetest::locked(*store);
    ASSERT_EQ(lock.index.Desktop.size(), 1u);
    EXPECT_EQ(lock.index.Desktop[0].ID, "notes");
}

TEST(Fetch, NoUsableCacheLeavesNothingLoaded) {
    storetest::TempDir dir;
    storetest::writeText(dir.file("index-cache.json"), "{\"desktop\": 7}");
    CatalogServer server;
    server.serve("not json");
    auto store = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(store);
    // Both sources fail here: the reply is not JSON, and the cached file is valid JSON whose
    // "desktop" is a number instead of a list.
    ASSERT_FALSE(store->fetch().has_value());
    auto lock = storetest::locked(*store);
    EXPECT_FALSE(lock.loaded);
    EXPECT_FALSE(lock.online);
    EXPECT_TRUE(lock.index.Desktop.empty());
}

TEST(Fetch, FailuresKeepTheCatalogAndLeaveTheCacheAlone) {
    struct Case {
        const char* name;
        testserver::Reply reply;
        std::string error; // empty: any
        // Passed to makeStore as its time limit. The two cases that hang for 30 s use 1500 ms so
        // that the limit ends them. The opening fetch of catalogA runs under the same limit and
        // has to fit in it.
        std::chrono::milliseconds limit = 20s;
    };
    testserver::Reply notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    testserver::Reply slow = testserver::ok(catalogB);
    slow.delayHeaders = 30s;
    testserver::Reply stalled = testserver::ok(catalogB);
    // The stall falls inside the body, after a good status and headers, so this covers a limit
    // that runs out once the reply has begun. The slow case covers one that runs out before the
    // headers.
    stalled.stallAt = 5;
    stalled.stallFor = 30s;
    // A valid catalog padded past 8 MiB: its first 8 MiB alone would decode.
    std::string padded = catalogB + std::string(9 * 1024 * 1024, ' ');
    testserver::Reply emptyOk = testserver::ok("");
    // Small on the wire, past the limit once decoded.
    testserver::Reply bomb = testserver::ok(archivetest::gzip(padded));
    // The limit applies to decoded bytes. The 9 MiB of padding is 9,437,184 spaces, above the
    // 8,388,608 bytes of 8 MiB, yet packs into a small body that a check of the received length
    // would let through.
    bomb.headers = {{"Content-Encoding", "gzip"}};
    // catalogA is served here without a tag, so the next request names no version. A 304 then
    // confirms nothing and has to be reported as an error.
    testserver::Reply unasked;
    unasked.status = 304;
    unasked.reason = "Not Modified";
    // In "wrong type" a size is the string "12". One field of the wrong type rejects the whole
    // catalog, unlike an entry with a bad id, which is left out while the rest is kept.
    std::vector<Case> cases = {
        {"404", notFound, "server said 404 Not Found"},
        {"time-out", slow, "", 1500ms},
        {"body breaks off", stalled, "", 1500ms},
        {"9 MiB", testserver::ok(padded), "the app list is larger than 8 MiB"},
        {"9 MiB once decoded", bomb, "the app list is larger than 8 MiB"},
        {"304 to a plain request", unasked, "server said 304 Not Modified"},
        {"wrong type", testserver::ok(R"({"desktop": [{"id": "paint", "files": {"windows": {"size": "12"}}}]})"), ""},
        {"not an object", testserver::ok("[]"), ""},
        {"empty body", emptyOk, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        storetest::TempDir dir;
        CatalogServer server;
        // Each case first succeeds with catalogA in its own directory, so there is a loaded
        // catalog, a fetch time and a cache file for the failure to damage.
        server.serve(catalogA);
        auto store = storetest::makeStore(server.base(), dir.path(), c.limit);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->fetch().has_value());
        auto fetchedAt = storetest::locked(*store).fetchedAt;

        server.serve(c.reply);
        auto failed = store->fetch();
        ASSERT_FALSE(failed.has_value());
        if (!c.error.empty()) {
            EXPECT_EQ(failed.error().text(), c.error);
        }

        auto lock = storetest::locked(*store);
        EXPECT_TRUE(lock.loaded);
        EXPECT_FALSE(lock.online);
        // A failure clears online but keeps the time of the last success, so the age of the
        // catalog on show stays true.
        EXPECT_EQ(lock.fetchedAt, fetchedAt);
        ASSERT_EQ(lock.index.Desktop.size(), 1u);
        // Several of the bad replies are built from catalogB, so "paint" here would mean that one
        // had been accepted.
        EXPECT_EQ(lock.index.Desktop[0].ID, "notes");
        EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), catalogA);
    }
}

TEST(Fetch, KeysMatchWithoutLetterCaseAndUnknownKeysAreIgnored) {
    storetest::TempDir dir;
    CatalogServer server;
    // Unknown keys stand both inside an entry and at the top level, and "extra" holds a nested
    // list with an object and a null, so a whole value of any shape has to be skipped.
    server.serve(R"({"DESKTOP": [{"Id": "a", "NAME": "A", "extra": [1, {"x": null}],)"
                 R"( "Files": {"windows": {"FILE": "a.zip", "Size": 5, "SHA256": "AB", "Exec": "bin/a.exe"}}}],)"
                 R"( "Apps": [{"ID": "p", "VersionName": "2.1", "APK": "p.apk", "size": 3}], "future": true})");
    auto store = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->fetch().has_value());
    auto lock = storetest::locked(*store);
    ASSERT_EQ(lock.index.Desktop.size(), 1u);
    const auto& app = lock.index.Desktop[0];
    EXPECT_EQ(app.ID, "a");
    EXPECT_EQ(app.Name, "A");
    const auto& file = app.Files.at("windows");
    EXPECT_EQ(file.File, "a.zip");
    EXPECT_EQ(file.Size, 5);
    // Letter case is ignored in keys, not changed in values: "AB" stays in capitals.
    EXPECT_EQ(file.SHA256, "AB");
    EXPECT_EQ(file.Exec, "bin/a.exe");
    ASSERT_EQ(lock.index.Apps.size(), 1u);
    EXPECT_EQ(lock.index.Apps[0].VersionName, "2.1");
    EXPECT_EQ(lock.index.Apps[0].Apk, "p.apk");
    EXPECT_EQ(lock.index.Apps[0].Size, 3);
}

TEST(Fetch, ANewerOwnEntryMakesOneUpdateJob) {
    storetest::JobWorld world;
    storetest::writeText(world.program(), "old");
    std::string zip = archivetest::ZipBuilder().file("Lorvex.exe", storetest::selfProgram("1.1.0")).build();
    auto gate = std::make_shared<testserver::Gate>();
    testserver::Reply held = testserver::ok(zip);
    // The download stops after its first byte until the gate opens. That keeps the job in its
    // download phase for as long as the checks need, with no reliance on timing.
    held.stallAt = 1;
    held.gate = gate;
    const auto size = static_cast<std::int64_t>(zip.size());
    // The entry gives the true size and hash of the zip, so that the download can match it and the
    // job can end as done.
    world.server.catalog({{"lorvex-desktop", "Lorvex", "1.1.0", "lorvex.zip", size, storetest::sha256(zip)}});
    world.server.file("lorvex.zip", held);
    auto store = world.makeStore();
    EXPECT_FALSE(store->busy());

    ASSERT_TRUE(store->fetch().has_value());
    // Kept to tell by address whether a later fetch made a new job. Holding the pointer also keeps
    // the old job alive, so a new one can't be given the same address and pass for it.
    std::shared_ptr<store::Job> job = storetest::locked(*store).jobs.at("lorvex-desktop");
    store::Job first = *storetest::jobOf(*store, "lorvex-desktop");
    EXPECT_EQ(first.ID, "lorvex-desktop");
    EXPECT_EQ(first.Phase, store::JobPhase::download);
    EXPECT_EQ(first.Total, size);
    EXPECT_EQ(first.Error, "");
    EXPECT_TRUE(store->busy());

    // While it runs, another fetch starts nothing.
    ASSERT_TRUE(store->fetch().has_value());
    EXPECT_EQ(storetest::locked(*store).jobs.at("lorvex-desktop"), job);
    // Has to come before the wait for the job to finish, since the download can't move on while
    // the gate is shut.
    gate->open();
    EXPECT_EQ(storetest::finished(*store, "lorvex-desktop").Phase, store::JobPhase::done);
    EXPECT_EQ(storetest::locked(*store).selfReady, "1.1.0");

    // A still newer version is fetched; the one in place is not.
    ASSERT_TRUE(store->fetch().has_value());
    // The catalog still offers 1.1.0, but that version is already in selfReady, so the finished
    // job stays in the table and no other replaces it.
    EXPECT_EQ(storetest::locked(*store).jobs.at("lorvex-desktop"), job);
    // Size, hash and file are the same as before. The higher version alone is what starts the new
    // job.
    world.server.catalog({{"lorvex-desktop", "Lorvex", "1.2.0", "lorvex.zip", size, storetest::sha256(zip)}});
    ASSERT_TRUE(store->fetch().has_value());
    EXPECT_NE(storetest::locked(*store).jobs.at("lorvex-desktop"), job);
    // Lets the second job end before the world it works in is torn down. Its result is not
    // checked.
    storetest::finished(*store, "lorvex-desktop");
}

TEST(Fetch, TheOwnEntryStartsNothingUnlessNewerAndForThisComputer) {
    // Versions are compared part by part with missing parts as zero, so "1.0" equals 1.0.0 and is
    // not newer. The last entry is newer, but has no file for windows.
    for (auto [catalog, why] :
         {std::pair{selfCatalog("1.0.0"), "same version"}, std::pair{selfCatalog("1.0"), "same version, fewer parts"},
          std::pair{selfCatalog("0.9.9"), "older"}, std::pair{selfCatalog("2.0.0", false), "no windows file"}}) {
        SCOPED_TRACE(why);
        storetest::TempDir dir;
        CatalogServer server;
        server.serve(catalog);
        auto store = storetest::makeStore(server.base(), dir.path());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->fetch().has_value());
        auto lock = storetest::locked(*store);
        // The table can be checked at once: as the test above shows, a job that fetch starts is in
        // it by the time fetch returns.
        EXPECT_TRUE(lock.jobs.empty());
    }
}

TEST(Fetch, EntriesWithIdsThatCouldActAsArgumentsOrPathsAreSkippedAndLogged) {
    struct Case {
        const char* id;
        bool valid;
    };
    // A dash is allowed inside an id but not in front, where it would read as an option. Slashes
    // of both kinds, spaces, quotes and line breaks are refused, and so is the two-byte UTF-8
    // letter in the "caf" case: letters means ASCII letters.
    const Case cases[] = {
        {"notes", true}, {"Notes-2.0_beta", true}, {"a", true},     {"x --uninstall", false}, {"-x", false},
        {"", false},     {"a/b", false},           {"a\\b", false}, {"caf\xC3\xA9", false},   {"a\"b", false},
        {"a\nb", false}, {"x.y-z_", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalog::validID(c.id), c.valid) << c.id;
    // The length limit from both sides: 100 characters pass and 101 do not.
    EXPECT_TRUE(catalog::validID(std::string(100, 'a')));
    EXPECT_FALSE(catalog::validID(std::string(101, 'a')));

    storetest::TempDir dir;
    CatalogServer server;
    server.serve(R"({"desktop": [{"id": "x --uninstall\u001b[2J", "name": "Evil"},)"
                 R"( {"id": "notes", "name": "Notes"}, {"id": "-v", "name": "Dash"}],)"
                 R"( "apps": [{"id": "../p", "name": "P"}, {"id": "phone", "name": "Phone"}]})");
    auto store = storetest::makeStore(server.base(), dir.path());
    ASSERT_TRUE(store);
    std::string logPath = dir.file("app.log");
    ASSERT_TRUE(common::OpenLogFile(logPath));
    auto fetched = store->fetch();
    // Closed before the fetch result is asserted, so a failed assertion can't leave the log open,
    // and before the file is read back below.
    common::CloseLogFile();
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
    {
        auto lock = storetest::locked(*store);
        ASSERT_EQ(lock.index.Desktop.size(), 1u);
        EXPECT_EQ(lock.index.Desktop[0].ID, "notes");
        ASSERT_EQ(lock.index.Apps.size(), 1u);
        EXPECT_EQ(lock.index.Apps[0].ID, "phone");
    }
    std::string log = storetest::readText(logPath);
    // The first id is expected without its escape character: the log drops that one and keeps the
    // printable "[2J" after it.
    for (const char* id : {"x --uninstall[2J", "-v", "../p"}) {
        EXPECT_NE(log.find(std::string("index: the app \"") + id + "\" was left out: an id may hold only letters"),
                  std::string::npos)
            << id << "\n"
            << log;
    }
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "no control characters reach the log";
}
