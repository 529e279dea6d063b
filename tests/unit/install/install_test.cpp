// Installing, updating and removing an app on a temporary programs folder.

#include <gtest/gtest.h>

#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "lorvex-desktop/archive/archive.hpp"
#include "lorvex-desktop/install/install.hpp"
#include "sandbox.hpp"
#include "tests/support/archive_builder.hpp"

namespace {

using installtest::exists;
using installtest::listNames;
using installtest::makeFile;
using installtest::readText;
using installtest::Sandbox;
using archivetest::ZipBuilder;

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
    void TearDown() override { installtest::deleteEntry("Foo Bar"); }

    std::string archive(const ZipBuilder& zip, const char* name = "app.zip") {
        std::string path = sandbox.scratch().at(std::string("downloads/") + name);
        installtest::makeFile(path, zip.build());
        return path;
    }

    common::Result<catalog::Installed> install(const ZipBuilder& zip, catalog::FileInfo file = {},
                                               catalog::DesktopApp app = fooBar()) {
        return install::installApp(file, archive(zip), app);
    }

    std::string uninstallString(const std::string& id) {
        auto self = platform::executablePath();
        std::string command = "\"";
        if (self) command += platform::toUtf8(*self);
        command += "\" --remove ";
        return command + id;
    }

    std::string entryText(const std::string& key, std::string_view name) {
        auto values = installtest::readEntry(key);
        if (!values) return "<no entry>";
        for (const auto& value : *values)
            if (value.name == name) return value.isNumber ? std::to_string(value.number) : value.text;
        return "<no value>";
    }

    Sandbox sandbox;
};

TEST_F(Install, PutsTheAppInItsFolderWithShortcutsAndEntry) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1", 0755).file("readme.txt", "hi"));
    ASSERT_TRUE(record) << record.error().text();
    std::string dir = sandbox.appDir("Foo Bar");
    std::string exec = platform::joinPath({dir, "Foo Bar.exe"});
    EXPECT_EQ(record->Dir, dir);
    EXPECT_EQ(record->Exec, exec);
    EXPECT_EQ(record->Name, "");
    EXPECT_EQ(readText(exec), "v1");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});

    EXPECT_TRUE(installtest::shortcutsMade(sandbox, "Foo Bar", exec));
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
    EXPECT_EQ(entryText("Foo Bar", "DisplayVersion"), "1.2");
    EXPECT_EQ(entryText("Foo Bar", "DisplayIcon"), exec);
    EXPECT_EQ(entryText("Foo Bar", "InstallLocation"), dir);
    EXPECT_EQ(entryText("Foo Bar", "UninstallString"), uninstallString("foo"));
}

TEST_F(Install, AnIdWithASpaceStandsUnquotedInTheCommand) {
    auto app = fooBar();
    app.ID = "my app";
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1"), {}, app));
    EXPECT_EQ(entryText("Foo Bar", "UninstallString"), uninstallString("my app"));
}

TEST_F(Install, AnUpdateReplacesTheWholeFolder) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1").file("old.txt", "old")));
    std::string dir = sandbox.appDir("Foo Bar");
    makeFile(platform::joinPath({dir, "written-by-the-app.txt"}));

    auto app = fooBar();
    app.Version = "2.0";
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v2"), {}, app);
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(listNames(dir), std::vector<std::string>{"Foo Bar.exe"});
    EXPECT_EQ(readText(record->Exec), "v2");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
    EXPECT_EQ(entryText("Foo Bar", "DisplayVersion"), "2.0");
}

TEST_F(Install, AShortcutFailureDoesNotFailTheInstall) {
    sandbox.failNextRuns(1, "no shell here", "");
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(readText(record->Exec), "v1");
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
}

TEST_F(Install, ClearsLeftoversOfAnEarlierAttempt) {
    std::string dir = sandbox.appDir("Foo Bar");
    makeFile(dir + ".new/stale.txt");
    makeFile(dir + ".old/stale.txt");
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
    EXPECT_EQ(listNames(dir), std::vector<std::string>{"Foo Bar.exe"});
}

TEST_F(Install, KeepsTheArchivesTopFolderAndFindsTheProgramBelowIt) {
    auto record = install(ZipBuilder().folder("MyApp-1.2/").file("MyApp-1.2/MyApp.exe", "v1"));
    ASSERT_TRUE(record) << record.error().text();
    std::string dir = sandbox.appDir("Foo Bar");
    EXPECT_EQ(listNames(dir), std::vector<std::string>{"MyApp-1.2"});
    EXPECT_EQ(record->Exec, platform::joinPath({dir, "MyApp-1.2", "MyApp.exe"}));
    EXPECT_TRUE(installtest::shortcutsMade(sandbox, "Foo Bar", record->Exec));
}

