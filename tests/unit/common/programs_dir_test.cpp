// The programs folder.

#include <gtest/gtest.h>

#include <string>

#include "common/programs_dir.hpp"
#include "tests/support/scratch.hpp"

using testing_support::EnvOverride;

namespace {

#ifdef _WIN32
constexpr const char* localBase = "C:\\Users\\u\\AppData\\Local";
constexpr const char* roamingBase = "C:\\Users\\u\\AppData\\Roaming";
std::string native(std::string path) { return path; }
#else
constexpr const char* localBase = "/home/u/AppData/Local";
constexpr const char* roamingBase = "/home/u/AppData/Roaming";
std::string native(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}
#endif

// Leaves only the variables that ProgramsDir may consult, all unset.
struct FolderEnvironment {
    EnvOverride local{"LOCALAPPDATA"}, roaming{"AppData"}, home{"HOME"}, xdgData{"XDG_DATA_HOME"},
        xdgConfig{"XDG_CONFIG_HOME"};
    FolderEnvironment() {
        local.unset();
        roaming.unset();
        home.set(""); // no home folder; unset, the account's would stand in
        xdgData.unset();
        xdgConfig.unset();
    }
};

} // namespace

TEST(ProgramsDir, JoinsTheLocalBaseWithPrograms) {
    FolderEnvironment environment;
    environment.local.set(localBase);
    environment.roaming.set(roamingBase);
    EXPECT_EQ(common::ProgramsDir("Foo Bar"), native(std::string(localBase) + "\\Programs\\Foo Bar"));
    EXPECT_EQ(common::ProgramsDir("Lorvex"), native(std::string(localBase) + "\\Programs\\Lorvex"));
}

TEST(ProgramsDir, CleansThePathLexically) {
    FolderEnvironment environment;
    environment.local.set(native(std::string(localBase) + "\\\\.\\Extra\\..\\"));
    EXPECT_EQ(common::ProgramsDir("x"), native(std::string(localBase) + "\\Programs\\x"));
    EXPECT_EQ(common::ProgramsDir(native("a\\\\b\\.")), native(std::string(localBase) + "\\Programs\\a\\b"));
    // Callers take the parent of a dummy folder to get the programs folder.
    EXPECT_EQ(platform::toPath(common::ProgramsDir("x")).parent_path(),
              platform::toPath(native(std::string(localBase) + "\\Programs")));
}

TEST(ProgramsDir, FallsBackToTheRoamingBaseWhenTheLocalOneIsEmpty) {
    FolderEnvironment environment;
    environment.local.set("");
    environment.roaming.set(roamingBase);
    EXPECT_EQ(common::ProgramsDir("Foo"), native(std::string(roamingBase) + "\\Programs\\Foo"));
}

TEST(ProgramsDir, IsRelativeWithoutAnyBase) {
    FolderEnvironment environment;
    EXPECT_EQ(common::ProgramsDir("Foo"), native("Programs\\Foo"));
}

TEST(ProgramsDir, ReadsTheEnvironmentOnEveryCall) {
    FolderEnvironment environment;
    environment.local.set(localBase);
    std::string first = common::ProgramsDir("A");
    environment.local.set(roamingBase);
    EXPECT_NE(common::ProgramsDir("A"), first);
}
