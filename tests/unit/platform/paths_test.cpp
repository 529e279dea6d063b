// Lexical path cleaning with the Windows and the POSIX rules.

#include <gtest/gtest.h>

#include "common/platform/paths.hpp"

// Runs tables of path strings through the cleaning and containment functions and compares each
// result with the expected one. The Windows and POSIX variants are called by name, so both sets of
// rules are tested on either platform; the last test covers isInside and samePath, whose rules
// depend on the build. The paths are plain text and need not exist.
TEST(CleanWindowsPath, CollapsesSeparatorsAndResolvesDots) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\a\\b", "C:\\a\\b"},
        {"C:/a//b/", "C:\\a\\b"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"C:\\", "C:\\"},
        {"C:a\\..\\b", "C:b"},
        {"\\a\\..\\..\\b", "\\b"},
        {"a\\..\\..\\b", "..\\b"},
        {"..\\..\\a", "..\\..\\a"},
        {"a\\..", "."},
        {"", "."},
        {"Programs\\Foo", "Programs\\Foo"},
        {"\\\\server\\share\\a\\..\\..\\b", "\\\\server\\share\\b"},
        {"//server/share/x", "\\\\server\\share\\x"},
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
        {"\\\\?\\UNC\\server\\share\\a\\.\\b", "\\\\?\\UNC\\server\\share\\a\\b"},
        {"C:\\Users\\u\\AppData\\Local\\Programs\\Foo Bar ", "C:\\Users\\u\\AppData\\Local\\Programs\\Foo Bar "},
    };
    // Nothing lies above a root, so C:\..\..\a becomes C:\a, while the relative a\..\..\b keeps
    // the ".." it cannot resolve and becomes ..\b. C:a has no separator after the drive and stays
    // relative to it. Server and share together act as a root, and a trailing blank is part of the
    // name.
    for (const auto& c : cases)
        EXPECT_EQ(platform::cleanWindowsPath(c.in), c.out) << c.in;
}

TEST(CleanPosixPath, CollapsesSeparatorsAndResolvesDots) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a//b/", "/a/b"},    {"/a/./b/../c", "/a/c"}, {"/../a", "/a"}, {"/", "/"},
        {"a/../../b", "../b"}, {"a/..", "."},           {"", "."},       {"a\\b", "a\\b"},
    };
    // In a/../../b the first ".." cancels a and the second has nothing left to cancel, which
    // leaves ../b. A backslash is an ordinary character here, so a\b is one name.
    for (const auto& c : cases)
        EXPECT_EQ(platform::cleanPosixPath(c.in), c.out) << c.in;
}

TEST(IsInside, WindowsRulesIgnoreLetterCaseAndCleanBothSides) {
    struct Case {
        const char* base;
        const char* path;
        bool inside;
    } cases[] = {
        {"C:\\d", "C:\\d", true},
        {"C:\\d", "C:\\d\\x", true},
        {"C:\\d\\", "C:/d/x/y", true},
        {"C:\\d", "c:\\D\\X", true},
        {"C:\\Users\\u\\Programs", "C:\\Users\\U\\PROGRAMS\\My App", true},
        {"C:\\d", "C:\\d\\a\\..\\..\\d\\x", true},
        {"C:\\d", "C:\\d2\\x", false},
        {"C:\\d", "C:\\d\\..\\x", false},
        {"C:\\d", "C:\\", false},
        {"C:\\d", "D:\\d\\x", false},
        {"C:\\", "C:\\x", true},
        {"\\\\server\\share", "\\\\server\\share\\x", true},
        {"\\\\server\\share", "\\\\server\\share2\\x", false},
        {"C:\\d\\x", "C:\\d", false},
        // Only ASCII letters fold: "É" and "é" are not taken as one folder.
        {"C:\\\xC3\x89", "C:\\\xC3\xA9\\x", false},
    };
    // A match has to end at a separator: C:\d2\x starts with the text C:\d but lies outside it.
    // Cleaning comes first, so C:\d\..\x is judged as C:\x. A folder counts as inside itself.
    for (const auto& c : cases)
        EXPECT_EQ(platform::isInsideWindowsPath(c.base, c.path), c.inside) << c.base << " | " << c.path;
}

TEST(IsInside, PosixRulesCompareByteForByte) {
    struct Case {
        const char* base;
        const char* path;
        bool inside;
    } cases[] = {
        {"/d", "/d", true},
        {"/d/", "/d//x/./y", true},
        {"/d", "/d/a/../../d/x", true},
        {"/home/u/.local/share/Programs", "/home/u/.local/share/PROGRAMS/My App", false},
        {"/d", "/D/x", false},
        {"/d", "/d2", false},
        {"/d", "/d/../x", false},
        {"/", "/x", true},
        {"/d/x", "/d", false},
        {"/d", "C:\\d\\x", false},
    };
    // The root already ends in a separator and still contains /x, although /d must not contain
    // /d2.
    for (const auto& c : cases)
        EXPECT_EQ(platform::isInsidePosixPath(c.base, c.path), c.inside) << c.base << " | " << c.path;
}

TEST(IsInside, ThePlatformRuleDecidesLetterCase) {
    // The separator that joinPath puts in tells which rules this build follows.
    bool windows = platform::joinPath({"a", "b"}) == "a\\b";
    std::string base = windows ? "C:\\Apps" : "/apps";
    std::string sameFolderOtherCase = windows ? "C:\\APPS" : "/APPS";
    // The expected value is the flag itself: the other letter case is the same folder on Windows
    // and a different one elsewhere.
    EXPECT_EQ(platform::isInside(base, sameFolderOtherCase + (windows ? "\\x" : "/x")), windows);
    EXPECT_EQ(platform::samePath(base, sameFolderOtherCase), windows);
    EXPECT_TRUE(platform::samePath(base, base + (windows ? "\\x\\.." : "/x/..")));
    EXPECT_FALSE(platform::samePath(base, base + (windows ? "\\x" : "/x")));
}
