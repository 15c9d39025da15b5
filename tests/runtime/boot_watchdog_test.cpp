// Restart back-off of the daemon watchdog.
#include <gtest/gtest.h>

#include "runtime/boot.h"

TEST(Watchdog, BacksOffOnQuickDeathsAndResetsAfterAHealthyRun) {
    struct Case {
        int prev;
        int64_t ran;
        int want;
    } cases[] = {
        {0, 0, 1},      // first end
        {1, 0, 2},      // dying at once doubles the wait
        {2, 5, 4},
        {32, 1, 60},    // capped
        {60, 599, 60},
        {60, 600, 1},   // ten minutes of healthy run reset it
        {8, 3600, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(watchdog_restart_delay(c.prev, c.ran), c.want) << c.prev << " " << c.ran;
    int d = 0, waits = 0;
    for (int i = 0; i < 10; i++) waits += d = watchdog_restart_delay(d, 0);
    EXPECT_EQ(waits, 1 + 2 + 4 + 8 + 16 + 32 + 60 * 4);
}
