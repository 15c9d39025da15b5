// The buffer pool: cached block images handed to the storage code under a
// two-mode lock, their write-back, the maintenance threads, and the swap
// buffers of temporary stores. See buff_pool.cpp for the states of a buffer.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "memory/xlist.h"

struct Tablespace;
struct Store;

#include "transaction/lock_mode.h"

// state bits of a buffer
enum : uint16_t {
    BUF_MODE = 0x03,     // 1 S, 2 X (X also while being read)
    BUF_HASHED = 0x04,
    BUF_ON_LRU = 0x08,
    BUF_DIRTY = 0x10,
    BUF_EVICT = 0x20,    // drop when the write in flight ends
    BUF_FLUSHING = 0x40, // write by a flush or the background writer in flight
    BUF_WFAIL = 0x80,    // last write failed: kept dirty, never evicted
};

// lock_space_buff flags
enum { LBF_NO_CRC = 1, LBF_NEW = 2, LBF_NO_PUSH = 4 };

struct Buffer {
    XList hash_link;
    XList lru_link;
    XList dirty_link;
    XList waiters;
    int32_t space_id;
    int32_t blk_sn;
    uint32_t dirty_clock;
    uint16_t ref;
    uint16_t is_swap;
    uint16_t lru_age;
    uint16_t state;
    uint16_t lru_list;  // the LRU list it is on (BUF_ON_LRU)
    uint64_t redo_pos;
    char* frame;
};

enum { LRU_LISTS = 32 };

struct BuffGrp {
    pthread_mutex_t mutex;
    uint64_t visit_n;
    uint64_t blk_r_n;
    uint64_t blk_w_n;
    int32_t blk_num;
    int32_t base_blk_num;
    int32_t bind_num;
    int32_t dirty_num;
    int32_t free_blk_num;
    int32_t min_blk_num;
    int32_t lru_num;
    int32_t lru_cursor;
    XList head_list;
    XList* hash_tab;
    XList blk_list;
    // Frames of the group's region never handed out yet: they are given
    // from here when blk_list is empty, so a frame's pages are first
    // touched when it first holds a block (free_blk_num counts them too).
    char* fresh_frames;
    int32_t fresh_num;
    // Free frames whose memory was given back to the system while the
    // group idled (give_back_idle_frames): no page of theirs is resident
    // and none is read before the frame is filled again, so their free
    // list is this array and not links written into the frames (a link
    // would keep a page of each frame resident). They are handed out
    // after blk_list and before the fresh frames; free_blk_num counts
    // them too. The array grows (under the group mutex) as frames are
    // given back; only the memory thread adds to it.
    char** bare_frames;
    int32_t bare_num;
    int32_t bare_cap;
    // Header records made at start and never used yet: the next
    // fresh_head_num from fresh_heads on (spare_header).
    Buffer* fresh_heads;
    int32_t fresh_head_num;
    // visit_n when the memory thread last looked at an idle group.
    uint64_t idle_visit_n;
    XList dirty_queue;
    XList blk_waiters;
    XList lru_queues[LRU_LISTS];
};

extern BuffGrp* buff_grps;
extern int32_t buff_grp_num;
extern uint32_t hash_size;
extern sem_t buff_maint_sema;
extern volatile bool buff_maint_sleeping;
extern int32_t g_lblk_size;   // swap block size

// ---- pool ----
void init_buff_mgr(int32_t data_buff_mem);
Buffer* lock_space_buff(int32_t space_id, int32_t blk_sn, LockT mode, int32_t flags);
int chg_buff_lock(Buffer* buf, LockT mode);
// The last release of a block held X sets its change mark (bit 7 of the
// kind byte) on a node of a cluster of at most three, whatever mark says:
// many stores release the blocks they changed with mark false, and an
// incremental system backup copies only marked blocks, so a change left
// unmarked would be missing from it. A block held X and not changed is
// marked too; that costs an incremental backup a block, never a change.
void unlock_buff(Buffer* buf, int32_t lru_age, bool mark);
// As unlock_buff, but leaves the change mark as it is: for the system
// backup's own walk, which holds each block X to copy it and to clear its
// mark, and changes nothing else.
void unlock_buff_unmarked(Buffer* buf, int32_t lru_age);
void unlock_buff_wt(Buffer* buf, int32_t lru_age);
void nochk_unlock_buff(Buffer* buf, int32_t lru_age);
Buffer* lock_cached_space_buff(int32_t space_id, int32_t blk_sn, LockT mode);
bool check_buff_ischg(int32_t space_id, int32_t blk_sn, LockT mode, uint64_t change_no);
void yield_buff(int32_t space_id, int32_t blk_sn);
void clr_buff_dirty(int32_t space_id, int32_t blk_sn);
void clr_buff_dirty(Buffer* buf);
void clr_undo_buff(int32_t& space_id, int32_t& blk_sn);
int eliminate_lru(int32_t group, int32_t n);
// Group of a block (the hash of the pool).
BuffGrp* buff_grp_of(int32_t space_id, int32_t blk_sn, uint32_t* bucket);

