// Shortcut scripts, their delivery to PowerShell, and uninstall entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "common/platform/paths.hpp"
#include "common/platform/process.hpp"
#include "common/platform/system.hpp"
#include "common/text.hpp"
#include "common/winsetup.hpp"
#include "sandbox.hpp"

namespace {

using installtest::Sandbox;

// Quoting doubles each single quote and wraps the result in one more pair. A value of two quotes
// therefore becomes six: four from the doubling and two around them. An empty value still gives a
// complete literal, so a script that assigns it stays well formed. Dollar signs, double quotes,
// backslashes and backticks pass unchanged, because PowerShell expands nothing inside single
// quotes.
TEST(PowerShellScripts, QuoteValuesAsSingleQuotedStrings) {
    struct Case {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"Foo Bar", "'Foo Bar'"},
        {"Bob's App", "'Bob''s App'"},
        {"''", "''''''"},
        {"", "''"},
        {"$env:TEMP \"quoted\" C:\\dir\\`n", "'$env:TEMP \"quoted\" C:\\dir\\`n'"},
        {"Café", "'Café'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::quotePowerShell(c.value), c.quoted) << c.value;
}

// PowerShell's reading of a single-quoted string literal at the start of
// `text`: it opens with any of the five single quotes ("'" and U+2018..U+201B);
// inside, two of them in a row stand for one (the first); a lone one closes it.
// Returns the decoded value and sets `end` past the closing quote, or nullopt
// when the literal never closes.
std::optional<std::string> readSingleQuoted(std::string_view text, std::size_t& end) {
    // Gives the width in bytes of the quote at position i, or 0 when there is none or i is past
    // the end. The typographic quotes take three bytes each in UTF-8, so the reader has to advance
    // by this width and not by one.
    auto quoteAt = [&](std::size_t i) -> std::size_t {
        if (i >= text.size()) return 0;
        if (text[i] == '\'') return 1;
        for (std::string_view quote : {"\u2018", "\u2019", "\u201A", "\u201B"})
            if (text.substr(i, quote.size()) == quote) return quote.size();
        return 0;
    };
    // The width of the opening quote is also where the value starts; text that does not open with
    // a quote is no literal at all.
    std::size_t i = quoteAt(0);
    if (i == 0) return std::nullopt;
    std::string value;
    while (i < text.size()) {
        std::size_t first = quoteAt(i);
        if (first == 0) {
            // Other text is copied byte by byte, which leaves multi-byte characters whole because
            // their bytes go over in order.
            value += text[i++];
            continue;
        }
        // The two quotes of a pair need not be the same character: a plain quote followed by
        // U+2019 also counts as a pair. At the end of the text quoteAt returns 0, so the last
        // quote there closes the literal.
        std::size_t second = quoteAt(i + first);
        if (second == 0) {
            end = i + first;
            return value;
        }
        // Only the first quote of the pair goes into the value, but both are skipped. For the
        // literal 'It''s' the reader adds one quote and moves on by two bytes, which gives It's.
        value.append(text.substr(i, first));
        i += first + second;
    }
    return std::nullopt;
}

// Reads each quoted value back by PowerShell's own rules instead of comparing it with fixed text.
// If a U+2019 after the x were left undoubled, the literal would close right there and the rest of
// the value would be read as commands. The check on the end position catches a literal that closes
// early, and the check on the value catches quotes that were lost or added.
TEST(PowerShellScripts, QuotedValuesCannotEndEarlyAtAnySingleQuote) {
    const char* values[] = {
        "It\u2019s fast",
        "\u2018Quoted\u2019 and \u201Alow\u201B",
        "x\u2019;Start-Process calc;\u2019",
        "x';Start-Process calc;'",
        "x\u2018);Remove-Item -Recurse ~;(\u2019",
        "\u2019",
        "'\u2019\u2018'\u201A\u201B",
        "\u2019'",
        "ends in \u201B",
        "Caf\u00e9 \u2014 \u201Cdouble\u201D $x `n",
    };
    for (std::string value : values) {
        std::string quoted = common::quotePowerShell(value);
        std::size_t end = 0;
        auto read = readSingleQuoted(quoted, end);
        ASSERT_TRUE(read) << quoted;
        EXPECT_EQ(end, quoted.size()) << "the literal ends early: " << quoted;
        EXPECT_EQ(*read, value) << quoted;
    }
}

// The expected strings pin the byte order and show that neither a byte order mark nor a terminator
// is added. "A" is the bytes 41 00, which is QQA= in Base64. U+1F600 becomes the units D83D DE00,
// sent as 3D D8 00 DE.
TEST(PowerShellScripts, TravelAsBase64OfUtf16LittleEndian) {
    EXPECT_EQ(common::encodeCommand("A"), "QQA=");
    EXPECT_EQ(common::encodeCommand("Café"), "QwBhAGYA6QA=");
    EXPECT_EQ(common::encodeCommand("\xF0\x9F\x98\x80"), "PdgA3g=="); // U+1F600 as a surrogate pair
    EXPECT_EQ(common::encodeCommand("ab"), "YQBiAA==");
    EXPECT_EQ(common::encodeCommand(""), "");
    EXPECT_EQ(common::encodeCommand("a\xFF"), "YQD9/w=="); // invalid UTF-8 becomes U+FFFD
    // Decoding with the test's own helpers must give back the original text, including characters
    // outside the Basic Multilingual Plane.
    for (std::string text : {"Bob's App", "$p=\"x\"; Write-Output 'Café'", "日本語 \xF0\x9F\x98\x80"})
        EXPECT_EQ(installtest::fromUtf16le(installtest::decodeBase64(common::encodeCommand(text))), text);
}

// The encoded script has to be the last argument, directly after -EncodedCommand, which takes it
// as its value. The prefix is put in front of the script before encoding, so it has to be looked
// for in the decoded text. It keeps PowerShell's progress records from being written.
TEST(PowerShellScripts, HaveTheSixArgumentsAndTheProgressPrefix) {
    auto arguments = common::powerShellArguments("Write-Output 'Café'");
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(arguments.begin(), arguments.begin() + 5),
        (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand"}));
    EXPECT_EQ(installtest::fromUtf16le(installtest::decodeBase64(arguments[5])),
              "$ProgressPreference='SilentlyContinue';Write-Output 'Café'");
}

// The script sets its variables once and then repeats one block for each folder, in the order
// given. The working folder is the target without its file name, and the icon is the target
// followed by ",0". The $5 in the description must stay as typed, which the single quotes ensure.
TEST(PowerShellScripts, ShortcutScriptMakesOneShortcutPerFolder) {
    std::string target = "C:\\Users\\u\\AppData\\Local\\Programs\\Foo Bar\\Foo Bar.exe";
    std::string values = "$w=New-Object -ComObject WScript.Shell;$n='Foo Bar.lnk';"
                         "$t='C:\\Users\\u\\AppData\\Local\\Programs\\Foo Bar\\Foo Bar.exe';$a='';"
                         "$d='C:\\Users\\u\\AppData\\Local\\Programs\\Foo Bar';"
                         "$i='C:\\Users\\u\\AppData\\Local\\Programs\\Foo Bar\\Foo Bar.exe,0';"
                         "$c='It''s \"great\" for $5';";
    // Builds the block expected for one folder. Only the folder's name differs between blocks; the
    // rest comes from the variables set before them.
    auto folder = [&](const char* name) {
        return "$s=$w.CreateShortcut((Join-Path ([Environment]::GetFolderPath('" + std::string(name) +
               "')) $n)); $s.TargetPath=$t; $s.Arguments=$a; $s.WorkingDirectory=$d; $s.IconLocation=$i; "
               "$s.Description=$c; $s.Save();";
    };
    EXPECT_EQ(common::shortcutScript({"Programs", "Desktop"}, "Foo Bar", target, "", "It's \"great\" for $5"),
              values + folder("Programs") + folder("Desktop"));
}

// The .lnk ending is added before quoting, so it stands inside the literal, and the same file name
// must come out when a shortcut is made and when it is removed. If the two differed, removal would
// look for a file that was never created.
TEST(PowerShellScripts, ShortcutNamesArriveUnchanged) {
    struct Case {
        const char* name;
        const char* quotedLink;
    } cases[] = {
        {"Bob's App", "'Bob''s App.lnk'"},
        {"Say \"Hi\" $HOME", "'Say \"Hi\" $HOME.lnk'"},
        {"Café", "'Café.lnk'"},
    };
    for (const auto& c : cases) {
        std::string script = common::shortcutScript({"Programs"}, c.name, "C:\\A\\a.exe", "", "");
        // The semicolons on both sides make the search match the whole assignment, not just a part
        // of a longer value.
        EXPECT_NE(script.find(";$n=" + std::string(c.quotedLink) + ";"), std::string::npos) << script;
        // With -LiteralPath, brackets in a name are not taken as wildcards, and the Test-Path
        // condition makes removing a missing shortcut a quiet no-op.
        EXPECT_EQ(common::removeShortcutScript("Desktop", c.name),
                  "$p=Join-Path ([Environment]::GetFolderPath('Desktop')) " + std::string(c.quotedLink) +
                      "; if(Test-Path -LiteralPath $p){Remove-Item -LiteralPath $p -Force}");
    }
    // A program at the top of a drive works in the drive's root folder.
    EXPECT_NE(common::shortcutScript({"Desktop"}, "A", "C:\\a.exe", "", "").find("$d='C:\\';"), std::string::npos);
}

// Whatever the catalog's texts, the script fits the command line that carries
// it to PowerShell (32,767 characters), so that the app gets its shortcuts;
// the description is a shortcut's comment, cut to what one holds.
TEST(PowerShellScripts, AShortcutScriptFitsACommandLineWhateverTheCatalogSays) {
    // Single quotes are the costly case for length. Each one is doubled by quoting, each character
    // takes two bytes in UTF-16, and Base64 turns three bytes into four characters. The name
    // occurs six times in the script's values, once in the link name and five times through the
    // target, so its 1440 quotes alone take 7680 characters of the command line.
    std::string name(240, '\'');
    std::string target =
        "C:\\Users\\someone\\AppData\\Local\\Programs\\" + name + "\\" + std::string(400, 'b') + "\\" + name + ".exe";
    std::string description;
    // The description mixes what shortening has to deal with: quotes that double, line breaks, an
    // escape character and an emoji of four UTF-8 bytes. It is far longer than a shortcut's
    // comment can be.
    while (description.size() < 10000)
        description += "It's \r\n\x1b[2J \xf0\x9f\x98\x80 great. ";
    std::string script = common::shortcutScript({"Programs", "Desktop"}, name, target, "", description);

    std::string line = platform::quoteWindowsArgument("C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
    // Adds the arguments as they would stand on a Windows command line, so the quoting of each
    // argument and the spaces between them count towards the length too.
    for (const auto& argument : common::powerShellArguments(script))
        line += " " + platform::quoteWindowsArgument(argument);
    EXPECT_LT(line.size(), 32767u);

    std::string comment = common::shortcutDescription(description);
    // The script must carry exactly what shortcutDescription returns, so the checks below on that
    // text also hold for the shortcut.
    EXPECT_NE(script.find(";$c=" + common::quotePowerShell(comment) + ";"), std::string::npos);
    EXPECT_EQ(comment.find_first_of("\r\n\x1b"), std::string::npos);
    EXPECT_TRUE(comment.ends_with("...")) << comment;
    std::size_t units = 0;
    // The length is counted in UTF-16 units, where a code point from U+10000 up takes two. The
    // loop has no step of its own because nextCodePoint moves i forward.
    for (std::size_t i = 0; i < comment.size();)
        units += common::nextCodePoint(comment, i) >= 0x10000 ? 2 : 1;
    EXPECT_LT(units, 1024u);
    // The lower bound makes sure the text is cut close to the limit and not shortened more than
    // needed.
    EXPECT_GT(units, 1000u);
}

// The arguments must match what powerShellArguments builds, so the runner adds nothing of its own.
// The recorded script is the text as it was passed in, without the progress prefix that the sixth
// argument carries.
TEST(PowerShellRunner, DeliversExactlySixArgumentsAndTheScript) {
    Sandbox sandbox;
    // Despite the method's name, status 0 queues a run that succeeds with this output. The spaces
    // and the line break around the text are there to show that the output is trimmed at both
    // ends.
    sandbox.failNextRuns(0, "  hello from the shell \r\n", "");
    auto run = common::PowerShell("Write-Output 'Café'; $x=\"Bob's\"");
    EXPECT_FALSE(run.error) << run.error->text();
    EXPECT_EQ(run.output, "hello from the shell");

    auto runs = sandbox.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], common::powerShellArguments("Write-Output 'Café'; $x=\"Bob's\""));
    ASSERT_EQ(sandbox.scripts().size(), 1u);
    EXPECT_EQ(sandbox.scripts()[0], "Write-Output 'Café'; $x=\"Bob's\"");
}

// What the stand-in receives is what PowerShell would parse: the quoted name
// survives the UTF-16 and Base64 delivery and still reads as one literal.
TEST(PowerShellRunner, TypographicQuotesArriveEscaped) {
    Sandbox sandbox;
    std::string name = "x\u2019;Start-Process calc;\u2019 It\u2018s";
    ASSERT_FALSE(common::PowerShell("$s.Description=" + common::quotePowerShell(name) + "; $s.Save();").error);
    auto scripts = sandbox.scripts();
    ASSERT_EQ(scripts.size(), 1u);
    std::string_view script = scripts[0];
    ASSERT_TRUE(script.starts_with("$s.Description=")) << script;
    // The reader expects the opening quote at the very start, so the text before the literal is
    // taken off first.
    script.remove_prefix(std::string_view("$s.Description=").size());
    std::size_t end = 0;
    auto read = readSingleQuoted(script, end);
    ASSERT_TRUE(read) << script;
    EXPECT_EQ(*read, name);
    // What follows the literal must be just the rest of the statement; a literal that closed early
    // would leave part of the name here.
    EXPECT_EQ(script.substr(end), "; $s.Save();");
}

// Windows looks for a bare program name beside the running program and in
// the current folder first: a powershell.exe left there (say, in Downloads
// beside the store) must never run, even when PATH names those folders.
TEST(PowerShellRunner, NeverRunsAPowerShellPlantedBesideTheProgramOrInTheCurrentFolder) {
    Sandbox sandbox;
    auto self = platform::executablePath();
    ASSERT_TRUE(self) << self.error().text();
    std::string own = platform::toUtf8(self->parent_path());
    std::string current = sandbox.scratch().at("Downloads");
    ASSERT_TRUE(platform::createDirectories(platform::toPath(current)));
    installtest::plantDecoyPowerShell(own);
    installtest::plantDecoyPowerShell(current);
    // Puts the current folder back and deletes the decoy beside the test program, which lies
    // outside the sandbox's scratch folder. It is declared after the sandbox and so destroyed
    // before it, which means the process has left the scratch folder by then. The previous folder
    // is recorded when the object is made, so that has to happen before the current folder changes
    // below. The error code overload keeps the destructor from throwing.
    struct Cleanup {
        std::string own;
        std::filesystem::path previous = std::filesystem::current_path();
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::current_path(previous, ignored);
            (void)platform::removeFile(platform::toPath(platform::joinPath({own, "powershell.exe"})));
        }
    } cleanup{own};
    std::filesystem::current_path(platform::toPath(current));
    const char* separator = platform::Path::preferred_separator == '\\' ? ";" : ":";
    // Puts the decoys' folders in front of the real PATH, followed by "." and an empty entry,
    // which some systems also read as the current folder. The old value is read before the
    // override takes effect, so it is kept at the end.
    installtest::EnvOverride path("PATH", own + separator + current + separator + "." + separator + separator +
                                              platform::env("PATH"));

    auto run = common::PowerShell("Write-Output 'x'");
    EXPECT_FALSE(run.error) << run.error->text();
    EXPECT_EQ(sandbox.runs().size(), 1u) << "a planted powershell.exe ran instead of the system's";
    // Nor does it work in the current folder, where it would look first for
    // what it loads and opens.
    auto folders = sandbox.workingFolders();
    ASSERT_EQ(folders.size(), 1u);
    // The folder is compared as a path and not as text, so different spellings of the same folder
    // still match.
    EXPECT_TRUE(platform::samePath(folders[0], platform::systemFolder())) << folders[0];
}

// Trimming applies to the joined text, not to each stream: the space after "out" survives because
// "err" follows it.
TEST(PowerShellRunner, CollectsOutputAndErrorTogether) {
    Sandbox sandbox;
    sandbox.failNextRuns(0, "out ", "err");
    auto run = common::PowerShell("x");
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.output, "out err");
}

