/*
 * An application that ends with exit() while its other threads are inside the
 * library's exports, as a program does whose main thread finishes first.
 *
 *   exit_app queries   four threads loop StGetPosition and GnGetAxisMap
 *   exit_app move      the same, and a fifth thread waits in a blocking SxMove
 *
 * Exits 0 on its exit() from main; 2 when the boards could not be loaded or a
 * thread never got going (nothing was tried then).
 */
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "trovan/trovan.h"

#define BOARD 0
#define LOOPERS 4
#define CALLS_BEFORE_EXIT 50

static atomic_int g_calls[LOOPERS];
static atomic_int g_moving;

static void* loop_exports(void* arg) {
    const int index = (int)(intptr_t)arg;
    for (;;) {
        double position = 0.0;
        unsigned mask = 0;
        StGetPosition(BOARD, index, 0, &position);
        GnGetAxisMap(BOARD, &mask);
        atomic_fetch_add(&g_calls[index], 1);
    }
    return NULL;
}

/* Moves axis 0 far enough that the move outlasts the process. */
static void* move_axis(void* arg) {
    (void)arg;
    atomic_store(&g_moving, 1);
    SxMove(BOARD, 0, 1.0e9, 0);
    atomic_store(&g_moving, 2);
    return NULL;
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* True once every looper made its calls; gives up after about 60 s. */
static int loopers_running(void) {
    for (int tries = 0; tries < 60000; ++tries) {
        int all = 1;
        for (int i = 0; i < LOOPERS; ++i) all &= atomic_load(&g_calls[i]) >= CALLS_BEFORE_EXIT;
        if (all) return 1;
        pause_ms(1);
    }
    return 0;
}

/* True once axis 0 is on and stopped, so that the next move starts afresh. */
static int axis_ready(void) {
    int done = 0;
    SxStopEmg(BOARD, 0);
    for (int tries = 0; tries < 6000; ++tries) {
        if (SxIsDone(BOARD, 0, &done) == API_OK && done == 1) break;
        pause_ms(10);
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (GnSetServoOn(BOARD, 0, 1) == API_OK) return done == 1;
        pause_ms(10);
    }
    return 0;
}

/* True once the blocking move is on its way (the axis reports busy). */
static int move_running(void) {
    for (int tries = 0; tries < 6000; ++tries) {
        int done = 1;
        if (atomic_load(&g_moving) == 2) return 0;  /* refused: not the case tried here */
        if (atomic_load(&g_moving) == 1 && SxIsDone(BOARD, 0, &done) == API_OK && done == 0) return 1;
        pause_ms(10);
    }
    return 0;
}

int main(int argc, char** argv) {
    const int move = argc > 1 && strcmp(argv[1], "move") == 0;
    pthread_t thread;
    int count = 0;
    if (GnLoadDevice(&count, NULL, NULL) != API_OK || count < 1) return 2;
    if (move) {
        if (!axis_ready()) return 2;
        if (pthread_create(&thread, NULL, move_axis, NULL) != 0) return 2;
        if (!move_running()) return 2;
    }
    for (int i = 0; i < LOOPERS; ++i)
        if (pthread_create(&thread, NULL, loop_exports, (void*)(intptr_t)i) != 0) return 2;
    if (!loopers_running()) return 2;
    exit(0);
}
