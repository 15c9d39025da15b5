// Inside the composite values (pl_value.cpp, pl_coll.cpp, pl_itab.cpp): the
// index-by item, the slot of a nested table and the helpers the three share.
#pragma once

#include "procedural/pl_value.h"
#include "types/core/lmvar.h"

struct ITabItem {
    LMVar key;
    LMVar value;
};

// Slot i (1-based) of a nested table; the caller has checked 1 <= i <= capacity.
inline LMVar* tab_slot(PlsTab* t, int i) { return &t->blocks[(i - 1) / PLS_TAB_BLOCK][(i - 1) % PLS_TAB_BLOCK]; }

// Writes 0 into the block's first word and frees it.
void pv_free_block(void* p);
// Releases an item's key and value and frees it.
void free_item(ITabItem* it);
// proc_gmem when the interpreter's start made it, else null.
MemCtx* proc_gmem_or_null();
