// Catalog addresses against the base: RFC 3986 resolution, then the same
// scheme and host (port included) as the base, compared byte for byte.

#include <gtest/gtest.h>

#include "store_fixture.hpp"

TEST(Resolve, KeepsAddressesOnTheBasesSchemeAndHost) {
    storetest::TempDir dir;
    auto store = storetest::makeStore("https://apps.example.com:8443/catalog/v1", dir.path());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->base, "https://apps.example.com:8443/catalog/v1/");

    struct Case {
        const char* address;
        const char* want; // nullptr: refused
    };
    const Case cases[] = {
        {"files/app.zip", "https://apps.example.com:8443/catalog/v1/files/app.zip"},
        {"../shared/icon.png", "https://apps.example.com:8443/catalog/shared/icon.png"},
        {"/root/app.zip", "https://apps.example.com:8443/root/app.zip"},
        {"https://apps.example.com:8443/elsewhere/a.zip", "https://apps.example.com:8443/elsewhere/a.zip"},
        {"app.zip?x=1#part", "https://apps.example.com:8443/catalog/v1/app.zip?x=1#part"},
        {"", "https://apps.example.com:8443/catalog/v1/"},
        {"//other.example.com/app.zip", nullptr},
        {"https://other.example.com:8443/app.zip", nullptr},
        {"http://apps.example.com:8443/app.zip", nullptr},
        {"https://apps.example.com/app.zip", nullptr},
        {"https://apps.example.com:443/app.zip", nullptr},
        {"https://APPS.example.com:8443/app.zip", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"has space.zip", nullptr},
        {"http://[bad", nullptr},
    };
    for (const auto& c : cases) {
        auto got = store->resolve(c.address);
        if (c.want == nullptr) {
            ASSERT_FALSE(got.has_value()) << c.address << " gave " << *got;
            EXPECT_EQ(got.error().text(), "bad file address in the app list");
        } else {
            ASSERT_TRUE(got.has_value()) << c.address;
            EXPECT_EQ(*got, c.want) << c.address;
        }
    }
}

TEST(Resolve, TheBaseMustBeAWebAddress) {
    storetest::TempDir dir;
    for (const char* base : {"not a url", "apps.example.com/catalog", "file:///srv/catalog/", "https:///nohost/"}) {
        store::Settings settings;
        settings.base = base;
        settings.dir = dir.path();
        auto made = store::openStore(settings);
        ASSERT_FALSE(made.has_value()) << base;
        EXPECT_NE(made.error().text().find("http or https"), std::string::npos);
    }
}

TEST(Resolve, NewStoreTakesTheBaseFromTheEnvironment) {
    storetest::TempDir dir;
    storetest::EnvVar config("AppData", dir.path());
    {
        storetest::EnvVar base("LORVEX_BASE", "http://127.0.0.1:9/demo");
        auto store = store::newStore("1.0.0");
        ASSERT_TRUE(store.has_value()) << store.error().text();
        EXPECT_EQ((*store)->base, "http://127.0.0.1:9/demo/");
    }
    {
        storetest::EnvVar base("LORVEX_BASE", "");
        auto store = store::newStore("1.0.0");
        ASSERT_TRUE(store.has_value()) << store.error().text();
        std::string builtIn = store::defaultBase();
        if (builtIn.back() != '/') builtIn += '/';
        EXPECT_EQ((*store)->base, builtIn);
        EXPECT_EQ(builtIn.rfind("https://", 0), 0u);
    }
}