// PowerShell keeps the status and the output apart, and runShortcutScript joins them into one
// message after "shortcut: ". One queued failure serves both runs, so the second call sees the
// same status 3 and the same output.
TEST(PowerShellRunner, AFailedShortcutRunBecomesShortcutErrorWithOutput) {
    Sandbox sandbox;
    sandbox.failNextRuns(3, "  New-Object : class not registered\n", "");
    auto run = common::PowerShell("x");
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->text(), "exit status 3");
    EXPECT_EQ(run.output, "New-Object : class not registered");

    auto made = common::runShortcutScript(common::shortcutScript({"Programs"}, "A", "C:\\a.exe", "", ""));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "shortcut: exit status 3 New-Object : class not registered");
}

TEST(Shortcuts, AreMadeInBothFoldersAndRemovedAgain) {
    Sandbox sandbox;
    // The names hold characters that mean something to a shell: a single quote, a percent sign and
    // a dollar sign. The same name is used to make, find and remove the shortcut, so a change to
    // it anywhere along the way would show.
    for (std::string name : {"Bob's App", "Save 100% $now"}) {
        std::string target = platform::joinPath({sandbox.appDir(name), "bin", name + ".exe"});
        ASSERT_TRUE(common::Shortcut({"Programs", "Desktop"}, name, target, "", "Keeps \"notes\""));
        EXPECT_TRUE(installtest::shortcutsMade(sandbox, name, target)) << name;
        // Shortcut takes a list of folders, but removal works on one folder at a time, so each
        // needs its own call.
        common::RemoveShortcut("Programs", name);
        common::RemoveShortcut("Desktop", name);
        EXPECT_TRUE(installtest::shortcutsRemoved(sandbox, name)) << name;
    }
    // Removing what is not there is no error and touches nothing else.
    common::RemoveShortcut("Desktop", "Never Made");
}

