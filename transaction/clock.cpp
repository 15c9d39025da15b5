// Pseudo clocks: the global counter kept by the clock master (this node on a
// single node) in PESUDO.CLK, and the local blocks of 256 values.
//
// Invariants:
//   1. The clock never goes backwards across restarts: the file holds a
//      reserved mark, and the mark (value + 10,000) is saved with fdatasync
//      before the counter passes the previous mark; a start begins at the
//      mark read from the file.
//   2. The file is created (16,777,216) only when it does not exist; any
//      other open error, a short file or a failed save stops the start or
//      the clock (status 3).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/gts.h"

enum : uint64_t { CLOCK_START = 0x1000000, CLOCK_RESERVE = 10000 };

uint64_t global_pesudo_clock;
static uint64_t clock_mark;      // the value saved in the file
static int clock_fd = -1;
static char* clock_path;
static pthread_mutex_t clock_spin = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t local_lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t local_pesudo_clock;
static uint32_t pesudo_clock_wheel = 255;
static uint64_t expire_time;
static bool local_clock_live;  // the local clock thread runs
volatile uint64_t internal_time;

// Ticks of 100 microseconds since an arbitrary start.
static uint64_t clock_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 10000 + (uint64_t)ts.tv_nsec / 100000;
}

static void save_mark(uint64_t mark) {
    ssize_t w;
    do {
        w = pwrite(clock_fd, &mark, 8, 0);
    } while (w < 0 && errno == EINTR);
    if (w != 8) fatal_file_error("write clock file", clock_path, 0, w < 0 ? errno : EIO);
    if (fdatasync(clock_fd) != 0) fatal_file_error("sync clock file", clock_path, 0, errno);
    clock_mark = mark;
}

static int open_clock(int extra) {
    int fd = open(clock_path, O_RDWR | O_NOATIME | extra, 0660);
    if (fd < 0 && errno == EPERM) fd = open(clock_path, O_RDWR | extra, 0660);
    return fd;
}

void init_pesudo_clock_system() {
    char db[512];
    snprintf(db, sizeof db, "%s/PESUDO.CLK", g_cata_dir ? g_cata_dir : "/CATA");
    char* os = db_path_to_os_path(db);
    if (!os) fatal_file_error("map clock file path", db, 0, ENOENT);
    clock_path = mc_strdup(cata_mem, os);
    mc_free(os);
    if (clock_fd >= 0) close(clock_fd);
    clock_fd = open_clock(0);
    if (clock_fd < 0 && errno == ENOENT) {
        clock_fd = open_clock(O_CREAT | O_EXCL);
        if (clock_fd < 0) fatal_file_error("create clock file", clock_path, 0, errno);
        save_mark(CLOCK_START);
    } else if (clock_fd < 0) {
        fatal_file_error("open clock file", clock_path, 0, errno);
    }
    uint64_t v = 0;
    ssize_t r;
    do {
        r = pread(clock_fd, &v, 8, 0);
    } while (r < 0 && errno == EINTR);
    if (r != 8) fatal_file_error("read clock file", clock_path, 0, r < 0 ? errno : EIO);
    // Every value handed out before the last stop lies below the saved mark.
    global_pesudo_clock = v;
    save_mark(v + CLOCK_RESERVE);
    local_pesudo_clock = 0;
    pesudo_clock_wheel = 255;
    expire_time = 0;
    // Time stands still until the local clock thread starts.
    __atomic_store_n(&local_clock_live, false, __ATOMIC_RELEASE);
}

uint64_t request_global_pesudo_clock() {
    pthread_mutex_lock(&clock_spin);
    uint64_t v = ++global_pesudo_clock;
    if (v >= clock_mark) save_mark(v + CLOCK_RESERVE);
    pthread_mutex_unlock(&clock_spin);
    return v;
}

uint64_t current_global_pesudo_clock() {
    pthread_mutex_lock(&clock_spin);
    uint64_t v = global_pesudo_clock;
    pthread_mutex_unlock(&clock_spin);
    return v;
}

void save_global_pesudo_clock() {
    pthread_mutex_lock(&clock_spin);
    uint64_t want = global_pesudo_clock + CLOCK_RESERVE;
    if (want > clock_mark) save_mark(want);
    pthread_mutex_unlock(&clock_spin);
}

// Local blocks expire 10 ticks (1 ms) after they were requested. Once the
// local clock thread runs, the ticks are read from the monotonic clock when a
// clock is handed out, so the thread need not wake every tick; before it runs
// (tools, component tests) time stands still at internal_time and a block
// lives for its 256 values.
static uint64_t local_ticks() {
    return __atomic_load_n(&local_clock_live, __ATOMIC_ACQUIRE) ? clock_ticks() : internal_time;
}

// One mutex serves the whole allocation: a thread that needs a fresh block
// while another requests one waits on the mutex and then makes its own
// request, so every commit clock is the base of a block of its own and
// clocks stay unique and increasing.
bool alloc_pesudo_clock(uint64_t& clock, bool reuse) {
    pthread_mutex_lock(&local_lock);
    uint64_t now = local_ticks();
    if (reuse && pesudo_clock_wheel <= 254 && now <= expire_time) {
        clock = local_pesudo_clock + ++pesudo_clock_wheel;
        pthread_mutex_unlock(&local_lock);
        return true;
    }
    local_pesudo_clock = request_global_pesudo_clock() * 256;
    expire_time = local_ticks() + 10;
    pesudo_clock_wheel = 0;
    clock = local_pesudo_clock;
    pthread_mutex_unlock(&local_lock);
    return true;
}

// Turns the monotonic clock on for the allocation (internal_time takes the
// start's tick once: nothing reads it while the clock is live), then waits
// for the exit.
void local_pesudo_clock_daem(void*) {
    __atomic_store_n(&local_clock_live, true, __ATOMIC_RELEASE);
    internal_time = clock_ticks();
    while (!g_b_exiting) usleep(100 * 1000);
}

void global_pesudo_clock_daem(void*) {
    uint64_t base = current_global_pesudo_clock();
    for (uint64_t pass = 1; !g_b_exiting; pass++) {
        usleep(200 * 1000);
        if (pass % 5 == 0) {
            pthread_mutex_lock(&clock_spin);
            if (global_pesudo_clock == base) {
                base = ++global_pesudo_clock;
                if (base >= clock_mark) save_mark(base + CLOCK_RESERVE);
            }
            pthread_mutex_unlock(&clock_spin);
        }
        if (pass % 30 == 0) save_global_pesudo_clock();
    }
}
