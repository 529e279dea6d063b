// Run as the program calls it. Run never returns, so it runs in a child: this
// test executable, started again with a filter that picks the child below.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/platform/process.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

constexpr const char* runVariable = "LORVEX_SHELL_TEST_RUN";

// Not a test of its own: the child that the test below starts. With the short
// timing and no window, Run exits with status 0 soon after it starts.
TEST(RunChild, ServesUntilIdle) {
    if (platform::env(runVariable).empty()) GTEST_SKIP();
    common::Options o;
    o.Name = "RunTest";
    o.Version = "9.8.7";
    o.Web = testPages;
    o.Timing = quickTiming();
    common::Run(std::move(o));
}

// The local date and time of now as the log writes them: "YYYY/MM/DD HH:MM:SS".
std::string localStamp() {
    auto now = std::chrono::system_clock::now();
    auto t = platform::localTime(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

TEST_F(ShellTest, RunStartsAFreshAppLogAndExitsWhenNoWindowComes) {
    auto dir = temp_ / "RunTest";
    ASSERT_TRUE(platform::createDirectories(dir));
    // Longer than what the run writes, so that a log that is not truncated shows.
    std::string earlier;
    for (int i = 0; i < 50; ++i)
        earlier += "2001/01/01 00:00:00 a line of an earlier run\n";
    ASSERT_TRUE(platform::writeFile(dir / "app.log", earlier, 0600));
    auto self = platform::executablePath();
    ASSERT_TRUE(self);

    platform::setEnv(runVariable, "1");
    platform::setEnv("DESKTOPAPP_NO_WINDOW", "1");
    platform::unsetEnv("DESKTOPAPP_STAY");
    std::string before = localStamp();
    auto run = platform::runCaptured(platform::toUtf8(*self), {"--gtest_filter=RunChild.ServesUntilIdle"},
                                     platform::systemFolder());
    std::string after = localStamp();
    platform::unsetEnv(runVariable);
    platform::unsetEnv("DESKTOPAPP_NO_WINDOW");
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exitCode, 0) << run->output;
    EXPECT_NE(run->output.find("http://127.0.0.1:"), std::string::npos) << "the window address is printed";
    EXPECT_NE(run->output.find(" RunTest 9.8.7 starting"), std::string::npos) << "log lines also go to stderr";

    auto log = platform::readFile(dir / "app.log");
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->ends_with("\n")) << *log;
    // Every line: the local date, a space, the local time, a space, the message.
    const std::regex format(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) ([^\n]*))");
    std::vector<std::string> messages;
    for (std::size_t at = 0; at < log->size();) {
        std::size_t end = log->find('\n', at);
        std::string line = log->substr(at, end - at);
        at = end + 1;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, format)) << line;
        EXPECT_GE(parts[1].str(), before) << line;
        EXPECT_LE(parts[1].str(), after) << line;
        messages.push_back(parts[2]);
    }
    ASSERT_EQ(messages.size(), 3u) << *log; // nothing of the earlier run is left
    EXPECT_EQ(messages[0], "RunTest 9.8.7 starting");
    EXPECT_TRUE(messages[1].starts_with("listening on 127.0.0.1:")) << messages[1];
    EXPECT_EQ(messages[2], "no window open for 10 s, exiting");
    EXPECT_FALSE(platform::exists(dir / "instance.json"));
}

} // namespace
} // namespace shelltest
