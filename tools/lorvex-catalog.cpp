// lorvex-catalog: for people who publish a catalog.
//
//   lorvex-catalog build FOLDER [SOURCE] [--sign PRIVATE.pem]
//       Reads the catalog source (default FOLDER/catalog.json: index.json
//       without "size" and "sha256"; file addresses are paths inside FOLDER),
//       fills both from the archives and phone packages in FOLDER, and writes
//       FOLDER/index.json with the paths percent-encoded as URLs and the time
//       of the build as "published", and beside it index.json.gz, the same
//       bytes compressed, for servers that send such a file as it is. FOLDER
//       is then ready to publish on any static web server. With --sign, also
//       signs it as `sign` does.
//   lorvex-catalog sign FOLDER PRIVATE.pem
//       Writes FOLDER/index.json.sig: the DER ECDSA signature with SHA-256 of
//       the exact bytes of FOLDER/index.json, as
//       `openssl dgst -sha256 -sign PRIVATE.pem -out index.json.sig index.json`
//       writes it.
//   lorvex-catalog keygen PRIVATE.pem PUBLIC.pem
//       Makes an ECDSA P-256 key pair: the private key as PKCS#8 PEM (mode
//       0600), the public key as SubjectPublicKeyInfo PEM, the form that the
//       build setting LORVEX_CATALOG_KEYS reads. Never replaces a file.
//   lorvex-catalog serve FOLDER [--port N]
//       Serves FOLDER over HTTP on 127.0.0.1 (port 0: one the system picks)
//       and prints "serving FOLDER at http://127.0.0.1:PORT/" once listening.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <zlib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/shell/mux.hpp"
#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/signature.hpp"
#include "common/platform/system.hpp"
#include "common/url.hpp"
#include "lorvex-desktop/catalog/catalog.hpp"

namespace {

using catalog::DesktopApp;
using catalog::FileInfo;
using catalog::Index;
using catalog::PhoneApp;
using common::Result;

// ---- build ----

// A file address that names a file inside the folder: relative, no "..",
// no scheme, query or fragment.
bool isLocalPath(std::string_view address) {
    if (address.empty() || address.front() == '/' || address.front() == '\\') return false;
    if (address.find_first_of(":?#\\") != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= address.size()) {
        std::size_t end = address.find('/', start);
        if (end == std::string_view::npos) end = address.size();
        std::string_view part = address.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// A path inside the folder written as a URL path: every byte but letters,
// digits, "-._~" and "/" percent-encoded, so that "My App 1.0.zip" or a
// non-ASCII name reaches the web server as the file of that name ("+" and
// "%" too, which some servers would read otherwise).
std::string urlPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain)
            out += c;
        else
            common::url::appendEscape(out, byte);
    }
    return out;
}

// Versions are compared by their runs of digits: one without any cannot be
// ordered, and blanks or control characters are typing mistakes.
bool isGoodVersion(std::string_view version) {
    bool digit = false;
    for (char c : version) {
        if (c >= '0' && c <= '9') digit = true;
        bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '-' || c == '+' || c == '_';
        if (!allowed) return false;
    }
    return digit;
}

struct Measured {
    std::int64_t size = 0;
    std::string sha256;
};

Result<Measured> measure(const std::string& folder, const std::string& address, const std::string& what) {
    if (!isLocalPath(address)) {
        return common::fail(what + ": \"" + address + "\" is not a path inside the catalog folder");
    }
    std::string path = platform::joinPath({folder, address});
    auto file = platform::File::open(platform::toPath(path), platform::File::Mode::read);
    if (!file) return common::fail(what + ": the file " + address + " is missing from " + folder);
    platform::Sha256 hash;
    Measured measured;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        auto got = TRY(file->read(buffer.data(), buffer.size()));
        if (got == 0) break;
        hash.update(buffer.data(), got);
        measured.size += static_cast<std::int64_t>(got);
    }
    measured.sha256 = hash.hexDigest();
    return measured;
}

