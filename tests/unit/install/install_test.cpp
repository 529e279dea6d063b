// Installing, updating and removing an app on a temporary programs folder.

#include <gtest/gtest.h>

#include <functional>

#include "common/platform/paths.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "lorvex-desktop/archive/archive.hpp"
#include "lorvex-desktop/install/install.hpp"
#include "lorvex-desktop/install/names.hpp"
#include "lorvex-desktop/install/ownership.hpp"
#include "sandbox.hpp"
#include "tests/support/archive_builder.hpp"

namespace {

using archivetest::ZipBuilder;
using installtest::exists;
using installtest::listNames;
using installtest::makeFile;
using installtest::readText;
using installtest::Sandbox;

// Installs, updates, detects and removes apps on real files in a temporary folder, then checks the
// programs folder, the uninstall entry and the shortcuts. Most tests build a zip in memory, send
// it through the Install fixture and pass the returned record on to a removal. The app made below
// is the shared default: folder notes and uninstall commands are matched against its id "foo",
// while its name gives the folder, the entry key and the shortcuts "Foo Bar". The Ownership tests
// reuse that fixture and first plant things belonging to somebody else, which must survive. The
// swapDir test needs only a scratch folder.
catalog::DesktopApp fooBar() {
    catalog::DesktopApp app;
    app.ID = "foo";
    app.Name = "Foo Bar";
    app.Description = "Does things";
    app.Version = "1.2";
    return app;
}

class Install : public ::testing::Test {
  protected:
    // Runs while the sandbox still exists, because members are destroyed after TearDown. A test
    // that installs under another name has to get rid of that entry itself, or override this.
    void TearDown() override { installtest::deleteEntry("Foo Bar"); }

    // The zip goes to downloads, away from the programs folder, so a listing of the programs
    // folder shows only what the installer put there. A second call with the same name reuses the
    // path, which is how a test offers an update.
    std::string archive(const ZipBuilder& zip, const char* name = "app.zip") {
        std::string path = sandbox.scratch().at(std::string("downloads/") + name);
        installtest::makeFile(path, zip.build());
        return path;
    }

    // Without a previous record the installer is called as if the store knew nothing of the app,
    // so a repeated install has to prove from the folder's note or the entry that it may replace
    // what is there.
    common::Result<catalog::Installed> install(const ZipBuilder& zip, catalog::FileInfo file = {},
                                               catalog::DesktopApp app = fooBar(),
                                               std::optional<catalog::Installed> previous = std::nullopt) {
        return install::installApp(file, archive(zip), app, previous);
    }

    // Builds the expected command from the path of the running program, here the test itself,
    // since that is what the installer registers. If the path can't be found, the pair of quotes
    // stays empty.
    std::string uninstallString(const std::string& id) {
        auto self = platform::executablePath();
        std::string command = "\"";
        if (self) command += platform::toUtf8(*self);
        command += "\" --remove ";
        return command + platform::quoteWindowsArgument(id);
    }

    // Numbers are turned into text so that one comparison serves both kinds of value. The two
    // bracketed results let a failure message tell a missing entry from a missing value, and both
    // from a value that is empty.
    std::string entryText(const std::string& key, std::string_view name) {
        auto values = installtest::readEntry(key);
        if (!values) return "<no entry>";
        for (const auto& value : *values)
            if (value.name == name) return value.isNumber ? std::to_string(value.number) : value.text;
        return "<no value>";
    }

    // Each test gets its own, since gtest makes a new fixture object for every test. It also
    // records the processes the code runs and can make the next ones fail.
    Sandbox sandbox;
};

TEST_F(Install, PutsTheAppInItsFolderWithShortcutsAndEntry) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1", 0755).file("readme.txt", "hi"));
    ASSERT_TRUE(record) << record.error().text();
    std::string dir = sandbox.appDir("Foo Bar");
    std::string exec = platform::joinPath({dir, "Foo Bar.exe"});
    EXPECT_EQ(record->Dir, dir);
    EXPECT_EQ(record->Exec, exec);
    // The installer leaves the name empty, so tests that need one in the record fill it in before
    // they uninstall.
    EXPECT_EQ(record->Name, "");
    EXPECT_EQ(readText(exec), "v1");
    // Comparing the whole listing also proves that no "Foo Bar.new" or "Foo Bar.old" was left
    // beside the app.
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});

    EXPECT_TRUE(installtest::shortcutsMade(sandbox, "Foo Bar", exec));
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
    EXPECT_EQ(entryText("Foo Bar", "DisplayVersion"), "1.2");
    EXPECT_EQ(entryText("Foo Bar", "DisplayIcon"), exec);
    EXPECT_EQ(entryText("Foo Bar", "InstallLocation"), dir);
    EXPECT_EQ(entryText("Foo Bar", "UninstallString"), uninstallString("foo"));
}

