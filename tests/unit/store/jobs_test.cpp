// Install jobs on a real catalog server: one job per app, fresh records after
// a failure, the busy test, removals during a job, the push spacing, the
// records they write, the program's own update, open and remove.

#include <atomic>

#include "common/shell/shell.hpp"
#include "common/json_read.hpp"
#include "common/platform/http_client.hpp"
#include "job_fixture.hpp"
#include "lorvex-desktop/install/ownership.hpp"
#include "shell_harness.hpp"

using namespace std::chrono_literals;

namespace {

// The program gets mode 0755, so that it is executable where modes count. The catalog entries made
// from these archives name no exec, so the installer has to find the program beside readme.txt by
// itself.
std::string appZip(const std::string& program, const std::string& content) {
    return archivetest::ZipBuilder().file(program, content, 0755).file("readme.txt", "about").build();
}

// Opens the gate however the test ends, so that no job waits for ever.
struct OpenOnExit {
    // Shared with the reply that waits on it, so the gate outlives whichever of the two goes
    // first.
    std::shared_ptr<testserver::Gate> gate;
    // In a test that passes, the gate is already open by now, so open() has to bear a second call.
    ~OpenOnExit() { gate->open(); }
};

// An archive whose last byte waits for the test.
testserver::Reply held(const std::string& bytes, const std::shared_ptr<testserver::Gate>& gate) {
    testserver::Reply reply = testserver::ok(bytes);
    reply.stallAt = bytes.size() - 1;
    reply.gate = gate;
    return reply;
}

using Shell = storetest::StoreShell;

// Phase and byte count of the first card's job in a state event.
std::string jobSummary(const std::string& state) {
    // Takes state and card events alike, since both have a "desktop" array. Failures come back as
    // text rather than as an exception, so that a failed comparison shows what was wrong. A job in
    // its download phase with 4 bytes done gives "download 4".
    auto parsed = common::json::parse(state);
    if (!parsed) return "bad JSON";
    const auto& desktop = parsed->at("desktop").as_array();
    if (desktop.empty() || desktop[0].at("job").is_null()) return "no job";
    const auto& job = desktop[0].at("job").as_object();
    return std::string(job.at("phase").as_string()) + " " + std::to_string(job.at("done").as_int64());
}

} // namespace

TEST(Jobs, InstallsAnAppAndRecordsIt) {
    storetest::JobWorld world;
    std::string zip = appZip("Notes.exe", "notes 1");
    // archive() does two things: it makes the server answer notes.zip with these bytes, and it
    // returns the entry with their size and checksum.
    world.server.catalog({world.server.archive("notes", "Notes", "1.2", zip, "notes.zip")});
    auto shop = world.makeStore();
    // start() looks the id up in the list fetched last, so a fetch has to come first.
    ASSERT_TRUE(shop->fetch());
    EXPECT_FALSE(shop->busy());

    ASSERT_TRUE(shop->start("notes"));
    store::Job job = storetest::finished(*shop, "notes");
    EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
    // Done ends at the full archive size, the same number the catalog gave as Total.
    EXPECT_EQ(job.Done, static_cast<std::int64_t>(zip.size()));
    EXPECT_EQ(job.Total, static_cast<std::int64_t>(zip.size()));
    EXPECT_FALSE(shop->busy());

    std::string dir = platform::joinPath({world.programs(), "Notes"});
    auto record = shop->record("notes");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Name, "Notes");
    EXPECT_EQ(record->Version, "1.2");
    EXPECT_EQ(record->Dir, dir);
    EXPECT_EQ(record->Exec, platform::joinPath({dir, "Notes.exe"}));
    // RFC 3339 local time to the second: 2026-12-16T12:00:00Z or +01:00.
    ASSERT_GE(record->Time.size(), 20u);
    // The date "2026-12-16" takes positions 0 to 9, so the T is at 10.
    EXPECT_EQ(record->Time[10], 'T');
    // Date, T and time take 19 characters. "Z" makes 20 and an offset such as "+01:00" makes 25.
    EXPECT_TRUE(record->Time.size() == 20 ? record->Time.back() == 'Z' : record->Time.size() == 25) << record->Time;
    EXPECT_EQ(storetest::readText(record->Exec), "notes 1");
    EXPECT_NE(storetest::readText(platform::joinPath({world.config(), "installed.json"})).find(record->Time),
              std::string::npos);
    // The downloaded archive is deleted once the app is installed.
    EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});

    // An update replaces the folder and the whole record.
    storetest::writeText(platform::joinPath({dir, "notes.txt"}), "written by the app");
    world.server.catalog({world.server.archive("notes", "Notes", "1.3", appZip("Notes.exe", "notes 2"), "n2.zip")});
    ASSERT_TRUE(shop->fetch());
    // The record says 1.2 and the new catalog 1.3. That difference alone turns the status to
    // "update", before any job has started.
    auto state = store::encodeState(shop->state());
    EXPECT_NE(state.find(R"("installed":"1.2","status":"update")"), std::string::npos) << state;
    ASSERT_TRUE(shop->start("notes"));
    EXPECT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);
    EXPECT_EQ(shop->record("notes")->Version, "1.3");
    // `record` is the copy taken after the first install. Its path still holds because the folder
    // is named after the app, and the name did not change.
    EXPECT_EQ(storetest::readText(record->Exec), "notes 2");
    EXPECT_FALSE(platform::exists(platform::toPath(platform::joinPath({dir, "notes.txt"}))));
    // No other folder may be left beside the app, neither the replaced version nor a staging
    // folder.
    EXPECT_EQ(storetest::names(world.programs()), std::vector<std::string>{"Notes"});
}