std::string encodeIndex(const Index& index) {
    common::json::Writer out(common::json::Writer::Style::indented);
    out.beginObject();
    if (!index.Published.empty()) out.field("published", index.Published);
    out.key("desktop").beginArray();
    for (const DesktopApp& app : index.Desktop) {
        out.beginObject();
        catalog::writeDesktopFields(out, app);
        out.key("files").beginObject();
        for (const auto& [platform, file] : app.Files) {
            out.key(platform).beginObject();
            out.field("file", file.File);
            out.field("size", file.Size);
            out.field("sha256", file.SHA256);
            if (!file.Exec.empty()) out.field("exec", file.Exec);
            out.endObject();
        }
        out.endObject();
        out.endObject();
    }
    out.endArray();
    out.key("apps").beginArray();
    for (const PhoneApp& app : index.Apps) {
        out.beginObject();
        catalog::writePhoneFields(out, app);
        out.endObject();
    }
    out.endArray();
    out.endObject();
    std::string text = out.take();
    text += '\n';
    return text;
}

// `text` as one gzip member that a web server can send as it is to a client
// that takes gzip. The same text always gives the same bytes: the header
// holds no time and no name.
Result<std::string> gzipped(std::string_view text) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return common::fail("zlib would not start");
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) return common::fail("zlib could not finish");
    return out;
}

// The current time in RFC 3339 form, UTC, to the second.
std::string utcNow() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto day = std::chrono::floor<std::chrono::days>(now);
    std::chrono::year_month_day date(day);
    std::chrono::hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return text;
}

Result<> build(const std::string& folder, const std::string& sourcePath) {
    auto source = platform::readFile(platform::toPath(sourcePath));
    if (!source) return common::fail("cannot read the catalog source " + sourcePath + ": " + source.error().text());
    // The store skips an entry whose id it would not trust; the publisher
    // hears of it here instead.
    std::vector<std::string> skipped;
    auto decoded = catalog::decodeIndex(*source, &skipped);
    if (!decoded) return common::fail(sourcePath + ": " + decoded.error().text());
    if (!skipped.empty()) return common::fail(sourcePath + ": " + skipped.front());
    Index index = std::move(*decoded);
    // A store that holds a catalog refuses one published before it, so that
    // an old catalog cannot be served again to bring back old versions.
    index.Published = utcNow();

    std::set<std::string> seen;
    for (DesktopApp& app : index.Desktop) {
        if (!seen.insert(app.ID).second) return common::fail("the id " + app.ID + " is used twice");
        if (app.Name.empty()) return common::fail(app.ID + ": the name is empty");
        if (!isGoodVersion(app.Version)) {
            return common::fail(app.ID + ": bad version \"" + app.Version +
                                "\" (use numbers separated by dots, such as 1.4.2)");
        }
        if (app.Files.empty()) return common::fail(app.ID + ": no files");
        for (auto& [platform, file] : app.Files) {
            auto measured = TRY(measure(folder, file.File, app.ID + " (" + platform + ")"));
            file.Size = measured.size;
            file.SHA256 = measured.sha256;
            file.File = urlPath(file.File);
        }
        if (!app.Icon.empty() && isLocalPath(app.Icon)) {
            TRY(measure(folder, app.Icon, app.ID + " icon"));
            app.Icon = urlPath(app.Icon);
        }
    }
    std::set<std::string> phoneSeen;
    for (PhoneApp& app : index.Apps) {
        if (!phoneSeen.insert(app.ID).second) return common::fail("the phone app id " + app.ID + " is used twice");
        auto measured = TRY(measure(folder, app.Apk, app.ID + " package"));
        app.Size = measured.size;
        app.Apk = urlPath(app.Apk);
        if (!app.Icon.empty() && isLocalPath(app.Icon)) {
            TRY(measure(folder, app.Icon, app.ID + " icon"));
            app.Icon = urlPath(app.Icon);
        }
    }

    std::string text = encodeIndex(index);
    std::string out = platform::joinPath({folder, "index.json"});
    std::string packed = out + ".gz";
    auto compressed = gzipped(text);
    if (!compressed) return common::fail("cannot compress " + out + ": " + compressed.error().text());
    auto written = platform::replaceFile(platform::toPath(packed), *compressed, 0644);
    if (!written) return common::fail("cannot write " + packed + ": " + written.error().text());
    written = platform::replaceFile(platform::toPath(out), text, 0644);
    if (!written) return common::fail("cannot write " + out + ": " + written.error().text());
    std::printf("wrote %s: %zu desktop apps, %zu phone apps\n", out.c_str(), index.Desktop.size(), index.Apps.size());
    return {};
}

