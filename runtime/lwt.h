// Light-weight threads: a cooperative scheduler in which any number of
// light-weight threads share a fixed set of worker threads. A light-weight
// thread leaves its worker only when it blocks on an LSema, sleeps or ends.
// Waits with a time limit are measured on the millisecond clock sys_clock.
//
// The scheduler is dormant in the server: only its three thread-specific keys
// are made at start-up and cleared at the start of every thread.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "memory/xlist.h"

struct Lwt {
    XList queue_link;   // ready_queue, or the waiters of one LSema
    XList timer_link;   // timer_queue while a timed wait or sleep is pending
    int64_t wake_time;  // sys_clock value at which the wait ends
    int8_t result;      // 0 woken by inc_lsema, 1 woken because its time came
    uint8_t switch_state;  // 1 blocked, 2 ended
    void (*fn)(void* arg); // body of the light-weight thread
    void* arg;
    void* ctx;          // saved execution context (stack and registers)
};

struct LSema {
    int32_t sema_count;
    XList waiters;  // blocked Lwt records, oldest first
};

extern pthread_key_t _curr_lwt_key;
extern pthread_key_t _last_lwt_key;
extern pthread_key_t _idle_fiber_key;

// Makes the three keys (once per process, at boot) and clears them for the
// calling thread (at the start of every thread).
void make_lwt_keys();
void clear_lwt_keys();

void init_lwt_system(int n);
void init_lsema(LSema& s, int value);
void inc_lsema(LSema& s);
int dec_lsema(LSema& s);
int dec_lsema(LSema& s, int ms);
int lwt_sleep(int ms);
void wakeup_expire_lwts();
[[noreturn]] void end_lwt();
// Makes a light-weight thread that runs fn(arg) and queues it as ready. The
// record comes from ctx (an owner-tagged block, given back with mc_free).
struct MemCtx;
Lwt* create_lwt(MemCtx* ctx, void (*fn)(void*), void* arg);
void lwt_service_entry(void* arg);
