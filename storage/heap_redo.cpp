// Replay of the heap and overflow redo records. Each applies its change
// only to a block whose change number is below the record's (blocks that
// are formatted whole excepted), so replaying a record twice changes the
// block once. Each returns 1 (applied or nothing to apply) or 0 (a store
// the record names is missing, or a malformed record).
#include <cstring>
#include <vector>

#include "runtime/log.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/encryptor.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store_int.h"

template <class T>
static T rd(const void* rec, int off) {
    T v;
    memcpy(&v, (const uint8_t*)rec + off, sizeof v);
    return v;
}

static inline int32_t chunk_blocks() { return (int32_t)(g_chunk_size / g_blk_size); }

// A store the replay may change: null with ok=1 for copy states 0 and 3,
// null with ok=0 when missing.
static Store* replay_store(uint32_t no, int& ok) {
    Store* s = no >= TMP_STORE_BASE ? get_tmp_store(no) : get_store(no);
    ok = s ? 1 : 0;
    if (s && (store_state(s) == COPY_NONE || store_state(s) == COPY_INVALID)) return nullptr;
    return s;
}

static inline bool is_heap_blk(Block* b) { return (b->blk_kind & 0x7F) == HEAP_BLK_KIND; }
static inline bool holds_row(Block* b, int slot) {
    if (slot < 0 || slot >= b->tup_num) return false;
    uint32_t e = *blk_slot(b, slot);
    return !(e & SLOT_DELETED) && !(e & SLOT_OVERFLOW) && blk_tup_len(b, slot) >= ROW_PREFIX + 2;
}

// The store keeps the highest change number replayed: on one node an
// insert registers its record after leaving the change mutex, so a change
// numbered after it may precede it in the stream; from the last record's
// number a new change could reuse one a block already carries, and a later
// replay would pass over it as applied.
static void finish(Store* s, Buffer* buf, uint64_t lsn) {
    unlock_buff(buf, 1, false);
    if (lsn > s->lsn) s->lsn = lsn;
    s->store_flags |= STO_CHANGED;
}

static bool formatted_by(uint32_t stamp, Block* b) {
    return stamp != 0 && is_heap_blk(b) && blk_stamp_of(b) == stamp;
}

int redo_new_heap_blk(void* rec) {
    int ok;
    Store* s = replay_store(rd<uint32_t>(rec, 16), ok);
    if (!s) return ok;
    int16_t blk = rd<int16_t>(rec, 20);
    uint32_t stamp = rd<uint32_t>(rec, 24);
    // The block this record formatted may already hold rows that no record
    // carries (a bulk load writes and syncs its blocks before its commit):
    // a block still bearing the record's format stamp is kept as it stands.
    int32_t sn = s->chunk_no * chunk_blocks() + blk;
    Buffer* buf = lock_cached_space_buff(s->space_id, sn, LOCK_X);
    bool keep = buf && formatted_by(stamp, (Block*)buf->frame);
    if (!keep && stamp != 0) {
        // A cached frame from an earlier record (the store's creation zeroes
        // its first block) is older than a disk image bearing the stamp.
        CtxBytes img((uint32_t)g_blk_size);
        keep = read_blk(s->space_id, sn, img.p, g_blk_size) &&
               decrypt_blk((Block*)img.p, g_blk_size, (uint16_t)s->space_id, sn) && formatted_by(stamp, (Block*)img.p) &&
               (!g_blk_crc || check_blk((Block*)img.p));
        if (keep && buf) memcpy(buf->frame, img.p, (size_t)g_blk_size);
    }
    if (keep && !buf) buf = lock_store_blk(s, blk, LOCK_X);
    if (!keep) {
        if (!buf) buf = lock_store_blk(s, blk, LOCK_X, LBF_NEW);
        Block* b = (Block*)buf->frame;
        // Formatted exactly as the writer did (link 0xFFFE, stamp), so a
        // replayed block is identical to the one that was logged.
        format_heap_blk(b, s->encry_id);
        set_blk_stamp(b, stamp);
    }
    unlock_buff(buf, 1, false);
    s->hot_blk_no = blk;
    save_store_ctl(s, false, false);
    s->store_flags |= STO_CHANGED;
    return 1;
}

