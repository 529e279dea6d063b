// The route table and the static files, without a network.
#include <gtest/gtest.h>

#include "common/shell/shell.hpp"
#include "common/shell/mux.hpp"

namespace common {
namespace {

// Calls the route table, the file handler and the small request and reply helpers directly, with
// no server running. Requests are built in memory, by this helper or field by field, and the
// outcome is read back from the Reply that the handler filled. For routing, Routed registers
// handlers that only record their own pattern, so a test sees both which one ran and what status
// came back. Larger sets of inputs are tables of cases, and each check prints its path to tell
// which row failed.
Request request(std::string method, std::string path) {
    Request r;
    r.method = std::move(method);
    r.path = path;
    r.target = std::move(path);
    return r;
}

// Which handler answered, by name.
struct Routed {
    Mux mux;
    std::string hit;
    // The handlers keep `this` to write hit, so a Routed must not be copied or moved. Each has its
    // own copy of its pattern as the name.
    Routed() {
        for (const char* pattern : {"GET /", "GET /api/hello", "GET /api/events", "POST /api/bye", "GET /m3/",
                                    "POST /api/install", "GET /api/state"})
            mux.Handle(pattern, [this, name = std::string(pattern)](Reply&, const Request&) { hit = name; });
    }
    Reply serve(std::string method, std::string path) {
        // Without this, a request that no handler takes would still show the name from the request
        // before it.
        hit.clear();
        Reply reply;
        mux.Serve(reply, request(std::move(method), std::move(path)));
        return reply;
    }
};

TEST(Mux, MostSpecificPatternWinsAndGetAnswersHead) {
    struct Case {
        const char* method;
        const char* path;
        const char* handler; // "" when none ran
        int status;
    } cases[] = {
        {"GET", "/", "GET /", 200},
        {"GET", "/app.js", "GET /", 200},
        {"GET", "/api/hello", "GET /api/hello", 200},
        {"HEAD", "/api/hello", "GET /api/hello", 200},
        {"HEAD", "/index.html", "GET /", 200},
        {"GET", "/m3/m3.css", "GET /m3/", 200},
        {"GET", "/m3", "GET /", 200},          // not below "/m3/"
        {"GET", "/api/hello/x", "GET /", 200}, // an exact pattern covers only itself
        {"GET", "/api/bye", "GET /", 200},     // "GET /" covers it
        {"POST", "/api/bye", "POST /api/bye", 200},
        {"POST", "/api/install", "POST /api/install", 200},
        {"POST", "/", "", 405},
        {"POST", "/index.html", "", 405},
        {"POST", "/api/state", "", 405},
        {"DELETE", "/api/bye", "", 405},
        {"PUT", "/m3/m3.js", "", 405},
    };
    Routed routed;
    for (const auto& c : cases) {
        Reply reply = routed.serve(c.method, c.path);
        EXPECT_EQ(routed.hit, c.handler) << c.method << " " << c.path;
        // The recording handlers never touch the reply, so 200 here is the status a Reply has when
        // nobody sets one.
        EXPECT_EQ(reply.Status(), c.status) << c.method << " " << c.path;
    }
}

TEST(Mux, MethodNotAllowedNamesTheMethodsThatWould) {
    Routed routed;
    EXPECT_EQ(routed.serve("POST", "/app.js").Header("Allow"), "GET, HEAD");
    // Two patterns cover this path: "GET /" gives GET and HEAD, "POST /api/bye" adds POST. For
    // "/app.js" above, only the first applies.
    EXPECT_EQ(routed.serve("PUT", "/api/bye").Header("Allow"), "GET, HEAD, POST");
}

TEST(Mux, NothingCoversAPathOutsideEveryPattern) {
    // Needs a table of its own: Routed has "GET /", which covers every path, so a wrong method
    // there gives 405 and never 404.
    Mux mux;
    mux.Handle("GET /api/", [](Reply&, const Request&) {});
    Reply reply;
    mux.Serve(reply, request("GET", "/elsewhere"));
    EXPECT_EQ(reply.Status(), 404);
}

// Names are relative, without a leading slash. The icon's first byte is not valid UTF-8 on its
// own, so it shows that bodies pass through as bytes; README has no extension and gets the
// fallback type.
const EmbeddedFile files[] = {
    {"index.html", "<!doctype html>"}, {"app.js", "run()"}, {"icon.png", "\x89PNG"}, {"sub/index.html", "sub"},
    {"sub/data.json", "{}"},           {"font.woff2", "w"}, {"README", "r"},
};

TEST(FileServer, ServesFilesWithTheirTypeAndIndexForFolders) {
    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", 200, "<!doctype html>", "text/html; charset=utf-8"},
        {"/index.html", 200, "<!doctype html>", "text/html; charset=utf-8"},
        {"/app.js", 200, "run()", "text/javascript; charset=utf-8"},
        {"/icon.png", 200, "\x89PNG", "image/png"},
        {"/sub/", 200, "sub", "text/html; charset=utf-8"},
        {"/sub/data.json", 200, "{}", "application/json"},
        {"/font.woff2", 200, "w", "font/woff2"},
        {"/README", 200, "r", "application/octet-stream"},
        {"/missing.css", 404, nullptr, nullptr},
        {"/sub", 404, nullptr, nullptr},
        {"/../index.html", 404, nullptr, nullptr},
        {"//index.html", 404, nullptr, nullptr},
    };
    // A folder is answered only with its closing slash, so "/sub" is a 404 and not a redirect.
    // Paths are not tidied either: "/../index.html" and "//index.html" must not reach index.html.
    Handler serve = FileServer(files);
    for (const auto& c : cases) {
        Reply reply;
        serve(reply, request("GET", c.path));
        EXPECT_EQ(reply.Status(), c.status) << c.path;
        // Rows for a 404 hold null here, and a string must not be compared with a null pointer.
        if (c.body) {
            EXPECT_EQ(reply.Body(), c.body) << c.path;
            EXPECT_EQ(reply.Header("Content-Type"), c.type) << c.path;
        }
    }
}

TEST(FileServer, CutsThePrefixOfItsRoute) {
    Handler serve = FileServer(files, "/m3/");
    Reply reply;
    // The request still carries the full path; cutting "/m3/" leaves "app.js", the name in the
    // table.
    serve(reply, request("GET", "/m3/app.js"));
    EXPECT_EQ(reply.Body(), "run()");
}

TEST(NoCache, MarksTheReplyAndRunsTheHandler) {
    bool ran = false;
    Handler wrapped = noCache([&](Reply& reply, const Request&) {
        ran = true;
        reply.Write("x");
    });
    Reply reply;
    wrapped(reply, request("GET", "/"));
    EXPECT_TRUE(ran);
    EXPECT_EQ(reply.Header("cache-control"), "no-store");
}

TEST(RequestParts, QueryValuesAndHeadersAreLookedUpLikeTheWebDoes) {
    Request r;
    r.query = "a=1&t=ab%2Fc+d&t=second&empty=&flag";
    r.headers = {{"X-Token", "abc"}, {"x-token", "later"}};
    // The first of the two t values wins, with %2F decoded to a slash and the plus sign to a
    // space.
    EXPECT_EQ(r.Query("t"), "ab/c d");
    EXPECT_EQ(r.Query("a"), "1");
    EXPECT_EQ(r.Query("empty"), "");
    // A missing key and an empty one both give "", so a caller cannot tell them apart.
    EXPECT_EQ(r.Query("missing"), "");
    EXPECT_EQ(r.Header("x-TOKEN"), "abc");
    EXPECT_EQ(r.Header("Host"), "");
}

TEST(ReplyHelpers, JsonAndFailWriteOneLineOfJson) {
    Reply ok;
    JSON(ok, R"({"a":1})");
    EXPECT_EQ(ok.Status(), 200);
    EXPECT_EQ(ok.Header("Content-Type"), "application/json");
    EXPECT_EQ(ok.Body(), "{\"a\":1}\n");

    Reply failed;
    Fail(failed, 400, "Can't <do> \"that\"");
    EXPECT_EQ(failed.Status(), 400);
    EXPECT_EQ(failed.Header("Content-Type"), "application/json");
    EXPECT_EQ(failed.Body(), "{\"error\":\"Can't \\u003cdo\\u003e \\\"that\\\"\"}\n");
}

TEST(ReplyHelpers, BodyTakesTheFirstJsonValueOfTheFirstMebibyte) {
    auto body = [](std::string text) {
        Request r;
        r.body = std::move(text);
        return Body(r);
    };
    EXPECT_EQ(body(R"({"id":"x"} trailing {"no":1})").value(), R"({"id":"x"})");
    // The result runs from the start of the body to the end of the value, so leading spaces stay
    // and only what follows is cut.
    EXPECT_EQ(body("  [1,2]garbage").value(), "  [1,2]");
    EXPECT_EQ(body("42").value(), "42");
    EXPECT_FALSE(body(""));
    EXPECT_FALSE(body("{\"id\":"));
    EXPECT_FALSE(body("nope"));

    // A value that ends exactly at the limit passes; one byte more is cut.
    std::string fits = "\"" + std::string((1 << 20) - 2, 'a') + "\"";
    ASSERT_EQ(fits.size(), 1u << 20);
    EXPECT_TRUE(body(fits));
    std::string cut = "\"" + std::string((1 << 20) - 1, 'a') + "\"";
    EXPECT_FALSE(body(cut));
}

} // namespace
} // namespace common
