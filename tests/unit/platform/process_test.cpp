// Starting other programs: quoting, captured runs and detached starts.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/platform/files.hpp"
#include "common/platform/paths.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "tests/support/scratch.hpp"

namespace {

// The fixture program lies beside the test executable, with its extension.
std::string echoArgs() {
    auto self = platform::executablePath();
    EXPECT_TRUE(self);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is only
    // recorded above. The empty string keeps the failed result from being dereferenced.
    if (!self) return "";
    return platform::toUtf8(self->parent_path() /
                            platform::toPath("lorvex_echo_args" + platform::toUtf8(self->extension())));
}

} // namespace

TEST(QuoteWindowsArgument, FollowsTheCommandLineRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"--window-size=1060,780", "--window-size=1060,780"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::quoteWindowsArgument(c.in), c.out) << c.in;
}

TEST(RunCaptured, PassesEveryArgumentUnchangedAndCollectsBothStreams) {
    // The empty argument must not vanish, and the ones ending in a backslash must not swallow the
    // next. The bytes beyond ASCII are UTF-8, and the last argument holds characters that a shell
    // would act on.
    std::vector<std::string> args = {"plain",
                                     "with space",
                                     "",
                                     "quote\"inside",
                                     "back\\slash",
                                     "trail\\",
                                     "sp ace\\",
                                     "\\\\\"",
                                     "tab\there",
                                     "Caf\xc3\xa9 \xe6\x97\xa5",
                                     "--app=http://127.0.0.1:1/?a=1&b=2"};
    auto run = platform::runCaptured(echoArgs(), args, platform::systemFolder());
    ASSERT_TRUE(run) << run.error().text();
    // The child prints each argument in brackets on its own line, so an empty one still shows as
    // [] and a lost or split one changes the text.
    std::string expected;
    for (const auto& a : args)
        expected += "[" + a + "]\n";
    // Both streams land in the one output string, and the comparison expects the error text after
    // all the arguments.
    expected += "to stderr\n";
    EXPECT_EQ(run->output, expected);
    // A nonzero exit code is not a failed run: the result holds a value, and the code is reported
    // in it.
    EXPECT_EQ(run->exitCode, 7);
}

TEST(RunCaptured, CollectsLargeOutputWithoutBlocking) {
    // Three million bytes are far more than a pipe usually holds. A parent that waited for the
    // exit before reading would wait forever, as the child would be stuck writing.
    auto run = platform::runCaptured(echoArgs(), {"--bulk", "3000000"}, platform::systemFolder());
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->output.size(), 3000000u);
    EXPECT_EQ(run->exitCode, 0);
}

TEST(RunCaptured, MissingProgramIsAnError) {
    auto run = platform::runCaptured("lorvex-no-such-program-4711", {"x"}, platform::systemFolder());
    ASSERT_FALSE(run);
    // rfind with position 0 can match only at the start, so this is a prefix check. The reason
    // after the colon is left open, as it depends on the system.
    EXPECT_EQ(run.error().text().rfind("start lorvex-no-such-program-4711: ", 0), 0u) << run.error().text();
}

TEST(SpawnDetached, StartsTheProgramAndReturnsAtOnce) {
    testing_support::Scratch dir;
    // A detached start gives back neither output nor exit code, so the file the child writes is
    // the evidence that it ran.
    std::string marker = dir.at("started");
    ASSERT_TRUE(platform::spawnDetached(echoArgs(), {"--touch", marker}, platform::systemFolder()));
    // Generous: a loaded machine (or Wine) may take a while to start a process.
    testing_support::eventually([&] { return platform::exists(platform::toPath(marker)); }, std::chrono::minutes(2));
    // The result of the wait is not checked above: if the marker never appeared, this read fails
    // and reports it.
    auto content = platform::readFile(platform::toPath(marker));
    ASSERT_TRUE(content) << content.error().text();
    EXPECT_EQ(*content, "done");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
    // Although nobody waits for a detached program, a failed start must still reach the caller,
    // with the same prefix as in a captured run.
    auto started = platform::spawnDetached("lorvex-no-such-program-4711", {}, platform::systemFolder());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text().rfind("start lorvex-no-such-program-4711: ", 0), 0u) << started.error().text();
}

// Each kind of start puts the child in the folder it is given, whatever this
// process's own working folder is: on Windows the working folder is where a
// started program looks for libraries and relative names first.
TEST(ProcessStart, TheChildWorksInTheFolderItIsGiven) {
    testing_support::Scratch dir;
    // The blank and the é, two bytes in UTF-8, make the folder's name pass through quoting or
    // conversion wherever a start needs them.
    std::string folder = dir.at("work folder \xc3\xa9");
    ASSERT_TRUE(platform::createDirectories(platform::toPath(folder)));
    std::string captured = dir.at("captured"), detached = dir.at("detached");
    {
        // The child inherits this variable and writes its working folder to the file named there.
        testing_support::EnvOverride log("LORVEX_FOLDER_LOG", captured);
        auto run = platform::runCaptured(echoArgs(), {"--bulk", "0"}, folder);
        ASSERT_TRUE(run) << run.error().text();
        EXPECT_EQ(run->exitCode, 0);
    }
    {
        testing_support::EnvOverride log("LORVEX_FOLDER_LOG", detached);
        // The child gets its environment when it starts, so the override may end with this block
        // while the child still runs.
        ASSERT_TRUE(platform::spawnDetached(echoArgs(), {"--bulk", "0"}, folder));
    }
    // Only the detached child needs waiting for. The captured one had already ended when its exit
    // code was read.
    ASSERT_TRUE(testing_support::eventually([&] { return platform::exists(platform::toPath(detached)); },
                                            std::chrono::minutes(2)));
    for (const std::string& log : {captured, detached}) {
        std::string reported = testing_support::readText(log);
        // Compared as folders and not as text, since the child may spell the same folder
        // differently.
        EXPECT_TRUE(platform::samePath(reported, folder)) << reported;
    }

    // This folder is never created. Both kinds of start must fail then, not run the child
    // somewhere else.
    std::string missing = dir.at("missing");
    EXPECT_FALSE(platform::runCaptured(echoArgs(), {"--bulk", "0"}, missing));
    EXPECT_FALSE(platform::spawnDetached(echoArgs(), {"--bulk", "0"}, missing));
}