// ---- I/O and write-back ----
void init_buff_io();
bool read_buff(Buffer* buf, bool no_crc);
void write_buff(Buffer* buf, bool no_crc);
void on_buff_wb_end(Buffer* buf);
void wait_wb_finish();
void async_wb_daem(void* arg);
void sync_wb_daem(void* arg);
void stop_wb_thds();
// The flushes write, wait for the writes and sync the files; false when a
// write they waited for failed or a file could not be synced.
bool flush_buffs(uint32_t clock);
bool flush_all_buffs();
bool flush_space_buffs(Tablespace* ts);
bool flush_store_buffs(Store* store);
void load_store_buffs(Store* store);
// True when writes go through libaio (configured and io_setup succeeded).
bool buff_io_is_async();

// A block change whose redo record is registered before its block is taken
// X (taking a block X marks it dirty, with the clock of that moment): the
// control images of stores and global stores, first pages written after
// their record. Construct one before the registration and keep it until
// every block of the change has been taken X; a checkpoint's position stays
// at or before a held record (held_redo_floor), so no checkpoint passes a
// record whose block change is not in a buffer it flushes yet.
class ChangeAhead {
  public:
    ChangeAhead();
    ~ChangeAhead();
    ChangeAhead(const ChangeAhead&) = delete;
    ChangeAhead& operator=(const ChangeAhead&) = delete;
    // Holds the position a registration returned (0: nothing registered)
    // and returns it; of several records the first stays held.
    uint64_t hold(uint64_t pos);

  private:
    int32_t slot;
};
// The lowest position held by a ChangeAhead, or q when none is lower. Waits
// for holders between their construction and their hold (a registration in
// progress). A checkpoint takes its flush clock after this call.
uint64_t held_redo_floor(uint64_t q);
// Test hook: called by hold() with the position, after it is held.
extern void (*change_ahead_hook)(uint64_t pos);
extern uint64_t disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes;

// ---- maintenance ----
void buff_mem_maintd(void* arg);
void buff_maint_daem(void* arg);
void stop_buff_thds();
void* shrink_buff_mem();
int eliminate_lru_buffers(int32_t n);
// Gives the memory of a group's free frames back to the system when no
// block of the group was looked up since the previous call (the memory
// thread calls it about once a second while it has nothing to do), or of
// every group's free frames when all is true. Returns the frames given back.
int give_back_idle_frames(bool all);
void get_buffer_info(int32_t& total, int32_t& free, int32_t& dirty, int32_t& lru);
uint64_t get_buff_rn();

// Restart support (restore, tests): lets stopped threads be started again.
void reset_wb_stop();
void reset_buff_thds_stop();
void reset_lbuff_stop();

// ---- swap buffers ----
void init_lbuff_mgr(int32_t swap_buff_mem);
Buffer* lock_space_lbuff(int32_t space_id, int32_t blk, LockT mode, int32_t flags);
int chg_lbuff_lock(Buffer* buf, LockT mode);
void unlock_lbuff(Buffer* buf, int32_t lru_age);
void nochk_unlock_lbuff(Buffer* buf, int32_t unused);
void on_lbuff_wb_end(Buffer* buf);
void yield_store_lbuffs(Store* store);
void lbuff_maint_daem(void* arg);
void stop_lbuff_thds();
void get_swap_mem_info(int32_t& frames, int32_t& free, int32_t& blk_size);
