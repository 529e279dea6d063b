// The zip reader on arbitrary bytes: it may fail, but never crash, and never
// create anything outside the destination. Each input is unpacked in order
// and then with several threads; both must end alike: the same error, or the
// same files with the same permissions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "escape_check.hpp"
#include "lorvex-desktop/archive/stream.hpp"

namespace {

std::map<std::string, std::string> files(const std::string& folder, const std::string& prefix = "") {
    std::map<std::string, std::string> found;
    auto entries = platform::listDirectory(platform::toPath(folder));
    if (!entries) return found;
    for (const auto& entry : *entries) {
        std::string path = folder + archive::paths::separator() + entry.name;
        if (entry.type == platform::FileType::directory) {
            found[prefix + entry.name + "/"] = "";
            found.merge(files(path, prefix + entry.name + "/"));
        } else {
            auto data = platform::readFile(platform::toPath(path));
            auto perms = std::filesystem::status(platform::toPath(path)).permissions();
            bool runs = (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
            found[prefix + entry.name] = (runs ? "x:" : "-:") + (data ? *data : "<unreadable>");
        }
    }
    return found;
}

// Small enough that inputs can reach them, and that no input writes much.
constexpr archive::Limits limits{.totalSize = 4u << 20, .entries = 1000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzcheck::Nest nest;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::writeFile(platform::toPath(nest.archive()), bytes)) std::abort();

    auto inOrder = archive::unzip(nest.archive(), nest.dest(), {.threads = 1}, limits);
    auto ordered = inOrder ? files(nest.dest()) : std::map<std::string, std::string>();
    nest.checkAndReset();

    auto together =
        archive::unzip(nest.archive(), nest.dest(), {.threads = 3, .bytesPerThread = 0, .minFiles = 2}, limits);
    if (static_cast<bool>(inOrder) != static_cast<bool>(together) ||
        (!inOrder && inOrder.error().text() != together.error().text()) || (inOrder && files(nest.dest()) != ordered)) {
        std::fprintf(stderr, "in order: %s\nwith threads: %s\n", inOrder ? "done" : inOrder.error().text().c_str(),
                     together ? "done" : together.error().text().c_str());
        std::abort();
    }
    nest.checkAndReset();
    return 0;
}
