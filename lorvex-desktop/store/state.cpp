// The state view: what the page draws, built afresh from the catalog, the
// installed records, the programs on disk and the jobs on every request; and
// the cards of one app, built the same way, for the event at a job's end.

#include "common/shell/shell.hpp"
#include "common/platform/files.hpp"
#include "common/platform/system.hpp"
#include "common/version_order.hpp"
#include "install/install.hpp"
#include "store.hpp"

namespace store {

std::string_view statusText(CardStatus status) {
    switch (status) {
    case CardStatus::install:
        return "install";
    case CardStatus::update:
        return "update";
    case CardStatus::open:
        return "open";
    case CardStatus::self:
        return "self";
    case CardStatus::selfUpdate:
        return "self-update";
    }
    return "install";
}

std::pair<bool, Installed> Store::isInstalled(const DesktopApp& entry, const std::optional<Installed>& stored,
                                              const std::string& program) {
    if (stored && !stored->Exec.empty() && platform::exists(platform::toPath(stored->Exec))) return {true, *stored};
    install::Detected found = install::detectAt(program);
    if (found.path.empty()) return {false, Installed{}};
    Installed record;
    record.Name = entry.Name;
    record.Version = found.version.empty() ? "?" : found.version;
    record.Exec = found.path;
    return {true, record};
}

void Store::copyCardLocked(const DesktopApp& app, std::vector<Card>& cards,
                           std::vector<std::optional<Installed>>& records) {
    auto file = app.Files.find(platformKey);
    if (file == app.Files.end() || file->second.File.empty()) return;
    Card& card = cards.emplace_back();
    card.app = app;
    card.size = file->second.Size;
    card.self = app.ID == selfID;
    if (auto job = jobs.find(app.ID); job != jobs.end()) card.job = *job->second;
    auto record = installed.find(app.ID);
    records.push_back(record == installed.end() ? std::nullopt : std::optional<Installed>(record->second));
}

namespace {

// More entries than any catalog holds (8 MiB makes about 30,000 apps): a memo
// this full holds texts of catalogs gone by, and starts again.
constexpr std::size_t memoLimit = 65536;

// The value of `key` in `memo`, made by `make` the first time; `make` runs
// without the lock.
template <class Make>
std::string remembered(std::mutex& mu, std::unordered_map<std::string, std::string>& memo, std::string key, Make make) {
    {
        std::lock_guard lock(mu);
        if (auto known = memo.find(key); known != memo.end()) return known->second;
    }
    std::string value = make();
    std::lock_guard lock(mu);
    if (memo.size() >= memoLimit) memo.clear();
    memo.emplace(std::move(key), value);
    return value;
}

} // namespace

std::string Store::iconAddress(const std::string& icon) {
    return remembered(derivedMu_, iconAddresses_, icon, [&] {
        auto url = resolve(icon);
        return url ? std::move(*url) : std::string();
    });
}

std::string Store::programFor(const DesktopApp& app) {
    return remembered(derivedMu_, programs_, app.ID + "\n" + app.Name, [&] { return install::detectPath(app); });
}

void Store::finishCard(Card& card, const std::optional<Installed>& stored, const std::string& selfReady) {
    const DesktopApp& app = card.app;
    if (!app.Icon.empty()) card.iconUrl = iconAddress(app.Icon);
    if (card.self) {
        if (!selfReady.empty()) {
            card.status = CardStatus::self;
            card.installed = selfReady;
        } else if (common::NewerVersion(app.Version, settings_.version)) {
            card.status = CardStatus::selfUpdate;
            card.installed = settings_.version;
        } else {
            card.status = CardStatus::self;
            card.installed = settings_.version;
        }
        return;
    }
    auto [present, record] = isInstalled(app, stored, programFor(app));
    if (!present) {
        card.status = CardStatus::install;
    } else if (record.Version == "?") {
        card.status = CardStatus::update;
        card.installed = "?";
    } else if (common::NewerVersion(app.Version, record.Version)) {
        card.status = CardStatus::update;
        card.installed = record.Version;
    } else {
        card.status = CardStatus::open;
        card.installed = record.Version;
    }
}

State Store::state() {
    State view;
    view.version = settings_.version;
    if (auto host = platform::hostName()) view.host = *host;

    // What the state needs is copied under the lock; the status queries and
    // version reads below run without it.
    std::vector<std::optional<Installed>> records;
    {
        std::lock_guard lock(mu);
        view.loaded = loaded;
        view.online = online;
        view.fetchedAt = fetchedAt.time_since_epoch().count();
        view.selfReady = selfReady;
        view.warning = warning;

        view.desktop.reserve(index.Desktop.size());
        records.reserve(index.Desktop.size());
        for (const DesktopApp& app : index.Desktop)
            copyCardLocked(app, view.desktop, records);
        view.phone.reserve(index.Apps.size());
        for (const PhoneApp& app : index.Apps)
            view.phone.emplace_back().app = app;
    }

    for (std::size_t i = 0; i < view.desktop.size(); ++i)
        finishCard(view.desktop[i], records[i], view.selfReady);

    for (PhoneCard& card : view.phone) {
        if (auto url = resolve(card.app.Apk)) card.url = std::move(*url);
        if (!card.app.Icon.empty()) {
            if (auto url = resolve(card.app.Icon)) card.iconUrl = std::move(*url);
        }
    }
    return view;
}

std::vector<Card> Store::cards(std::string_view id) {
    std::vector<Card> found;
    std::vector<std::optional<Installed>> records;
    std::string ready;
    {
        std::lock_guard lock(mu);
        ready = selfReady;
        for (const DesktopApp& app : index.Desktop)
            if (app.ID == id) copyCardLocked(app, found, records);
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        finishCard(found[i], records[i], ready);
    return found;
}

void Store::push() {
    if (srv_ == nullptr) return;
    std::uint64_t asked = ++pushesAsked_;
    // One push at a time: two threads that each build a state and then send
    // it could otherwise send them in the other order, and leave every window
    // on the older one.
    std::lock_guard order(pushMu_);
    // A state whose build began after this push was asked for shows its change already.
    if (pushesSent_ >= asked) return;
    pushesSent_ = pushesAsked_.load();
    std::string json = encodeState(state()); // mu is released before the shell's lock is taken
    srv_->Broadcast("state", json);
}

void Store::pushCards(const std::string& id) {
    if (srv_ == nullptr) return;
    // In order with the states and job events, like them.
    std::lock_guard order(pushMu_);
    std::string json = encodeCardEvent(id, cards(id)); // mu is released before the shell's lock is taken
    srv_->Broadcast("card", json);
}

std::string encodeCardEvent(std::string_view id, const std::vector<Card>& cards) {
    common::json::Writer out;
    out.beginObject();
    out.field("id", id);
    out.key("desktop").beginArray();
    for (const Card& card : cards)
        cardJSON(out, card);
    out.endArray();
    out.endObject();
    return out.take();
}

std::string encodeJobEvent(std::string_view id, const Job* job) {
    common::json::Writer out;
    out.beginObject();
    out.field("id", id);
    out.key("job");
    if (job) {
        jobJSON(out, *job);
    } else {
        out.null();
    }
    out.endObject();
    return out.take();
}

void jobJSON(common::json::Writer& out, const Job& job) {
    out.beginObject();
    out.field("id", job.ID);
    out.field("phase", phaseText(job.Phase));
    out.field("done", job.Done);
    out.field("total", job.Total);
    if (!job.Error.empty()) out.field("error", job.Error);
    out.endObject();
}

void cardJSON(common::json::Writer& out, const Card& card) {
    out.beginObject();
    catalog::writeDesktopFields(out, card.app);
    out.key("files").null();
    out.field("size", card.size);
    out.field("installed", card.installed);
    out.field("status", statusText(card.status));
    out.field("self", card.self);
    out.field("iconUrl", card.iconUrl);
    out.key("job");
    if (card.job) {
        jobJSON(out, *card.job);
    } else {
        out.null();
    }
    out.endObject();
}

void phoneJSON(common::json::Writer& out, const PhoneCard& card) {
    out.beginObject();
    catalog::writePhoneFields(out, card.app);
    out.field("url", card.url);
    out.field("iconUrl", card.iconUrl);
    out.endObject();
}

std::string encodeState(const State& state, std::string_view error, Lines lines) {
    common::json::Writer out;
    out.beginObject();
    out.field("version", state.version);
    out.field("os", platformKey);
    out.field("host", state.host);
    out.field("loaded", state.loaded);
    out.field("online", state.online);
    out.field("fetchedAt", state.fetchedAt);
    out.key("desktop").beginArray();
    for (const Card& card : state.desktop) {
        if (lines == Lines::cards) out.lineBreak();
        cardJSON(out, card);
    }
    if (lines == Lines::cards) out.lineBreak();
    out.endArray();
    out.key("phone").beginArray();
    for (const PhoneCard& card : state.phone)
        phoneJSON(out, card);
    out.endArray();
    out.field("selfReady", state.selfReady);
    if (!state.warning.empty()) out.field("warning", state.warning);
    if (!error.empty()) out.field("error", error);
    out.endObject();
    return out.take();
}

} // namespace store
