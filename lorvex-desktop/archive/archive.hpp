#pragma once
// Unpacking app archives (zip, gzip-compressed tar) safely into one folder.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/platform/files.hpp"

namespace archive {

using common::Result;

// User-visible messages of extraction.
inline constexpr const char* unsafeName = "the download contains an unsafe file name";
inline constexpr const char* notZip = "the download isn't a valid zip file";
inline constexpr const char* notArchive = "the download isn't a valid archive";
inline constexpr const char* damaged = "the download is damaged";
inline constexpr const char* zipDamaged = "the zip archive is damaged";
inline constexpr const char* windowsCannotUse = "the archive has a name that Windows cannot use: %s";
inline constexpr const char* tooMuchInTotal = "the archive unpacks to more than %s";
inline constexpr const char* tooManyEntries = "the archive holds more than %s files";

// What one archive may cost, whatever its entries claim: far beyond any real
// app, so that only a hostile archive meets them.
struct Limits {
    std::uint64_t totalSize = 16ull << 30; // bytes unpacked, all entries together
    std::uint64_t entries = 200000;        // entries of every kind
};

// Unpacks `archive` into `dest` (made if missing). The kind is chosen by the
// first two bytes: gzip means tar.gz, anything else is read as zip. Stops at the
// first error and leaves what was written; the caller cleans up. A big zip is
// unpacked on every core, on threads of its own that end before this returns.
// An archive beyond `limits`, or with a name that Windows can't hold, fails.
Result<> extract(const std::string& archive, const std::string& dest, const Limits& limits = {});

// The path inside `dest` that the entry `name` unpacks to ("/" and "\" both
// separate; cleaned lexically), or the unsafe-name error when it leaves `dest`.
Result<std::string> target(const std::string& dest, const std::string& name);

// The only entry of `folder` when that is a folder, else `folder` itself. An
// entry named `ignore` (a note the caller put there) does not count.
std::string unwrap(const std::string& folder, std::string_view ignore = {});

} // namespace archive
