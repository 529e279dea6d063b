// Opening an installed app: where it starts.

#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "job_fixture.hpp"

namespace {

// An app starts in its own program's folder, as its shortcuts start it, not
// in the store's working folder (a downloads folder, after a first start
// from there), where it would look for libraries and relative names first.
TEST(Open, TheAppStartsInItsProgramsFolder) {
    storetest::JobWorld world;
    auto self = platform::executablePath();
    ASSERT_TRUE(self);
    std::string extension = platform::toUtf8(self->extension());
    auto child = platform::readFile(self->parent_path() / platform::toPath("lorvex_echo_args" + extension));
    ASSERT_TRUE(child) << child.error().text();
    std::string dir = platform::joinPath({world.programs(), "Echo"});
    std::string folder = platform::joinPath({dir, "bin"});
    std::string exec = platform::joinPath({folder, "Echo" + extension});
    ASSERT_TRUE(platform::createDirectories(platform::toPath(folder)));
    ASSERT_TRUE(platform::writeFile(platform::toPath(exec), *child, 0755));

    auto shop = world.makeStore();
    storetest::locked(*shop).installed["echo"] = store::Installed{"Echo", "1", dir, exec, ""};
    std::string reported = world.root.file("reported");
    {
        testing_support::EnvOverride log("LORVEX_FOLDER_LOG", reported);
        auto opened = shop->open("echo");
        ASSERT_TRUE(opened) << opened.error().text();
    }
    ASSERT_TRUE(testing_support::eventually([&] { return platform::exists(platform::toPath(reported)); },
                                            std::chrono::minutes(2)));
    std::string working = storetest::readText(reported);
    EXPECT_TRUE(platform::samePath(working, folder)) << working;
}

} // namespace
