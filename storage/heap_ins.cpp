// Heap row insertion and the steps every change of a major copy shares:
// the redo-barrier wait, block locks, the change mutex and change number,
// undo registration and the transaction's per-store row counts.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "catalog/cscan.h"
#include "cluster/rfc.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "transaction/undo.h"

// ---- row stamps ----

uint64_t row_bimg(const Row* r) {
    uint64_t v;
    memcpy(&v, r, 8);
    return v;
}
void set_row_bimg(Row* r, uint64_t pos) { memcpy(r, &pos, 8); }

void set_row_tid(Row* r, uint64_t tid) {
    set_row_writer(r, tid);
    uint8_t* p = (uint8_t*)r + 8;
    uint64_t own = row_tid(r) & 0xFFFFFF;
    p[6] = (uint8_t)(own >> 16);
    p[7] = (uint8_t)(own >> 8);
    p[8] = (uint8_t)own;
}

int heap_row_len(const Row* r) { return row_len(r); }

int heap_rsv_len(const Row* r) {
    int n = row_len(r);
    int nb = (srow_cols(&r->body) + 7) / 8;
    return n > nb + 32 ? n : nb + 32;
}

// ---- shared steps ----

BlkHold::~BlkHold() {
    if (buf) unlock_buff(buf, age, false);
}

XBuf::XBuf(int len) : p(len <= 1023 ? stack : (uint8_t*)mc_alloc(curr_mem(), (uint32_t)len)) {
    memset(p, 0, (size_t)len);
}
XBuf::~XBuf() {
    if (p != stack) mc_free(p);
}

void check_rec_body(int length) {
    if (length < 0 || length > INT16_MAX) lm_raise(3, ERR_REC_LEN, length, (int)INT16_MAX);
}

CtxBytes::CtxBytes(uint32_t n) : p((char*)mc_alloc(curr_mem(), n)) {}
CtxBytes::~CtxBytes() { mc_free(p); }

AllocLock::AllocLock(uint32_t store_no) : id(0x7000000000000000ull | store_no) { take_lock(id, LK_X); }
AllocLock::~AllocLock() { drop_lock(id, LK_X); }

namespace {
struct alignas(64) InsLatch {
    pthread_mutex_t m = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};
InsLatch ins_latches[256];
}  // namespace

InsertAlloc::InsertAlloc(uint32_t store_no)
    : id(0x7000000000000000ull | store_no), latch(&ins_latches[store_no & 255].m) {
    // The IX is held beside the lock table while no strong holder or
    // request is about (the table's way otherwise): an X holder still
    // excludes it, as it excludes the table's IX. (Absent with the lock
    // table, in a program without transactions: the table's way then.)
    fast = lock_ix_fast && lock_ix_fast(id);
    if (!fast) take_lock(id, LK_IX);
    lock_spinning(latch);
}
InsertAlloc::~InsertAlloc() {
    pthread_mutex_unlock(latch);
    if (fast)
        unlock_ix_fast(id);
    else
        drop_lock(id, LK_IX);
}

CellBufFree::~CellBufFree() {
    if (v.buf) mc_free(v.buf);
}

Row* expanded_row(Row* row, LMVar* cell) {
    if (!(row_flags(row) & ROW_COMPRESSED)) return row;
    int n = heap_row_len(row);
    uint32_t room = (uint32_t)n + 65536;
    cell->buf = (char*)mc_alloc(curr_mem(), room);
    cell->buf_size = room;
    memcpy(cell->buf, row, (size_t)n);
    cell->value.ptr = cell->buf;
    cell->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    cell->len = (uint32_t)n;
    row_decompress(row, cell);
    return (Row*)var_data(cell);
}

void wait_redo_barrier() {
    Thd* t = curr_thd();
    while (xlog_barriar) {
        if (t && t->intr_code && !intr_deferred()) {
            int c = t->intr_code;
            t->intr_code = 0;
            if (c == INTR_DEADLOCK) lm_raise(5, ERR_DEADLOCK);
            lm_raise(4, ERR_ABORT);
        }
        usleep(10000);
    }
}

static inline int32_t chunk_blocks() { return (int32_t)(g_chunk_size / g_blk_size); }

