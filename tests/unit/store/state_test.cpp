// The state view: which desktop apps show, the status of each card, and the
// JSON the page receives, byte for byte.

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "lorvex-desktop/install/names.hpp"
#include "store_fixture.hpp"

namespace {

// Ends in a slash, so a relative path is appended to it, while a path that begins with a slash
// replaces everything after the host. The phone cards of WholeStateByteForByte show both.
const char* const base = "https://apps.example.com/lorvex/";

// Gives the app a single file, for "windows", of 100 bytes. Tests that need another size or
// platform edit Files afterwards.
store::DesktopApp desktopApp(std::string id, std::string name, std::string version, std::string file = "a.zip") {
    store::DesktopApp app;
    app.ID = std::move(id);
    app.Name = std::move(name);
    app.Version = std::move(version);
    app.Files["windows"] = store::FileInfo{std::move(file), 100, "00", ""};
    return app;
}

// Falls back to an empty string when the platform gives no name, so the expected JSON then holds
// "host":"".
std::string hostName() {
    auto host = platform::hostName();
    return host ? *host : std::string();
}

// A program where the installer would have put the app, for detection.
void placeProgram(const std::string& programs, const store::DesktopApp& app, std::string_view bytes) {
    // The folder and the program in it share the name that install::folderName gives, so an app is
    // found only if detection derives the same path from LOCALAPPDATA.
    std::string folder = platform::joinPath({programs, "Programs", install::folderName(app)});
    // A failed ASSERT returns from this helper alone. The calling test is marked as failed but
    // carries on without the program file.
    ASSERT_TRUE(platform::createDirectories(platform::toPath(folder)));
    storetest::writeText(platform::joinPath({folder, install::folderName(app) + ".exe"}), bytes);
}

} // namespace

// Members are built from top to bottom and destroyed in reverse. The variable needs the path of
// `local`, the store needs the path of `config`, and the store goes before the folders it works
// on.
class StateTest : public ::testing::Test {
  protected:
    storetest::TempDir config;
    storetest::TempDir local;
    // Points detection at an empty folder, so that programs really installed on the machine cannot
    // change a card's status.
    storetest::EnvVar localAppData{"LOCALAPPDATA", local.path()};
    std::unique_ptr<store::Store> store = storetest::makeStore(base, config.path());
};

TEST_F(StateTest, BeforeAnyFetch) {
    // Times are written as seconds since 1970. A store that has never fetched reports
    // -62135596800, which is 0001-01-01T00:00:00Z, and both lists are empty arrays rather than
    // null.
    EXPECT_EQ(store::encodeState(store->state()),
              R"({"version":"1.0.0","os":"windows","host":)" + common::json::quote(hostName()) +
                  R"(,"loaded":false,"online":false,"fetchedAt":-62135596800,"desktop":[],"phone":[],"selfReady":""})");
}

// Puts all the cases into one catalog and reads the state once. Card i is compared with case i, so
// this also checks that the view keeps the catalog's order and drops none of these apps.
TEST_F(StateTest, StatusRules) {
    struct Case {
        std::string id;
        std::string catalogVersion;
        std::optional<std::string> recordVersion; // a record whose program exists
        bool recordProgramGone = false;           // a record whose program vanished
        const char* onDisk = nullptr;             // bytes of a program where detection looks
        std::string status;
        std::string installed;
    };
    // Versions compare part by part as numbers: 1.10 is newer than 1.9, though it sorts lower as
    // text, and 1.0 equals 1.0.0. A newer installed version stays "open", so no downgrade is
    // offered, and two versions made of words give "open" too. An installed "?" leads to "update".
    // A record whose program is gone counts for nothing: "vanished" falls back to "install", while
    // "moved" falls through to detection, which finds a program but no readable version in it and
    // so reports "?".
    const std::vector<Case> cases = {
        {"fresh", "1.0", std::nullopt, false, nullptr, "install", ""},
        {"newer", "1.10", "1.9", false, nullptr, "update", "1.9"},
        {"same", "1.0", "1.0.0", false, nullptr, "open", "1.0.0"},
        {"older", "1.5", "2.0", false, nullptr, "open", "2.0"},
        {"wordy", "gamma", "beta", false, nullptr, "open", "beta"},
        {"unknown", "1.0", "?", false, nullptr, "update", "?"},
        {"vanished", "2.0", "1.0", true, nullptr, "install", ""},
        {"moved", "2.0", "1.0", true, "not a PE file", "update", "?"},
        {"manual", "2.0", std::nullopt, false, "MZ but nothing more", "update", "?"},
    };

    {
        // Held only for this block. state() reads the same guarded fields, and one thread cannot
        // lock a std::mutex twice, so the lock has to end before that call.
        auto lock = storetest::locked(*store);
        for (const auto& c : cases) {
            store::DesktopApp app = desktopApp(c.id, "App " + c.id, c.catalogVersion);
            lock.index.Desktop.push_back(app);
            if (c.recordVersion) {
                // The recorded program lies in the config folder, away from where detection looks,
                // so a case can have a record, a detectable program, both or neither.
                std::string exec = config.file(c.id + ".exe");
                // The record is stored either way. Without the file it points at a program that no
                // longer exists, which state() has to notice on disk.
                if (!c.recordProgramGone) storetest::writeText(exec, "x");
                lock.installed[c.id] = store::Installed{app.Name, *c.recordVersion, config.path(), exec, ""};
            }
            if (c.onDisk) placeProgram(local.path(), app, c.onDisk);
        }
    }
    store::State view = store->state();

    // Stops here on a wrong count, because the loop below indexes the view by case number.
    ASSERT_EQ(view.desktop.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(view.desktop[i].app.ID, cases[i].id);
        EXPECT_EQ(store::statusText(view.desktop[i].status), cases[i].status);
        EXPECT_EQ(view.desktop[i].installed, cases[i].installed);
        EXPECT_FALSE(view.desktop[i].self);
    }
    // A record found by detection is not stored.
    auto lock = storetest::locked(*store);
    // count() looks the id up without adding it, as operator[] would.
    EXPECT_EQ(lock.installed.count("manual"), 0u);
}

