#pragma once
// ECDSA P-256 signatures over SHA-256, as a publisher makes them with
// `openssl dgst -sha256 -sign`: reading public keys from PEM and signatures
// from DER is the same everywhere (signature.cpp); the check itself is the
// system's (OpenSSL on Linux, BCrypt on Windows).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../error.hpp"

namespace platform {

using common::Result;

// A P-256 public key: the uncompressed point 04 || X || Y.
using PublicKey = std::array<std::uint8_t, 65>;

// A signature as the two 32-byte big-endian numbers r || s.
using Signature = std::array<std::uint8_t, 64>;

// The keys of every "PUBLIC KEY" block (SubjectPublicKeyInfo) of a PEM text,
// in order; text outside the blocks is ignored. Fails when there is none, when
// a block is not a P-256 key with an uncompressed point, or when the text
// holds a private key (which must never be built into a program).
Result<std::vector<PublicKey>> readPublicKeys(std::string_view pem);

// The SubjectPublicKeyInfo DER of a key, as a "PUBLIC KEY" PEM block holds it.
std::string publicKeyInfo(const PublicKey& key);

// A DER ECDSA-Sig-Value (a SEQUENCE of the INTEGERs r and s), read strictly:
// minimal lengths, positive numbers of at most 32 bytes, nothing after it.
Result<Signature> readSignature(std::string_view der);

// The DER form of a signature, as readSignature reads it.
std::string encodeSignature(const Signature& signature);

// Whether `signature` is an ECDSA signature with SHA-256 of `message` by one
// of `keys`. The message is hashed once however many keys there are.
bool verifySignature(std::span<const PublicKey> keys, std::string_view message, const Signature& signature);

} // namespace platform