TEST_F(Install, TheIdIsQuotedInTheCommand) {
    // The catalog refuses such ids; the command is safe whatever reaches it.
    auto app = fooBar();
    // Without quotes this id would reach the command line as two arguments, the second of them
    // looking like an option.
    app.ID = "x --uninstall";
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1"), {}, app));
    EXPECT_EQ(entryText("Foo Bar", "UninstallString"), uninstallString("x --uninstall"));
    // The expectation above goes through platform::quoteWindowsArgument; the literal here pins the
    // quoting itself, so that a change in that function shows.
    EXPECT_TRUE(entryText("Foo Bar", "UninstallString").ends_with(" --remove \"x --uninstall\""));
}

TEST_F(Install, AnUpdateReplacesTheWholeFolder) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1").file("old.txt", "old")));
    std::string dir = sandbox.appDir("Foo Bar");
    // Neither archive holds this file. It can only vanish if the folder is replaced as a whole
    // instead of being unpacked over.
    makeFile(platform::joinPath({dir, "written-by-the-app.txt"}));

    auto app = fooBar();
    app.Version = "2.0";
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v2"), {}, app);
    ASSERT_TRUE(record) << record.error().text();
    // ".lorvex-app" is the note that says which app id owns the folder. Both old.txt from the
    // first archive and the file the app wrote are gone.
    EXPECT_EQ(listNames(dir), (std::vector<std::string>{".lorvex-app", "Foo Bar.exe"}));
    EXPECT_EQ(readText(record->Exec), "v2");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
    EXPECT_EQ(entryText("Foo Bar", "DisplayVersion"), "2.0");
}

TEST_F(Install, AShortcutFailureDoesNotFailTheInstall) {
    // Shortcuts are made by running a script, so one failed run breaks that step alone. The files
    // and the entry must still be there afterwards.
    sandbox.failNextRuns(1, "no shell here", "");
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(readText(record->Exec), "v1");
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
}

TEST_F(Install, ClearsItsOwnLeftoversOfAnEarlierAttempt) {
    std::string dir = sandbox.appDir("Foo Bar");
    // These are the names an update uses beside the app folder: ".new" for unpacking and ".old"
    // for the version being replaced.
    for (const char* leftover : {".new", ".old"}) {
        makeFile(dir + leftover + "/stale.txt");
        // The note with this app's id is what allows the installer to delete the leftovers. A "Foo
        // Bar.new" without one makes the install refuse, as the Ownership tests show.
        ASSERT_TRUE(install::markFolder(dir + leftover, "foo"));
    }
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
    EXPECT_EQ(listNames(dir), (std::vector<std::string>{".lorvex-app", "Foo Bar.exe"}));
    EXPECT_EQ(install::folderOwner(dir), "foo");
}

TEST_F(Install, KeepsTheArchivesTopFolderAndFindsTheProgramBelowIt) {
    // Nothing in the archive is named after the app and the catalog gives no hint, so the program
    // has to be found as the one .exe below the top folder.
    auto record = install(ZipBuilder().folder("MyApp-1.2/").file("MyApp-1.2/MyApp.exe", "v1"));
    ASSERT_TRUE(record) << record.error().text();
    std::string dir = sandbox.appDir("Foo Bar");
    EXPECT_EQ(listNames(dir), (std::vector<std::string>{".lorvex-app", "MyApp-1.2"}));
    EXPECT_EQ(record->Exec, platform::joinPath({dir, "MyApp-1.2", "MyApp.exe"}));
    EXPECT_TRUE(installtest::shortcutsMade(sandbox, "Foo Bar", record->Exec));
}

TEST_F(Install, LooksUpTheCatalogsProgramBelowTheTopFolder) {
    catalog::FileInfo file;
    // The hint doesn't mention the archive's top folder: "bin/run.exe" has to match
    // "MyApp-1.2/bin/run.exe". It also wins over "Foo Bar.exe", which would match by name.
    file.Exec = "bin/run.exe";
    auto record =
        install(ZipBuilder().file("MyApp-1.2/Foo Bar.exe", "named").file("MyApp-1.2/bin/run.exe", "hinted"), file);
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(record->Exec, platform::joinPath({sandbox.appDir("Foo Bar"), "MyApp-1.2", "bin", "run.exe"}));
}

