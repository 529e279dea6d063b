#include <gtest/gtest.h>

#include <map>

#include "common/json.hpp"
#include "common/json_read.hpp"

using namespace common;

TEST(JsonWriter, CompactEscapesMarkupCharacters) {
    json::Writer w;
    w.beginObject().field("a", "<b>&\"\\\n\x01").field("n", std::int64_t{-9223372036854775807LL - 1}).key("l").null().key("e").beginArray().endArray().endObject();
    EXPECT_EQ(w.text(), R"({"a":"\u003cb\u003e\u0026\"\\\n\u0001","n":-9223372036854775808,"l":null,"e":[]})");
}

TEST(JsonWriter, IndentedUsesOneBlankPerLevel) {
    json::Writer w(json::Writer::Style::indented);
    w.beginObject().key("x").beginObject().field("name", "A").field("v", "1").endObject().key("y").beginObject().endObject().endObject();
    EXPECT_EQ(w.text(), "{\n \"x\": {\n  \"name\": \"A\",\n  \"v\": \"1\"\n },\n \"y\": {}\n}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(json::quote("a\xff" "b"), "\"a\\ufffdb\"");
    EXPECT_EQ(json::quote("Caf\xc3\xa9"), "\"Caf\xc3\xa9\"");
}

namespace {
struct Thing {
    std::string name;
    std::int64_t size = 0;
    std::vector<std::string> tags;
};
Result<> read(const json::value& v, Thing& t) {
    return json::readObject(v, [&](std::string_view key, const json::value& item) -> Result<> {
        if (json::keyIs(key, "name")) return json::read(item, t.name);
        if (json::keyIs(key, "size")) return json::read(item, t.size);
        if (json::keyIs(key, "tags")) return json::read(item, t.tags);
        return {};
    });
}
} // namespace

TEST(JsonReader, MatchesKeysWithoutCaseAndIgnoresUnknownOnes) {
    Thing t;
    ASSERT_TRUE(json::decode(R"({"NAME":"x","Size":9223372036854775807,"other":[1,2],"tags":["a"]})", t));
    EXPECT_EQ(t.name, "x");
    EXPECT_EQ(t.size, 9223372036854775807LL);
    EXPECT_EQ(t.tags, std::vector<std::string>{"a"});
}

TEST(JsonReader, WrongTypeFailsTheWholeDocument) {
    for (const char* text : {R"({"name":1})", R"({"size":"1"})", R"({"size":1.5})", R"({"size":9223372036854775808})",
                             R"([1])", R"({"tags":"a"})", R"({"name":"x"} x)", "{"}) {
        Thing t;
        EXPECT_FALSE(json::decode(text, t)) << text;
    }
}

TEST(JsonReader, FirstValueOnlyIgnoresWhatFollows) {
    auto v = json::parseFirst(R"({"id":"a"} trailing garbage)");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->is_object());
    EXPECT_FALSE(json::parseFirst(R"({"id":"a)"));
}

TEST(JsonWriter, EscapesLineSeparatorsForScripts) {
    EXPECT_EQ(json::quote("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\r\t"), "\"a\\u2028b\\u2029c\\r\\t\"");
}

namespace {
struct Flags {
    bool on = true;
    std::map<std::string, std::int64_t> sizes;
    std::vector<std::string> tags{"kept?"};
};
Result<> read(const json::value& v, Flags& f) {
    return json::readObject(v, [&](std::string_view key, const json::value& item) -> Result<> {
        if (json::keyIs(key, "on")) return json::read(item, f.on);
        if (json::keyIs(key, "sizes")) return json::read(item, f.sizes);
        if (json::keyIs(key, "tags")) return json::read(item, f.tags);
        return {};
    });
}
} // namespace

TEST(JsonReader, NullLeavesScalarsAndEmptiesListsAndMaps) {
    Flags f;
    ASSERT_TRUE(json::decode(R"({"on":null,"sizes":null,"tags":null})", f));
    EXPECT_TRUE(f.on);
    EXPECT_TRUE(f.sizes.empty());
    EXPECT_TRUE(f.tags.empty());
    ASSERT_TRUE(json::decode(R"({"ON":false,"Sizes":{"b":2,"a":-1}})", f));
    EXPECT_FALSE(f.on);
    EXPECT_EQ(f.sizes, (std::map<std::string, std::int64_t>{{"a", -1}, {"b", 2}}));
    for (const char* text : {R"({"on":1})", R"({"sizes":{"a":"1"}})", R"({"sizes":[1]})", "null x"}) {
        Flags g;
        EXPECT_FALSE(json::decode(text, g)) << text;
    }
}

TEST(JsonReader, DeepNestingIsAnErrorNotACrash) {
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Flags f;
    EXPECT_FALSE(json::decode(deep, f));
    EXPECT_FALSE(json::parseFirst(deep));
}
