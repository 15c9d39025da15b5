// Lock modes, shared by the lock manager and the buffer pool's block locks
// (which use none, S and X).
#pragma once

#include <cstdint>

enum LockT : int32_t { LOCK_NONE = 0, LOCK_S = 1, LOCK_X = 2, LOCK_IS = 3, LOCK_IX = 4, LOCK_SIX = 5 };