TEST_F(Install, FailuresLeaveTheInstalledAppAsItWas) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    std::string exec = platform::joinPath({sandbox.appDir("Foo Bar"), "Foo Bar.exe"});

    // The archive does hold an .exe, but unins000.exe isn't accepted as the app's program, so the
    // install fails as if there were none.
    auto noProgram = install(ZipBuilder().file("readme.txt", "hi").file("unins000.exe", "x"));
    ASSERT_FALSE(noProgram);
    EXPECT_EQ(noProgram.error().text(), install::noProgram);

    // Calls installApp directly, because the fixture's helper can only write what ZipBuilder
    // builds.
    std::string notAZip = sandbox.scratch().at("downloads/broken.zip");
    makeFile(notAZip, "this is not an archive");
    auto broken = install::installApp({}, notAZip, fooBar());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), archive::notZip);

    auto unsafe = install(ZipBuilder().file("Foo Bar.exe", "v2").file("../evil.txt", "x"));
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().text(), archive::unsafeName);
    EXPECT_FALSE(exists(sandbox.scratch().at("Local/evil.txt")));

    // The refused archive also carried a valid "Foo Bar.exe" with "v2". One bad name rejects the
    // archive as a whole, so the old program stays.
    EXPECT_EQ(readText(exec), "v1");
    // Besides leftover staging folders, this would show an evil.txt written one level above the
    // staging folder, straight into the programs folder.
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
}

// A catalog's texts may be long or hold control characters: the app still
// installs with its shortcuts and is removed again, and its entry shows the
// name as a list can (a zero in it would end the name there).
TEST_F(Install, LongAndControlCharacterNamesInstallAndAreRemovedAgain) {
    // Kept as an array because the text has a zero in the middle. A string made from the plain
    // pointer would end after "Ctl"; with sizeof raw - 1 the rest is kept and only the closing
    // zero is left out.
    const char raw[] = "Ctl\0Name\r\n\x1b[31m";
    // Shown names are cut to 200 characters plus "...", so 251 letters become 203 characters.
    // Control characters are dropped but printable ones stay: of the escape sequence "[31m"
    // remains, and the nine characters of the version "1.0\n\0beta" become "1.0beta".
    struct Case {
        std::string id, name, version, shownName, shownVersion;
    } cases[] = {
        {"long", std::string(251, 'L'), "1.0", std::string(200, 'L') + "...", "1.0"},
        {"huge", std::string(10000, 'H'), "1.0", std::string(200, 'H') + "...", "1.0"},
        {"ctl", std::string(raw, sizeof raw - 1), std::string("1.0\n\0beta", 9), "CtlName[31m", "1.0beta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        catalog::DesktopApp app = fooBar();
        app.ID = c.id;
        app.Name = c.name;
        app.Version = c.version;
        app.Description = std::string(13000, 'D');
        // Folder, shortcuts and entry share this name, which can differ from the catalog's, so the
        // test asks for it instead of repeating the rule.
        std::string folder = install::folderName(app);
        auto record = install(ZipBuilder().file("app.exe", "v1"), {}, app);
        // An error text may contain the app's name, up to 10000 characters here, so the output is
        // cut.
        ASSERT_TRUE(record) << record.error().text().substr(0, 500);
        EXPECT_EQ(record->Dir, sandbox.appDir(folder));
        EXPECT_TRUE(installtest::shortcutsMade(sandbox, folder, record->Exec));
        EXPECT_EQ(entryText(folder, "DisplayName"), c.shownName);
        EXPECT_EQ(entryText(folder, "DisplayVersion"), c.shownVersion);

        // The record gets the raw catalog name, not the shortened or cleaned one, so removal must
        // cope with it too.
        record->Name = c.name;
        auto removed = install::uninstallApp(c.id, *record);
        ASSERT_TRUE(removed) << removed.error().text().substr(0, 500);
        EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
        // TearDown deletes only the entry "Foo Bar", so these entries have to be gone by now.
        EXPECT_FALSE(installtest::readEntry(folder));
    }
}

TEST_F(Install, UninstallRemovesFolderShortcutsAndEntry) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    record->Name = "Foo Bar";
    ASSERT_TRUE(install::uninstallApp("foo", *record));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
    EXPECT_TRUE(installtest::shortcutsRemoved(sandbox, "Foo Bar"));
    EXPECT_FALSE(installtest::readEntry("Foo Bar"));
}

