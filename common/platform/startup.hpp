#pragma once
// What a program does first, before it reads anything from outside. One
// implementation per platform.

namespace platform {

// Keeps this process away from the folder it was started from, which for a
// first start is a downloads folder where a web page may leave files:
// libraries load from the system's folders alone (Windows: the default
// library search becomes the system folder only, and the libraries the program
// links for loading on first use come from there too; Linux never looks in a
// program's own folder), and the program's own folder becomes the working
// folder (the system folder, or "/", when it cannot be). Call first in main.
void hardenStart();

} // namespace platform
