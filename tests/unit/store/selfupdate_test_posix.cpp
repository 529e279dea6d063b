// The self-update killed in the middle of its copy, and a link planted where
// its temporary goes (Linux: a forked child that the test kills, and symlinks).

#include <csignal>
#include <unistd.h>

#include "job_fixture.hpp"
#include "lorvex-desktop/store/selfupdate.hpp"

namespace {

// A program file and a temporary folder for the update's work, and no thread
// besides the test's: the child of a death test is forked.
struct World {
    storetest::TempDir root;
    storetest::EnvVar tmp{"TMPDIR", root.path()};
    std::string program = root.file("lorvex");
};

std::string updateArchive(const World& world, const std::string& program) {
    std::string path = world.root.file("update.zip");
    storetest::writeText(path, archivetest::ZipBuilder().file("lorvex", program, 0755).build());
    return path;
}

TEST(SelfUpdateKilled, AProgramIsAtThePathAndTheNextUpdateSucceeds) {
    GTEST_FLAG_SET(death_test_style, "fast");
    World world;
    std::string program = world.program;
    storetest::writeText(program, "old program");
    std::string fresh(300000, 'n');
    std::string archive = updateArchive(world, fresh);

    store::SelfUpdateSteps steps;
    steps.copying = [](std::uint64_t) { std::raise(SIGKILL); };
    EXPECT_EXIT((void)store::selfUpdate(archive, program, "1.1.0", steps), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(storetest::readText(program), "old program");
    EXPECT_TRUE(platform::exists(platform::toPath(program + ".tmp"))) << "killed in the middle of the copy";

    // The next start updates over what the killed one left.
    auto updated = store::selfUpdate(archive, program, "1.1.0");
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(storetest::readText(program), fresh);
    EXPECT_EQ(storetest::readText(program + ".old"), "old program");
    EXPECT_FALSE(platform::exists(platform::toPath(program + ".tmp")));
}

TEST(SelfUpdateKilled, ALinkWhereTheTemporaryGoesIsNotWrittenThrough) {
    World world;
    std::string program = world.program;
    storetest::writeText(program, "old program");
    std::string victim = world.root.file("victim");
    storetest::writeText(victim, "someone's file");
    ASSERT_EQ(::symlink(victim.c_str(), (program + ".tmp").c_str()), 0);
    auto updated = store::selfUpdate(updateArchive(world, "new program"), program, "1.1.0");
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_EQ(storetest::readText(victim), "someone's file");
    EXPECT_EQ(storetest::readText(program), "new program");
}

} // namespace