// Finds a value by its exact name, or returns nullptr when the entry lacks it. The pointer leads
// into the given vector and is valid only as long as that vector is alive and unchanged.
const installtest::EntryValue* valueOf(const std::vector<installtest::EntryValue>& values, std::string_view name) {
    for (const auto& value : values)
        if (value.name == name) return &value;
    return nullptr;
}

TEST(UninstallEntry, HoldsTheValuesInOrder) {
    Sandbox sandbox;
    std::string folder = sandbox.appDir("Entry App");
    // Together the two files hold 1600 bytes, which gives the EstimatedSize of 1 expected below.
    // The program named as the icon is not created and so adds nothing.
    installtest::makeFile(platform::joinPath({folder, "a.bin"}), std::string(1000, 'a'));
    installtest::makeFile(platform::joinPath({folder, "sub/b.bin"}), std::string(600, 'b'));
    std::string icon = platform::joinPath({folder, "Entry App.exe"});
    std::string command = "\"C:\\P\\Lorvex.exe\" --remove my app";
    // The defaults let each row be compared in full: a text value must have the number 0, and a
    // numeric value must have empty text.
    struct Want {
        const char* name;
        std::string text;
        bool isNumber = false;
        std::uint32_t number = 0;
    } want[] = {
        {"DisplayName", "Entry App"}, {"DisplayVersion", "2.1"},   {"DisplayIcon", icon},
        {"Publisher", "Lorvex"},      {"InstallLocation", folder}, {"UninstallString", command},
        {"NoModify", "", true, 1},    {"NoRepair", "", true, 1},   {"EstimatedSize", "", true, 1},
    };

    // In the order they are written.
    auto written = common::uninstallValues("Entry App", "2.1", folder, icon, command);
    // Stops the test when the counts differ, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(written.size(), std::size(want));
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].name, want[i].name) << "position " << i;
        EXPECT_EQ(written[i].isNumber, want[i].isNumber) << want[i].name;
        EXPECT_EQ(written[i].text, want[i].text) << want[i].name;
        EXPECT_EQ(written[i].number, want[i].number) << want[i].name;
    }

    // Nothing but these nine in the entry. The registry lists values in an
    // order of its own (Wine's sorted by name); the key store's order is
    // tested with the key store.
    ASSERT_TRUE(common::RegisterUninstall("Entry App", "Entry App", "2.1", folder, icon, command));
    auto values = installtest::readEntry("Entry App");
    // The entry is deleted before anything is checked. A failed ASSERT returns from the test at
    // once and would otherwise leave the entry behind for later runs.
    installtest::deleteEntry("Entry App");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), std::size(want));
    for (const auto& w : want) {
        auto value = valueOf(*values, w.name);
        ASSERT_TRUE(value) << w.name;
        EXPECT_EQ(value->isNumber, w.isNumber) << w.name;
        EXPECT_EQ(value->text, w.text) << w.name;
        EXPECT_EQ(value->number, w.number) << w.name;
    }
}