int redo_blk_link0(void* rec) {
    int ok;
    Store* s = replay_store(rd<uint32_t>(rec, 16), ok);
    if (!s) return ok;
    uint64_t lsn = rd<uint64_t>(rec, 8);
    Buffer* buf = lock_store_blk(s, rd<int16_t>(rec, 20), LOCK_X, LBF_NEW);
    Block* b = (Block*)buf->frame;
    format_heap_blk(b, s->encry_id);
    b->own18 = rd<int16_t>(rec, 24);
    b->change_no = lsn;
    finish(s, buf, lsn);
    return 1;
}

int redo_blk_link(void* rec) {
    int ok;
    Store* s = replay_store(rd<uint32_t>(rec, 16), ok);
    if (!s) return ok;
    uint64_t lsn = rd<uint64_t>(rec, 8);
    Buffer* buf = lock_store_blk(s, rd<int16_t>(rec, 20), LOCK_X);
    Block* b = (Block*)buf->frame;
    if (b->change_no < lsn) {
        b->own18 = rd<int16_t>(rec, 24);
        b->change_no = lsn;
    }
    finish(s, buf, lsn);
    return 1;
}

// The stores whose rows a replay changed, one bit per store number: the
// recovery recounts them once every transaction is settled
// (heap_recount_replayed).
static std::vector<uint8_t> replayed_stores;

static void note_replayed(const Store* s) {
    if (store_is_tmp(s)) return;
    size_t at = s->store_no / 8;
    if (at >= replayed_stores.size()) replayed_stores.resize(at + 1024);
    replayed_stores[at] |= (uint8_t)(1u << (s->store_no % 8));
}

// Common frame of the row records: the store, the block locked X and
// whether the block has not seen the record yet.
struct RowReplay {
    Store* s = nullptr;
    Buffer* buf = nullptr;
    Block* b = nullptr;
    uint64_t lsn = 0;
    int16_t slot = 0;
    bool fresh = false;
    int ok = 1;
    explicit RowReplay(void* rec) {
        s = replay_store(rd<uint32_t>(rec, 16), ok);
        if (!s) return;
        note_replayed(s);
        lsn = rd<uint64_t>(rec, 8);
        slot = rd<int16_t>(rec, 22);
        buf = lock_store_blk(s, rd<int16_t>(rec, 20), LOCK_X);
        b = (Block*)buf->frame;
        fresh = b->change_no < lsn;
    }
    int done() {
        if (!s) return ok;
        finish(s, buf, lsn);
        return 1;
    }
};

int redo_insert(void* rec) {
    RowReplay r(rec);
    if (r.s && r.fresh && is_heap_blk(r.b)) {
        blk_insert_tup(r.b, (uint8_t*)rec + 26, rd<int16_t>(rec, 24));
        r.b->change_no = r.lsn;
    }
    return r.done();
}

int redo_replace_tup(void* rec) {
    RowReplay r(rec);
    if (r.s && r.fresh) {
        blk_replace_nth_tup(r.b, r.slot, (uint8_t*)rec + 26, rd<int16_t>(rec, 24));
        r.b->change_no = r.lsn;
    }
    return r.done();
}

void apply_col_pairs(Row* row, const uint8_t* pairs, int count, const uint8_t* values) {
    uint8_t* bm = row->body.head + 2;
    for (int k = 0; k < count; k++) {
        int16_t col, len;
        memcpy(&col, pairs + 4 * k, 2);
        memcpy(&len, pairs + 4 * k + 2, 2);
        if (col < 0 || col >= srow_cols(&row->body)) continue;
        if (len == -1) {
            bm[col / 8] |= (uint8_t)(1u << (col % 8));
            continue;
        }
        int have;
        uint8_t* dst = srow_col_at(&row->body, col, have);
        memset(dst, 0, (size_t)have);
        memcpy(dst, values, (size_t)(len < have ? len : have));
        values += len;
        bm[col / 8] &= (uint8_t)~(1u << (col % 8));
    }
}