TEST(Jobs, WhatStartRefuses) {
    storetest::JobWorld world;
    std::string zip = appZip("Notes.exe", "n");
    storetest::Entry notes = world.server.archive("notes", "Notes", "1", zip, "notes.zip");
    // The last argument, false, puts the file under "linux" instead of "windows". The size and the
    // checksum of 64 hex digits only have to be well formed, because nothing is downloaded.
    storetest::Entry phoneOnly{"tool", "Tool", "1", "t.zip", 1, std::string(64, 'a'), "", false};
    world.server.catalog({notes, phoneOnly});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());

    EXPECT_EQ(shop->start("nothing").error().text(), "that app is no longer on the list");
    // An empty id gets the same answer as an unknown one.
    EXPECT_EQ(shop->start("").error().text(), "that app is no longer on the list");
    EXPECT_EQ(shop->start("tool").error().text(), "Tool isn't available for this computer");
    // These refusals come straight from start(), before a job record exists. The cards therefore
    // show no failed job, and the store does not become busy.
    EXPECT_FALSE(storetest::jobOf(*shop, "tool"));
    EXPECT_FALSE(shop->busy());
}

// The two entries differ in name, program and archive, so the record shows which of them was
// taken.
TEST(Jobs, TheFirstOfTwoEntriesWithOneIdIsInstalled) {
    storetest::JobWorld world;
    storetest::Entry first = world.server.archive("dup", "First", "1", appZip("First.exe", "1"), "first.zip");
    storetest::Entry second = world.server.archive("dup", "Second", "1", appZip("Second.exe", "2"), "second.zip");
    world.server.catalog({first, second});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    ASSERT_TRUE(shop->start("dup"));
    EXPECT_EQ(storetest::finished(*shop, "dup").Phase, store::JobPhase::done);
    EXPECT_EQ(shop->record("dup")->Name, "First");
}

TEST(Jobs, OneJobPerAppAndAFreshOneAfterAnError) {
    storetest::JobWorld world;
    std::string zip = appZip("Notes.exe", "n");
    auto gate = std::make_shared<testserver::Gate>();
    OpenOnExit release{gate};
    // Size and checksum are those of `zip`, while the server sends `zip` with an "x" after it. The
    // held last byte is that "x", so the job cannot see the damage before the gate opens.
    world.server.catalog({{"notes", "Notes", "1", "notes.zip", static_cast<std::int64_t>(zip.size()),
                           storetest::sha256(zip) /* the server sends other bytes */}});
    world.server.file("notes.zip", held(zip + "x", gate));
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());

    ASSERT_TRUE(shop->start("notes"));
    // Keeps the pointer and not a copy of the job, because the check after the second start is
    // about identity: the map must still hold the very same record.
    std::shared_ptr<store::Job> first = storetest::locked(*shop).jobs.at("notes");
    EXPECT_TRUE(shop->busy());
    ASSERT_TRUE(shop->start("notes")) << "a second start while the job runs is not refused";
    EXPECT_EQ(storetest::locked(*shop).jobs.at("notes"), first) << "and starts nothing";
    gate->open();
    store::Job failed = storetest::finished(*shop, "notes");
    EXPECT_EQ(failed.Error, "The download of Notes was damaged (checksum didn't match). Please try again.");
    EXPECT_FALSE(shop->busy());
    // One request in all. The second start downloaded nothing, and a wrong checksum is not tried
    // again by itself, although the settings allow retries for a download that was cut.
    EXPECT_EQ(world.server.fileRequests(), 1u);

    // After an error a start makes a fresh record.
    auto again = std::make_shared<testserver::Gate>();
    // The right bytes this time, behind a new gate, since the first one is open and would hold
    // nothing back.
    world.server.file("notes.zip", held(zip, again));
    ASSERT_TRUE(shop->start("notes"));
    store::Job fresh = *storetest::jobOf(*shop, "notes");
    // The failed record said error with a message. Here the phase is download and the message
    // empty, so nothing of the failure carries over.
    EXPECT_EQ(fresh.Phase, store::JobPhase::download);
    EXPECT_EQ(fresh.Done, 0);
    EXPECT_EQ(fresh.Error, "");
    EXPECT_TRUE(shop->busy());
    again->open();
    EXPECT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);
}

