// The Store: making it, fetching the catalog, resolving catalog addresses,
// the installed records and the program's own update trigger.

#include "store.hpp"

#include "common/app.hpp"
#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "common/platform/http_client.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/signature.hpp"
#include "common/platform/system.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/util.hpp"
#include "install/ownership.hpp"

#ifndef LORVEX_DEFAULT_BASE
#error "LORVEX_DEFAULT_BASE (the built-in catalog base URL) must be set by the build"
#endif

namespace store {

namespace {

std::string filePath(const std::string& dir, std::string_view name) { return platform::joinPath({dir, name}); }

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
    return store;
}

Result<std::unique_ptr<Store>> newStore(std::string_view programVersion, std::string_view catalogKeys) {
    Settings settings;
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

Result<> Store::fetch() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string query = "?ts=" + std::to_string(now.time_since_epoch().count());
    bool signedOnly = !settings_.catalogKeys.empty();

    // The network part runs without the lock.
    std::string body;
    std::string signature;
    std::string distrust; // why a catalog that came was not taken (for the log)
    std::vector<std::string> skipped;
    Result<Index> fresh = [&]() -> Result<Index> {
        // One byte past the limit tells a body that is too long from one that fits.
        platform::HttpRequest request;
        request.url = base + "index.json" + query;
        request.timeout = settings_.fetchTimeout;
        request.origin = base;
        auto got = TRY(platform::httpGet(request, catalogLimit + 1));
        if (got.response.status != 200) return common::fail("server said " + got.response.statusText);
        if (got.body.size() > catalogLimit) return common::fail("the app list is larger than 8 MiB");
        body = std::move(got.body);
        // Nothing of the body is read before its signature is checked.
        if (signedOnly) {
            auto fetched = fetchSignature(query);
            if (fetched) signature = std::move(*fetched);
            Result<> verified = fetched ? verifyCatalog(body, signature) : std::unexpected(fetched.error());
            if (!verified) {
                distrust = verified.error().text();
                return common::fail(untrustedCatalog);
            }
        }
        return catalog::decodeIndex(body, &skipped);
    }();
    for (const std::string& line : skipped)
        common::Log("index: " + line);
    // A replayed older catalog must not bring back what a newer one replaced,
    // also across restarts: the cache the process started with counts too.
    std::optional<catalog::Moment> freshMoment;
    catalog::Moment cacheMoment = catalog::earliest;
    if (fresh && signedOnly) {
        freshMoment = catalog::publishedMoment(fresh->Published);
        cacheMoment = cachePublished();
    }

    std::lock_guard lock(mu);
    if (fresh && signedOnly) {
        catalog::Moment inUse = std::max(published, cacheMoment);
        if (!freshMoment) {
            distrust =
                "its \"published\" time \"" + common::printable(fresh->Published, 40) + "\" is not an RFC 3339 time";
            fresh = common::fail(untrustedCatalog);
        } else if (*freshMoment < inUse) {
            distrust = fresh->Published.empty()
                           ? "it has no \"published\" time, so it may be older than the one in use"
                           : "it was published at \"" + common::printable(fresh->Published, 40) +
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
                loaded = true;
            }
        }
        return std::unexpected(fresh.error());
    }

    index = std::move(*fresh);
    loaded = true;
    online = true;
    warning.clear();
    if (freshMoment) published = *freshMoment;
    fetchedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The signature first: a cache whose signature could not be written
    // fails its check, and is not loaded.
    if (!signedOnly || platform::replaceFile(platform::toPath(filePath(dir, "index-cache.json.sig")), signature, 0600))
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

Result<std::string> Store::fetchSignature(const std::string& query) const {
    platform::HttpRequest request;
    request.url = base + "index.json.sig" + query;
    request.timeout = settings_.fetchTimeout;
    request.origin = base;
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

std::optional<Index> Store::readCache() const {
    auto cached = platform::readFile(platform::toPath(filePath(dir, "index-cache.json")), catalogLimit);
    if (!cached) return std::nullopt;
    if (!settings_.catalogKeys.empty()) {
        auto signature = platform::readFile(platform::toPath(filePath(dir, "index-cache.json.sig")), signatureLimit);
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
