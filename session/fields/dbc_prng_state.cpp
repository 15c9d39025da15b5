// The session's random-number generator state.
#include "session/dbc.h"
#include "types/numeric/double.h"

// A larger state would write past the slot that the cast below exposes.
static_assert(sizeof(PrngState) <= sizeof(((DBC*)nullptr)->prng_state), "generator state fits its slot");

// Null without a session.
PrngState* dbc_prng_state(DBC* dbc) { return dbc ? (PrngState*)dbc->prng_state : nullptr; }
