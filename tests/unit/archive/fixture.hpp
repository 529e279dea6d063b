#pragma once
// A temporary folder holding an archive and the folder it unpacks into, with
// helpers to look at what landed on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/files.hpp"
#include "lorvex-desktop/archive/archive.hpp"
#include "lorvex-desktop/archive/paths.hpp"
#include "tests/support/archive_builder.hpp"
#include "tests/support/scratch.hpp"

namespace archivetest {

// Unix permission bits are only kept by the Linux build.
inline bool permissionsKept() { return archive::paths::separator() == '/'; }

class Unpack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        root_ = scratch_.path();
        dest_ = in("out");
    }

    std::string in(const std::string& name) const { return root_ + archive::paths::separator() + name; }
    // A path below the destination, written with "/".
    std::string out(std::string relative) const {
        for (char& c : relative)
            if (c == '/') c = archive::paths::separator();
        return dest_ + archive::paths::separator() + relative;
    }

    // Writes `bytes` as the archive file and unpacks it into dest_.
    common::Result<> unpack(const std::string& bytes, const archive::Limits& limits = {}) {
        std::string file = in("download");
        auto written = platform::writeFile(platform::toPath(file), bytes);
        EXPECT_TRUE(written) << written.error().text();
        return archive::extract(file, dest_, limits);
    }

    // Every entry below dest_, "/"-separated, folders ending in "/", links in "@".
    std::vector<std::string> tree() const {
        std::vector<std::string> found;
        walk(dest_, "", found);
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string content(const std::string& relative) const {
        auto data = platform::readFile(platform::toPath(out(relative)));
        return data ? *data : "<missing>";
    }

    bool executable(const std::string& relative) const {
        auto perms = std::filesystem::status(platform::toPath(out(relative))).permissions();
        return (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    }

    testing_support::Scratch scratch_{"lorvex-archive-"};
    std::string root_;
    std::string dest_;

  private:
    static void walk(const std::string& folder, const std::string& prefix, std::vector<std::string>& found) {
        auto entries = platform::listDirectory(platform::toPath(folder));
        if (!entries) return;
        for (const auto& entry : *entries) {
            std::string relative = prefix + entry.name;
            if (entry.type == platform::FileType::directory) {
                found.push_back(relative + "/");
                walk(folder + archive::paths::separator() + entry.name, relative + "/", found);
            } else if (entry.type == platform::FileType::symlink) {
                found.push_back(relative + "@");
            } else {
                found.push_back(relative);
            }
        }
    }
};

using Tree = std::vector<std::string>;

} // namespace archivetest
