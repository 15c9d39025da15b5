// The shared global area (SGA) and the striped locks.
//
// The SGA is a process-wide pool of equal blocks carved at start-up out of
// 64 MiB page-aligned chunks. Each hash table of the query operators (hash
// joins, grouping, distinct, set operations, WITH queries, sorts, table hash
// caches) owns an SGACtl: small requests are bump-allocated inside SGA blocks,
// requests of max_sga_mlen bytes or more go to a linked context, and the whole
// table is given back at once. A table holds at most max_sga_once blocks
// (max_hash_mem MiB). With ena_share_sga the blocks have the database block
// size and the SGA and the buffer pool lend blocks to each other.
//
// Free blocks whose pages were given back to the system (an idle area's
// free blocks, blocks the buffer pool returned) are kept apart in an array,
// not linked through their headers, which would keep a page of each
// resident; free_sga_num counts them too, and they are handed out after the
// linked free blocks and before the blocks never used.
//
// Locks: sga_spin guards free_sga_list, the given-back blocks, free_sga_num
// and curr_sga_num and is held only for list and counter updates. An SGACtl belongs to one thread at
// a time and is not locked. peak_gmem and last_fail_t are updated without
// the lock (a statistic and a time stamp).
//
// Striped locks: the users pick the stripe from a number that names the
// guarded object: __op_mutex1/2[n & 127], __op_rwlock1[k % 127] (writer
// preferring).
#pragma once

#include <cstdint>
#include <pthread.h>

#include "memory/memctx.h"

extern pthread_mutex_t atom_op_spin;
extern pthread_mutex_t __op_mutex1[128];
extern pthread_mutex_t __op_mutex2[128];
extern pthread_rwlock_t __op_rwlock1[127];

// Initialises the striped locks; runs in the boot thread before any other
// thread starts.
void init_spins();

// One SGA block: a 40-byte header and sga_buff_len data bytes. The first two
// fields have the layout of a clean-up entry of the thread control block, so
// a failed task gives the block back through release.
struct SGABlk {
    XList cleanup_link;               // on the owning thread's cleanup_list
    void (*release)(SGABlk* block);   // free_sga_blk
    XList link;                       // on free_sga_list or the table's blocks
};
static_assert(sizeof(SGABlk) == 40, "SGA block header is 40 bytes");

// The memory of one hash table.
struct SGACtl {
    XList blocks;        // blocks held, newest first
    SGABlk* current;     // block being filled, or null
    LinkMem big_mem;     // requests of max_sga_mlen bytes or more
    uint64_t big_total;  // bytes asked of big_mem since the last reset
    int32_t nblocks;
    int32_t offset;      // bytes used in current
    LinkMem aux_mem;     // the owner's second context, reset with the table
};

extern pthread_mutex_t sga_spin;
extern XList free_sga_list;
extern int32_t free_sga_num;
extern int32_t curr_sga_num;
extern int32_t setup_sga_num;
extern int32_t sga_blk_size;
extern int32_t sga_buff_len;
extern int32_t max_sga_mlen;
extern int32_t max_sga_once;
extern int32_t peak_gmem;
extern int64_t last_fail_t;

// Builds the SGA of mb MiB (rounded up to whole 64 MiB chunks; a chunk that
// cannot be had only makes the SGA smaller).
void init_sga_mgr(int32_t mb);
// The owner's set-up of a table: no blocks, both linked contexts unlocked
// under the current context.
void init_sga_ctl(SGACtl& table);
// length bytes for the table, 8-byte aligned; null when the table has reached
// its limit or no block can be had (the caller decides what to do).
void* alloc_sga_mem(SGACtl& table, int32_t length);
// Forgets the contents but keeps the blocks for reuse, oldest first.
void reset_sga_mems(SGACtl& table);
// Gives all the table's blocks back to the SGA.
void free_sga_mems(SGACtl& table);
// Puts one block (already off every other list) back on the free list.
void free_sga_blk(SGABlk* block);
// Lends a free block to the buffer pool (it leaves the SGA), or null.
SGABlk* borrow_sga_blk();
// The buffer pool hands back n blocks it borrowed and no longer needs
// (an idle pool, after a load); their pages were dropped: they join the
// free blocks whose memory went back to the system.
void take_back_sga_blks(void* const* blocks, int n);
// Gives the memory of the free blocks back to the system when no block was
// taken since the previous call (the buffer-memory thread calls it about
// once a second while it has nothing to do). Returns the blocks given back.
int give_back_idle_sga();
void get_sga_mem_info(int& blocks, int& free, int& peak, int& block_size);
