#pragma once
// Test helpers: a temporary folder that is removed afterwards, and an
// environment variable that is put back as it was.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/platform/files.hpp"
#include "common/platform/system.hpp"

namespace testing_support {

class Scratch {
public:
    Scratch() {
        auto made = platform::makeTempDirectory("lorvex-test-");
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        if (made) path_ = *made;
    }
    ~Scratch() {
        if (!path_.empty()) (void)platform::removeAll(path_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const platform::Path& path() const { return path_; }
    platform::Path operator/(std::string_view name) const { return path_ / platform::toPath(name); }
    std::string utf8(std::string_view name) const { return platform::toUtf8(*this / name); }

private:
    platform::Path path_;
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

} // namespace testing_support
