// Runs a fuzz target's entry point once on every file of the folders (or on
// the files) named on the command line, so that the checked-in seeds are
// replayed by the ordinary build without libFuzzer. A target that finds a
// fault aborts, which fails the run; so does a folder without any input, which
// would otherwise pass without testing anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The files of a folder and its subfolders, sorted so that every run replays
// them in the same order.
bool collect(const std::string& path, std::vector<std::string>& found) {
    auto status = platform::statusOf(platform::toPath(path));
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().text().c_str());
        return false;
    }
    if (status->type != platform::FileType::directory) {
        found.push_back(path);
        return true;
    }
    auto entries = platform::listDirectory(platform::toPath(path));
    if (!entries) {
        std::fprintf(stderr, "%s\n", entries.error().text().c_str());
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : *entries)
        names.push_back(entry.name);
    std::ranges::sort(names);
    for (const auto& name : names) {
        if (!collect(path + "/" + name, found)) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) return 1;
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay: name seed folders or files\n");
        return 1;
    }
    for (const auto& input : inputs) {
        auto bytes = platform::readFile(platform::toPath(input));
        if (!bytes) {
            std::fprintf(stderr, "%s\n", bytes.error().text().c_str());
            return 1;
        }
        // Printed first, so that the input that crashes is the last one named.
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
