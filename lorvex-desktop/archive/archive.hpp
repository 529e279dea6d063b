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

// Unpacks `archive` into `dest` (made if missing). The kind is chosen by the
// first two bytes: gzip means tar.gz, anything else is read as zip. Stops at the
// first error and leaves what was written; the caller cleans up. A big zip is
// unpacked on every core, on threads of its own that end before this returns.
Result<> extract(const std::string& archive, const std::string& dest);

// The path inside `dest` that the entry `name` unpacks to ("/" and "\" both
// separate; cleaned lexically), or the unsafe-name error when it leaves `dest`.
Result<std::string> target(const std::string& dest, const std::string& name);

// The only entry of `folder` when that is a folder, else `folder` itself. An
// entry named `ignore` (a note the caller put there) does not count.
std::string unwrap(const std::string& folder, std::string_view ignore = {});

} // namespace archive
