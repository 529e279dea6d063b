// Starting other programs: quoting, captured runs and detached starts.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/platform/files.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "scratch.hpp"

namespace {

// The fixture program lies beside the test executable, with its extension.
std::string echoArgs() {
    auto self = platform::executablePath();
    EXPECT_TRUE(self);
    if (!self) return "";
    return platform::toUtf8(self->parent_path() / platform::toPath("lorvex_echo_args" + platform::toUtf8(self->extension())));
}

} // namespace

TEST(QuoteWindowsArgument, FollowsTheCommandLineRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"--window-size=1060,780", "--window-size=1060,780"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::quoteWindowsArgument(c.in), c.out) << c.in;
}

TEST(RunCaptured, PassesEveryArgumentUnchangedAndCollectsBothStreams) {
    std::vector<std::string> args = {"plain",      "with space", "",          "quote\"inside", "back\\slash",
                                     "trail\\",    "sp ace\\",   "\\\\\"",    "tab\there",     "Caf\xc3\xa9 \xe6\x97\xa5",
                                     "--app=http://127.0.0.1:1/?a=1&b=2"};
    auto run = platform::runCaptured(echoArgs(), args);
    ASSERT_TRUE(run) << run.error().text();
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    expected += "to stderr\n";
    EXPECT_EQ(run->output, expected);
    EXPECT_EQ(run->exitCode, 7);
}

TEST(RunCaptured, CollectsLargeOutputWithoutBlocking) {
    auto run = platform::runCaptured(echoArgs(), {"--bulk", "3000000"});
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->output.size(), 3000000u);
    EXPECT_EQ(run->exitCode, 0);
}

TEST(RunCaptured, MissingProgramIsAnError) {
    auto run = platform::runCaptured("lorvex-no-such-program-4711", {"x"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text().rfind("start lorvex-no-such-program-4711: ", 0), 0u) << run.error().text();
}

TEST(SpawnDetached, StartsTheProgramAndReturnsAtOnce) {
    testing_support::Scratch dir;
    std::string marker = dir.utf8("started");
    ASSERT_TRUE(platform::spawnDetached(echoArgs(), {"--touch", marker}));
    // Generous: a loaded machine (or Wine) may take a while to start a process.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!platform::exists(platform::toPath(marker)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto content = platform::readFile(platform::toPath(marker));
    ASSERT_TRUE(content) << content.error().text();
    EXPECT_EQ(*content, "done");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    auto started = platform::spawnDetached("lorvex-no-such-program-4711", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text().rfind("start lorvex-no-such-program-4711: ", 0), 0u) << started.error().text();
}