int redo_part_update(void* rec) {
    if (rd<int16_t>(rec, 44) <= 0) return 0;
    RowReplay r(rec);
    if (r.s && r.fresh && holds_row(r.b, r.slot)) {
        Row* row = (Row*)blk_tup(r.b, r.slot);
        set_row_tid(row, rd<uint64_t>(rec, 32));
        set_row_bimg(row, rd<uint64_t>(rec, 24));
        int count = rd<int16_t>(rec, 44);
        const uint8_t* pairs = (const uint8_t*)rec + 46;
        apply_col_pairs(row, pairs, count, pairs + 4 * count);
        r.b->change_no = r.lsn;
    }
    return r.done();
}

static int mark_del(void* rec, bool del) {
    RowReplay r(rec);
    if (r.s && r.fresh && holds_row(r.b, r.slot)) {
        Row* row = (Row*)blk_tup(r.b, r.slot);
        if (del)
            row_flags(row) |= ROW_DELETED;
        else
            row_flags(row) &= (uint8_t)~ROW_DELETED;
        set_row_tid(row, rd<uint64_t>(rec, 24));
        r.b->change_no = r.lsn;
    }
    return r.done();
}
int redo_heap_mkdel(void* rec) { return mark_del(rec, true); }
int redo_heap_undel(void* rec) { return mark_del(rec, false); }

int redo_vacuum_blk(void* rec) {
    RowReplay r(rec);
    if (r.s && r.fresh) {
        uint64_t bound = rd<uint64_t>(rec, 24);
        for (int j = 0; j < r.b->tup_num; j++) {
            if (!holds_row(r.b, j)) continue;
            Row* row = (Row*)blk_tup(r.b, j);
            if ((row_flags(row) & ROW_DELETED) && row_tid(row) < bound) blk_delete_nth_tup(r.b, j);
        }
        r.b->change_no = r.lsn;
    }
    return r.done();
}

// ---- overflow records ----

static int replay_piece(void* rec, bool replace) {
    Store* main = get_store(rd<uint32_t>(rec, 16));
    Store* hold = get_store(rd<uint32_t>(rec, 20));
    if (!main || !hold) return 0;
    int st = store_state(hold);
    if (st == COPY_NONE || st == COPY_INVALID) return 1;
    uint64_t lsn = rd<uint64_t>(rec, 8);
    int16_t slot = rd<int16_t>(rec, 26);
    Buffer* buf = lock_store_blk(hold, rd<int16_t>(rec, 24), LOCK_X);
    Block* b = (Block*)buf->frame;
    if (is_heap_blk(b) && b->change_no < lsn) {
        if (replace)
            blk_replace_nth_tup(b, slot, (uint8_t*)rec + 30, rd<int16_t>(rec, 28));
        else
            blk_insert_ov_tup(b, slot, (uint8_t*)rec + 30, rd<int16_t>(rec, 28));
        b->change_no = lsn;
    }
    unlock_buff(buf, 1, false);
    if (main == hold) {
        if (lsn > main->lsn) main->lsn = lsn;  // as finish
        main->store_flags |= STO_CHANGED;
    }
    return 1;
}
int redo_insert_ov(void* rec) { return replay_piece(rec, false); }
int redo_replace_ov(void* rec) { return replay_piece(rec, true); }

static void put_link(Block* b, uint32_t sto, int16_t blk) {
    b->own18 = blk;
    memcpy((char*)b + 20, &sto, 4);
}

int redo_init_ov_store(void* rec) {
    Store* m = get_store(rd<uint32_t>(rec, 16));
    if (!m) return 0;
    int n = chunk_blocks();
    for (int i = 0; i < n; i++) {
        Buffer* buf = lock_store_blk(m, (int16_t)i, LOCK_X, LBF_NEW);
        Block* b = (Block*)buf->frame;
        blk_init_slotted(b, HEAP_BLK_KIND);
        b->encryptor_id = m->encry_id;
        bool last = i == n - 1;
        put_link(b, last ? 0 : m->store_no, (int16_t)(last ? 0 : i + 1));
        unlock_buff(buf, 1, false);
    }
    return 1;
}