TEST_F(Install, UninstallOfAFolderDeletedByHandStillCleansUp) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    // Deletes the folder but leaves the entry and the shortcuts, as someone does who removes an
    // app in the file manager.
    ASSERT_TRUE(platform::removeAll(platform::toPath(record->Dir)));
    // The app folder is moved to ".remove" before it is deleted, so a removal that was cut short
    // can leave one behind. Marked as this app's own, it has to go as well.
    makeFile(record->Dir + ".remove/stale.txt");
    ASSERT_TRUE(install::markFolder(record->Dir + ".remove", "foo"));
    ASSERT_TRUE(install::uninstallApp("foo", *record));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
    EXPECT_TRUE(installtest::shortcutsRemoved(sandbox, "Foo Bar"));
    EXPECT_FALSE(installtest::readEntry("Foo Bar"));
}

TEST_F(Install, UninstallAcceptsATrailingSeparatorOrDot) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    catalog::Installed trailing = *record;
    // Adds the platform's own separator. The path still names the same folder, though it no longer
    // equals the recorded text.
    trailing.Dir += platform::Path::preferred_separator == '\\' ? "\\" : "/";
    ASSERT_TRUE(install::uninstallApp("foo", trailing));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});

    // "." names the app's own folder.
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    // The first record still fits, because the reinstall puts the app in the same folder.
    catalog::Installed dotted = *record;
    dotted.Dir += "/.";
    ASSERT_TRUE(install::uninstallApp("foo", dotted));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
}

TEST_F(Install, UninstallComparesTheProgramsFolderAsTheFileSystemDoes) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    // Built by hand with only the name and folder, which is enough for a removal.
    catalog::Installed upper;
    upper.Name = "Foo Bar";
    upper.Dir = platform::joinPath({sandbox.scratch().path(), "Local", "PROGRAMS", "Foo Bar"});
    auto removed = install::uninstallApp("foo", upper);
    // The separator tells the platforms apart: a backslash means Windows, where names that differ
    // only in case mean the same folder.
    if (platform::Path::preferred_separator == '\\') {
        // One folder whatever the case: it is removed.
        ASSERT_TRUE(removed) << removed.error().text();
        EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
    } else {
        // Another folder, which isn't there: success would leave the app behind.
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().text(), install::notOurFolder);
        EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
        // The entry has to survive a refusal, or the app would stay on disk with no way left to
        // remove it from the list of programs.
        EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
    }
}

TEST_F(Install, UninstallRefusesFoldersThatAreNotAnAppsOwn) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    // A real folder outside the programs folder, so that refusing it can be told from merely not
    // finding it.
    makeFile(sandbox.scratch().at("Tools/Foo/Foo.exe"));
    std::string app = sandbox.appDir("Foo Bar");
    std::string programs = sandbox.programs();
    // Only a folder directly inside the programs folder may be removed. app + "/.." is the
    // programs folder itself and app + "/../.." its parent, so deleting either would take other
    // apps along. "sub" lies too deep, and the bare "Foo Bar" is relative and would depend on the
    // current folder.
    const std::string refused[] = {
        "",
        sandbox.scratch().at("Tools/Foo"),
        programs,
        app + "/..",
        programs + "/.",
        app + "/../..",
        programs + "/../Programs",
        platform::joinPath({app, "sub"}),
        "Foo Bar",
    };
    for (const auto& dir : refused) {
        catalog::Installed record;
        record.Dir = dir;
        // Name and id fit the installed app, so the folder is the only reason left to refuse.
        record.Name = "Foo Bar";
        auto removed = install::uninstallApp("foo", record);
        ASSERT_FALSE(removed) << dir;
        EXPECT_EQ(removed.error().text(), install::notOurFolder) << dir;
    }
    EXPECT_EQ(listNames(programs), std::vector<std::string>{"Foo Bar"});
    EXPECT_TRUE(exists(programs));
    EXPECT_TRUE(exists(sandbox.scratch().at("Tools/Foo/Foo.exe")));
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
}