TEST(Jobs, ARemovalWhileTheAppsJobRunsIsRefusedAndNothingIsUndone) {
    storetest::JobWorld world;
    std::string zip = appZip("Notes.exe", "n");
    storetest::Entry entry = world.server.archive("notes", "Notes", "1", zip, "notes.zip");
    world.server.catalog({entry});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    ASSERT_TRUE(shop->start("notes"));
    // The first install runs to its end so that there is a record and a folder for the removal to
    // find, and for the test to see untouched.
    ASSERT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);

    auto gate = std::make_shared<testserver::Gate>();
    OpenOnExit release{gate};
    world.server.file("notes.zip", held(zip, gate));
    // Starting an app that is already installed in the same version is allowed and installs it
    // again.
    ASSERT_TRUE(shop->start("notes"));
    EXPECT_TRUE(shop->busy());
    // The job is held at its last byte, so it is certain to be running here. Removing the app now
    // would let the job put it back after the caller had been told it was gone.
    auto refused = shop->remove("notes");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Notes is being installed. Wait until it is done, then remove it.");
    // A refused removal leaves the record, the job and the busy state as they were.
    EXPECT_TRUE(shop->record("notes"));
    EXPECT_TRUE(storetest::jobOf(*shop, "notes"));
    EXPECT_TRUE(shop->busy());

    gate->open();
    EXPECT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);
    EXPECT_TRUE(storetest::eventually([&] { return !shop->busy(); }));
    // The same call succeeds once the job has ended, and it takes the finished job's record with
    // it.
    ASSERT_TRUE(shop->remove("notes"));
    // What the removal answered stays true.
    EXPECT_FALSE(shop->record("notes"));
    EXPECT_FALSE(storetest::jobOf(*shop, "notes"));
    EXPECT_EQ(storetest::names(world.programs()), std::vector<std::string>{});
    EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
    // Removing the last app leaves an empty object; the file itself stays.
    EXPECT_EQ(storetest::readText(platform::joinPath({world.config(), "installed.json"})), "{}");
}

TEST(Jobs, AnAppNamedLikeTheStoreIsNeverInstalled) {
    storetest::JobWorld world;
    std::string zip = appZip("Lorvex.exe", "not the store");
    // The name differs from the store's own only in letter case, so the comparison must ignore
    // case. On a file system that ignores case too, both names would mean the same folder.
    world.server.catalog({world.server.archive("impostor", "LORVEX", "1", zip, "x.zip")});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    // start() accepts this entry. The refusal comes from the job, which ends in an error that the
    // card can show.
    ASSERT_TRUE(shop->start("impostor"));
    store::Job job = storetest::finished(*shop, "impostor");
    EXPECT_EQ(job.Error, "LORVEX can't be installed, because its folder would replace Lorvex itself.");
    // Passes when the programs folder was never made, and also when it exists but is empty.
    EXPECT_FALSE(platform::exists(platform::toPath(world.programs())) && !storetest::names(world.programs()).empty());
}

