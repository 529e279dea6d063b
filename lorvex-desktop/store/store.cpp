// The Store: making it, fetching the catalog, resolving catalog addresses,
// the installed records and the program's own update trigger.

#include "store.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>

#include "common/app.hpp"
#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/http_client.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "common/util.hpp"

#ifndef LORVEX_DEFAULT_BASE
#error "LORVEX_DEFAULT_BASE (the built-in catalog base URL) must be set by the build"
#endif

namespace store {

namespace {

namespace urls = boost::urls;

bool isWebScheme(std::string_view scheme) {
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    std::string s = lower(scheme);
    return s == "http" || s == "https";
}

std::string filePath(const std::string& dir, std::string_view name) { return platform::joinPath({dir, name}); }

// ---- Catalog addresses ----

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Bytes that may not stand in a URL's path, query or fragment; a browser
// sends most of them percent-encoded, and the rest would not parse.
bool mustEscape(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

// Length of the scheme at the start of `text` ("https" of "https://..."), or
// 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !isAlpha(text[0])) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return i;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

// A catalog address read as a browser reads a URL, written so that an RFC 3986
// parser takes it: hand-written catalogs hold names like "My App 1.0.zip" or
// "icons/é.png". Blanks and control characters around it go, and tabs and
// line breaks anywhere; "\" before the query is "/"; what may not stand in a
// path, query or fragment (blanks, non-ASCII bytes, a "%" that starts no
// escape...) is percent-encoded. The scheme and the authority are left as
// written: whatever is wrong there still fails to parse.
std::string readAddress(std::string_view address) {
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20)
        address.remove_prefix(1);
    while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20)
        address.remove_suffix(1);
    std::string text;
    for (char c : address)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    std::size_t pathEnd = std::min(text.find_first_of("?#"), text.size());
    for (std::size_t i = 0; i < pathEnd; ++i)
        if (text[i] == '\\') text[i] = '/';

    std::size_t scheme = schemeLength(text);
    std::size_t at = scheme > 0 ? scheme + 1 : 0;
    std::string out;
    if (text.compare(at, 2, "//") == 0) {
        at = std::min(text.find_first_of("/?#", at + 2), text.size());
    } else if (scheme == 0 && text.find(':') < std::min(text.find('/'), pathEnd)) {
        // "./" keeps a first segment with ":" from reading as a scheme.
        out = "./";
    }
    out.append(text, 0, at);
    bool inFragment = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '#' && !inFragment) {
            inFragment = true;
            out += '#';
        } else if (c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            out += '%';
        } else if (c == '%' || c == '#' || mustEscape(c)) {
            appendEscaped(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Percent-escapes in their normal form (RFC 3986, 6.2.2): upper-case digits,
// and the characters that never need escaping ("%2E" is ".") written plainly,
// so that an escaped dot segment is removed like a plain one.
std::string normalEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            out += text[i];
            continue;
        }
        auto byte = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved)
            out += static_cast<char>(byte);
        else
            appendEscaped(out, byte);
        i += 2;
    }
    return out;
}