TEST_F(Install, HandlesFilesDeeperThan260Characters) {
    std::string deep;
    // Six folder names of 45 letters, each with a slash, give 6 * 46 = 276 characters. With
    // "data.txt" that is 284, before the app's own path is put in front.
    for (int level = 0; level < 6; ++level)
        deep += std::string(45, char('a' + level)) + "/";
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1").file(deep + "data.txt", "deep v1"));
    ASSERT_TRUE(record) << record.error().text();
    std::string deepFile = platform::joinPath({record->Dir, deep, "data.txt"});
    // Makes sure the test really goes beyond the limit, however short the temporary folder's path
    // is.
    ASSERT_GT(deepFile.size(), 300u);
    EXPECT_EQ(readText(deepFile), "deep v1");

    // The update has to replace a deep tree and the removal below has to delete one, so unpacking
    // alone isn't enough to handle long paths.
    auto update = install(ZipBuilder().file("Foo Bar.exe", "v2").file(deep + "data.txt", "deep v2"));
    ASSERT_TRUE(update) << update.error().text();
    EXPECT_EQ(readText(deepFile), "deep v2");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});

    update->Name = "Foo Bar";
    ASSERT_TRUE(install::uninstallApp("foo", *update));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
}

TEST_F(Install, DetectLooksOnlyAtTheTopOfTheAppsFolder) {
    EXPECT_EQ(install::detect(fooBar()).path, "");
    std::string dir = sandbox.appDir("Foo Bar");
    makeFile(platform::joinPath({dir, "bin", "Foo Bar.exe"}));
    // A program with the right name in "bin" doesn't count, and the result is an empty path, the
    // same as for a missing folder.
    EXPECT_EQ(install::detect(fooBar()).path, "");

    makeFile(platform::joinPath({dir, "Foo Bar.exe"}), "not really a program");
    auto found = install::detect(fooBar());
    EXPECT_EQ(found.path, platform::joinPath({dir, "Foo Bar.exe"}));
    // The file is found by its name alone. Its content isn't a program, so there is no version to
    // read, and that isn't an error.
    EXPECT_EQ(found.version, "");

    // The folder name, not the catalog name, names the program.
    auto odd = fooBar();
    // The colon and the question mark are dropped from the folder name, so this app also maps to
    // "Foo Bar".
    odd.Name = "Foo: Bar?";
    makeFile(platform::joinPath({sandbox.appDir("Foo Bar"), "Foo Bar.exe"}));
    EXPECT_EQ(install::detect(odd).path, platform::joinPath({dir, "Foo Bar.exe"}));
}

#ifdef LORVEX_PE_FIXTURES
TEST_F(Install, DetectReadsTheProgramsVersion) {
    auto program = platform::readFile(platform::toPath(std::string(LORVEX_PE_FIXTURES) + "/v321.exe"));
    ASSERT_TRUE(program);
    makeFile(platform::joinPath({sandbox.appDir("Foo Bar"), "Foo Bar.exe"}), *program);
    // The catalog says "1.2", so "3.2.1" can only have been read from the program file.
    EXPECT_EQ(install::detect(fooBar()).version, "3.2.1");
}
#endif

TEST_F(Install, AFolderThatCannotBeMovedMeansTheAppIsOpen) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    std::string dir = sandbox.appDir("Foo Bar");
    // A held file in the way of the rename stands in for a running app.
    makeFile(dir + ".old/held.txt");
    // Marked as this app's own, so that the update fails because of the held file and not because
    // the folder belongs to someone else.
    ASSERT_TRUE(install::markFolder(dir + ".old", "foo"));
    auto held = installtest::holdAgainstDeletion(dir + ".old/held.txt");
    if (!held) GTEST_SKIP() << "files held open cannot stop a rename here";

    auto update = install(ZipBuilder().file("Foo Bar.exe", "v2"));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text(), "Foo Bar is open right now. Close it, then try again.");
    EXPECT_EQ(readText(record->Exec), "v1");
    // The new version was unpacked before the move failed, so the staging folder has to be cleaned
    // up again.
    EXPECT_FALSE(exists(dir + ".new"));

    // Removal moves the app to ".remove" instead of ".old", so that name needs its own held file.
    makeFile(dir + ".remove/held.txt");
    ASSERT_TRUE(install::markFolder(dir + ".remove", "foo"));
    auto heldToo = installtest::holdAgainstDeletion(dir + ".remove/held.txt");
    // Differs from the folder and the entry on purpose: the message below must take the name from
    // the record.
    record->Name = "Foo Bar (recorded)";
    auto removed = install::uninstallApp("foo", *record);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "Foo Bar (recorded) is open right now. Close it, then try again.");
    EXPECT_EQ(readText(record->Exec), "v1");
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
}

// ---- Nothing that Lorvex did not make for this app is replaced or deleted ----

