#pragma once
// What the store tests share: a temporary folder, an environment variable
// set for one test, and a Store on a folder and base of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/system.hpp"
#include "lorvex-desktop/store/store.hpp"
#include "tests/support/scratch.hpp"

namespace storetest {

// A temporary folder of the store tests; file(name) is a path below it.
class TempDir : public testing_support::Scratch {
  public:
    TempDir() : testing_support::Scratch("lorvex-store-") {}
    std::string file(std::string_view name) const { return at(name); }
};

using EnvVar = testing_support::EnvOverride;
using testing_support::eventually;
using testing_support::readText;
using testing_support::writeText;

inline std::unique_ptr<store::Store> makeStore(const std::string& base, const std::string& dir,
                                               std::chrono::milliseconds fetchTimeout = std::chrono::seconds(20)) {
    store::Settings settings;
    settings.base = base;
    settings.dir = dir;
    settings.version = "1.0.0";
    settings.fetchTimeout = fetchTimeout;
    auto made = store::openStore(settings);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
    return made ? std::move(*made) : nullptr;
}

} // namespace storetest

namespace store {

// The fields that a Store's lock guards, reached with the lock held for as
// long as the object lives: tests set up and inspect a store through it.
struct TestAccess {
    struct Fields {
        std::unique_lock<std::mutex> lock;
        Store& store;
        Index& index;
        bool& loaded;
        bool& online;
        std::chrono::sys_seconds& fetchedAt;
        std::map<std::string, Installed>& installed;
        std::map<std::string, std::shared_ptr<Job>>& jobs;
        std::string& selfReady;

        void commit(const std::string& id, const std::optional<Installed>& record) {
            store.commitRecordLocked(id, record);
        }
    };
    // A job change as a job's own thread makes it.
    static void setJob(Store& s, const std::shared_ptr<Job>& job, const std::function<void(Job&)>& change) {
        s.setJob(job, change);
    }
    static Fields lock(Store& s) {
        return Fields{
            std::unique_lock(s.mu), s, s.index, s.loaded, s.online, s.fetchedAt, s.installed, s.jobs, s.selfReady};
    }
};

inline std::ostream& operator<<(std::ostream& out, JobPhase phase) { return out << phaseText(phase); }

} // namespace store

namespace storetest {
inline store::TestAccess::Fields locked(store::Store& s) { return store::TestAccess::lock(s); }
} // namespace storetest
