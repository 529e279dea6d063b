// Operating-system services on Linux: OpenSSL for SHA-256 and HMAC, getrandom,
// /proc for the program path, XDG folders standing in for the Windows ones.

#include "system.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "../hex.hpp"
#include "posix.hpp"

namespace platform {

// Wraps the Linux services the program needs: hashing, random bytes, process and host facts, local
// time, environment variables and per-user folders. A Sha256 object keeps one OpenSSL context from
// constructor to destructor, fed by update and finished by hexDigest. The folder functions look at
// environment variables first and fall back to homeFolder through xdgOrHome. They return empty
// text when no home is known, which checkPrivateFolder turns into an error.
struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
}

// The unique_ptr frees only the State; the OpenSSL context inside it has to be freed here.
Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->context, data, size); }

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    return common::toHex(digest, length);
}

std::string hmacSha256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length))
        return "";
    return common::toHex(digest, length);
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until all are filled. After an error the buffer may be partly filled and must not be used.
Result<> randomBytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return common::fail("getrandom: " + posix::systemMessage(errno));
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return {};
}

Result<Path> executablePath() {
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return common::fail(posix::systemError("readlink", "/proc/self/exe", errno));
    // readlink adds no final null and returns the length, so the buffer is cut to it.
    buffer.resize(static_cast<std::size_t>(length));
    return Path(buffer);
}

Result<std::string> hostName() {
    // One byte less is offered than the zeroed array holds, so the name stays terminated even if
    // it is cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return common::fail("hostname: " + posix::systemMessage(errno));
    return std::string(name);
}

int processId() { return static_cast<int>(::getpid()); }

LocalTime localTime(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    ::localtime_r(&t, &parts);
    // tm counts years from 1900 and months from 0. The offset is in seconds: 7200 becomes 120
    // minutes, and -12600 becomes -210.
    return LocalTime{parts.tm_year + 1900,
                     parts.tm_mon + 1,
                     parts.tm_mday,
                     parts.tm_hour,
                     parts.tm_min,
                     parts.tm_sec,
                     static_cast<int>(parts.tm_gmtoff / 60)};
}

std::optional<std::string> getEnv(std::string_view name) {
    // A string_view need not end in a null, so the name is copied into a string first.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string env(std::string_view name) { return getEnv(name).value_or(""); }

void setEnv(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unsetEnv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

namespace {

// HOME, or when it is unset the home folder of the user's account: the user's
// own either way, where a shared folder such as /tmp would let others plant
// files. A HOME set empty names no folder at all.
std::string homeFolder() {
    if (auto home = getEnv("HOME")) return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the buffer is too small for the account's strings, so it doubles and tries
    // again until it reaches 1 MiB. The entry points into this buffer, which is why the folder is
    // returned as a copy.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir) return "";
    return found->pw_dir;
}

// A variable that is set but empty counts as unset. With HOME at /home/u, ".config" gives
// /home/u/.config.
std::string xdgOrHome(const char* variable, const char* homeRelative) {
    std::string value = env(variable);
    if (!value.empty()) return value;
    std::string home = homeFolder();
    if (home.empty()) return "";
    return home + "/" + homeRelative;
}

} // namespace

std::string roamingConfigBase() {
    // Names are case-sensitive on Linux, so a variable spelled APPDATA is not seen here.
    std::string value = env("AppData");
    if (!value.empty()) return value;
    return xdgOrHome("XDG_CONFIG_HOME", ".config");
}

std::string localDataBase() {
    std::string value = env("LOCALAPPDATA");
    if (!value.empty()) return value;
    return xdgOrHome("XDG_DATA_HOME", ".local/share");
}

std::string localCacheBase() {
    // When this is set, data and cache share the same base folder.
    std::string value = env("LOCALAPPDATA");
    if (!value.empty()) return value;
    return xdgOrHome("XDG_CACHE_HOME", ".cache");
}

Result<> checkPrivateFolder(const std::string& folder) {
    static constexpr std::string_view yourOwn = "set HOME to your own folder.";
    if (folder.empty()) return common::fail("Set HOME to your home folder.");
    struct stat st {};
    // lstat looks at a link itself, so its owner can be checked before it is followed. The later
    // stat replaces `st`, and the checks below then judge the target.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return common::fail(posix::systemMessage(errno) + ".");
    }
    // A link that someone else made could be pointed elsewhere at any time.
    if (S_ISLNK(st.st_mode)) {
        // A link owned by root is accepted, though the folder it leads to must still belong to
        // this user.
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return common::fail("it is a link that belongs to another user. Remove it, or " + std::string(yourOwn));
        if (::stat(folder.c_str(), &st) != 0) {
            if (errno == ENOENT) return common::fail("it is a link to nothing. Remove it, or " + std::string(yourOwn));
            return common::fail(posix::systemMessage(errno) + ".");
        }
    }
    if (!S_ISDIR(st.st_mode)) return common::fail("it is not a folder. Move it away, or " + std::string(yourOwn));
    if (st.st_uid != ::geteuid())
        return common::fail("it belongs to another user. Make it yours, or " + std::string(yourOwn));
    // Only write access for group and others matters: mode 0755 passes, 0775 does not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return common::fail("other users can change what is in it. Make it writable by you alone, or " +
                            std::string(yourOwn));
    return {};
}

} // namespace platform
