#pragma once
// The program's one version text: printed by --version, returned by the hello
// route, written in the log and compared with the catalog's own entry.

namespace lorvex {

inline constexpr const char* version = "1.0.0";
inline constexpr const char* programName = "Lorvex";
inline constexpr const char* description = "Install and update apps";

} // namespace lorvex
