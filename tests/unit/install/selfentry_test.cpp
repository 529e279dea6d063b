// The installed program's own uninstall entry at each start: made again when
// missing, brought up to date when it tells another version or place (after a
// self-update), and not written at all when it is current.

#include <gtest/gtest.h>

#include "common/platform/paths.hpp"
#include "common/selfinstall.hpp"
#include "common/winsetup.hpp"
#include "sandbox.hpp"

namespace {

using installtest::Sandbox;

// Runs keepEntryCurrent against a prepared or empty uninstall entry and reads the entry back value
// by value. Each case makes a Sandbox first, then an Own, whose paths come from it, and only then
// calls keepCurrent. The entry is deleted at the end of each case, since on Windows it lives in
// the registry and would outlast the sandbox. The name below serves as key, display name and
// folder name at once.
constexpr const char* name = "Lorvex Entry Test";

std::string valueOf(const std::string& keyName, std::string_view value) {
    auto values = installtest::readEntry(keyName);
    // The two marker texts tell a missing entry from a missing value in the failure message. A
    // number gives an empty text.
    if (!values) return "<no entry>";
    for (const auto& item : *values)
        if (item.name == value) return item.text;
    return "<no value>";
}

// The fields build on each other in the order of their declaration: the folder, the program in it,
// then the command with the program in quotes because its path holds spaces.
struct Own {
    std::string folder, program, command;
    explicit Own(const Sandbox& sandbox)
        : folder(sandbox.appDir(name)), program(platform::joinPath({folder, "Lorvex Entry Test.exe"})),
          command("\"" + program + "\" --uninstall") {}
    void keepCurrent(const std::string& version) const {
        common::keepEntryCurrent(name, program, version, "Install and update apps", folder);
    }
};

TEST(OwnEntry, AMissingEntryComesBackWithTheShortcuts) {
    Sandbox sandbox;
    Own own(sandbox);
    own.keepCurrent("1.1.0");
    EXPECT_EQ(valueOf(name, "DisplayVersion"), "1.1.0");
    EXPECT_EQ(valueOf(name, "DisplayIcon"), own.program);
    EXPECT_EQ(valueOf(name, "InstallLocation"), own.folder);
    EXPECT_EQ(valueOf(name, "UninstallString"), own.command);
    // Shortcuts are made along with a missing entry; the test below expects none when an entry is
    // merely rewritten.
    EXPECT_TRUE(installtest::shortcutsMade(sandbox, name, own.program));
    installtest::deleteEntry(name);
}

TEST(OwnEntry, AnEntryThatDiffersIsRewrittenAndACurrentOneIsNotWritten) {
    // The first row matches in full, and each other row differs in exactly one value, so every
    // comparison is tested by itself.
    struct Case {
        const char* what;
        const char* version;
        bool otherIcon, otherLocation, otherCommand;
        bool rewritten;
    } cases[] = {
        {"current", "1.1.0", false, false, false, false},
        {"an older version", "1.0.0", false, false, false, true},
        {"another icon", "1.1.0", true, false, false, true},
        {"another folder", "1.1.0", false, true, false, true},
        {"another command", "1.1.0", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox sandbox;
        Own own(sandbox);
        // A display name that only a rewrite puts back shows whether one happened.
        ASSERT_TRUE(common::RegisterUninstall(name, "Hand-edited", c.version,
                                              c.otherLocation ? "C:\\Elsewhere" : own.folder,
                                              c.otherIcon ? "C:\\Elsewhere\\x.exe" : own.program,
                                              c.otherCommand ? own.command + " --portable" : own.command));
        // Always called with 1.1.0, so the row registered as 1.0.0 stands for a program that has
        // since been updated.
        own.keepCurrent("1.1.0");
        // In the "current" row the edited display name stays, which also shows that a differing
        // display name alone causes no rewrite.
        EXPECT_EQ(valueOf(name, "DisplayName"), c.rewritten ? name : "Hand-edited");
        EXPECT_EQ(valueOf(name, "DisplayVersion"), "1.1.0");
        EXPECT_EQ(valueOf(name, "DisplayIcon"), own.program);
        EXPECT_EQ(valueOf(name, "InstallLocation"), own.folder);
        EXPECT_EQ(valueOf(name, "UninstallString"), own.command);
        EXPECT_FALSE(installtest::shortcutsMade(sandbox, name, own.program)) << "the shortcuts were there";
        installtest::deleteEntry(name);
    }
}

} // namespace
