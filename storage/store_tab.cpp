// The store table: the 80-byte control records of this node's local stores,
// kept in memory in batches of 65536 and on disk in the local system space
// (LSYS), (block size - 12) / 80 records per block from byte 12.
//
// States of a store slot (copy state in bits 5-6 of store_flags, the delayed
// bit 7) and the routine that moves it (store_life.cpp):
//
//     free --create_store--> in use --delay_drop_store--> delayed
//       ^                      |                            |
//       |                      +--drop_store--+   drop_delay_stores
//       |                                     v             v
//       +------free_dropped_stores------- dropped (state 3) <+
//
// Invariants:
//  1. A slot with space_id 0 is never returned by get_store; the list heads
//     0 (delayed), 1 (dropped) and 2 (free) always have space_id 0.
//  2. Batches are published once under store_tab_spin and never move while
//     the server runs, so a pointer get_store returned stays valid.
//  3. Log first: every change of a control record registers its redo record
//     first and writes the control block stamped with the returned position,
//     holding a ChangeAhead (storage/buffer.h) from before the registration
//     until the block is written, so no checkpoint passes the record first.
//  4. dup_mask is never written to disk (bytes 64-71 of a control record are
//     zero) and is cleared at start.
//  5. A dropped store is freed only once no redo replay can start before the
//     checkpoint of its drop, so replay never meets a reused number.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/store_int.h"

Store* store_batch_tab[65536];
int32_t store_batch_num;
pthread_mutex_t store_tab_spin = PTHREAD_MUTEX_INITIALIZER;
int64_t major_num, store_num;
int32_t free_store_num, dropped_store_num, delay_drop_num;

static inline int32_t per_block() { return (g_blk_size - 12) / 80; }

static Store* batch_load(int32_t b) { return __atomic_load_n(&store_batch_tab[b], __ATOMIC_ACQUIRE); }

Store* store_batch_get(int32_t b) {
    Store* p = store_batch_tab[b];
    if (p) return p;
    p = (Store*)mc_alloc0(cata_mem, 65536u * sizeof(Store));
    __atomic_store_n(&store_batch_tab[b], p, __ATOMIC_RELEASE);
    if (store_batch_num <= b) store_batch_num = b + 1;
    return p;
}

Store* get_store(uint32_t no) {
    if (no >= TMP_STORE_BASE) return get_tmp_store(no);
    Store* b = batch_load((int32_t)(no >> 16));
    if (!b) return nullptr;
    Store* s = &b[no & 0xFFFF];
    return __atomic_load_n(&s->space_id, __ATOMIC_RELAXED) ? s : nullptr;
}

void get_store(uint32_t no, Store& out) {
    Store* s = no >= TMP_STORE_BASE ? nullptr : get_store(no);
    if (s)
        memcpy(&out, s, sizeof out);
    else
        memset(&out, 0, sizeof out);
}

uint64_t get_store_lsn(uint32_t no) {
    Store* s = get_store(no);
    return s ? s->lsn : 0;
}

Store* seek_store(Store* s, int32_t n) {
    if (!s) return nullptr;
    if (n >= 1) {
        for (int32_t i = 0; i < n; i++) {
            if (!s->next_no) return s;
            s = get_store(s->next_no);
            if (!s) return nullptr;
        }
        return s;
    }
    for (int32_t i = 0; i < -n; i++) {
        if (!s->prev_no) return s;
        s = get_store(s->prev_no);
        if (!s) return nullptr;
    }
    return s;
}

// Deferred write-through (CtlWritesDeferred): the scopes open on this
// thread, and whether a logged write was left to the redo flush at the end.
static thread_local int32_t ctl_deferred = 0;
static thread_local bool ctl_flush_owed = false;

void defer_ctl_writes_begin() { ctl_deferred++; }

void defer_ctl_writes_end() {
    if (ctl_deferred > 0 && --ctl_deferred == 0 && ctl_flush_owed) {
        ctl_flush_owed = false;
        redo_flush_to(0);  // everything registered so far
    }
}

CtlWritesDeferred::CtlWritesDeferred() { defer_ctl_writes_begin(); }
CtlWritesDeferred::~CtlWritesDeferred() { defer_ctl_writes_end(); }

