// Downloading an app's archive: streamed into its file and into SHA-256 at
// once, so that verifying needs no second pass, and accepted only when the
// digest equals the catalog's. A download that the network cuts goes on from
// the bytes already written and hashed, through a range request that the
// server honours only for the same file. Nothing is downloaded without a
// usable checksum, and a failed download leaves no file behind.

#include <charconv>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/http_client.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "common/text_case.hpp"
#include "common/hex.hpp"
#include "common/message_format.hpp"
#include "install/names.hpp"
#include "store.hpp"

namespace store {

namespace {

// How often a fresh random name is tried when the one drawn is taken.
constexpr int nameAttempts = 8;

// Makes the archive's file in `folder`: id and version made safe, a random
// part so that two jobs never share a file (ids that differ only in unsafe
// characters give one safe name), and a suffix that only names the kind
// (extraction goes by the file's first bytes). The file is new: nothing that
// was there, a link included, is ever opened, so what is unpacked later is
// what this download wrote and hashed.
Result<std::pair<platform::File, std::string>> createArchive(const std::string& folder, const DesktopApp& app,
                                                             const FileInfo& file) {
    bool tarball = file.File.ends_with(".tar.gz") || file.File.ends_with(".tgz");
    std::string stem = install::safeName(app.ID) + "-" + install::safeName(app.Version) + "-";
    for (int attempt = 1;; ++attempt) {
        unsigned char random[8];
        TRY(platform::randomBytes(random, sizeof random));
        std::string name = stem;
        for (unsigned char byte : random)
            common::appendHex(name, byte);
        name += tarball ? ".tar.gz" : ".zip";
        std::string path = platform::joinPath({folder, name});
        auto made = platform::File::open(platform::toPath(path), platform::File::Mode::createNew, 0666);
        if (made) return std::pair{std::move(*made), std::move(path)};
        if (made.error().kind != common::Errc::exists || attempt == nameAttempts) return std::unexpected(made.error());
    }
}

// What a download holds so far, across its attempts: the file, the digest
// of exactly the bytes in it, and what names the server's version of them.
struct Partial {
    platform::File out;
    std::string path;
    std::optional<platform::Sha256> digest;
    std::int64_t received = 0;
    // For If-Range: a strong ETag, or else the Last-Modified date, of the
    // answer whose bytes these are; empty when it had neither.
    std::string validator;

    // Back to nothing: the file goes, the digest starts again.
    void discard() {
        if (out.isOpen()) (void)out.close();
        if (!path.empty()) (void)platform::removeFile(platform::toPath(path));
        path.clear();
        digest.reset();
        received = 0;
        validator.clear();
    }
};

// A weak ETag may name other bytes of an equivalent file: a range of it
// could be joined to a different version, so only a strong one will do.
std::string validatorOf(const platform::HttpResponse& response) {
    std::string etag = response.header("ETag");
    if (!etag.empty() && !etag.starts_with("W/")) return etag;
    return response.header("Last-Modified");
}

// The first byte position of "bytes FIRST-LAST/LENGTH", or -1.
std::int64_t rangeStart(std::string_view contentRange) {
    if (!contentRange.starts_with("bytes ")) return -1;
    contentRange.remove_prefix(6);
    std::int64_t first = -1;
    auto [end, ec] = std::from_chars(contentRange.data(), contentRange.data() + contentRange.size(), first);
    if (ec != std::errc() || end == contentRange.data() + contentRange.size() || *end != '-') return -1;
    return first;
}

} // namespace

Result<std::string> Store::download(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file) {
    std::string url = TRY(resolve(file.File));
    if (file.SHA256.size() != 64) return common::fail(noChecksum);

    std::string folder = downloadsFolder();
    (void)platform::createDirectories(platform::toPath(folder), 0700); // a failure shows when the file is made
    TRY(common::CheckOwnFolder("Lorvex", folder));

    Partial part;
    std::int64_t total = file.Size;
    bool answered = false; // some attempt got the archive's bytes flowing
    common::Error failure(common::fillIn(noResponse, {app.Name}));
    const std::size_t attempts = settings_.retryPauses.size() + 1;

    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            setJob(job, [](Job& record) { record.Phase = JobPhase::reconnect; });
            std::this_thread::sleep_for(settings_.retryPauses[attempt - 1]);
        }
        // Without a validator the server could not tell whether the bytes
        // held are of the file it has now: the download starts over.
        if (part.received > 0 && part.validator.empty()) part.discard();
        const bool resuming = part.received > 0;

