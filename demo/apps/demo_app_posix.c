/* A demo app of the demo catalog (Linux build): says that it started and
   which version it is. The store starts apps with their output on /dev/null,
   so it also leaves a line in $TMPDIR/lorvex-demo-apps.log. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    printf("%s %s is running: a demo app installed by Lorvex\n", APP_NAME, APP_VERSION);
    const char* dir = getenv("TMPDIR");
    if (dir == NULL || *dir == '\0') dir = "/tmp";
    char path[4096];
    snprintf(path, sizeof path, "%s/lorvex-demo-apps.log", dir);
    FILE* log = fopen(path, "a");
    if (log != NULL) {
        fprintf(log, "%s %s started\n", APP_NAME, APP_VERSION);
        fclose(log);
    }
    return 0;
}
