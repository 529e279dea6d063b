// Reading the catalog and installed.json, writing installed.json and the
// catalog parts of the state.

#include "catalog.hpp"

#include <boost/json/monotonic_resource.hpp>

#include "common/json_read.hpp"
#include "common/text.hpp"

namespace catalog {

namespace json = common::json;
using json::keyIs;
using json::value;

Result<> read(const value& v, FileInfo& f) {
    return json::readObject(v, [&](std::string_view key, const value& item) -> Result<> {
        if (keyIs(key, "file")) return json::read(item, f.File);
        if (keyIs(key, "size")) return json::read(item, f.Size);
        if (keyIs(key, "sha256")) return json::read(item, f.SHA256);
        if (keyIs(key, "exec")) return json::read(item, f.Exec);
        return {};
    });
}

Result<> read(const value& v, DesktopApp& app) {
    return json::readObject(v, [&](std::string_view key, const value& item) -> Result<> {
        if (keyIs(key, "id")) return json::read(item, app.ID);
        if (keyIs(key, "name")) return json::read(item, app.Name);
        if (keyIs(key, "description")) return json::read(item, app.Description);
        if (keyIs(key, "version")) return json::read(item, app.Version);
        if (keyIs(key, "changes")) return json::read(item, app.Changes);
        if (keyIs(key, "icon")) return json::read(item, app.Icon);
        if (keyIs(key, "updated")) return json::read(item, app.Updated);
        if (keyIs(key, "files")) return json::read(item, app.Files);
        return {};
    });
}

Result<> read(const value& v, PhoneApp& app) {
    return json::readObject(v, [&](std::string_view key, const value& item) -> Result<> {
        if (keyIs(key, "id")) return json::read(item, app.ID);
        if (keyIs(key, "name")) return json::read(item, app.Name);
        if (keyIs(key, "versionName")) return json::read(item, app.VersionName);
        if (keyIs(key, "description")) return json::read(item, app.Description);
        if (keyIs(key, "apk")) return json::read(item, app.Apk);
        if (keyIs(key, "size")) return json::read(item, app.Size);
        if (keyIs(key, "icon")) return json::read(item, app.Icon);
        if (keyIs(key, "updated")) return json::read(item, app.Updated);
        return {};
    });
}

Result<> read(const value& v, Index& index) {
    return json::readObject(v, [&](std::string_view key, const value& item) -> Result<> {
        if (keyIs(key, "apps")) return json::read(item, index.Apps);
        if (keyIs(key, "desktop")) return json::read(item, index.Desktop);
        return {};
    });
}

Result<> read(const value& v, Installed& record) {
    return json::readObject(v, [&](std::string_view key, const value& item) -> Result<> {
        if (keyIs(key, "name")) return json::read(item, record.Name);
        if (keyIs(key, "version")) return json::read(item, record.Version);
        if (keyIs(key, "dir")) return json::read(item, record.Dir);
        if (keyIs(key, "exec")) return json::read(item, record.Exec);
        if (keyIs(key, "time")) return json::read(item, record.Time);
        return {};
    });
}

bool validID(std::string_view id) {
    if (id.empty() || id.size() > idLimit || id.front() == '-') return false;
    for (char c : id) {
        bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

namespace {

// Leaves out the entries with an id that validID refuses, in order.
template <class Entry> void dropBadIDs(std::vector<Entry>& entries, std::vector<std::string>* skipped) {
    std::erase_if(entries, [&](const Entry& entry) {
        if (validID(entry.ID)) return false;
        if (skipped != nullptr) {
            skipped->push_back("the app \"" + common::printable(entry.ID, idLimit) +
                               "\" was left out: an id may hold only letters, digits, \".\", \"_\" and \"-\", "
                               "and may not start with \"-\"");
        }
        return true;
    });
}

} // namespace

Result<Index> decodeIndex(std::string_view text, std::vector<std::string>* skipped) {
    // The document tree lives only until it is copied into the Index, so one
    // arena for all of it saves most of the allocations of a large catalog.
    boost::json::monotonic_resource arena;
    value parsed = TRY(json::parse(text, &arena));
    Index index;
    TRY(read(parsed, index));
    dropBadIDs(index.Desktop, skipped);
    dropBadIDs(index.Apps, skipped);
    return index;
}

Result<std::map<std::string, Installed>> decodeInstalled(std::string_view text) {
    std::map<std::string, Installed> records;
    TRY(json::decode(text, records));
    return records;
}

std::string encodeInstalled(const std::map<std::string, Installed>& records) {
    json::Writer out(json::Writer::Style::indented);
    out.beginObject();
    for (const auto& [id, record] : records) { // std::map: ascending byte order
        out.key(id).beginObject();
        out.field("name", record.Name);
        out.field("version", record.Version);
        out.field("dir", record.Dir);
        out.field("exec", record.Exec);
        out.field("time", record.Time);
        out.endObject();
    }
    out.endObject();
    return out.take();
}

void writeDesktopFields(json::Writer& out, const DesktopApp& app) {
    out.field("id", app.ID);
    out.field("name", app.Name);
    out.field("description", app.Description);
    out.field("version", app.Version);
    if (!app.Changes.empty()) out.field("changes", app.Changes);
    if (!app.Icon.empty()) out.field("icon", app.Icon);
    if (!app.Updated.empty()) out.field("updated", app.Updated);
}

void writePhoneFields(json::Writer& out, const PhoneApp& app) {
    out.field("id", app.ID);
    out.field("name", app.Name);
    out.field("versionName", app.VersionName);
    out.field("description", app.Description);
    out.field("apk", app.Apk);
    out.field("size", app.Size);
    out.field("icon", app.Icon);
    out.field("updated", app.Updated);
}

} // namespace catalog