        platform::HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::milliseconds(0); // a large archive may take hours; silence is what ends it
        request.stallTimeout = settings_.stallTimeout;
        request.origin = base;
        if (resuming) {
            request.headers = {{"Range", "bytes=" + std::to_string(part.received) + "-"}, {"If-Range", part.validator}};
        }

        std::optional<common::Error> createError;
        std::optional<common::Error> writeError;
        bool tooLong = false;
        bool wrongRange = false;
        auto exchange = platform::httpSend(
            request,
            [&](const platform::HttpResponse& response) {
                bool rest = resuming && response.status == 206;
                if (response.status != 200 && !rest) return false;
                if (rest && rangeStart(response.header("Content-Range")) != part.received) {
                    wrongRange = true;
                    return false;
                }
                if (!rest) {
                    // The whole file, from its first byte: whatever was held
                    // is of another version, or the server does not do ranges.
                    part.discard();
                    if (file.Size <= 0) total = response.contentLength;
                    part.validator = validatorOf(response);
                }
                answered = true;
                if (!part.out.isOpen()) {
                    auto created = createArchive(folder, app, file);
                    if (!created) {
                        createError = created.error();
                        return false;
                    }
                    std::tie(part.out, part.path) = std::move(*created);
                    part.digest.emplace();
                }
                // Back from reconnecting: the page shows what is held, or that it starts over.
                if (attempt > 0) {
                    setJob(job, [&](Job& record) {
                        record.Phase = JobPhase::download;
                        record.Done = part.received;
                        record.Total = total;
                    });
                }
                return true;
            },
            [&](std::string_view chunk) {
                while (!chunk.empty()) {
                    std::string_view piece = chunk.substr(0, downloadChunk);
                    chunk.remove_prefix(piece.size());
                    // A body longer than the catalog says can't be the file it
                    // names: stop at once rather than fill the disk.
                    if (file.Size > 0 && static_cast<std::uint64_t>(file.Size - part.received) < piece.size()) {
                        tooLong = true;
                        return false;
                    }
                    if (auto written = part.out.write(piece.data(), piece.size()); !written) {
                        writeError = written.error();
                        return false;
                    }
                    part.digest->update(piece.data(), piece.size());
                    part.received += static_cast<std::int64_t>(piece.size());
                    setJob(job, [&](Job& record) {
                        record.Done = part.received;
                        record.Total = total;
                    });
                }
                return true;
            });

        if (!exchange) {
            // Asked again, a server that leads off the origin would do so again.
            if (exchange.error().kind == common::Errc::refused) {
                part.discard();
                return common::fail(common::fillIn(noResponse, {app.Name}));
            }
            // No answer at all: the network, for now; the next attempt may get through.
            if (answered) failure = common::Error(common::fillIn(stopped, {app.Name}));
            continue;
        }
        int status = exchange->response.status;
        if (createError) {
            part.discard();
            return common::fail(*createError);
        }
        if (writeError) {
            part.discard();
            return common::fail(cannotSave + writeError->text());
        }
        if (tooLong) {
            part.discard();
            return common::fail(common::fillIn(damagedDownload, {app.Name}));
        }
        if (wrongRange || (resuming && status == 416)) {
            // The server's idea of the rest does not fit what is held.
            part.discard();
            failure = common::Error(common::fillIn(stopped, {app.Name}));
            continue;
        }
        if (status != 200 && !(resuming && status == 206)) {
            failure = common::Error(common::fillIn(serverSaid, {app.Name, exchange->response.statusText}));
            // A server in trouble may recover; one that refuses will go on refusing.
            if (status >= 500 && status <= 599) continue;
            part.discard();
            return common::fail(failure);
        }
        if (exchange->bodyError) {
            failure = common::Error(common::fillIn(stopped, {app.Name}));
            continue;
        }

        (void)part.out.close();
        setJob(job, [](Job& record) { record.Phase = JobPhase::verify; });
        if (!common::equalsIgnoringCase(part.digest->hexDigest(), file.SHA256)) {
            part.discard();
            return common::fail(common::fillIn(damagedDownload, {app.Name}));
        }
        return part.path;
    }
    part.discard();
    return common::fail(failure);
}

} // namespace store
