// Run refuses a configuration folder that others may change: instance.json
// there could name any port for the probe. The child is RunChild in
// run_test.cpp, started again from this test executable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/platform/process.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

TEST_F(ShellTest, RunStopsOnAConfigurationFolderThatOthersMayChange) {
    auto dir = temp_ / "RunTest";
    ASSERT_TRUE(platform::createDirectories(dir));
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    auto self = platform::executablePath();
    ASSERT_TRUE(self);

    testing_support::EnvOverride child("LORVEX_SHELL_TEST_RUN", "1"), noWindow("DESKTOPAPP_NO_WINDOW", "1");
    auto run = platform::runCaptured(platform::toUtf8(*self), {"--gtest_filter=RunChild.ServesUntilIdle"},
                                     platform::systemFolder());
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exitCode, 1) << run->output;
    EXPECT_NE(run->output.find("RunTest: RunTest can't use the folder \"" + platform::toUtf8(dir) +
                               "\": other users can change what is in it. Make it writable by you alone, or set "
                               "HOME to your own folder.\n"),
              std::string::npos)
        << run->output;
    EXPECT_EQ(run->output.find("http://"), std::string::npos) << "no server, no window";
    EXPECT_FALSE(platform::exists(dir / "instance.json"));
    EXPECT_FALSE(platform::exists(dir / "app.log"));
}

} // namespace
} // namespace shelltest
