#pragma once
// Names that are safe on disk, made from catalog texts.

#include <cstddef>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"

namespace install {

// The longest folder name, in UTF-8 bytes: the name plus ".remove" must
// still be one path element, which no file system lets exceed 255 units
// (Windows counts UTF-16 units, Linux bytes; a byte count bounds both).
inline constexpr std::size_t folderNameLimit = 240;

// The app's folder name: its catalog name without <>:"/\|?* and control
// characters, trimmed of white space and then of dots; safeName(id) when
// nothing is left; cut to folderNameLimit bytes (whole characters) and
// trimmed again at its end. Names the app's folder, shortcuts and uninstall
// entry.
std::string folderName(const catalog::DesktopApp& app);

// Only ASCII letters, digits, ".", "-" and "_"; "app" when nothing (or only
// dots) is left.
std::string safeName(std::string_view text);

} // namespace install
