// Bulk load of ready row images into heap stores, insertion into the
// in-memory image of a store that a loader ships whole, and the copy of
// such an image into the copies of its global store.
//
// A bulk-loaded row writes neither an undo item nor a redo record; only the
// formatting of a new block is logged (record 19). Its durability therefore
// rests on two rules:
//  1. Before the loading transaction's commit record, every block the load
//     filled is written and synced (a pre-commit callback per loaded store
//     writes the store's dirty blocks and, unless the data files are opened
//     write-through, syncs the files holding its chunk: sync_store_blocks;
//     a failed write or sync fails the commit).
//  2. Replaying record 19 never wipes the block it formatted: a block that
//     still bears the record's format stamp is kept (heap_redo.cpp), and
//     the later records of that block compare change numbers as usual.
//  3. The store's row count goes into the log with the flush of rule 1
//     (record 77, as a commit writes it), so a crash before the next
//     checkpoint brings the store back with its loaded rows counted.
// Every block a load changes gets the store's new change number, so a
// record of an ordinary change made before the load never applies over it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <fcntl.h>
#include <cstring>

#include "catalog/cscan.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "cluster/rfc.h"
#include "runtime/config.h"
#include "storage/datafile.h"
#include "storage/space.h"

namespace {

inline int32_t chunk_blocks() { return (int32_t)(g_chunk_size / g_blk_size); }

int get_be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

[[noreturn]] void bad_len(int len) {
    printf("row_size(%d) error.\n", len);
    fflush(stdout);
    lm_raise(3, ERR_REC_LEN, len, 65536);
    __builtin_unreachable();
}

// ---- durability of a load (rule 1) ----

// The stores loaded by the running thread's transaction that already have
// their pre-commit flush: one transaction at a time per thread, which is how
// loaders run. The last 64 are remembered; a store seen again after that
// gets a second flush (and counts its rows apart), never none.
struct LoadedStore {
    uint32_t store_no;
    int32_t rows;  // rows this transaction loaded into it, counted by this entry
};
struct LoadedStores {
    TransCtl* ctl = nullptr;
    uint64_t tid = 0;
    LoadedStore* ents[64];
    int n = 0;
    int next = 0;
};
thread_local LoadedStores loaded;

// Logs the store's row count as a commit does (record 77, before the commit
// record): a loaded row bypasses the transaction's per-store counts, and the
// count in memory reaches the control record only at the next checkpoint,
// so without the record a crash before it would bring the store back with
// the count it had before the load. Store change mutex held.
void log_loaded_rows(Store* s, uint64_t tid, int32_t rows) {
    save_store_ctl(s, false, false);
    xlog_reg_row_num(tid, s->store_no, s->row_num, rows);
}

void flush_loaded_store(void* data, bool) {
    LoadedStore* e = (LoadedStore*)data;
    Store* s = get_store(e->store_no);
    if (!s || store_state(s) == COPY_INVALID) return;  // dropped within the transaction: nothing to keep
    if (!sync_store_blocks(s)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)e->store_no, (int)s->hot_blk_no);
    TransCtl* ctl = curr_trans();
    SpinGuard g(store_chg_mutex(s->store_no));
    log_loaded_rows(s, ctl ? ctl->l_tid : 0, e->rows);
}

// A row imported with no commit of this node to guard it: written, synced
// and counted in the log at once (rule 1 without the commit; the count's
// record names no transaction, so no rollback takes it back).
void flush_imported_now(Store* s) {
    if (store_is_tmp(s)) return;
    if (!sync_store_blocks(s)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)s->hot_blk_no);
    SpinGuard g(store_chg_mutex(s->store_no));
    log_loaded_rows(s, 0, 1);
}

// Called after rows a load added to s (its count already raised).
void need_flush_at_commit(Store* s, int32_t rows) {
    if (store_is_tmp(s)) return;
    TransCtl* ctl = curr_trans();
    if (!ctl) return;  // no commit to guard: the caller flushes (loaders run in transactions)
    if (loaded.ctl != ctl || loaded.tid != ctl->l_tid) {
        loaded.ctl = ctl;
        loaded.tid = ctl->l_tid;
        loaded.n = loaded.next = 0;
    }
    for (int i = 0; i < loaded.n; i++)
        if (loaded.ents[i]->store_no == s->store_no) {
            loaded.ents[i]->rows += rows;
            return;
        }
    // In the transaction's context, which outlives its pre-commit callbacks.
    auto* e = (LoadedStore*)mc_alloc0(&ctl->mem.head, sizeof(LoadedStore));
    e->store_no = s->store_no;
    e->rows = rows;
    on_trans_precommit(flush_loaded_store, e);
    loaded.ents[loaded.next] = e;
    loaded.next = (loaded.next + 1) % 64;
    if (loaded.n < 64) loaded.n++;
}

