// Life cycle of local stores: creation from the free list, chain growth,
// copy state and mirrors, emptying, re-encryption, and the three stages of
// retirement (delayed drop, drop, free). The states are drawn in
// store_tab.cpp. The mutex of the local system space serialises every
// change of the free, delayed-drop and dropped lists; it is taken before
// store_tab_spin and before any buffer lock.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/lob.h"
#include "storage/store_int.h"
#include "cluster/rbc.h"



static pthread_mutex_t no_sys_space_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t* sys_mutex() { return sys_space ? &sys_space->mutex : &no_sys_space_mutex; }
void sys_space_lock() { pthread_mutex_lock(sys_mutex()); }
void sys_space_unlock() { pthread_mutex_unlock(sys_mutex()); }

namespace {
struct SysSpaceGuard : SpinGuard {
    SysSpaceGuard() : SpinGuard(sys_mutex()) {}
};
}  // namespace

// The record slot of a number, live or not (list heads, free slots).
static Store* sto_slot(uint32_t n) {
    Store* b = store_batch_tab[n >> 16];
    return b ? &b[n & 0xFFFF] : nullptr;
}

static inline int32_t per_block() { return (g_blk_size - 12) / 80; }

void zero_first_blk(Store* s, uint64_t lsn) {
    int32_t blk = s->chunk_no * blocks_per_chunk();
    Buffer* b = lock_space_buff(s->space_id, blk, LOCK_X, LBF_NEW);
    if (!b) {
        if (report_store_error) report_store_error(s, 0);
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 0);
    }
    memset(b->frame, 0, g_blk_size);
    memcpy(b->frame, &lsn, 8);
    unlock_buff(b, 2, true);
}

// Grows the table by one batch of 65536 free numbers (system-space mutex held).
static void grow_store_tab() {
    if (store_batch_num >= 0xC000) lm_raise(3, ERR_SYS_SPACE_EXTEND);
    uint32_t l = (uint32_t)store_batch_num * 65536u;
    int64_t bytes = (int64_t)g_blk_size * (((int64_t)l + 65536) / per_block());
    int64_t chunks = (bytes + g_chunk_size - 1) / g_chunk_size;
    while (sys_space && sys_space->chunk_num < chunks)
        if (!append_sys_space(sys_space)) lm_raise(3, ERR_SYS_SPACE_EXTEND);
    Store* batch = (Store*)mc_alloc0(cata_mem, 65536u * sizeof(Store));
    for (uint32_t k = 0; k < 65536; k++) {
        batch[k].store_no = l + k;
        batch[k].next_no = k == 65535 ? 0 : l + k + 1;
    }
    // The records are written through the table, so publish first (the
    // numbers are not on the free list yet, so nobody can take them).
    pthread_mutex_lock(&store_tab_spin);
    __atomic_store_n(&store_batch_tab[store_batch_num], batch, __ATOMIC_RELEASE);
    store_batch_num++;
    free_store_num += 65536;
    pthread_mutex_unlock(&store_tab_spin);
    for (uint32_t k = 0; k < 65536; k++) save_store_ctl(&batch[k], true, false);
    Store* fh = sto_slot(2);
    fh->next_no = l;
    save_store_ctl(fh, true, false);
    if (sys_space) flush_space_buffs(sys_space);
}

