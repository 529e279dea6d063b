#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "text.hpp"

namespace common {

namespace {

std::mutex logMutex;    // guards logFile and the order of lines on both outputs
platform::File logFile; // open once OpenLogFile succeeded

std::string stamp() {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto t = platform::localTime(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buffer;
}

} // namespace

void Log(std::string_view message) {
    // One line per message, whatever a catalog, an archive or a program's
    // output put into it: no line breaks, escapes or zeros of theirs.
    std::string line = stamp() + printable(message, logLineLimit) + "\n";
    std::lock_guard lock(logMutex);
    if (logFile.isOpen()) (void)logFile.write(line.data(), line.size());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Result<> OpenLogFile(const std::string& path) {
    auto file = platform::File::open(platform::toPath(path), platform::File::Mode::writeTruncate, 0600);
    if (!file) return std::unexpected(file.error());
    std::lock_guard lock(logMutex);
    logFile = std::move(*file);
    return {};
}

void CloseLogFile() {
    std::lock_guard lock(logMutex);
    (void)logFile.close();
}

} // namespace common