// A store with other copies needs the replica messages of the load.
bool has_copies(const Store* s) { return s->mirror_nid1 || s->mirror_nid2 || s->dup_mask; }

}  // namespace

bool sync_store_blocks(Store* s) {
    if (!flush_store_buffs(s)) return false;
    // A write to a file opened with O_DSYNC is on disk when it returns;
    // otherwise it may sit in the system's cache until the file is synced.
    if (g_datafile_flag & O_DSYNC) return true;
    Tablespace* ts = get_space(s->space_id);
    if (!ts) return false;
    int64_t first = (int64_t)s->chunk_no * blocks_per_chunk();
    int64_t end = first + blocks_per_chunk();
    int64_t at = 0;
    bool ok = true;
    // Every file holding a block of the chunk (a chunk may span two files).
    for (DataFile* f = ts->files; f && at < end; f = f->next) {
        if (at + f->blocks > first) ok &= sync_data_file(ts, f);
        at += f->blocks;
    }
    return ok;
}

void check_heap_image(const Row* row, int avail) {
    const uint8_t* p = row->body.head;
    if (avail >= 0 && avail < ROW_PREFIX + 2) bad_len(avail);
    int len;
    if (p[0] & ROW_COMPRESSED) {
        // Compressed body: 10 header bytes, then the compressed bytes.
        if (avail >= 0 && avail < ROW_PREFIX + 10) bad_len(avail);
        len = ROW_PREFIX + 10 + get_be16(p + 2);
    } else {
        int n = srow_cols(&row->body);
        if (n > MAX_ROW_COLS) bad_len(n);
        if (n > 0) {
            int w = (p[0] & 0x20) ? 2 : 1;
            int head = 2 + (n + 7) / 8 + n * w;
            if (avail >= 0 && ROW_PREFIX + head > avail) bad_len(ROW_PREFIX + head);
            const uint8_t* offs = p + 2 + (n + 7) / 8;
            auto off = [&](int i) { return w == 2 ? offs[2 * i] << 8 | offs[2 * i + 1] : offs[i]; };
            int total = off(0), prev = 0;
            // Entry 0 is the data length; entry i > 0 the start of column i.
            for (int i = 1; i < n; i++) {
                int o = off(i);
                if (o < prev || o > total) bad_len(o);
                prev = o;
            }
        }
        len = row_len(row);
    }
    int rsv = heap_rsv_len(row);
    if (len < ROW_PREFIX + 2 || rsv > 65536) bad_len(rsv > 65536 ? rsv : len);
    if (avail >= 0 && len > avail) bad_len(len);
}

int import_heap_row(Store* s, Row* row, int pctfree, ROWID& out, int flags) {
    AllocLock alloc(s->store_no);
    return import_heap_row_held(s, row, pctfree, out, flags);
}

void ImportKeep::release() {
    if (buf) unlock_buff(buf, 2, true);
    buf = nullptr;
    block = -1;
}

