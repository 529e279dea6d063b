#pragma once
// What the job tests share: a catalog server on 127.0.0.1 that serves
// index.json and archives whose replies each test sets (faults included), a
// per-user world in temporary folders, and a Store on both.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "common/platform/system.hpp"
#include "common/winsetup.hpp"
#include "store_fixture.hpp"
#include "tests/support/test_server.hpp"
#include "tests/support/archive_builder.hpp"

namespace storetest {

inline std::string sha256(std::string_view data) {
    platform::Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.hexDigest();
}

// A new program as a self-update to `version` brings it: on Windows a real
// program whose version resource says `version`, on Linux (whose programs
// carry no version) bytes that name it. self_program_windows.cpp,
// self_program_posix.cpp.
std::string selfProgram(const std::string& version);

// Names in a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    if (auto entries = platform::listDirectory(platform::toPath(folder))) {
        for (const auto& entry : *entries)
            out.push_back(entry.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One desktop entry of a test catalog.
struct Entry {
    Entry(std::string id_, std::string name_, std::string version_, std::string file_, std::int64_t size_,
          std::string sha256_, std::string exec_ = "", bool windows_ = true)
        : id(std::move(id_)), name(std::move(name_)), version(std::move(version_)), file(std::move(file_)), size(size_),
          sha256(std::move(sha256_)), exec(std::move(exec_)), windows(windows_) {}
    std::string id;
    std::string name;
    std::string version;
    std::string file; // address of the archive, relative to the base
    std::int64_t size = 0;
    std::string sha256;
    std::string exec;
    bool windows = true; // false: the entry has only another platform's file
};

inline std::string catalogJSON(const std::vector<Entry>& entries) {
    common::json::Writer out;
    out.beginObject().key("desktop").beginArray();
    for (const Entry& e : entries) {
        out.beginObject().field("id", e.id).field("name", e.name).field("description", "About " + e.name);
        out.field("version", e.version).key("files").beginObject().key(e.windows ? "windows" : "linux").beginObject();
        out.field("file", e.file).field("size", e.size).field("sha256", e.sha256);
        if (!e.exec.empty()) out.field("exec", e.exec);
        out.endObject().endObject().endObject();
    }
    out.endArray().endObject();
    return out.text();
}

// A catalog server: "/cat/index.json" answers the catalog, "/cat/<name>" the
// reply set for that name (404 when none).
class CatalogFiles {
  public:
    CatalogFiles()
        : server_([this](const testserver::Seen& seen) {
              std::lock_guard lock(mu_);
              std::string path = seen.target.substr(0, seen.target.find('?'));
              if (path == "/cat/index.json") {
                  testserver::Reply reply = testserver::ok(catalog_);
                  reply.gate = catalogGate_;
                  if (catalogGate_) reply.stallAt = 0;
                  return reply;
              }
              std::string name = path.substr(std::min<std::size_t>(path.size(), 5));
              if (auto answer = answers_.find(name); answer != answers_.end()) return answer->second(seen);
              auto found = files_.find(name);
              if (found != files_.end()) return found->second;
              testserver::Reply missing;
              missing.status = 404;
              missing.reason = "Not Found";
              return missing;
          }) {}

    std::string base() const { return server_.url("/cat/"); }
    void catalog(const std::vector<Entry>& entries) {
        std::lock_guard lock(mu_);
        catalog_ = catalogJSON(entries);
    }
    // Holds the catalog's body back until the gate opens (none: served at once).
    void holdCatalog(std::shared_ptr<testserver::Gate> gate) {
        std::lock_guard lock(mu_);
        catalogGate_ = std::move(gate);
    }
    void file(const std::string& name, testserver::Reply reply) {
        std::lock_guard lock(mu_);
        files_[name] = std::move(reply);
    }
    // Each request for `name` gets what `answer` makes of it (on the server's
    // thread, with the server's lock held).
    void file(const std::string& name, std::function<testserver::Reply(const testserver::Seen&)> answer) {
        std::lock_guard lock(mu_);
        answers_[name] = std::move(answer);
    }
    // The requests for `name`, in order.
    std::vector<testserver::Seen> requestsFor(const std::string& name) const {
        std::vector<testserver::Seen> found;
        for (const auto& seen : server_.requests())
            if (seen.target == "/cat/" + name) found.push_back(seen);
        return found;
    }
    // An archive served whole, and the catalog entry that names it.
    Entry archive(const std::string& id, const std::string& name, const std::string& version, const std::string& bytes,
                  const std::string& fileName) {
        file(fileName, testserver::ok(bytes));
        return Entry{id, name, version, fileName, static_cast<std::int64_t>(bytes.size()), sha256(bytes)};
    }
    // How many requests asked for something other than the catalog.
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& seen : server_.requests())
            if (seen.target.rfind("/cat/index.json", 0) != 0) ++count;
        return count;
    }

