// A store with publisher keys: which catalogs from the server and from its
// own cache it takes, what the page then shows and what the log says; an
// older catalog cannot come back, and nothing of an unverified catalog starts
// the program's own update.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "common/log.hpp"
#include "store_fixture.hpp"
#include "tests/support/test_server.hpp"
#include "tests/support/signing.hpp"

namespace {

using common::Result;
using testing_support::SigningKey;

// Reads any file of the key folder as raw bytes. The catalog and signature made with openssl come
// through here too, not only keys.
std::string testKey(std::string_view name) { return storetest::readText(platform::joinPath({LORVEX_TEST_KEYS, name})); }

// Takes the first key of the file. If the file cannot be read as keys, the test is marked as
// failed and a default key is returned, so the caller still runs on.
platform::PublicKey publicKey(std::string_view file) {
    auto keys = platform::readPublicKeys(testKey(file));
    EXPECT_TRUE(keys) << (keys ? "" : keys.error().text());
    return keys && !keys->empty() ? keys->front() : platform::PublicKey{};
}

// A catalog of one app, published at `published` (no key when empty).
std::string catalogOf(std::string_view id, std::string_view published, std::string_view version = "1.0",
                      std::string_view sha256 = "00") {
    // With an empty time the key is left out altogether, which is a different case from a time
    // that cannot be parsed.
    std::string head = published.empty() ? "{" : R"({"published": ")" + std::string(published) + "\", ";
    // The arguments go into the JSON unescaped, so they must not contain quotes or backslashes.
    // Signatures cover this exact text, including the spaces and the final newline.
    return head + R"("desktop": [{"id": ")" + std::string(id) + R"(", "name": "App", "version": ")" +
           std::string(version) + R"(", "files": {"windows": {"file": "app.zip", "size": 3, "sha256": ")" +
           std::string(sha256) + "\"}}}]}\n";
}

// A catalog server whose files the test sets; a file it has none of is 404.
class Files {
  public:
    // The handler runs on the server's thread and uses mu_ and files_. server_ is therefore the
    // last member: it starts after them and, being destroyed first, joins its thread while they
    // still exist.
    Files()
        : server_([this](const testserver::Seen& seen) {
              std::lock_guard lock(mu_);
              // A query is cut off before the lookup, so "/cat/index.json?x=1" finds the file
              // "/cat/index.json".
              std::string path = seen.target.substr(0, seen.target.find('?'));
              if (auto found = files_.find(path); found != files_.end()) return testserver::ok(found->second);
              testserver::Reply missing;
              missing.status = 404;
              missing.reason = "Not Found";
              return missing;
          }) {}

    std::string base() const { return server_.url("/cat/"); }
    // Passing no body removes the file, and requests for it get 404 from then on.
    void set(const std::string& name, std::optional<std::string> body) {
        std::lock_guard lock(mu_);
        if (body)
            files_["/cat/" + name] = std::move(*body);
        else
            files_.erase("/cat/" + name);
    }
    void catalog(const std::string& body, std::optional<std::string> signature) {
        set("index.json", body);
        set("index.json.sig", std::move(signature));
    }
    std::size_t requestsFor(const std::string& name) const {
        std::size_t count = 0;
        // Compares only the beginning of the target, so a request with a query counts as well. The
        // name "index.json" would also count requests for "index.json.sig".
        for (const auto& seen : server_.requests())
            if (seen.target.rfind("/cat/" + name, 0) == 0) ++count;
        return count;
    }

  private:
    std::mutex mu_; // guards files_
    std::map<std::string, std::string> files_;
    testserver::Server server_;
};

// One store's config folder, server and log.
struct Trial {
    // Comes first because logPath is built from it.
    storetest::TempDir dir;
    Files server;
    std::string logPath = dir.file("app.log");

    // Unlike storetest::makeStore this passes catalog keys, and it places the downloads folder and
    // the program file in the temporary folder, so the store's own update works on files of the
    // test.
    std::unique_ptr<store::Store> open(std::vector<platform::PublicKey> keys) {
        store::Settings settings;
        settings.base = server.base();
        settings.dir = dir.path();
        settings.version = "1.0.0";
        settings.downloads = dir.file("downloads");
        settings.program = dir.file("Lorvex.exe");
        settings.catalogKeys = std::move(keys);
        auto made = store::openStore(settings);
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        return made ? std::move(*made) : nullptr;
    }
    Result<> fetch(store::Store& shop) {
        // The log file is open only during the fetch and closed before log() reads it, so what a
        // test finds there was logged while fetching.
        EXPECT_TRUE(common::OpenLogFile(logPath));
        auto fetched = shop.fetch();
        common::CloseLogFile();
        return fetched;
    }
    std::string log() const { return storetest::readText(logPath); }
    std::string cache() const { return storetest::readText(dir.file("index-cache.json")); }
    void writeCache(const std::string& body, std::optional<std::string> signature) const {
        storetest::writeText(dir.file("index-cache.json"), body);
        // Without a signature, one that is already on disk stays as it is. A case that needs it
        // gone has to remove the file.
        if (signature) storetest::writeText(dir.file("index-cache.json.sig"), *signature);
    }
};

// The ids of the catalog a store shows; "" when it shows none.
std::string shown(store::Store& shop) {
    store::State view = shop.state();
    if (!view.loaded) return "";
    // The ids are joined without a separator. The catalogs built here list one app each, so the
    // result is simply that app's id.
    std::string ids;
    for (const store::Card& card : view.desktop)
        ids += card.app.ID;
    return ids;
}

} // namespace

