#pragma once
// A running shell server on a temporary configuration folder, with short
// timing and a few page files of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/app.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"

namespace shelltest {

inline const common::EmbeddedFile testPages[] = {
    {"index.html", "<!doctype html><title>test</title>"},
    {"app.js", "console.log(1)"},
};

// Polls `condition` for up to 30 s.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Short timing for everything but the header read.
inline common::Durations quickTiming() {
    using std::chrono::milliseconds;
    common::Durations timing;
    timing.grace = milliseconds(0);
    timing.idle = milliseconds(200);
    timing.tick = milliseconds(20);
    timing.keepAlive = milliseconds(100);
    timing.probe = milliseconds(5000);
    timing.shutdownWait = milliseconds(200);
    return timing;
}

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        auto dir = platform::makeTempDirectory("lorvex-shell-");
        ASSERT_TRUE(dir);
        temp_ = *dir;
        savedAppData_ = platform::getEnv("AppData");
        platform::setEnv("AppData", platform::toUtf8(temp_));
    }
    void TearDown() override {
        servers_.clear();
        if (savedAppData_) platform::setEnv("AppData", *savedAppData_);
        else platform::unsetEnv("AppData");
        (void)platform::removeAll(temp_);
    }

    common::Options options(std::string name = "ShellTest") {
        common::Options o;
        o.Name = std::move(name);
        o.Version = "9.8.7";
        o.Web = testPages;
        o.Width = 640;
        o.Height = 480;
        o.Timing = quickTiming();
        return o;
    }

    // A server that could not start ends the test there: gtest reports the
    // exception as the test's failure.
    common::Server& start(common::Options o) {
        auto server = common::Serve(std::move(o));
        if (!server) throw std::runtime_error("the server did not start: " + server.error().text());
        servers_.push_back(std::move(*server));
        return *servers_.back();
    }
    common::Server& start() { return start(options()); }

    platform::Path temp_;

private:
    std::optional<std::string> savedAppData_;
    std::vector<std::unique_ptr<common::Server>> servers_;
};

} // namespace shelltest
