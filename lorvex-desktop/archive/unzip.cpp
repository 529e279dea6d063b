// Unpacking a zip. The layout, every name and the totals are checked and the
// work planned in the order of the central directory before anything is
// written. Then either this thread writes the entries in that order, or, for
// an archive big enough to gain from it, one thread per core takes files as
// they come while the visible result stays that of the ordered walk.

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "archive.hpp"
#include "paths.hpp"
#include "stream.hpp"
#include "zip.hpp"

namespace archive {

using common::Error;
using platform::File;
using platform::toPath;

namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

enum class Action { folder, file, skip, unsafe, tooLarge };

struct Step {
    std::size_t entry = 0; // index in the central directory
    Action action = Action::skip;
    std::string path; // where the entry unpacks to; empty for an unsafe name
};

// The entries in directory order, up to and with the first one that stops
// the extraction before any of its content is written: an unsafe name, or a
// file too large to write.
struct Plan {
    std::vector<Step> steps;
    std::size_t fileCount = 0;
    std::uint64_t fileBytes = 0;
};

Plan makePlan(const zip::Directory& directory, const std::string& dest) {
    Plan plan;
    plan.steps.reserve(directory.entries.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const zip::Entry& entry = directory.entries[i];
        auto path = target(dest, entry.name);
        if (!path) {
            plan.steps.push_back({i, Action::unsafe, {}});
            break;
        }
        Action action = Action::file;
        if (entry.isFolder())
            action = Action::folder;
        else if (entry.isSymlink())
            action = Action::skip;
        else if (entry.size > maxEntrySize)
            action = Action::tooLarge;
        plan.steps.push_back({i, action, std::move(*path)});
        if (action == Action::tooLarge) break;
        if (action == Action::file) {
            ++plan.fileCount;
            // Each is below maxEntrySize, but a hostile count could still wrap the sum.
            plan.fileBytes = std::min(plan.fileBytes + entry.size, std::numeric_limits<std::uint64_t>::max() / 2);
        }
    }
    return plan;
}

bool writesFile(const Step& step) { return step.action == Action::file || step.action == Action::tooLarge; }

// Writes the file of a step whose folder has been made (or failed to be).
Result<> writeEntry(zip::Cursor& cursor, const zip::Entry& entry, const Step& step, std::span<char> buffer) {
    if (step.action == Action::tooLarge) return common::fail(tooLarge);
    zip::EntryReader content(cursor, entry);
    TRY(content.open());
    return writeFile(step.path, content, entry.isExecutable() ? 0755 : 0644, buffer);
}

Result<> unpackInOrder(const zip::Directory& directory, const Plan& plan, zip::Cursor& cursor) {
    auto buffer = std::make_unique<char[]>(copyBufferSize);
    for (const Step& step : plan.steps) {
        switch (step.action) {
        case Action::unsafe:
            return common::fail(unsafeName);
        case Action::folder:
            (void)platform::createDirectories(toPath(step.path), 0755);
            break;
        case Action::skip:
            break;
        case Action::file:
        case Action::tooLarge:
            (void)platform::createDirectories(toPath(paths::parent(step.path)), 0755);
            TRY(writeEntry(cursor, directory.entries[step.entry], step, {buffer.get(), copyBufferSize}));
            break;
        }
    }
    return {};
}

unsigned threadCount(const Plan& plan, const UnzipOptions& options) {
    if (plan.fileCount < std::max<std::size_t>(options.minFiles, 2)) return 1;
    std::uint64_t threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    if (options.bytesPerThread > 0)
        threads = std::min<std::uint64_t>(threads, std::max<std::uint64_t>(1, plan.fileBytes / options.bytesPerThread));
    return static_cast<unsigned>(threads);
}

// The files for threads to take, in directory order. The entries that unpack
// to one file form one unit that one thread writes in order, as the ordered
// run does: the later content wins, with the modes narrowed as each entry
// opens the file again.
struct Units {
    std::vector<std::size_t> first; // the first step of each unit
    std::vector<std::size_t> next;  // for each step, the next step of its unit, or none
};

// Nothing when only the ordered walk gives the right result: when a file is
// to be where another entry needs a folder (which one fails, and how, depends
// on the order), or when names might reach one file by spellings that
// `identity` doesn't see.
std::optional<Units> makeUnits(const zip::Directory& directory, const Plan& plan, const std::string& dest) {
    const std::string base = paths::clean(dest);
    std::unordered_set<std::string> folders{paths::identity(base)};
    auto addFolders = [&](std::string folder) {
        while (folder.size() > base.size() && folders.insert(paths::identity(folder)).second)
            folder = paths::parent(folder);
    };
    for (const Step& step : plan.steps) {
        if (step.action == Action::unsafe) continue;
        if (paths::mayAlias(directory.entries[step.entry].name)) return std::nullopt;
        if (step.action == Action::folder) addFolders(step.path);
        if (writesFile(step)) addFolders(paths::parent(step.path));
    }

    Units units;
    units.next.assign(plan.steps.size(), none);
    std::unordered_map<std::string, std::size_t> lastOfFile;
    for (std::size_t s = 0; s < plan.steps.size(); ++s) {
        if (!writesFile(plan.steps[s])) continue;
        std::string key = paths::identity(plan.steps[s].path);
        if (folders.contains(key)) return std::nullopt;
        auto [last, fresh] = lastOfFile.try_emplace(std::move(key), s);
        if (fresh) {
            units.first.push_back(s);
        } else {
            units.next[last->second] = s;
            last->second = s;
        }
    }
    return units;
}

// The threads of one extraction, taking units in directory order.
class Crew {
  public:
    Crew(const zip::Directory& directory, const Plan& plan, const Units& units)
        : directory_(directory), plan_(plan), units_(units) {}