Store* create_store(uint32_t gsto_no, int32_t type, int32_t copy_state, int32_t encry_id, uint32_t head_no,
                    uint32_t prev_no, int32_t space_id) {
    if (type & 1) return create_tmp_store(gsto_no, type, encry_id, head_no, prev_no, space_id);
    SysSpaceGuard guard;
    Store* fh = sto_slot(2);
    if (!fh) lm_raise(3, ERR_SYS_SPACE_EXTEND);
    if (fh->next_no == 0) grow_store_tab();
    Store* s = sto_slot(fh->next_no);
    if (space_id >= 1 && s->space_id && s->space_id != space_id) {
        free_chunk(s->space_id, s->chunk_no);
        reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", s->space_id, s->chunk_no, space_id);
        s->mirror_flags &= (uint8_t)~MIR_MEDIA_ERROR;
        s->chunk_no = 0, s->space_id = 0;
    } else if (s->space_id && !all_spaces[s->space_id]) {
        reg_sys_trace("STO_CREATE", "store %d space %d  not exist", (int)s->store_no, s->space_id);
        s->mirror_flags &= (uint8_t)~MIR_MEDIA_ERROR;
        s->chunk_no = 0, s->space_id = 0;
    } else if (s->space_id && (s->mirror_flags & MIR_MEDIA_ERROR)) {
        reg_sys_trace("STO_CREATE", "store %d space %d chunk %d media err", (int)s->store_no, s->space_id, s->chunk_no);
        s->mirror_flags &= (uint8_t)~MIR_MEDIA_ERROR;
        s->chunk_no = 0, s->space_id = 0;
    }
    if (!s->space_id && space_id != 0) {
        int32_t sid = space_id;
        int32_t c = alloc_chunk(type, sid);
        if (c < 1) {
            guard.release();
            lm_raise(3, ERR_DISK_SPACE);
        }
        s->chunk_no = c;
        s->space_id = (uint16_t)sid;
        s->mirror_flags &= (uint8_t)~MIR_MEDIA_ERROR;
    }
    fh->next_no = s->next_no;
    free_store_num--;
    s->hot_blk_no = -1;
    s->root_blk_no = -1;
    s->next_no = 0;
    s->lsn = 1;
    s->gsto_no = gsto_no;
    s->head_or_tail_no = head_no;
    s->mirror_flags = (uint8_t)((s->mirror_flags & ~MIR_HEAD) | (head_no == 0 ? MIR_HEAD : 0));
    s->prev_no = prev_no;
    s->store_flags = (uint8_t)((type & STO_TYPE) | ((copy_state & 3) << 5) | (s->store_flags & STO_CHANGED));
    s->encry_id = (uint8_t)encry_id;
    // A copy the master names only once every copy of the record is made.
    if (gsto_no) note_store_fresh(s->store_no);
    // Held until the first block is zeroed: the record's replay zeroes it.
    ChangeAhead ahead;
    RedoRec r(space_id != 0 ? 11 : 96);
    put_store_img(r, 16, fh, false);
    put_store_img(r, 96, s, false);
    uint64_t pos = ahead.hold(r.reg(176));
    save_store_ctl1(fh, pos);
    save_store_ctl1(s, pos);
    if (trace_stores())
        reg_sys_trace("LSTO_CRE", "create store(gno:%d,sto:%d,type:%d)", (int)gsto_no, (int)s->store_no, type);
    guard.release();
    if (space_id == 0) return s;
    if (type != STYPE_VFILE) {
        zero_first_blk(s, 0);
        if (type == STYPE_LOB || type == STYPE_TMP_LOB) loblet_init_bmp(s);
    }
    if (gsto_no > 1) count_state(copy_state == COPY_MAJOR ? COPY_MAJOR : COPY_COPY, 1);
    return s;
}

// Registers a type-15 record (a head, its neighbour, a third store; a head
// that is its own neighbour is logged twice) and writes the first two; the
// caller's ahead is held until it has written the third.
static uint64_t log_three(ChangeAhead& ahead, Store* head, Store* near, Store* s) {
    RedoRec r(15);
    put_store_img(r, 16, head, true);
    put_store_img(r, 96, near, true);
    put_store_img(r, 176, s, true);
    uint64_t pos = ahead.hold(r.reg(256));
    save_store_ctl1(head, pos);
    if (near != head) save_store_ctl1(near, pos);
    return pos;
}

Store* append_store(Store* member, int32_t space_id) {
    if (store_is_tmp(member)) return append_tmp_store(member, space_id);
    Store* head = (member->mirror_flags & MIR_HEAD) ? member : get_store(member->head_or_tail_no);
    if (!head) return nullptr;
    Store* tail = head->head_or_tail_no ? get_store(head->head_or_tail_no) : head;
    if (!tail) return nullptr;
    Store* n = create_store(0, store_type(head), 1, member->encry_id, head->store_no, tail->store_no, space_id);
    head->head_or_tail_no = n->store_no;
    tail->next_no = n->store_no;
    ChangeAhead ahead;
    log_three(ahead, head, tail, n);
    return n;
}