class Ownership : public Install {
  protected:
    // Replaces the base version instead of calling it, so "Foo Bar" has to be in the list along
    // with the names used only by these tests.
    void TearDown() override {
        for (const char* key : {"Foo Bar", "Bar", "Bar.old"})
            installtest::deleteEntry(key);
    }

    // Changes only the id and the name, so a different outcome can't come from the version or the
    // description.
    static catalog::DesktopApp named(std::string id, std::string name) {
        auto app = fooBar();
        app.ID = std::move(id);
        app.Name = std::move(name);
        return app;
    }

    // Takes a path relative to the programs folder, such as "Foo Bar.new/mine.txt".
    std::string programs(std::string_view relative) { return platform::joinPath({sandbox.programs(), relative}); }
};

TEST_F(Ownership, RefusesFoldersEntriesAndShortcutsOfOthersAndTouchesNothing) {
    const auto v1 = ZipBuilder().file("Foo Bar.exe", "v1");
    struct Case {
        const char* what;
        // Called inside the loop and not while the table is built, so each case starts from a
        // programs folder without the others' files.
        std::function<void()> plant;
        const char* message;
        const char* kept = ""; // a file of theirs that must stay as it was
    };
    // Declared before the table because a lambda there fills it by reference. The planted shortcut
    // must last until the checks are done.
    std::unique_ptr<installtest::PlantedShortcut> shortcut;
    const Case cases[] = {
        {"a folder the user made", [&] { makeFile(programs("Foo Bar/mine.txt"), "mine"); },
         "Foo Bar can't be installed, because the folder Foo Bar already holds another program. Move or rename that "
         "folder, then try again.",
         "Foo Bar/mine.txt"},
        {"a user's folder in the staging name", [&] { makeFile(programs("Foo Bar.new/mine.txt"), "mine"); },
         "Foo Bar can't be installed, because the folder Foo Bar.new already holds another program. Move or rename "
         "that folder, then try again.",
         "Foo Bar.new/mine.txt"},
        {"another program's uninstall entry",
         [&] {
             // A failed ASSERT returns from this lambda only, not from the test. The install would
             // then find nothing in its way, and the ASSERT_FALSE in the loop would report it.
             ASSERT_TRUE(common::RegisterUninstall("Foo Bar", "Foo Bar", "9", "C:\\Theirs", "C:\\Theirs\\t.exe",
                                                   "\"C:\\Theirs\\uninstall.exe\" /S"));
         },
         "Foo Bar can't be installed, because another program already uses the name Foo Bar. Remove or rename that "
         "program, then try again."},
        {"another program's shortcut", [&] { shortcut = installtest::plantShortcut(sandbox, "Foo Bar"); },
         "Foo Bar can't be installed, because another program already uses the name Foo Bar. Remove or rename that "
         "program, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        // The state is noted after planting and before the install, so the checks below compare
        // against what the other program had. The text stays empty in cases without a shortcut.
        std::string shortcutBefore = shortcut ? readText(shortcut->path) : "";
        auto entry = installtest::readEntry("Foo Bar");
        auto planted = listNames(sandbox.programs());
        std::size_t runs = sandbox.runs().size();

        auto record = install(v1);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().text(), c.message);
        // Also shows that the refused install left no staging folder of its own.
        EXPECT_EQ(listNames(sandbox.programs()), planted);
        EXPECT_EQ(installtest::readEntry("Foo Bar").has_value(), entry.has_value());
        if (entry) EXPECT_EQ(entryText("Foo Bar", "UninstallString"), "\"C:\\Theirs\\uninstall.exe\" /S");
        // Counts the runs because a script that overwrote a shortcut and put it back would not
        // show in the files.
        EXPECT_EQ(sandbox.runs().size(), runs) << "no shortcut script ran";
        if (shortcut) EXPECT_EQ(readText(shortcut->path), shortcutBefore);
        if (*c.kept) EXPECT_EQ(readText(programs(c.kept)), "mine");

        // Clean up for the next case.
        ASSERT_TRUE(platform::removeAll(platform::toPath(sandbox.programs())));
        installtest::deleteEntry("Foo Bar");
        shortcut.reset();
    }
}