Buffer* lock_store_blk(Store* s, int16_t b, LockT mode, int32_t flags) {
    Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * chunk_blocks() + b, mode, flags);
    if (!buf) {
        if (report_store_error) report_store_error(s, b);
        lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)b);
    }
    if (mode == LOCK_X) ((Block*)buf->frame)->encryptor_id = s->encry_id;
    return buf;
}

void format_heap_blk(Block* b, uint8_t encry_id) {
    blk_init_slotted(b, HEAP_BLK_KIND);
    b->encryptor_id = encry_id;
    b->own18 = (int16_t)0xFFFE;
}

pthread_mutex_t* store_chg_mutex(uint32_t store_no) { return &__op_mutex1[store_no & 127]; }

void bump_store_lsn(Store* s, Block* b) {
    s->lsn++;
    b->change_no = s->lsn;
    s->store_flags |= STO_CHANGED;
}


void add_trans_row_num(TransCtl* ctl, Store* s, int32_t ins, int32_t del) {
    if (!ctl) return;
    SpinGuard g(trans_op_mutex(ctl));
    // A node of the store's slot under an earlier global store keeps the
    // counts of the copy that slot held (dropped since): not these.
    for (StoRowNum* e = (StoRowNum*)ctl->row_nums; e; e = e->next)
        if (e->store == s && e->gsto_no == s->gsto_no) {
            e->ins_num += ins;
            e->del_num += del;
            return;
        }
    StoRowNum* e = (StoRowNum*)mc_alloc0(&ctl->mem.head, sizeof(StoRowNum));
    e->store = s;
    e->gsto_no = s->gsto_no;
    e->ins_num = ins;
    e->del_num = del;
    e->replica = store_state(s) == COPY_COPY;
    e->next = (StoRowNum*)ctl->row_nums;
    ctl->row_nums = e;
}

bool row_num_store_holds(const StoRowNum* e) {
    const Store* s = e->store;
    int state = store_state(s);
    return store_is_tmp(s) || ((state == COPY_MAJOR || state == COPY_COPY) && s->gsto_no == e->gsto_no);
}

bool row_num_store_live(const StoRowNum* e) {
    const Store* s = e->store;
    // A copy counts the changes replica sync applies to it as its major
    // does, so that its counter is right when it becomes the major.
    int state = store_state(s);
    return store_is_tmp(s) || ((state == COPY_MAJOR || (e->replica && state == COPY_COPY)) && s->gsto_no == e->gsto_no);
}

// Fills x (length + 32 bytes) with a row record's header and image.
static void fill_tup_rec(XBuf& x, uint16_t type, uint64_t lsn, uint32_t store_no, int16_t block, int16_t slot,
                         void* image, int length) {
    memcpy(x.p, &type, 2);
    memcpy(x.p + 8, &lsn, 8);
    memcpy(x.p + 16, &store_no, 4);
    memcpy(x.p + 20, &block, 2);
    memcpy(x.p + 22, &slot, 2);
    int16_t l = (int16_t)length;
    memcpy(x.p + 24, &l, 2);
    memcpy(x.p + 26, image, (size_t)length);
}

static uint64_t reg_tup_rec(uint16_t type, uint64_t lsn, uint32_t store_no, int16_t block, int16_t slot, void* image,
                            int length) {
    check_rec_body(length);
    XBuf x(length + 32);
    fill_tup_rec(x, type, lsn, store_no, block, slot, image, length);
    return reg_redo_item(x.p, length + 32);
}

uint64_t xlog_reg_insert(uint64_t lsn, uint32_t store_no, int16_t block, int16_t slot, void* image, int length) {
    return reg_tup_rec(22, lsn, store_no, block, slot, image, length);
}
uint64_t xlog_reg_replace_tup(uint64_t lsn, uint32_t store_no, int16_t block, int16_t slot, void* image,
                              int length) {
    return reg_tup_rec(24, lsn, store_no, block, slot, image, length);
}

// Record 19 carries the block's format stamp (bytes 24-27), which the
// formatted block keeps in its header (bytes 20-23): the replay can tell the
// block it formatted from a stale block of an earlier store of the chunk.
static uint64_t xlog_reg_heap_blk(uint32_t store_no, int16_t block, uint32_t stamp) {
    uint8_t r[32] = {};
    uint16_t type = 19;
    memcpy(r, &type, 2);
    memcpy(r + 16, &store_no, 4);
    memcpy(r + 20, &block, 2);
    memcpy(r + 24, &stamp, 4);
    return reg_redo_item(r, 32);
}

