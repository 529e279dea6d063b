// Catalog addresses and redirect targets on arbitrary text, against a few
// bases: resolving never crashes; what keeps the base's origin is in normal
// form (resolving it again changes nothing) and, read by the connection's
// split, names exactly the base's host and port with "/" right after them,
// so that no parser can find another host in it. The first input byte picks
// the base, the rest is the address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/url.hpp"

namespace {

struct Base {
    std::string_view text;
    std::string_view prefix; // scheme, authority and the "/" after it
    std::string_view host;
    std::uint16_t port;
};

constexpr Base bases[] = {
    {"http://127.0.0.1:8000/cat/", "http://127.0.0.1:8000/", "127.0.0.1", 8000},
    {"https://apps.example.com/a/b/", "https://apps.example.com/", "apps.example.com", 443},
    {"http://h:1?q", "http://h:1/", "h", 1},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Base& base = bases[data[0] % std::size(bases)];
    std::string_view address(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto resolved = common::url::resolve(base.text, address);
    if (!resolved || !common::url::sameOrigin(base.text, *resolved)) return 0;
    if (!resolved->starts_with(base.prefix)) std::abort();
    auto again = common::url::resolve(base.text, *resolved);
    if (!again || *again != *resolved) std::abort();
    auto parts = common::url::split(*resolved);
    if (!parts || parts->host != base.host || parts->port != base.port || !parts->target().starts_with('/'))
        std::abort();
    return 0;
}
