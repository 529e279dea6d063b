// Hexadecimal digits, read and written.

#include <gtest/gtest.h>

#include <string>

#include "common/hex.hpp"

TEST(Hex, WritesTwoDigitsAByteInTheCaseAsked) {
    // 0x00 and 0x0f show that leading zeros are kept, so each byte gives two digits.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(common::toHex(bytes, sizeof bytes), "000fa5ff");
    std::string escape;
    common::appendHex(escape, 0xab, common::HexCase::upper);
    EXPECT_EQ(escape, "AB");
}

TEST(Hex, ReadsDigitsOfEitherCaseAndNothingElse) {
    EXPECT_EQ(common::hexValue('0'), 0);
    EXPECT_EQ(common::hexValue('9'), 9);
    EXPECT_EQ(common::hexValue('a'), 10);
    EXPECT_EQ(common::hexValue('F'), 15);
    // Most of these sit right beside a digit range: '/' and ':' around 0 to 9, '@' and 'G' around
    // A to F.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
        EXPECT_EQ(common::hexValue(c), -1) << int(c);
}
