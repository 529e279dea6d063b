// Folder and file names made from catalog texts.

#include <gtest/gtest.h>

#include <string>

#include "lorvex-desktop/install/names.hpp"

using install::folderName;
using install::safeName;

namespace {

// Pins down how two functions turn catalog texts into names on disk. The helper builds an app with
// just a name and an ID set; the default ID "the-id" shows up in a result only when the name left
// nothing usable. folderName takes the whole app and can fall back to its ID, while safeName takes
// a bare text and has only "app" to fall back to. Most tests are tables of input and expected
// output, so a change of rule shows as a changed row.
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
        {"My App: Pro?", "My App Pro", "MyAppPro"}, {"A/B", "AB", "AB"},
        {" .Hidden. ", "Hidden", ".Hidden."},       {"...", "the-id", "app"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9", "Caf"},
    };
    for (const auto& c : cases) {
        // Both functions get the same text, which shows where they part: "..." trims to nothing as
        // a folder and yields the ID, while safeName keeps dots elsewhere but turns this into
        // "app".
        EXPECT_EQ(folderName(app(c.text)), c.folder) << c.text;
        EXPECT_EQ(safeName(c.text), c.safe) << c.text;
    }
}

TEST(FolderName, DropsTheForbiddenSetAndControlCharacters) {
    EXPECT_EQ(folderName(app("a<b>c:d\"e/f\\g|h?i*j")), "abcdefghij");
    EXPECT_EQ(folderName(app("Tab\there\nNew\x1fline\x7f\u009b")), "TabhereNewline"); // DEL and C1 too
    EXPECT_EQ(folderName(app("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 App")),
              "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 App");
}

// White space goes first, then dots, with no second round: "Foo ." ends in a dot, so the space
// before it survives as "Foo ".
TEST(FolderName, TrimsWhiteSpaceBeforeDots) {
    EXPECT_EQ(folderName(app("Foo .")), "Foo ");
    EXPECT_EQ(folderName(app(". Foo")), " Foo");
    EXPECT_EQ(folderName(app("  ..Foo Bar..  ")), "Foo Bar");
    // The literal is split because the hex escape would otherwise take the F of "Foo" as another
    // digit.
    EXPECT_EQ(folderName(app("\xc2\xa0"
                             "Foo\xe3\x80\x80")),
              "Foo");                         // Unicode spaces count as white space
    EXPECT_EQ(folderName(app("CON")), "CON"); // device names are not adjusted
}

TEST(FolderName, FallsBackToTheSafeId) {
    EXPECT_EQ(folderName(app("", "my.app")), "my.app");
    // The forbidden characters go, the two dots left are trimmed, and the ID is then cleaned in
    // turn: "id 1/2" loses its space and slash.
    EXPECT_EQ(folderName(app("<>:\"/\\|?*..", "id 1/2")), "id12");
    EXPECT_EQ(folderName(app(" . ", "\xc3\xa9\xc3\xa9")), "app");
    EXPECT_EQ(folderName(app("???", "..")), "app");
}

// The name and its ".new", ".old" and ".remove" forms must each be one path
// element: 255 UTF-16 units on Windows, 255 bytes on Linux (and under Wine).
TEST(FolderName, IsCutToFitItsLongestFormWithoutAnEndThatWindowsDrops) {
    // Two, three and four bytes long, so the cut at 240 bytes has to fall between whole
    // characters: 239 letters plus the two-byte one would make 241, and the whole character goes.
    std::string e = "\xc3\xa9", sun = "\xe6\x97\xa5", smile = "\xf0\x9f\x98\x80";
    auto times = [](const std::string& text, std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k)
            out += text;
        return out;
    };
    struct Case {
        std::string name, folder;
    } cases[] = {
        {times("a", 240), times("a", 240)},
        {times("a", 251), times("a", 240)},
        {times("a", 10000), times("a", 240)},
        {times("a", 239) + " bcd", times("a", 239)},
        {times("a", 237) + " ..bcd", times("a", 237)},
        {times("a", 239) + e, times("a", 239)},
        {times(e, 200), times(e, 120)},
        {times(sun, 100), times(sun, 80)},
        {times(smile, 61), times(smile, 60)},
    };
    for (const auto& c : cases) {
        std::string folder = folderName(app(c.name));
        EXPECT_EQ(folder, c.folder) << c.name.size() << " bytes";
        // ".remove" is the longest ending with 7 bytes, so a name of 240 reaches 247.
        EXPECT_LE((folder + ".remove").size(), 255u);
    }
    EXPECT_EQ(folderName(app(std::string(300, '?'), "an-id")), "an-id");
}

TEST(FolderName, NamesThatDifferOnlyInRemovedCharactersCollide) {
    // The IDs differ but play no part while the name leaves something, so a folder name alone
    // doesn't identify an app.
    EXPECT_EQ(folderName(app("Foo: Bar", "a")), folderName(app("Foo Bar", "b")));
}

TEST(FolderName, InvalidUtf8BecomesTheReplacementCharacter) {
    EXPECT_EQ(folderName(app("A\xff"
                             "B")),
              "A\xef\xbf\xbd"
              "B");
    EXPECT_EQ(folderName(app("A\xc3")), "A\xef\xbf\xbd");
    // Each of the two bytes is replaced by itself, hence two replacement characters.
    EXPECT_EQ(folderName(app("\xc0\xaf")), "\xef\xbf\xbd\xef\xbf\xbd"); // overlong "/" is not a slash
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
    for (const auto& c : cases)
        EXPECT_EQ(safeName(c.text), c.safe) << c.text;
}