void set_store_state(uint32_t no, int32_t st) {
    Store* s = get_store(no);
    if (!s || (store_state(s) == st && !(s->store_flags & STO_BEHIND))) return;
    s->store_flags &= (uint8_t)~STO_BEHIND;
    int old = store_state(s);
    if (old != st) count_state(old, -1);
    set_state_bits(s, st);
    save_store_ctl(s, true, true);
    if (old != st) count_state(st, 1);
}

bool mark_copy_behind(uint32_t no) {
    Store* s = get_store(no);
    if (!s || !s->gsto_no || store_is_tmp(s) || (s->store_flags & STO_DELAY_DROP)) return false;
    int st = store_state(s);
    if (st != COPY_MAJOR && st != COPY_COPY) return false;
    reg_sys_trace("STO_BEHIND", "store %u of gstore %u (lsn %lu): invalid in its record, invalid here until repaired",
                  s->store_no, s->gsto_no, (unsigned long)s->lsn);
    count_state(st, -1);
    set_state_bits(s, COPY_INVALID);
    s->store_flags |= STO_BEHIND;
    save_store_ctl(s, true, true);
    count_state(COPY_INVALID, 1);
    return true;
}

void set_store_mirror(uint32_t no, int32_t states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t mask) {
    int local = 0;
    int mst = 0, nm = 0;
    uint16_t mn[2] = {0, 0};
    uint32_t ms[2] = {0, 0};
    bool named = false;  // the slot naming this very store decides
    for (int i = 0; i < 3; i++) {
        int st = (states >> (2 * i)) & 3;
        if (nodes[i] == my_node_id) {
            if (!named) local = st;
            named |= stores[i] == no;
        } else {
            if (nm < 2) {
                mn[nm] = nodes[i];
                ms[nm] = stores[i];
                mst |= (st == COPY_MAJOR ? COPY_COPY : st) << (2 * nm);
                nm++;
            }
        }
    }
    Store* s = get_store(no);
    if (!s) return;
    // A copy invalid here and not only behind (a replica change failed on
    // it, the start's rollback changed it, its store was damaged) holds rows
    // its major does not: a record that still calls it valid (the report to
    // the master was lost or not yet handled) does not make it so. It stays
    // invalid until a copy received whole makes it a copy again; the
    // master's check finds it and has it repaired.
    if (store_state(s) == COPY_INVALID && !(s->store_flags & STO_BEHIND) && s->gsto_no &&
        (local == COPY_MAJOR || local == COPY_COPY)) {
        reg_sys_trace("STO_BEHIND", "store %u of gstore %u: invalid here, kept so though its record says %d",
                      s->store_no, s->gsto_no, local);
        local = COPY_INVALID;
    }
    // A copy behind stays so while its record keeps it invalid; any other
    // state from the record ends it.
    if (store_state(s) != COPY_INVALID || local != COPY_INVALID) s->store_flags &= (uint8_t)~STO_BEHIND;
    if (store_state(s) != local) {
        count_state(store_state(s), -1);
        count_state(local, 1);
    }
    s->dup_mask = local == COPY_MAJOR ? mask : 0;
    set_state_bits(s, local);
    s->mirror_flags = (uint8_t)((s->mirror_flags & ~MIR_STA) | (mst & MIR_STA));
    s->mirror_nid1 = mn[0], s->mirror_nid2 = mn[1];
    s->mirror_sto1 = ms[0], s->mirror_sto2 = ms[1];
    save_store_ctl(s, true, true);
}

