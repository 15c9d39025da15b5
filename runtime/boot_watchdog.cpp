// Restart back-off of the daemon watchdog.
#include "runtime/boot.h"

int watchdog_restart_delay(int prev, int64_t ran_secs) {
    if (prev <= 0 || ran_secs >= WATCHDOG_HEALTHY_SECS) return WATCHDOG_DELAY_MIN;
    return prev * 2 > WATCHDOG_DELAY_MAX ? WATCHDOG_DELAY_MAX : prev * 2;
}
