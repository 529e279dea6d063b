// lorvex-catalog: building index.json from a catalog source, making keys and
// signing it as the openssl command does, and serving a folder that the
// store then fetches from (the tool runs only on Linux).

#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "common/platform/http_client.hpp"
#include "common/platform/process.hpp"
#include "lorvex-desktop/catalog/catalog.hpp"
#include "store_fixture.hpp"

#ifdef LORVEX_CATALOG_TOOL

extern char** environ;

namespace {

using storetest::TempDir;
using storetest::writeText;

platform::RunOutput runTool(const std::vector<std::string>& arguments) {
    auto ran = platform::runCaptured(LORVEX_CATALOG_TOOL, arguments, platform::systemFolder());
    EXPECT_TRUE(ran.has_value());
    return ran ? *ran : platform::RunOutput{"", -1};
}

// A catalog folder with two archives and one phone package.
void makeFolder(const TempDir& dir, const std::string& source) {
    ASSERT_TRUE(platform::createDirectories(platform::toPath(dir.file("files"))));
    writeText(dir.file("files/a.zip"), "PK archive a");
    writeText(dir.file("files/b.tar.gz"), std::string(70000, 'b'));
    writeText(dir.file("files/p.apk"), "apk!");
    writeText(dir.file("catalog.json"), source);
}

const std::string goodSource = R"({
  "desktop": [
    {"id": "a", "name": "A", "version": "1.0", "description": "First",
     "files": {"windows": {"file": "files/a.zip", "exec": "bin/A.exe"}}},
    {"id": "b", "name": "B", "version": "2.3.1-beta", "changes": "New",
     "files": {"windows": {"file": "files/b.tar.gz", "size": 1, "sha256": "stale"}}}
  ],
  "apps": [{"id": "p", "name": "P", "versionName": "1", "apk": "files/p.apk"}]
})";

// `lorvex-catalog serve` as a child process, stopped when the object goes.
class Served {
  public:
    explicit Served(const std::string& folder) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::string tool = LORVEX_CATALOG_TOOL;
        std::vector<std::string> args = {tool, "serve", folder};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        FILE* out = fdopen(pipeEnds[0], "r");
        char line[512] = {};
        if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
            std::string text(line);
            auto at = text.find(" at ");
            if (at != std::string::npos) address_ = text.substr(at + 4, text.find('\n') - at - 4);
        }
        if (out != nullptr) std::fclose(out);
    }
    ~Served() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

  private:
    pid_t pid_ = -1;
    std::string address_;
};

// The bytes of a gzip member, or "<damaged>".
std::string gunzip(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "<damaged>";
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : "<damaged>";
}

} // namespace

TEST(CatalogTool, BuildFillsSizesAndChecksumsAndTheStoreFetchesTheServedFolder) {
    TempDir dir;
    makeFolder(dir, goodSource);
    auto built = runTool({"build", dir.path()});
    ASSERT_EQ(built.exitCode, 0) << built.output;

    auto index = catalog::decodeIndex(storetest::readText(dir.file("index.json")));
    ASSERT_TRUE(index.has_value()) << index.error().text();
    ASSERT_EQ(index->Desktop.size(), 2u);
    const auto& a = index->Desktop[0].Files.at("windows");
    EXPECT_EQ(a.Size, 12);
    platform::Sha256 hash;
    hash.update("PK archive a", 12);
    EXPECT_EQ(a.SHA256, hash.hexDigest());
    EXPECT_EQ(a.Exec, "bin/A.exe");
    EXPECT_EQ(index->Desktop[1].Files.at("windows").Size, 70000);
    EXPECT_EQ(index->Desktop[1].Files.at("windows").SHA256.size(), 64u);
    EXPECT_EQ(index->Desktop[1].Changes, "New");
    EXPECT_EQ(index->Apps.at(0).Size, 4);

    // Beside it, the same bytes compressed, with no time in the header: the
    // same catalog always makes the same file.
    std::string packed = storetest::readText(dir.file("index.json.gz"));
    ASSERT_GT(packed.size(), 10u);
    EXPECT_EQ(packed.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(gunzip(packed), storetest::readText(dir.file("index.json")));

    Served served(dir.path());
    ASSERT_FALSE(served.address().empty());
    EXPECT_EQ(served.address().rfind("http://127.0.0.1:", 0), 0u) << served.address();
    TempDir config;
    auto shop = storetest::makeStore(served.address(), config.path());
    ASSERT_TRUE(shop);
    auto fetched = shop->fetch();
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
    EXPECT_EQ(storetest::readText(config.file("index-cache.json")), storetest::readText(dir.file("index.json")));

    auto archive = platform::httpGet(*shop->resolve("files/b.tar.gz"), std::chrono::seconds(20));
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->body, std::string(70000, 'b'));
    for (const char* path :
         {"catalog.json/", "files/%2e%2e/catalog.json", "%2e%2e/%2e%2e/etc/passwd", "missing.zip", "files/"}) {
        auto refused = platform::httpGet(served.address() + path, std::chrono::seconds(20));
        ASSERT_TRUE(refused.has_value()) << path;
        EXPECT_EQ(refused->response.status, 404) << path;
    }
}

