// Windows: a self-update's program must say the catalog's version in its
// version resource, so the tests take a fixture program and write the
// version into its fixed file information. Mirrors self_program_posix.cpp.

#include <cstdint>

#include "job_fixture.hpp"

namespace storetest {

std::string selfProgram(const std::string& version) {
    std::string program = readText(std::string(LORVEX_PE_FIXTURES) + "/v1420.exe");
    std::uint16_t parts[4] = {};
    std::size_t part = 0;
    for (char c : version) {
        if (c == '.') {
            if (++part == 4) break;
        } else {
            parts[part] = static_cast<std::uint16_t>(parts[part] * 10 + (c - '0'));
        }
    }
    // VS_FIXEDFILEINFO: the signature, the structure version, then the file
    // version as two double words, each the higher part in its high half.
    std::size_t fixed = program.find("\xBD\x04\xEF\xFE");
    EXPECT_NE(fixed, std::string::npos) << "the fixture has no version resource";
    if (fixed == std::string::npos) return program;
    auto put = [&](std::size_t at, std::uint16_t value) {
        program[at] = static_cast<char>(value & 0xff);
        program[at + 1] = static_cast<char>(value >> 8);
    };
    put(fixed + 8, parts[1]);
    put(fixed + 10, parts[0]);
    put(fixed + 12, parts[3]);
    put(fixed + 14, parts[2]);
    return program;
}

} // namespace storetest
