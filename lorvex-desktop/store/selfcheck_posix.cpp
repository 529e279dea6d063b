// Linux: a program file carries no version to compare with the catalog's, so
// the signed catalog and the checksum are the whole check. Mirrors
// selfcheck_windows.cpp.

#include "selfcheck.hpp"

namespace store {

common::Result<> checkSelfProgram(const std::string&, const std::string&) { return {}; }

} // namespace store