TEST(Jobs, AJobTellsItsOwnChangesAndItsEndComesWithItsCards) {
    storetest::JobWorld world;
    // The server has no reply for either archive. That does not matter, because the jobs below are
    // put in by hand and download nothing.
    world.server.catalog({{"notes", "Notes", "1", "notes.zip", 10, std::string(64, 'a')},
                          {"paint", "Paint", "1", "paint.zip", 10, std::string(64, 'b')}});
    // The test moves this clock itself, so the spacing can be checked to the millisecond without
    // sleeping. It is atomic because the store's own threads may read the time while the test sets
    // it.
    std::atomic<std::int64_t> nowMs{3600 * 1000};
    auto shop = world.makeStore([&](store::Settings& s) {
        s.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
    });
    // The background refresh pushes once after its first fetch, which waits
    // until the window listens.
    auto catalogGate = std::make_shared<testserver::Gate>();
    // Has to be set before the Shell starts the background refresh. Otherwise the first state
    // could go out before the window listens, and the event counts below would be off by one.
    world.server.holdCatalog(catalogGate);
    Shell shell(shop);
    ASSERT_TRUE(shell.server);
    shell.listen();
    catalogGate->open();
    ASSERT_TRUE(storetest::eventually([&] { return shell.states().size() == 1; }));
    auto notes = std::make_shared<store::Job>(store::Job{"notes", store::JobPhase::download, 0, 10, ""});
    auto paint = std::make_shared<store::Job>(store::Job{"paint", store::JobPhase::download, 0, 10, ""});
    {
        auto fields = storetest::locked(*shop);
        ASSERT_EQ(fields.index.Desktop.size(), 2u);
        // setJob() reports a job only if the map holds this same record for the app, so both are
        // entered first. The block gives the lock back before the first change.
        fields.jobs["notes"] = notes;
        fields.jobs["paint"] = paint;
    }
    // Sets the time, then changes the job the way a running job would. The order matters, because
    // the time of the change decides whether it is pushed.
    auto at = [&](std::int64_t ms, const std::shared_ptr<store::Job>& job, std::function<void(store::Job&)> change) {
        nowMs = 3600 * 1000 + ms;
        store::TestAccess::setJob(*shop, job, change);
    };
    // Traced for notes: the push at 0 starts the spacing, 100 and 150 are not more than 150 ms
    // after it, and 151 is. The bytes 2 and 3 are stored but never sent; the next push carries 4.
    at(0, notes, [](store::Job& j) { j.Done = 1; });   // the first push of the job
    at(100, notes, [](store::Job& j) { j.Done = 2; }); // too soon
    at(100, paint, [](store::Job& j) { j.Done = 5; }); // another job's spacing is its own
    at(150, notes, [](store::Job& j) { j.Done = 3; }); // exactly 150 ms: still too soon
    at(151, notes, [](store::Job& j) { j.Done = 4; });
    // Only 1 ms after the last push, yet it goes out: a change of phase is not held back by the
    // spacing. The same holds for the next change, at the same millisecond.
    at(152, notes, [](store::Job& j) { j.Phase = store::JobPhase::verify; });
    at(152, notes, [](store::Job& j) { j.Phase = store::JobPhase::install; });
    // A record that is not the app's current one: nothing.
    auto gone = std::make_shared<store::Job>(store::Job{"gone", store::JobPhase::download, 0, 10, ""});
    // A change of phase would normally be pushed at once. This record is not in the map, so no
    // event may name "gone".
    store::TestAccess::setJob(*shop, gone, [](store::Job& j) { j.Phase = store::JobPhase::install; });
    // The end of a job goes out as a "card" event in place of a "job" event.
    at(153, notes, [](store::Job& j) { j.Phase = store::JobPhase::done; });

    // The card is the last event sent, so once it has arrived the earlier ones have too, and the
    // exact lists below can be compared.
    ASSERT_TRUE(storetest::eventually([&] { return shell.events("card").size() == 1; }));
    // Each event carries the one job, whatever else the catalog holds.
    auto event = [](const std::string& id, const std::string& phase, int done) {
        return R"({"id":")" + id + R"(","job":{"id":")" + id + R"(","phase":")" + phase + R"(","done":)" +
               std::to_string(done) + R"(,"total":10}})";
    };
    // Seven changes of current jobs came before the end. Two were too soon, which leaves these
    // five. The verify and install events repeat the 4 bytes of the last push.
    EXPECT_EQ(shell.events("job"),
              (std::vector<std::string>{event("notes", "download", 1), event("paint", "download", 5),
                                        event("notes", "download", 4), event("notes", "verify", 4),
                                        event("notes", "install", 4)}));
    EXPECT_EQ(shell.eventNames(), (std::vector<std::string>{"state", "job", "job", "job", "job", "job", "card"}));
    // The end goes out with the app's new status, and with nothing of the other apps.
    std::string end = shell.events("card").back();
    EXPECT_EQ(jobSummary(end), "done 4") << end;
    auto parsed = common::json::parse(end);
    ASSERT_TRUE(parsed) << end;
    EXPECT_EQ(parsed->at("id").as_string(), "notes");
    ASSERT_EQ(parsed->at("desktop").as_array().size(), 1u) << end;
    // The job was set to done by hand and nothing was installed. The app has no record, so its
    // status is still "install".
    EXPECT_EQ(parsed->at("desktop").as_array()[0].at("status").as_string(), "install") << end;
}