void zero_store(uint32_t no) {
    Store* s = get_store(no);
    if (!s) return;
    if (s->ov_sto_no && free_ov_blks) free_ov_blks(s->ov_sto_no, s->ov_blk_no);
    s->ov_sto_no = 0;
    s->ov_blk_no = 0;
    save_store_ctl(s, true, true);
    uint64_t pos = 0;
    ChangeAhead ahead;  // until the first block is zeroed and the image written
    if (!store_is_tmp(s)) {
        s->lsn++;
        RedoRec r(12);
        r.put(8, &s->lsn, 8);
        r.put(16, &s->store_no, 4);
        pos = ahead.hold(r.reg(20));
    }
    zero_first_blk(s, s->lsn);
    s->next_no = 0;
    s->hot_blk_no = -1;
    s->root_blk_no = -1;
    s->row_num = 0;
    s->del_num = 0;
    save_store_ctl1(s, pos);
}

// Marks block b of the store with the encryptor id, logging it when asked.
static void mark_blk_encry(Store* s, int32_t b, int32_t encry_id, bool log) {
    Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * blocks_per_chunk() + b, LOCK_X, 0);
    if (!buf) {
        if (report_store_error) report_store_error(s, b);
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, b);
    }
    if (log) {
        RedoRec r(83);
        r.put(16, &s->store_no, 4);
        r.put(20, &b, 4);
        r.put(24, &encry_id, 4);
        uint64_t pos = r.reg(28);
        if (pos) buf->redo_pos = pos;
    }
    buf->frame[11] = (char)encry_id;
    unlock_buff(buf, 2, true);
}

void encry_store(uint32_t no, int32_t encry_id) {
    if (no >= TMP_STORE_BASE) return encry_tmp_store(no, encry_id);
    Store* s = get_store(no);
    if (!s) return;
    s->encry_id = (uint8_t)encry_id;
    save_store_ctl(s, true, true);
    int32_t last = store_type(s) == STYPE_LOB ? blocks_per_chunk() - 1 : s->hot_blk_no;
    for (int32_t b = 0; b <= last; b++) mark_blk_encry(s, b, encry_id, true);
}

void encry_tmp_store(uint32_t no, int32_t encry_id) {
    Store* s = get_tmp_store(no);
    if (!s) return;
    s->encry_id = (uint8_t)encry_id;
    for (int32_t b = 0; b <= s->hot_blk_no; b++) mark_blk_encry(s, b, encry_id, false);
}

// Appends s to the list headed by store h (0 delayed, 1 dropped) and logs
// the three images (system-space mutex held).
static void append_to_list(uint32_t h, Store* s) {
    Store* head = sto_slot(h);
    Store* last = head->head_or_tail_no ? sto_slot(head->head_or_tail_no) : head;
    if (last == head)
        head->next_no = s->store_no;
    else
        last->next_no = s->store_no;
    head->head_or_tail_no = s->store_no;
    ChangeAhead ahead;
    save_store_ctl1(s, log_three(ahead, head, last, s));
}

// Zeroes all but the number, chunk, overflow chain and media-error bit, and
// records the checkpoint of the drop.
static void make_dropped(Store* s) {
    Store keep = *s;
    memset(s, 0, sizeof *s);
    s->store_no = keep.store_no;
    s->chunk_no = keep.chunk_no;
    s->space_id = keep.space_id;
    s->ov_sto_no = keep.ov_sto_no;
    s->ov_blk_no = keep.ov_blk_no;
    s->mirror_flags = keep.mirror_flags & MIR_MEDIA_ERROR;
    set_state_bits(s, COPY_INVALID);
    s->row_num = (int32_t)curr_chk_no();
}

void delay_drop_store(uint32_t no) {
    Store* s = get_store(no);
    if (!s || no >= TMP_STORE_BASE) return;
    int32_t slot = (int32_t)((my_sys_tick / 60000 + store_drop_delay) % 120);
    SysSpaceGuard guard;
    delay_drop_slots[slot] = (int32_t)no;
    int st = store_state(s);
    if (st == COPY_MAJOR) __atomic_sub_fetch(&major_num, 1, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&store_num, 1, __ATOMIC_RELAXED);
    s->head_or_tail_no = s->next_no = s->prev_no = 0;
    set_state_bits(s, COPY_COPY);
    s->store_flags |= STO_DELAY_DROP;
    if (trace_stores())
        reg_sys_trace("DlyDropSto", "delay drop store(gsto:%d,sto:%d) time:%ld slot:%d", (int)s->gsto_no, (int)no,
                      (long)(my_sys_tick / 1000), slot);
    append_to_list(0, s);
    delay_drop_num++;
}