// RFC 3986, 5.2.4: ".." never climbs above the root, so "/../../x" is "/x".
std::string removeDotSegments(std::string_view input) {
    std::string output;
    auto dropLastSegment = [&output] {
        std::size_t cut = output.rfind('/');
        output.erase(cut == std::string::npos ? 0 : cut);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            std::size_t end = input.find('/', 1);
            if (end == std::string_view::npos) end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986, 5.2.2 (strict): the target of `reference` against `base`.
// Boost.URL's own resolve is not used: it keeps ".." that would climb above
// the root ("https://host/../x") and decodes "%2F" into a separator.
std::string resolveReference(const urls::url_view& base, const urls::url_view& reference) {
    const urls::url_view& top = reference.has_scheme() || reference.has_authority() ? reference : base;
    std::string path;
    const urls::url_view* query = &reference;
    if (&top == &reference) {
        path = reference.encoded_path();
    } else if (reference.encoded_path().empty()) {
        path = base.encoded_path();
        if (!reference.has_query()) query = &base;
    } else if (reference.encoded_path().starts_with('/')) {
        path = reference.encoded_path();
    } else {
        std::string_view folder = base.encoded_path();
        folder = folder.substr(0, folder.rfind('/') + 1); // npos + 1 is 0
        if (base.has_authority() && folder.empty()) folder = "/";
        path = std::string(folder) + std::string(reference.encoded_path());
    }

    std::string out(reference.has_scheme() ? reference.scheme() : base.scheme());
    out += ':';
    if (top.has_authority()) {
        out += "//";
        out += top.encoded_authority();
    }
    out += removeDotSegments(normalEscapes(path));
    if (query->has_query()) {
        out += '?';
        out += normalEscapes(query->encoded_query());
    }
    if (reference.has_fragment()) {
        out += '#';
        out += normalEscapes(reference.encoded_fragment());
    }
    return out;
}

} // namespace

std::string defaultBase() { return LORVEX_DEFAULT_BASE; }

Store::Store(std::string baseText, Settings settings)
    : base(std::move(baseText)), dir(settings.dir), settings_(std::move(settings)) {}

Store::~Store() {
    {
        std::lock_guard lock(stopMu_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    if (refresher_.joinable()) refresher_.join();
    // Nothing cancels a job: the store waits for the running ones. No new job
    // can start now, since the refresher has ended and no request comes in.
    std::unique_lock lock(mu);
    jobsIdle_.wait(lock, [this] { return jobThreads_ == 0; });
}

Result<std::unique_ptr<Store>> openStore(Settings settings) {
    std::string text = settings.base;
    if (text.empty() || text.back() != '/') text += '/';
    auto parsed = urls::parse_uri(text);
    if (!parsed || !isWebScheme(parsed->scheme()) || !parsed->has_authority() || parsed->encoded_host().empty()) {
        return common::fail("Lorvex can't use the app server address \"" + text +
                            "\": it must be an http or https URL (check LORVEX_BASE).");
    }
    std::unique_ptr<Store> store(new Store(std::move(text), std::move(settings)));
    if (auto data = platform::readFile(platform::toPath(filePath(store->dir, "installed.json")))) {
        if (auto records = catalog::decodeInstalled(*data)) store->installed = std::move(*records);
    }
    return store;
}

Result<std::unique_ptr<Store>> newStore(std::string_view programVersion, const std::vector<std::string>& arguments) {
    Settings settings;
    settings.arguments = arguments;
    settings.base = platform::env("LORVEX_BASE");
    if (settings.base.empty()) settings.base = defaultBase();
    settings.dir = common::ConfigDir("Lorvex");
    settings.version = std::string(programVersion);
    // The path is taken now: once a self-update has moved the running file
    // aside, the system may report the ".old" name for it.
    if (auto program = platform::executablePath()) settings.program = platform::toUtf8(*program);
    std::string program = settings.program;
    auto store = TRY(openStore(std::move(settings)));
    // A self-update leaves the previous program beside the new one.
    if (!program.empty()) (void)platform::removeFile(platform::toPath(program + ".old"));
    return store;
}

Result<std::string> Store::resolve(std::string_view address) const {
    auto root = urls::parse_uri(base);
    std::string text = readAddress(address);
    auto reference = urls::parse_uri_reference(text);
    if (!root || !reference) return common::fail(badAddress);
    // After an authority only "/", "?", "#" or the end may follow; the parser
    // would take "host:443x/y" as port 443 and path "x/y".
    std::string_view path = reference->encoded_path();
    if (reference->has_authority() && !path.empty() && path.front() != '/') return common::fail(badAddress);

    std::string resolved = resolveReference(*root, *reference);
    auto result = urls::parse_uri(resolved);
    if (!result || result->scheme() != root->scheme() ||
        result->encoded_host_and_port() != root->encoded_host_and_port()) {
        return common::fail(badAddress);
    }
    return resolved;
}

Result<> Store::fetch() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string url = base + "index.json?ts=" + std::to_string(now.time_since_epoch().count());

    // The network part runs without the lock.
    std::string body;
    std::vector<std::string> skipped;
    Result<Index> fresh = [&]() -> Result<Index> {
        // One byte past the limit tells a body that is too long from one that fits.
        auto got = TRY(platform::httpGet(url, settings_.fetchTimeout, catalogLimit + 1));
        if (got.response.status != 200) return common::fail("server said " + got.response.statusText);
        if (got.body.size() > catalogLimit) return common::fail("the app list is larger than 8 MiB");
        body = std::move(got.body);
        return catalog::decodeIndex(body, &skipped);
    }();
    for (const std::string& line : skipped)
        common::Log("index: " + line);

    std::lock_guard lock(mu);
    if (!fresh) {
        common::Log("index: " + fresh.error().text());
        online = false;
        if (!loaded) {
            if (auto cached = platform::readFile(platform::toPath(filePath(dir, "index-cache.json")))) {
                if (auto index_ = catalog::decodeIndex(*cached)) {
                    index = std::move(*index_);
                    loaded = true;
                }
            }
        }
        return std::unexpected(fresh.error());
    }

    index = std::move(*fresh);
    loaded = true;
    online = true;
    fetchedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    (void)platform::replaceFile(platform::toPath(filePath(dir, "index-cache.json")), body, 0600);

    for (const DesktopApp& entry : index.Desktop) {
        if (entry.ID != selfID) continue;
        if (!common::NewerVersion(entry.Version, settings_.version)) continue;
        if (selfReady == entry.Version) continue;
        if (auto job = jobs.find(selfID); job != jobs.end() && !job->second->finished()) continue;
        auto file = entry.Files.find(platformKey);
        if (file == entry.Files.end()) continue;
        launchLocked(entry, file->second);
    }
    return {};
}

void Store::saveInstalledLocked() {
    // replaceFile goes through installed.json.tmp; when writing that fails,
    // installed.json keeps its previous contents and the change lives in memory.
    (void)platform::replaceFile(platform::toPath(filePath(dir, "installed.json")), catalog::encodeInstalled(installed),
                                0600);
}

std::optional<Installed> Store::record(std::string_view id) {
    std::lock_guard lock(mu);
    auto found = installed.find(std::string(id));
    if (found == installed.end()) return std::nullopt;
    return found->second;
}

std::string Store::downloadsFolder() const {
    if (!settings_.downloads.empty()) return settings_.downloads;
    std::string base = platform::localCacheBase();
    if (base.empty()) base = platform::toUtf8(platform::tempDirectory());
    return platform::joinPath({base, "Lorvex", "downloads"});
}

Result<std::string> Store::programPath() const {
    if (!settings_.program.empty()) return settings_.program;
    return platform::toUtf8(TRY(platform::executablePath()));
}

} // namespace store