  private:
    std::mutex mu_; // guards catalog_, files_ and answers_
    std::string catalog_ = R"({"desktop": []})";
    std::map<std::string, testserver::Reply> files_;
    std::map<std::string, std::function<testserver::Reply(const testserver::Seen&)>> answers_;
    std::shared_ptr<testserver::Gate> catalogGate_;
    testserver::Server server_;
};

// A per-user world in temporary folders: LOCALAPPDATA (programs, key store),
// the desktop and temporary folders, the configuration and downloads folders,
// and the program file that a self-update replaces.
class JobWorld {
  public:
    TempDir root;
    EnvVar local{"LOCALAPPDATA", root.file("Local")};
    EnvVar desktop{"XDG_DESKTOP_DIR", root.file("Desktop")};
    EnvVar tmp{"TMPDIR", root.file("Temp")};
    EnvVar temp2{"TEMP", root.file("Temp")};
    EnvVar temp3{"TMP", root.file("Temp")};
    CatalogFiles server;

    JobWorld() {
        EXPECT_TRUE(platform::createDirectories(platform::toPath(root.file("Temp"))));
        EXPECT_TRUE(platform::createDirectories(platform::toPath(root.file("Config"))));
        EXPECT_TRUE(platform::createDirectories(platform::toPath(root.file("Self"))));
    }
    // Uninstall entries live outside the folders on Windows: those of the
    // apps installed here go with the world.
    ~JobWorld() {
        for (const std::string& name : names(programs()))
            common::DeleteUninstall(name);
    }

    std::string config() const { return root.file("Config"); }
    std::string downloads() const { return root.file("Downloads"); }
    std::string programs() const { return platform::joinPath({root.path(), "Local", "Programs"}); }
    std::string program() const { return platform::joinPath({root.path(), "Self", "Lorvex.exe"}); }
    std::string temp() const { return root.file("Temp"); }

    std::unique_ptr<store::Store> makeStore(const std::function<void(store::Settings&)>& adjust = {}) {
        store::Settings settings;
        settings.base = server.base();
        settings.dir = config();
        settings.version = "1.0.0";
        settings.downloads = downloads();
        settings.program = program();
        settings.fetchTimeout = std::chrono::seconds(20);
        // A cut download tries again at once: the tests wait for outcomes, not pauses.
        settings.retryPauses.assign(4, std::chrono::milliseconds(1));
        if (adjust) adjust(settings);
        auto made = store::openStore(settings);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
        return made ? std::move(*made) : nullptr;
    }
};

// A copy of the app's job record, if it has one.
inline std::optional<store::Job> jobOf(store::Store& s, const std::string& id) { return s.job(id); }

// Waits for the app's job to end and gives its record.
inline store::Job finished(store::Store& s, const std::string& id) {
    store::Job last;
    EXPECT_TRUE(eventually([&] {
        auto job = jobOf(s, id);
        if (job) last = *job;
        return job && job->finished();
    })) << "the job of "
        << id << " did not end; last phase " << last.Phase;
    return last;
}

} // namespace storetest