void drop_delay_stores(bool all) {
    int32_t slot = (int32_t)((my_sys_tick / 60000) % 120);
    SysSpaceGuard guard;
    uint32_t last = (uint32_t)delay_drop_slots[slot];
    delay_drop_slots[slot] = 0;
    if (last == 0 && !all) return;
    Store* h = sto_slot(0);
    if (!h) return;
    for (;;) {
        uint32_t bn = h->next_no;
        if (!bn) break;
        Store* b = sto_slot(bn);
        h->next_no = b->next_no;
        if (h->head_or_tail_no == bn) h->head_or_tail_no = 0;
        save_store_ctl(h, true, false);
        if (store_state(b) == COPY_MAJOR) __atomic_sub_fetch(&major_num, 1, __ATOMIC_RELAXED);
        delay_drop_num--;
        dropped_store_num++;
        reg_sys_trace("DropDlySto", "drop delay store(gsto:%d,sto:%d) time:%ld slot:%d", (int)b->gsto_no, (int)bn,
                      (long)(my_sys_tick / 1000), slot);
        make_dropped(b);
        append_to_list(1, b);
        if (bn == last && !all) break;
    }
}

void drop_store(uint32_t no) {
    if (no >= TMP_STORE_BASE) return drop_tmp_store(no);
    Store* s = get_store(no);
    if (!s) return;
    SysSpaceGuard guard;
    int st = store_state(s);
    // A store already on the dropped or delayed list stays there: linking it
    // twice would corrupt both lists.
    if (st == COPY_INVALID || (s->store_flags & STO_DELAY_DROP)) return;
    if (st == COPY_MAJOR) __atomic_sub_fetch(&major_num, 1, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&store_num, 1, __ATOMIC_RELAXED);
    dropped_store_num++;
    make_dropped(s);
    append_to_list(1, s);
}

// Temporary chains too: get_store and drop_store send their numbers there.
void drop_stores(uint32_t first) {
    uint32_t n = first;
    while (n) {
        Store* s = get_store(n);
        if (!s) break;
        uint32_t next = s->next_no;
        drop_store(n);
        n = next;
    }
}

void free_store_ov(uint64_t* chains, int32_t n, bool async) {
    for (int32_t i = 0; i < n; i++) {
        uint32_t sto = (uint32_t)(chains[i] >> 32);
        int16_t blk = (int16_t)(chains[i] & 0xFFFF);
        reg_sys_trace("FreeDropStoOV", async ? "async free drop store ov blks(idx:%d,sto:%d,blk:%d)"
                                             : "free drop store ov blks(idx:%d,sto:%d,blk:%d)",
                      i, (int)sto, blk);
        if (free_ov_blks) free_ov_blks(sto, blk);
    }
    mc_free(chains);
}

namespace {
struct OvChains {
    uint64_t* v;
    int32_t n;
};
}  // namespace
void run_free_ov(void* data) {
    OvChains* c = (OvChains*)data;
    free_store_ov(c->v, c->n, true);
    mc_free(c);
}

