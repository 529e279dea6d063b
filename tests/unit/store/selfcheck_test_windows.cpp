// Windows: a self-update replaces the program only with a program for this
// machine whose version resource says the version the catalog announced.

#include <gtest/gtest.h>

#include "job_fixture.hpp"

TEST(SelfUpdate, OnlyTheAnnouncedVersionForThisMachineReplacesTheProgram) {
    const std::string announced = storetest::selfProgram("1.1.0");
    std::string otherMachine = announced; // the same program, marked for 32-bit x86
    std::size_t pe = static_cast<unsigned char>(announced[0x3C]) | static_cast<unsigned char>(announced[0x3D]) << 8;
    otherMachine.replace(pe + 4, 2, "\x4c\x01", 2);
    struct Case {
        const char* what;
        std::string version; // in the catalog
        std::string program; // in the archive
        bool taken;
    };
    const Case cases[] = {
        {"the announced version", "1.1.0", announced, true},
        {"the same version written shorter", "1.1", announced, true},
        {"an older version", "1.1.0", storetest::selfProgram("1.0.9"), false},
        {"a newer version", "1.1.0", storetest::selfProgram("1.1.1"), false},
        {"a program for another machine", "1.1.0", otherMachine, false},
        {"a program without a version", "1.1.0", storetest::readText(std::string(LORVEX_PE_FIXTURES) + "/plain.exe"),
         false},
        {"no program at all", "1.1.0", "#!/bin/sh\necho new\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storetest::JobWorld world;
        storetest::writeText(world.program(), "old program");
        std::string zip = archivetest::ZipBuilder().file("Lorvex.exe", c.program).build();
        world.server.catalog({world.server.archive("lorvex-desktop", "Lorvex", c.version, zip, "lorvex.zip")});
        auto shop = world.makeStore();
        ASSERT_TRUE(shop->fetch());
        store::Job job = storetest::finished(*shop, "lorvex-desktop");
        if (c.taken) {
            EXPECT_EQ(job.Phase, store::JobPhase::done) << job.Error;
            EXPECT_EQ(storetest::readText(world.program()), c.program);
            EXPECT_EQ(storetest::locked(*shop).selfReady, c.version);
            continue;
        }
        EXPECT_EQ(job.Error, "Couldn't update Lorvex: the update is not the version the catalog announced");
        EXPECT_EQ(storetest::readText(world.program()), "old program");
        EXPECT_FALSE(platform::exists(platform::toPath(world.program() + ".old")));
        EXPECT_EQ(storetest::locked(*shop).selfReady, "");
        EXPECT_EQ(storetest::names(world.temp()), std::vector<std::string>{}) << "the work folder goes";
    }
}