// The sizes are added up before the division. The files in "big" hold 1000 and 600 bytes, and
// rounding each one down would give 0, while their sum of 1600 gives 1. Subfolders count at any
// depth shown here, 1023 bytes give 0, and a missing folder gives 0 instead of an error.
TEST(UninstallEntry, EstimatedSizeRoundsDownToKiB) {
    Sandbox sandbox;
    const auto& scratch = sandbox.scratch();
    installtest::makeFile(scratch.at("small/one.bin"), std::string(1023, 'x'));
    installtest::makeFile(scratch.at("big/a.bin"), std::string(1000, 'x'));
    installtest::makeFile(scratch.at("big/deep/er/b.bin"), std::string(600, 'x'));
    installtest::makeFile(scratch.at("exact/c.bin"), std::string(2048, 'x'));
    EXPECT_EQ(common::estimatedSizeKiB(scratch.at("small")), 0u);
    EXPECT_EQ(common::estimatedSizeKiB(scratch.at("big")), 1u);
    EXPECT_EQ(common::estimatedSizeKiB(scratch.at("exact")), 2u);
    EXPECT_EQ(common::estimatedSizeKiB(scratch.at("missing")), 0u);

    ASSERT_TRUE(common::RegisterUninstall("Small App", "Small App", "1", scratch.at("small"), "i", "c"));
    auto values = installtest::readEntry("Small App");
    installtest::deleteEntry("Small App");
    ASSERT_TRUE(values);
    // A size of 0 is still written as a value and not left out.
    ASSERT_TRUE(valueOf(*values, "EstimatedSize"));
    EXPECT_EQ(valueOf(*values, "EstimatedSize")->number, 0u);
}

