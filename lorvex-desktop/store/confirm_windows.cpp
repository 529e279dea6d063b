// Windows: the yes/no question is a message box owned by no window.
// Mirrors confirm_posix.cpp.

#include <windows.h>

#include "common/platform/win32.hpp"
#include "store.hpp"

namespace store {

bool confirm(const std::string& text) {
    // 36: yes and no buttons with the question-mark icon.
    int answer = MessageBoxW(nullptr, platform::win::toWide(text).c_str(), L"Lorvex", MB_YESNO | MB_ICONQUESTION);
    return answer == IDYES;
}

} // namespace store
