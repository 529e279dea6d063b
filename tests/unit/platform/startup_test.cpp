// What a program does first: it leaves the folder it was started in.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/process.hpp"
#include "common/platform/startup.hpp"
#include "common/platform/system.hpp"
#include "tests/support/scratch.hpp"

namespace {

constexpr const char* reportVariable = "LORVEX_STARTUP_TEST_REPORT";

// Not a test of its own: the child of the test below, which changes the
// working folder of its whole process.
TEST(HardenStartChild, ReportsItsWorkingFolder) {
    std::string report = platform::env(reportVariable);
    if (report.empty()) GTEST_SKIP();
    platform::hardenStart();
    ASSERT_TRUE(platform::writeFile(platform::toPath(report), platform::toUtf8(std::filesystem::current_path())));
}

// Started in a downloads folder, the program works in its own folder.
TEST(HardenStart, MakesTheProgramsOwnFolderTheWorkingFolder) {
    testing_support::Scratch dir;
    std::string downloads = dir.at("Downloads");
    ASSERT_TRUE(platform::createDirectories(platform::toPath(downloads)));
    auto self = platform::executablePath();
    ASSERT_TRUE(self) << self.error().text();

    std::string report = dir.at("report");
    testing_support::EnvOverride variable(reportVariable, report);
    auto run = platform::runCaptured(platform::toUtf8(*self), {"--gtest_filter=HardenStartChild.*"}, downloads);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exitCode, 0) << run->output;
    std::string reported = testing_support::readText(report);
    EXPECT_TRUE(platform::samePath(reported, platform::toUtf8(self->parent_path()))) << reported;
}

} // namespace