// Writes the record into its control block. mode 0: stamp pos (when non-zero)
// and release as asked; mode 1/2: raise the block's position to pos; mode 1
// writes through when catalog_write_through is set, unless a deferral scope
// is open and the write is logged (pos): then the scope's end flushes its
// redo, and the block goes with the next checkpoint.
static void write_ctl(Store* s, uint64_t pos, bool raise_only, bool wt) {
    int32_t pb = per_block();
    int32_t blk = (int32_t)(s->store_no / (uint32_t)pb);
    int32_t slot = (int32_t)(s->store_no % (uint32_t)pb);
    Buffer* b = lock_space_buff(sys_space_id, blk, LOCK_X, 0);
    if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
    char* p = b->frame + 12 + slot * 80;
    memcpy(p, s, 80);
    memset(p + 64, 0, 8);
    if (raise_only) {
        if (pos > b->redo_pos) b->redo_pos = pos;
    } else if (pos) {
        b->redo_pos = pos;
    }
    if (wt && catalog_write_through && ctl_deferred > 0 && pos) {
        ctl_flush_owed = true;
        wt = false;
    }
    if (wt && catalog_write_through)
        unlock_buff_wt(b, 1);
    else
        unlock_buff(b, 1, true);
}

// A temporary store (odd type, or a number above 0xBFFFFFFF, which no
// control record can hold) is never written.
static inline bool no_ctl(const Store* s) { return store_is_tmp(s) || s->store_no >= TMP_STORE_BASE; }

void save_store_ctl(Store* s, bool log, bool write_through) {
    s->store_flags &= (uint8_t)~STO_CHANGED;
    if (no_ctl(s)) return;
    // Unlogged (a commit's row count, whose record 77 its caller registers
    // after the image): no record of the image for a checkpoint to wait
    // for, so no claim of a held position (two sequentially consistent
    // writes of a shared table per commit).
    if (!log) {
        write_ctl(s, 0, false, write_through);
        return;
    }
    ChangeAhead ahead;
    RedoRec r(13);
    put_store_img(r, 16, s, false);
    uint64_t pos = ahead.hold(r.reg(96));
    write_ctl(s, pos, false, write_through);
}

void save_store_ctl1(Store* s, uint64_t pos) {
    s->store_flags &= (uint8_t)~STO_CHANGED;
    if (no_ctl(s)) return;
    write_ctl(s, pos, true, true);
}

void save_store_ctl2(Store* s, uint64_t pos) {
    s->store_flags &= (uint8_t)~STO_CHANGED;
    if (no_ctl(s)) return;
    write_ctl(s, pos, true, false);
}

void reset_store_tab() {
    pthread_mutex_lock(&store_tab_spin);
    for (int32_t b = 0; b < store_batch_num; b++) {
        Store* p = store_batch_tab[b];
        __atomic_store_n(&store_batch_tab[b], (Store*)nullptr, __ATOMIC_RELEASE);
        if (p) mc_free(p);
    }
    store_batch_num = 0;
    pthread_mutex_unlock(&store_tab_spin);
    major_num = store_num = 0;
    free_store_num = dropped_store_num = delay_drop_num = 0;
    memset(delay_drop_slots, 0, sizeof delay_drop_slots);
}

void init_stores() {
    pthread_mutex_lock(&store_tab_spin);
    Store* b = store_batch_get(0);
    store_batch_num = 1;
    pthread_mutex_unlock(&store_tab_spin);
    for (uint32_t i = 0; i < 3; i++) {
        b[i].store_no = i;
        b[i].next_no = i == 2 ? 3 : 0;
        save_store_ctl(&b[i], true, false);
    }
    for (uint32_t i = 3; i < 65536; i++) {
        b[i].store_no = i;
        b[i].next_no = i == 65535 ? 0 : i + 1;
        save_store_ctl(&b[i], true, false);
    }
    free_store_num = 65533;
    flush_space_buffs(sys_space);
}

