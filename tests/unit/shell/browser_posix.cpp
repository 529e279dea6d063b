// The Linux stand-in for finding a browser and opening the window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/shell/window.hpp"
#include "tests/support/scratch.hpp"

namespace {

TEST(BrowserPaths, FollowPathForEachBrowserInOrder) {
    auto saved = platform::getEnv("PATH");
    platform::setEnv("PATH", "/one::/two");
    auto paths = common::browserPaths();
    if (saved) platform::setEnv("PATH", *saved);
    std::vector<std::string> expected{"/one/chromium",      "/two/chromium",       "/one/google-chrome",
                                      "/two/google-chrome", "/one/microsoft-edge", "/two/microsoft-edge"};
    EXPECT_EQ(paths, expected);
}

// A stand-in browser that writes its arguments to a file.
TEST(OpenWindow, StartsTheFirstBrowserFoundWithTheAppArguments) {
    testing_support::Scratch temp("lorvex-window-");
    auto bin = temp / "bin";
    ASSERT_TRUE(platform::createDirectories(bin));
    auto record = temp / "args";
    // It also writes the folder it works in, first.
    std::string script = "#!/bin/sh\npwd -P > '" + platform::toUtf8(temp / "folder") +
                         "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + platform::toUtf8(record) +
                         ".tmp' && /bin/mv '" + platform::toUtf8(record) + ".tmp' '" + platform::toUtf8(record) + "'\n";
    // Only the second name: the first one found along PATH must be taken.
    ASSERT_TRUE(platform::writeFile(bin / "google-chrome", script, 0755));
    ::chmod(platform::toUtf8(bin / "google-chrome").c_str(), 0755);

    {
        // PATH holds only the stand-in, so no real browser starts.
        testing_support::EnvOverride path("PATH", platform::toUtf8(bin));
        common::OpenWindow("http://127.0.0.1:9/?code=x", 800, 600);
    }
    std::string text;
    testing_support::eventually([&] {
        if (auto read = platform::readFile(record)) text = *read;
        return !text.empty();
    });
    EXPECT_EQ(text, "--app=http://127.0.0.1:9/?code=x\n--window-size=800,600\n--no-first-run\n");
    // In the system's folder, not in ours (a downloads folder after a first start).
    EXPECT_EQ(testing_support::readText(platform::toUtf8(temp / "folder")), "/\n");
}

} // namespace
