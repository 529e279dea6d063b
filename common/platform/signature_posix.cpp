// Linux: the signature check is OpenSSL's. Mirrors signature_windows.cpp.

#include "signature.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

// Hashes the message once, then tries the keys in turn until one verifies the digest. OpenSSL
// wants DER for both inputs, so encodeSignature and publicKeyInfo rebuild it from the raw arrays.
// A key that can't be loaded is passed over, and a failed hash or an empty key list gives false.
bool verifySignature(std::span<const PublicKey> keys, std::string_view message, const Signature& signature) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) return false;
    std::string der = encodeSignature(signature);
    for (const PublicKey& key : keys) {
        std::string info = publicKeyInfo(key);
        // d2i_PUBKEY moves the pointer it is given, so it gets a separate one.
        const auto* cursor = reinterpret_cast<const unsigned char*>(info.data());
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
            d2i_PUBKEY(nullptr, &cursor, static_cast<long>(info.size())), EVP_PKEY_free);
        if (!pkey) continue;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                            EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
            continue;
        // Errors can come back as negative values, so only exactly 1 counts as a match.
        if (EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest,
                            digestLength) == 1)
            return true;
    }
    return false;
}

} // namespace platform
