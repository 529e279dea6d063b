// Operating-system services on Windows: BCrypt for SHA-256, HMAC and random bytes,
// the module path, the computer name, the process environment and the
// user's folders. Mirrors system_posix.cpp.

#include "system.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstdio>

#include "../hex.hpp"
#include "win32.hpp"

namespace platform {

namespace {

// One provider for the whole process; BCrypt handles are thread-safe.
BCRYPT_ALG_HANDLE sha256Provider() {
    // The static local is set once, on the first call, even when several threads arrive together.
    // A failed open is stored as null and not tried again, so hashing then stays unavailable until
    // the process ends.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            handle = nullptr;
        return handle;
    }();
    return provider;
}

// HMAC needs a provider of its own: the flag is fixed when the provider is opened, and it is what
// makes BCryptCreateHash take a key. Otherwise this works like sha256Provider, with null for a
// failed open.
BCRYPT_ALG_HANDLE hmacProvider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            handle = nullptr;
        return handle;
    }();
    return provider;
}

} // namespace

// A null hash marks an object that could not be set up: update then does nothing and hexDigest
// returns an empty text, so the constructor itself reports no error.
struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (BCRYPT_ALG_HANDLE provider = sha256Provider())
        if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0)))
            state_->hash = nullptr;
}

Sha256::~Sha256() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
}

// BCrypt takes a 32-bit length while size_t may be 64 bits wide, so the data goes in pieces of at
// most 1 GiB. For example, 2.5 GiB becomes pieces of 1, 1 and 0.5 GiB, with the same digest as one
// call would give.
void Sha256::update(const void* data, std::size_t size) {
    if (!state_->hash) return;
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ULONG chunk = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0);
        bytes += chunk;
        size -= chunk;
    }
}

// Call it once, after the last update: BCryptFinishHash ends a hash that was not created as
// reusable, and no more data can follow.
std::string Sha256::hexDigest() {
    unsigned char digest[32] = {};
    // Without a provider the digest cannot match any checksum: an empty text
    // never equals the 64 characters of a real one.
    if (!state_->hash || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) return "";
    return common::toHex(digest, sizeof digest);
}

std::string hmacSha256(std::string_view key, std::string_view message) {
    BCRYPT_ALG_HANDLE provider = hmacProvider();
    // Key and message each go to BCrypt in one call, so sizes above 1 GiB are refused here before
    // the casts to ULONG could cut them. An empty result stands for failure throughout this
    // function.
    if (!provider || key.size() > (1u << 30) || message.size() > (1u << 30)) return "";
    BCRYPT_HASH_HANDLE hash = nullptr;
    auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, secret, static_cast<ULONG>(key.size()), 0)))
        return "";
    unsigned char digest[32] = {};
    bool done = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                              static_cast<ULONG>(message.size()), 0)) &&
                BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    // The handle is released before the outcome is looked at, so the failing path frees it too.
    BCryptDestroyHash(hash);
    if (!done) return "";
    return common::toHex(digest, sizeof digest);
}

// Fills the buffer piece by piece, as update reads its input. On an error the pieces already
// written stay in the buffer, so its content counts only when the result is a success. A size of 0
// succeeds without a call.
Result<> randomBytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ULONG chunk = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
        // The null provider is valid only together with this flag, which selects the system's own
        // generator.
        NTSTATUS status = BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            char code[16];
            std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(status));
            return common::fail(std::string("BCryptGenRandom: status 0x") + code);
        }
        bytes += chunk;
        size -= chunk;
    }
    return {};
}

