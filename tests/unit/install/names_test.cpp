// Folder and file names made from catalog texts.

#include <gtest/gtest.h>

#include <string>

#include "lorvex-desktop/install/names.hpp"

using install::folderName;
using install::safeName;

namespace {

catalog::DesktopApp app(std::string name, std::string id = "the-id") {
    catalog::DesktopApp a;
    a.Name = std::move(name);
    a.ID = std::move(id);
    return a;
}

} // namespace

TEST(Names, TableOfCases) {
    struct Case {
        std::string text, folder, safe;
    } cases[] = {
        {"My App: Pro?", "My App Pro", "MyAppPro"},
        {"A/B", "AB", "AB"},
        {" .Hidden. ", "Hidden", ".Hidden."},
        {"...", "the-id", "app"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9", "Caf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderName(app(c.text)), c.folder) << c.text;
        EXPECT_EQ(safeName(c.text), c.safe) << c.text;
    }
}

TEST(FolderName, DropsTheForbiddenSetAndControlCharacters) {
    EXPECT_EQ(folderName(app("a<b>c:d\"e/f\\g|h?i*j")), "abcdefghij");
    EXPECT_EQ(folderName(app("Tab\there\nNew\x1f" "line\x7f")), "TabhereNewline\x7f");  // DEL is not below U+0020
    EXPECT_EQ(folderName(app("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 App")), "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 App");
}

TEST(FolderName, TrimsWhiteSpaceBeforeDots) {
    EXPECT_EQ(folderName(app("Foo .")), "Foo ");
    EXPECT_EQ(folderName(app(". Foo")), " Foo");
    EXPECT_EQ(folderName(app("  ..Foo Bar..  ")), "Foo Bar");
    EXPECT_EQ(folderName(app("\xc2\xa0" "Foo\xe3\x80\x80")), "Foo");  // Unicode spaces count as white space
    EXPECT_EQ(folderName(app("CON")), "CON");  // device names are not adjusted
}

TEST(FolderName, FallsBackToTheSafeId) {
    EXPECT_EQ(folderName(app("", "my.app")), "my.app");
    EXPECT_EQ(folderName(app("<>:\"/\\|?*..", "id 1/2")), "id12");
    EXPECT_EQ(folderName(app(" . ", "\xc3\xa9\xc3\xa9")), "app");
    EXPECT_EQ(folderName(app("???", "..")), "app");
}

TEST(FolderName, NamesThatDifferOnlyInRemovedCharactersCollide) {
    EXPECT_EQ(folderName(app("Foo: Bar", "a")), folderName(app("Foo Bar", "b")));
}

TEST(FolderName, InvalidUtf8BecomesTheReplacementCharacter) {
    EXPECT_EQ(folderName(app("A\xff" "B")), "A\xef\xbf\xbd" "B");
    EXPECT_EQ(folderName(app("A\xc3")), "A\xef\xbf\xbd");
    EXPECT_EQ(folderName(app("\xc0\xaf")), "\xef\xbf\xbd\xef\xbf\xbd");  // overlong "/" is not a slash
}

TEST(SafeName, KeepsOnlyTheSafeAsciiSet) {
    struct Case {
        std::string text, safe;
    } cases[] = {
        {"", "app"},
        {".", "app"},
        {"..", "app"},
        {"a b/c\\d", "abcd"},
        {"com.example.app_v2-1", "com.example.app_v2-1"},
        {"1.0.0", "1.0.0"},
        {"../../etc", "....etc"},
        {"-", "-"},
        {"\xe2\x80\x94", "app"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeName(c.text), c.safe) << c.text;
}
