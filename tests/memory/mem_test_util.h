// Helpers of the memory tests: catching raised errors and checking the
// binned pool's layout invariants.
#pragma once

#include <gtest/gtest.h>

#include "memory/bin_mem.h"
#include "runtime/error.h"
#include "runtime/thd.h"

// Runs f; returns the index of the error it raised (0 when none) and clears
// the thread's error record so later requests are judged afresh.
template <class F>
int32_t raised_idx(F f) {
    int32_t idx = 0;
    try {
        f();
    } catch (const LMEx& e) {
        idx = e.idx;
    }
    if (Thd* t = _curr_thd) {
        t->err_level = t->err_index = t->err_code = 0;
        t->err_text[0] = 0;
    }
    return idx;
}

inline BinMem* as_bin(MemCtx* c) { return (BinMem*)c; }

inline int list_len(const XList* h) {
    int n = 0;
    for (const XList* l = h->next; l != h; l = l->next) n++;
    return n;
}

inline bool on_list(const XList* h, const XList* e) {
    for (const XList* l = h->next; l != h; l = l->next)
        if (l == e) return true;
    return false;
}

// Walks every block of m and checks the tiling of its chunks, the recorded
// neighbour sizes, that free chunks are listed exactly once and that held
// adds up. Reports through gtest and returns the number of free chunks
// (and the number of chunks in use through *used).
inline int check_bin_mem(BinMem* m, int* used = nullptr) {
    int64_t held = 0;
    int free_in_blocks = 0;
    int in_use = 0;
    for (XList* l = m->blocks.next; l != &m->blocks; l = l->next) {
        BinBlk* b = XLIST_ENTRY(l, BinBlk, link);
        EXPECT_EQ(b->size, m->block_size);
        held += m->block_size;
        char* p = (char*)b + BIN_BLK_HDR;
        char* end = p + m->block_size;
        uint32_t prev = 0;
        bool first = true;
        while (p < end) {
            BinChunk* c = (BinChunk*)p;
            uint32_t cs = chunk_size(c);
            EXPECT_GE(cs, (uint32_t)CHUNK_MIN);
            EXPECT_EQ(c->prev_size, prev);
            EXPECT_EQ((c->size_flags & CHUNK_HAS_PREV) != 0, !first);
            EXPECT_EQ((c->size_flags & CHUNK_HAS_NEXT) != 0, p + cs < end);
            if (c->size_flags & CHUNK_IN_USE) in_use++;
            if (!(c->size_flags & CHUNK_IN_USE)) {
                free_in_blocks++;
                int lists = 0;
                for (int k = 0; k < BIN_COUNT; k++)
                    if (on_list(&m->bins[k], &c->link)) lists++;
                EXPECT_EQ(lists, 1) << "free chunk of " << cs << " bytes";
            }
            if (cs < CHUNK_MIN) return -1;
            prev = cs;
            first = false;
            p += cs;
        }
        EXPECT_EQ(p, end);
    }
    for (XList* l = m->oversize.next; l != &m->oversize; l = l->next)
        held += XLIST_ENTRY(l, BinBlk, link)->size;
    int listed = 0;
    for (int k = 0; k < BIN_COUNT; k++) listed += list_len(&m->bins[k]);
    EXPECT_EQ(listed, free_in_blocks);
    EXPECT_EQ(held, m->held);
    if (used) *used = in_use;
    return free_in_blocks;
}