TEST_F(Install, LooksUpTheCatalogsProgramBelowTheTopFolder) {
    catalog::FileInfo file;
    file.Exec = "bin/run.exe";
    auto record =
        install(ZipBuilder().file("MyApp-1.2/Foo Bar.exe", "named").file("MyApp-1.2/bin/run.exe", "hinted"), file);
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(record->Exec, platform::joinPath({sandbox.appDir("Foo Bar"), "MyApp-1.2", "bin", "run.exe"}));
}

TEST_F(Install, FailuresLeaveTheInstalledAppAsItWas) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    std::string exec = platform::joinPath({sandbox.appDir("Foo Bar"), "Foo Bar.exe"});

    auto noProgram = install(ZipBuilder().file("readme.txt", "hi").file("unins000.exe", "x"));
    ASSERT_FALSE(noProgram);
    EXPECT_EQ(noProgram.error().text(), install::noProgram);

    std::string notAZip = sandbox.scratch().at("downloads/broken.zip");
    makeFile(notAZip, "this is not an archive");
    auto broken = install::installApp({}, notAZip, fooBar());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), archive::notZip);

    auto unsafe = install(ZipBuilder().file("Foo Bar.exe", "v2").file("../evil.txt", "x"));
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().text(), archive::unsafeName);
    EXPECT_FALSE(exists(sandbox.scratch().at("Local/evil.txt")));

    EXPECT_EQ(readText(exec), "v1");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
}

TEST_F(Install, UninstallRemovesFolderShortcutsAndEntry) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    record->Name = "Foo Bar";
    ASSERT_TRUE(install::uninstallApp(*record));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
    EXPECT_TRUE(installtest::shortcutsRemoved(sandbox, "Foo Bar"));
    EXPECT_FALSE(installtest::readEntry("Foo Bar"));
}

TEST_F(Install, UninstallOfAFolderDeletedByHandStillCleansUp) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(platform::removeAll(platform::toPath(record->Dir)));
    makeFile(record->Dir + ".remove/stale.txt");
    ASSERT_TRUE(install::uninstallApp(*record));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
    EXPECT_TRUE(installtest::shortcutsRemoved(sandbox, "Foo Bar"));
    EXPECT_FALSE(installtest::readEntry("Foo Bar"));
}

TEST_F(Install, UninstallAcceptsATrailingSeparatorOrDot) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    catalog::Installed trailing = *record;
    trailing.Dir += platform::Path::preferred_separator == '\\' ? "\\" : "/";
    ASSERT_TRUE(install::uninstallApp(trailing));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});

    // "." names the app's own folder.
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    catalog::Installed dotted = *record;
    dotted.Dir += "/.";
    ASSERT_TRUE(install::uninstallApp(dotted));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
}

TEST_F(Install, UninstallComparesTheProgramsFolderAsTheFileSystemDoes) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    catalog::Installed upper;
    upper.Name = "Foo Bar";
    upper.Dir = platform::joinPath({sandbox.scratch().path(), "Local", "PROGRAMS", "Foo Bar"});
    auto removed = install::uninstallApp(upper);
    if (platform::Path::preferred_separator == '\\') {
        // One folder whatever the case: it is removed.
        ASSERT_TRUE(removed) << removed.error().text();
        EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
    } else {
        // Another folder, which isn't there: success would leave the app behind.
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().text(), install::notOurFolder);
        EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});
        EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
    }
}