TEST_F(Ownership, KeepsAppsWhoseFolderNamesCollideApart) {
    // "Foo Bar" and "Foo Bar?" both get the folder "Foo Bar".
    auto first = install(ZipBuilder().file("Foo Bar.exe", "first"));
    ASSERT_TRUE(first) << first.error().text();
    auto second = install(ZipBuilder().file("Foo Bar.exe", "second"), {}, named("foo2", "Foo Bar?"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "Foo Bar? can't be installed, because another program already uses the name Foo "
                                     "Bar. Remove or rename that program, then try again.");
    EXPECT_EQ(readText(first->Exec), "first");

    // A record of the other id naming the same folder (as earlier versions
    // could leave) removes nothing of the first app.
    catalog::Installed stale = *first;
    stale.Name = "Foo Bar?";
    // Succeeds although nothing is deleted: foo2 owns neither the folder nor the entry, so nothing
    // of it is left to remove.
    ASSERT_TRUE(install::uninstallApp("foo2", stale));
    EXPECT_EQ(readText(first->Exec), "first");
    EXPECT_EQ(entryText("Foo Bar", "UninstallString"), uninstallString("foo"));
    EXPECT_FALSE(installtest::shortcutsRemoved(sandbox, "Foo Bar"));
}

TEST_F(Ownership, AnAppNamedLikeAnotherAppsOldFolderIsLeftAlone) {
    auto barOld = install(ZipBuilder().file("Bar.old.exe", "bar old"), {}, named("bar-old", "Bar.old"));
    ASSERT_TRUE(barOld) << barOld.error().text();
    // An update of Bar would move its folder to "Bar.old", which is the other app's folder. The
    // install is refused even the first time, when there is no old version to move yet.
    auto bar = install(ZipBuilder().file("Bar.exe", "bar"), {}, named("bar", "Bar"));
    ASSERT_FALSE(bar);
    EXPECT_EQ(bar.error().text(), "Bar can't be installed, because the folder Bar.old already holds another program. "
                                  "Move or rename that folder, then try again.");
    EXPECT_EQ(readText(barOld->Exec), "bar old");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Bar.old"});
}

TEST_F(Ownership, TakesOverWhatItCanProveIsItsOwn) {
    // The folder's note proves it after installed.json is gone.
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    // No record is passed, so the note left by the first install is the only thing in the folder
    // that names its owner.
    auto again = install(ZipBuilder().file("Foo Bar.exe", "v2"));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(readText(again->Exec), "v2");

    // A folder from before notes: proven by Lorvex's entry for this id, or,
    // with no entry, by the store's record; it gets its note then.
    std::string dir = sandbox.appDir("Foo Bar");
    // With the note gone, the entry's uninstall command still names the id "foo".
    ASSERT_TRUE(platform::removeFile(platform::toPath(platform::joinPath({dir, ".lorvex-app"}))));
    auto byEntry = install(ZipBuilder().file("Foo Bar.exe", "v3"));
    ASSERT_TRUE(byEntry) << byEntry.error().text();
    EXPECT_EQ(install::folderOwner(dir), "foo");

    ASSERT_TRUE(platform::removeFile(platform::toPath(platform::joinPath({dir, ".lorvex-app"}))));
    installtest::deleteEntry("Foo Bar");
    // Neither note, entry nor record is left here. The right program in the right folder isn't
    // enough, since anyone could have put it there.
    EXPECT_FALSE(install(ZipBuilder().file("Foo Bar.exe", "v4"))) << "no proof at all";
    auto byRecord = install(ZipBuilder().file("Foo Bar.exe", "v4"), {}, fooBar(), *byEntry);
    ASSERT_TRUE(byRecord) << byRecord.error().text();
    EXPECT_EQ(readText(byRecord->Exec), "v4");

    // Another id's note is no proof for this one.
    auto other = install(ZipBuilder().file("Foo Bar.exe", "v5"), {}, named("other", "Foo Bar"), *byRecord);
    // The record passed along names this very folder, yet the note in it says "foo", and the note
    // decides.
    ASSERT_FALSE(other);
}

TEST_F(Ownership, RemovalLeavesAFolderThatNowHoldsAnotherProgram) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    // The user deleted the app by hand and put a program of their own there.
    ASSERT_TRUE(platform::removeAll(platform::toPath(record->Dir)));
    makeFile(platform::joinPath({record->Dir, "theirs.exe"}), "theirs");
    // Neither this folder nor the app folder has a note, so both count as somebody else's.
    makeFile(record->Dir + ".remove/theirs.txt", "theirs");

    // Succeeds without deleting a folder, since the app itself is already gone and only its entry
    // and shortcuts remain.
    ASSERT_TRUE(install::uninstallApp("foo", *record));
    EXPECT_EQ(readText(platform::joinPath({record->Dir, "theirs.exe"})), "theirs");
    EXPECT_EQ(readText(record->Dir + ".remove/theirs.txt"), "theirs");
    // The entry and shortcuts were Lorvex's own for this id: they go.
    EXPECT_FALSE(installtest::readEntry("Foo Bar"));
    EXPECT_TRUE(installtest::shortcutsRemoved(sandbox, "Foo Bar"));
}

