/*
 * A process that loads the Trovan library and runs log-control commands read
 * from standard input, one per line, answering each with "<result> <value>":
 *   ping | set-level L | get-level | set-func I L | get-func I | restore-func I
 *   set-mode M | get-mode
 * The replies go to descriptor 3, so that log lines on the console (the
 * standard output) never mix with them. It exits at the end of its input.
 */
#include <stdio.h>
#include <string.h>

#include "trovan/trovan.h"

int main(void) {
    char line[128];
    FILE* replies = fdopen(3, "w");
    if (!replies) return 1;
    setvbuf(replies, NULL, _IOLBF, 0);
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "";
        int a = 0, b = 0, value = 0, rc = 0;
        int n = sscanf(line, "%31s %d %d", cmd, &a, &b);
        if (n < 1) continue;
        if (strcmp(cmd, "ping") == 0) rc = 0;
        else if (strcmp(cmd, "set-level") == 0) rc = GnSetLogLevel(a);
        else if (strcmp(cmd, "get-level") == 0) rc = GnGetLogLevel(&value);
        else if (strcmp(cmd, "set-func") == 0) rc = GnSetFuncLevel(a, b);
        else if (strcmp(cmd, "get-func") == 0) rc = GnGetFuncLevel(a, &value);
        else if (strcmp(cmd, "restore-func") == 0) rc = GnRestoreFuncLevel(a);
        else if (strcmp(cmd, "set-mode") == 0) rc = GnSetLogMode(a);
        else if (strcmp(cmd, "get-mode") == 0) rc = GnGetLogMode(&value);
        else rc = -9999;
        fprintf(replies, "%d %d\n", rc, value);
    }
    return 0;
}