uint32_t next_blk_stamp() {
    static uint32_t seed = 0;
    uint32_t v = __atomic_load_n(&seed, __ATOMIC_RELAXED);
    if (v == 0) {
        uint32_t first = (uint32_t)time(nullptr) * 2654435761u ^ (uint32_t)getpid() << 16;
        __atomic_compare_exchange_n(&seed, &v, first | 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }
    uint32_t s;
    do s = __atomic_add_fetch(&seed, 0x9E3779B9u, __ATOMIC_RELAXED);
    while (s == 0);
    return s;
}

void set_blk_stamp(Block* b, uint32_t stamp) { memcpy(b->own20, &stamp, 4); }
uint32_t blk_stamp_of(const Block* b) {
    uint32_t v;
    memcpy(&v, b->own20, 4);
    return v;
}

// ---- insertion ----

void get_end_row(Store* store, short& block, short& slot) {
    if (store->hot_blk_no < 0) return;
    Buffer* buf = lock_store_blk(store, store->hot_blk_no, LOCK_S);
    block = store->hot_blk_no;
    slot = (short)(((Block*)buf->frame)->tup_num - 1);
    unlock_buff(buf, 1, false);
}

Buffer* new_heap_blk(Store* s) { return new_heap_blk_at(s, (int16_t)(s->hot_blk_no + 1)); }

Buffer* new_heap_blk_at(Store* s, int16_t b) {
    Buffer* buf = lock_store_blk(s, b, LOCK_X, LBF_NEW);
    format_heap_blk((Block*)buf->frame, s->encry_id);
    if (store_is_tmp(s)) {
        s->hot_blk_no = b;
    } else {
        uint32_t stamp = next_blk_stamp();
        set_blk_stamp((Block*)buf->frame, stamp);
        ChangeAhead ahead;  // the control block is taken after the record
        uint64_t pos = ahead.hold(xlog_reg_heap_blk(s->store_no, b, stamp));
        buf->redo_pos = pos;
        s->hot_blk_no = b;
        save_store_ctl2(s, pos);
    }
    return buf;
}

int heap_insert_room(const Block* b, int pctfree) {
    return b->tup_num == 0 ? b->free_size - 4 : b->free_size - pctfree * g_blk_size / 100 - 4;
}

Buffer* get_insert_buff(Store* s, int need, int pctfree, int& room, short& block) {
    if (s->hot_blk_no >= 0) {
        Buffer* buf = lock_store_blk(s, s->hot_blk_no, LOCK_X);
        Block* b = (Block*)buf->frame;
        room = heap_insert_room(b, pctfree);
        if (need <= room) {
            block = s->hot_blk_no;
            return buf;
        }
        unlock_buff(buf, 1, false);
    }
    if (s->hot_blk_no >= chunk_blocks() - 1) return nullptr;
    Buffer* buf = new_heap_blk(s);
    block = s->hot_blk_no;
    room = g_blk_size - 28;
    return buf;
}

struct UndoHeapInsert {  // kind 104, 44 bytes
    uint8_t b[44];
};

static void reg_insert_undo(TransCtl* ctl, Store* s, int16_t block, int16_t slot, RedoFollow* next) {
    uint8_t it[44] = {};
    uint16_t kind = 104;
    memcpy(it, &kind, 2);
    int64_t addr = (int64_t)make_rowpos(s->store_no, block, slot);
    memcpy(it + 36, &addr, 8);
    undo_reg_item_then(ctl, it, 44, next);
}

// Under the change mutex: the replica message, the change number, the undo
// item and the redo record of a row (or head) appended at slot. The row's
// record goes into the redo stream in the same registration as the item
// where the item is one record (reg_redo_pair): the two follow each other
// there as before, each buffer stamped with its own record's position, and
// the insertion latch every inserter of the store waits for is held for
// one take of the registration lock instead of two.
static void log_heap_insert(Store* s, Buffer* buf, int16_t block, int16_t slot, Row* row, int len, int flags,
                            bool whole, TransCtl* ctl) {
    Block* b = (Block*)buf->frame;
    SpinGuard g(store_chg_mutex(s->store_no));
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync_heap_insert) sync_heap_insert(s, block, slot, row, len, flags, whole);
    bump_store_lsn(s, b);
    uint64_t lsn = s->lsn;
    if (whole && max_node_num <= 1) g.release();
    bool logged = !store_is_tmp(s);
    // A length the record cannot carry is refused by xlog_reg_insert, after
    // the undo item, as before.
    bool pair = logged && len >= 0 && len <= INT16_MAX;
    XBuf x(pair ? len + 32 : 0);
    if (pair) fill_tup_rec(x, 22, lsn, s->store_no, block, slot, row, len);
    RedoFollow next = {x.p, len + 32, false, 0};
    if (!(flags & INS_NO_UNDO) && ctl) reg_insert_undo(ctl, s, block, slot, pair ? &next : nullptr);
    if (next.put)
        buf->redo_pos = next.pos;
    else if (pair)
        buf->redo_pos = reg_redo_item(x.p, len + 32);
    else if (logged)
        buf->redo_pos = xlog_reg_insert(lsn, s->store_no, block, slot, row, len);
}

