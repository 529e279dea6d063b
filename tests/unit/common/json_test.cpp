/*
 * Checks the JSON writer's exact output, the reader's filling of structs, and what both do with
 * text that is not well-formed UTF-8. Writer tests compare whole strings, so spacing, escapes and
 * key order all count. Reader tests hand json::decode a Thing or a Flags, whose read overload
 * passes a callback to readObject and picks the member for each key. The tests on bad bytes go
 * through parse, parseFirst and the catalog decoders, and expect U+FFFD where the bytes were. Each
 * test builds its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/json.hpp"
#include "common/json_read.hpp"
#include "lorvex-desktop/catalog/catalog.hpp"

using namespace common;

TEST(JsonWriter, CompactEscapesMarkupCharacters) {
    json::Writer w;
    w.beginObject()
        .field("a", "<b>&\"\\\n\x01")
        .field("n", std::int64_t{-9223372036854775807LL - 1})
        .key("l")
        .null()
        .key("e")
        .beginArray()
        .endArray()
        .endObject();
    EXPECT_EQ(w.text(), R"({"a":"\u003cb\u003e\u0026\"\\\n\u0001","n":-9223372036854775808,"l":null,"e":[]})");
}

TEST(JsonWriter, IndentedUsesOneBlankPerLevel) {
    json::Writer w(json::Writer::Style::indented);
    w.beginObject()
        .key("x")
        .beginObject()
        .field("name", "A")
        .field("v", "1")
        .endObject()
        .key("y")
        .beginObject()
        .endObject()
        .endObject();
    // An empty object stays "{}" on one line, while a filled one puts each member on its own line.
    EXPECT_EQ(w.text(), "{\n \"x\": {\n  \"name\": \"A\",\n  \"v\": \"1\"\n },\n \"y\": {}\n}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(json::quote("a\xff"
                          "b"),
              "\"a\\ufffdb\"");
    EXPECT_EQ(json::quote("Caf\xc3\xa9"), "\"Caf\xc3\xa9\"");
}

namespace {
struct Thing {
    std::string name;
    std::int64_t size = 0;
    std::vector<std::string> tags;
};
// An unknown key returns success, which is what makes it ignored. An error from a member's read is
// passed back and fails the decode.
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
    // 9223372036854775807 is the largest int64. Going through a double would round it up by one,
    // so this also shows that integers are read exactly.
    ASSERT_TRUE(json::decode(R"({"NAME":"x","Size":9223372036854775807,"other":[1,2],"tags":["a"]})", t));
    EXPECT_EQ(t.name, "x");
    EXPECT_EQ(t.size, 9223372036854775807LL);
    EXPECT_EQ(t.tags, std::vector<std::string>{"a"});
}

TEST(JsonReader, WrongTypeFailsTheWholeDocument) {
    // 9223372036854775808 is one past the int64 range and must fail rather than wrap. The object
    // followed by x would fit Thing by itself; the text after it is what makes decode refuse it.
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
    // Text after the value is ignored, but the value itself must be complete. Here the string and
    // the object are never closed.
    EXPECT_FALSE(json::parseFirst(R"({"id":"a)"));
}

TEST(JsonWriter, EscapesLineSeparatorsForScripts) {
    // The bytes e2 80 a8 and e2 80 a9 are U+2028 and U+2029, which JSON allows raw but which ended
    // a string literal in older JavaScript. The literal is split since b and c are hex digits too.
    EXPECT_EQ(json::quote("a\xe2\x80\xa8"
                          "b\xe2\x80\xa9"
                          "c\r\t"),
              "\"a\\u2028b\\u2029c\\r\\t\"");
}

namespace {
// The defaults make the effect of null visible: on starts true and must stay so, while tags starts
// with an entry that must go.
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
    // No value is converted to fit: 1 is not a bool and "1" is not an integer.
    for (const char* text : {R"({"on":1})", R"({"sizes":{"a":"1"}})", R"({"sizes":[1]})", "null x"}) {
        Flags g;
        EXPECT_FALSE(json::decode(text, g)) << text;
    }
}

TEST(JsonReader, DeepNestingIsAnErrorNotACrash) {
    // The brackets balance, so for parseFirst the depth is the only thing to object to. A parser
    // that recursed without a limit could run out of stack here.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Flags f;
    EXPECT_FALSE(json::decode(deep, f));
    EXPECT_FALSE(json::parseFirst(deep));
}

// A cut sequence counts once as long as its bytes could still have begun a valid character: E2 82
// before x gives one U+FFFD. A byte that cannot follow the one before it starts afresh: E0 must be
// followed by A0 to BF, so E0 80 AF gives three.
TEST(JsonReader, InvalidUtf8InStringsReadsAsOneReplacementPerMaximalSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string raw;      // between the quotes of a JSON string
        std::string expected; // the decoded text
    } cases[] = {
        {"Caf\xE9", "Caf" + fffd},                                  // Latin-1
        {"\xE9t\xE9", fffd + "t" + fffd},                           // lead bytes with no continuation
        {"\x80\xBF", fffd + fffd},                                  // lone continuations, one each
        {"\xFF\xFE\xC0\xC1\xF5", fffd + fffd + fffd + fffd + fffd}, // never valid
        {"\xE2\x82x", fffd + "x"},                                  // cut three-byte sequence: one
        {"\xF0\x9F\x98", fffd},                                     // cut four-byte sequence at the end
        {"\xF0\x9F\x98\xC3\xA9", fffd + "\xC3\xA9"},                // cut, then a good letter
        {"\xC0\xAF", fffd + fffd},                                  // overlong "/"
        {"\xE0\x80\xAF", fffd + fffd + fffd},                       // overlong, three bytes
        {"\xED\xA0\x80", fffd + fffd + fffd},                       // encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},            // above U+10FFFF
        {"long ascii run before \xE9", "long ascii run before " + fffd},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + fffd},
    };
    for (const auto& c : cases) {
        std::string text = "\"" + c.raw + "\"";
        auto whole = json::parse(text);
        ASSERT_TRUE(whole) << text << ": " << whole.error().text();
        EXPECT_EQ(std::string(whole->get_string()), c.expected) << text;
        // parseFirst gets the same text with a tail, so both entry points must repair strings
        // alike.
        auto first = json::parseFirst(text + " and more");
        ASSERT_TRUE(first) << text;
        EXPECT_EQ(std::string(first->get_string()), c.expected) << text;
    }
    // Outside a string a stray byte is still no JSON.
    EXPECT_FALSE(json::parse("[1]\xE9"));
    EXPECT_FALSE(json::parse("\xE9[1]"));
}

TEST(JsonReader, CatalogCacheAndRecordsSurviveAStrayLatin1Byte) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Raw strings would keep "\xE9" as text; these bytes must be real.
    auto index = catalog::decodeIndex("{\"desktop\":[{\"id\":\"cafe\",\"name\":\"Caf\xE9\","
                                      "\"description\":\"Caf\xE9 au lait\","
                                      "\"files\":{\"windows\":{\"file\":\"files/caf\xE9.zip\",\"size\":1}}}],"
                                      "\"apps\":[{\"id\":\"p\",\"name\":\"\xFFP\"}]}");
    ASSERT_TRUE(index) << index.error().text();
    ASSERT_EQ(index->Desktop.size(), 1u);
    EXPECT_EQ(index->Desktop[0].Name, "Caf" + fffd);
    EXPECT_EQ(index->Desktop[0].Description, "Caf" + fffd + " au lait");
    EXPECT_EQ(index->Desktop[0].Files.at("windows").File, "files/caf" + fffd + ".zip");
    EXPECT_EQ(index->Apps.at(0).Name, fffd + "P");

    // Keys are repaired like values, so the record is found under the repaired name. The four
    // backslashes are two in the JSON text and one in the decoded Dir.
    auto records = catalog::decodeInstalled("{\"caf\xE9\": {\"name\": \"Caf\xE9\", \"dir\": \"C:\\\\Caf\xE9\"}}");
    ASSERT_TRUE(records) << records.error().text();
    ASSERT_EQ(records->count("caf" + fffd), 1u);
    EXPECT_EQ(records->at("caf" + fffd).Name, "Caf" + fffd);
    EXPECT_EQ(records->at("caf" + fffd).Dir, "C:\\Caf" + fffd);

    // What was read writes back as well-formed UTF-8.
    EXPECT_EQ(catalog::encodeInstalled(*records).find('\xE9'), std::string::npos);
}

TEST(JsonReader, WellFormedTextIsLeftAlone) {
    // An empty result means there was nothing to replace. A U+FFFD already in the text is valid
    // and does not count as a repair.
    EXPECT_FALSE(json::replaceInvalidUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
    EXPECT_EQ(json::replaceInvalidUtf8("a\xE9"
                                       "b")
                  .value_or(""),
              "a\xEF\xBF\xBD"
              "b");
}
