// The state view: what the page draws, built afresh from the catalog, the
// installed records, the programs on disk and the jobs on every request.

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

std::pair<bool, Installed> Store::isInstalled(const DesktopApp& entry, const std::optional<Installed>& stored) {
    if (stored && !stored->Exec.empty() && platform::statusOf(platform::toPath(stored->Exec))) return {true, *stored};
    install::Detected found = install::detect(entry);
    if (found.path.empty()) return {false, Installed{}};
    Installed record;
    record.Name = entry.Name;
    record.Version = found.version.empty() ? "?" : found.version;
    record.Exec = found.path;
    return {true, record};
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
        for (const DesktopApp& app : index.Desktop) {
            auto file = app.Files.find(platformKey);
            if (file == app.Files.end() || file->second.File.empty()) continue;
            Card& card = view.desktop.emplace_back();
            card.app = app;
            card.size = file->second.Size;
            card.self = app.ID == selfID;
            if (auto job = jobs.find(app.ID); job != jobs.end()) card.job = *job->second;
            auto record = installed.find(app.ID);
            records.push_back(record == installed.end() ? std::nullopt : std::optional<Installed>(record->second));
        }
        view.phone.reserve(index.Apps.size());
        for (const PhoneApp& app : index.Apps)
            view.phone.emplace_back().app = app;
    }

    for (std::size_t i = 0; i < view.desktop.size(); ++i) {
        Card& card = view.desktop[i];
        const DesktopApp& app = card.app;
        if (!app.Icon.empty()) {
            if (auto url = resolve(app.Icon)) card.iconUrl = std::move(*url);
        }
        if (card.self) {
            if (!view.selfReady.empty()) {
                card.status = CardStatus::self;
                card.installed = view.selfReady;
            } else if (common::NewerVersion(app.Version, settings_.version)) {
                card.status = CardStatus::selfUpdate;
                card.installed = settings_.version;
            } else {
                card.status = CardStatus::self;
                card.installed = settings_.version;
            }
            continue;
        }
        auto [present, record] = isInstalled(app, records[i]);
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

    for (PhoneCard& card : view.phone) {
        if (auto url = resolve(card.app.Apk)) card.url = std::move(*url);
        if (!card.app.Icon.empty()) {
            if (auto url = resolve(card.app.Icon)) card.iconUrl = std::move(*url);
        }
    }
    return view;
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

std::string encodeState(const State& state, std::string_view error) {
    common::json::Writer out;
    out.beginObject();
    out.field("version", state.version);
    out.field("os", platformKey);
    out.field("host", state.host);
    out.field("loaded", state.loaded);
    out.field("online", state.online);
    out.field("fetchedAt", state.fetchedAt);
    out.key("desktop").beginArray();
    for (const Card& card : state.desktop)
        cardJSON(out, card);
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
