// What both builds' test signers share.

#include "signing.hpp"

#include <gtest/gtest.h>

namespace testing_support {

std::string pemBlock(std::string_view label, std::string_view der) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        // Three bytes fill 24 bits, which are read back as four 6-bit indexes. A lone final byte
        // 0x04 makes the group 0x040000, so the indexes are 1 and 0 and the text is "BA==".
        std::uint32_t group = static_cast<std::uint8_t>(der[i]) << 16;
        if (i + 1 < der.size()) group |= static_cast<std::uint8_t>(der[i + 1]) << 8;
        if (i + 2 < der.size()) group |= static_cast<std::uint8_t>(der[i + 2]);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < der.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < der.size() ? alphabet[group & 63] : '=';
    }
    std::string pem = "-----BEGIN " + std::string(label) + "-----\n";
    // substr stops at the end of the text, so the last line may be shorter, and empty input gives
    // no lines between the markers.
    for (std::size_t i = 0; i < text.size(); i += 64)
        pem += text.substr(i, 64) + "\n";
    return pem + "-----END " + std::string(label) + "-----\n";
}

platform::PublicKey SigningKey::publicKey() const {
    auto keys = platform::readPublicKeys(publicPem());
    EXPECT_TRUE(keys && keys->size() == 1) << (keys ? "" : keys.error().text());
    // A failed or empty read has been reported above; the test then carries on with a
    // value-initialised key.
    return keys && !keys->empty() ? keys->front() : platform::PublicKey{};
}

} // namespace testing_support
