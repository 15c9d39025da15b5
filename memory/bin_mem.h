// Inside layout of the binned pool (BinMem), shared by its implementation,
// the memory status reports and the tests. Callers of contexts never need it.
//
// A block taken from the parent:  [BinBlk 24 bytes][chunk][chunk]...[chunk]
// A chunk:                        [prev_size u32][size_flags u32][bytes ...]
// An oversize block:              [BinBlk 24 bytes][prev_size = 1][size_flags = s][bytes ...]
//
// Invariants of an ordinary block:
//  1. The chunks tile the block's area exactly: the first has prev_size 0 and
//     no HAS_PREV, the last no HAS_NEXT, and every other chunk both flags.
//  2. A chunk's prev_size is the size of the chunk before it, kept current
//     whether that chunk is free or in use.
//  3. A free chunk (IN_USE clear) is on exactly one free list, through the
//     XList held in its first 16 bytes after the header; so a chunk is never
//     smaller than 24 bytes.
//  4. held is the sum of block_size over the blocks plus the recorded sizes
//     of the oversize blocks.
//  5. An oversize block with BLK_MAPPED in its flags was mapped from the
//     kernel by this pool (mc_alloc0_fresh, no parent) and goes back with
//     top_mem_unmap; every other block goes back to where it came from.
#pragma once

#include <cstdint>

#include "memory/memctx.h"

enum : uint32_t {
    CHUNK_HAS_PREV = 1,
    CHUNK_HAS_NEXT = 2,
    CHUNK_IN_USE = 4,
    CHUNK_FLAGS = 7,
    CHUNK_HDR = 8,      // prev_size + size_flags
    BIN_BLK_HDR = 24,   // links + size (+ padding)
    CHUNK_MIN = 24,     // header + the two free-list links
    OVERSIZE_MARK = 1,  // prev_size of an oversize chunk: odd, never a real size
};

enum : uint32_t { BLK_MAPPED = 1 };

struct BinBlk {
    XList link;      // on BinMem::blocks or BinMem::oversize
    uint32_t size;   // block_size, or the chunk size of an oversize block
    uint32_t flags;  // BLK_MAPPED, or 0
};
static_assert(sizeof(BinBlk) == BIN_BLK_HDR, "block header is 24 bytes");

struct BinChunk {
    uint32_t prev_size;
    uint32_t size_flags;
    XList link;     // only while free
};

inline uint32_t chunk_size(const BinChunk* c) { return c->size_flags & ~CHUNK_FLAGS; }
// The chunk that holds a block handed out by the context's alloc.
inline BinChunk* chunk_of(void* block) { return (BinChunk*)((char*)block - CHUNK_HDR); }
inline void* chunk_mem(BinChunk* c) { return (char*)c + CHUNK_HDR; }

// Chunk size for a request of n bytes (n as passed to the context).
inline uint32_t bin_chunk_size(uint32_t n) { return ((n + 23) / 8) * 8; }

// Size class of a chunk size (0 is never returned; list 0 is the remainder list).
inline int32_t bin_index(uint32_t s) {
    if (s < 512) return (int32_t)(s / 8);
    if (s < 2560) return (int32_t)(s / 64 + 56);
    if (s < 10752) return (int32_t)(s / 512 + 91);
    if (s < 43520) return (int32_t)(s / 4096 + 110);
    if (s < 174592) return (int32_t)(s / 32768 + 119);
    if (s < 698880) return (int32_t)(s / 262144 + 124);
    return 126;
}
