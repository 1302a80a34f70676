/*
 * An application that ends with exit() while its other threads are inside the
 * library's exports, as a program does whose main thread finishes first.
 *
 *   exit_app queries   four threads loop StGetPosition and GnGetAxisMap
 *   exit_app move      the same, and a fifth thread waits in a blocking SxMove
 *   exit_app EXPORT    one thread loops EXPORT (StGetMotionMode, StSxGetLastError,
 *                      StIxGetLastError, ServoParamWrite, ServoParamSet,
 *                      ServoParamValidate, IxLine, IxLineStart, IxLineTo or
 *                      IxLineToStart) with axis or map 99, so that every call ends in
 *                      the export's error line; main exits about 20 ms after the
 *                      thread got going
 *   exit_app idle      one thread makes its calls and then waits outside the library
 *
 * Exits 0 on its exit() from main; 2 when the boards could not be loaded, a thread
 * never got going or the mode is unknown (nothing was tried then).
 *
 * The last thing the process does is to write on standard output which way the
 * library's unload went: "unload: released" when it released the library's state
 * (no export ran; it then also put back the fault handlers it had installed at its
 * load), "unload: left" when it left everything in place (an export ran).
 */
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "trovan/trovan.h"

#define BOARD 0
#define LOOPERS 4
#define CALLS_BEFORE_EXIT 50
#define BAD_INDEX 99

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

/* ---- one thread in an export's error line ---------------------------------------------- */

static void motion_mode(void) {
    int value = 0;
    StGetMotionMode(BOARD, BAD_INDEX, &value);
}
static void sx_last_error(void) {
    int value = 0;
    StSxGetLastError(BOARD, BAD_INDEX, &value);
}
static void ix_last_error(void) {
    int value = 0;
    StIxGetLastError(BOARD, BAD_INDEX, &value);
}
static void param_write(void) {
    int value = 1;
    ServoParamWrite(BOARD, BAD_INDEX, 1, 4, &value);
}
static void param_set(void) {
    int value = 1;
    ServoParamSet(BOARD, BAD_INDEX, 1, 4, &value);
}
static void param_validate(void) { ServoParamValidate(BOARD, BAD_INDEX, 0); }
/* The lines also clear the homing flag on their way out. */
static const double k_line_values[2] = {1.0, 2.0};
static void line(void) { IxLine(BOARD, BAD_INDEX, k_line_values, 0); }
static void line_start(void) { IxLineStart(BOARD, BAD_INDEX, k_line_values); }
static void line_to(void) { IxLineTo(BOARD, BAD_INDEX, k_line_values, 0); }
static void line_to_start(void) { IxLineToStart(BOARD, BAD_INDEX, k_line_values); }

static const struct {
    const char* mode;
    void (*call)(void);
} k_refused_calls[] = {
    {"StGetMotionMode", motion_mode}, {"StSxGetLastError", sx_last_error}, {"StIxGetLastError", ix_last_error},
    {"ServoParamWrite", param_write}, {"ServoParamSet", param_set},       {"ServoParamValidate", param_validate},
    {"IxLine", line},                 {"IxLineStart", line_start},       {"IxLineTo", line_to},
    {"IxLineToStart", line_to_start},
};

static void (*g_refused_call)(void);
static atomic_int g_worker_calls;

static void* loop_one(void* arg) {
    (void)arg;
    for (;;) {
        g_refused_call();
        atomic_fetch_add(&g_worker_calls, 1);
    }
    return NULL;
}

/* Makes its calls, then stays outside the library until the process ends. */
static void* call_then_wait(void* arg) {
    (void)arg;
    for (int i = 0; i < CALLS_BEFORE_EXIT; ++i) {
        motion_mode();
        atomic_fetch_add(&g_worker_calls, 1);
    }
    for (;;) pause();
    return NULL;
}

/* ---- which way the unload went ---------------------------------------------------------- */

/* The fault handler the library installed at its load, as main found it. */
static struct sigaction g_library_action;
static atomic_int g_library_loaded;

static void report_unload(void* unused) {
    (void)unused;
    struct sigaction now;
    if (!atomic_load(&g_library_loaded) || sigaction(SIGSEGV, NULL, &now) != 0) return;
    const int left = now.sa_sigaction == g_library_action.sa_sigaction &&
                     (now.sa_flags & SA_SIGINFO) == (g_library_action.sa_flags & SA_SIGINFO);
    const char* text = left ? "unload: left\n" : "unload: released\n";
    (void)!write(STDOUT_FILENO, text, strlen(text));
}

/*
 * exit() runs the exit handlers in the reverse order of their registration, and
 * the library's unload comes with its start. A pre-initialiser of the program runs
 * before any shared object starts, so a handler registered here (for no object, so
 * that no object's finalisation takes it earlier) runs after the unload, while the
 * library is still mapped.
 */
extern int __cxa_atexit(void (*handler)(void*), void* arg, void* object);
static void register_report(int argc, char** argv, char** envp) {
    (void)argc;
    (void)argv;
    (void)envp;
    __cxa_atexit(report_unload, NULL, NULL);
}
__attribute__((section(".preinit_array"), used)) static void (*g_register_report)(int, char**, char**) =
    register_report;

/* ---- the modes ----------------------------------------------------------------------------- */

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

/* True once the one worker made its calls; gives up after about 60 s. */
static int worker_running(void) {
    for (int tries = 0; tries < 60000; ++tries) {
        if (atomic_load(&g_worker_calls) >= CALLS_BEFORE_EXIT) return 1;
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

/* Starts one worker running `body`; exits 0 about 20 ms after it made its calls. */
static int one_worker(void* (*body)(void*)) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, body, NULL) != 0) return 2;
    if (!worker_running()) return 2;
    pause_ms(20);
    exit(0);
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "queries";
    pthread_t thread;
    int count = 0;
    if (GnLoadDevice(&count, NULL, NULL) != API_OK || count < 1) return 2;
    if (sigaction(SIGSEGV, NULL, &g_library_action) != 0) return 2;
    atomic_store(&g_library_loaded, 1);
    if (strcmp(mode, "idle") == 0) return one_worker(call_then_wait);
    for (size_t i = 0; i < sizeof k_refused_calls / sizeof k_refused_calls[0]; ++i) {
        if (strcmp(mode, k_refused_calls[i].mode) != 0) continue;
        g_refused_call = k_refused_calls[i].call;
        return one_worker(loop_one);
    }
    if (strcmp(mode, "move") == 0) {
        if (!axis_ready()) return 2;
        if (pthread_create(&thread, NULL, move_axis, NULL) != 0) return 2;
        if (!move_running()) return 2;
    } else if (strcmp(mode, "queries") != 0) {
        return 2;
    }
    for (int i = 0; i < LOOPERS; ++i)
        if (pthread_create(&thread, NULL, loop_exports, (void*)(intptr_t)i) != 0) return 2;
    if (!loopers_running()) return 2;
    exit(0);
}