int import_heap_row_held(Store* s, Row* row, int pctfree, ROWID& out, int flags, ImportKeep* keep) {
    // A row made durable at once writes the store's blocks out: the kept
    // one is given back first and none is kept after it.
    if (keep && (flags & IMP_DURABLE_NOW)) {
        keep->release();
        keep = nullptr;
    }
    check_heap_image(row, -1);
    int stored = heap_row_len(row);
    int rsv = heap_rsv_len(row);
    bool this_copy = flags & IMP_THIS_COPY;
    if (!this_copy && has_copies(s) && (!sync_heap_import || !sync_heap_import_ov)) lm_raise(3, ERR_NO_SUPPORT);
    if (!this_copy && store_state(s) != COPY_MAJOR) return 1132;
    if (rsv > stored) memset((char*)row + stored, 0, (size_t)(rsv - stored));

    int room = 0;
    short block = 0;
    int need = rsv < g_blk_size / 4 ? rsv : g_blk_size / 4;
    Buffer* buf = nullptr;
    if (keep && keep->buf) {
        // The kept block takes the row when it is still the store's last
        // and has the room get_insert_buff would ask of it.
        Block* kb = (Block*)keep->buf->frame;
        room = heap_insert_room(kb, pctfree);
        if (keep->block == s->hot_blk_no && need <= room && room >= rsv) {
            buf = keep->buf;
            block = keep->block;
        } else {
            keep->release();
        }
    }
    if (!buf) buf = get_insert_buff(s, need, pctfree, room, block);
    if (!buf) {
        out.w[0] = ~0ull;
        return ERR_DISK_SPACE;
    }
    uint64_t lsn = s->lsn + 1;  // one step per row, whatever its pieces
    Block* b = (Block*)buf->frame;
    if (room >= rsv) {
        IntPair ip = blk_insert_tup(b, row, (short)rsv);
        b->change_no = lsn;
        if (!this_copy && sync_heap_import) sync_heap_import(s, block, (short)ip.first, row, rsv, flags);
        out.w[0] = make_rowpos(s->gsto_no, block, (int16_t)ip.first);
        if (keep) {
            keep->buf = buf;
            keep->block = block;
        } else {
            unlock_buff(buf, 2, true);
        }
    } else {
        // A long row: the head here, released at once, then the pieces in
        // the next fresh blocks, each in slot 0 (the cut of an insertion).
        int n = room, m = n - 8, r = rsv - m;
        if (r >= (chunk_blocks() - s->hot_blk_no - 1) * (g_blk_size - 40)) {
            unlock_buff(buf, 1, false);
            out.w[0] = ~0ull;
            return ERR_DISK_SPACE;
        }
        char* img = (char*)row;
        char saved[8];
        memcpy(saved, img + m, 8);
        uint8_t old_flags = row_flags(row);
        row_flags(row) |= ROW_OVERFLOW;
        uint64_t first = (uint64_t)(uint16_t)(block + 1) << 16;
        memcpy(img + m, &first, 8);
        IntPair ip = blk_insert_tup(b, img, (short)n);
        b->change_no = lsn;
        if (!this_copy && sync_heap_import) sync_heap_import(s, block, (short)ip.first, row, n, flags);
        out.w[0] = make_rowpos(s->gsto_no, block, (int16_t)ip.first);
        unlock_buff(buf, 2, true);
        memcpy(img + m, saved, 8);
        row_flags(row) = old_flags;
        int off = m;
        while (r > 0) {
            Buffer* pb = new_heap_blk(s);
            Block* pbk = (Block*)pb->frame;
            int16_t pblk = s->hot_blk_no;
            int F = g_blk_size - 24, plen, dlen;
            uint64_t next;
            if (F - 4 < r + 8) {
                plen = F - 4;
                dlen = F - 12;
                next = (uint64_t)(uint16_t)(pblk + 1) << 16;
            } else {
                plen = r + 8;
                dlen = r;
                next = 0;
            }
            char* piece = img + off;
            memcpy(saved, piece + dlen, 8);
            memcpy(piece + dlen, &next, 8);
            blk_insert_ov_tup(pbk, 0, piece, (short)plen);
            pbk->change_no = lsn;
            if (!this_copy && sync_heap_import_ov) sync_heap_import_ov(s, pblk, 0, piece, plen, flags);
            memcpy(piece + dlen, saved, 8);
            unlock_buff(pb, 2, true);
            off += dlen;
            r -= dlen;
        }
    }
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        s->row_num++;
        if (s->lsn < lsn) s->lsn = lsn;
        s->store_flags |= STO_CHANGED;
    }
    if (flags & IMP_DURABLE_NOW)
        flush_imported_now(s);
    else if (!(flags & IMP_BATCH))
        need_flush_at_commit(s, 1);
    return 0;
}

void note_imported_rows(Store* s, int32_t rows) {
    if (rows > 0) need_flush_at_commit(s, rows);
}

// ---- a load's batch on one copy: made durable, or cut back ----

void flush_imported_batch(Store* s, int32_t rows) {
    if (store_is_tmp(s) || rows == 0) return;
    if (!sync_store_blocks(s)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)s->hot_blk_no);
    SpinGuard g(store_chg_mutex(s->store_no));
    log_loaded_rows(s, 0, rows);
}

namespace {

// A row head of a slotted heap block: neither a piece of a long row nor a
// deleted slot.
bool is_row_head(Block* b, int n) { return !(*blk_slot(b, n) & (SLOT_OVERFLOW | SLOT_DELETED)); }

}  // namespace

