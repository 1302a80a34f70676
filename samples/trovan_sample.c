/*
 * The sample application: loads the boards that trovan-host serves, prints their
 * board numbers, the total servo axes and each board's axis map, and unloads
 * them again. It also shows how a failed call reports its error.
 */
#include <stdio.h>

#include "trovan/trovan.h"

#define MAX_BOARDS 20

static int report(const char* call, int result) {
    if (result == API_OK)
        printf("%-24s ok\n", call);
    else
        printf("%-24s failed with %d (last error %u)\n", call, result, TrovanGetLastError());
    return result;
}

int main(void) {
    int count = 0, total = 0, i;
    int boards[MAX_BOARDS];
    int level = -1;

    printf("trovan-sample: libtrovan loaded\n");
    if (report("GnGetLogLevel", GnGetLogLevel(&level)) == API_OK) printf("  global log level %d\n", level);
    /* Levels are 0 to 4: this one is refused with -87 (ERROR_INVALID_PARAMETER). */
    report("GnSetLogLevel(9)", GnSetLogLevel(9));

    if (report("GnLoadDevice", GnLoadDevice(&count, boards, &total)) != API_OK) return 1;
    printf("  %d board(s), %d servo axes in all\n", count, total);
    for (i = 0; i < count; ++i) {
        unsigned mask = 0;
        int result = GnGetAxisMap(boards[i], &mask);
        if (result == API_OK)
            printf("  board %d: axis map 0x%08x\n", boards[i], mask);
        else
            printf("  board %d: GnGetAxisMap failed with %d\n", boards[i], result);
    }
    report("GnUnloadDevice", GnUnloadDevice());
    return 0;
}