TEST(CatalogTool, BuildWritesFileNamesAsAddressesThatTheStoreFetches) {
    TempDir dir;
    ASSERT_TRUE(platform::createDirectories(platform::toPath(dir.file("files"))));
    ASSERT_TRUE(platform::createDirectories(platform::toPath(dir.file("icons"))));
    const std::pair<std::string, std::string> files[] = {
        {"files/My App 1.0.zip", "spaced"},
        {"files/100% sure+.zip", "percent"},
        {"icons/\xC3\xA9t\xC3\xA9.png", "icon"},
        {"files/p 1.apk", "apk"},
    };
    for (const auto& [name, content] : files)
        writeText(dir.file(name), content);
    writeText(
        dir.file("catalog.json"),
        "{\"desktop\": [{\"id\": \"a\", \"name\": \"A\", \"version\": \"1\", \"icon\": \"icons/\xC3\xA9t\xC3\xA9.png\","
        " \"files\": {\"windows\": {\"file\": \"files/My App 1.0.zip\"}, \"other\": {\"file\": \"files/100% "
        "sure+.zip\"}}}],"
        " \"apps\": [{\"id\": \"p\", \"name\": \"P\", \"apk\": \"files/p 1.apk\", \"icon\": "
        "\"https://cdn.example.com/p i.png\"}]}");
    auto built = runTool({"build", dir.path()});
    ASSERT_EQ(built.exitCode, 0) << built.output;

    auto index = catalog::decodeIndex(storetest::readText(dir.file("index.json")));
    ASSERT_TRUE(index.has_value()) << index.error().text();
    const auto& app = index->Desktop.at(0);
    EXPECT_EQ(app.Files.at("windows").File, "files/My%20App%201.0.zip");
    EXPECT_EQ(app.Files.at("windows").Size, 6);
    EXPECT_EQ(app.Files.at("other").File, "files/100%25%20sure%2B.zip");
    EXPECT_EQ(app.Icon, "icons/%C3%A9t%C3%A9.png");
    EXPECT_EQ(index->Apps.at(0).Apk, "files/p%201.apk");
    EXPECT_EQ(index->Apps.at(0).Icon, "https://cdn.example.com/p i.png"); // not a path in the folder: as written

    Served served(dir.path());
    ASSERT_FALSE(served.address().empty());
    TempDir config;
    auto shop = storetest::makeStore(served.address(), config.path());
    ASSERT_TRUE(shop);
    const std::pair<std::string, std::string> fetched[] = {
        {app.Files.at("windows").File, "spaced"},
        {app.Files.at("other").File, "percent"},
        {app.Icon, "icon"},
        {index->Apps.at(0).Apk, "apk"},
    };
    for (const auto& [address, content] : fetched) {
        auto url = shop->resolve(address);
        ASSERT_TRUE(url.has_value()) << address;
        auto got = platform::httpGet(*url, std::chrono::seconds(20));
        ASSERT_TRUE(got.has_value()) << *url;
        EXPECT_EQ(got->response.status, 200) << *url;
        EXPECT_EQ(got->body, content) << *url;
    }
}

