// Outside text made fit for messages, log lines and the system's own limits.

#include <gtest/gtest.h>

#include <string>

#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/text.hpp"
#include "tests/support/scratch.hpp"

namespace {

template <std::size_t N> std::string bytes(const char (&text)[N]) { return std::string(text, N - 1); }

TEST(Printable, DropsControlCharactersAndCutsAtTheLimit) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string shown, shownUtf16;
    } cases[] = {
        {bytes("Foo\0Bar\r\n\x1b[1m\x7f\xc2\x85!"), 200, "FooBar[1m!", "FooBar[1m!"},
        {"abcdef", 4, "abcd...", "abcd..."},
        {"abcd", 4, "abcd", "abcd"},
        // U+1F600 is one character, and two UTF-16 units.
        {"ab\U0001F600c", 3, "ab\U0001F600...", "ab..."},
        {"\xe6\x97\xa5\xe6\x9c\xac", 1, "\xe6\x97\xa5...", "\xe6\x97\xa5..."},
        {"a\xff!", 200, "a\uFFFD!", "a\uFFFD!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::printable(c.text, c.limit), c.shown) << c.text;
        EXPECT_EQ(common::printableUtf16(c.text, c.limit), c.shownUtf16) << c.text;
    }
}

// A path that a catalog or an archive made long reaches a message cut, and
// the system's reason still follows it.
TEST(Printable, SystemErrorsShowAPathCut) {
    testing_support::Scratch dir;
    std::string name(10000, 'n');
    auto read = platform::readFile(platform::toPath(dir.at(name + "\n")));
    ASSERT_FALSE(read);
    std::string text = read.error().text();
    EXPECT_LT(text.size(), 600u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    std::size_t cut = text.find("...: ");
    ASSERT_NE(cut, std::string::npos) << text;
    EXPECT_GT(text.size(), cut + 5) << "the reason is missing: " << text;
}

TEST(Log, WritesEachMessageAsOneCleanLine) {
    testing_support::Scratch dir;
    std::string path = dir.at("app.log");
    ASSERT_TRUE(common::OpenLogFile(path));
    common::Log(bytes("job\r\nfake 2020/01/01 line\0\x1b[2J"));
    common::Log(std::string(common::logLineLimit + 50, 'x'));
    common::CloseLogFile();
    std::string log = testing_support::readText(path);
    std::size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_TRUE(log.substr(0, first).ends_with(" jobfake 2020/01/01 line[2J")) << log;
    std::string second = log.substr(first + 1);
    ASSERT_TRUE(second.ends_with("x...\n")) << second.size();
    EXPECT_EQ(second.find('\n'), second.size() - 1);
    EXPECT_EQ(second.size(), std::string("2026/01/01 00:00:00 ").size() + common::logLineLimit + 4);
}

} // namespace
