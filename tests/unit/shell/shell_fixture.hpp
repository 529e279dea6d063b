#pragma once
// A running shell server on a temporary configuration folder, with short
// timing and a few page files of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "tests/support/scratch.hpp"

namespace shelltest {

inline const common::EmbeddedFile testPages[] = {
    {"index.html", "<!doctype html><title>test</title>"},
    {"app.js", "console.log(1)"},
};

using testing_support::eventually;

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
    void SetUp() override { appData_.set(temp_.path()); }
    void TearDown() override { servers_.clear(); }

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

    testing_support::Scratch temp_{"lorvex-shell-"};

  private:
    testing_support::EnvOverride appData_{"AppData"};
    std::vector<std::unique_ptr<common::Server>> servers_;
};

} // namespace shelltest
