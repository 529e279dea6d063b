// Downloading an app's archive: streamed into its file and into SHA-256 at
// once, so that verifying needs no second pass, and accepted only when the
// digest equals the catalog's. Nothing is downloaded without a usable
// checksum, and a failed download leaves no file behind.

#include <tuple>
#include <utility>

#include "common/app.hpp"
#include "common/platform/files.hpp"
#include "common/platform/http_client.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "common/text_case.hpp"
#include "common/util.hpp"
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
        for (unsigned char byte : random) {
            name += "0123456789abcdef"[byte >> 4];
            name += "0123456789abcdef"[byte & 15];
        }
        name += tarball ? ".tar.gz" : ".zip";
        std::string path = platform::joinPath({folder, name});
        auto made = platform::File::open(platform::toPath(path), platform::File::Mode::createNew, 0666);
        if (made) return std::pair{std::move(*made), std::move(path)};
        if (made.error().kind != common::Errc::exists || attempt == nameAttempts) return std::unexpected(made.error());
    }
}

} // namespace

Result<std::string> Store::download(const std::shared_ptr<Job>& job, const DesktopApp& app, const FileInfo& file) {
    std::string url = TRY(resolve(file.File));
    if (file.SHA256.size() != 64) return common::fail(noChecksum);

    std::string folder = downloadsFolder();
    (void)platform::createDirectories(platform::toPath(folder), 0700); // a failure shows when the file is made
    TRY(common::CheckOwnFolder("Lorvex", folder));

    platform::File out;
    std::string path;
    platform::Sha256 digest;
    std::int64_t received = 0;
    std::int64_t total = 0;
    std::optional<common::Error> createError;
    std::optional<common::Error> writeError;
    bool tooLong = false;

    platform::HttpRequest request;
    request.url = url;
    request.timeout = settings_.downloadTimeout;
    request.origin = base;
    auto exchange = platform::httpSend(
        request,
        [&](const platform::HttpResponse& response) {
            if (response.status != 200) return false;
            total = file.Size > 0 ? file.Size : response.contentLength;
            auto created = createArchive(folder, app, file);
            if (!created) {
                createError = created.error();
                return false;
            }
            std::tie(out, path) = std::move(*created);
            return true;
        },
        [&](std::string_view chunk) {
            while (!chunk.empty()) {
                std::string_view piece = chunk.substr(0, downloadChunk);
                chunk.remove_prefix(piece.size());
                // A body longer than the catalog says can't be the file it
                // names: stop at once rather than fill the disk.
                if (file.Size > 0 && static_cast<std::uint64_t>(file.Size - received) < piece.size()) {
                    tooLong = true;
                    return false;
                }
                if (auto written = out.write(piece.data(), piece.size()); !written) {
                    writeError = written.error();
                    return false;
                }
                digest.update(piece.data(), piece.size());
                received += static_cast<std::int64_t>(piece.size());
                setJob(job, [&](Job& record) {
                    record.Done = received;
                    record.Total = total;
                });
            }
            return true;
        });

    auto discard = [&] {
        if (out.isOpen()) (void)out.close();
        if (!path.empty()) (void)platform::removeFile(platform::toPath(path));
    };
    if (!exchange) {
        discard();
        return common::fail(common::fillIn(noResponse, {app.Name}));
    }
    if (exchange->response.status != 200)
        return common::fail(common::fillIn(serverSaid, {app.Name, exchange->response.statusText}));
    if (createError) return common::fail(*createError);
    if (writeError) {
        discard();
        return common::fail(cannotSave + writeError->text());
    }
    if (tooLong) {
        discard();
        return common::fail(common::fillIn(damagedDownload, {app.Name}));
    }
    if (exchange->bodyError) {
        discard();
        return common::fail(common::fillIn(stopped, {app.Name}));
    }

    (void)out.close();
    setJob(job, [](Job& record) { record.Phase = JobPhase::verify; });
    if (!common::equalsIgnoringCase(digest.hexDigest(), file.SHA256)) {
        discard();
        return common::fail(common::fillIn(damagedDownload, {app.Name}));
    }
    return path;
}

} // namespace store
