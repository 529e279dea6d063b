// Publisher keys and catalog signatures: PEM and DER as the openssl command
// writes them, the forms that are refused, and the check itself with OpenSSL
// or BCrypt (the Windows build under Wine).

#include <gtest/gtest.h>

#include "common/platform/signature.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/signing.hpp"

namespace {

std::string testKey(std::string_view name) {
    return testing_support::readText(platform::joinPath({LORVEX_TEST_KEYS, name}));
}

platform::PublicKey onlyKey(std::string_view pem) {
    auto keys = platform::readPublicKeys(pem);
    // An EXPECT, as the function returns a value. After a failure the caller gets a default key
    // and goes on, with the failure already recorded.
    EXPECT_TRUE(keys && keys->size() == 1) << (keys ? "" : keys.error().text());
    return keys && !keys->empty() ? keys->front() : platform::PublicKey{};
}

// Takes int so that values such as 0x80 need no cast at the call. It also keeps zero bytes, at
// which a string literal turned into a std::string would end: bytes({0x00, 0x80}) has two bytes.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

} // namespace

TEST(Signature, ReadsEveryPublicKeyOfAPemFileInOrder) {
    platform::PublicKey first = onlyKey(testKey("first.pub.pem"));
    platform::PublicKey second = onlyKey(testKey("second.pub.pem"));
    // 0x04 marks an uncompressed point: the 32 bytes of X and the 32 of Y follow it, 65 bytes in
    // all.
    EXPECT_EQ(first[0], 0x04);
    EXPECT_NE(first, second);

    // Words around the blocks, as a publisher may note which key is which.
    std::string file =
        "current key:\n" + testKey("first.pub.pem") + "\nnext key, from 2027:\r\n" + testKey("second.pub.pem");
    auto keys = platform::readPublicKeys(file);
    ASSERT_TRUE(keys) << keys.error().text();
    // The text around the blocks is skipped, with either kind of line end, and the keys keep the
    // order of the file.
    EXPECT_EQ(*keys, (std::vector<platform::PublicKey>{first, second}));
    EXPECT_EQ(platform::readPublicKeys(testKey("trusted.pem")).value(), *keys);
}

TEST(Signature, RefusesKeyFilesItCannotUse) {
    std::string first = testKey("first.pub.pem");
    // The Base64 lines alone. The first line, -----BEGIN PUBLIC KEY-----, has 26 characters, so
    // its line end is at 26 and the body starts at 27. It runs up to the end line and keeps its
    // own last line break.
    std::string body = first.substr(first.find('\n') + 1, first.find("-----END") - first.find('\n') - 1);
    struct Case {
        const char* what;
        std::string pem;
        std::string error;
    };
    // A private key refuses the whole file, even beside a usable public key. The cut key keeps 41
    // characters, ten groups of four and one left over, which cannot stand for a whole byte.
    const Case cases[] = {
        {"a P-384 key", testKey("p384.pub.pem"), "not an ECDSA P-256 key"},
        {"a compressed point", testKey("compressed.pub.pem"), "not an ECDSA P-256 key"},
        {"a private key", testKey("first.pem"), "private key"},
        {"a private key beside a public one", first + testKey("second.pem"), "private key"},
        {"nothing", "", "no \"PUBLIC KEY\" block"},
        {"bad Base64", "-----BEGIN PUBLIC KEY-----\nMFkw*wYHKoZIzj0C\n-----END PUBLIC KEY-----\n", "Base64"},
        {"a cut key", "-----BEGIN PUBLIC KEY-----\n" + body.substr(0, 41) + "\n-----END PUBLIC KEY-----\n", "Base64"},
        {"no end line", "-----BEGIN PUBLIC KEY-----\n" + body, "no end line"},
    };
    for (const Case& c : cases) {
        auto keys = platform::readPublicKeys(c.pem);
        ASSERT_FALSE(keys) << c.what;
        EXPECT_NE(keys.error().text().find(c.error), std::string::npos) << c.what << ": " << keys.error().text();
    }
}

