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

// HMAC-SHA-256 of `message` under `key`, as 64 lowercase hexadecimal
// characters (OpenSSL on Linux, BCrypt on Windows). Empty when the system
// cannot compute it, which matches no real digest.
std::string hmacSha256(std::string_view key, std::string_view message);

// Fills `buffer` from the system's cryptographic random source.
Result<> randomBytes(void* buffer, std::size_t size);

// Full path of the running program file.
Result<Path> executablePath();

Result<std::string> hostName();

int processId();

// A moment in the computer's local time zone.
struct LocalTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int offsetMinutes = 0; // east of UTC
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

// Succeeds when `folder` may hold this user's private files (the session
// token, downloads): on Linux a folder of the user's own that nobody else may
// write to, on Windows the user's profile folders, which their ACLs keep
// private. A path where nothing is yet also passes (it is made 0700). The
// error text is a clause for "... can't use the folder "F": " that says what
// is wrong and what to do; for an empty `folder` (no folder of the user's own
// was found) it says what to set.
Result<> checkPrivateFolder(const std::string& folder);

} // namespace platform
