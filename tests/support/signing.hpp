#pragma once
// Signing for the tests, on both builds: fresh P-256 key pairs and DER
// signatures as a publisher's `openssl dgst -sha256 -sign` makes them
// (OpenSSL on Linux, BCrypt on Windows: signing_posix.cpp, signing_windows.cpp).
// The program itself only verifies.

#include <memory>
#include <string>
#include <string_view>

#include "common/platform/signature.hpp"

namespace testing_support {

class SigningKey {
  public:
    SigningKey(); // a new random key pair
    // A P-256 private key as `openssl pkey -outform DER` writes it (SEC1).
    explicit SigningKey(std::string_view der);
    ~SigningKey();
    SigningKey(SigningKey&&) noexcept;
    SigningKey& operator=(SigningKey&&) noexcept;

    // The public half as a "PUBLIC KEY" PEM block, and as the store reads it.
    std::string publicPem() const;
    platform::PublicKey publicKey() const;
    // A DER ECDSA signature with SHA-256 of `message`.
    std::string sign(std::string_view message) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `der` as a PEM block with `label`, 64 Base64 characters a line.
std::string pemBlock(std::string_view label, std::string_view der);

} // namespace testing_support
