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
        // Nothing between the host and "?" or "#" would let a client that ends
        // the host only at "/" read "host:port?" as a user name.
        {"https://apps.example.com:8443?@other.example.com/x", "https://apps.example.com:8443/?@other.example.com/x"},
        {"//apps.example.com:8443#@other.example.com/x", "https://apps.example.com:8443/#@other.example.com/x"},
        {"https://me@apps.example.com:8443/app.zip", nullptr},
        {"https://apps.example.com:8443@apps.example.com:8443/app.zip", nullptr},
        {"//other.example.com/app.zip", nullptr},
        {"https://other.example.com:8443/app.zip", nullptr},
        {"http://apps.example.com:8443/app.zip", nullptr},
        {"https://apps.example.com/app.zip", nullptr},
        {"https://apps.example.com:443/app.zip", nullptr},
        {"https://APPS.example.com:8443/app.zip", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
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

// Resolves each address against the base and compares with the expected
// text (nullptr: refused with the store's message).
void expectResolved(const store::Store& store, const char* address, const char* want) {
    auto got = store.resolve(address);
    if (want == nullptr) {
        ASSERT_FALSE(got.has_value()) << address << " gave " << *got;
        EXPECT_EQ(got.error().text(), "bad file address in the app list");
    } else {
        ASSERT_TRUE(got.has_value()) << address;
        EXPECT_EQ(*got, want) << address;
    }
}

TEST(Resolve, ReadsHandWrittenAddressesAsABrowserDoes) {
    storetest::TempDir dir;
    auto store = storetest::makeStore("https://apps.example.com:8443/catalog/v1/", dir.path());
    ASSERT_TRUE(store);
    const std::pair<const char*, const char*> cases[] = {
        {"files/My App 1.0.zip", "https://apps.example.com:8443/catalog/v1/files/My%20App%201.0.zip"},
        {"icons/\xC3\xA9.png", "https://apps.example.com:8443/catalog/v1/icons/%C3%A9.png"},
        {"icons/%C3%A9.png", "https://apps.example.com:8443/catalog/v1/icons/%C3%A9.png"},
        {"icons/%c3%a9.png", "https://apps.example.com:8443/catalog/v1/icons/%C3%A9.png"},
        {"/root/\xC3\xA9 x.zip", "https://apps.example.com:8443/root/%C3%A9%20x.zip"},
        {"https://apps.example.com:8443/a b.zip", "https://apps.example.com:8443/a%20b.zip"},
        {"100%.zip", "https://apps.example.com:8443/catalog/v1/100%25.zip"},
        {"a%2fb.zip", "https://apps.example.com:8443/catalog/v1/a%2Fb.zip"},
        {"%7Eme/%41.zip", "https://apps.example.com:8443/catalog/v1/~me/A.zip"},
        {"a{b}|c^`[1].zip", "https://apps.example.com:8443/catalog/v1/a%7Bb%7D%7Cc%5E%60%5B1%5D.zip"},
        {"a\"<b>.zip", "https://apps.example.com:8443/catalog/v1/a%22%3Cb%3E.zip"},
        {"get.zip?name=My App&q=\"1\"#part one#2",
         "https://apps.example.com:8443/catalog/v1/get.zip?name=My%20App&q=%221%22#part%20one%232"},
        {"files\\win\\app.zip", "https://apps.example.com:8443/catalog/v1/files/win/app.zip"},
        {" \tfiles/a.zip\r\n", "https://apps.example.com:8443/catalog/v1/files/a.zip"},
        {"fi\tles/a\n.zip", "https://apps.example.com:8443/catalog/v1/files/a.zip"},
        {"My App: v1.zip", "https://apps.example.com:8443/catalog/v1/My%20App:%20v1.zip"},
        {"1x:y.zip", "https://apps.example.com:8443/catalog/v1/1x:y.zip"},
        // A backslash cannot smuggle in another host: it ends the authority.
        {"https://apps.example.com:8443\\@other.example.com/x", "https://apps.example.com:8443/@other.example.com/x"},
        {"\\\\other.example.com\\app.zip", nullptr},
        {"//other.example.com/My App.zip", nullptr},
        {"https://apps.example.com:8443@other.example.com/x", nullptr},
        {"https://apps.example.com:8443 /x", nullptr},
        {"https://apps.example.com:8443x/y", nullptr},
        {"https://\xC3\xA9.example.com/x", nullptr},
        {"https:files/a.zip", nullptr},
        {"C:\\files\\a.zip", nullptr},
    };
    for (const auto& [address, want] : cases)
        expectResolved(*store, address, want);
}

TEST(Resolve, DotSegmentsNeverClimbAboveTheRoot) {
    storetest::TempDir dir;
    auto store = storetest::makeStore("https://apps.example.com:8443/catalog/v1/", dir.path());
    ASSERT_TRUE(store);
    const std::pair<const char*, const char*> cases[] = {
        {"../../../x", "https://apps.example.com:8443/x"},
        {"../../../../", "https://apps.example.com:8443/"},
        {"/../x", "https://apps.example.com:8443/x"},
        {"%2e%2e/%2E%2E/.%2e/x", "https://apps.example.com:8443/x"},
        {"https://apps.example.com:8443/a/../../b", "https://apps.example.com:8443/b"},
        {"a/./b/../c", "https://apps.example.com:8443/catalog/v1/a/c"},
        {"..", "https://apps.example.com:8443/catalog/"},
        {"x/..", "https://apps.example.com:8443/catalog/v1/"},
        {"./", "https://apps.example.com:8443/catalog/v1/"},
    };
    for (const auto& [address, want] : cases)
        expectResolved(*store, address, want);
}

TEST(Resolve, TheBaseMustBeAWebAddress) {
    storetest::TempDir dir;
    for (const char* base : {"not a url", "apps.example.com/catalog", "file:///srv/catalog/", "https:///nohost/",
                             "https://me:secret@apps.example.com/"}) {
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
        auto store = store::newStore("1.0.0", {});
        ASSERT_TRUE(store.has_value()) << store.error().text();
        EXPECT_EQ((*store)->base, "http://127.0.0.1:9/demo/");
    }
    {
        storetest::EnvVar base("LORVEX_BASE", "");
        auto store = store::newStore("1.0.0", {});
        ASSERT_TRUE(store.has_value()) << store.error().text();
        std::string builtIn = store::defaultBase();
        if (builtIn.back() != '/') builtIn += '/';
        EXPECT_EQ((*store)->base, builtIn);
        EXPECT_EQ(builtIn.rfind("https://", 0), 0u);
    }
}
