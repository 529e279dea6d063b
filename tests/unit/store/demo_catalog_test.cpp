// The demo catalog that the build makes: what the README's run command shows.

#include <gtest/gtest.h>

#include <set>

#include "common/platform/signature.hpp"
#include "common/version_order.hpp"
#include "store_fixture.hpp"

#ifdef LORVEX_DEMO_CATALOG

namespace {

std::string sha256Of(const std::string& path) {
    auto data = platform::readFile(platform::toPath(path));
    if (!data) return "<missing>";
    platform::Sha256 hash;
    hash.update(data->data(), data->size());
    return hash.hexDigest();
}

store::Index readCatalog(const std::string& folder) {
    auto text = platform::readFile(platform::toPath(platform::joinPath({folder, "index.json"})));
    EXPECT_TRUE(text.has_value());
    if (!text) return {};
    auto index = catalog::decodeIndex(*text);
    EXPECT_TRUE(index.has_value()) << index.error().text();
    return index ? *index : store::Index{};
}

} // namespace

TEST(DemoCatalog, OffersZipAndTarAppsThePhoneAppsAndTheProgramItself) {
    const std::string folder = LORVEX_DEMO_CATALOG;
    store::Index index = readCatalog(folder);
    ASSERT_GE(index.Desktop.size(), 4u);
    ASSERT_EQ(index.Apps.size(), 2u);

    std::set<std::string> kinds;
    bool self = false;
    for (const auto& app : index.Desktop) {
        SCOPED_TRACE(app.ID);
        const auto& file = app.Files.at("windows");
        std::string path = platform::joinPath({folder, file.File});
        auto status = platform::statusOf(platform::toPath(path));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(static_cast<std::int64_t>(status->size), file.Size);
        EXPECT_EQ(file.SHA256, sha256Of(path));
        kinds.insert(file.File.substr(file.File.rfind('.')));
        if (app.ID == "lorvex-desktop") {
            self = true;
            EXPECT_EQ(app.Version, "1.0.0");
        }
    }
    EXPECT_TRUE(self);
    EXPECT_EQ(kinds, (std::set<std::string>{".zip", ".gz"}));
    for (const auto& app : index.Apps) {
        auto status = platform::statusOf(platform::toPath(platform::joinPath({folder, app.Apk})));
        ASSERT_TRUE(status.has_value()) << app.Apk;
        EXPECT_EQ(static_cast<std::int64_t>(status->size), app.Size);
    }
}

TEST(DemoCatalog, TheOldCatalogHasAnAppThatTheDemoCatalogUpdates) {
    const std::string folder = LORVEX_DEMO_CATALOG;
    store::Index current = readCatalog(folder);
    store::Index old = readCatalog(platform::joinPath({folder, "old"}));
    ASSERT_EQ(old.Desktop.size(), 1u);
    const auto& before = old.Desktop[0];
    auto now = std::find_if(current.Desktop.begin(), current.Desktop.end(),
                            [&](const store::DesktopApp& app) { return app.ID == before.ID; });
    ASSERT_NE(now, current.Desktop.end());
    EXPECT_TRUE(common::NewerVersion(now->Version, before.Version)) << now->Version << " vs " << before.Version;
    const auto& file = before.Files.at("windows");
    EXPECT_EQ(file.SHA256, sha256Of(platform::joinPath({folder, "old", file.File})));
}

#ifdef LORVEX_DEMO_KEYS
TEST(DemoCatalog, BothCatalogsAreSignedWithTheDemoKeyTheNewerOneLater) {
    auto keys = platform::readPublicKeys(storetest::readText(platform::joinPath({LORVEX_DEMO_KEYS, "demo.pub.pem"})));
    ASSERT_TRUE(keys) << keys.error().text();
    const std::string folder = LORVEX_DEMO_CATALOG;
    std::vector<catalog::Moment> published;
    for (const std::string& at : {platform::joinPath({folder, "old"}), folder}) {
        SCOPED_TRACE(at);
        std::string index = storetest::readText(platform::joinPath({at, "index.json"}));
        auto signature = platform::readSignature(storetest::readText(platform::joinPath({at, "index.json.sig"})));
        ASSERT_TRUE(signature);
        EXPECT_TRUE(platform::verifySignature(*keys, index, *signature));
        auto moment = catalog::publishedMoment(readCatalog(at).Published);
        ASSERT_TRUE(moment && *moment != catalog::earliest);
        published.push_back(*moment);
    }
    EXPECT_LE(published[0], published[1]) << "going from the old catalog to the new one is no replay";
}
#endif

#endif
