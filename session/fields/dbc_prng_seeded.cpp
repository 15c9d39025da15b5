// Whether the session's generator was seeded (0 in a new session).
#include "session/dbc.h"

uint8_t* dbc_prng_seeded(DBC* dbc) { return dbc ? &dbc->prng_seeded : nullptr; }
