// Replay of the store redo records. Every record carries full images (of
// control records or blocks), so applying one twice gives the same result.
// Replay runs on the boot thread before anything is served.
#include <cstring>

#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/store_int.h"

// The slot of a number; the batch is created when asked and absent.
static Store* replay_slot(uint32_t no, bool create) {
    if (no >= TMP_STORE_BASE) return nullptr;
    pthread_mutex_lock(&store_tab_spin);
    Store* b = store_batch_tab[no >> 16];
    if (!b && create) b = store_batch_get((int32_t)(no >> 16));
    pthread_mutex_unlock(&store_tab_spin);
    return b ? &b[no & 0xFFFF] : nullptr;
}

// A slot out of use: free or dropped (both zero the number of changes, the
// global store and the block numbers; a store in use has made at least one
// change). A slot leaves that only through a creation record.
static bool slot_retired(const Store* s) {
    return s->lsn == 0 && s->gsto_no == 0 && s->hot_blk_no == 0 && s->root_blk_no == 0;
}

// Control images reach the disk as soon as they are written (written
// through), so a replay may start from a store table newer than its start:
// a store dropped or freed after the start position reads dropped or free
// from its first record on. Its image and counter records of before the
// drop belong to that older use: applied, they would bring the store back
// and its page records after them would meet pages that never had the
// changes skipped before them. So they are passed over; the store's
// creation records, and the list records that drop and free it, are not.
static bool earlier_use(const Store* s, const uint8_t* img) {
    uint64_t lsn;
    memcpy(&lsn, img + 72, 8);
    return s && slot_retired(s) && lsn != 0;
}

static Store* apply_image(const uint8_t* img) {
    uint32_t no;
    memcpy(&no, img, 4);
    Store* s = replay_slot(no, true);
    if (!s) return nullptr;
    memcpy(s, img, 80);
    save_store_ctl(s, false, false);
    return s;
}

static int apply_images(void* rec, int n) {
    const uint8_t* p = (const uint8_t*)rec + 16;
    for (int i = 0; i < n; i++) apply_image(p + 80 * i);
    return 1;
}

int redo_cre_store(void* rec) {
    apply_images(rec, 2);
    uint32_t no;
    memcpy(&no, (uint8_t*)rec + 96, 4);
    Store* s = replay_slot(no, false);
    if (s && !store_is_tmp(s) && s->space_id) zero_first_blk(s, 0);
    return 1;
}

int redo_cre_ov_mgr_store(void* rec) { return apply_images(rec, 2); }
int redo_store_info1(void* rec) {
    const uint8_t* img = (const uint8_t*)rec + 16;
    uint32_t no;
    memcpy(&no, img, 4);
    if (earlier_use(replay_slot(no, false), img)) return 1;
    return apply_images(rec, 1);
}
int redo_store_info2(void* rec) { return apply_images(rec, 2); }
int redo_store_info3(void* rec) { return apply_images(rec, 3); }

int redo_zero_store(void* rec) {
    uint64_t lsn;
    uint32_t no;
    memcpy(&lsn, (uint8_t*)rec + 8, 8);
    memcpy(&no, (uint8_t*)rec + 16, 4);
    Store* s = replay_slot(no, false);
    if (!s) return 0;
    if (slot_retired(s)) return 1;  // emptied, then dropped later: as earlier_use
    s->row_num = 0;
    s->hot_blk_no = -1;
    s->root_blk_no = -1;
    s->next_no = 0;
    s->del_num = 0;
    s->lsn = lsn;
    save_store_ctl(s, false, false);
    if (s->space_id) zero_first_blk(s, lsn);
    return 1;
}

int redo_store_lsn(void* rec) {
    uint32_t no;
    memcpy(&no, (uint8_t*)rec + 16, 4);
    Store* s = replay_slot(no, false);
    if (!s) return 0;
    if (slot_retired(s)) return 1;  // counters of a use dropped later: as earlier_use
    memcpy(&s->lsn, (uint8_t*)rec + 20, 8);
    memcpy(&s->row_num, (uint8_t*)rec + 28, 4);
    memcpy(&s->del_num, (uint8_t*)rec + 32, 4);
    save_store_ctl(s, false, false);
    return 1;
}

uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t block_no, Block* block) {
    int32_t len = g_blk_size + 28;
    uint8_t* r = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)len);
    uint16_t type = 18;
    memcpy(r, &type, 2);
    memcpy(r + 16, &store_no, 4);
    memcpy(r + 20, &block_no, 2);
    memcpy(r + 22, block, g_blk_size);
    uint64_t pos = redo_register(r, len);
    mc_free(r);
    return pos;
}

static Buffer* lock_store_blk(Store* s, int32_t b) {
    Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * blocks_per_chunk() + b, LOCK_X, 0);
    if (!buf) {
        if (report_store_error) report_store_error(s, b);
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, b);
    }
    return buf;
}

int redo_copy_blk(void* rec) {
    uint32_t no;
    int16_t blk;
    memcpy(&no, (uint8_t*)rec + 16, 4);
    memcpy(&blk, (uint8_t*)rec + 20, 2);
    Store* s = replay_slot(no, false);
    if (!s) return 0;
    if (store_state(s) == COPY_NONE) return 1;
    if (blk < 0 || blk >= blocks_per_chunk()) return 0;
    Buffer* b = lock_store_blk(s, blk);
    memcpy(b->frame, (uint8_t*)rec + 22, g_blk_size);
    unlock_buff(b, 2, true);
    return 1;
}

int redo_encry_blk(void* rec) {
    uint32_t no;
    int32_t blk, encry;
    memcpy(&no, (uint8_t*)rec + 16, 4);
    memcpy(&blk, (uint8_t*)rec + 20, 4);
    memcpy(&encry, (uint8_t*)rec + 24, 4);
    Store* s = get_store(no);
    if (!s) return 0;
    int32_t last = store_type(s) == STYPE_LOB ? blocks_per_chunk() - 1 : s->hot_blk_no;
    if (blk < 0 || blk > last) return 0;
    Buffer* b = lock_store_blk(s, blk);
    b->frame[11] = (char)encry;
    unlock_buff(b, 2, true);
    return 1;
}
