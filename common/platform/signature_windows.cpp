// Windows: the signature check is BCrypt's, which takes the key as an
// ECCPUBLIC blob (X and Y after a small header) and the signature as r || s.
// Mirrors signature_posix.cpp.

#include "signature.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstring>

namespace platform {

namespace {

// One provider each for the whole process; BCrypt handles are thread-safe.
BCRYPT_ALG_HANDLE openProvider(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) return nullptr;
    return handle;
}

bool sha256(std::string_view message, unsigned char (&digest)[32]) {
    static BCRYPT_ALG_HANDLE provider = openProvider(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) return false;
    bool done = true;
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(message.data()));
    std::size_t left = message.size();
    while (done && left > 0) {
        ULONG chunk = static_cast<ULONG>(left > (1u << 30) ? (1u << 30) : left);
        done = BCRYPT_SUCCESS(BCryptHashData(hash, bytes, chunk, 0));
        bytes += chunk;
        left -= chunk;
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    BCryptDestroyHash(hash);
    return done;
}

} // namespace

bool verifySignature(std::span<const PublicKey> keys, std::string_view message, const Signature& signature) {
    static BCRYPT_ALG_HANDLE provider = openProvider(BCRYPT_ECDSA_P256_ALGORITHM);
    unsigned char digest[32];
    if (!provider || !sha256(message, digest)) return false;
    for (const PublicKey& key : keys) {
        unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
        BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
        std::memcpy(blob, &header, sizeof header);
        std::memcpy(blob + sizeof header, key.data() + 1, 64); // X || Y, after the 04
        BCRYPT_KEY_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0)))
            continue;
        NTSTATUS status = BCryptVerifySignature(handle, nullptr, digest, sizeof digest,
                                                const_cast<PUCHAR>(signature.data()), signature.size(), 0);
        BCryptDestroyKey(handle);
        if (BCRYPT_SUCCESS(status)) return true;
    }
    return false;
}

} // namespace platform