// Reads the records of the local system space back into the table. Record n
// lies at slot n; a slot holding its own number is loaded, an all-zero slot
// is passed over, anything else is reported and passed over, so one damaged
// record never hides the ones after it.
void load_stores() {
    printf("%s", get_xmsg("Load all local stores...", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Load all local stores...");
    int32_t pb = per_block();
    int32_t blocks = (int32_t)(g_chunk_size / g_blk_size) * (sys_space ? sys_space->chunk_num : 0);
    static const char zeros[80] = {};
    for (int32_t blk = 0; blk < blocks; blk++) {
        Buffer* b = lock_space_buff(sys_space_id, blk, LOCK_S, 0);
        if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
        for (int32_t i = 0; i < pb; i++) {
            const char* p = b->frame + 12 + i * 80;
            uint32_t want = (uint32_t)blk * (uint32_t)pb + (uint32_t)i;
            uint32_t no;
            memcpy(&no, p, 4);
            if (no == want) {
                if (want >= TMP_STORE_BASE) continue;
                pthread_mutex_lock(&store_tab_spin);
                Store* batch = store_batch_get((int32_t)(want >> 16));
                pthread_mutex_unlock(&store_tab_spin);
                memcpy(&batch[want & 0xFFFF], p, 80);
                batch[want & 0xFFFF].dup_mask = 0;
            } else if (memcmp(p, zeros, 80) != 0) {
                reg_sys_trace("LOAD_STORE", "store slot %u holds record %u, skipped", want, no);
                reg_sys_event("LOAD_STORE", "SYSTEM", "", "store slot %u holds record %u, skipped", want, no);
            }
        }
        unlock_buff(b, 1, false);
    }
    printf("%s", get_xmsg("ok.\r\n", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Load all local stores...done.");
}

void reload_stores() {
    reset_store_tab();
    load_stores();
}

void flush_store_ctls(bool log) {
    int32_t pb = per_block();
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        pthread_mutex_lock(&store_tab_spin);
        Store* batch = store_batch_tab[bn];
        pthread_mutex_unlock(&store_tab_spin);
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (!(s->store_flags & STO_CHANGED)) continue;
            s->store_flags &= (uint8_t)~STO_CHANGED;
            if (store_is_tmp(s)) continue;
            int32_t blk = (int32_t)(s->store_no / (uint32_t)pb);
            int32_t slot = (int32_t)(s->store_no % (uint32_t)pb);
            Buffer* b = lock_space_buff(sys_space_id, blk, LOCK_X, 0);
            if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
            char* p = b->frame + 12 + slot * 80;
            memcpy(p + 72, &s->lsn, 8);
            memcpy(p + 56, &s->row_num, 4);
            memcpy(p + 60, &s->del_num, 4);
            if (log) {
                RedoRec r(16);
                r.put(16, &s->store_no, 4);
                r.put(20, &s->lsn, 8);
                r.put(28, &s->row_num, 4);
                r.put(32, &s->del_num, 4);
                uint64_t pos = r.reg(36);
                if (pos) b->redo_pos = pos;
            }
            unlock_buff(b, 1, true);
        }
    }
}

void statistics_store_num() {
    major_num = store_num = 0;
    free_store_num = dropped_store_num = delay_drop_num = 0;
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            s->dup_mask = 0;
            int st = store_state(s);
            bool counted = s->gsto_no > 1;
            if (s->gsto_no) s->mirror_flags |= MIR_UNCHECKED;
            switch (st) {
            case COPY_MAJOR:
                if (s->gsto_no && counted) major_num++, store_num++;
                break;
            case COPY_COPY:
                if (s->gsto_no && counted) store_num++;
                if (s->store_flags & STO_DELAY_DROP) delay_drop_num++;
                break;
            case COPY_INVALID: dropped_store_num++; break;
            default:
                if (s->store_no > 2) free_store_num++;
            }
        }
    }
}

int64_t get_major_num() { return __atomic_load_n(&major_num, __ATOMIC_RELAXED); }
int64_t get_store_num() { return __atomic_load_n(&store_num, __ATOMIC_RELAXED); }

void count_state(int st, int delta) {
    if (st == COPY_MAJOR) __atomic_add_fetch(&major_num, delta, __ATOMIC_RELAXED);
    if (st == COPY_MAJOR || st == COPY_COPY) __atomic_add_fetch(&store_num, delta, __ATOMIC_RELAXED);
}