int cut_imported_rows(Store* s, int16_t block, int16_t slot, int32_t rows, uint64_t lsn) {
    AllocLock alloc(s->store_no);
    if (lsn <= s->lsn || rows < 0) return -1;
    if (rows == 0) {
        // Only the change number moves, to the one every copy takes.
        {
            SpinGuard g(store_chg_mutex(s->store_no));
            s->lsn = lsn;
            s->store_flags |= STO_CHANGED;
        }
        if (!store_is_tmp(s)) save_store_ctl(s, false, false);
        return 0;
    }
    if (block < 0 || slot < 0 || block > s->hot_blk_no) return -1;
    // Checked whole before anything changes: the cut starts at a row head,
    // and the heads from there to the store's end are exactly the rows named.
    int32_t heads = 0;
    for (int16_t k = block; k <= s->hot_blk_no; k++) {
        Buffer* buf = lock_store_blk(s, k, LOCK_S);
        Block* b = (Block*)buf->frame;
        bool ok = (b->blk_kind & 0x7F) == HEAP_BLK_KIND;
        int first = k == block ? slot : 0;
        if (ok && k == block) ok = slot < b->tup_num && is_row_head(b, slot);
        if (ok)
            for (int n = first; n < b->tup_num; n++) heads += is_row_head(b, n) ? 1 : 0;
        unlock_buff(buf, 1, false);
        if (!ok) return -1;
    }
    if (heads != rows || (int64_t)s->row_num < rows) return -1;
    for (int16_t k = s->hot_blk_no; k >= block; k--) {
        Buffer* buf = lock_store_blk(s, k, LOCK_X);
        Block* b = (Block*)buf->frame;
        if (k > block) {
            // Emptied, not forgotten: the block keeps its format stamp, so a
            // replay of its format record keeps the empty block it finds.
            uint32_t stamp = blk_stamp_of(b);
            format_heap_blk(b, s->encry_id);
            set_blk_stamp(b, stamp);
        } else {
            for (int n = b->tup_num - 1; n >= slot; n--) blk_delete_nth_tup_i(b, n);
        }
        b->change_no = lsn;
        unlock_buff(buf, 2, true);
    }
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        s->hot_blk_no = block;
        s->row_num -= rows;
        s->lsn = lsn;
        s->store_flags |= STO_CHANGED;
    }
    if (!store_is_tmp(s)) {
        if (!sync_store_blocks(s)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)block);
        SpinGuard g(store_chg_mutex(s->store_no));
        log_loaded_rows(s, 0, -rows);
    }
    return 0;
}

// ---- in-memory images ----

namespace {

Block* mem_blk(MStore* ms, int b) { return (Block*)(ms->blocks + (size_t)b * (size_t)g_blk_size); }

// Makes block b of the image the highest one, formatted as a heap block.
Block* mem_new_blk(MStore* ms, int b) {
    Block* k = mem_blk(ms, b);
    k->blk_kind = HEAP_BLK_KIND;
    k->own18 = (int16_t)0xFFFE;
    k->free_size = (uint16_t)(g_blk_size - 24);
    ms->hot_blk_no = (int16_t)b;
    return k;
}

void mem_stamp(MStore* ms, Block* b) {
    ms->lsn++;
    b->change_no = ms->lsn;
}

}  // namespace

int insert_mem_heap(MStore* ms, Row* row, int pctfree, ROWID&) {
    check_heap_image(row, -1);
    int stored = heap_row_len(row);
    int rsv = heap_rsv_len(row);
    if (rsv > stored) memset((char*)row + stored, 0, (size_t)(rsv - stored));
    int need = rsv < g_blk_size / 4 ? rsv : g_blk_size / 4;
    set_row_bimg(row, ~0ull);
    set_row_tid(row, 1);

    Block* b;
    int room;
    if (ms->hot_blk_no < 0) {
        b = mem_new_blk(ms, 0);
        room = g_blk_size - 28;
    } else {
        b = mem_blk(ms, ms->hot_blk_no);
        room = heap_insert_room(b, pctfree);
        if (room < need) {
            if (ms->hot_blk_no >= chunk_blocks() - 1) return ERR_DISK_SPACE;
            b = mem_new_blk(ms, ms->hot_blk_no + 1);
            room = g_blk_size - 28;
        }
    }
    if (room >= rsv) {
        blk_insert_tup(b, row, (short)rsv);
        mem_stamp(ms, b);
        ms->row_num++;
        return 0;
    }
    int n = room, m = n - 8, r = rsv - m;
    if (r >= (chunk_blocks() - ms->hot_blk_no - 1) * (g_blk_size - 40)) return ERR_DISK_SPACE;
    char* img = (char*)row;
    char saved[8];
    memcpy(saved, img + m, 8);
    uint8_t old_flags = row_flags(row);
    row_flags(row) |= ROW_OVERFLOW;
    uint64_t first = (uint64_t)(uint16_t)(ms->hot_blk_no + 1) << 16;
    memcpy(img + m, &first, 8);
    blk_insert_tup(b, img, (short)n);
    mem_stamp(ms, b);
    memcpy(img + m, saved, 8);
    row_flags(row) = old_flags;
    int off = m;
    while (r > 0) {
        Block* pb = mem_new_blk(ms, ms->hot_blk_no + 1);
        int F = g_blk_size - 24, plen, dlen;
        uint64_t next;
        if (F - 4 < r + 8) {
            plen = F - 4;
            dlen = F - 12;
            next = (uint64_t)(uint16_t)(ms->hot_blk_no + 1) << 16;
        } else {
            plen = r + 8;
            dlen = r;
            next = 0;
        }
        char* piece = img + off;
        memcpy(saved, piece + dlen, 8);
        memcpy(piece + dlen, &next, 8);
        blk_insert_ov_tup(pb, 0, piece, (short)plen);
        mem_stamp(ms, pb);
        memcpy(piece + dlen, saved, 8);
        off += dlen;
        r -= dlen;
    }
    ms->row_num++;
    return 0;
}