// ---- keys and signatures ----

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<std::string> pemOf(int (*write)(BIO*, EVP_PKEY*), EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), BIO_free);
    if (!memory || write(memory.get(), key) != 1) return common::fail("cannot encode the key");
    char* data = nullptr;
    long size = BIO_get_mem_data(memory.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

int writePrivate(BIO* out, EVP_PKEY* key) {
    // PKCS#8, unencrypted: the form `openssl genpkey` writes.
    return PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
}

int writePublic(BIO* out, EVP_PKEY* key) { return PEM_write_bio_PUBKEY(out, key); }

Result<> keygen(const std::string& privatePath, const std::string& publicPath) {
    for (const std::string& path : {privatePath, publicPath})
        if (platform::exists(platform::toPath(path)))
            return common::fail(path + " exists already: keygen never replaces a key file");
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) return common::fail("cannot make a P-256 key");
    std::string privatePem = TRY(pemOf(writePrivate, key.get()));
    std::string publicPem = TRY(pemOf(writePublic, key.get()));
    if (auto written = platform::replaceFile(platform::toPath(privatePath), privatePem, 0600); !written)
        return common::fail("cannot write " + privatePath + ": " + written.error().text());
    if (auto written = platform::replaceFile(platform::toPath(publicPath), publicPem, 0644); !written)
        return common::fail("cannot write " + publicPath + ": " + written.error().text());
    std::printf("wrote %s (private: keep it secret) and %s (public: build it into Lorvex)\n", privatePath.c_str(),
                publicPath.c_str());
    return {};
}

Result<Key> readPrivateKey(const std::string& path) {
    auto text = platform::readFile(platform::toPath(path), 64 * 1024);
    if (!text) return common::fail("cannot read the private key " + path + ": " + text.error().text());
    std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())),
                                                     BIO_free);
    Key key(memory ? PEM_read_bio_PrivateKey(memory.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key)
        return common::fail(path + " holds no private key in PEM form (an encrypted one must be decrypted first)");
    char group[64] = {};
    std::size_t length = 0;
    if (!EVP_PKEY_is_a(key.get(), "EC") || EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1 ||
        std::string_view(group, length) != "prime256v1")
        return common::fail(path + " is not an ECDSA P-256 key (make one with lorvex-catalog keygen)");
    return key;
}

Result<> sign(const std::string& folder, const std::string& privatePath) {
    std::string indexPath = platform::joinPath({folder, "index.json"});
    auto text = platform::readFile(platform::toPath(indexPath), 8 * 1024 * 1024 + 1);
    if (!text) return common::fail("cannot read " + indexPath + ": " + text.error().text());
    if (text->size() > 8 * 1024 * 1024) return common::fail(indexPath + " is larger than 8 MiB, which Lorvex refuses");
    // Sign only what a store would take.
    auto decoded = catalog::decodeIndex(*text);
    if (!decoded) return common::fail(indexPath + ": " + decoded.error().text());
    if (!catalog::publishedMoment(decoded->Published))
        return common::fail(indexPath + ": \"published\" is not an RFC 3339 time such as 2026-03-02T10:00:00Z");
    if (decoded->Published.empty()) {
        std::fprintf(stderr,
                     "lorvex-catalog: note: %s has no \"published\" time, so a store that already holds a "
                     "published catalog refuses it\n",
                     indexPath.c_str());
    }

    Key key = TRY(readPrivateKey(privatePath));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(128, '\0');
    std::size_t size = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(text->data()), text->size()) != 1)
        return common::fail("cannot sign " + indexPath);
    signature.resize(size);

    std::string out = indexPath + ".sig";
    auto written = platform::replaceFile(platform::toPath(out), signature, 0644);
    if (!written) return common::fail("cannot write " + out + ": " + written.error().text());
    std::printf("wrote %s\n", out.c_str());
    return {};
}

// ---- serve ----

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The file a request path names inside `folder`, or "" when it names none:
// no "..", no hidden names, no folders.
std::string fileFor(const std::string& folder, std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    std::string decoded = common::url::percentDecode(path);
    if (decoded.empty() || decoded.front() != '/') return {};
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return {};
    std::string relative = decoded.substr(1);
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string_view part = std::string_view(relative).substr(start, end - start);
        if (part.empty() || part.front() == '.') return {};
        start = end + 1;
    }
    std::string file = platform::joinPath({folder, relative});
    auto status = platform::statusOf(platform::toPath(file));
    if (!status || status->type != platform::FileType::regular) return {};
    return file;
}