// Runs every case twice, with one key and with two, each time in a new folder with a new server.
// The cache starts with the signed `current`, the case then changes the server or the cache, and a
// single fetch decides what is shown.
TEST(Trust, ACatalogIsTakenOnlyWithAValidSignatureOfATrustedKey) {
    SigningKey first(testKey("first.der"));
    SigningKey second(testKey("second.der"));
    // A newly made key whose public half is given to no store, so its signatures are well formed
    // but match no trusted key.
    SigningKey stranger;
    const std::vector<platform::PublicKey> oneKey{publicKey("first.pub.pem")};
    const std::vector<platform::PublicKey> twoKeys{publicKey("first.pub.pem"), publicKey("second.pub.pem")};

    // Each store starts with the last catalog it trusted in its cache.
    const std::string current = catalogOf("current", "2026-04-01T00:00:00Z");
    // Published a day after `current`, so a refusal of this catalog can only come from its
    // signature, not from its age.
    const std::string fresh = catalogOf("fresh", "2026-04-02T00:00:00Z");
    std::string changed = fresh;
    // Turns the name "App" into "app". The text is still valid JSON with the same fields, so
    // nothing but the signature check can tell the difference.
    changed[changed.find("App")] = 'a';
    std::string raw = first.sign(fresh); // r || s without the DER around it
    raw = raw.substr(raw.size() - 64);

    // used: the fresh catalog is shown; kept: the cached one stays, with the
    // page's warning; nothing: no catalog at all (the page's offline screen).
    enum class Shows { used, kept, nothing };
    struct Case {
        const char* what;
        std::function<void(Trial&)> setup;
        // The two expectations differ in one case only, the catalog signed by the second key:
        // refused with one key, used with two.
        Shows withOneKey;
        Shows withTwoKeys;
        std::string log; // what the log says unless the catalog is used
    };
    // Logged for a signature that can be read but fits no trusted key. The malformed one below is
    // for bytes that cannot be read as a signature at all.
    const std::string mismatch = "index: the app list was not taken: its signature was not made from these bytes "
                                 "by a trusted key";
    const std::string malformed = "index: the app list was not taken: its signature is malformed";
    const Case cases[] = {
        {"valid", [&](Trial& t) { t.server.catalog(fresh, first.sign(fresh)); }, Shows::used, Shows::used, ""},
        {"one byte changed", [&](Trial& t) { t.server.catalog(changed, first.sign(fresh)); }, Shows::kept, Shows::kept,
         mismatch},
        {"signed by another key", [&](Trial& t) { t.server.catalog(fresh, stranger.sign(fresh)); }, Shows::kept,
         Shows::kept, mismatch},
        {"the signature of another catalog", [&](Trial& t) { t.server.catalog(fresh, first.sign(current)); },
         Shows::kept, Shows::kept, mismatch},
        {"no signature", [&](Trial& t) { t.server.catalog(fresh, std::nullopt); }, Shows::kept, Shows::kept,
         "index: the app list was not taken: it has no signature (index.json.sig: server said 404 Not Found)"},
        {"a truncated signature",
         [&](Trial& t) {
             // Losing its last byte leaves the DER shorter than the length it declares, so it
             // fails as malformed before any key matters.
             std::string signature = first.sign(fresh);
             t.server.catalog(fresh, signature.substr(0, signature.size() - 1));
         },
         Shows::kept, Shows::kept, malformed},
        {"r and s without DER", [&](Trial& t) { t.server.catalog(fresh, raw); }, Shows::kept, Shows::kept, malformed},
        {"signed by the second key", [&](Trial& t) { t.server.catalog(fresh, second.sign(fresh)); }, Shows::kept,
         Shows::used, mismatch},
        {"published before the cache",
         [&](Trial& t) {
             // One second before the publishing time of `current`. The signature is valid, so age
             // alone refuses it.
             std::string older = catalogOf("older", "2026-03-31T23:59:59Z");
             t.server.catalog(older, first.sign(older));
         },
         Shows::kept, Shows::kept,
         "index: the app list was not taken: it was published at \"2026-03-31T23:59:59Z\", before the one in use"},
        {"the same time in another zone is not older",
         [&](Trial& t) {
             // 02:00 at +02:00 is 00:00 UTC, the very moment `current` was published. An equal
             // time is accepted; only an earlier one is refused.
             std::string same = catalogOf("fresh", "2026-04-01T02:00:00+02:00");
             t.server.catalog(same, first.sign(same));
         },
         Shows::used, Shows::used, ""},
        {"no published time",
         [&](Trial& t) {
             // A valid signature is not enough: without a time the catalog cannot be compared with
             // the one in use, so it is refused.
             std::string undated = catalogOf("undated", "");
             t.server.catalog(undated, first.sign(undated));
         },
         Shows::kept, Shows::kept, "index: the app list was not taken: it has no \"published\" time"},
        {"a published time that is no time",
         [&](Trial& t) {
             std::string bad = catalogOf("bad", "tomorrow");
             t.server.catalog(bad, first.sign(bad));
         },
         Shows::kept, Shows::kept,
         "index: the app list was not taken: its \"published\" time \"tomorrow\" is not an RFC 3339 time"},
        {"signed by openssl dgst",
         [&](Trial& t) { t.server.catalog(testKey("catalog.json"), testKey("catalog.json.sig")); }, Shows::used,
         Shows::used, ""},
        {"the cache changed on disk, the server down",
         [&](Trial& t) {
             // The signature belongs to the unchanged text, so the cache fails its check. With the
             // server answering 404 there is no other catalog to fall back on.
             t.writeCache(changed, first.sign(fresh));
             t.server.set("index.json", std::nullopt);
         },
         Shows::nothing, Shows::nothing,
         "index: the saved app list was not loaded: its signature was not made from these bytes by a trusted key"},
        {"the cache without its signature, the server down",
         [&](Trial& t) {
             (void)platform::removeFile(platform::toPath(t.dir.file("index-cache.json.sig")));
             // Only the cache is at fault in this case and nothing is served in its place, so the
             // store ends up with no catalog.
             t.server.set("index.json", std::nullopt);
         },
         Shows::nothing, Shows::nothing, "index: the saved app list was not loaded: it has no signature"},
        {"the intact cache, the server down", [&](Trial& t) { t.server.set("index.json", std::nullopt); }, Shows::kept,
         Shows::kept, "index: server said 404 Not Found"},
    };

    for (const Case& c : cases) {
        for (bool both : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (both ? ", two keys built in" : ", one key built in"));
            Trial trial;
            trial.writeCache(current, first.sign(current));
            c.setup(trial);
            // Taken after the setup, because some cases change the cache themselves. The later
            // comparison must see only what the store did.
            std::string cacheBefore = trial.cache();
            auto shop = trial.open(both ? twoKeys : oneKey);
            ASSERT_TRUE(shop);
            // Refusals of the saved list are expected in the log as well, and the log is open only
            // during this call, so the cache is judged within it too.
            auto fetched = trial.fetch(*shop);
            Shows expected = both ? c.withTwoKeys : c.withOneKey;
            store::State view = shop->state();
            std::string page = store::encodeState(view);
            // True when the server delivered a catalog that was refused, which the start of the
            // log line tells. "index: the saved app list" and "index: server said" do not match: a
            // bad cache or a server that is down must not raise the warning.
            bool networkRefusal = expected == Shows::kept && c.log.rfind("index: the app list", 0) == 0;

            switch (expected) {
            case Shows::used: {
                ASSERT_TRUE(fetched) << fetched.error().text() << "\n" << trial.log();
                EXPECT_EQ(view.warning, "");
                EXPECT_TRUE(view.online);
                EXPECT_NE(trial.cache(), cacheBefore) << "the cache holds the new catalog";
                // Not compared with one fixed id, because the accepted catalogs differ: most list
                // "fresh", but the one signed with openssl is read from a file.
                EXPECT_NE(shown(*shop), "current");
                break;
            }
            case Shows::kept:
                // A refused or failed fetch leaves the verified catalog from the cache on the
                // page, although the fetch itself reports an error.
                EXPECT_EQ(shown(*shop), "current");
                EXPECT_EQ(trial.cache(), cacheBefore) << "the cache is left alone";
                break;
            case Shows::nothing:
                EXPECT_FALSE(view.loaded);
                EXPECT_EQ(shown(*shop), "");
                break;
            }
            if (expected != Shows::used) {
                // Holds for both remaining outcomes: showing a cached catalog does not make the
                // fetch a success or the store online.
                ASSERT_FALSE(fetched);
                EXPECT_FALSE(view.online);
                EXPECT_NE(trial.log().find(c.log), std::string::npos) << trial.log();
            }
            if (networkRefusal) {
                // The caller of fetch, the state and the page's JSON all carry the same sentence,
                // while the exact reason goes only to the log.
                EXPECT_EQ(fetched.error().text(), store::untrustedCatalog);
                EXPECT_EQ(view.warning, store::untrustedCatalog);
                EXPECT_NE(page.find(R"("warning":"The app list from the server could not be verified, so Lorvex )"
                                    R"(keeps the last one it trusted.")"),
                          std::string::npos)
                    << page;
            } else {
                // When there is nothing to warn about, the key is absent rather than empty.
                EXPECT_EQ(page.find("\"warning\""), std::string::npos) << page;
            }
        }
    }
}

