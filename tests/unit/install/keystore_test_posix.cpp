// The Linux stand-in for the registry keeps an entry's values in the order
// they were written, so the order shows there.

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "common/winsetup.hpp"
#include "lorvex-desktop/install/install.hpp"
#include "sandbox.hpp"
#include "tests/support/archive_builder.hpp"

namespace {

TEST(UninstallEntry, TheKeyStoreHoldsTheValuesInTheirWrittenOrder) {
    installtest::Sandbox sandbox;
    std::string folder = sandbox.appDir("Ordered App");
    ASSERT_TRUE(common::RegisterUninstall("Ordered App", "Ordered App", "1.0", folder, "icon", "command"));
    auto values = installtest::readEntry("Ordered App");
    installtest::deleteEntry("Ordered App");
    ASSERT_TRUE(values);
    std::vector<std::string> names;
    for (const auto& value : *values)
        names.push_back(value.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"DisplayName", "DisplayVersion", "DisplayIcon", "Publisher", "InstallLocation",
                                        "UninstallString", "NoModify", "NoRepair", "EstimatedSize"}));
}

// An entry that cannot be written leaves the app out of the list of installed
// programs but does not fail the install; the log says why it is missing.
TEST(UninstallEntry, OneThatCannotBeWrittenIsLoggedAndTheInstallGoesOn) {
    installtest::Sandbox sandbox;
    std::string local = platform::toUtf8(platform::toPath(sandbox.programs()).parent_path());
    installtest::makeFile(local + "/Lorvex/uninstall", "a file where the key store's folder belongs");
    std::string archive = sandbox.scratch().at("downloads/app.zip");
    installtest::makeFile(archive, archivetest::ZipBuilder().file("Blocked App.exe", "v1").build());
    catalog::DesktopApp app;
    app.ID = "blocked";
    app.Name = "Blocked App";
    app.Version = "1.0";

    std::string log = sandbox.scratch().at("install.log");
    ASSERT_TRUE(common::OpenLogFile(log));
    auto record = install::installApp({}, archive, app, std::nullopt);
    common::CloseLogFile();
    ASSERT_TRUE(record) << record.error().text();
    EXPECT_EQ(installtest::readText(record->Exec), "v1");
    EXPECT_FALSE(installtest::readEntry("Blocked App"));
    EXPECT_NE(installtest::readText(log).find("Lorvex/uninstall"), std::string::npos) << installtest::readText(log);
}

} // namespace
