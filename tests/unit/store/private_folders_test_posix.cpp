// The store keeps its records and downloads only in folders of the user's
// own: a downloads folder that others may change is refused before any
// traffic, and so is a configuration folder at the store's start.

#include <sys/stat.h>

#include "job_fixture.hpp"
#include "tests/support/scratch.hpp"

TEST(PrivateFolders, ADownloadsFolderThatOthersMayChangeEndsTheJobBeforeAnyTraffic) {
    storetest::JobWorld world;
    std::string bytes = archivetest::ZipBuilder().file("Notes.exe", "MZ", 0755).build();
    world.server.catalog({world.server.archive("notes", "Notes", "1.0", bytes, "notes.zip")});
    ASSERT_TRUE(platform::createDirectories(platform::toPath(world.downloads())));
    ASSERT_EQ(::chmod(world.downloads().c_str(), 0777), 0);

    auto shop = world.makeStore();
    ASSERT_TRUE(shop->fetch());
    ASSERT_TRUE(shop->start("notes"));
    store::Job job = storetest::finished(*shop, "notes");
    EXPECT_EQ(job.Phase, store::JobPhase::error);
    EXPECT_EQ(job.Error, "Lorvex can't use the folder \"" + world.downloads() +
                             "\": other users can change what is in it. Make it writable by you alone, or set HOME "
                             "to your own folder.");
    EXPECT_EQ(world.server.fileRequests(), 0u);
    EXPECT_FALSE(shop->record("notes"));
}

TEST(PrivateFolders, TheStoreDoesNotStartOnAnotherUsersConfigurationFolder) {
    testing_support::Scratch dir;
    testing_support::EnvOverride roaming("AppData", dir.path());
    std::string config = dir.at("Lorvex");
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    // Another user's folder when the tests may make one, else one that others may change.
    bool foreign = ::geteuid() == 0;
    if (foreign)
        ASSERT_EQ(::chown(config.c_str(), 65534, 65534), 0);
    else
        ASSERT_EQ(::chmod(config.c_str(), 0777), 0);

    auto made = store::newStore("1.0.0", {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(),
              "Lorvex can't use the folder \"" + config + "\": " +
                  (foreign ? "it belongs to another user. Make it yours, or set HOME to your own folder."
                           : "other users can change what is in it. Make it writable by you alone, or set HOME to "
                             "your own folder."));
}
