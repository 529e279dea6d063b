// Downloading an app's archive: streamed into its file and into SHA-256 at
// once, so that verifying needs no second pass, and accepted only when the
// digest equals the catalog's. Nothing is downloaded without a usable
// checksum, and a failed download leaves no file behind.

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

// The archive's file name: id and version made safe, and a suffix that only
// names the kind (extraction goes by the file's first bytes).
std::string archiveName(const DesktopApp& app, const FileInfo& file) {
    bool tarball = file.File.ends_with(".tar.gz") || file.File.ends_with(".tgz");
    return install::safeName(app.ID) + "-" + install::safeName(app.Version) + (tarball ? ".tar.gz" : ".zip");
}

} // namespace

Result<std::string> Store::download(const DesktopApp& app, const FileInfo& file) {
    std::string url = TRY(resolve(file.File));
    if (file.SHA256.size() != 64) return common::fail(noChecksum);

    std::string folder = downloadsFolder();
    (void)platform::createDirectories(platform::toPath(folder), 0700); // a failure shows when the file is made
    TRY(common::CheckOwnFolder("Lorvex", folder));
    std::string path = platform::joinPath({folder, archiveName(app, file)});
    platform::Path filePath = platform::toPath(path);

    platform::File out;
    platform::Sha256 digest;
    std::int64_t received = 0;
    std::int64_t total = 0;
    std::optional<common::Error> createError;
    std::optional<common::Error> writeError;

    platform::HttpRequest request;
    request.url = url;
    request.timeout = settings_.downloadTimeout;
    auto exchange = platform::httpSend(
        request,
        [&](const platform::HttpResponse& response) {
            if (response.status != 200) return false;
            total = file.Size > 0 ? file.Size : response.contentLength;
            auto opened = platform::File::open(filePath, platform::File::Mode::writeTruncate, 0666);
            if (!opened) {
                createError = opened.error();
                return false;
            }
            out = std::move(*opened);
            return true;
        },
        [&](std::string_view chunk) {
            while (!chunk.empty()) {
                std::string_view piece = chunk.substr(0, downloadChunk);
                chunk.remove_prefix(piece.size());
                if (auto written = out.write(piece.data(), piece.size()); !written) {
                    writeError = written.error();
                    return false;
                }
                digest.update(piece.data(), piece.size());
                received += static_cast<std::int64_t>(piece.size());
                setJob(app.ID, [&](Job& job) {
                    job.Done = received;
                    job.Total = total;
                });
            }
            return true;
        });

    auto discard = [&] {
        if (out.isOpen()) (void)out.close();
        (void)platform::removeFile(filePath);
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
    if (exchange->bodyError) {
        discard();
        return common::fail(common::fillIn(stopped, {app.Name}));
    }

    (void)out.close();
    setJob(app.ID, [](Job& job) { job.Phase = "verify"; });
    if (!common::equalsIgnoringCase(digest.hexDigest(), file.SHA256)) {
        (void)platform::removeFile(filePath);
        return common::fail(common::fillIn(damagedDownload, {app.Name}));
    }
    return path;
}

} // namespace store
