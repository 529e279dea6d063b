// Linux: test keys and signatures from OpenSSL. Mirrors signing_windows.cpp.

#include "signing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace testing_support {

// Owns the key. EVP_PKEY_free ignores null, so an Impl whose key could not be made is still
// destroyed correctly.
struct SigningKey::Impl {
    EVP_PKEY* key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
    impl_->key = EVP_EC_gen("P-256");
    EXPECT_NE(impl_->key, nullptr);
}

SigningKey::SigningKey(std::string_view der) : impl_(std::make_unique<Impl>()) {
    // d2i_AutoPrivateKey advances the pointer it is given, so it works on a local cursor.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    impl_->key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
    EXPECT_NE(impl_->key, nullptr);
}

std::string SigningKey::publicPem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(memory, impl_->key);
    char* data = nullptr;
    // data points into the BIO's own memory, without a terminating null, so the text is copied by
    // length before BIO_free releases it.
    long size = BIO_get_mem_data(memory, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(memory);
    return pem;
}

std::string SigningKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string signature(128, '\0');
    // Goes in as the buffer's capacity and comes back as the length written. DER signatures vary
    // in length, at most 72 bytes for P-256, so the string is cut to size afterwards.
    std::size_t size = signature.size();
    bool done = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, impl_->key) == 1 &&
                EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EXPECT_TRUE(done);
    signature.resize(done ? size : 0);
    return signature;
}

} // namespace testing_support