// The first argument names the entry and the second is the name shown. Entry names match without
// regard to case, so registering "TWICE app" writes over "Twice App", and any of the spellings
// used here finds or deletes that one entry.
TEST(UninstallEntry, ASecondRegistrationReplacesTheFirstWhateverTheCase) {
    Sandbox sandbox;
    ASSERT_TRUE(common::RegisterUninstall("Twice App", "Twice App", "1.0", sandbox.appDir("Twice App"), "i1", "c1"));
    ASSERT_TRUE(common::RegisterUninstall("TWICE app", "Twice App", "2.0", sandbox.appDir("Twice App"), "i2", "c2"));
    EXPECT_TRUE(common::UninstallEntryExists("twice APP"));
    // The values have to be read before the deletion below, and they are checked only afterwards
    // so that a failed check leaves no entry behind.
    auto values = installtest::readEntry("Twice App");
    common::DeleteUninstall("twice app");
    EXPECT_FALSE(common::UninstallEntryExists("Twice App"));
    EXPECT_FALSE(installtest::readEntry("Twice App"));
    ASSERT_TRUE(values);
    // Nine values mean that the second registration replaced the first set and added nothing
    // beside it.
    EXPECT_EQ(values->size(), 9u);
    EXPECT_EQ(valueOf(*values, "DisplayVersion")->text, "2.0");
    EXPECT_EQ(valueOf(*values, "UninstallString")->text, "c2");
    EXPECT_EQ(valueOf(*values, "EstimatedSize")->number, 0u); // the folder does not exist
}

} // namespace