// The store's own card needs no record and no program on disk. Its installed version is the
// "1.0.0" that makeStore passes in the settings, or selfReady once that is set.
TEST_F(StateTest, TheProgramsOwnCard) {
    struct Case {
        std::string catalogVersion;
        std::string selfReady;
        std::string status;
        std::string installed;
    };
    // An older catalog version leaves the card at "self", and only a newer one gives
    // "self-update". In the last row 1.1.0 is already in selfReady, so it counts as installed and
    // is not offered a second time.
    const Case cases[] = {
        {"1.0.0", "", "self", "1.0.0"},
        {"0.9", "", "self", "1.0.0"},
        {"1.0.1", "", "self-update", "1.0.0"},
        {"1.1.0", "1.1.0", "self", "1.1.0"},
    };
    for (const auto& c : cases) {
        {
            // One store serves all the cases. Both fields are overwritten in each round, so
            // nothing carries over from the case before.
            auto lock = storetest::locked(*store);
            lock.index.Desktop = {desktopApp("lorvex-desktop", "Lorvex", c.catalogVersion)};
            lock.selfReady = c.selfReady;
        }
        store::State view = store->state();
        ASSERT_EQ(view.desktop.size(), 1u);
        EXPECT_EQ(store::statusText(view.desktop[0].status), c.status) << c.catalogVersion;
        EXPECT_EQ(view.desktop[0].installed, c.installed) << c.catalogVersion;
        EXPECT_TRUE(view.desktop[0].self);
        EXPECT_EQ(view.selfReady, c.selfReady);
    }
}

