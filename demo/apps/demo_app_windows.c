/* A demo app of the demo catalog (Windows build): a window-less program that
   says in a message box that it started and which version it is. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    MessageBoxA(NULL, APP_NAME " " APP_VERSION " is running.\n\nA demo app installed by Lorvex.", APP_NAME,
                MB_OK | MB_ICONINFORMATION);
    return 0;
}
