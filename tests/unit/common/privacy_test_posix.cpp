// What holds the session token and the user's records stays private on
// Linux: the configuration folder 0700, its files 0600, whatever the umask
// lets through and whatever was there before. And a replaceFile whose write
// fails takes its temporary away (the rename failure is tested on both builds).

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "common/shell/shell.hpp"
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

// Another user's folder, or a folder that others may write to, could hold a
// planted instance.json (naming any port for the probe) or catch downloads.
TEST(Privacy, OnlyAFolderOfTheUsersOwnThatNobodyElseMayChangeIsUsed) {
    Scratch dir;
    PermissiveUmask umask;
    auto folder = [&](const char* name, mode_t mode) {
        std::string path = dir.at(name);
        EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    std::string own = folder("own", 0700);
    std::string shared = folder("shared", 0777);
    std::string file = dir.at("file");
    ASSERT_TRUE(platform::writeFile(platform::toPath(file), "x", 0600));
    std::string link = dir.at("link");
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    std::string linkToShared = dir.at("link-to-shared");
    ASSERT_EQ(::symlink(shared.c_str(), linkToShared.c_str()), 0);
    // Another user's folder: made so when the tests may, else the root folder.
    std::string foreign = "/";
    std::string foreignLink;
    if (::geteuid() == 0) {
        foreign = folder("foreign", 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        foreignLink = dir.at("foreign-link");
        ASSERT_EQ(::symlink(own.c_str(), foreignLink.c_str()), 0);
        ASSERT_EQ(::lchown(foreignLink.c_str(), 65534, 65534), 0);
    }

    auto cannot = [](const std::string& path, const std::string& why) {
        return "Lorvex can't use the folder \"" + path + "\": " + why;
    };
    const std::string othersChange =
        "other users can change what is in it. Make it writable by you alone, or set HOME to your own folder.";
    struct Case {
        std::string path;
        std::string error; // empty: the folder may be used
    };
    std::vector<Case> cases = {
        {own, ""},
        {folder("readable", 0755), ""},
        {link, ""},
        {dir.at("missing"), ""}, // made 0700 by whoever needs it
        {shared, cannot(shared, othersChange)},
        {folder("group", 0770), cannot(dir.at("group"), othersChange)},
        {folder("others", 0703), cannot(dir.at("others"), othersChange)},
        {linkToShared, cannot(linkToShared, othersChange)},
        {foreign, cannot(foreign, "it belongs to another user. Make it yours, or set HOME to your own folder.")},
        {file, cannot(file, "it is not a folder. Move it away, or set HOME to your own folder.")},
        {"", "Lorvex can't find a folder of your own for its files. Set HOME to your home folder."},
    };
    if (!foreignLink.empty())
        cases.push_back({foreignLink, cannot(foreignLink, "it is a link that belongs to another user. Remove it, or "
                                                          "set HOME to your own folder.")});
    for (const auto& c : cases) {
        auto checked = common::CheckOwnFolder("Lorvex", c.path);
        EXPECT_EQ(checked ? std::string() : checked.error().text(), c.error) << c.path;
    }
}

TEST(Privacy, WithoutHomeTheAccountsHomeIsUsedNeverATemporaryFolder) {
    const passwd* account = ::getpwuid(::geteuid());
    if (!account || !account->pw_dir || !*account->pw_dir) GTEST_SKIP() << "this user has no account entry";
    std::string home = account->pw_dir;
    EnvOverride unsetHome("HOME"), roaming("AppData"), local("LOCALAPPDATA"), config("XDG_CONFIG_HOME"),
        data("XDG_DATA_HOME"), cache("XDG_CACHE_HOME");
    for (auto* variable : {&unsetHome, &roaming, &local, &config, &data, &cache})
        variable->unset();
    EXPECT_EQ(platform::roamingConfigBase(), home + "/.config");
    EXPECT_EQ(platform::localDataBase(), home + "/.local/share");
    EXPECT_EQ(platform::localCacheBase(), home + "/.cache");

    // A HOME set empty names no folder: there is no base, and nothing takes its place.
    unsetHome.set("");
    EXPECT_EQ(platform::roamingConfigBase(), "");
    EXPECT_EQ(platform::localCacheBase(), "");
    EXPECT_EQ(common::ConfigDir("Lorvex"), "");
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
