// The version order.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/version_order.hpp"

using common::NewerVersion;
using common::versionParts;

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

} // namespace

TEST(NewerVersion, WorkedResults) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.0", "1.0.0", false},
        {"1.0.0", "1.0", false},
        {"1.0.1", "1.0", true},
        {"build 1.2", "1.2", false},
        {"1.2-beta3", "1.2", true},
        {"2.0 beta", "2.0", false},
        {"2024.01.05", "2024.1.5", false},
        {"1", "", true},
        {"", "abc", false},
        {"1.2.3.0", "1.2.3", false},
        {"1.2.3", "1.2.3.0", false},
        {"1.2", "1.2.0.0.0", false},
        {"3.1-rc2", "3.1", true},
        {"3.1-rc2", "3.1.3", false},
        {"3.1.3", "3.1-rc2", true},
        {"1..2", "1.2", false},
        {"0.0.1", "", true},
        {"", "0.0.0", false},
        {"v2", "1.99.99", true},
        {"10", "9.99", true},
        {"1.2", "1.10", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewerVersion(c.a, c.b), c.newer) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(NewerVersion, HugePartsCompareAsTheLargestValue) {
    std::string twentyFive(25, '9');
    std::string otherHuge = "1" + std::string(24, '0');
    EXPECT_FALSE(NewerVersion("1." + twentyFive, "1." + otherHuge));
    EXPECT_FALSE(NewerVersion("1." + otherHuge, "1." + twentyFive));
    EXPECT_TRUE(NewerVersion("1." + twentyFive, "1.9223372036854775806"));
    EXPECT_FALSE(NewerVersion("1." + twentyFive, "1.9223372036854775807"));
    // Equal at the huge position, so the next part decides.
    EXPECT_TRUE(NewerVersion(twentyFive + ".2", otherHuge + ".1"));
}

TEST(VersionParts, SplitsOnEverythingButAsciiDigits) {
    struct Case {
        std::string text;
        std::vector<std::int64_t> parts;
    } cases[] = {
        {"", {}},
        {"abc", {}},
        {"1..2", {1, 2}},
        {"007.08", {7, 8}},
        {"v1.2.3-rc.4+build.5", {1, 2, 3, 4, 5}},
        {"Caf\xc3\xa9 2", {2}},
        {"\xd9\xa1\xd9\xa2", {}}, // Arabic-Indic digits are not ASCII digits
        {"9223372036854775807", {largest}},
        {"9223372036854775808", {largest}},
        {std::string(25, '9') + ".1", {largest, 1}},
        {std::string(40, '0') + "12", {12}}, // leading zeros never overflow
        {"-5", {5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionParts(c.text), c.parts) << '"' << c.text << '"';
}

TEST(VersionParts, TenThousandDigitRunsAreOnePartEach) {
    std::string text = std::string(10000, '7') + "." + std::string(10000, '0') + "." + std::string(10000, '1');
    EXPECT_EQ(versionParts(text), (std::vector<std::int64_t>{largest, 0, largest}));
    EXPECT_FALSE(NewerVersion(text, std::string(10000, '8') + ".0." + std::string(20, '9')));
}
