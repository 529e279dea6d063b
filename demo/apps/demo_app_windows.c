/* A demo app of the demo catalog (Windows build): a window-less program that
   says in a message box that it started and which version it is. It also
   leaves a line in %TEMP%\lorvex-demo-apps.log, since the store starts apps
   detached and nobody sees the box in a test. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    char dir[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, dir);
    if (length > 0 && length < MAX_PATH - 32) {
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%slorvex-demo-apps.log", dir);
        FILE* log = fopen(path, "a");
        if (log != NULL) {
            fprintf(log, "%s %s started\n", APP_NAME, APP_VERSION);
            fclose(log);
        }
    }
    MessageBoxA(NULL, APP_NAME " " APP_VERSION " is running.\n\nA demo app installed by Lorvex.", APP_NAME,
                MB_OK | MB_ICONINFORMATION);
    return 0;
}