void serveConnection(tcp::socket socket, const std::string& folder) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::empty_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) break;
        bool head = request.method() == http::verb::head;
        std::string file = (request.method() == http::verb::get || head) ? fileFor(folder, request.target()) : "";
        bool keepAlive = request.keep_alive();
        if (file.empty()) {
            bool allowed = request.method() == http::verb::get || head;
            http::response<http::string_body> reply{
                allowed ? http::status::not_found : http::status::method_not_allowed, request.version()};
            reply.set(http::field::content_type, "text/plain; charset=utf-8");
            if (!allowed) reply.set(http::field::allow, "GET, HEAD");
            reply.body() = allowed ? "not found\n" : "method not allowed\n";
            reply.keep_alive(keepAlive);
            reply.prepare_payload();
            http::write(socket, reply, ec);
        } else {
            http::file_body::value_type body;
            body.open(file.c_str(), beast::file_mode::scan, ec);
            if (ec) break;
            auto size = body.size();
            http::response<http::file_body> reply{std::piecewise_construct, std::make_tuple(std::move(body)),
                                                  std::make_tuple(http::status::ok, request.version())};
            reply.set(http::field::content_type, common::contentType(file));
            reply.set(http::field::cache_control, "no-cache");
            reply.set(http::field::access_control_allow_origin, "*");
            reply.content_length(size);
            reply.keep_alive(keepAlive);
            if (head) {
                http::response_serializer<http::file_body> serializer(reply);
                http::write_header(socket, serializer, ec);
            } else {
                http::write(socket, reply, ec);
            }
        }
        if (ec || !keepAlive) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

Result<> serve(const std::string& folder, unsigned short port) {
    auto status = platform::statusOf(platform::toPath(folder));
    if (!status || status->type != platform::FileType::directory) return common::fail(folder + " is not a folder");
    asio::io_context io;
    tcp::acceptor acceptor(io);
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return common::fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    std::printf("serving %s at http://127.0.0.1:%u/\n", folder.c_str(), acceptor.local_endpoint().port());
    std::fflush(stdout);
    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) continue;
        std::thread(serveConnection, std::move(socket), folder).detach();
    }
}

int usage() {
    std::fputs("usage: lorvex-catalog build FOLDER [SOURCE] [--sign PRIVATE.pem]\n"
               "       lorvex-catalog sign FOLDER PRIVATE.pem\n"
               "       lorvex-catalog keygen PRIVATE.pem PUBLIC.pem\n"
               "       lorvex-catalog serve FOLDER [--port N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    Result<> done;
    if (args[0] == "build" && args.size() >= 2) {
        std::string key;
        if (args.size() >= 4 && args[args.size() - 2] == "--sign") {
            key = args.back();
            args.resize(args.size() - 2);
        }
        if (args.size() > 3) return usage();
        std::string source = args.size() == 3 ? args[2] : platform::joinPath({args[1], "catalog.json"});
        // The key is read first: a build that cannot be signed writes nothing.
        if (!key.empty()) {
            if (auto readable = readPrivateKey(key); !readable) {
                std::fprintf(stderr, "lorvex-catalog: %s\n", readable.error().text().c_str());
                return 1;
            }
        }
        done = build(args[1], source);
        if (done && !key.empty()) done = sign(args[1], key);
    } else if (args[0] == "sign" && args.size() == 3) {
        done = sign(args[1], args[2]);
    } else if (args[0] == "keygen" && args.size() == 3) {
        done = keygen(args[1], args[2]);
    } else if (args[0] == "serve" && (args.size() == 2 || args.size() == 4)) {
        unsigned long port = 0;
        if (args.size() == 4) {
            if (args[2] != "--port") return usage();
            try {
                port = std::stoul(args[3]);
            } catch (...) {
                return usage();
            }
            if (port > 65535) return usage();
        }
        std::signal(SIGPIPE, SIG_IGN);
        done = serve(args[1], static_cast<unsigned short>(port));
    } else {
        return usage();
    }
    if (!done) {
        std::fprintf(stderr, "lorvex-catalog: %s\n", done.error().text().c_str());
        return 1;
    }
    return 0;
}
