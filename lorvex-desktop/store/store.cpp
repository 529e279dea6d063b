// The Store: making it, fetching the catalog, resolving catalog addresses,
// the installed records and the program's own update trigger.

#include "store.hpp"

#include "common/shell/shell.hpp"
#include "common/json.hpp"
#include "common/json_read.hpp"
#include "common/log.hpp"
#include "common/platform/filelock.hpp"
#include "common/platform/files.hpp"
#include "common/platform/http_client.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/signature.hpp"
#include "common/platform/system.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/programs_dir.hpp"
#include "common/version_order.hpp"
#include "install/install.hpp"
#include "install/ownership.hpp"

#ifndef LORVEX_DEFAULT_BASE
#error "LORVEX_DEFAULT_BASE (the built-in catalog base URL) must be set by the build"
#endif

namespace store {

namespace {

std::string filePath(const std::string& dir, std::string_view name) { return platform::joinPath({dir, name}); }

// The body of the last catalog fetched, and what names its version to the server.
constexpr std::string_view cacheFile = "index-cache.json";
constexpr std::string_view validatorsFile = "index-cache-validators.json";
constexpr std::string_view cacheSignatureFile = "index-cache.json.sig";

} // namespace

std::string defaultBase() { return LORVEX_DEFAULT_BASE; }

Store::Store(std::string baseText, Settings settings)
    : base(std::move(baseText)), dir(settings.dir), settings_(std::move(settings)) {}

Store::~Store() = default;

Result<std::unique_ptr<Store>> openStore(Settings settings) {
    std::string text = settings.base;
    if (text.empty() || text.back() != '/') text += '/';
    if (!common::url::split(text)) {
        return common::fail("Lorvex can't use the app server address \"" + text +
                            "\": it must be an http or https URL without a user name (check LORVEX_BASE).");
    }
    std::unique_ptr<Store> store(new Store(std::move(text), std::move(settings)));
    if (auto data = platform::readFile(platform::toPath(filePath(store->dir, "installed.json")))) {
        if (auto records = catalog::decodeInstalled(*data)) store->installed = std::move(*records);
    }
    // Apps whose records were lost (installed.json deleted, or Lorvex
    // removed and installed again) stay Lorvex's own.
    std::lock_guard lock(store->mu);
    for (auto& [id, record] : install::recordsFromEntries(store->installed)) {
        common::Log("took back the record of " + id + " from its uninstall entry");
        store->commitRecordLocked(id, record);
    }
    return store;
}

Result<std::unique_ptr<Store>> newStore(std::string_view programVersion, std::string_view catalogKeys,
                                        const std::vector<std::string>& arguments) {
    Settings settings;
    settings.arguments = arguments;
    if (!catalogKeys.empty()) {
        auto keys = platform::readPublicKeys(catalogKeys);
        if (!keys)
            return common::fail("The catalog keys built into Lorvex can't be read: " + keys.error().text() + ".");
        settings.catalogKeys = std::move(*keys);
    }
    settings.base = platform::env("LORVEX_BASE");
    if (settings.base.empty()) settings.base = defaultBase();
    settings.dir = common::ConfigDir("Lorvex");
    TRY(common::CheckOwnFolder("Lorvex", settings.dir));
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
    auto resolved = common::url::resolve(base, address);
    if (!resolved || !common::url::sameOrigin(base, *resolved)) return common::fail(badAddress);
    return resolved;
}

Result<Store::CatalogReply> Store::getCatalog(const Validators& known) const {
    platform::HttpRequest request;
    request.url = base + "index.json";
    request.timeout = settings_.fetchTimeout;
    request.stallTimeout = settings_.stallTimeout;
    request.origin = base;
    request.decompress = true;
    // A cache on the way asks the origin first, which answers a copy that is
    // still current with a 304 of a few hundred bytes.
    request.headers.push_back({"Cache-Control", "no-cache"});
    if (!known.etag.empty()) request.headers.push_back({"If-None-Match", known.etag});
    if (!known.lastModified.empty()) request.headers.push_back({"If-Modified-Since", known.lastModified});

    // One byte past the limit tells a body that is too long from one that fits.
    auto got = TRY(platform::httpGet(request, catalogLimit + 1));
    CatalogReply reply;
    if (got.response.status == 304 && !known.empty()) {
        reply.notModified = true;
        return reply;
    }
    if (got.response.status != 200) return common::fail("server said " + got.response.statusText);
    if (got.body.size() > catalogLimit) return common::fail("the app list is larger than 8 MiB");
    reply.body = std::move(got.body);
    reply.validators = {got.response.header("ETag"), got.response.header("Last-Modified")};
    return reply;
}

namespace {

// A validator goes back to the server as a header value: one line of
// printable text, or nothing.
std::string usable(std::string_view value) {
    if (value.size() > 1024) return {};
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return {};
    return std::string(value);
}

} // namespace

Store::Validators Store::cachedValidators() const {
    Validators validators;
    auto text = platform::readFile(platform::toPath(filePath(dir, validatorsFile)), 4096);
    if (!text) return validators;
    auto value = common::json::parse(*text);
    if (!value) return validators;
    std::string etag;
    std::string lastModified;
    auto read =
        common::json::readObject(*value, [&](std::string_view key, const common::json::value& item) -> Result<> {
            if (common::json::keyIs(key, "etag")) return common::json::read(item, etag);
            if (common::json::keyIs(key, "lastModified")) return common::json::read(item, lastModified);
            return {};
        });
    if (read) validators = {usable(etag), usable(lastModified)};
    return validators;
}

std::optional<Index> Store::readCache() const {
    auto cached = platform::readFile(platform::toPath(filePath(dir, cacheFile)), catalogLimit);
    if (!cached) return std::nullopt;
    if (!settings_.catalogKeys.empty()) {
        auto signature = platform::readFile(platform::toPath(filePath(dir, cacheSignatureFile)), signatureLimit);
        Result<> verified = signature ? verifyCatalog(*cached, *signature) : common::fail("it has no signature");
        if (!verified) {
            common::Log("index: the saved app list was not loaded: " + verified.error().text());
            return std::nullopt;
        }
    }
    auto decoded = catalog::decodeIndex(*cached);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

catalog::Moment Store::cachePublished() {
    std::call_once(cacheRead_, [this] {
        if (auto cached = readCache())
            cachePublished_ = catalog::publishedMoment(cached->Published).value_or(catalog::earliest);
    });
    return cachePublished_;
}

void Store::saveCacheLocked(std::string_view body, std::string_view signature, const Validators& validators) {
    // The validators go first and come back last: a crash in between leaves
    // a copy that no request claims to hold. The signature goes before the
    // copy: a copy whose signature could not be written fails its check.
    auto validatorsPath = platform::toPath(filePath(dir, validatorsFile));
    (void)platform::removeFile(validatorsPath);
    if (!settings_.catalogKeys.empty() &&
        !platform::replaceFile(platform::toPath(filePath(dir, cacheSignatureFile)), signature, 0600))
        return;
    if (!platform::replaceFile(platform::toPath(filePath(dir, cacheFile)), body, 0600)) return;
    if (validators.empty()) return;
    common::json::Writer out;
    out.beginObject().field("etag", validators.etag).field("lastModified", validators.lastModified).endObject();
    (void)platform::replaceFile(validatorsPath, out.text(), 0600);
}

Result<std::string> Store::fetchSignature() const {
    platform::HttpRequest request;
    request.url = base + "index.json.sig";
    request.timeout = settings_.fetchTimeout;
    request.stallTimeout = settings_.stallTimeout;
    request.origin = base;
    request.headers.push_back({"Cache-Control", "no-cache"});
    auto got = platform::httpGet(request, signatureLimit + 1);
    if (!got) return common::fail("its signature could not be fetched: " + got.error().text());
    if (got->response.status != 200)
        return common::fail("it has no signature (index.json.sig: server said " + got->response.statusText + ")");
    return std::move(got->body);
}

Result<> Store::verifyCatalog(std::string_view body, std::string_view signature) const {
    auto parsed = platform::readSignature(signature);
    if (!parsed) return common::fail("its signature is malformed: " + parsed.error().text());
    if (!platform::verifySignature(settings_.catalogKeys, body, *parsed))
        return common::fail("its signature was not made from these bytes by a trusted key");
    return {};
}

Result<> Store::fetch() {
    const bool signedOnly = !settings_.catalogKeys.empty();
    // The request is conditional on the version in use; before one is, on
    // the cached copy's, which a 304 then brings into use.
    std::optional<Validators> inUse;
    {
        std::lock_guard lock(mu);
        inUse = indexValidators;
    }
    const Validators known = inUse ? *inUse : cachedValidators();

    // The network part runs without the lock. An empty result: the catalog in
    // use is current.
    std::string body;
    std::string signature;
    std::string distrust; // why a catalog that came was not taken (for the log)
    Validators validators;
    std::vector<std::string> skipped;
    Result<std::optional<Index>> fresh = [&]() -> Result<std::optional<Index>> {
        CatalogReply got = TRY(getCatalog(known));
        if (got.notModified && !inUse) {
            // The saved copy is checked as it is read, with its own signature.
            if (auto cached = readCache()) {
                validators = known;
                return std::optional<Index>(std::move(*cached));
            }
            // The copy the server vouches for is gone or spoilt: the whole catalog, then.
            got = TRY(getCatalog({}));
        }
        if (got.notModified) return std::optional<Index>();
        body = std::move(got.body);
        validators = {usable(got.validators.etag), usable(got.validators.lastModified)};
        // Nothing of the body is read before its signature is checked.
        if (signedOnly) {
            auto fetched = fetchSignature();
            if (fetched) signature = std::move(*fetched);
            Result<> verified = fetched ? verifyCatalog(body, signature) : std::unexpected(fetched.error());
            if (!verified) {
                distrust = verified.error().text();
                return common::fail(untrustedCatalog);
            }
        }
        return std::optional<Index>(TRY(catalog::decodeIndex(body, &skipped)));
    }();
    for (const std::string& line : skipped)
        common::Log("index: " + line);
    // A replayed older catalog must not bring back what a newer one replaced,
    // also across restarts: the cache the process started with counts too.
    std::optional<catalog::Moment> freshMoment;
    catalog::Moment cacheMoment = catalog::earliest;
    if (fresh && *fresh && signedOnly) {
        freshMoment = catalog::publishedMoment((*fresh)->Published);
        if (!body.empty()) cacheMoment = cachePublished();
    }

    std::lock_guard lock(mu);
    if (fresh && *fresh && signedOnly && !body.empty()) {
        catalog::Moment current = std::max(published, cacheMoment);
        const std::string& stamp = (*fresh)->Published;
        if (!freshMoment) {
            distrust = "its \"published\" time \"" + common::printable(stamp, 40) + "\" is not an RFC 3339 time";
            fresh = common::fail(untrustedCatalog);
        } else if (*freshMoment < current) {
            distrust = stamp.empty() ? "it has no \"published\" time, so it may be older than the one in use"
                                     : "it was published at \"" + common::printable(stamp, 40) +
                                           "\", before the one in use: an old app list cannot replace a newer one";
            fresh = common::fail(untrustedCatalog);
        }
    }
    if (!fresh) {
        common::Log("index: " + (distrust.empty() ? fresh.error().text() : "the app list was not taken: " + distrust));
        online = false;
        warning = distrust.empty() ? "" : untrustedCatalog;
        if (!loaded) {
            if (auto cached = readCache()) {
                published = catalog::publishedMoment(cached->Published).value_or(catalog::earliest);
                index = std::move(*cached);
                indexValidators = known;
                loaded = true;
            }
        }
        return std::unexpected(fresh.error());
    }

    if (*fresh) {
        if (freshMoment)
            published = *freshMoment;
        else if (signedOnly)
            published = catalog::publishedMoment((*fresh)->Published).value_or(catalog::earliest);
        index = std::move(**fresh);
        indexValidators = validators;
        loaded = true;
        // A 304 leaves the cached copy as it is.
        if (!body.empty()) saveCacheLocked(body, signature, validators);
    }
    online = true;
    warning.clear();
    fetchedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());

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

void Store::commitRecordLocked(const std::string& id, const std::optional<Installed>& record) {
    // Another copy of the program (the command line's "--remove", a second
    // store) may have changed installed.json since this one read it: under
    // the file lock, re-read it, change only this id, and write it back, so
    // that no copy undoes another's change. A file that is gone or unreadable
    // is written afresh from memory.
    platform::Path file = platform::toPath(filePath(dir, "installed.json"));
    auto held = platform::FileLock::acquire(platform::toPath(filePath(dir, "installed.lock")));
    if (!held) common::Log("installed.json: " + held.error().text());
    std::map<std::string, Installed> records = installed;
    if (auto data = platform::readFile(file)) {
        if (auto decoded = catalog::decodeInstalled(*data)) records = std::move(*decoded);
    }
    if (record)
        records[id] = *record;
    else
        records.erase(id);
    // replaceFile goes through installed.json.tmp; when writing that fails,
    // installed.json keeps its previous contents and the change lives in memory.
    if (auto written = platform::replaceFile(file, catalog::encodeInstalled(records), 0600); !written)
        common::Log("installed.json: " + written.error().text());
    installed = std::move(records);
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
    if (base.empty()) return ""; // no folder of the user's own: a shared one is no substitute
    return platform::joinPath({base, "Lorvex", "downloads"});
}

void Store::recover() {
    // Nothing is downloading yet: whatever lies in the private downloads
    // folder is a crashed job's.
    platform::Path downloads = platform::toPath(downloadsFolder());
    if (auto entries = platform::listDirectory(downloads)) {
        for (const auto& entry : *entries)
            if (entry.type == platform::FileType::regular)
                (void)platform::removeFile(downloads / platform::toPath(entry.name));
    }

    // A crash in the middle of a swap or a removal leaves an app's folder
    // under one of its other names; only folders with Lorvex's note are
    // touched. An app that exists only as NAME.old goes back to NAME.
    std::string programs = platform::toUtf8(platform::toPath(common::ProgramsDir("x")).parent_path());
    auto entries = platform::listDirectory(platform::toPath(programs));
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.type != platform::FileType::directory) continue;
        std::string_view name = entry.name;
        std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) continue;
        std::string_view suffix = name.substr(dot);
        if (suffix != ".old" && suffix != ".new" && suffix != ".remove") continue;
        std::string folder = platform::joinPath({programs, name});
        if (!install::folderOwner(folder)) continue;
        std::string app = platform::joinPath({programs, name.substr(0, dot)});
        if (suffix == ".old" && !platform::exists(platform::toPath(app))) {
            if (platform::renamePath(platform::toPath(folder), platform::toPath(app)))
                common::Log("put back " + common::printable(app) + ", which an interrupted update had moved aside");
            continue;
        }
        (void)platform::removeAll(platform::toPath(folder));
    }
}

Result<std::string> Store::programPath() const {
    if (!settings_.program.empty()) return settings_.program;
    return platform::toUtf8(TRY(platform::executablePath()));
}

} // namespace store
