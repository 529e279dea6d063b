// Reading the catalog and installed.json, writing installed.json and the
// catalog parts of the state.

#include "catalog.hpp"

#include <algorithm>
#include <chrono>

#include <boost/json/monotonic_resource.hpp>

#include "common/json_read.hpp"
#include "common/text.hpp"

namespace catalog {

namespace json = common::json;
using json::keyIs;
using json::value;

// Turns catalog and installed-app JSON into structs and back. Each read overload fills one struct
// from one object, and lists and maps of those structs are read through the same overloads, so
// decodeIndex reaches the files of a desktop app by way of Index and DesktopApp. Only after the
// whole index has been read does it drop entries by id. On the way out, encodeInstalled builds a
// complete document, while the two write...Fields functions add keys to an object that their
// caller opens and closes. The key names are spelled out separately for reading and writing and
// have to stay in step.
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
        // A missing key is no error: the member keeps its default. An entry without "id" therefore
        // arrives with an empty ID, which validID refuses.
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
        if (keyIs(key, "published")) return json::read(item, index.Published);
        if (keyIs(key, "apps")) return json::read(item, index.Apps);
        if (keyIs(key, "desktop")) return json::read(item, index.Desktop);
        return {};
    });
}

// The app's id is not among these keys, because it is the key of the map that holds the record.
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

namespace {

// `count` decimal digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked before any character is read, so a caller may ask for positions past the end of a
    // short text and simply gets -1.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // Signs and blanks fail here too, so a result other than -1 is never negative.
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<Moment> publishedMoment(std::string_view text) {
    // No time at all is valid and sorts before every other; nullopt is kept for text that is
    // present but malformed.
    if (text.empty()) return earliest;
    // 2026-03-02T10:00:00 is 19 characters; the zone follows at least.
    int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // The length test comes first, so the separators are indexed only in a text of at least 20
    // characters. It also makes text[19] below a valid read.
    if (text.size() < 20 || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
        text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // ok() knows the length of each month, so 2026-02-30 is refused. Second 60 is let through for
    // leap seconds and counts as the first second of the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

    std::size_t at = 19;
    std::int32_t nanoseconds = 0;
    if (text[at] == '.') {
        std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Digits after the ninth are consumed but not counted, which cuts the fraction to
            // whole nanoseconds and keeps the value within 32 bits.
            if (at - first < 9) nanoseconds = nanoseconds * 10 + (text[at] - '0');
            ++at;
        }
        if (at == first) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".25" gives 25 from two digits, then seven
        // multiplications by ten make 250000000.
        for (std::size_t i = std::min<std::size_t>(at - first, 9); i < 9; ++i)
            nanoseconds *= 10;
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int hours = digits(text, at + 1, 2), minutes = digits(text, at + 4, 2);
        // The colon is tested last: once the minutes have been read, at + 3 is known to lie inside
        // the text.
        if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59 || text[at + 3] != ':') return std::nullopt;
        // Seconds that local time is ahead of UTC, 7200 for "+02:00". Subtracting them below turns
        // 10:00 at that offset into 08:00 UTC, so times from different zones compare correctly.
        offset = (text[at] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the whole text invalid.
    if (at != text.size()) return std::nullopt;
    std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return Moment{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanoseconds};
}

bool validID(std::string_view id) {
    if (id.empty() || id.size() > idLimit || id.front() == '-') return false;
    for (char c : id) {
        // Spelled-out ASCII ranges do not depend on the locale, and every byte of a non-ASCII
        // UTF-8 letter falls outside them.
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
            // Messages are appended, so one list collects the desktop entries first and then the
            // phone entries.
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
    // The parsed tree uses the arena's memory, so the arena must be declared before it and outlive
    // it. The Index holds strings of its own and can be returned after both are gone.
    value parsed = TRY(json::parse(text, &arena));
    Index index;
    // A failure here returns at once, before any entry is filtered, and leaves `skipped`
    // untouched.
    TRY(read(parsed, index));
    dropBadIDs(index.Desktop, skipped);
    dropBadIDs(index.Apps, skipped);
    return index;
}

Result<std::map<std::string, Installed>> decodeInstalled(std::string_view text) {
    std::map<std::string, Installed> records;
    // On an error the partly filled map is discarded, so the caller gets either all records or
    // none.
    TRY(json::decode(text, records));
    return records;
}

std::string encodeInstalled(const std::map<std::string, Installed>& records) {
    json::Writer out(json::Writer::Style::indented);
    out.beginObject();
    for (const auto& [id, record] : records) { // std::map: ascending byte order
        out.key(id).beginObject();
        // Empty values are written as well, so every record has the same shape.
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
    // Leaving out an empty value loses nothing, since reading the object back leaves the member
    // empty.
    if (!app.Changes.empty()) out.field("changes", app.Changes);
    if (!app.Icon.empty()) out.field("icon", app.Icon);
    if (!app.Updated.empty()) out.field("updated", app.Updated);
}

// Unlike the desktop form, empty "icon" and "updated" values are still written.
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
