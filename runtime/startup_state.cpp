// Process-wide start-up state, the process clock and the exits.
#include "runtime/startup.h"

#include <cstdio>
#include <sys/time.h>
#include <unistd.h>

#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"

#ifndef LM_BUILD_STAMP
#define LM_BUILD_STAMP __DATE__ " " __TIME__ " release"
#endif
// Holds the state that the boot, clock and stop code share, and the routines that change it. The
// clock thread refreshes the times and counts ticks until g_b_exiting is set, while a stop request
// only leaves a status and a flag for the boot thread to act on.
const char* const g_build_stamp = LM_BUILD_STAMP;

int32_t sys_state;
uint8_t exit_signal;
int32_t exit_state;
uint8_t g_b_exiting;
int32_t lm_pid;
int64_t sys_time_us;
int32_t sys_clock;
int64_t sys_time;
int64_t my_sys_tick;
int32_t delay_drop_slots[120];
uint8_t g_b_repair;
SysInfo g_sys_info;
uint32_t rand_seed = 37;

uint32_t next_rand_name_num() {
    // Shared by every thread that makes a name: one step of the generator
    // per call, never two callers on the same state.
    auto cur = __atomic_load_n(&rand_seed, __ATOMIC_RELAXED);
    decltype(cur) next;
    do next = cur * 1103515245u + 12345u;
    while (!__atomic_compare_exchange_n(&rand_seed, &cur, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    // Low bits of such a generator repeat quickly, so bits 16 to 30 are used: seed 37 steps to
    // 2175370746 and gives 425.
    return ((uint32_t)next >> 16) & 0x7FFF;
}

void set_sys_times() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t us = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
    sys_time_us = us;
    sys_clock = (int32_t)(us / 1000);
    sys_time = us / 1000000;
}

[[noreturn]] void sys_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    // _exit runs no atexit handlers or static destructors and flushes no stdio, hence the flushes
    // above.
    _exit(status);
}

int signal_exit(int status) {
    exit_state = status;
    exit_signal = 1;
    printf(get_xmsg("System exit signal recved(%d).\r\n", false), status);
    fflush(stdout);
    return 0;
}

void clock_maint_daem(void*) {
    Thd* t = curr_thd();
    int64_t last_minute = my_sys_tick / 60000;
    while (!g_b_exiting) {
        t->state = 1;
        set_sys_times();
        my_sys_tick += 5;
        int64_t minute = my_sys_tick / 60000;
        if (minute != last_minute) {
            last_minute = minute;
            // Clears the ring slot just past the delay: at minute 100 with a delay of 30, slot 131
            // % 120 = 11.
            delay_drop_slots[(minute + store_drop_delay + 1) % 120] = 0;
        }
        t->state = 0;
        usleep(5000);
        t->loop_num++;
    }
}

