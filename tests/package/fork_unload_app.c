/*
 * An application with a fault handler of its own that loads the library with
 * dlopen, forks, and lets the child unload the library with dlclose and then fault:
 * the child's fault must reach the application's handler, and what the child opened
 * through the library must be closed by that dlclose.
 *
 *   fork_unload_app LIBRARY held   a thread of the parent waits inside GnInitFromFile
 *                                  (reading a FIFO the parent writes and keeps open)
 *                                  when the parent forks
 *   fork_unload_app LIBRARY idle   no thread is inside an export at the fork
 *
 * The child opens an API log file of its own (log mode 2, in TROVAN_SYSTEM_DIR),
 * unloads the library and faults. The parent exits with the child's verdict:
 *   42  the application's handler got the fault, and the log file was closed
 *   2   the parent could not set up (the library, the boards, the holder)
 *   3   the child's log file was never opened
 *   4   the child's log file was still open after dlclose
 *   5   the child's fault returned to it (no handler ran)
 *   9   the child ended some other way (it was killed by its fault: the library's
 *       handler was left in place)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void on_fault(int sig) {
    (void)sig;
    _exit(42);
}

typedef int (*load_fn)(void*, void*, void*);
typedef int (*init_fn)(int, const char*);
typedef int (*mode_fn)(int);

static init_fn g_init;
static const char* g_fifo;
static atomic_int g_holder_tid;

static void* hold_in_export(void* arg) {
    (void)arg;
    atomic_store(&g_holder_tid, (int)syscall(SYS_gettid));
    g_init(0, g_fifo);
    return NULL;
}

/* Whether thread `tid` of this process sleeps in read(): the holder once the loader
 * took the FIFO's first line and waits for the next. */
static int waits_in_read(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)tid);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    long call = -1;
    const int got = fscanf(f, "%ld", &call);
    fclose(f);
    return got == 1 && call == SYS_read;
}

/* Whether a descriptor of this process names a file in `dir` whose name starts
 * with "SDK-": the API log file of log mode 2. */
static int log_file_open(const char* dir) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return 0;
    int found = 0;
    struct dirent* e;
    while (!found && (e = readdir(fds)) != NULL) {
        char link[320], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        const size_t len = strlen(dir);
        found = strncmp(target, dir, len) == 0 && strncmp(target + len, "/SDK-", 5) == 0;
    }
    closedir(fds);
    return found;
}

static void pause_ms(int ms) {
    const struct timespec t = {0, ms * 1000000L};
    nanosleep(&t, NULL);
}

static void in_child(void* library) {
    const char* dir = getenv("TROVAN_SYSTEM_DIR");
    const mode_fn set_mode = (mode_fn)dlsym(library, "GnSetLogMode");
    if (!dir || !set_mode || set_mode(2) != 0 || !log_file_open(dir)) _exit(3);
    dlclose(library);
    if (log_file_open(dir)) _exit(4);
    /* A page that cannot be written: a real fault, which no sanitizer looks at. */
    volatile int* page = (volatile int*)mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == (volatile int*)MAP_FAILED) _exit(5);
    *page = 1;
    _exit(5);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int held = strcmp(argv[2], "held") == 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_fault;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, NULL) != 0) return 2;

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 2;
    const load_fn load = (load_fn)dlsym(library, "GnLoadDevice");
    g_init = (init_fn)dlsym(library, "GnInitFromFile");
    if (!load || !g_init || load(NULL, NULL, NULL) != 0) return 2;

    pthread_t holder;
    int writer = -1;
    if (held) {
        char fifo[4096];
        snprintf(fifo, sizeof fifo, "%s/params.fifo", getenv("XDG_RUNTIME_DIR"));
        unlink(fifo);
        if (mkfifo(fifo, 0600) != 0) return 2;
        g_fifo = fifo;
        if (pthread_create(&holder, NULL, hold_in_export, NULL) != 0) return 2;
        writer = open(fifo, O_WRONLY | O_CLOEXEC); /* once the loader opened it */
        if (writer < 0 || write(writer, "[Axis 0]\n", 9) != 9) return 2;
        /* A generous bound that only keeps a broken library from hanging the run. */
        int i = 0;
        while (!(atomic_load(&g_holder_tid) != 0 && waits_in_read(atomic_load(&g_holder_tid))) && i++ < 60000) pause_ms(1);
        if (i >= 60000) return 2;
    }

    const pid_t pid = fork();
    if (pid == 0) in_child(library);
    int status = 0;
    const int waited = pid > 0 && waitpid(pid, &status, 0) == pid;
    if (held) {
        close(writer); /* the file ends, and the loader with it */
        pthread_join(holder, NULL);
    }
    if (!waited || !WIFEXITED(status)) return 9;
    return WEXITSTATUS(status);
}
