// Row-position sets: the global position of a row (global store << 32 |
// block << 16 | slot), the local form LPos in which a node fetches it, the
// store list Tablet, and the set algebra index scans apply to position lists.
// Every list is a paged vector allocated in the current memory context.
#pragma once

#include <cstdint>

#include "storage/tablet.h"

#include "memory/xvector.h"

// Local position: bits 0-31 local store, 32-43 node, 44-53 block (low 10
// bits), 54-63 slot (low 10 bits).
typedef uint64_t LPos;
inline LPos make_lpos(uint16_t node, uint32_t store, uint32_t block, uint32_t slot) {
    return (uint64_t)store | (uint64_t)(node & 0xFFF) << 32 | (uint64_t)(block & 0x3FF) << 44 |
           (uint64_t)(slot & 0x3FF) << 54;
}
inline uint32_t lpos_store(LPos p) { return (uint32_t)p; }
inline uint16_t lpos_node(LPos p) { return (uint16_t)((p >> 32) & 0xFFF); }
inline uint32_t lpos_block(LPos p) { return (uint32_t)((p >> 44) & 0x3FF); }
inline uint32_t lpos_slot(LPos p) { return (uint32_t)((p >> 54) & 0x3FF); }
// LPos order: node, store, block, slot.
inline uint64_t lpos_rank(LPos p) {
    return (uint64_t)lpos_node(p) << 52 | (uint64_t)lpos_store(p) << 20 | (uint64_t)lpos_block(p) << 10 | lpos_slot(p);
}


void sort_rowpos_tab(XVector1K<long long>& v);
void distinct_rowpos_tab(XVector1K<long long>& v);
void distinct_lpos_tab(XVector1K<LPos>& v);
// Set operations over ascending lists: both inputs are taken over (freed).
XVector1K<long long> merge_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);
XVector1K<long long> intersect_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);
XVector1K<long long> minus_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);
// Every position of the store (node, store) becomes one of (to_node,
// to_store), block and slot kept: the copy a list names moved. Returns how
// many were rewritten.
int32_t move_lpos_store(XVector1K<LPos>& v, uint16_t node, uint32_t store, uint16_t to_node, uint32_t to_store);
// Union of two lists in LPos order, each value once; both inputs emptied.
XVector1K<LPos> merge_lpos_tab(XVector1K<LPos>& a, XVector1K<LPos>& b);
// Global positions to local ones (copy chosen by the pick mode; see the
// row-position README section). With in_place the result takes over the
// input's pages.
XVector1K<LPos> GPos2LPos(XVector1K<long long>& v, int mode, bool in_place, bool distinct, bool sort,
                          uint64_t obj_key);
void sort_tablet_tab(XVector<Tablet>& v);
