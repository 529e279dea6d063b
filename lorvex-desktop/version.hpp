#pragma once
// The program's one version text: printed by --version, returned by the hello
// route, written in the log and compared with the catalog's own entry. The
// build sets it (the tests also build a copy at another version).

#ifndef LORVEX_VERSION
#error "LORVEX_VERSION must be set by the build"
#endif

namespace lorvex {

inline constexpr const char* version = LORVEX_VERSION;
inline constexpr const char* programName = "Lorvex";
inline constexpr const char* description = "Install and update apps";

} // namespace lorvex
