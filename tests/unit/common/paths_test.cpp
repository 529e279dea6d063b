// Lexical path cleaning with the Windows and the POSIX rules.

#include <gtest/gtest.h>

#include "common/platform/paths.hpp"

// A root stops "..": C:\..\..\a gives C:\a, and a share keeps both server and share. Without a
// root the surplus stays, so a\..\..\b gives ..\b. C:a\..\b is relative to the drive's current
// folder and must not gain a separator, hence C:b. A trailing blank in a name is kept.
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
    for (const auto& c : cases) EXPECT_EQ(platform::cleanWindowsPath(c.in), c.out) << c.in;
}

// A backslash is an ordinary character here, so a\b stays one name. In a/../../b the first ".."
// removes a and the second is kept, giving ../b.
TEST(CleanPosixPath, CollapsesSeparatorsAndResolvesDots) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/../a", "/a"},   {"/", "/"},
        {"a/../../b", "../b"}, {"a/..", "."},       {"", "."},          {"a\\b", "a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::cleanPosixPath(c.in), c.out) << c.in;
}
