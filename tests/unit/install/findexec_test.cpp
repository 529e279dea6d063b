// Finding the program inside an unpacked app.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/platform/paths.hpp"
#include "common/text_case.hpp"
#include "lorvex-desktop/install/install.hpp"
#include "sandbox.hpp"

namespace {

using installtest::makeFile;
using installtest::Scratch;

platform::DirEntry fileNamed(std::string name) { return {std::move(name), platform::FileType::regular, 1}; }

TEST(IsProgram, LooksOnlyAtTheNameEndingAndUnins) {
    struct Case {
        const char* name;
        bool program;
    } cases[] = {
        {"app.exe", true},
        {"App.EXE", true},
        {".exe", true},
        {"Foo Bar.eXe", true},
        {"app.EXE.txt", false},
        {"app", false},
        {"app.ex", false},
        {"exe", false},
        {"unins000.exe", false},
        {"Uninstall.exe", false},
        {"MyUninstaller.exe", false},
        {"setup-uninstaller.exe", false},
        {"xUNINSy.exe", false},
        {"unin.exe", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(install::isProgram(std::string("/some/folder/") + c.name, fileNamed(c.name)), c.program) << c.name;
}

TEST(LowerCase, FoldsTheLettersOfCommonScriptsAndKeepsEverythingElse) {
    struct Case {
        const char* text;
        const char* lower;
    } cases[] = {
        {"Foo BAR.EXE", "foo bar.exe"},
        {"CAFÉ ÀÞ × Ÿ", "café àþ × ÿ"},
        {"ĀĂĹŁŃŽ", "āăĺłńž"},
        {"ΑΒΓ Ω", "αβγ ω"},
        {"ЁЖЯ", "ёжя"},
        {"日本 \xF0\x9F\x98\x80", "日本 \xF0\x9F\x98\x80"},
        {"bad \xC3 \xFF end", "bad \xC3 \xFF end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::lowerCase(c.text), c.lower) << c.text;
    EXPECT_TRUE(common::equalsIgnoringCase("C:\\Users\\ÉVE\\Programs", "c:\\users\\éve\\programs"));
    EXPECT_FALSE(common::equalsIgnoringCase("Programs", "Programs2"));
}

struct WalkCase {
    const char* label;
    std::vector<const char*> files;
    const char* hint;
    const char* wanted;
    const char* expected; // relative to the root; "" for none
};

TEST(FindExec, WalksInByteOrderDepthFirstAndPrefersTheAppsOwnName) {
    const WalkCase cases[] = {
        {"exact name wins anywhere", {"bin/tool.exe", "Foo Bar.EXE"}, "", "Foo Bar", "Foo Bar.EXE"},
        {"else the first program", {"tools/zip.exe", "bin/tool.exe"}, "", "Foo Bar", "bin/tool.exe"},
        {"upper case sorts first", {"a.exe", "B.exe"}, "", "x", "B.exe"},
        {"a folder before a later file", {"z.exe", "a/inner.exe"}, "", "x", "a/inner.exe"},
        {"folder a before a.exe", {"a.exe", "a/b/c.exe"}, "", "x", "a/b/c.exe"},
        {"first exact match in walk order", {"0first.exe", "b/App.exe", "a/App.exe"}, "", "app", "a/App.exe"},
        {"uninstallers are never chosen", {"unins000.exe", "setup-uninstaller.exe", "readme.txt"}, "", "x", ""},
        {"exact match ignores case beyond ASCII", {"aaa.exe", "CAFÉ.exe"}, "", "Café", "CAFÉ.exe"},
        {"name before the last dot", {"a.exe", "foo.bar.exe"}, "", "FOO.BAR", "foo.bar.exe"},
        {"hint wins over the exact name", {"bin/app.exe", "Foo.exe"}, "bin/app.exe", "Foo", "bin/app.exe"},
        {"hint with backslashes", {"bin/app.exe", "Foo.exe"}, "bin\\app.exe", "Foo", "bin/app.exe"},
        {"hint needs no program test", {"bin/run.cmd", "Foo.exe"}, "bin/run.cmd", "Foo", "bin/run.cmd"},
        {"hint naming nothing is passed over", {"Foo.exe"}, "bin/missing.exe", "Foo", "Foo.exe"},
        {"hint naming a folder is passed over", {"bin/x.txt", "Foo.exe"}, "bin", "Foo", "Foo.exe"},
        {"hint naming the root is passed over", {"Foo.exe"}, ".", "Foo", "Foo.exe"},
        {"hint leaving the root is ignored", {"Foo.exe"}, "../outside.exe", "Foo", "Foo.exe"},
        {"empty tree", {}, "", "Foo", ""},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        std::string root = scratch.at("root");
        ASSERT_TRUE(platform::createDirectories(platform::toPath(root)));
        makeFile(scratch.at("outside.exe"));
        for (const char* file : c.files)
            makeFile(platform::joinPath({root, file}));
        std::string expected = *c.expected ? platform::joinPath({root, c.expected}) : "";
        EXPECT_EQ(install::findExec(root, c.hint, c.wanted), expected) << c.label;
    }
}

TEST(FindExec, UsesTheGivenProgramTest) {
    Scratch scratch;
    makeFile(scratch.at("a.exe"));
    makeFile(scratch.at("b.bat"));
    auto batchOnly = [](const std::string&, const platform::DirEntry& info) { return info.name.ends_with(".bat"); };
    EXPECT_EQ(install::findExec(scratch.path(), "", "x", batchOnly), scratch.at("b.bat"));
}

TEST(FindExec, DoesNotFollowLinksToFolders) {
    if (platform::Path::preferred_separator != '/') GTEST_SKIP() << "folder links are a Linux fixture";
    Scratch scratch;
    makeFile(scratch.at("elsewhere/Foo.exe"));
    makeFile(scratch.at("root/z.exe"));
    std::error_code error;
    std::filesystem::create_directory_symlink(scratch.at("elsewhere"), scratch.at("root/a"), error);
    ASSERT_FALSE(error);
    EXPECT_EQ(install::findExec(scratch.at("root"), "", "Foo"), scratch.at("root/z.exe"));
}

} // namespace