    // Writes units until none is left; a failure is recorded, never thrown.
    void work(zip::Cursor& cursor, std::span<char> buffer) {
        for (;;) {
            std::size_t unit = nextUnit_.fetch_add(1, std::memory_order_relaxed);
            if (unit >= units_.first.size()) return;
            for (std::size_t s = units_.first[unit]; s != none; s = units_.next[s]) {
                const Step& step = plan_.steps[s];
                // An earlier entry's failure is what gets reported; entries
                // after it need not be written. Units come in directory
                // order, so neither do the later units.
                if (step.entry > failedAt_.load(std::memory_order_relaxed)) {
                    if (s == units_.first[unit]) return;
                    break;
                }
                Result<> written;
                try {
                    written = writeEntry(cursor, directory_.entries[step.entry], step, buffer);
                } catch (const std::exception& e) {
                    written = common::fail(e.what());
                }
                if (!written) {
                    fail(step.entry, std::move(written.error()));
                    break;
                }
            }
        }
    }

    // The error of the first entry in directory order that failed. Call after
    // every thread has finished.
    std::optional<Error> failure() { return std::move(failure_); }

  private:
    void fail(std::size_t entry, Error error) {
        std::lock_guard lock(mu_);
        if (entry < failedAt_.load(std::memory_order_relaxed)) {
            failedAt_.store(entry, std::memory_order_relaxed);
            failure_ = std::move(error);
        }
    }

    const zip::Directory& directory_;
    const Plan& plan_;
    const Units& units_;
    std::atomic<std::size_t> nextUnit_{0};
    std::atomic<std::size_t> failedAt_{none}; // the entry of failure_; written under mu_
    std::mutex mu_;                           // guards failure_
    std::optional<Error> failure_;
};

Result<> unpackTogether(const std::string& archive, const zip::Directory& directory, const Plan& plan,
                        const Units& units, zip::Cursor& cursor, unsigned threads) {
    // Every folder first, by this thread alone: no file then waits for one,
    // and no two threads make one at once.
    std::string madeParent;
    for (const Step& step : plan.steps) {
        if (step.action == Action::folder) {
            (void)platform::createDirectories(toPath(step.path), 0755);
        } else if (writesFile(step)) {
            std::string parent = paths::parent(step.path);
            if (parent == madeParent) continue;
            (void)platform::createDirectories(toPath(parent), 0755);
            madeParent = std::move(parent);
        }
    }

    Crew crew(directory, plan, units);
    auto buffer = std::make_unique<char[]>(copyBufferSize);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        // Each thread reads through a handle of its own. A handle or a thread
        // that can't be had means fewer threads, not a failure.
        auto handle = File::open(toPath(archive), File::Mode::read);
        if (!handle) break;
        try {
            helpers.emplace_back([&crew, &directory, file = std::move(*handle)]() mutable {
                try {
                    zip::Cursor own(std::move(file), directory);
                    auto ownBuffer = std::make_unique<char[]>(copyBufferSize);
                    crew.work(own, {ownBuffer.get(), copyBufferSize});
                } catch (const std::bad_alloc&) {
                    // Before taking any work: the other threads do it.
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    crew.work(cursor, {buffer.get(), copyBufferSize});
    for (std::thread& helper : helpers)
        helper.join();

    if (auto failure = crew.failure()) return common::fail(std::move(*failure));
    if (!plan.steps.empty() && plan.steps.back().action == Action::unsafe) return common::fail(unsafeName);
    return {};
}

} // namespace

Result<> unzip(const std::string& archive, const std::string& dest, const UnzipOptions& options, const Limits& limits) {
    auto file = File::open(toPath(archive), File::Mode::read);
    if (!file) return common::fail(notZip);
    auto directory = zip::readDirectory(*file, limits.entries);
    if (!directory) return common::fail(notZip);
    if (directory->tooManyEntries) return common::fail(tooManyEntriesMessage(limits));
    if (!zip::locateData(*file, *directory)) return common::fail(zipDamaged);
    for (const zip::Entry& entry : directory->entries)
        if (entry.isFolder() || !entry.isSymlink()) TRY(checkWindowsName(entry.name)); // links are never written

    // No entry yields more than the directory announces for it (the reader
    // fails it first), so the planned total bounds what is written, with
    // threads as without.
    const Plan plan = makePlan(*directory, dest);
    if (plan.fileBytes > limits.totalSize) return common::fail(tooMuchInTotalMessage(limits));
    zip::Cursor cursor(std::move(*file), *directory);

    unsigned threads = threadCount(plan, options);
    if (threads > 1) {
        if (auto units = makeUnits(*directory, plan, dest)) {
            threads = static_cast<unsigned>(std::min<std::size_t>(threads, units->first.size()));
            if (threads > 1) return unpackTogether(archive, *directory, plan, *units, cursor, threads);
        }
    }
    return unpackInOrder(*directory, plan, cursor);
}

} // namespace archive
