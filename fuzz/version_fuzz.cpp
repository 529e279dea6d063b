// The version order on arbitrary text: it never throws or crashes, and it is
// an order (never newer both ways, never newer than itself). The input is
// two version texts separated by the first NUL byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/version_order.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    std::string_view a = input.substr(0, split);
    std::string_view b = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    bool aNewer = common::NewerVersion(a, b);
    bool bNewer = common::NewerVersion(b, a);
    if (aNewer && bNewer) std::abort();
    if (common::NewerVersion(a, a)) std::abort();
    for (std::int64_t part : common::versionParts(a))
        if (part < 0) std::abort();
    return 0;
}
