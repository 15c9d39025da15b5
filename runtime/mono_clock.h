#pragma once
// Microseconds of the monotonic clock: for waits, deadlines and elapsed
// times, which a change of the wall clock must not move. clock_gettime is
// async-signal-safe, so a signal handler may call it too.
#include <cstdint>
#include <ctime>

inline int64_t mono_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Milliseconds of the coarse monotonic clock: a tick's grain, for checks on
// hot paths that only need to know whether some milliseconds passed.
inline int64_t coarse_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
