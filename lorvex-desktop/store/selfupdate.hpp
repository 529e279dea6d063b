#pragma once
// The self-update's steps that tests reach, what it looks for in its archive
// per platform (selfupdate_windows.cpp, selfupdate_posix.cpp), and the start
// of the program after a restart.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/platform/files.hpp"

namespace store {

// Whether a file of the unpacked update can be the new program.
bool isSelfProgram(const std::string& path, const platform::DirEntry& info);

// Where a test may step into a self-update; the program sets none.
struct SelfUpdateSteps {
    // After each piece of the new program is written beside the running one,
    // with the bytes written so far.
    std::function<void(std::uint64_t)> copying;
    // Once the running program has moved aside to ".old", before the new one
    // takes its name.
    std::function<void()> movedAside;
};

// selfUpdate (store.hpp) with the steps a test watches.
common::Result<> selfUpdate(const std::string& archive, const std::string& program, const std::string& version,
                            const SelfUpdateSteps& steps);

// Starts `program` again after a restart, detached, with `arguments`, the
// arguments of this run: a restart keeps what the command line chose
// ("--portable" above all).
common::Result<> startAgain(const std::string& program, const std::vector<std::string>& arguments);

} // namespace store
