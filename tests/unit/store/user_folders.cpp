// Every store test runs with per-user folders of its own: a store reads the
// user's list of installed programs and programs folder when it starts (to
// take back records of its apps), and what a real user has there must not
// reach a test. Tests that need a particular world set their own on top.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/scratch.hpp"

namespace {

class UserFolders : public ::testing::Environment {
  public:
    void SetUp() override {
        scratch_ = std::make_unique<testing_support::Scratch>("lorvex-store-user-");
        local_ = std::make_unique<testing_support::EnvOverride>("LOCALAPPDATA", scratch_->at("Local"));
        roaming_ = std::make_unique<testing_support::EnvOverride>("AppData", scratch_->at("Roaming"));
    }
    void TearDown() override {
        roaming_.reset();
        local_.reset();
        scratch_.reset();
    }

  private:
    std::unique_ptr<testing_support::Scratch> scratch_;
    std::unique_ptr<testing_support::EnvOverride> local_, roaming_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new UserFolders);

} // namespace
