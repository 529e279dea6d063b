#pragma once
// Hexadecimal digits: the program's one reading and writing of them (hashes,
// tokens, random names, escapes).

#include <cstddef>
#include <string>

namespace common {

// The value of a hexadecimal digit of either case, or -1.
int hexValue(char c);

enum class HexCase { lower, upper };

// Appends the two digits of `byte`, the high one first.
void appendHex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

// The `size` bytes at `data` as lower-case hexadecimal text, two digits a byte.
std::string toHex(const void* data, std::size_t size);

} // namespace common
