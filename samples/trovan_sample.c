/*
 * The sample application: loads the boards that trovan-host serves, prints their
 * board numbers, the total servo axes and each board's axis map. On the first
 * board it then switches axis 0 on, makes a blocking move and a queued list of
 * moves whose items carry parameters, prints each axis's command and feedback
 * counts, describes the nodes, writes an output of the first network I/O node and
 * reads an input back, and unloads the boards again. It also shows how a failed
 * call reports its error.
 *
 * It is strict C99 with POSIX named for nanosleep and struct timespec:
 *     cc -std=c99 -pedantic -Wall trovan_sample.c $(pkg-config --cflags --libs trovan)
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <time.h>

#include "trovan/trovan.h"

#define MAX_BOARDS 20

static int report(const char* call, int result) {
    if (result == API_OK)
        printf("%-24s ok\n", call);
    else
        printf("%-24s failed with %d (last error %u)\n", call, result, TrovanGetLastError());
    return result;
}

#define LIST 0
#define QUEUED_MOVES 3

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Queues three moves of axis 0 on a list, each item with an id and a parameter,
 * and waits (at most about 10 s) until the last of them has run. */
static void queued_moves(int board) {
    int item, seq = -1, param = 0, pending = 1, done = 0, tries;
    if (report("LmxStart", LmxStart(board, LIST, 0, 0x1)) != API_OK) return;
    for (item = 1; item <= QUEUED_MOVES; ++item) {
        LmxSetNextItemId(board, LIST, item);
        LmxSetNextItemParam(board, LIST, 0, 100 * item); /* the application's own value */
        report("SxMove (queued)", SxMove(board, 0, 250.0, 0));
    }
    for (tries = 0; tries < 1000; ++tries) {
        LmxGetStates(board, LIST, 5, &pending);
        LmxGetSeqId(board, LIST, &seq);
        SxIsDone(board, 0, &done);
        if (pending == 0 && seq == QUEUED_MOVES && done == 1) break;
        pause_ms(10);
    }
    LmxGetRunItemParam(board, LIST, 0, &param);
    printf("  list %d ran item %d, whose parameter is %d\n", LIST, seq, param);
    report("LmxEnd", LmxEnd(board, LIST));
}

static void move_axis_0(int board) {
    unsigned mask = 0;
    int axis;
    if (report("GnSetServoOn", GnSetServoOn(board, 0, 1)) != API_OK) return;
    report("SxMove (blocking)", SxMove(board, 0, 1000.0, 0));
    queued_moves(board);
    if (GnGetAxisMap(board, &mask) != API_OK) return;
    for (axis = 0; axis < 32; ++axis) {
        int command = 0, feedback = 0;
        if (!(mask & (1u << axis))) continue;
        if (StGetCount(board, axis, 0, &command) == API_OK && StGetCount(board, axis, 1, &feedback) == API_OK)
            printf("  board %d axis %d: command %d, feedback %d\n", board, axis, command, feedback);
    }
    report("GnSetServoOn (off)", GnSetServoOn(board, 0, 0));
}

/*
 * Each node's description, then an output of the first network I/O node written and
 * read back at an input: with a board file that loops that node's output 0 back to
 * its input 0 the input follows the output. A board file numbers all of a node's
 * digital channels together, so on node 4 of the default board (DO 32, then DI 32)
 * these are channels 0 and 32: "loopback = 4 0 4 32".
 */
static void io_nodes(int board) {
    int node, io = -1;
    for (node = 0; node < 32; ++node) {
        TSlaveInfo info;
        int digital = 0, slot;
        if (GnGetNodeInfo(board, node, &info) != API_OK || info.SlaveType == 0xFFFF) continue;
        GnTotalDIOChannel(board, node, &digital);
        printf("  node %d: %s, %d modules, %d digital channels, slot types", node,
               info.SlaveType == 0 ? "servo drive" : "network I/O", info.NumMod, digital);
        for (slot = 0; slot < NIO_MODULE_SLOTS; ++slot) printf(" %u", info.ModuleType[slot]);
        printf("\n");
        if (info.SlaveType == 1 && io < 0 && info.ModuleType[0] == NIO_MOD_DO) io = node;
    }
    if (io < 0) return;
    for (node = 1; node >= 0; --node) {
        int input = -1;
        if (report("DoPutOne", DoPutOne(board, io, 0, node)) != API_OK) return;
        pause_ms(10); /* a few network cycles */
        if (report("DiGetOne", DiGetOne(board, io, 0, &input)) == API_OK)
            printf("  node %d: output 0 written %d, input 0 reads %d\n", io, node, input);
    }
}

int main(void) {
    int count = 0, total = 0, i;
    int boards[MAX_BOARDS];
    int level = -1, refused;

    printf("trovan-sample: libtrovan loaded\n");
    if (report("GnGetLogLevel", GnGetLogLevel(&level)) == API_OK) printf("  global log level %d\n", level);
    /* Levels are 0 to 4: 9 is refused with -87 (ERROR_INVALID_PARAMETER), and that
     * refusal is what this call shows. */
    refused = GnSetLogLevel(9);
    if (refused == -87)
        printf("GnSetLogLevel(9) is refused as it should be: %d (last error %u)\n", refused, TrovanGetLastError());
    else
        printf("GnSetLogLevel(9) gave %d, not the refusal -87\n", refused);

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
    if (count > 0) move_axis_0(boards[0]);
    if (count > 0) io_nodes(boards[0]);
    report("GnUnloadDevice", GnUnloadDevice());
    return 0;
}