TEST(Jobs, AtMostTheLimitRunsAndTheRestWaitInTurn) {
    storetest::JobWorld world;
    std::vector<storetest::Entry> entries;
    std::vector<std::shared_ptr<testserver::Gate>> gates;
    for (int n = 0; n < 4; ++n) {
        std::string id = "app" + std::to_string(n);
        std::string zip = appZip("App" + std::to_string(n) + ".exe", id);
        entries.push_back(world.server.archive(id, "App " + std::to_string(n), "1", zip, id + ".zip"));
        gates.push_back(std::make_shared<testserver::Gate>());
        // Replaces the whole reply that archive() has just set for the same file name, so it must
        // come after that call.
        world.server.file(id + ".zip", held(zip, gates.back()));
    }
    world.server.catalog(entries);
    struct OpenAllOnExit {
        // Refers to the test's own vector, so gates added later would be opened as well.
        std::vector<std::shared_ptr<testserver::Gate>>& gates;
        ~OpenAllOnExit() {
            for (auto& gate : gates)
                gate->open();
        }
    } release{gates};
    // With a limit of 2 and four apps, two jobs run and two wait.
    auto shop = world.makeStore([](store::Settings& s) { s.jobLimit = 2; });
    auto catalogGate = std::make_shared<testserver::Gate>();
    world.server.holdCatalog(catalogGate);
    Shell shell(shop);
    ASSERT_TRUE(shell.server);
    shell.listen();
    catalogGate->open();
    ASSERT_TRUE(storetest::eventually([&] { return shell.states().size() == 1; }));

    // One request for all: one state for the windows, not an event per job.
    auto reply = shell.call("/api/install", R"({"ids":["app0","app1","app2","app3"]})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto phases = [&] {
        std::vector<std::string> out;
        for (int n = 0; n < 4; ++n)
            out.emplace_back(store::phaseText(storetest::jobOf(*shop, "app" + std::to_string(n))->Phase));
        return out;
    };
    // Jobs begin in the order of the ids in the request. The phases are set before the reply is
    // sent, so no waiting is needed here.
    EXPECT_EQ(phases(), (std::vector<std::string>{"download", "download", "waiting", "waiting"}));
    EXPECT_NE(reply.body.find(R"("job":{"id":"app2","phase":"waiting","done":0,)"), std::string::npos);
    // The first state came from the background refresh and the second from this request, although
    // the request made four jobs.
    ASSERT_TRUE(storetest::eventually([&] { return shell.states().size() == 2; }));
    // The first download may have taken bytes before the state was built.
    EXPECT_TRUE(jobSummary(shell.states()[1]).starts_with("download ")) << shell.states()[1];
    EXPECT_TRUE(shop->busy());

    // A waiting job is dropped by the app's removal; an app the store never installed has
    // nothing more to remove.
    ASSERT_TRUE(shop->remove("app3"));
    EXPECT_FALSE(storetest::jobOf(*shop, "app3"));
    // The running jobs' progress may come after it: only app3's last event counts.
    ASSERT_TRUE(storetest::eventually([&] {
        std::string last;
        for (auto& event : shell.events("job"))
            if (event.starts_with(R"({"id":"app3",)")) last = event;
        return last == R"({"id":"app3","job":null})";
    }));
    // A running job is not dropped: the removal answers as for any app it did not install.
    EXPECT_EQ(shop->remove("app1").error().text(), store::notOurs);
    EXPECT_EQ(storetest::jobOf(*shop, "app1")->Phase, store::JobPhase::download);

    // The first job's end lets the third begin; the fourth never does.
    gates[0]->open();
    // With app0 finished, one of the two places is free. app2 is next in line, since app3 was
    // dropped while it waited.
    EXPECT_EQ(storetest::finished(*shop, "app0").Phase, store::JobPhase::done);
    ASSERT_TRUE(storetest::eventually([&] { return phases()[2] == "download"; }));
    EXPECT_TRUE(shop->busy());
    gates[1]->open();
    gates[2]->open();
    EXPECT_EQ(storetest::finished(*shop, "app1").Phase, store::JobPhase::done);
    EXPECT_EQ(storetest::finished(*shop, "app2").Phase, store::JobPhase::done);
    EXPECT_TRUE(storetest::eventually([&] { return !shop->busy(); }));
    EXPECT_EQ(storetest::names(world.programs()), (std::vector<std::string>{"App 0", "App 1", "App 2"}));
    // One request each for app0, app1 and app2. A job that waits asks the server for nothing, so
    // the dropped app3 left no trace.
    EXPECT_EQ(world.server.fileRequests(), 3u);

    // The first id that fails stops the rest; those before it have begun.
    auto refused = shell.call("/api/install", R"({"ids":["app3","nothing","app0"]})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"that app is no longer on the list\"}\n");
    EXPECT_TRUE(storetest::jobOf(*shop, "app3"));
    // Still done from its earlier install. A new start would have put a fresh record in its place.
    EXPECT_EQ(storetest::jobOf(*shop, "app0")->Phase, store::JobPhase::done);
    gates[3]->open();
    EXPECT_EQ(storetest::finished(*shop, "app3").Phase, store::JobPhase::done);
}

