// Finding the browser on Windows: App Paths in the registry, then the usual
// install folders (run under Wine in the tests' own prefix).
#include <gtest/gtest.h>

#include <windows.h>

#include "common/platform/paths.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "common/platform/win32.hpp"
#include "common/shell/window.hpp"
#include "tests/support/scratch.hpp"

namespace {

// Ends in a backslash because the program's name is appended to it directly.
const wchar_t* appPathsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// Writes the default value of the program's App Paths key, creating the key if needed. It returns
// false instead of failing the test, so a caller can skip when it lacks the rights.
bool setAppPath(HKEY root, const wchar_t* program, const std::string& value) {
    std::wstring key = std::wstring(appPathsKey) + program;
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return false;
    std::wstring wide = platform::win::toWide(value);
    // The null name selects the default value. The size is in bytes and counts the closing zero:
    // C:\User\msedge.exe has 18 characters, so (18 + 1) * 2 = 38.
    LONG status = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

// Deletes the whole key and does not bring back an earlier value. The result is dropped, so a key
// that was never made causes no failure.
void removeAppPath(HKEY root, const wchar_t* program) {
    RegDeleteKeyW(root, (std::wstring(appPathsKey) + program).c_str());
}

// Variables set for one test, put back in the reverse order.
struct SavedEnv {
    std::vector<std::unique_ptr<testing_support::EnvOverride>> saved;
    void set(const std::string& name, const std::string& value) {
        saved.push_back(std::make_unique<testing_support::EnvOverride>(name, value));
    }
    // The order in which a vector destroys its elements is not fixed by the standard, so they are
    // taken off the end one by one. If a name was set twice, the oldest value is then put back
    // last.
    ~SavedEnv() {
        while (!saved.empty())
            saved.pop_back();
    }
};

TEST(BrowserPaths, RegisteredBrowsersFirstThenEdgeAndChromeFolders) {
    SavedEnv env;
    env.set("ProgramFiles(x86)", "C:\\PF86");
    env.set("ProgramFiles", "C:\\PF");
    env.set("LOCALAPPDATA", "C:\\Local");

    ASSERT_TRUE(setAppPath(HKEY_CURRENT_USER, L"chrome.exe", "C:\\User\\chrome.exe"));
    ASSERT_TRUE(setAppPath(HKEY_CURRENT_USER, L"msedge.exe", "C:\\User\\msedge.exe"));
    auto paths = common::browserPaths();
    // Removed before the first check, since a failed ASSERT would leave the test with the keys
    // still in the registry.
    removeAppPath(HKEY_CURRENT_USER, L"chrome.exe");
    removeAppPath(HKEY_CURRENT_USER, L"msedge.exe");

    // Whatever the machine itself registers sits between the user's and the folders.
    ASSERT_GE(paths.size(), 8u);
    EXPECT_EQ(paths.front(), "C:\\User\\msedge.exe");
    // Searched for and not expected second, because a machine's own Edge registration may come
    // between the user's two.
    auto chrome = std::find(paths.begin(), paths.end(), "C:\\User\\chrome.exe");
    ASSERT_NE(chrome, paths.end());
    // Two browsers in three folders give the last six paths; with the user's two registrations
    // that makes the eight required above. Edge is looked for in the x86 folder first, Chrome in
    // the other one.
    std::vector<std::string> tail(paths.end() - 6, paths.end());
    std::vector<std::string> expected{
        "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",  "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Local\\Microsoft\\Edge\\Application\\msedge.exe", "C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
        "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",   "C:\\Local\\Google\\Chrome\\Application\\chrome.exe"};
    EXPECT_EQ(tail, expected);
}

TEST(BrowserPaths, TheUsersRegistrationComesBeforeTheMachines) {
    // Writing the machine's keys needs the rights Wine gives; elsewhere this is skipped.
    if (!setAppPath(HKEY_LOCAL_MACHINE, L"msedge.exe", "C:\\Machine\\msedge.exe"))
        GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
    // These results are kept and checked only after the cleanup, so that a failed write cannot
    // leave keys behind.
    bool machineChrome = setAppPath(HKEY_LOCAL_MACHINE, L"chrome.exe", "C:\\Machine\\chrome.exe");
    bool userEdge = setAppPath(HKEY_CURRENT_USER, L"msedge.exe", "C:\\User\\msedge.exe");
    bool userChrome = setAppPath(HKEY_CURRENT_USER, L"chrome.exe", ""); // empty: not a candidate
    auto paths = common::browserPaths();
    removeAppPath(HKEY_LOCAL_MACHINE, L"msedge.exe");
    removeAppPath(HKEY_LOCAL_MACHINE, L"chrome.exe");
    removeAppPath(HKEY_CURRENT_USER, L"msedge.exe");
    removeAppPath(HKEY_CURRENT_USER, L"chrome.exe");
    ASSERT_TRUE(machineChrome && userEdge && userChrome);

    ASSERT_GE(paths.size(), 3u);
    std::vector<std::string> head(paths.begin(), paths.begin() + 3);
    // The browser counts before the owner of the key: both Edge entries precede Chrome. The user's
    // empty Chrome value gives no path, so the machine's comes third.
    std::vector<std::string> expected{"C:\\User\\msedge.exe", "C:\\Machine\\msedge.exe", "C:\\Machine\\chrome.exe"};
    EXPECT_EQ(head, expected);
}

TEST(BrowserPaths, EmptyFolderVariablesAreSkipped) {
    SavedEnv env;
    env.set("ProgramFiles(x86)", "");
    env.set("ProgramFiles", "C:\\PF");
    env.set("LOCALAPPDATA", "");
    auto paths = common::browserPaths();
    // Only one of the three folders is set, which leaves one path for each browser. An empty
    // variable must not turn into a path that starts at the root of the drive.
    std::vector<std::string> tail(paths.end() - 2, paths.end());
    std::vector<std::string> expected{"C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\PF\\Google\\Chrome\\Application\\chrome.exe"};
    EXPECT_EQ(tail, expected);
}

// The browser works in the system folder, not in ours, which after a first
// start from a downloads folder is that folder.
TEST(OpenWindow, StartsTheBrowserInTheSystemFolder) {
    testing_support::Scratch dir("lorvex-window-");
    auto self = platform::executablePath();
    ASSERT_TRUE(self);
    std::string browser = dir.at("Edge\\msedge.exe");
    ASSERT_TRUE(platform::createDirectories(platform::toPath(dir.at("Edge"))));
    // The fixture program under the browser's name: it starts like Edge would, but records its
    // working folder.
    ASSERT_TRUE(
        CopyFileW((self->parent_path() / L"lorvex_echo_args.exe").c_str(), platform::toPath(browser).c_str(), FALSE));
    std::string folder = dir.at("folder");
    // The user's Edge registration is the first candidate, so this copy is started even where a
    // real browser is installed.
    ASSERT_TRUE(setAppPath(HKEY_CURRENT_USER, L"msedge.exe", browser));
    {
        testing_support::EnvOverride log("LORVEX_FOLDER_LOG", folder);
        common::OpenWindow("http://127.0.0.1:9/?code=x", 800, 600);
    }
    // The key goes before the wait, whose ASSERT could end the test early.
    removeAppPath(HKEY_CURRENT_USER, L"msedge.exe");
    ASSERT_TRUE(testing_support::eventually([&] { return platform::exists(platform::toPath(folder)); },
                                            std::chrono::minutes(2)));
    std::string reported = testing_support::readText(folder);
    // Compared as folders, because the spelling may differ, in upper and lower case for one.
    EXPECT_TRUE(platform::samePath(reported, platform::systemFolder())) << reported;
}

} // namespace
