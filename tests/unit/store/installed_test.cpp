// installed.json: read at start, each change written through installed.json.tmp
// over what the file holds then, so that no process undoes another's change.

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "store_fixture.hpp"

namespace {

// No test here fetches, so this address is only what makeStore needs to open a store.
const char* const base = "https://apps.example.com/";

// What a commit writes for these records: ids in byte order, one blank
// per level, keys in record order, no line break at the end.
const std::string canonical = R"({
 "Zed": {
  "name": "Zed \u003cbeta\u003e",
  "version": "0.1",
  "dir": "C:\\Users\\ann\\AppData\\Local\\Programs\\Zed",
  "exec": "C:\\Users\\ann\\AppData\\Local\\Programs\\Zed\\Zed.exe",
  "time": "2026-03-01T09:30:00Z"
 },
 "notes": {
  "name": "Notes",
  "version": "1.2",
  "dir": "/home/ann/.local/share/Programs/Notes",
  "exec": "/home/ann/.local/share/Programs/Notes/Notes.exe",
  "time": "2026-03-02T10:00:00+01:00"
 }
})";

} // namespace

// The input has notes before Zed, but the expected text starts with Zed: in byte order 'Z' (0x5A)
// comes before 'n' (0x6E). The unknown key "pinned" does not survive the rewrite.
TEST(Installed, RoundTripsByteForByte) {
    storetest::TempDir dir;
    // Keys in any letter case and order, unknown keys, a missing record key.
    storetest::writeText(dir.file("installed.json"),
                         R"({"notes": {"TIME": "2026-03-02T10:00:00+01:00", "Name": "Notes", "version": "1.2",)"
                         R"( "dir": "/home/ann/.local/share/Programs/Notes", "pinned": true,)"
                         R"( "exec": "/home/ann/.local/share/Programs/Notes/Notes.exe"},)"
                         R"( "Zed": {"name": "Zed <beta>", "version": "0.1", "time": "2026-03-01T09:30:00Z",)"
                         R"( "dir": "C:\\Users\\ann\\AppData\\Local\\Programs\\Zed",)"
                         R"( "exec": "C:\\Users\\ann\\AppData\\Local\\Programs\\Zed\\Zed.exe"}})");
    // Opening the store is what reads installed.json, so the file has to be in place before this.
    auto store = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(store);
    auto lock = storetest::locked(*store);
    ASSERT_EQ(lock.installed.size(), 2u);
    EXPECT_EQ(lock.installed.at("notes").Name, "Notes");
    EXPECT_EQ(lock.installed.at("notes").Time, "2026-03-02T10:00:00+01:00");

    lock.commit("notes", lock.installed.at("notes"));
    EXPECT_EQ(storetest::readText(dir.file("installed.json")), canonical);
    EXPECT_FALSE(platform::exists(platform::toPath(dir.file("installed.json.tmp"))));

    // What was written reads back to the same records, and writes the same bytes.
    auto again = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(again);
    auto lockAgain = storetest::locked(*again);
    // Commits the other record this time: the bytes must not depend on which id was passed.
    lockAgain.commit("Zed", lockAgain.installed.at("Zed"));
    EXPECT_EQ(storetest::readText(dir.file("installed.json")), canonical);
}

TEST(Installed, EmptyRecordsAndAllKeysWritten) {
    storetest::TempDir dir;
    auto store = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(store);
    auto lock = storetest::locked(*store);
    // std::nullopt means removal. Removing an id that has no record is no error, and the file is
    // still written, as an empty object.
    lock.commit("x", std::nullopt);
    EXPECT_EQ(storetest::readText(dir.file("installed.json")), "{}");

    // A default record has five empty strings. They are written out rather than left out, so a
    // record in the file has the same five keys whatever it holds.
    lock.commit("x", store::Installed{});
    EXPECT_EQ(storetest::readText(dir.file("installed.json")),
              "{\n \"x\": {\n  \"name\": \"\",\n  \"version\": \"\",\n  \"dir\": \"\",\n  \"exec\": \"\",\n  \"time\": "
              "\"\"\n }\n}");
}

