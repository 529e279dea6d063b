// Programs folder, file copy and the version order.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/platform/files.hpp"
#include "common/util.hpp"
#include "tests/support/scratch.hpp"

using common::NewerVersion;
using common::versionParts;
using testing_support::EnvOverride;
using testing_support::Scratch;

namespace {

constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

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
        home.set("");  // no home folder; unset, the account's would stand in
        xdgData.unset();
        xdgConfig.unset();
    }
};

} // namespace

TEST(NewerVersion, WorkedResults) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},         {"1.9", "1.10", false},          {"1.0", "1.0.0", false},
        {"1.0.0", "1.0", false},       {"1.0.1", "1.0", true},          {"build 1.2", "1.2", false},
        {"1.2-beta3", "1.2", true},    {"2.0 beta", "2.0", false},      {"2024.01.05", "2024.1.5", false},
        {"1", "", true},               {"", "abc", false},              {"1.2.3.0", "1.2.3", false},
        {"1.2.3", "1.2.3.0", false},   {"1.2", "1.2.0.0.0", false},     {"3.1-rc2", "3.1", true},
        {"3.1-rc2", "3.1.3", false},   {"3.1.3", "3.1-rc2", true},      {"1..2", "1.2", false},
        {"0.0.1", "", true},           {"", "0.0.0", false},            {"v2", "1.99.99", true},
        {"10", "9.99", true},          {"1.2", "1.10", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NewerVersion(c.a, c.b), c.newer) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(NewerVersion, HugePartsCompareAsTheLargestValue) {
    std::string twentyFive(25, '9');
    std::string otherHuge = "1" + std::string(24, '0');
    EXPECT_FALSE(NewerVersion("1." + twentyFive, "1." + otherHuge));
    EXPECT_FALSE(NewerVersion("1." + otherHuge, "1." + twentyFive));
    EXPECT_TRUE(NewerVersion("1." + twentyFive, "1.9223372036854775806"));
    EXPECT_FALSE(NewerVersion("1." + twentyFive, "1.9223372036854775807"));
    // Equal at the huge position, so the next part decides.
    EXPECT_TRUE(NewerVersion(twentyFive + ".2", otherHuge + ".1"));
}

TEST(VersionParts, SplitsOnEverythingButAsciiDigits) {
    struct Case {
        std::string text;
        std::vector<std::int64_t> parts;
    } cases[] = {
        {"", {}},
        {"abc", {}},
        {"1..2", {1, 2}},
        {"007.08", {7, 8}},
        {"v1.2.3-rc.4+build.5", {1, 2, 3, 4, 5}},
        {"Caf\xc3\xa9 2", {2}},
        {"\xd9\xa1\xd9\xa2", {}},  // Arabic-Indic digits are not ASCII digits
        {"9223372036854775807", {largest}},
        {"9223372036854775808", {largest}},
        {std::string(25, '9') + ".1", {largest, 1}},
        {std::string(40, '0') + "12", {12}},  // leading zeros never overflow
        {"-5", {5}},
    };
    for (const auto& c : cases) EXPECT_EQ(versionParts(c.text), c.parts) << '"' << c.text << '"';
}

TEST(VersionParts, TenThousandDigitRunsAreOnePartEach) {
    std::string text = std::string(10000, '7') + "." + std::string(10000, '0') + "." + std::string(10000, '1');
    EXPECT_EQ(versionParts(text), (std::vector<std::int64_t>{largest, 0, largest}));
    EXPECT_FALSE(NewerVersion(text, std::string(10000, '8') + ".0." + std::string(20, '9')));
}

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

namespace {

std::string readAll(const platform::Path& path) {
    auto data = platform::readFile(path);
    EXPECT_TRUE(data) << (data ? "" : data.error().text());
    return data ? *data : std::string();
}

std::string bytesOfEveryValue(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return data;
}

} // namespace

TEST(CopyFile, CopiesEveryByteAndReplacesTheDestination) {
    Scratch dir;
    std::string data = bytesOfEveryValue(300000);  // several copy chunks, with NULs
    ASSERT_TRUE(platform::writeFile(dir / "src.bin", data));
    ASSERT_TRUE(platform::writeFile(dir / "dst.bin", "old and longer than nothing"));
    auto copied = common::CopyFile(dir.at("src.bin"), dir.at("dst.bin"));
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(readAll(dir / "dst.bin"), data);
    EXPECT_FALSE(platform::exists(dir / "dst.bin.tmp"));
    EXPECT_EQ(readAll(dir / "src.bin"), data);

    ASSERT_TRUE(platform::writeFile(dir / "empty", ""));
    ASSERT_TRUE(common::CopyFile(dir.at("empty"), dir.at("dst.bin")));
    EXPECT_EQ(readAll(dir / "dst.bin"), "");
}

TEST(CopyFile, MissingSourceCreatesNothing) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "dst", "keep"));
    auto copied = common::CopyFile(dir.at("nope"), dir.at("dst"));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind, common::Errc::notFound);
    EXPECT_EQ(copied.error().text().rfind("open ", 0), 0u) << copied.error().text();
    EXPECT_FALSE(platform::exists(dir / "dst.tmp"));
    EXPECT_EQ(readAll(dir / "dst"), "keep");
}

TEST(CopyFile, FailedRenameLeavesNoTemporaryAndKeepsTheDestination) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "src", "new"));
    // A folder with content cannot be replaced by a file on either platform.
    ASSERT_TRUE(platform::createDirectories(dir / "dst"));
    ASSERT_TRUE(platform::writeFile(dir / "dst" / "inside", "keep"));
    auto copied = common::CopyFile(dir.at("src"), dir.at("dst"));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text().rfind("rename ", 0), 0u) << copied.error().text();
    EXPECT_FALSE(platform::exists(dir / "dst.tmp"));
    EXPECT_EQ(readAll(dir / "dst" / "inside"), "keep");
}

TEST(CopyFile, UnwritableTemporaryFailsBeforeTouchingTheDestination) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "src", "new"));
    ASSERT_TRUE(platform::writeFile(dir / "dst", "keep"));
    // A folder where the temporary file would go makes its creation fail.
    ASSERT_TRUE(platform::createDirectories(dir / "dst.tmp"));
    EXPECT_FALSE(common::CopyFile(dir.at("src"), dir.at("dst")));
    EXPECT_EQ(readAll(dir / "dst"), "keep");
}

TEST(CopyFile, SourceThatCannotBeReadRemovesTheTemporary) {
    Scratch dir;
    ASSERT_TRUE(platform::createDirectories(dir / "folder"));
    ASSERT_TRUE(platform::writeFile(dir / "dst", "keep"));
    EXPECT_FALSE(common::CopyFile(dir.at("folder"), dir.at("dst")));
    EXPECT_FALSE(platform::exists(dir / "dst.tmp"));
    EXPECT_EQ(readAll(dir / "dst"), "keep");
}