int redo_append_ov(void* rec) {
    Store* heap = get_store(rd<uint32_t>(rec, 16));
    Store* m = get_store(rd<uint32_t>(rec, 20));
    if (!heap || !m) return 0;
    int16_t blk = rd<int16_t>(rec, 28);
    Buffer* buf = lock_store_blk(m, blk, LOCK_X, LBF_NEW);
    Block* b = (Block*)buf->frame;
    blk_init_slotted(b, HEAP_BLK_KIND);
    b->encryptor_id = heap->encry_id;  // as taken: the owning store's encryptor
    put_link(b, rd<uint32_t>(rec, 24), rd<int16_t>(rec, 30));
    unlock_buff(buf, 1, false);
    heap->ov_sto_no = m->store_no;
    heap->ov_blk_no = blk;
    save_store_ctl(heap, false, false);
    return 1;
}

int redo_del_ov(void* rec) {
    Store* h = get_store(rd<uint32_t>(rec, 16));
    if (!h) return 1;
    uint64_t lsn = rd<uint64_t>(rec, 8);
    int16_t slot = rd<int16_t>(rec, 22);
    Buffer* buf = lock_store_blk(h, rd<int16_t>(rec, 20), LOCK_X);
    Block* b = (Block*)buf->frame;
    if (is_heap_blk(b) && b->change_no < lsn && slot >= 0 && slot < b->tup_num) {
        blk_delete_nth_tup(b, slot);
        b->change_no = lsn;
    }
    unlock_buff(buf, 1, false);
    return 1;
}

int redo_free_ov_blk(void* rec) {
    Store* m = get_store(rd<uint32_t>(rec, 16));
    if (!m) return 1;
    Store* pool = (m->mirror_flags & MIR_HEAD) || !m->head_or_tail_no ? m : get_store(m->head_or_tail_no);
    int16_t blk = rd<int16_t>(rec, 24);
    Buffer* buf = lock_store_blk(m, blk, LOCK_X, LBF_NEW);
    Block* b = (Block*)buf->frame;
    memset(b, 0, (size_t)g_blk_size);
    b->encryptor_id = m->encry_id;
    put_link(b, rd<uint32_t>(rec, 20), rd<int16_t>(rec, 26));
    unlock_buff(buf, 1, false);
    if (pool) {
        pool->ov_sto_no = m->store_no;
        pool->ov_blk_no = blk;
        save_store_ctl(pool, false, false);
    }
    return 1;
}

bool heap_recount_rows(Store* s) {
    int32_t live = 0, deleted = 0;
    for (int16_t b = 0; b <= s->hot_blk_no; b++) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        BlkHold hold(buf, 1);
        Block* k = (Block*)buf->frame;
        if (!is_heap_blk(k)) return false;  // an index-organised store counts its rows itself
        for (int i = 0; i < k->tup_num; i++) {
            if (!holds_row(k, i)) continue;
            if (row_flags((Row*)blk_tup(k, i)) & ROW_DELETED)
                deleted++;
            else
                live++;
        }
    }
    SpinGuard g(store_chg_mutex(s->store_no));
    if (s->row_num == live && s->del_num == deleted) return false;
    reg_sys_trace("ROW_NUM", "store %u of gstore %u recounted: %d rows (it counted %d), %d deleted (it counted %d)",
                  s->store_no, s->gsto_no, (int)live, (int)s->row_num, (int)deleted, (int)s->del_num);
    s->row_num = live;
    s->del_num = deleted;
    if (!store_is_tmp(s)) save_store_ctl(s, false, false);
    return true;
}

int heap_recount_replayed() {
    int changed = 0;
    for (size_t at = 0; at < replayed_stores.size(); at++) {
        for (int bit = 0; bit < 8 && replayed_stores[at]; bit++) {
            if (!(replayed_stores[at] >> bit & 1)) continue;
            Store* s = get_store((uint32_t)(at * 8 + (size_t)bit));
            int st = s ? store_state(s) : COPY_NONE;
            if (s && store_type(s) == STYPE_ROWS && (st == COPY_MAJOR || st == COPY_COPY) && heap_recount_rows(s))
                changed++;
        }
    }
    std::vector<uint8_t>().swap(replayed_stores);
    return changed;
}
