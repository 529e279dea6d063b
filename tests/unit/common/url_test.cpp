// Web addresses: resolution against a base, the split that a connection is
// made from, and the origin rule that every request and redirect keeps.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/url.hpp"

namespace url = common::url;

TEST(Url, ResolvedAddressesNeverHideAnotherHost) {
    // A parser that ends the host only at "/" reads "HOST:PORT?" in front of
    // "@" as a user name: the resolved text always has a "/" after the host.
    const std::string base = "http://127.0.0.1:8000/cat/";
    struct Case {
        const char* address;
        std::optional<std::string> want; // nullopt: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:8000?@127.0.0.1:9000/x", "http://127.0.0.1:8000/?@127.0.0.1:9000/x"},
        {"http://127.0.0.1:8000#@127.0.0.1:9000/x", "http://127.0.0.1:8000/#@127.0.0.1:9000/x"},
        {"//127.0.0.1:8000?@127.0.0.1:9000/x", "http://127.0.0.1:8000/?@127.0.0.1:9000/x"},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000/"},
        {"?q", "http://127.0.0.1:8000/cat/?q"},
        {"http://user@127.0.0.1:8000/x", std::nullopt},
        {"http://127.0.0.1:8000@127.0.0.1:8000/x", std::nullopt},
        {"//:@127.0.0.1:8000/x", std::nullopt},
        {"http://@127.0.0.1:8000/x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = url::resolve(base, c.address);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.address;
            EXPECT_EQ(*got, *c.want) << c.address;
        } else {
            EXPECT_FALSE(got.has_value()) << c.address << " gave " << *got;
        }
    }
    // A base with a user name resolves nothing, not even an empty address.
    EXPECT_FALSE(url::resolve("http://me@127.0.0.1:8000/", "x.zip").has_value());
    EXPECT_FALSE(url::resolve("http://me@127.0.0.1:8000/", "").has_value());
    // An empty path and a query with nothing between: "/" goes in.
    EXPECT_EQ(url::resolve("http://h:1?x", "").value_or(""), "http://h:1/?x");
}

TEST(Url, SplitsWhatAConnectionNeeds) {
    struct Case {
        const char* address;
        const char* scheme; // nullptr: refused
        const char* host = "";
        int port = 0;
        const char* target = "";
    };
    const Case cases[] = {
        {"http://127.0.0.1:8000/a/b.zip?x=1#frag", "http", "127.0.0.1", 8000, "/a/b.zip?x=1"},
        {"https://apps.example.com", "https", "apps.example.com", 443, "/"},
        {"HTTP://Apps.Example.com:/x?", "http", "Apps.Example.com", 80, "/x?"},
        {"http://h?@other:9/x", "http", "h", 80, "/?@other:9/x"},
        {"http://[::1]:8080/x", "http", "[::1]", 8080, "/x"},
        {"http://u:p@h/x", nullptr},
        {"http://@h/x", nullptr},
        {"ftp://h/x", nullptr},
        {"http:///x", nullptr},
        {"http://h:0/x", nullptr},
        {"http://h:65536/x", nullptr},
        {"http://a%2Fb/x", nullptr},
        {"http://a,b/x", nullptr},
        {"http://[v1.x]/", nullptr},
        {"/x", nullptr},
    };
    for (const auto& c : cases) {
        auto got = url::split(c.address);
        if (c.scheme == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.address;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().text();
        EXPECT_EQ(got->scheme, c.scheme) << c.address;
        EXPECT_EQ(got->host, c.host) << c.address;
        EXPECT_EQ(got->port, c.port) << c.address;
        EXPECT_EQ(got->target(), c.target) << c.address;
    }
}

TEST(Url, TheOriginIsSchemeHostAndPortAsWritten) {
    const char* base = "https://apps.example.com:8443/cat/";
    struct Case {
        const char* address;
        bool same;
    };
    const Case cases[] = {
        {"https://apps.example.com:8443/other/x.zip?y", true},
        {"https://apps.example.com:8443", true},
        {"http://apps.example.com:8443/x", false}, // https never gives way to http
        {"https://apps.example.com:8444/x", false},
        {"https://apps.example.com/x", false},
        {"https://APPS.example.com:8443/x", false},
        {"HTTPS://apps.example.com:8443/x", false},
        {"https://other.example.com:8443/x", false},
        {"https:apps.example.com:8443/x", false},
        {"/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url::sameOrigin(base, c.address), c.same) << c.address;
    EXPECT_FALSE(url::sameOrigin("http:x", "http:x"));
}

TEST(Url, PercentDecodingLeavesBadEscapesAsTheyAre) {
    EXPECT_EQ(url::percentDecode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(url::percentDecode("a+b%2B", true), "a b+");
    EXPECT_EQ(url::percentDecode("a+b"), "a+b");
}
