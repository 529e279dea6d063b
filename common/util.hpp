#pragma once
// Per-user programs folder, a file copy that never leaves a half-written
// destination, and the program's one version order.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace common {

// The folder of the app `name` directly below the user's programs folder
// (%LOCALAPPDATA%\Programs). Reads the environment on every call; never fails.
std::string ProgramsDir(std::string_view name);

// Copies src to dst through dst + ".tmp" and a rename: dst is either as it was
// or the complete copy, also after a crash. Returns the error of the step that
// failed.
Result<> CopyFile(const std::string& src, const std::string& dst);

// Writes a copy of src to `temporary`, made afresh (platform::createTemporary)
// and flushed to the disk, for a rename to put in place. `written`, when set,
// hears the bytes copied so far after each piece. On failure nothing of ours
// is left at `temporary`.
Result<> CopyToTemporary(const std::string& src, const std::string& temporary,
                         const std::function<void(std::uint64_t)>& written = {});

// True when version text a is strictly newer than b: runs of ASCII digits are
// compared as numbers, a missing part counts as 0. Accepts any text.
bool NewerVersion(std::string_view a, std::string_view b);

// The runs of digits of a version text as numbers (too long: INT64_MAX).
std::vector<std::int64_t> versionParts(std::string_view text);

// One of the program's messages with each "%s" replaced by the next value,
// unchanged ("%s isn't available for this computer").
std::string fillIn(std::string_view format, std::initializer_list<std::string_view> values);

} // namespace common
