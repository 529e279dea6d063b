// What holds the session token and the user's records stays private on
// Linux: the configuration folder 0700, its files 0600, whatever the umask
// lets through and whatever was there before. And a replaceFile whose write
// fails takes its temporary away (the rename failure is tested on both builds).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sys/resource.h>

#include "common/app.hpp"
#include "common/log.hpp"
#include "common/platform/files.hpp"
#include "tests/support/scratch.hpp"

using testing_support::EnvOverride;
using testing_support::Scratch;

namespace {

unsigned modeOf(const platform::Path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A umask that takes nothing away, for the life of the object.
struct PermissiveUmask {
    mode_t previous = ::umask(0);
    ~PermissiveUmask() { ::umask(previous); }
};

} // namespace

TEST(Privacy, TheConfigurationFolderAndItsMissingParentsAre0700) {
    Scratch dir;
    PermissiveUmask umask;
    EnvOverride roaming("AppData", dir.at("roaming"));
    std::string config = common::ConfigDir("Lorvex");
    EXPECT_EQ(platform::toPath(config), dir / "roaming" / "Lorvex");
    EXPECT_EQ(modeOf(dir / "roaming" / "Lorvex"), 0700u);
    EXPECT_EQ(modeOf(dir / "roaming"), 0700u);
}

TEST(Privacy, TheLogIs0600EvenWhenAnOldOneWasReadableByAll) {
    Scratch dir;
    PermissiveUmask umask;
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old log 0644" : "new");
        platform::Path log = dir / (old ? "old.log" : "new.log");
        if (old) {
            ASSERT_TRUE(platform::writeFile(log, "earlier run\n", 0644));
            ASSERT_EQ(modeOf(log), 0644u);
        }
        ASSERT_TRUE(common::OpenLogFile(platform::toUtf8(log)));
        common::Log("a line");
        common::CloseLogFile();
        EXPECT_EQ(modeOf(log), 0600u);
        auto text = platform::readFile(log);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find("earlier run"), std::string::npos);
    }
}

// installed.json and index-cache.json are written by replaceFile with 0600.
TEST(Privacy, ReplacedFilesGetTheirModeEvenOverAWideStaleTemporary) {
    Scratch dir;
    PermissiveUmask umask;
    ASSERT_TRUE(platform::replaceFile(dir / "installed.json", "{}", 0600));
    EXPECT_EQ(modeOf(dir / "installed.json"), 0600u);

    ASSERT_TRUE(platform::writeFile(dir / "index-cache.json.tmp", "left by a crash", 0666));
    ASSERT_TRUE(platform::replaceFile(dir / "index-cache.json", "{}", 0600));
    EXPECT_EQ(modeOf(dir / "index-cache.json"), 0600u);
    EXPECT_FALSE(platform::exists(dir / "index-cache.json.tmp"));
}

TEST(Privacy, TheInstanceFileWithTheTokenIs0600) {
    Scratch dir;
    PermissiveUmask umask;
    EnvOverride roaming("AppData", dir.at("roaming"));
    common::Options options;
    options.Name = "LorvexPrivacyTest";
    options.Version = "1.0.0";
    auto server = common::Serve(options);
    ASSERT_TRUE(server) << server.error().text();
    platform::Path instance = dir / "roaming" / "LorvexPrivacyTest" / "instance.json";
    auto text = platform::readFile(instance);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_NE(text->find((*server)->Token), std::string::npos);
    EXPECT_EQ(modeOf(instance), 0600u);
    EXPECT_EQ(modeOf(dir / "roaming" / "LorvexPrivacyTest"), 0700u);
    (*server)->Shutdown();
}

// The temporary never outlives a failed replaceFile, and the old file stays.
TEST(ReplaceFile, AFailedWriteLeavesNoTemporary) {
    Scratch dir;
    ASSERT_TRUE(platform::writeFile(dir / "installed.json", "old", 0600));
    // A file size limit of one byte fails the write after its first byte.
    struct FileSizeLimit {
        rlimit previous{};
        void (*previousHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
        FileSizeLimit() {
            ::getrlimit(RLIMIT_FSIZE, &previous);
            rlimit tiny = previous;
            tiny.rlim_cur = 1;
            ::setrlimit(RLIMIT_FSIZE, &tiny);
        }
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &previous);
            ::signal(SIGXFSZ, previousHandler);
        }
    };
    auto replaced = [&] {
        FileSizeLimit limit;
        return platform::replaceFile(dir / "installed.json", "new", 0600);
    }();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().text().rfind("write " + dir.at("installed.json.tmp") + ": ", 0), 0u)
        << replaced.error().text();
    EXPECT_FALSE(platform::exists(dir / "installed.json.tmp"));
    EXPECT_EQ(*platform::readFile(dir / "installed.json"), "old");
}
