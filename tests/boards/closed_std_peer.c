/* A program that a service manager started with its standard descriptors closed.
 * It logs its calls to a file and the debugger output, loads the boards, writes to
 * its standard output, error and input as any program may, and then uses the
 * boards. Exit 0; 10 + n when the library's step n failed; 30 + a mask of the
 * standard descriptors that were open after the load (the library's own). */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "trovan/trovan.h"

int main(void) {
    if (GnSetLogLevel(4) != 0) return 11;
    if (GnSetLogMode(1 | 2) != 0) return 12;
    if (GnLoadDevice(NULL, NULL, NULL) != 0) return 13;
    int count = 0;
    if (StGetCount(0, 0, 0, &count) != 0) return 14;

    int open = 0;
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) != -1) open |= 1 << fd;

    char junk[4096];
    memset(junk, 'w', sizeof junk);
    fwrite(junk, 1, sizeof junk, stdout);
    fflush(stdout);
    fprintf(stderr, "%.*s", (int)sizeof junk, junk);
    fflush(stderr);
    for (int fd = 0; fd <= 2; ++fd) (void)!write(fd, junk, sizeof junk);

    if (StGetCount(0, 0, 0, &count) != 0) return 15;
    if (GnUnloadDevice() != 0) return 16;
    return open ? 30 + open : 0;
}