namespace {

// Makes `folder` and an executable file `name` in it.
void plant(const platform::Path& folder, const std::string& name) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(platform::createDirectories(folder));
    auto written = platform::writeFile(folder / platform::toPath(name), "#!/bin/sh\nexit 0\n", 0755);
    ASSERT_TRUE(written) << written.error().text();
}

} // namespace

// A program of the system is found by full path in absolute PATH folders,
// never in this program's folder or the current one, whatever PATH says.
TEST(SystemProgram, SkipsTheProgramsFolderTheCurrentFolderAndRelativeEntries) {
    // On Windows the .exe ending marks the file as a program; elsewhere the mode given by plant
    // does.
    const std::string name = "lorvex-probe-4711.exe";
    const std::string sep = platform::Path::preferred_separator == '\\' ? ";" : ":";
    testing_support::Scratch dir;
    auto self = platform::executablePath();
    ASSERT_TRUE(self) << self.error().text();
    std::string own = platform::toUtf8(self->parent_path());
    std::string a = dir.at("a"), b = dir.at("b"), current = dir.at("current");
    for (const auto& folder : {a, b, current, own})
        plant(platform::toPath(folder), name);
    // The destructor also runs when an ASSERT leaves the test early. It is declared after the
    // scratch folder and so destroyed before it: the process has left "current" by the time that
    // folder goes. The copy in the test executable's own folder lies outside the scratch folder
    // and is removed by hand.
    struct Restore {
        std::string own, name;
        std::filesystem::path previous = std::filesystem::current_path();
        ~Restore() {
            // With an error code the call does not throw, and an exception leaving a destructor
            // would end the whole test program.
            std::error_code ignored;
            std::filesystem::current_path(previous, ignored);
            (void)platform::removeFile(platform::toPath(own) / platform::toPath(name));
        }
    } restore{own, name};
    std::filesystem::current_path(platform::toPath(current));

    struct Case {
        std::string path;
        std::string found; // "" for none
    } cases[] = {
        {a + sep + b, a},
        {b + sep + a, b},
        {a + platform::toUtf8(platform::Path("/").make_preferred()) + sep + b, a},
        {current + sep + b, b},
        {own + sep + b, b},
        {"." + sep + sep + "current" + sep + b, b},
        {"." + sep + "current" + sep + current + sep + own, ""},
        {"", ""},
    };
    testing_support::EnvOverride path("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE("PATH=" + c.path);
        path.set(c.path);
        auto found = platform::systemProgram(name);
        if (c.found.empty()) {
            ASSERT_FALSE(found) << *found;
            EXPECT_EQ(found.error().kind, common::Errc::notFound);
            EXPECT_EQ(found.error().text().rfind("start " + name + ": ", 0), 0u) << found.error().text();
        } else {
            ASSERT_TRUE(found) << found.error().text();
            // Compared as paths, so a doubled separator, possible after the entry that ends in
            // one, makes no difference.
            EXPECT_EQ(platform::toPath(*found), platform::toPath(c.found) / platform::toPath(name));
        }
    }
    EXPECT_FALSE(platform::systemProgram("a/" + name));
    EXPECT_FALSE(platform::systemProgram(""));
}

TEST(SystemProgram, FindsTheSystemsOwnWithoutPath) {
    testing_support::EnvOverride path("PATH", "");
    bool windows = platform::Path::preferred_separator == '\\';
    auto shell = platform::systemProgram(windows ? "cmd.exe" : "sh");
    ASSERT_TRUE(shell) << shell.error().text();
    EXPECT_TRUE(platform::toPath(*shell).is_absolute()) << *shell;
    EXPECT_TRUE(platform::samePath(platform::systemFolder(),
                                   windows ? platform::env("SystemRoot") + "\\system32" : std::string("/")))
        << platform::systemFolder();
    if (windows) {
        std::string expected = platform::env("SystemRoot") + "\\system32\\cmd.exe";
        // Windows ignores case in paths, and SystemRoot may be spelled differently from the path
        // found. The cast to unsigned char is needed because tolower is undefined for negative
        // values other than EOF.
        auto lower = [](std::string text) {
            for (auto& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        EXPECT_EQ(lower(*shell), lower(expected));
    } else {
        EXPECT_TRUE(*shell == "/usr/bin/sh" || *shell == "/bin/sh") << *shell;
    }
    // The path found must also start, with PATH still empty. Both shells have exit built in, so no
    // second program has to be found.
    auto run = platform::runCaptured(*shell, {windows ? "/c" : "-c", "exit 3"}, platform::systemFolder());
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->exitCode, 3);
}