// ---- shipping an image to the copies of a global store ----

int sync_mem_heap(Store* s, MStore* ms) {
    int n = ms->hot_blk_no + 1;
    if (n <= 0) return 0;
    AllocLock alloc(s->store_no);
    // Whole blocks go only into an empty store: the image's row addresses
    // and overflow links are block numbers of the store from block 0.
    if (s->hot_blk_no >= 0 || n > chunk_blocks()) return ERR_DISK_SPACE;
    uint64_t lsn = s->lsn + 1;
    for (int k = 0; k < n; k++) {
        Block* src = mem_blk(ms, k);
        Buffer* buf = new_heap_blk(s);
        Block* b = (Block*)buf->frame;
        // The formatted header keeps its kind, cipher and format stamp;
        // the slotted contents and their bookkeeping come from the image.
        memcpy((char*)b + sizeof(Block), (char*)src + sizeof(Block), (size_t)g_blk_size - sizeof(Block));
        b->free_size = src->free_size;
        b->tup_num = src->tup_num;
        b->own18 = src->own18;
        b->change_no = lsn;
        unlock_buff(buf, 2, true);
    }
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        s->row_num += ms->row_num;
        if (s->lsn < lsn) s->lsn = lsn;
        s->store_flags |= STO_CHANGED;
    }
    if (!sync_store_blocks(s)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)s->hot_blk_no);
    {
        // The copy's blocks are on disk: its count goes into the log with
        // them, under no transaction (its durability is this sync, not a
        // commit that a recovery could find missing).
        SpinGuard g(store_chg_mutex(s->store_no));
        log_loaded_rows(s, 0, ms->row_num);
    }
    return 0;
}

void do_stream_sync(void* data) {
    StreamSync* sy = (StreamSync*)data;
    MStore* ms = sy->ms;
    bool ok = false;
    try {
        if (sy->node == (uint16_t)my_node_id) {
            Store* s = get_store(sy->store_no);
            if (s && s->gsto_no == sy->gsto_no) ok = sync_mem_heap(s, ms) == 0;
        } else if (replicate_memory_store) {
            // Another node's copy: the image travels whole (pipe operation
            // 45) and counts only once that node wrote and synced it.
            ok = replicate_memory_store(ms, sy->gsto_no, sy->node, sy->store_no) == sy->store_no;
        }
    } catch (LMEx&) {
        ErrSlot e;
        clear_thd_error();
        reg_sys_trace("IMPORT", "copy of global store %u to store %u failed: %s", sy->gsto_no, sy->store_no, e.text);
    }
    pthread_mutex_lock(&ms->mutex);
    if (!ok) ms->fail_num++;
    ms->done_num++;
    pthread_mutex_unlock(&ms->mutex);
}

namespace {
pthread_once_t stream_sync_once = PTHREAD_ONCE_INIT;
void set_stream_sync_handler() { set_task_handler(TASK_STREAM_SYNC, do_stream_sync); }
}  // namespace

void queue_stream_sync(StreamSync* sync) {
    pthread_once(&stream_sync_once, set_stream_sync_handler);
    add_task(TASK_STREAM_SYNC, sync, 2, sync->store_no);
}
