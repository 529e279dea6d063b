// The file-version reader of programs on arbitrary bytes: it never crashes,
// and a version it reports was read from a fixed file information block that
// is in the file: the block's signature, its structure version, then the two
// double words of the file version.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/platform/files.hpp"
#include "lorvex-desktop/install/pe_version.hpp"

namespace {

struct Scratch {
    Scratch() {
        auto made = platform::makeTempDirectory("lorvex-fuzz-pe-");
        if (!made) std::abort();
        folder = platform::toUtf8(*made);
        program = folder + "/program.exe";
    }
    ~Scratch() { (void)platform::removeAll(platform::toPath(folder)); }
    std::string folder;
    std::string program;
};

bool holdsBlockWith(std::string_view bytes, install::FileVersionNumbers version) {
    unsigned char want[8];
    for (int i = 0; i < 4; ++i) {
        want[i] = static_cast<unsigned char>(version.mostSignificant >> (8 * i));
        want[4 + i] = static_cast<unsigned char>(version.leastSignificant >> (8 * i));
    }
    static constexpr char signature[] = "\xBD\x04\xEF\xFE";
    for (std::size_t at = bytes.find(std::string_view(signature, 4)); at != std::string_view::npos;
         at = bytes.find(std::string_view(signature, 4), at + 1)) {
        if (bytes.size() - at >= 16 && std::memcmp(bytes.data() + at + 8, want, 8) == 0) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!platform::writeFile(platform::toPath(scratch.program), bytes)) std::abort();
    auto version = install::readPeFileVersion(scratch.program);
    if (version && !holdsBlockWith(bytes, *version)) std::abort();
    return 0;
}
