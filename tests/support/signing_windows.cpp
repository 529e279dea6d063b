// Windows: test keys and signatures from BCrypt, which signs as r || s; the
// DER form is made as the program reads it. Mirrors signing_posix.cpp.

#include "signing.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstring>

namespace testing_support {

struct SigningKey::Impl {
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    // The key goes before the provider it was made from. Either handle may still be null when a
    // constructor stopped halfway.
    ~Impl() {
        if (key) BCryptDestroyKey(key);
        if (provider) BCryptCloseAlgorithmProvider(provider, 0);
    }
};

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
    // The chain stops at the first failure, leaving later handles null. BCrypt does not let a
    // generated key be used until it is finalized.
    bool made =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl_->provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptGenerateKeyPair(impl_->provider, &impl_->key, 256, 0)) &&
        BCRYPT_SUCCESS(BCryptFinalizeKeyPair(impl_->key, 0));
    EXPECT_TRUE(made);
}

SigningKey::SigningKey(std::string_view der) : impl_(std::make_unique<Impl>()) {
    // SEC1 of a P-256 key with its public point, as openssl writes it: the
    // secret at 7, the point after the curve's name.
    static constexpr std::string_view head("\x30\x77\x02\x01\x01\x04\x20", 7);
    // The length is passed explicitly because the bytes contain a null, where a plain C string
    // would end.
    static constexpr std::string_view middle("\xa0\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\xa1\x44\x03\x42\x00\x04",
                                             18);
    // The parts add up: 7 + 32 + 18 + 64 = 121, which puts the secret at 7, the middle at 39 and
    // the point at 57. Checking this first keeps the copies below inside der.
    bool layout = der.size() == 121 && der.substr(0, 7) == head && der.substr(39, 18) == middle;
    EXPECT_TRUE(layout) << "not a P-256 key as openssl writes it";
    if (!layout) return;
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof header);
    // BCrypt wants the public point before the secret, while the input has the secret first, so
    // the two are copied in swapped order.
    std::memcpy(blob + sizeof header, der.data() + 57, 64);     // X || Y
    std::memcpy(blob + sizeof header + 64, der.data() + 7, 32); // d
    bool made =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl_->provider, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(
            BCryptImportKeyPair(impl_->provider, nullptr, BCRYPT_ECCPRIVATE_BLOB, &impl_->key, blob, sizeof blob, 0));
    EXPECT_TRUE(made);
}

std::string SigningKey::publicPem() const {
    unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64] = {};
    ULONG size = 0;
    bool exported =
        BCRYPT_SUCCESS(BCryptExportKey(impl_->key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &size, 0));
    EXPECT_TRUE(exported && size == sizeof blob);
    platform::PublicKey key{};
    // BCrypt exports the bare coordinates. The leading 0x04 marks an uncompressed point, making 1
    // + 64 = 65 bytes.
    key[0] = 0x04;
    std::memcpy(key.data() + 1, blob + sizeof(BCRYPT_ECCKEY_BLOB), 64);
    return pemBlock("PUBLIC KEY", platform::publicKeyInfo(key));
}

// BCryptSignHash signs a finished digest, so the message is hashed here first. Any failure is
// reported by EXPECT_TRUE, and a failed hash or signing call returns an empty string.
std::string SigningKey::sign(std::string_view message) const {
    BCRYPT_ALG_HANDLE sha = nullptr;
    unsigned char digest[32] = {};
    // The const_cast only satisfies BCrypt's non-const parameter type; the message is input and is
    // not written to.
    bool hashed =
        BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(BCryptHash(sha, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                  static_cast<ULONG>(message.size()), digest, sizeof digest));
    if (sha) BCryptCloseAlgorithmProvider(sha, 0);
    platform::Signature signature{};
    ULONG size = 0;
    bool signedIt = hashed && BCRYPT_SUCCESS(BCryptSignHash(impl_->key, nullptr, digest, sizeof digest,
                                                            signature.data(), signature.size(), &size, 0));
    EXPECT_TRUE(signedIt && size == signature.size());
    return signedIt ? platform::encodeSignature(signature) : std::string();
}

} // namespace testing_support
