#pragma once
// Shared by the archive fuzz targets: a destination nested eight folders deep
// in a private temporary folder, and the check that an extraction created
// nothing beside it and no link inside it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform/files.hpp"
#include "lorvex-desktop/archive/paths.hpp"

namespace fuzzcheck {

inline constexpr int depth = 8;

class Nest {
  public:
    Nest() {
        auto made = platform::makeTempDirectory("lorvex-fuzz-");
        if (!made) std::abort();
        levels_.push_back(platform::toUtf8(*made));
        for (int i = 1; i <= depth; ++i)
            levels_.push_back(levels_.back() + archive::paths::separator() + "l" + std::to_string(i));
        if (!platform::createDirectories(platform::toPath(levels_.back()))) std::abort();
        dest_ = levels_.back() + archive::paths::separator() + "out";
        archive_ = levels_.back() + archive::paths::separator() + "download";
    }
    ~Nest() { (void)platform::removeAll(platform::toPath(levels_.front())); }

    const std::string& dest() const { return dest_; }
    const std::string& archive() const { return archive_; }

    // Aborts when anything but the expected child is found at a level above
    // the destination, or a link below it; then empties the destination.
    void checkAndReset() {
        for (int i = 0; i < depth; ++i)
            expectOnly(levels_[i], {"l" + std::to_string(i + 1)});
        expectOnly(levels_[depth], {"download", "out"});
        checkNoLinks(dest_);
        if (!platform::removeAll(platform::toPath(dest_))) std::abort();
    }

  private:
    static void expectOnly(const std::string& folder, const std::vector<std::string>& allowed) {
        auto entries = platform::listDirectory(platform::toPath(folder));
        if (!entries) std::abort();
        for (const auto& entry : *entries) {
            bool known = false;
            for (const auto& name : allowed)
                known = known || entry.name == name;
            if (!known) {
                std::fprintf(stderr, "created outside the destination: %s in %s\n", entry.name.c_str(), folder.c_str());
                std::abort();
            }
        }
    }

    static void checkNoLinks(const std::string& folder) {
        auto entries = platform::listDirectory(platform::toPath(folder));
        if (!entries) return;
        for (const auto& entry : *entries) {
            std::string path = folder + archive::paths::separator() + entry.name;
            if (entry.type == platform::FileType::symlink) {
                std::fprintf(stderr, "link created: %s\n", path.c_str());
                std::abort();
            }
            if (entry.type == platform::FileType::directory) checkNoLinks(path);
        }
    }

    std::vector<std::string> levels_;
    std::string dest_;
    std::string archive_;
};

} // namespace fuzzcheck