TEST_F(Install, UninstallRefusesFoldersThatAreNotAnAppsOwn) {
    ASSERT_TRUE(install(ZipBuilder().file("Foo Bar.exe", "v1")));
    makeFile(sandbox.scratch().at("Tools/Foo/Foo.exe"));
    std::string app = sandbox.appDir("Foo Bar");
    std::string programs = sandbox.programs();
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
        record.Name = "Foo Bar";
        auto removed = install::uninstallApp(record);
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
    for (int level = 0; level < 6; ++level)
        deep += std::string(45, char('a' + level)) + "/";
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1").file(deep + "data.txt", "deep v1"));
    ASSERT_TRUE(record) << record.error().text();
    std::string deepFile = platform::joinPath({record->Dir, deep, "data.txt"});
    ASSERT_GT(deepFile.size(), 300u);
    EXPECT_EQ(readText(deepFile), "deep v1");

    auto update = install(ZipBuilder().file("Foo Bar.exe", "v2").file(deep + "data.txt", "deep v2"));
    ASSERT_TRUE(update) << update.error().text();
    EXPECT_EQ(readText(deepFile), "deep v2");
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{"Foo Bar"});

    update->Name = "Foo Bar";
    ASSERT_TRUE(install::uninstallApp(*update));
    EXPECT_EQ(listNames(sandbox.programs()), std::vector<std::string>{});
}

TEST_F(Install, DetectLooksOnlyAtTheTopOfTheAppsFolder) {
    EXPECT_EQ(install::detect(fooBar()).path, "");
    std::string dir = sandbox.appDir("Foo Bar");
    makeFile(platform::joinPath({dir, "bin", "Foo Bar.exe"}));
    EXPECT_EQ(install::detect(fooBar()).path, "");

    makeFile(platform::joinPath({dir, "Foo Bar.exe"}), "not really a program");
    auto found = install::detect(fooBar());
    EXPECT_EQ(found.path, platform::joinPath({dir, "Foo Bar.exe"}));
    EXPECT_EQ(found.version, "");

    // The folder name, not the catalog name, names the program.
    auto odd = fooBar();
    odd.Name = "Foo: Bar?";
    makeFile(platform::joinPath({sandbox.appDir("Foo Bar"), "Foo Bar.exe"}));
    EXPECT_EQ(install::detect(odd).path, platform::joinPath({dir, "Foo Bar.exe"}));
}

#ifdef LORVEX_PE_FIXTURES
TEST_F(Install, DetectReadsTheProgramsVersion) {
    auto program = platform::readFile(platform::toPath(std::string(LORVEX_PE_FIXTURES) + "/v321.exe"));
    ASSERT_TRUE(program);
    makeFile(platform::joinPath({sandbox.appDir("Foo Bar"), "Foo Bar.exe"}), *program);
    EXPECT_EQ(install::detect(fooBar()).version, "3.2.1");
}
#endif

TEST_F(Install, AFolderThatCannotBeMovedMeansTheAppIsOpen) {
    auto record = install(ZipBuilder().file("Foo Bar.exe", "v1"));
    ASSERT_TRUE(record);
    std::string dir = sandbox.appDir("Foo Bar");
    // A held file in the way of the rename stands in for a running app.
    makeFile(dir + ".old/held.txt");
    auto held = installtest::holdAgainstDeletion(dir + ".old/held.txt");
    if (!held) GTEST_SKIP() << "files held open cannot stop a rename here";

    auto update = install(ZipBuilder().file("Foo Bar.exe", "v2"));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text(), "Foo Bar is open right now. Close it, then try again.");
    EXPECT_EQ(readText(record->Exec), "v1");
    EXPECT_FALSE(exists(dir + ".new"));

    makeFile(dir + ".remove/held.txt");
    auto heldToo = installtest::holdAgainstDeletion(dir + ".remove/held.txt");
    record->Name = "Foo Bar (recorded)";
    auto removed = install::uninstallApp(*record);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "Foo Bar (recorded) is open right now. Close it, then try again.");
    EXPECT_EQ(readText(record->Exec), "v1");
    EXPECT_EQ(entryText("Foo Bar", "DisplayName"), "Foo Bar");
}

TEST(SwapDir, PutsTheStagingFolderInPlaceAndRestoresOnFailure) {
    installtest::Scratch scratch;
    std::string final = scratch.at("App"), staging = scratch.at("App.new");
    makeFile(staging + "/new.txt", "new");
    ASSERT_TRUE(install::swapDir(staging, final)); // nothing there yet
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"App"});

    makeFile(staging + "/newer.txt", "newer");
    makeFile(final + ".old/stale.txt");
    ASSERT_TRUE(install::swapDir(staging, final));
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"App"});
    EXPECT_EQ(listNames(final), std::vector<std::string>{"newer.txt"});

    // A staging folder that is not there: the app folder comes back.
    EXPECT_FALSE(install::swapDir(scratch.at("missing"), final));
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{"App"});
    EXPECT_EQ(listNames(final), std::vector<std::string>{"newer.txt"});
}

} // namespace