void free_dropped_stores(uint32_t chkpt_no, bool now) {
    uint64_t* v = nullptr;
    int32_t n = 0, cap = 0;
    {
        SysSpaceGuard guard;
        Store* dh = sto_slot(1);
        Store* fh = sto_slot(2);
        if (!dh || !fh) return;
        for (;;) {
            uint32_t cn = dh->next_no;
            if (!cn) break;
            Store* c = sto_slot(cn);
            if (store_state(c) != COPY_INVALID) break;
            if (!now && (uint32_t)c->row_num >= chkpt_no) break;
            if (trace_stores())
                reg_sys_trace("FreeDropSto", "free drop store(sto:%d) time:%ld,chkpt_no:%d", (int)cn,
                              (long)(my_sys_tick / 1000), (int)chkpt_no);
            bool media = c->mirror_flags & MIR_MEDIA_ERROR;
            if (!media && c->ov_sto_no) {
                if (n == cap) {
                    cap = cap ? cap * 2 : 16;
                    v = (uint64_t*)mc_realloc(g_mem, v, (uint32_t)(cap * 8));
                }
                v[n++] = (uint64_t)c->ov_sto_no << 32 | (uint16_t)c->ov_blk_no;
            }
            dh->next_no = c->next_no;
            if (dh->head_or_tail_no == cn) dh->head_or_tail_no = 0;
            save_store_ctl(dh, true, false);
            dropped_store_num--;
            free_store_num++;
            Store keep = *c;
            memset(c, 0, sizeof *c);
            c->store_no = cn;
            if (!media) c->chunk_no = keep.chunk_no, c->space_id = keep.space_id;
            c->next_no = fh->next_no;
            fh->next_no = cn;
            ChangeAhead ahead;
            RedoRec r(14);
            put_store_img(r, 16, fh, true);
            put_store_img(r, 96, c, true);
            uint64_t pos = ahead.hold(r.reg(176));
            save_store_ctl1(fh, pos);
            save_store_ctl1(c, pos);
        }
    }
    if (!n) {
        if (v) mc_free(v);
        return;
    }
    if (now) {
        free_store_ov(v, n, false);
        return;
    }
    OvChains* c = (OvChains*)mc_alloc(g_mem, sizeof(OvChains));
    c->v = v, c->n = n;
    add_task(TASK_FREE_STORE, c, 1, 0);
}

int32_t dropped_stores_before(uint32_t chkpt_no) {
    SysSpaceGuard guard;
    Store* dh = sto_slot(1);
    int32_t n = 0;
    // The list is in the order of the drops, as free_dropped_stores walks it.
    for (uint32_t cn = dh ? dh->next_no : 0; cn; cn = sto_slot(cn)->next_no) {
        Store* c = sto_slot(cn);
        if (store_state(c) != COPY_INVALID || (uint32_t)c->row_num >= chkpt_no) break;
        n++;
    }
    return n;
}

// A dropped store keeps its chunk until a checkpoint passes its drop
// (store_tab.cpp, invariant 5). Smooth checkpoints pass a drop only
// checkpoint_delay minutes later, and meanwhile every new store takes a
// chunk from the space bitmap, so a create/drop churn grew the data files by
// all it dropped in that time (and files never shrink). When the dropped
// stores reach half the free chunks of the data spaces (less the few
// alloc_chunk keeps before it grows a file), the next creations would soon
// grow the files while those chunks wait: a checkpoint is taken now and the
// stores it passed are freed, so the next creations take their chunks.
// Spaces with room to spare take no checkpoint.
bool reclaim_dropped_chunks() {
    enum { RESERVE = 8 };  // alloc_chunk grows a space rather than take its last 8 chunks
    int32_t due = dropped_stores_before(curr_chk_no() + 1);
    if (due < RESERVE) return false;
    int64_t free = 0;
    {
        SpinGuard g(&data_cata_lock);
        for (int32_t i = 0; i < data_space_num; i++)
            if (data_spaces[i] && !data_spaces[i]->media_error) free += data_spaces[i]->free_chunk_num - RESERVE;
    }
    if (free > 2 * (int64_t)due) return false;
    if (trace_stores())
        reg_sys_trace("FreeDropSto", "checkpoint for %d dropped stores (%ld free chunks)", due, (long)free);
    // A new slot first: every store dropped so far carries a number below
    // the next one, m, and lies before the new slot's position, which the
    // full checkpoint's position passes. So once it is saved, the stores
    // numbered below m are freed (the checkpoint itself frees those below
    // m - 2 only).
    create_checkpoint();
    uint32_t m = curr_chk_no();
    checkpoint_now();
    free_dropped_stores(m, false);
    return true;
}

int32_t record_copy_state(uint32_t gsto_no, uint16_t node, uint32_t store_no) {
    GStore g;
    if (!cache_get_gstore(gsto_no, g)) return 0;
    for (int i = 0; i < gs_copy_num(g); i++)
        if (g.node_ids[i] == node && g.store_nos[i] == store_no) return gs_state(g, i) ? gs_state(g, i) : COPY_INVALID;
    return 0;
}

