// What the shortcut and uninstall-entry code shares on every platform: the
// PowerShell runner and its script builders, and the size of an app's folder.

#include "winsetup.hpp"

#include "platform/files.hpp"
#include "text.hpp"
#include "platform/process.hpp"

namespace common {
namespace {

constexpr std::string_view progressPrefix = "$ProgressPreference='SilentlyContinue';";

std::string utf16le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = nextCodePoint(text, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 | (c >> 10));
            unit(0xDC00 | (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                          (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Length of the single quote that starts at `i`, or 0. PowerShell ends a
// single-quoted string at "'" and equally at U+2018..U+201B (UTF-8 E2 80 98..9B).
std::size_t singleQuoteAt(std::string_view text, std::size_t i) {
    if (text[i] == '\'') return 1;
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
        static_cast<unsigned char>(text[i + 2]) <= 0x9B)
        return 3;
    return 0;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

// The folder holding `path`: everything before its last "\" or "/", keeping
// the separator when only a root ("C:\", "\") would be left.
std::string folderOf(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string_view::npos) return "";
    std::string_view folder = path.substr(0, slash);
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':')) folder = path.substr(0, slash + 1);
    return std::string(folder);
}

std::uint64_t treeSize(const platform::Path& folder) {
    auto entries = platform::listDirectory(folder);
    if (!entries) return 0;
    std::uint64_t total = 0;
    for (const auto& entry : *entries) {
        if (entry.type == platform::FileType::directory)
            total += treeSize(folder / platform::toPath(entry.name));
        else
            total += entry.size;
    }
    return total;
}

} // namespace

std::string quotePowerShell(std::string_view value) {
    std::string out = "'";
    for (std::size_t i = 0; i < value.size();) {
        std::size_t length = singleQuoteAt(value, i);
        if (length == 0) {
            out += value[i++];
            continue;
        }
        // Each quote doubled as itself: PowerShell reads any two in a row as
        // one, so the value comes back byte for byte.
        out.append(value.substr(i, length));
        out.append(value.substr(i, length));
        i += length;
    }
    out += '\'';
    return out;
}

std::string encodeCommand(std::string_view text) { return base64(utf16le(text)); }

std::vector<std::string> powerShellArguments(const std::string& script) {
    std::string full(progressPrefix);
    full += script;
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand", encodeCommand(full)};
}

ScriptRun PowerShell(const std::string& script) {
    ScriptRun run;
    auto program = platform::systemProgram("powershell.exe");
    if (!program) {
        run.error = program.error();
        return run;
    }
    auto result = platform::runCaptured(*program, powerShellArguments(script), platform::systemFolder());
    if (!result) {
        run.error = result.error();
        return run;
    }
    run.output = trim(result->output);
    if (result->exitCode != 0) run.error = Error("exit status " + std::to_string(result->exitCode));
    return run;
}

std::string shortcutDescription(std::string_view description) {
    // A shortcut's comment holds 1,024 UTF-16 units, its terminating zero included.
    return printableUtf16(description, 1020);
}

std::string shortcutScript(const std::vector<std::string>& folders, std::string_view name, std::string_view target,
                           std::string_view arguments, std::string_view description) {
    // Each value once, in a variable: the script travels on a command line,
    // which holds 32,767 characters, and each character of the script takes
    // about three there.
    std::string script = "$w=New-Object -ComObject WScript.Shell;$n=" + quotePowerShell(std::string(name) + ".lnk") +
                         ";$t=" + quotePowerShell(target) + ";$a=" + quotePowerShell(arguments) +
                         ";$d=" + quotePowerShell(folderOf(target)) +
                         ";$i=" + quotePowerShell(std::string(target) + ",0") +
                         ";$c=" + quotePowerShell(shortcutDescription(description)) + ";";
    for (const auto& folder : folders) {
        script += "$s=$w.CreateShortcut((Join-Path ([Environment]::GetFolderPath(" + quotePowerShell(folder) +
                  ")) $n)); $s.TargetPath=$t; $s.Arguments=$a; $s.WorkingDirectory=$d; $s.IconLocation=$i; "
                  "$s.Description=$c; $s.Save();";
    }
    return script;
}

std::string removeShortcutScript(std::string_view folder, std::string_view name) {
    return "$p=Join-Path ([Environment]::GetFolderPath(" + quotePowerShell(folder) + ")) " +
           quotePowerShell(std::string(name) + ".lnk") +
           "; if(Test-Path -LiteralPath $p){Remove-Item -LiteralPath $p -Force}";
}

Result<> runShortcutScript(const std::string& script) {
    ScriptRun run = PowerShell(script);
    if (run.error) return fail("shortcut: " + run.error->text() + " " + run.output);
    return {};
}

std::vector<UninstallValue> uninstallValues(const std::string& displayName, const std::string& version,
                                            const std::string& location, const std::string& icon,
                                            const std::string& command) {
    auto text = [](const char* name, std::string value) { return UninstallValue{name, false, std::move(value), 0}; };
    auto number = [](const char* name, std::uint32_t value) { return UninstallValue{name, true, {}, value}; };
    // Catalog texts: no control character (a zero would end the name that
    // the system shows) and a length that a list can show.
    return {text("DisplayName", printable(displayName, displayNameLimit)),
            text("DisplayVersion", printable(version, displayVersionLimit)),
            text("DisplayIcon", icon),
            text("Publisher", publisher),
            text("InstallLocation", location),
            text("UninstallString", command),
            number("NoModify", 1),
            number("NoRepair", 1),
            number("EstimatedSize", estimatedSizeKiB(location))};
}

std::uint32_t estimatedSizeKiB(const std::string& folder) {
    return static_cast<std::uint32_t>(treeSize(platform::toPath(folder)) / 1024);
}

} // namespace common
