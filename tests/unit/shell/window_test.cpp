// Starting other programs and the browser command line, on both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/platform/files.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "common/shell/window.hpp"
#include "tests/support/scratch.hpp"

namespace {

constexpr const char* touchVariable = "LORVEX_SHELL_TEST_TOUCH";

// Not a test of its own: the child that Detach starts in the test below. It
// leaves a file where the parent asked, then ends.
TEST(DetachChild, LeavesItsMark) {
    std::string path = platform::env(touchVariable);
    if (path.empty()) GTEST_SKIP();
    ASSERT_TRUE(platform::writeFile(platform::toPath(path), "started", 0644));
}

TEST(Detach, StartsAProgramAndReturnsAtOnce) {
    auto temp = platform::makeTempDirectory("lorvex-detach-");
    ASSERT_TRUE(temp);
    auto mark = *temp / "mark";
    auto self = platform::executablePath();
    ASSERT_TRUE(self);

    platform::setEnv(touchVariable, platform::toUtf8(mark));
    auto started =
        common::Detach(platform::toUtf8(*self), {"--gtest_filter=DetachChild.LeavesItsMark"}, platform::systemFolder());
    platform::unsetEnv(touchVariable);
    ASSERT_TRUE(started) << started.error().text();

    EXPECT_TRUE(testing_support::eventually([&] {
        auto text = platform::readFile(mark);
        return text && *text == "started";
    }));
    (void)platform::removeAll(*temp);
}

TEST(Detach, ReportsAProgramThatCannotStart) {
    EXPECT_FALSE(common::Detach("no-such-program-lorvex-test", {}, platform::systemFolder()));
    EXPECT_FALSE(common::Detach(platform::toUtf8(platform::tempDirectory() / "missing-dir" / "none.exe"), {},
                                platform::systemFolder()));
}

TEST(OpenWindow, BrowserGetsExactlyThreeArgumentsInOrder) {
    auto arguments = common::browserArguments("http://127.0.0.1:5/?code=ab", 1060, 780);
    std::vector<std::string> expected{"--app=http://127.0.0.1:5/?code=ab", "--window-size=1060,780", "--no-first-run"};
    EXPECT_EQ(arguments, expected);
}

} // namespace
