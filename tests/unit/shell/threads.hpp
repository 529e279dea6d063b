#pragma once
// How many threads this process has, for tests that bound them.

namespace shelltest {

int threadCount();

} // namespace shelltest
