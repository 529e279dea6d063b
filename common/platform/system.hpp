#pragma once
// Small facts and services of the operating system, one implementation per
// platform (system_posix.cpp, system_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files.hpp"

namespace platform {

// Streaming SHA-256 (OpenSSL EVP on Linux, BCrypt on Windows).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // 64 lowercase hexadecimal characters; the object is spent afterwards.
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Fills `buffer` from the system's cryptographic random source.
Result<> randomBytes(void* buffer, std::size_t size);

// Full path of the running program file.
Result<Path> executablePath();

Result<std::string> hostName();

int processId();

// A moment in the computer's local time zone.
struct LocalTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int offsetMinutes = 0;  // east of UTC
};
LocalTime localTime(std::int64_t unixSeconds);

// Environment, as UTF-8. An unset variable is nullopt; a set but empty one is "".
std::optional<std::string> getEnv(std::string_view name);
// Empty text for an unset variable.
std::string env(std::string_view name);
void setEnv(std::string_view name, std::string_view value);
void unsetEnv(std::string_view name);

// Per-user folders, as the platform names them. Empty when unknown.
// Windows: %AppData% / %LOCALAPPDATA%. Linux: AppData, else $XDG_CONFIG_HOME,
// else ~/.config; LOCALAPPDATA, else $XDG_DATA_HOME (programs) or
// $XDG_CACHE_HOME (cache), else ~/.local/share or ~/.cache.
std::string roamingConfigBase();
std::string localDataBase();
std::string localCacheBase();

} // namespace platform