// Keeps one store through four fetches, so each catalog is measured against the one the store
// already holds in memory.
TEST(Trust, AnOlderCatalogCannotReplaceTheOneInUse) {
    SigningKey first(testKey("first.der"));
    Trial trial;
    auto shop = trial.open({publicKey("first.pub.pem")});
    ASSERT_TRUE(shop);
    // The half second matters further down, where a catalog from the same whole second must still
    // count as older.
    const std::string april = catalogOf("april", "2026-04-01T00:00:00.5Z");
    const std::string march = catalogOf("march", "2026-03-01T00:00:00Z");
    trial.server.catalog(april, first.sign(april));
    ASSERT_TRUE(trial.fetch(*shop));
    // Not the cache, which is gone: the catalog in memory is what counts.
    ASSERT_TRUE(platform::removeFile(platform::toPath(trial.dir.file("index-cache.json"))));

    // The signature is genuine, so this is an old catalog being served again, and only its time
    // can give it away.
    trial.server.catalog(march, first.sign(march));
    auto replayed = trial.fetch(*shop);
    ASSERT_FALSE(replayed);
    EXPECT_EQ(shown(*shop), "april");
    EXPECT_EQ(shop->state().warning, store::untrustedCatalog);
    EXPECT_NE(trial.log().find("it was published at \"2026-03-01T00:00:00Z\", before the one in use"),
              std::string::npos)
        << trial.log();

    // Fractions count: half a second earlier is older.
    const std::string earlier = catalogOf("earlier", "2026-04-01T00:00:00.25Z");
    // .25 against .5 within the same second: a comparison cut to whole seconds would call them
    // equal and accept this one.
    trial.server.catalog(earlier, first.sign(earlier));
    ASSERT_FALSE(trial.fetch(*shop));

    // The same catalog again is taken, and the warning goes.
    trial.server.catalog(april, first.sign(april));
    ASSERT_TRUE(trial.fetch(*shop));
    EXPECT_EQ(shop->state().warning, "");
    // The file was deleted above, so finding it here shows that accepting a catalog writes the
    // cache again, byte for byte as served, even when the store already held the same one.
    EXPECT_EQ(trial.cache(), april);
}