TEST_F(Ownership, RemovalDoesNotDeleteAnotherProgramsRemoveFolder) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    makeFile(record->Dir + ".remove/theirs.txt", "theirs");
    record->Name = "Foo Bar";
    auto removed = install::uninstallApp("foo", *record);
    // Here the app's own folder is still in place and has to be moved, so the taken ".remove" name
    // stops the removal. In the test before, the same folder didn't matter, because nothing was
    // left to move.
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "Foo Bar can't be removed, because the folder Foo Bar.remove already holds "
                                      "another program. Move or rename that folder, then try again.");
    EXPECT_EQ(readText(record->Exec), "v1");
    EXPECT_EQ(readText(record->Dir + ".remove/theirs.txt"), "theirs");
    // The entry is left alone when the folder can't be moved, so the removal can be tried again.
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
}

TEST_F(Ownership, RecordsComeBackFromEntriesOnlyForFoldersProvenToBeTheApps) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    // An empty map stands for a store that has lost its records. The result is keyed by app id,
    // although the entry itself is stored under the folder name.
    auto found = install::recordsFromEntries({});
    ASSERT_EQ(found.count("foo"), 1u);
    const catalog::Installed& back = found.at("foo");
    // Unlike a record from installApp, a recovered one has its name filled in, taken from the
    // entry.
    EXPECT_EQ(back.Name, "Foo Bar");
    EXPECT_EQ(back.Version, "1.2");
    EXPECT_EQ(back.Dir, record->Dir);
    EXPECT_EQ(back.Exec, record->Exec);
    // Only the length is checked, because the time itself can't be known in advance.
    EXPECT_EQ(back.Time.size() >= 20u, true) << back.Time;

    // A record the store has already is not made again.
    EXPECT_EQ(install::recordsFromEntries({{"foo", *record}}).count("foo"), 0u);

    // A folder from before notes counts when the entry's program is in it.
    std::string note = platform::joinPath({record->Dir, ".lorvex-app"});
    ASSERT_TRUE(platform::removeFile(platform::toPath(note)));
    EXPECT_EQ(install::recordsFromEntries({}).count("foo"), 1u);
    // Not when the folder now holds something else.
    ASSERT_TRUE(platform::removeFile(platform::toPath(record->Exec)));
    // The entry still points at the program, but the file is missing, so the folder is no longer
    // proven to be the app's.
    EXPECT_EQ(install::recordsFromEntries({}).count("foo"), 0u);
    // Nor when its note names another app.
    makeFile(record->Exec, "v1");
    ASSERT_TRUE(install::markFolder(record->Dir, "other"));
    // The program is back where the entry expects it, and that was enough without a note. A note
    // with another id overrules it.
    EXPECT_EQ(install::recordsFromEntries({}).count("foo"), 0u);
}

TEST(SwapDir, PutsTheStagingFolderInPlaceAndRestoresOnFailure) {
    installtest::Scratch scratch;
    std::string final = scratch.at("App"), staging = scratch.at("App.new");
    makeFile(staging + "/new.txt", "new");
    ASSERT_TRUE(install::swapDir(staging, final)); // nothing there yet
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"App"});

    makeFile(staging + "/newer.txt", "newer");
    // This folder has no note and is cleared all the same: swapDir doesn't look at ownership, so a
    // caller has to check it first.
    makeFile(final + ".old/stale.txt");
    ASSERT_TRUE(install::swapDir(staging, final));
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"App"});
    // new.txt from the first swap is gone, so the old content was replaced and not merged.
    EXPECT_EQ(listNames(final), std::vector<std::string>{"newer.txt"});

    // A staging folder that is not there: the app folder comes back.
    EXPECT_FALSE(install::swapDir(scratch.at("missing"), final));
    // The app folder is moved aside before the staging folder is moved in. When the second move
    // fails, the first is undone, and no "App.old" stays behind.
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"App"});
    EXPECT_EQ(listNames(final), std::vector<std::string>{"newer.txt"});
}

} // namespace
