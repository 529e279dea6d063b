// What a catalog server sends as index.json.sig, and the key and time texts
// read beside it: reading never crashes, a signature that is read is in its
// one DER form (writing it again gives the same bytes), and a key that is
// read is an uncompressed point.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/platform/signature.hpp"
#include "lorvex-desktop/catalog/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto signature = platform::readSignature(input)) {
        if (platform::encodeSignature(*signature) != input) std::abort();
    }
    if (auto keys = platform::readPublicKeys(input)) {
        if (keys->empty()) std::abort();
        for (const platform::PublicKey& key : *keys)
            if (key[0] != 0x04) std::abort();
    }
    (void)catalog::publishedMoment(input);
    return 0;
}
