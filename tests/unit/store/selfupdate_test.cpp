// The self-update's swap of the program file: a program stays at the path at
// every moment, a failed copy or rename leaves the running program in place,
// and the temporary beside it is ours alone.

#include "job_fixture.hpp"
#include "lorvex-desktop/store/selfupdate.hpp"

namespace {

// The program of the catalog's version 1.1.0 (on Windows a program whose
// version resource says so), grown to several copy pieces so that a test can
// look at the disk mid-copy; a program's trailing bytes are its own business.
std::string newProgram() {
    std::string bytes = storetest::selfProgram("1.1.0");
    for (std::size_t i = bytes.size(); i < 300000; ++i)
        bytes.push_back(static_cast<char>('a' + i % 26));
    return bytes;
}

// The world's program ("old program") and a verified update archive on disk.
struct Update {
    storetest::JobWorld world;
    std::string program = world.program();
    std::string archive = world.root.file("update.zip");
    std::string fresh = newProgram();

    Update() {
        storetest::writeText(program, "old program");
        storetest::writeText(archive, archivetest::ZipBuilder().file("Lorvex.exe", fresh, 0755).build());
    }
    bool exists(const std::string& suffix) const { return platform::exists(platform::toPath(program + suffix)); }
};

TEST(SelfUpdate, TheRunningProgramKeepsItsPathUntilTheNewOneIsWholeOnDisk) {
    Update update;
    // A stale temporary of an earlier, interrupted update is no obstacle.
    storetest::writeText(update.program + ".tmp", "half a program");
    int pieces = 0;
    store::SelfUpdateSteps steps;
    steps.copying = [&](std::uint64_t) {
        // What a kill at this moment would leave: the old program, whole.
        ++pieces;
        EXPECT_EQ(storetest::readText(update.program), "old program");
        EXPECT_FALSE(update.exists(".old"));
    };
    steps.movedAside = [&] { EXPECT_EQ(storetest::readText(update.program + ".tmp"), update.fresh); };
    auto updated = store::selfUpdate(update.archive, update.program, "1.1.0", steps);
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(storetest::readText(update.program), update.fresh);
    EXPECT_EQ(storetest::readText(update.program + ".old"), "old program");
    EXPECT_FALSE(update.exists(".tmp"));
    EXPECT_EQ(storetest::names(update.world.temp()), std::vector<std::string>{});
}

TEST(SelfUpdate, ANewProgramThatCannotTakeTheNamePutsTheOldOneBack) {
    struct Case {
        const char* what;
        bool blockBack; // the old program's name is taken too
        const char* message;
    } cases[] = {
        {"the old program goes back", false, "the new version couldn't be moved into place, so this version stays ("},
        {"nothing can go back", true,
         "the new version couldn't be moved into place and this version couldn't be moved back ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Update update;
        store::SelfUpdateSteps steps;
        steps.movedAside = [&] {
            ASSERT_TRUE(platform::removeFile(platform::toPath(update.program + ".tmp")));
            if (!c.blockBack) return;
            ASSERT_TRUE(platform::createDirectories(platform::toPath(update.program)));
            storetest::writeText(platform::joinPath({update.program, "inside"}), "a folder");
        };
        auto updated = store::selfUpdate(update.archive, update.program, "1.1.0", steps);
        ASSERT_FALSE(updated);
        std::string text = updated.error().text();
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        EXPECT_FALSE(update.exists(".tmp"));
        if (c.blockBack) {
            EXPECT_NE(text.find("Rename " + update.program + ".old to " + update.program), std::string::npos) << text;
            EXPECT_EQ(storetest::readText(update.program + ".old"), "old program");
        } else {
            EXPECT_EQ(storetest::readText(update.program), "old program");
            EXPECT_FALSE(update.exists(".old"));
        }
    }
}

TEST(SelfUpdate, ACopyThatFailsLeavesTheRunningProgramAndEndsTheJobInError) {
    storetest::JobWorld world;
    storetest::writeText(world.program(), "old program");
    // What stands where the copy goes is not ours to remove: the copy fails
    // as on a full disk.
    ASSERT_TRUE(platform::createDirectories(platform::toPath(world.program() + ".tmp")));
    storetest::writeText(platform::joinPath({world.program() + ".tmp", "inside"}), "someone's");
    std::string zip = archivetest::ZipBuilder().file("Lorvex.exe", storetest::selfProgram("2.0"), 0755).build();
    world.server.catalog({world.server.archive("lorvex-desktop", "Lorvex", "2.0", zip, "lorvex.zip")});
    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    // An error of its own (set with the phase "error" only).
    store::Job job = storetest::finished(*shop, "lorvex-desktop");
    EXPECT_EQ(job.Error.rfind("Couldn't update Lorvex: open ", 0), 0u) << job.Error;
    EXPECT_EQ(storetest::readText(world.program()), "old program");
    EXPECT_FALSE(platform::exists(platform::toPath(world.program() + ".old")));
    EXPECT_EQ(storetest::readText(platform::joinPath({world.program() + ".tmp", "inside"})), "someone's");
    EXPECT_EQ(storetest::locked(*shop).selfReady, "");
}

} // namespace