// Offers a catalog that would make the store update itself, first without a signature, then with a
// stranger's, then with the publisher's. Only the last may lead to a job or a download.
TEST(Trust, NothingOfAnUnverifiedCatalogStartsTheProgramsOwnUpdate) {
    SigningKey first(testKey("first.der"));
    SigningKey stranger;
    Trial trial;
    storetest::writeText(trial.dir.file("Lorvex.exe"), "the running program");
    trial.server.set("app.zip", "an archive");
    auto shop = trial.open({publicKey("first.pub.pem")});
    ASSERT_TRUE(shop);
    platform::Sha256 digest;
    // 10 is the length of "an archive", the same bytes the server hands out as app.zip.
    digest.update("an archive", 10);
    // Carries the program's own id and a version above the "1.0.0" in the settings, so accepting
    // it is enough to call for an update.
    const std::string takeover = catalogOf("lorvex-desktop", "2026-04-01T00:00:00Z", "9.9.9", digest.hexDigest());

    for (auto signature : {std::optional<std::string>(), std::optional(stranger.sign(takeover))}) {
        trial.server.catalog(takeover, signature);
        ASSERT_FALSE(trial.fetch(*shop));
        // The fetch must not have started a job by itself, and none may be running under another
        // id either.
        EXPECT_FALSE(shop->job("lorvex-desktop"));
        EXPECT_FALSE(shop->busy());
        // A refused catalog never becomes the store's list, and this store has no cache, so the id
        // is unknown to it and start() answers notListed.
        auto asked = shop->start("lorvex-desktop");
        ASSERT_FALSE(asked) << "the page cannot start it either";
        EXPECT_EQ(asked.error().text(), store::notListed);
    }
    // Checked before the signed catalog is served, since that one does lead to a request for the
    // archive.
    EXPECT_EQ(trial.server.requestsFor("app.zip"), 0u);
    EXPECT_EQ(storetest::readText(trial.dir.file("Lorvex.exe")), "the running program");

    // Signed by the publisher, the same catalog starts it at once.
    trial.server.catalog(takeover, first.sign(takeover));
    ASSERT_TRUE(trial.fetch(*shop));
    // The job exists as soon as fetch returns, without a call to start().
    EXPECT_TRUE(shop->job("lorvex-desktop"));
    // The download goes on in the background after fetch has returned, so the test polls for its
    // request instead of expecting it at once.
    EXPECT_TRUE(storetest::eventually([&] { return trial.server.requestsFor("app.zip") == 1; }));
    // Waits for the job to end while the server and the folder it uses still exist.
    EXPECT_TRUE(storetest::eventually([&] { return !shop->busy(); }));
}
