// Error texts for the POSIX calls. Mirrors win32_windows.cpp.

#include "posix.hpp"

#include <cerrno>
#include <cstring>

#include "../text.hpp"

namespace platform::posix {

namespace {

// strerror_r comes in two forms; whichever the C library declares is used.
[[maybe_unused]] std::string fromStrerror(int result, const char* buffer, int code) {
    if (result != 0) return "error " + std::to_string(code);
    return buffer;
}
[[maybe_unused]] std::string fromStrerror(const char* result, const char*, int) { return result; }

} // namespace

std::string systemMessage(int code) {
    char buffer[256] = {};
    return fromStrerror(::strerror_r(code, buffer, sizeof buffer), buffer, code);
}

common::Error systemError(std::string_view op, std::string_view subject, int code) {
    common::Errc kind = common::Errc::other;
    if (code == ENOENT || code == ENOTDIR) kind = common::Errc::notFound;
    if (code == EEXIST) kind = common::Errc::exists;
    // The subject is often a path that a catalog or an archive named: shown
    // without control characters and cut, the reason after it stays whole.
    return common::Error(std::string(op) + " " + common::printable(subject) + ": " + systemMessage(code), kind);
}

} // namespace platform::posix
