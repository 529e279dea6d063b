#pragma once
// The app window, starting other programs and message boxes: one
// implementation per platform (window_windows.cpp, window_posix.cpp).

#include <string>
#include <string_view>
#include <vector>

#include "../error.hpp"

namespace common {

// Opens an app window on `url` at `width` x `height` pixels: the first
// browser candidate that starts, in app mode; else the default browser.
// Logs the browser used. Never fails.
void OpenWindow(const std::string& url, int width, int height);

// The browser programs to try, in order; may repeat and name missing files.
std::vector<std::string> browserPaths();

// The three arguments an app-mode browser gets.
std::vector<std::string> browserArguments(const std::string& url, int width, int height);

// Starts `program` with `arguments` as a process of its own, working in
// `workingFolder`, and returns at once. The child outlives this process.
// Callers choose the folder: an app's own program folder for an app, the
// system folder (platform::systemFolder) for the system's programs and
// browsers, never this process's working folder.
Result<> Detach(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workingFolder);

// Message box styles the program uses.
inline constexpr unsigned messageError = 0x10;
inline constexpr unsigned messageInformation = 0x40;

// Shows a message box (Linux: the title and text on standard error) and returns when it is closed.
void Message(std::string_view title, std::string_view text, unsigned flags);

// Logs `message`, shows it in an error box titled `title` and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view title, std::string_view message);

} // namespace common
