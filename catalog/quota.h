// A user's quota block as the login check hands it to the session: fourteen
// signed 32-bit slots, copied whole (seven 64-bit words).
#pragma once

#include <cstdint>

enum {
    QUOTA_TEMP_SPACE = 1,  // TEMP_SPACE_QUOTA
    QUOTA_CURSOR = 3,      // CURSOR_QUOTA
    QUOTA_IO = 4,          // IO_QUOTA
    QUOTA_SESSION = 6,     // SESSION_QUOTA: most open sessions on a node, 0 no limit
    QUOTA_SESS_COUNT = 13, // the user's open sessions on this node (cache entry only)
    QUOTA_SLOTS = 14
};

// Slots 0, 2 and 5 hold -1 and 7 to 12 hold 0 as the loaders build it.
struct QuotaCtl {
    int32_t slot[QUOTA_SLOTS];
};
static_assert(sizeof(QuotaCtl) == 56, "the quota block is seven 64-bit words");