Result<Path> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small the path is cut and the return value equals the buffer
        // size, so only a smaller length proves that the path is whole.
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return common::fail("GetModuleFileName: " + win::systemMessage(GetLastError()));
        if (length < buffer.size()) {
            // The longer prefix is tested first because the shorter one matches it too.
            // "\\?\UNC\srv\app" loses 8 characters and becomes "\\srv\app"; "\\?\C:\app" loses 4
            // and becomes "C:\app".
            buffer.resize(length);
            // The module path may come back in extended form; callers want the plain one.
            if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
                buffer = L"\\\\" + buffer.substr(8);
            else if (buffer.rfind(L"\\\\?\\", 0) == 0)
                buffer = buffer.substr(4);
            return Path(buffer);
        }
        // Doubling from 260 gives 520, 1040 and so on up to 33280, which is past the longest path
        // Windows supports; a buffer still full at that size ends the loop.
        if (buffer.size() >= 32768) return common::fail("GetModuleFileName: path too long");
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::string> hostName() {
    wchar_t name[256];
    DWORD length = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &length)) {
        // The failed call may have changed length, so it is set back to the buffer's capacity
        // before the fallback to the NetBIOS name. On success it holds the characters without the
        // terminator.
        length = 256;
        if (!GetComputerNameW(name, &length)) return common::fail("hostname: " + win::systemMessage(GetLastError()));
    }
    return win::fromWide(std::wstring_view(name, length));
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

LocalTime localTime(std::int64_t unixSeconds) {
    // FILETIME counts 100-ns steps from 1601; earlier moments are clamped.
    constexpr std::int64_t epochDifference = 11644473600LL;
    // Unix time 0 becomes 11644473600 seconds, or 116444736000000000 ticks.
    std::int64_t since1601 = unixSeconds + epochDifference;
    if (since1601 < 0) since1601 = 0;
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(since1601) * 10000000ULL;
    FILETIME utcFile{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc, local;
    // A moment too late for FILETIME's valid range gives a default LocalTime.
    if (!FileTimeToSystemTime(&utcFile, &utc)) return LocalTime{};
    // Null means the computer's current time zone. If the conversion fails, the UTC time is used
    // and the offset comes out as 0.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME localFile;
    int offsetMinutes = 0;
    if (SystemTimeToFileTime(&local, &localFile)) {
        ULARGE_INTEGER localTicks;
        localTicks.LowPart = localFile.dwLowDateTime;
        localTicks.HighPart = localFile.dwHighDateTime;
        // The offset is local minus UTC, so it includes daylight saving time at that moment. Two
        // hours ahead is 72000000000 ticks, divided by 600000000 ticks a minute: 120. West of UTC
        // it is negative.
        offsetMinutes = static_cast<int>(
            (static_cast<std::int64_t>(localTicks.QuadPart) - static_cast<std::int64_t>(ticks.QuadPart)) /
            (60LL * 10000000LL));
    }
    return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offsetMinutes};
}

std::optional<std::string> getEnv(std::string_view name) {
    std::wstring wideName = win::toWide(name);
    std::wstring buffer(256, L'\0');
    for (;;) {
        // A length of 0 means either an empty value or a failure. Clearing the error first keeps a
        // leftover ERROR_ENVVAR_NOT_FOUND from making an empty variable look unset.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return win::fromWide(buffer);
        }
        // For a short buffer the length is the size needed, terminator included: a value of 300
        // characters returns 301, and the next pass returns 300. The loop also covers a value that
        // grows between the calls.
        buffer.resize(length);
    }
}

// Unset and empty variables look the same here; use getEnv where the difference matters.
std::string env(std::string_view name) { return getEnv(name).value_or(""); }

void setEnv(std::string_view name, std::string_view value) {
    SetEnvironmentVariableW(win::toWide(name).c_str(), win::toWide(value).c_str());
}

// The null value deletes the variable, whereas setEnv passes a text even for an empty value.
void unsetEnv(std::string_view name) { SetEnvironmentVariableW(win::toWide(name).c_str(), nullptr); }

// Environment names are case-insensitive on Windows: AppData is APPDATA.
std::string roamingConfigBase() { return env("AppData"); }
std::string localDataBase() { return env("LOCALAPPDATA"); }
// Cache and data share one base folder, so callers must keep their names apart below it.
std::string localCacheBase() { return env("LOCALAPPDATA"); }

// The folders come from %AppData% and %LOCALAPPDATA%, inside the user's
// profile, whose ACLs already admit only the user (and the system's own
// accounts); there is no shared fallback to guard against.
Result<> checkPrivateFolder(const std::string& folder) {
    // The base functions above return an empty text for an unset variable, hence the advice to set
    // both.
    if (folder.empty()) return common::fail("Set AppData and LOCALAPPDATA to your own folders.");
    return {};
}

} // namespace platform
