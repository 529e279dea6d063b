// The Linux stand-in for the registry keeps an entry's values in the order
// they were written, so the order shows there.

#include <gtest/gtest.h>

#include "common/winsetup.hpp"
#include "sandbox.hpp"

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

} // namespace
