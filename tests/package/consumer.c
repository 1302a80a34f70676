/* A program built against an installed tree with pkg-config alone: without a
 * device it loads none and says so. */
#include <stdio.h>

#include <trovan/trovan.h>

int main(void) {
    int count = -1;
    int rc = GnLoadDevice(&count, NULL, NULL);
    printf("GnLoadDevice %d last error %u\n", rc, TrovanGetLastError());
    return rc == -110 && TrovanGetLastError() == 110 ? 0 : 1;
}
