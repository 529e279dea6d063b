#pragma once
// Names that are safe on disk, made from catalog texts.

#include <string>
#include <string_view>

#include "catalog/catalog.hpp"

namespace install {

// The app's folder name: its catalog name without <>:"/\|?* and control
// characters, trimmed of white space and then of dots; safeName(id) when
// nothing is left. Names the app's folder, shortcuts and uninstall entry.
std::string folderName(const catalog::DesktopApp& app);

// Only ASCII letters, digits, ".", "-" and "_"; "app" when nothing (or only
// dots) is left.
std::string safeName(std::string_view text);

} // namespace install