bool check_store_used(uint32_t gsto_no, uint16_t node, uint32_t store_no) {
    int32_t m = grp_active_master(gsto_group(gsto_no, master_grp_num));
    // Another master only with the node transport; absent, the store counts as used, so nothing is freed.
    if (m != my_node_id) return rfc_check_store_used ? rfc_check_store_used(m, gsto_no, store_no) : true;
    return record_copy_state(gsto_no, node, store_no) != 0;
}

namespace {
// A store asked about by batch call 7: the answer drops it only when it
// still belongs to that global store and the master answered for it.
struct UsedAsk {
    uint32_t gsto_no;
    uint32_t store_no;
};

void on_chk_store_used_ret(uint16_t, const uint8_t* res, int len, uint16_t, void* ctx) {
    const UsedAsk* q = (const UsedAsk*)ctx;
    if (!q || len < 24) return;
    uint32_t store;
    memcpy(&store, res + 16, 4);
    Store* s = get_store(q->store_no);
    if (store != q->store_no || !s || s->gsto_no != q->gsto_no) return;
    if (res[20]) {
        // Byte 21: the state the record gives the copy (0 from a master
        // that does not tell).
        if (res[21] == COPY_INVALID) mark_copy_behind(s->store_no);
        s->mirror_flags &= (uint8_t)~MIR_UNCHECKED;
        return;
    }
    reg_sys_trace("STO_NOUSED", "drop store %u of gstore %u: no longer used", s->store_no, s->gsto_no);
    drop_store(s->store_no);
}
}  // namespace

void drop_noused_stores() {
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        // Stores of groups another node masters are asked there, one batch
        // per batch of the store table (errors ignored: an unanswered store
        // stays, checked again at the next start).
        struct Asks {
            UsedAsk* v = nullptr;
            ~Asks() {
                if (v) mc_free(v);
            }
        } held;  // outlives the batch: its answers point into it
        UsedAsk*& asks = held.v;
        int32_t nask = 0;
        RbcCtl ctl(false, true);
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (!s->gsto_no || !store_state(s) || (s->store_flags & STO_DELAY_DROP) || !(s->mirror_flags & MIR_UNCHECKED))
                continue;
            if (!s->space_id) continue;
            int32_t m = grp_active_master(gsto_group(s->gsto_no, master_grp_num));
            if (m != my_node_id) {
                if (!m || !node_alive(m)) continue;
                if (!asks) asks = (UsedAsk*)mc_alloc(g_mem, (uint32_t)(sizeof(UsedAsk) * 65536));
                UsedAsk* q = &asks[nask++];
                *q = UsedAsk{s->gsto_no, s->store_no};
                uint8_t a[24] = {};
                memcpy(a + 16, &q->gsto_no, 4);
                memcpy(a + 20, &q->store_no, 4);
                rbc_add_call(ctl, (uint16_t)m, RBC_CHK_STORE_USED, a, 24, on_chk_store_used_ret, q);
                continue;
            }
            int32_t st = record_copy_state(s->gsto_no, (uint16_t)my_node_id, s->store_no);
            if (!st) {
                reg_sys_trace("STO_NOUSED", "drop store %u of gstore %u: no longer used", s->store_no, s->gsto_no);
                drop_store(s->store_no);
            } else {
                if (st == COPY_INVALID) mark_copy_behind(s->store_no);
                s->mirror_flags &= (uint8_t)~MIR_UNCHECKED;
            }
        }
        rbc_call_end(ctl);
    }
}

bool remove_dup_mask(uint32_t no, uint16_t node) {
    take_lock(store_lock_id(no), LK_X);
    Store* s = get_store(no);
    if (s) {
        if (node == 0)
            s->dup_mask = 0;
        else
            s->dup_mask &= ~(1ull << (node - 1));
    }
    drop_lock(store_lock_id(no), LK_X);
    return s != nullptr;
}