TEST_F(StateTest, WholeStateByteForByte) {
    {
        auto lock = storetest::locked(*store);
        store::DesktopApp notes = desktopApp("notes", "Notes & Co", "1.2", "files/notes.zip");
        notes.Description = "Keeps <notes>";
        notes.Icon = "icons/notes.png";
        notes.Updated = "2026-01-02";
        notes.Files["windows"].Size = 2048;
        // The linux file leaves no trace in the output: the card's size is the 2048 of the windows
        // file.
        notes.Files["linux"] = store::FileInfo{"notes.tar.gz", 1, "", ""};
        store::DesktopApp noWindows = desktopApp("mac-only", "Mac Only", "1");
        // This app and the next have nothing for Windows in two different ways, no entry at all
        // and an entry with an empty file name. Neither gets a card.
        noWindows.Files.erase("windows");
        store::DesktopApp emptyFile = desktopApp("no-file", "No File", "1", "");
        store::DesktopApp self = desktopApp("lorvex-desktop", "Lorvex", "1.0.0", "lorvex.zip");
        self.Changes = "Faster";
        // An icon on another host is still reported under "icon", but its "iconUrl" is empty.
        self.Icon = "https://other.example.com/icon.png";
        self.Files["windows"].Size = 10;
        lock.index.Desktop = {notes, noWindows, emptyFile, self};

        store::PhoneApp phone{"phone",  "Phone", "3.1", "On the go", "apk/phone.apk", 4096, "/icons/phone.png",
                              "2026-02"};
        // The full URL and the one that starts with two slashes both lead to another host, so
        // "url" and "iconUrl" come out empty.
        store::PhoneApp far{"far", "Far", "1", "", "https://other.example.com/far.apk", 0, "//other.example.com/i.png",
                            ""};
        // The two empty paths differ in effect: an empty apk resolves to the base URL itself,
        // while an empty icon stays empty.
        store::PhoneApp bare{"bare", "Bare", "", "", "", 0, "", ""};
        lock.index.Apps = {phone, far, bare};

        lock.loaded = true;
        lock.online = true;
        // 1767225600 is 2026-01-01T00:00:00Z.
        lock.fetchedAt = std::chrono::sys_seconds(std::chrono::seconds(1767225600));
        // The job appears on the card of the same id, whose status still says "install": status
        // follows what is installed, not what is running.
        lock.jobs["notes"] =
            std::make_shared<store::Job>(store::Job{"notes", store::JobPhase::download, 100, 2048, ""});
        // No app in the catalog has this id, so the job must not show up anywhere in the output.
        lock.jobs["gone"] = std::make_shared<store::Job>(store::Job{"gone", store::JobPhase::error, 1, 2, "x"});
    }
    // The host is the one part that depends on the machine. "files" is null although the apps have
    // files, and "changes", a desktop card's "updated" and a job's "error" are left out when
    // empty, whereas a phone app's "updated" is written even then.
    std::string expected =
        R"({"version":"1.0.0","os":"windows","host":)" + common::json::quote(hostName()) +
        R"(,"loaded":true,"online":true,"fetchedAt":1767225600,"desktop":[)"
        R"({"id":"notes","name":"Notes \u0026 Co","description":"Keeps \u003cnotes\u003e","version":"1.2",)"
        R"("icon":"icons/notes.png","updated":"2026-01-02","files":null,"size":2048,"installed":"","status":"install",)"
        R"("self":false,"iconUrl":"https://apps.example.com/lorvex/icons/notes.png",)"
        R"("job":{"id":"notes","phase":"download","done":100,"total":2048}},)"
        R"({"id":"lorvex-desktop","name":"Lorvex","description":"","version":"1.0.0","changes":"Faster",)"
        R"("icon":"https://other.example.com/icon.png","files":null,"size":10,"installed":"1.0.0","status":"self",)"
        R"("self":true,"iconUrl":"","job":null}],"phone":[)"
        R"({"id":"phone","name":"Phone","versionName":"3.1","description":"On the go","apk":"apk/phone.apk",)"
        R"("size":4096,"icon":"/icons/phone.png","updated":"2026-02",)"
        R"("url":"https://apps.example.com/lorvex/apk/phone.apk","iconUrl":"https://apps.example.com/icons/phone.png"},)"
        R"({"id":"far","name":"Far","versionName":"1","description":"","apk":"https://other.example.com/far.apk",)"
        R"("size":0,"icon":"//other.example.com/i.png","updated":"","url":"","iconUrl":""},)"
        R"({"id":"bare","name":"Bare","versionName":"","description":"","apk":"","size":0,"icon":"","updated":"",)"
        R"("url":"https://apps.example.com/lorvex/","iconUrl":""}],"selfReady":""})";
    EXPECT_EQ(store::encodeState(store->state()), expected);

    // The error becomes the last key of the same object, so the expected text is the earlier one
    // without its closing brace, plus that key.
    std::string withError = store::encodeState(store->state(), store::offline);
    EXPECT_EQ(withError,
              expected.substr(0, expected.size() - 1) +
                  R"(,"error":"Can't reach the app server. Check the internet connection, then try again."})");
}

// Covers what the whole-state test leaves out: a job that ended in an error keeps its place on the
// card, with its message and with a total of -1 written as it is.
TEST_F(StateTest, AFinishedJobStaysOnItsCardWithItsError) {
    {
        auto lock = storetest::locked(*store);
        lock.index.Desktop = {desktopApp("a", "A", "1")};
        lock.jobs["a"] =
            std::make_shared<store::Job>(store::Job{"a", store::JobPhase::error, 5, -1, "the download broke off"});
    }
    store::State view = store->state();
    common::json::Writer out;
    // Writes this one card alone, and the check looks only for the job object, so other fields of
    // the card can change without breaking it.
    store::cardJSON(out, view.desktop.at(0));
    EXPECT_NE(
        out.text().find(R"("job":{"id":"a","phase":"error","done":5,"total":-1,"error":"the download broke off"})"),
        std::string::npos)
        << out.text();
}
