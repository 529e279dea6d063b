// Linux: a self-update's program is checked by the catalog's signature and
// checksum only, so any bytes do. Mirrors self_program_windows.cpp.

#include "job_fixture.hpp"

namespace storetest {

std::string selfProgram(const std::string& version) { return "new program " + version; }

} // namespace storetest
