#pragma once
// What every test area shares: a temporary folder that is removed afterwards,
// an environment variable that is put back as it was, waiting for a condition,
// and reading and writing small files.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"

namespace testing_support {

class Scratch {
  public:
    explicit Scratch(std::string_view prefix = "lorvex-test-") {
        auto made = platform::makeTempDirectory(prefix);
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        if (made) path_ = platform::toUtf8(*made);
    }
    ~Scratch() {
        if (!path_.empty()) (void)platform::removeAll(platform::toPath(path_));
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // The folder as UTF-8 text, and as a path.
    const std::string& path() const { return path_; }
    platform::Path folder() const { return platform::toPath(path_); }
    // `relative` ("a/b.exe") below the folder, with the platform's separators.
    std::string at(std::string_view relative) const { return platform::joinPath({path_, relative}); }
    platform::Path operator/(std::string_view relative) const { return platform::toPath(at(relative)); }

  private:
    std::string path_;
};

class EnvOverride {
  public:
    explicit EnvOverride(std::string name) : name_(std::move(name)), old_(platform::getEnv(name_)) {}
    EnvOverride(std::string name, std::string_view value) : EnvOverride(std::move(name)) { set(value); }
    ~EnvOverride() {
        if (old_)
            platform::setEnv(name_, *old_);
        else
            platform::unsetEnv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

    void set(std::string_view value) { platform::setEnv(name_, value); }
    void unset() { platform::unsetEnv(name_); }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Waits until `done` holds, for at most `limit`; false when it never did.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The whole file, or "<missing>" when it cannot be read.
inline std::string readText(const std::string& path) {
    auto data = platform::readFile(platform::toPath(path));
    return data ? *data : std::string("<missing>");
}

// Creates or replaces the file (not its folders) with `text`.
inline void writeText(const std::string& path, std::string_view text) {
    auto written = platform::writeFile(platform::toPath(path), text);
    ASSERT_TRUE(written.has_value()) << written.error().text();
}

} // namespace testing_support
