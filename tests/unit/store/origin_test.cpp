// The catalog server's origin holds for every request through the real
// client: neither a catalog address that hides another host nor a redirect
// reaches a second server on 127.0.0.1, while addresses and redirects that
// stay on the catalog's host and port work.

#include "job_fixture.hpp"

namespace {

std::string notesZip() { return archivetest::ZipBuilder().file("Notes.exe", "notes", 0755).build(); }

// Any status other than 301 and 307 gets the reason "Found", which fits 302. The location is sent
// as given, so a test can pass a relative one.
testserver::Reply redirect(int status, std::string location) {
    testserver::Reply reply;
    reply.status = status;
    reply.reason = status == 301 ? "Moved Permanently" : status == 307 ? "Temporary Redirect" : "Found";
    reply.headers.push_back({"Location", std::move(location)});
    return reply;
}

std::string hostOf(const testserver::Server& server) { return "127.0.0.1:" + std::to_string(server.port()); }

} // namespace

TEST(Origin, AddressesThatHideAnotherHostInstallFromTheCatalogsHostOrAreRefused) {
    const std::string zip = notesZip();
    // Both servers hand out the archive for any path: only the host decides.
    testserver::Server other([&](const testserver::Seen&) { return testserver::ok(zip); });
    testserver::Server catalog([&](const testserver::Seen&) { return testserver::ok(zip); });
    const std::string home = hostOf(catalog), away = hostOf(other);
    struct Case {
        std::string file;
        std::string target; // what the catalog's server is asked for; empty: refused
    };
    const Case cases[] = {
        {"http://" + home + "?@" + away + "/notes.zip", "/?@" + away + "/notes.zip"},
        {"http://" + home + "#@" + away + "/notes.zip", "/"},
        {"//" + home + "?@" + away + "/notes.zip", "/?@" + away + "/notes.zip"},
        {"//" + home + "#@" + away + "/notes.zip", "/"},
        {"http://" + home + "@" + away + "/notes.zip", ""},
        {"http://me@" + home + "/cat/notes.zip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        storetest::JobWorld world;
        auto shop = world.makeStore([&](store::Settings& s) { s.base = catalog.url("/cat/"); });
        // The catalog server lives through all the cases and its list keeps growing, so each case
        // counts from here.
        std::size_t asked = catalog.requests().size();
        // The app is put straight into the index without a fetch, so the download is the only
        // request a case can cause. The lock ends with this statement, before start().
        storetest::locked(*shop).index.Desktop = {
            {"notes", "Notes", "", "1.0", "", "", "", {{"windows", {c.file, 0, storetest::sha256(zip), ""}}}}};
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");
        auto seen = catalog.requests();
        if (c.target.empty()) {
            EXPECT_EQ(job.Error, "bad file address in the app list");
            // An unchanged count shows that the address was refused before anything was sent.
            EXPECT_EQ(seen.size(), asked);
        } else {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            ASSERT_EQ(seen.size(), asked + 1);
            EXPECT_EQ(seen.back().target, c.target);
        }
        // Both servers hand out the same archive with the matching checksum, so an install from
        // the wrong one would look like a success. Only this count tells them apart.
        EXPECT_EQ(other.requests().size(), 0u);
    }
}

// The archive at the end of every redirect is valid, so a job that fails does so because of the
// redirect. A location that leaves the host or port, or that carries a user name, ends the job.
TEST(Origin, ADownloadFollowsRedirectsOnlyOnTheCatalogsHost) {
    const std::string zip = notesZip();
    testserver::Server other([&](const testserver::Seen&) { return testserver::ok(zip); });
    const std::string away = hostOf(other);
    struct Case {
        const char* label;
        int status;
        std::string location; // "HOME" stands for the catalog server's host and port
        bool installs;
    };
    const Case cases[] = {
        {"to another port", 302, "http://" + away + "/notes.zip", false},
        {"to another port, scheme-relative", 307, "//" + away + "/notes.zip", false},
        {"with a user name", 302, "http://me@HOME/cat/real.zip", false},
        {"by a path", 302, "/cat/real.zip", true},
        {"relative", 301, "real.zip", true},
        {"absolute, same host and port", 307, "http://HOME/cat/real.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        storetest::JobWorld world;
        std::string home = world.server.base().substr(7); // "127.0.0.1:PORT/cat/"
        home = home.substr(0, home.find('/'));
        std::string location = c.location;
        // The port is known only once this case's server runs, so the table holds a placeholder,
        // and 4 is its length.
        if (auto at = location.find("HOME"); at != std::string::npos) location.replace(at, 4, home);
        world.server.file("notes.zip", redirect(c.status, location));
        world.server.file("real.zip", testserver::ok(zip));
        world.server.catalog({{"notes", "Notes", "1.0", "notes.zip", 0, storetest::sha256(zip)}});
        auto shop = world.makeStore();
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        store::Job job = storetest::finished(*shop, "notes");
        if (c.installs) {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            // One request got the redirect and the other the archive it points to.
            EXPECT_EQ(world.server.fileRequests(), 2u);
        } else {
            EXPECT_EQ(job.Error, "Couldn't download Notes. Check the internet connection.");
            // Only the redirect itself was asked for. This count matters for the location with a
            // user name, which leads back to this server and so wouldn't show up in the other
            // one's list.
            EXPECT_EQ(world.server.fileRequests(), 1u);
        }
        EXPECT_EQ(other.requests().size(), 0u);
    }
}

TEST(Origin, ACatalogRedirectedToAnotherPortIsAFailedFetch) {
    const std::string catalogText = storetest::catalogJSON({{"paint", "Paint", "1.0", "paint.zip", 1, "ab"}});
    // This server would answer with a valid catalog, so a followed redirect would make the fetch
    // succeed and the test fail.
    testserver::Server other([&](const testserver::Seen&) { return testserver::ok(catalogText); });
    const std::string away = hostOf(other);
    // "/away/index.json" sends to the other server, "/near/index.json" to
    // "/near/moved.json" on this one.
    testserver::Server catalog([&](const testserver::Seen& seen) {
        if (seen.target.starts_with("/away/index.json")) return redirect(302, "http://" + away + "/away/index.json");
        // A relative location resolves against the request's folder, so this one leads to
        // "/near/moved.json".
        if (seen.target.starts_with("/near/index.json")) return redirect(302, "moved.json");
        return testserver::ok(catalogText);
    });

    storetest::TempDir dir;
    // A known text in the cache lets the test see that the failed fetch didn't overwrite it.
    storetest::writeText(dir.file("index-cache.json"), "{}");
    auto misled = storetest::makeStore(catalog.url("/away/"), dir.path());
    ASSERT_TRUE(misled);
    auto failed = misled->fetch();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "http: the server redirected to another host");
    EXPECT_EQ(other.requests().size(), 0u);
    EXPECT_FALSE(storetest::locked(*misled).online);
    EXPECT_EQ(storetest::readText(dir.file("index-cache.json")), "{}");

    // A second store on the same server and folder shows that a redirect as such is no failure, as
    // long as it stays on the host and port.
    auto moved = storetest::makeStore(catalog.url("/near/"), dir.path());
    ASSERT_TRUE(moved);
    auto fetched = moved->fetch();
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
    EXPECT_EQ(storetest::locked(*moved).index.Desktop.at(0).ID, "paint");
    // The last request went to the redirect's target, so the app above came from there and not
    // from the cache.
    EXPECT_EQ(catalog.requests().back().target, "/near/moved.json");
    EXPECT_EQ(other.requests().size(), 0u);
}