TEST(Jobs, RemovingAnAppDropsItsWaitingUpdateAndThenRemovesIt) {
    storetest::JobWorld world;
    std::string first = appZip("First.exe", "1");
    std::string notes = appZip("Notes.exe", "notes 1");
    world.server.catalog({world.server.archive("first", "First", "1", first, "first.zip"),
                          world.server.archive("notes", "Notes", "1", notes, "notes.zip")});
    // One place only, so a second job has to wait for the first.
    auto shop = world.makeStore([](store::Settings& s) { s.jobLimit = 1; });
    ASSERT_TRUE(shop->fetch());
    // Version 1 is installed first, so that the removal later has both a waiting update to drop
    // and an installed app to delete.
    ASSERT_TRUE(shop->start("notes"));
    ASSERT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);

    // An update of Notes waits behind First.
    auto gate = std::make_shared<testserver::Gate>();
    OpenOnExit release{gate};
    world.server.file("first.zip", held(first, gate));
    std::string notes2 = appZip("Notes.exe", "notes 2");
    world.server.catalog({world.server.archive("first", "First", "1", first, "first.zip"),
                          world.server.archive("notes", "Notes", "2", notes2, "notes2.zip")});
    ASSERT_TRUE(shop->fetch());
    ASSERT_TRUE(shop->start(std::vector<std::string>{"first", "notes"}));
    EXPECT_EQ(storetest::jobOf(*shop, "notes")->Phase, store::JobPhase::waiting);
    EXPECT_TRUE(shop->busy());

    // One call does both steps. Dropping the job without removing the app would leave version 1
    // installed; removing the app without dropping the job would let the update install it again.
    ASSERT_TRUE(shop->remove("notes"));
    EXPECT_FALSE(shop->record("notes"));
    EXPECT_FALSE(storetest::jobOf(*shop, "notes"));
    EXPECT_FALSE(platform::exists(platform::toPath(platform::joinPath({world.programs(), "Notes"}))));
    gate->open();
    EXPECT_EQ(storetest::finished(*shop, "first").Phase, store::JobPhase::done);
    EXPECT_TRUE(storetest::eventually([&] { return !shop->busy(); }));
    EXPECT_FALSE(shop->record("notes")) << "the dropped update never ran";
    EXPECT_EQ(storetest::names(world.programs()), std::vector<std::string>{"First"});
}

TEST(Jobs, RoutesAnswerWithTheStateOrTheMessage) {
    storetest::JobWorld world;
    std::string zip = appZip("Notes.exe", "n");
    auto gate = std::make_shared<testserver::Gate>();
    OpenOnExit release{gate};
    world.server.catalog({world.server.archive("notes", "Notes", "1", zip, "notes.zip")});
    world.server.file("notes.zip", held(zip, gate));
    auto shop = world.makeStore();
    Shell shell(shop);
    ASSERT_TRUE(shell.server);
    // The Shell's background refresh makes the first fetch. An install request before it has
    // finished would be refused, as the list is still empty.
    ASSERT_TRUE(storetest::eventually([&] { return storetest::locked(*shop).loaded; }));

    struct Case {
        std::string path, body;
        int status;
        std::string reply; // the whole body for a failure, a part of it for a success
    };
    // The order counts, because the cases share one store. Open and remove must be refused while
    // notes has no record, so they come before the installs. The second install meets the running
    // job of the first and is answered as a success. Text after the JSON object is ignored, keys
    // match in any letter case, and a missing or non-text id is treated like an unknown app.
    std::vector<Case> cases = {
        {"/api/install", "", 400, "{\"error\":\"that app is no longer on the list\"}\n"},
        {"/api/install", "{\"id\": 5}", 400, "{\"error\":\"that app is no longer on the list\"}\n"},
        {"/api/open", R"({"id":"notes"})", 400, "{\"error\":\"This app isn't installed\"}\n"},
        {"/api/remove", R"({"id":"notes"})", 400,
         "{\"error\":\"This app wasn't installed by Lorvex, so remove it from the system settings\"}\n"},
        {"/api/install", R"({"id":"notes"} and more)", 200, R"("job":{"id":"notes","phase":"download")"},
        {"/api/install", R"({"ID":"notes","other":1})", 200, R"("job":{"id":"notes","phase":"download")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        auto result = shell.call(c.path, c.body);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 200) {
            // A success answers with the whole state, so only the part about this job is looked
            // for. An error body is short and fixed, and is compared whole.
            EXPECT_NE(result.body.find(c.reply), std::string::npos) << result.body;
        } else {
            EXPECT_EQ(result.body, c.reply);
        }
    }
    gate->open();
    ASSERT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);
    // Two of the requests asked for an install, but they shared one job and so one download.
    EXPECT_EQ(world.server.fileRequests(), 1u);

    auto removed = shell.call("/api/remove", R"({"id":"notes"})");
    EXPECT_EQ(removed.status, 200);
    // After the removal the card is back to "install" and its job is null: the finished job's
    // record goes together with the app.
    EXPECT_NE(removed.body.find(R"("status":"install","self":false,"iconUrl":"","job":null)"), std::string::npos)
        << removed.body;
    EXPECT_FALSE(shop->record("notes"));
    EXPECT_EQ(storetest::names(world.programs()), std::vector<std::string>{});
}

