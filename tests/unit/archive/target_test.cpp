// The path-safety rule and the look through a single top folder.

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using archive::paths::separator;

// `relative` written with "/", turned into the platform's separator.
std::string native(std::string relative) {
    for (char& c : relative)
        if (c == '/') c = separator();
    return relative;
}

// Without a trailing separator, as target() returns it; the expected paths below are built on
// that.
std::string destination() { return separator() == '\\' ? "C:\\d" : "/d"; }

TEST(Target, JoinsCleanNamesBelowTheDestinationAndRefusesTheRest) {
    // Both slashes separate parts on every platform, and leading ones are dropped, so a rooted
    // name lands below the destination. The parts are resolved before the check:
    // "a/b/../../../d/x" goes two down and three up, then back into "d", and is accepted as "x".
    // With "d2" the same walk ends outside.
    struct Case {
        const char* name;
        const char* expected; // below the destination, "/"-separated; "" is the destination itself; null refused
    } cases[] = {
        {"bin/app.exe", "bin/app.exe"},
        {"bin\\app.exe", "bin/app.exe"},
        {"/etc/x", "etc/x"},
        {"\\etc\\x", "etc/x"},
        {"a/../b.txt", "b.txt"},
        {"a//b///c", "a/b/c"},
        {"./a/./b", "a/b"},
        {"./", ""},
        {".", ""},
        {"", ""},
        {"a/..", ""},
        {"C:/x", "C:/x"},
        {"..\\d2\\x", nullptr},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"..", nullptr},
        {"a\\..\\..\\x", nullptr},
        {"/../x", nullptr},
        {"a/b/../../../d/x", "x"}, // back out and in again by name
        {"a/b/../../../d2/x", nullptr},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        auto result = archive::target(destination(), name);
        // Null and "" differ: null expects a refusal, while "" expects the destination itself,
        // with no separator added.
        if (!c.expected) {
            ASSERT_FALSE(result) << name << " gave " << *result;
            EXPECT_EQ(result.error().text(), archive::unsafeName);
            continue;
        }
        ASSERT_TRUE(result) << name;
        std::string expected = destination();
        if (*c.expected) expected += separator() + native(c.expected);
        EXPECT_EQ(*result, expected) << name;
    }
}

TEST(Target, RefusesANeighbourThatSharesTheDestinationsPrefix) {
    // "/d2" starts with "/d" but isn't inside it.
    EXPECT_FALSE(archive::target(destination(), "../d2/x"));
    EXPECT_FALSE(archive::target(destination(), "../d2"));
    EXPECT_EQ(archive::target(destination(), "../d").value_or("refused"), destination());
    // A destination that ends in a separator is accepted, and the separator is gone from the
    // result.
    EXPECT_TRUE(archive::target(destination() + native("/"), "x"));
    auto itself = archive::target(destination() + native("/"), ".");
    ASSERT_TRUE(itself);
    EXPECT_EQ(*itself, destination());
}

TEST(Target, ComparesTheDestinationAsTheFileSystemDoes) {
    // Out and back in with other letter case: the same folder only where
    // names ignore case.
    auto result = archive::target(destination(), "../D/x");
    if (separator() == '\\') {
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, "C:\\D\\x");
    } else {
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(result.error().text(), archive::unsafeName);
    }
}

TEST(Target, RefusesNamesWithAnEmbeddedNul) {
    // The explicit length of 20 keeps the NUL and what follows it; built from the literal alone,
    // the string would end after "ok" and be an ordinary name.
    auto result = archive::target(destination(), std::string("ok\0/../../etc/passwd", 20));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), archive::unsafeName);
}

class Unwrap : public archivetest::Unpack {};

TEST_F(Unwrap, LooksThroughOneSingleTopFolderOnly) {
    // An ASSERT inside a lambda leaves the lambda and not the test.
    auto make = [](const std::string& path) { ASSERT_TRUE(platform::createDirectories(platform::toPath(path))); };
    auto touch = [](const std::string& path) { ASSERT_TRUE(platform::writeFile(platform::toPath(path), "x")); };

    // "app-1.2" itself holds a single folder, yet the result stops there: one level is looked
    // through, not a chain.
    make(in("single") + separator() + "app-1.2" + separator() + "inner");
    EXPECT_EQ(archive::unwrap(in("single")), in("single") + separator() + "app-1.2");

    make(in("mixed") + separator() + "app");
    touch(in("mixed") + separator() + "readme.txt");
    EXPECT_EQ(archive::unwrap(in("mixed")), in("mixed"));

    // A single item that is a file gives nothing to look into, so the folder comes back unchanged.
    make(in("file"));
    touch(in("file") + separator() + "app.exe");
    EXPECT_EQ(archive::unwrap(in("file")), in("file"));

    // With nothing inside, or no folder at all, the path is returned as given and no error is
    // raised.
    make(in("empty"));
    EXPECT_EQ(archive::unwrap(in("empty")), in("empty"));
    EXPECT_EQ(archive::unwrap(in("missing")), in("missing"));
}

} // namespace
