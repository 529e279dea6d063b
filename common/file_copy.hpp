#pragma once
// A file copy that never leaves a half-written destination.

#include <cstdint>
#include <functional>
#include <string>

#include "error.hpp"

namespace common {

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

} // namespace common