TEST(Installed, AnUnreadableFileMeansNoRecords) {
    // The last two texts are valid JSON with a value of the wrong type. One such record makes the
    // whole file count as unreadable; it is not skipped on its own. Opening the store succeeds all
    // the same.
    for (const char* text : {"", "{", "[]", R"({"a": {"name": 3}})", R"({"a": "b"})"}) {
        storetest::TempDir dir;
        storetest::writeText(dir.file("installed.json"), text);
        auto store = storetest::makeStore(base, dir.path());
        ASSERT_TRUE(store);
        auto lock = storetest::locked(*store);
        EXPECT_TRUE(lock.installed.empty()) << text;
    }
}

TEST(Installed, AFailedWriteLeavesTheOldFileIntact) {
    storetest::TempDir dir;
    storetest::writeText(dir.file("installed.json"), canonical);
    auto store = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(store);
    // A folder in the way of installed.json.tmp makes the write fail.
    ASSERT_TRUE(platform::createDirectories(platform::toPath(dir.file("installed.json.tmp/blocker"))));

    std::string log = dir.file("store.log");
    ASSERT_TRUE(common::OpenLogFile(log));
    auto lock = storetest::locked(*store);
    lock.commit("Zed", std::nullopt);
    // Closed before the log is read back below.
    common::CloseLogFile();
    EXPECT_EQ(storetest::readText(dir.file("installed.json")), canonical);
    // Two records were read and Zed was dropped, which leaves one in memory while the file still
    // has both.
    EXPECT_EQ(lock.installed.size(), 1u) << "the change stays in memory";
    EXPECT_NE(storetest::readText(log).find("installed.json: "), std::string::npos) << "and the log says so";
}

TEST(Installed, ADeletedFileIsWrittenAfreshFromMemory) {
    storetest::TempDir dir;
    storetest::writeText(dir.file("installed.json"), canonical);
    auto store = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(store);
    // The file goes only after the store has read it, so memory is the one place that still knows
    // Zed. Committing notes must write both records; taking the missing file for an empty list
    // would lose Zed.
    ASSERT_TRUE(platform::removeFile(platform::toPath(dir.file("installed.json"))));
    auto lock = storetest::locked(*store);
    lock.commit("notes", lock.installed.at("notes"));
    EXPECT_EQ(storetest::readText(dir.file("installed.json")), canonical);
}

TEST(Installed, AChangeKeepsWhatAnotherProcessWroteMeanwhile) {
    storetest::TempDir dir;
    storetest::writeText(dir.file("installed.json"), canonical);
    auto store = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(store);
    // Another copy of the program removed Zed and installed Paint.
    auto other = storetest::makeStore(base, dir.path());
    ASSERT_TRUE(other);
    {
        auto lock = storetest::locked(*other);
        // Both commits of the other store reach the file, which then holds notes and paint. The
        // first store still has Zed and notes in memory.
        lock.commit("Zed", std::nullopt);
        store::Installed paint;
        paint.Name = "Paint";
        lock.commit("paint", paint);
    }

    auto lock = storetest::locked(*store);
    ASSERT_EQ(lock.installed.count("Zed"), 1u) << "read at start, before the other's change";
    store::Installed notes = lock.installed.at("notes");
    notes.Version = "1.3";
    // The commit reads the file again and puts only the notes record over it: {notes 1.2, paint}
    // becomes {notes 1.3, paint}. Writing this store's own memory instead would bring Zed back and
    // lose paint.
    lock.commit("notes", notes);
    auto written = catalog::decodeInstalled(storetest::readText(dir.file("installed.json")));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 2u);
    EXPECT_EQ(written->at("notes").Version, "1.3");
    EXPECT_EQ(written->at("paint").Name, "Paint");
    EXPECT_EQ(written->count("Zed"), 0u) << "the other's removal stays";
    EXPECT_EQ(lock.installed.size(), 2u) << "memory follows the file";
}