// The row placed and logged under the insertion latch (0), or the error
// that kept it out.
static int place_heap_row(Store* s, Row* row, int rsv, int pctfree, ROWID& out, int flags, TransCtl* ctl) {
    InsertAlloc alloc(s->store_no);
    int room = 0;
    short block = 0;
    int need = rsv < g_blk_size / 4 ? rsv : g_blk_size / 4;
    Buffer* buf = get_insert_buff(s, need, pctfree, room, block);
    if (!buf) {
        out.w[0] = ~0ull;
        return ERR_DISK_SPACE;
    }
    Block* b = (Block*)buf->frame;
    if (room >= rsv) {
        IntPair ip = blk_insert_tup(b, row, (short)rsv);
        int16_t slot = (int16_t)ip.first;
        out.w[0] = make_rowpos(s->gsto_no, block, slot);
        log_heap_insert(s, buf, block, slot, row, rsv, flags, true, ctl);
        unlock_buff(buf, 2, true);
    } else {
        // A long row: a head of room bytes here, the rest in pieces in the
        // next fresh blocks of the same store, each in slot 0.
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
        int16_t slot = (int16_t)ip.first;
        out.w[0] = make_rowpos(s->gsto_no, block, slot);
        log_heap_insert(s, buf, block, slot, row, n, flags, false, ctl);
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
            {
                SpinGuard g(store_chg_mutex(s->store_no));
                // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
                if (sync_heap_insert_ov) sync_heap_insert_ov(s, pblk, 0, piece, plen, next == 0);
                bump_store_lsn(s, pbk);
                if (!store_is_tmp(s))
                    pb->redo_pos = xlog_reg_insert_ov(s->lsn, s->store_no, s->store_no, pblk, 0, piece, plen);
            }
            blk_insert_ov_tup(pbk, 0, piece, (short)plen);
            memcpy(piece + dlen, saved, 8);
            unlock_buff(pb, 2, true);
            off += dlen;
            r -= dlen;
        }
        unlock_buff(buf, 2, true);
    }
    return 0;
}

int insert_heap_row(Store* s, Row* row, int pctfree, ROWID& out, int flags) {
    wait_redo_barrier();
    int stored = heap_row_len(row);
    int rsv = heap_rsv_len(row);
    if (rsv > 65536) lm_raise(3, ERR_REC_LEN, rsv, 65536);
    if (rsv > stored) memset((char*)row + stored, 0, (size_t)(rsv - stored));
    TransCtl* ctl = curr_trans();
    set_row_tid(row, ctl ? ctl->l_tid : 0);
    out.w[1] = 0;
    take_lock(store_lock_id(s->store_no), LK_IX);
    if (store_state(s) != COPY_MAJOR) return 1132;
    // The transaction's first undo item would take an undo head and unit
    // (blocks every writer's first item takes) inside the insertion latch,
    // which every inserter of the store waits for: they are taken before it.
    if (!(flags & INS_NO_UNDO) && ctl && undo_ready) undo_ready(ctl);
    int st = place_heap_row(s, row, rsv, pctfree, out, flags, ctl);
    if (st != 0) return st;
    // The transaction's own count, after the latch: no other inserter
    // waits for it.
    add_trans_row_num(ctl, s, 1, 0);
    return 0;
}