TEST(Signature, ReadsDerSignaturesStrictly) {
    std::string made = testKey("catalog.json.sig"); // by openssl dgst
    ASSERT_TRUE(platform::readSignature(made)) << "openssl's own signature";
    // DER allows one encoding for each value, so writing back what was read must give the same
    // bytes.
    EXPECT_EQ(platform::encodeSignature(*platform::readSignature(made)), made);

    // The top bit of 0x11 and 0x22 is clear, so both numbers are positive without a zero in front.
    std::string r32(32, '\x11'), s32(32, '\x22');
    // Builds SEQUENCE { INTEGER r, INTEGER s } with whatever bytes it is given, valid or not. One
    // length byte is enough below 128: for two numbers of 32 bytes the content is 2 + 32 + 2 + 32
    // = 68.
    auto signature = [](std::string r, std::string s) {
        std::string numbers = bytes({0x02, int(r.size())}) + r + bytes({0x02, int(s.size())}) + s;
        return bytes({0x30, int(numbers.size())}) + numbers;
    };
    ASSERT_TRUE(platform::readSignature(signature(r32, s32)));
    ASSERT_TRUE(platform::readSignature(signature("\x01", s32))) << "a short number";
    ASSERT_TRUE(platform::readSignature(signature(bytes({0x00, 0x80}) + std::string(31, '\x01'), s32)))
        << "a leading zero before a high bit";
    // A set top bit makes a DER integer negative, and 0x31 is the tag of a SET instead of a
    // SEQUENCE.
    std::string notSequence = made, longForm = made, negative = r32;
    negative[0] = '\x80';
    notSequence[0] = '\x31';
    longForm.insert(1, 1, '\x81'); // the same length, in the long form
    // Each entry breaks one rule and leaves the rest intact where it can. In "one number" the
    // length 34 = 2 + 32 is right and only s is absent. The needless zero stands before 0x11,
    // whose top bit is clear already.
    const std::pair<const char*, std::string> refused[] = {
        {"empty", ""},
        {"cut short", made.substr(0, made.size() - 1)},
        {"a byte after it", made + '\0'},
        {"not a sequence", notSequence},
        {"a long-form length", longForm},
        {"a negative number", signature(negative, s32)},
        {"a needless leading zero", signature(bytes({0x00, 0x11}) + r32.substr(1), s32)},
        {"33 bytes without a leading zero", signature(r32 + "\x11", s32)},
        {"zero", signature(bytes({0x00}), s32)},
        {"one number", bytes({0x30, 34, 0x02, 32}) + r32},
        {"text", "not a signature"},
    };
    for (const auto& [what, der] : refused)
        EXPECT_FALSE(platform::readSignature(der)) << what;
}

TEST(Signature, EncodesNumbersAsDerWantsThem) {
    // r fills bytes 0 to 31 and s bytes 32 to 63, highest byte first, so 31 and 63 are the lowest
    // byte of each. The braces clear the other bytes.
    platform::Signature high{}, small{};
    high.fill(0xff);                    // each needs a zero in front
    small[31] = 0x05, small[63] = 0x7f; // each is one byte
    for (const platform::Signature& signature : {high, small}) {
        std::string der = platform::encodeSignature(signature);
        auto read = platform::readSignature(der);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, signature);
    }
    EXPECT_EQ(platform::encodeSignature(small), bytes({0x30, 6, 0x02, 1, 0x05, 0x02, 1, 0x7f}));
    // Each number takes 33 bytes with its zero, and 35 with tag and length. With the two bytes of
    // the sequence that makes 72.
    EXPECT_EQ(platform::encodeSignature(high).size(), 2u + 2 * 35);
}

TEST(Signature, VerifiesTheExactBytesWithAnyOfTheKeys) {
    testing_support::SigningKey first(testKey("first.der"));
    platform::PublicKey firstKey = onlyKey(testKey("first.pub.pem"));
    platform::PublicKey secondKey = onlyKey(testKey("second.pub.pem"));
    // The private and the public file must be one pair, or the refusals below would prove nothing.
    ASSERT_EQ(first.publicKey(), firstKey);

    std::string message = "{\"desktop\": []}\n";
    auto signature = platform::readSignature(first.sign(message));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(platform::verifySignature(std::vector{firstKey}, message, *signature));
    EXPECT_TRUE(platform::verifySignature(std::vector{secondKey, firstKey}, message, *signature));
    // One matching key in the list is enough, wherever it stands. Without one, or with no keys at
    // all, the answer is no.
    EXPECT_FALSE(platform::verifySignature(std::vector{secondKey}, message, *signature));
    EXPECT_FALSE(platform::verifySignature(std::vector<platform::PublicKey>{}, message, *signature));
    EXPECT_FALSE(platform::verifySignature(std::vector{firstKey}, message.substr(1), *signature));
    std::string changed = message;
    // Byte 2 is the d of desktop. Flipping this bit makes it D, so a single changed bit must be
    // noticed.
    changed[2] ^= 0x20;
    EXPECT_FALSE(platform::verifySignature(std::vector{firstKey}, changed, *signature));

    // A signature the openssl command made, of a file it read.
    auto made = platform::readSignature(testKey("catalog.json.sig"));
    ASSERT_TRUE(made);
    // This signature was not made by the test's own signing code, so the two cannot merely share a
    // mistake.
    EXPECT_TRUE(platform::verifySignature(std::vector{firstKey}, testKey("catalog.json"), *made));

    // A key this system made; a point that is not on the curve verifies nothing.
    testing_support::SigningKey fresh;
    auto own = platform::readSignature(fresh.sign(message));
    ASSERT_TRUE(own);
    EXPECT_TRUE(platform::verifySignature(std::vector{fresh.publicKey()}, message, *own));
    platform::PublicKey offCurve = firstKey;
    // Byte 64 is the last byte of Y. The leading 0x04 and the length stay right, so the key fails
    // for its point and not for its form.
    offCurve[64] ^= 1;
    EXPECT_FALSE(platform::verifySignature(std::vector{offCurve}, message, *signature));
}
