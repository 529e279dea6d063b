// How refused names and the limits read in messages.

#include <gtest/gtest.h>

#include "lorvex-desktop/archive/stream.hpp"

namespace {

TEST(WindowsNames, TheMessageShowsOnlyTheStartOfTheNameAndNoControlCharacters) {
    const std::string prefix = "the archive has a name that Windows cannot use: ";
    // Each "é" takes two bytes in UTF-8, so this name is 300 bytes long. The cut is expected after
    // 200 bytes, which is 100 whole characters: the limit counts characters, and no character may
    // be split.
    std::string accented;
    for (int i = 0; i < 150; ++i)
        accented += "\xC3\xA9";
    // The limit is 100 characters. 99 letters plus "|" just fit and appear without dots.
    struct Case {
        std::string name, shown;
    } cases[] = {
        {std::string(10000, 'a') + "|", std::string(100, 'a') + "..."},
        {std::string(99, 'a') + "|", std::string(99, 'a') + "|"},
        {accented + "?", accented.substr(0, 200) + "..."},
        {"bad\nline\x7f:", "bad?line?:"},
    };
    for (const Case& c : cases) {
        auto result = archive::checkWindowsName(c.name);
        ASSERT_FALSE(result) << c.shown;
        EXPECT_EQ(result.error().text(), prefix + c.shown);
    }
}

TEST(Limits, TheMessagesNameTheLimits) {
    EXPECT_EQ(archive::tooMuchInTotalMessage({}), "the archive unpacks to more than 16 GiB");
    EXPECT_EQ(archive::tooManyEntriesMessage({}), "the archive holds more than 200,000 files");
    // 3 << 20 bytes is a whole number of MiB and reads as one. 1000 is no multiple of 1024, so it
    // stays in bytes, with a comma between thousands.
    EXPECT_EQ(archive::tooMuchInTotalMessage({.totalSize = 3u << 20}), "the archive unpacks to more than 3 MiB");
    EXPECT_EQ(archive::tooMuchInTotalMessage({.totalSize = 1000}), "the archive unpacks to more than 1,000 bytes");
    EXPECT_EQ(archive::tooManyEntriesMessage({.entries = 1234567}), "the archive holds more than 1,234,567 files");
}

} // namespace