TEST(Jobs, OpenAndRemoveRefusals) {
    storetest::JobWorld world;
    auto shop = world.makeStore();
    {
        auto fields = storetest::locked(*shop);
        // The record is put straight into memory. Its folder was never made and lies beside the
        // programs folder, not in it, so opening and removing fail for different reasons.
        fields.installed["gone"] =
            store::Installed{"Gone", "1", world.root.file("Gone"), world.root.file("Gone/Gone.exe"), ""};
    }
    EXPECT_EQ(shop->open("nothing").error().text(), "This app isn't installed");
    auto failed = shop->open("gone");
    ASSERT_FALSE(failed);
    // The reason after the prefix comes from the system and differs between platforms. The test
    // checks the prefix, and then that some text follows it.
    EXPECT_EQ(failed.error().text().rfind("Couldn't open Gone: ", 0), 0u) << failed.error().text();
    EXPECT_GT(failed.error().text().size(), std::string("Couldn't open Gone: ").size());
    // The folder in a record decides what a removal would delete, so it is checked against the
    // programs folder first. A wrong record must not lead to deleting files elsewhere.
    EXPECT_EQ(shop->remove("gone").error().text(), "this app's folder is not where Lorvex puts apps")
        << "a record outside the programs folder is refused";
}

TEST(SelfUpdate, ReplacesTheProgramAndWaitsForARestart) {
    storetest::JobWorld world;
    // The update moves the running program aside before it puts the new one in place, so there has
    // to be a file to move.
    storetest::writeText(world.program(), "old program");
    // The program may sit anywhere in the archive, beside other programs.
    const std::string program = storetest::selfProgram("1.1.0");
    // helper.exe comes first in the archive. Taking the first program found would install the
    // wrong one.
    std::string zip = archivetest::ZipBuilder()
                          .file("tools/helper.exe", "helper", 0755)
                          .file("bin/Lorvex.exe", program, 0755)
                          .build();
    auto entry = world.server.archive("lorvex-desktop", "Lorvex", "1.1.0", zip, "lorvex.zip");
    world.server.catalog({entry});
    auto shop = world.makeStore();
    // The world's store says it is version 1.0.0 and the catalog offers 1.1.0. Fetching is enough
    // to start the job; no start() is called.
    ASSERT_TRUE(shop->fetch()) << "a newer own entry starts the update without being asked";
    store::Job job = storetest::finished(*shop, "lorvex-desktop");
    EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
    EXPECT_EQ(storetest::readText(world.program()), program);
    // The old program is kept under ".old" and not deleted, since a running program cannot be
    // deleted on Windows but can be renamed.
    EXPECT_EQ(storetest::readText(world.program() + ".old"), "old program");
    EXPECT_EQ(storetest::locked(*shop).selfReady, "1.1.0");
    std::string state = store::encodeState(shop->state());
    // The card shows 1.1.0 as installed although the running store is still 1.0.0. The status
    // "self" and selfReady tell the window that only a restart is missing.
    EXPECT_NE(state.find(R"("installed":"1.1.0","status":"self")"), std::string::npos) << state;
    EXPECT_NE(state.find(R"("selfReady":"1.1.0")"), std::string::npos);
    EXPECT_EQ(storetest::names(world.temp()), std::vector<std::string>{}) << "the work folder goes";
    EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});

    // That version is not fetched again.
    ASSERT_TRUE(shop->fetch());
    EXPECT_EQ(world.server.fileRequests(), 1u);
    EXPECT_EQ(storetest::jobOf(*shop, "lorvex-desktop")->Phase, store::JobPhase::done);
}

TEST(SelfUpdate, AnArchiveWithoutAProgramChangesNothingAndIsTriedAgain) {
    storetest::JobWorld world;
    storetest::writeText(world.program(), "old program");
    // The archive itself is sound and matches its checksum, so the job gets past the download and
    // fails only when it looks for the program.
    std::string zip = archivetest::ZipBuilder().file("readme.txt", "no program here").build();
    world.server.catalog({world.server.archive("lorvex-desktop", "Lorvex", "2.0", zip, "lorvex.zip")});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    store::Job job = storetest::finished(*shop, "lorvex-desktop");
    EXPECT_EQ(job.Error, "Couldn't update Lorvex: the update has no program in it");
    EXPECT_EQ(storetest::readText(world.program()), "old program");
    // The program is looked for before the old one is moved. With the steps the other way round,
    // this failure would leave no program in place.
    EXPECT_FALSE(platform::exists(platform::toPath(world.program() + ".old")));
    // Stays empty after a failure, so the version does not count as fetched and a later fetch may
    // try it again.
    EXPECT_EQ(storetest::locked(*shop).selfReady, "");
    EXPECT_EQ(storetest::names(world.temp()), std::vector<std::string>{});

    // The next successful catalog read starts it again.
    ASSERT_TRUE(shop->fetch());
    storetest::finished(*shop, "lorvex-desktop");
    // Two fetches, two downloads. After a successful update the second fetch would have asked for
    // nothing.
    EXPECT_EQ(world.server.fileRequests(), 2u);
}

