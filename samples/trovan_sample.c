/*
 * The sample application: loads libtrovan.so (it is linked against it), shows
 * the API log settings it starts with, and shows how a failed call reports its
 * error. Board loading and motion come with later versions of the library.
 */
#include <stdio.h>

#include "trovan/trovan.h"

static int report(const char* call, int result) {
    if (result == API_OK)
        printf("%-24s ok\n", call);
    else
        printf("%-24s failed with %d (last error %u)\n", call, result, TrovanGetLastError());
    return result;
}

int main(void) {
    int mode = -1, level = -1;
    printf("trovan-sample: libtrovan loaded\n");
    if (report("GnGetLogMode", GnGetLogMode(&mode)) == API_OK) printf("  log mode %d\n", mode);
    if (report("GnGetLogLevel", GnGetLogLevel(&level)) == API_OK) printf("  global log level %d\n", level);
    /* Levels are 0 to 4: this one is refused with -87 (ERROR_INVALID_PARAMETER). */
    report("GnSetLogLevel(9)", GnSetLogLevel(9));
    return 0;
}