TEST(CatalogTool, BuildRefusesBrokenSourcesWithAClearMessage) {
    struct Case {
        const char* name;
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        {"missing archive",
         R"({"desktop": [{"id": "a", "name": "A", "version": "1", "files": {"windows": {"file": "files/nope.zip"}}}]})",
         "a (windows): the file files/nope.zip is missing from"},
        {"duplicate id",
         R"({"desktop": [{"id": "a", "name": "A", "version": "1", "files": {"windows": {"file": "files/a.zip"}}},)"
         R"( {"id": "a", "name": "A2", "version": "2", "files": {"windows": {"file": "files/a.zip"}}}]})",
         "the id a is used twice"},
        {"bad version",
         R"({"desktop": [{"id": "a", "name": "A", "version": "latest", "files": {"windows": {"file": "files/a.zip"}}}]})",
         "a: bad version \"latest\""},
        {"path outside the folder",
         R"({"desktop": [{"id": "a", "name": "A", "version": "1", "files": {"windows": {"file": "../a.zip"}}}]})",
         "is not a path inside the catalog folder"},
        {"wrong type", R"({"desktop": [{"id": "a", "version": 1}]})", "cannot read number as string"},
        {"id that reads as an option",
         R"({"desktop": [{"id": "--uninstall", "name": "A", "version": "1", "files": {"windows": {"file": "files/a.zip"}}}]})",
         "the app \"--uninstall\" was left out: an id may hold only letters, digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeFolder(dir, c.source);
        auto built = runTool({"build", dir.path()});
        EXPECT_EQ(built.exitCode, 1);
        EXPECT_NE(built.output.find(c.message), std::string::npos) << built.output;
        EXPECT_FALSE(platform::exists(platform::toPath(dir.file("index.json"))));
    }
}

namespace {

platform::RunOutput openssl(const std::vector<std::string>& arguments) {
    auto ran = platform::runCaptured(LORVEX_OPENSSL, arguments, platform::systemFolder());
    EXPECT_TRUE(ran.has_value());
    return ran ? *ran : platform::RunOutput{"", -1};
}

std::vector<platform::PublicKey> keysOf(const std::string& path) {
    auto keys = platform::readPublicKeys(storetest::readText(path));
    EXPECT_TRUE(keys) << (keys ? "" : keys.error().text());
    return keys ? *keys : std::vector<platform::PublicKey>{};
}

} // namespace

TEST(CatalogTool, KeysAndSignaturesWorkWithOpensslAndTheStore) {
    TempDir keys;
    std::string privateKey = keys.file("publisher.pem"), publicKey = keys.file("publisher.pub.pem");
    auto made = runTool({"keygen", privateKey, publicKey});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct stat info {};
    ASSERT_EQ(::stat(privateKey.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the publisher reads the private key";
    EXPECT_EQ(storetest::readText(privateKey).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << "PKCS#8";
    EXPECT_EQ(keysOf(publicKey).size(), 1u);
    // The key is openssl's: its public half is the one keygen wrote.
    auto derived = openssl({"pkey", "-in", privateKey, "-pubout"});
    EXPECT_EQ(derived.output, storetest::readText(publicKey));

    std::string before = storetest::readText(privateKey);
    auto again = runTool({"keygen", privateKey, keys.file("other.pub.pem")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("exists already: keygen never replaces a key file"), std::string::npos) << again.output;
    EXPECT_EQ(storetest::readText(privateKey), before);

    // build --sign: a published time and a signature that openssl verifies.
    TempDir dir;
    makeFolder(dir, goodSource);
    auto start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto built = runTool({"build", dir.path(), "--sign", privateKey});
    ASSERT_EQ(built.exitCode, 0) << built.output;
    auto index = catalog::decodeIndex(storetest::readText(dir.file("index.json")));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->Published.size(), 20u) << index->Published;
    EXPECT_EQ(index->Published.back(), 'Z');
    auto published = catalog::publishedMoment(index->Published);
    ASSERT_TRUE(published);
    EXPECT_GE(published->seconds, start.time_since_epoch().count());
    EXPECT_LE(published->seconds, start.time_since_epoch().count() + 60);
    auto verified = openssl(
        {"dgst", "-sha256", "-verify", publicKey, "-signature", dir.file("index.json.sig"), dir.file("index.json")});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

    // The store with that key takes the served catalog, and one that openssl
    // signed with the same key after a change by hand.
    Served served(dir.path());
    ASSERT_FALSE(served.address().empty());
    TempDir config;
    store::Settings settings;
    settings.base = served.address();
    settings.dir = config.path();
    settings.version = "1.0.0";
    settings.catalogKeys = keysOf(publicKey);
    auto shop = store::openStore(settings);
    ASSERT_TRUE(shop);
    auto fetched = (*shop)->fetch();
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ((*shop)->state().desktop.size(), 2u);

    std::string edited = storetest::readText(dir.file("index.json"));
    edited.replace(edited.find("\"First\""), 7, "\"Later\"");
    writeText(dir.file("index.json"), edited);
    ASSERT_FALSE((*shop)->fetch()) << "the old signature does not fit the change";
    auto resigned =
        openssl({"dgst", "-sha256", "-sign", privateKey, "-out", dir.file("index.json.sig"), dir.file("index.json")});
    ASSERT_EQ(resigned.exitCode, 0) << resigned.output;
    fetched = (*shop)->fetch();
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ((*shop)->state().desktop.at(0).app.Description, "Later");
}

TEST(CatalogTool, SignTakesAHandWrittenCatalogAndRefusesWhatAStoreWouldNot) {
    std::string keyFolder = LORVEX_TEST_KEYS;
    std::string firstKey = platform::joinPath({keyFolder, "first.pem"});
    const std::string handWritten = "{\"published\": \"2026-05-01T10:00:00+02:00\", \"desktop\": []}\n";
    {
        TempDir dir;
        writeText(dir.file("index.json"), handWritten);
        auto signedIt = runTool({"sign", dir.path(), firstKey});
        ASSERT_EQ(signedIt.exitCode, 0) << signedIt.output;
        EXPECT_EQ(storetest::readText(dir.file("index.json")), handWritten) << "signed as it is, byte for byte";
        auto signature = platform::readSignature(storetest::readText(dir.file("index.json.sig")));
        ASSERT_TRUE(signature);
        EXPECT_TRUE(platform::verifySignature(keysOf(platform::joinPath({keyFolder, "first.pub.pem"})), handWritten,
                                              *signature));
    }
    struct Case {
        const char* what;
        std::string index; // empty: none
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {"no index.json", "", {"sign", "", firstKey}, "cannot read"},
        {"not a catalog", "{\"desktop\": 3}", {"sign", "", firstKey}, "index.json: "},
        {"a published time that is no time",
         "{\"published\": \"May 1\"}",
         {"sign", "", firstKey},
         "\"published\" is not an RFC 3339 time"},
        {"a P-384 key",
         handWritten,
         {"sign", "", platform::joinPath({keyFolder, "p384.pem"})},
         "is not an ECDSA P-256 key"},
        {"a public key",
         handWritten,
         {"sign", "", platform::joinPath({keyFolder, "first.pub.pem"})},
         "holds no private key"},
        {"build with a key it cannot use",
         "",
         {"build", "", "--sign", platform::joinPath({keyFolder, "nothing.pem"})},
         "cannot read the private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        makeFolder(dir, goodSource);
        if (!c.index.empty()) writeText(dir.file("index.json"), c.index);
        std::vector<std::string> arguments = c.arguments;
        arguments[1] = dir.path();
        auto ran = runTool(arguments);
        EXPECT_EQ(ran.exitCode, 1);
        EXPECT_NE(ran.output.find(c.message), std::string::npos) << ran.output;
        EXPECT_FALSE(platform::exists(platform::toPath(dir.file("index.json.sig"))));
        if (c.index.empty()) EXPECT_FALSE(platform::exists(platform::toPath(dir.file("index.json"))));
    }
}

#endif