TEST(SelfUpdate, AProgramThatCannotBeMovedAsideStaysInPlace) {
    storetest::JobWorld world;
    // No program file at all: the rename fails and nothing else happens.
    std::string zip = archivetest::ZipBuilder().file("Lorvex.exe", storetest::selfProgram("2.0")).build();
    world.server.catalog({world.server.archive("lorvex-desktop", "Lorvex", "2.0", zip, "lorvex.zip")});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    store::Job job = storetest::finished(*shop, "lorvex-desktop");
    EXPECT_EQ(job.Phase, store::JobPhase::error);
    EXPECT_EQ(job.Error.rfind("Couldn't update Lorvex: ", 0), 0u) << job.Error;
    // Nothing stands at the program's path, yet the new program is not put there: a failed move
    // ends the update before that step.
    EXPECT_FALSE(platform::exists(platform::toPath(world.program())));
    EXPECT_EQ(storetest::locked(*shop).selfReady, "");
}

TEST(Jobs, TheServingStorePutsBackWhatACrashLeftHalfDone) {
    storetest::JobWorld world;
    // Makes a folder whose app.exe holds the folder's own first name, so that after the repair the
    // content shows where a folder came from. With an owner given, it also gets the note that
    // marks it as the store's.
    auto make = [&](const std::string& relative, const std::string& owner) {
        std::string folder = platform::joinPath({world.programs(), relative});
        EXPECT_TRUE(platform::createDirectories(platform::toPath(folder)));
        storetest::writeText(platform::joinPath({folder, "app.exe"}), relative);
        if (!owner.empty()) {
            EXPECT_TRUE(install::markFolder(folder, owner));
        }
    };
    make("Notes.old", "notes"); // a crash between the swap's renames: the app only as .old
    make("Paint", "paint");     // an app with its old folder still beside it
    make("Paint.old", "paint");
    make("Paint.new", "paint"); // a staging folder of a crashed install
    make("Mine.old", "");       // the user's own: no note, left alone
    make("Theirs.remove", "");
    ASSERT_TRUE(platform::createDirectories(platform::toPath(world.downloads())));
    storetest::writeText(platform::joinPath({world.downloads(), "notes-1.zip"}), "half");

    auto shop = world.makeStore();
    // The repair is due when the store begins to serve. A leftover may only be touched if it
    // carries the store's note; its name alone is not enough.
    storetest::StoreShell shell(shop); // the serving store begins
    ASSERT_TRUE(shell.server);
    // Six folders become four. Notes.old takes the name Notes, Paint stays, and Paint.old and
    // Paint.new are deleted. Mine.old and Theirs.remove carry no note and stay, though their
    // endings look like the store's own.
    EXPECT_EQ(storetest::names(world.programs()),
              (std::vector<std::string>{"Mine.old", "Notes", "Paint", "Theirs.remove"}));
    // The content is still "Notes.old", so the folder was renamed back and not made anew.
    EXPECT_EQ(storetest::readText(platform::joinPath({world.programs(), "Notes", "app.exe"})), "Notes.old");
    EXPECT_EQ(storetest::readText(platform::joinPath({world.programs(), "Paint", "app.exe"})), "Paint");
    // A download that was cut off is deleted too.
    EXPECT_EQ(storetest::names(world.downloads()), std::vector<std::string>{});
}

TEST(Jobs, AppsWhoseRecordsWereLostStayTheStoresOwn) {
    storetest::JobWorld world;
    std::string zip = appZip("Notes.exe", "notes 1");
    world.server.catalog({world.server.archive("notes", "Notes", "1.2", zip, "notes.zip")});
    {
        // The block ends the first store before its configuration folder is deleted, so the second
        // one starts as a new run of the program would.
        auto shop = world.makeStore();
        ASSERT_TRUE(shop->fetch());
        ASSERT_TRUE(shop->start("notes"));
        ASSERT_EQ(storetest::finished(*shop, "notes").Phase, store::JobPhase::done);
    }
    // Lorvex removed and installed again: its configuration folder is new.
    ASSERT_TRUE(platform::removeAll(platform::toPath(world.config())));
    ASSERT_TRUE(platform::createDirectories(platform::toPath(world.config())));

    // No fetch follows, so name and version cannot come from the catalog. They have to come from
    // what the install left on the computer outside the configuration folder.
    auto shop = world.makeStore();
    auto record = shop->record("notes");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Name, "Notes");
    EXPECT_EQ(record->Version, "1.2");
    // The record found again is also written to the new installed.json on opening, without waiting
    // for the next change.
    EXPECT_NE(storetest::readText(platform::joinPath({world.config(), "installed.json"})).find("\"notes\""),
              std::string::npos);
    // The removal works from the recovered record. Without it the store would answer that it had
    // not installed the app, and the folder would stay behind.
    ASSERT_TRUE(shop->remove("notes"));
    EXPECT_EQ(storetest::names(world.programs()), std::vector<std::string>{});
}
