// Overflow stores: one pool of overflow blocks per tablespace (stores 3 to
// 34 for data tablespaces, temporary stores for temporary ones), the list
// of overflow blocks each heap store takes from its pool, and the chains of
// pieces that hold the tails of long rows.
//
// An overflow block moves: free list of its pool -> current block of a heap
// store -> older block of that store's list -> back to the free list only
// when ov_reuse is on and the store is truncated or dropped.
#include <cstring>

#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/space.h"
#include "storage/store_int.h"

// Long row tails are kept as chains of pieces joined by 8-byte positions. insert_ov and replace_ov
// get room from alloc_ov, which tries the first block of the store's own list and falls back on
// append_ov, which pops a block off the pool's free list; free_ov_blks pushes blocks back. Both
// kinds of list run through the block headers, and their heads sit in ov_sto_no and ov_blk_no of
// the pool or heap store. init_ov_mgr has to run first, since it sets up the mutexes and pool
// tables the rest relies on.
Store* ov_stores[32];
Store* tmp_ov_stores[32];
// Guards the free list of a pool, indexed by the pool's store number & 31. Data pools 3 to 34 each
// get their own mutex (31 uses 31, 32 wraps to 0, 34 to 2); a temporary pool may share one with a
// data pool.
static pthread_mutex_t ov_mutex[32];

// Marks a pool not yet bound to a tablespace; init_ov_mgr4new_space looks for this value.
static const uint16_t NO_SPACE = 0xFFFF;

static inline int32_t chunk_blocks() { return (int32_t)(g_chunk_size / g_blk_size); }
// A block's link to the next one is split: the store number lies at byte 20, the block number in
// own18. Store number 0 ends a list.
static inline uint32_t blk_link_sto(Block* b) {
    uint32_t v;
    memcpy(&v, (char*)b + 20, 4);
    return v;
}
static inline void set_blk_link(Block* b, uint32_t sto, int16_t blk) {
    b->own18 = blk;
    memcpy((char*)b + 20, &sto, 4);
}
static void format_ov_blk(Block* b, uint8_t encry, uint32_t link_sto, int16_t link_blk) {
    blk_init_slotted(b, HEAP_BLK_KIND);
    b->encryptor_id = encry;
    set_blk_link(b, link_sto, link_blk);
}

// A short record of fixed fields.
struct SmallRec {
    // Bytes that no put() fills go into the record as zeros; offset plus field size must stay
    // within these 40 bytes.
    uint8_t r[40] = {};
    explicit SmallRec(uint16_t type) { memcpy(r, &type, 2); }
    template <class T>
    SmallRec& put(int off, T v) {
        memcpy(r + off, &v, sizeof v);
        return *this;
    }
    uint64_t reg(int len) { return reg_redo_item(r, len); }
};

// ---- binding at start ----

void init_ov_mgr() {
    for (auto& m : ov_mutex) pthread_mutex_init(&m, nullptr);
    // Store 3 exists once the pools have been created, so later starts only look them up.
    if (get_store(3)) {
        for (int i = 0; i < 32; i++) {
            Store* o = ov_stores[i] = get_store((uint32_t)i + 3);
            if (!o || o->space_id == NO_SPACE || o->space_id >= MAX_SPACES) continue;
            Tablespace* ts = all_spaces[o->space_id];
            // pool_of finds a pool through ov_seq, so the tablespace's number must match the slot
            // whose pool names that space. The pool's space_id decides.
            if (ts && ts->ov_seq != i) {
                reg_sys_trace("OV", "repair space(%d) seq_no to %d", (int)o->space_id, i);
                ts->ov_seq = (uint16_t)i;
            }
        }
    } else {
        // Later starts look for these pools under numbers 3 to 34, so create_store must hand out
        // those numbers in this order. Slots without a data space stay unbound for tablespaces
        // added later.
        for (int i = 0; i < 32; i++) {
            Store* o = ov_stores[i] = create_store(0, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, 0);
            o->space_id = i < data_space_num && data_spaces[i] ? data_spaces[i]->id : NO_SPACE;
            save_store_ctl(o, true, false);
        }
    }
    // Temporary pools are made anew at each start, whichever branch ran above.
    for (int i = 0; i < 32; i++) {
        Store* t = tmp_ov_stores[i] = create_tmp_store(0, STYPE_TMP_ROWS, 0, 0, 0, 0);
        t->space_id = i < temp_space_num && temp_spaces[i] ? temp_spaces[i]->id : NO_SPACE;
    }
}

// Binds a new data or temporary tablespace to the first unbound pool; other kinds get none. Only
// the binding of a data pool is saved.
void init_ov_mgr4new_space(Tablespace* ts) {
    bool tmp = ts->kind == SPACE_TEMP;
    if (ts->kind != SPACE_DATA && !tmp) return;
    Store** tab = tmp ? tmp_ov_stores : ov_stores;
    for (int i = 0; i < 32; i++) {
        if (!tab[i] || tab[i]->space_id != NO_SPACE) continue;
        tab[i]->space_id = ts->id;
        ts->ov_seq = (uint16_t)i;
        if (!tmp) save_store_ctl(tab[i], true, false);
        return;
    }
}

// The pool serving a store's tablespace.
static Store* pool_of(Store* s) {
    Tablespace* ts = s->space_id < MAX_SPACES ? all_spaces[s->space_id] : nullptr;
    // The mask keeps the index inside the 32 slots; a store without a known tablespace uses slot
    // 0.
    int i = ts ? ts->ov_seq & 31 : 0;
    Store* o = store_is_tmp(s) ? tmp_ov_stores[i] : ov_stores[i];
    if (!o) lm_raise(7, ERR_NO_MAJOR, (int)s->store_no);
    return o;
}

// ---- taking blocks ----

Buffer* append_ov(Store* s) {
    // Moves the pool's first free block to the front of the list of s and returns it still locked
    // exclusively. Null means that the pool was empty and no new store could be had.
    Store* o = pool_of(s);
    // Held over both the refill and the pop, so that two threads cannot take the same block;
    // free_ov_blks takes the same mutex.
    SpinGuard g(&ov_mutex[o->store_no & 31]);
    if (o->ov_sto_no == 0) {
        Store* m;
        try {
            m = append_store(o, s->space_id);
        } catch (LMEx1&) {
            return nullptr;
        }
        if (!m) return nullptr;
        bool tmp = store_is_tmp(m);
        uint64_t pos = 0;
        ChangeAhead ahead;  // the blocks are taken after their record
        if (!tmp) {
            pos = ahead.hold(SmallRec(30).put(16, m->store_no).reg(20));
        }
        int n = chunk_blocks();
        for (int i = 0; i < n; i++) {
            Buffer* b = lock_store_blk(m, (int16_t)i, LOCK_X, LBF_NEW);
            bool last = i == n - 1;
            // Chains the new store's blocks in order: with 4 blocks, 0 links to 1, 1 to 2, 2 to 3,
            // and 3 gets link 0, the end of the list.
            format_ov_blk((Block*)b->frame, m->encry_id, last ? 0 : m->store_no, (int16_t)(last ? 0 : i + 1));
            if (pos) b->redo_pos = pos;
            unlock_buff(b, 1, false);
        }
        o->ov_sto_no = m->store_no;
        o->ov_blk_no = 0;
        if (o->space_id != s->space_id) {
            o->space_id = s->space_id;
            reg_sys_trace("OV", "repair ov_head(%d) space %d", (int)o->head_or_tail_no, (int)s->space_id);
        }
        save_store_ctl(o, !store_is_tmp(o), false);
    }
    Store* m = get_store(o->ov_sto_no);
    if (!m) lm_raise(7, ERR_NO_MAJOR, (int)o->ov_sto_no);
    int16_t blk = o->ov_blk_no;
    Buffer* buf = lock_store_blk(m, blk, LOCK_X);
    Block* b = (Block*)buf->frame;
    // The pool's head moves on first, because the format below overwrites this link with the old
    // head of s.
    o->ov_sto_no = blk_link_sto(b);
    o->ov_blk_no = b->own18;
    save_store_ctl(o, !store_is_tmp(o), false);
    // Carried across the format, so that the block's change number goes on from its earlier use.
    uint64_t cn = b->change_no;
    uint32_t link_sto = s->ov_sto_no;
    int16_t link_blk = s->ov_blk_no;
    // The pool's stores are plain; a block handed to an enciphered table's
    // store holds that table's row tails, so it is written with the
    // table's encryptor, not the pool's.
    format_ov_blk(b, s->encry_id, link_sto, link_blk);
    b->change_no = cn;
    // If s headed its list with block 7 of store 40 and the pool gave block 2 of store 90, that
    // block now links to (40, 7) and s points to (90, 2).
    s->ov_sto_no = m->store_no;
    s->ov_blk_no = blk;
    save_store_ctl(s, false, false);
    if (!store_is_tmp(s)) {
        buf->redo_pos =
            SmallRec(31).put(16, s->store_no).put(20, m->store_no).put(24, link_sto).put(28, blk).put(30, link_blk).reg(32);
    }
    return buf;
}

// Tells whether a buffer already held is block blk of m, so that it is not locked again. With 64
// blocks per chunk, block 3 of chunk 5 has blk_sn 323.
static inline bool same_buf(Buffer* a, Store* m, int16_t blk) {
    return a && a->space_id == m->space_id && a->blk_sn == m->chunk_no * chunk_blocks() + blk;
}

// Returns an exclusively locked block and sets opos to the slot after its last tuple, where the
// next piece goes. Only the head of the store's list is tried, not older blocks. The result may be
// held itself, so callers compare before unlocking; held is not released here. Raises
// ERR_DISK_SPACE when append_ov has nothing to give.
Buffer* alloc_ov(Store* s, Buffer* held, long long& opos) {
    if (s->ov_sto_no) {
        Store* m = get_store(s->ov_sto_no);
        if (m) {
            Buffer* buf = same_buf(held, m, s->ov_blk_no) ? held : lock_store_blk(m, s->ov_blk_no, LOCK_X);
            Block* b = (Block*)buf->frame;
            if (b->free_size >= OV_RESERVE) {
                opos = (long long)make_rowpos(m->store_no, s->ov_blk_no, (int16_t)b->tup_num);
                return buf;
            }
            if (buf != held) unlock_buff(buf, 1, false);
        }
    }
    Buffer* buf = append_ov(s);
    if (!buf) lm_raise(3, ERR_DISK_SPACE);
    opos = (long long)make_rowpos(s->ov_sto_no, s->ov_blk_no, (int16_t)((Block*)buf->frame)->tup_num);
    return buf;
}

// Part 0 or the store's own number means that the piece lies in s itself, not in a pool's member
// store.
Store* ov_holder(Store* s, uint32_t part) {
    if (part == 0 || part == s->store_no) return s;
    Store* h = store_is_tmp(s) && part >= TMP_STORE_BASE ? get_tmp_store(part) : get_store(part);
    if (!h) lm_raise(7, ERR_NO_MAJOR, (int)part);
    return h;
}

// The change number and redo record of one piece written in place or
// added: the piece lives in s (its lsn rises) or in a member store of a
// pool (the block's own number rises).
static void log_piece(Store* s, Buffer* buf, uint64_t p, char* piece, int len, bool replace) {
    Block* b = (Block*)buf->frame;
    // The number is raised and the record registered under one hold of the mutex, so records made
    // here for one store follow the order of its numbers.
    SpinGuard g(store_chg_mutex(s->store_no));
    uint32_t part = pos_store(p);
    if (part == 0 || part == s->store_no)
        bump_store_lsn(s, b);
    else
        b->change_no++;
    // Temporary stores have their number raised but write no redo.
    if (store_is_tmp(s)) return;
    buf->redo_pos = replace ? xlog_reg_replace_ov(b->change_no, s->store_no, part, pos_blk(p), pos_slot(p), piece, len)
                            : xlog_reg_insert_ov(b->change_no, s->store_no, part, pos_blk(p), pos_slot(p), piece, len);
}

// Writes data[0..r) as new pieces starting in block B at p (fresh chain);
// buffers other than keep are released.
static void write_fresh(Store* s, Buffer* keep, Buffer* B, long long p, char* data, int r) {
    // Each piece is data plus an 8-byte link, 0 in the last. With r = 2500 and 1000 bytes free,
    // the first piece takes 988 data bytes (plen 996); if the next block has 4000 free, the
    // remaining 1512 fit there with plen 1520.
    while (true) {
        Block* b = (Block*)B->frame;
        int f = b->free_size, dlen, plen;
        long long n = 0;
        Buffer* nb = nullptr;
        if (f - 12 < r) {
            // B may be the head of the store's list, and alloc_ov would then hand it back. A free
            // size of 0 makes it look full, so another block is taken; the true value is restored
            // on both paths, since B still receives this piece.
            b->free_size = 0;
            try {
                nb = alloc_ov(s, B, n);
            } catch (...) {
                b->free_size = (uint16_t)f;
                throw;
            }
            b->free_size = (uint16_t)f;
            dlen = f - 12;
            plen = f - 4;
        } else {
            dlen = r;
            plen = r + 8;
        }
        // The link is laid over the caller's buffer to make the piece contiguous, and the 8 bytes
        // beneath, the start of the next piece, are put back afterwards. For the last piece they
        // lie past the end of the data, so the buffer must have 8 readable and writable bytes
        // beyond its length.
        char saved[8];
        memcpy(saved, data + dlen, 8);
        memcpy(data + dlen, &n, 8);
        log_piece(s, B, (uint64_t)p, data, plen, false);
        blk_insert_ov_tup(b, pos_slot((uint64_t)p), data, (short)plen);
        memcpy(data + dlen, saved, 8);
        // keep stays locked for the caller.
        if (B != keep && B != nb) unlock_buff(B, 2, false);
        r -= dlen;
        data += dlen;
        if (r == 0) return;
        B = nb;
        p = n;
    }
}

// Returns the position of the first piece, by which copy_ov_data and delete_ov later find the
// chain.
long long insert_ov(Store* s, char* data, int len) {
    long long first = 0;
    Buffer* B = alloc_ov(s, nullptr, first);
    write_fresh(s, nullptr, B, first, data, len);
    return first;
}

void replace_ov(Store* s, Buffer* main, Buffer* first, long long opos, char* data, int len, bool fresh) {
    if (fresh) {
        write_fresh(s, main, first, opos, data, len);
        return;
    }
    // Existing pieces are overwritten at their old lengths, and new ones are added when the chain
    // runs out. With pieces of 108 and 58 bytes, 180 new bytes go 100 and 50 in place and 30
    // through write_fresh. main is never unlocked here.
    Buffer* B = first;
    long long p = opos;
    int r = len;
    while (r > 0) {
        Block* b = (Block*)B->frame;
        int slot = pos_slot((uint64_t)p);
        if (slot < 0 || slot >= b->tup_num) lm_raise(7, ERR_ROW_NO, slot, (int)b->tup_num);
        int n = blk_tup_len(b, slot), c = n - 8;
        long long next;
        memcpy(&next, blk_tup(b, slot) + c, 8);
        if (r <= c) {
            log_piece(s, B, (uint64_t)p, data, r, true);
            blk_replace_nth_tup(b, slot, data, (short)r);
            if (B != main) unlock_buff(B, 2, false);
            return;
        }
        Buffer* nb;
        bool go_fresh = false;
        if (next) {
            // The next piece may lie in a block already held, B or main; that buffer is then used
            // as it is.
            Store* h = ov_holder(s, pos_store((uint64_t)next));
            nb = same_buf(B, h, pos_blk((uint64_t)next)) ? B
                 : same_buf(main, h, pos_blk((uint64_t)next)) ? main
                                                              : lock_store_blk(h, pos_blk((uint64_t)next), LOCK_X);
        } else {
            // Sets next to the new piece's position, which replaces the zero link when this piece
            // is rewritten below.
            nb = alloc_ov(s, B, next);
            go_fresh = true;
        }
        char saved[8];
        memcpy(saved, data + c, 8);
        memcpy(data + c, &next, 8);
        log_piece(s, B, (uint64_t)p, data, n, true);
        blk_replace_nth_tup(b, slot, data, (short)n);
        memcpy(data + c, saved, 8);
        if (nb != B && B != main) unlock_buff(B, 2, false);
        data += c;
        r -= c;
        if (go_fresh) {
            write_fresh(s, main, nb, next, data, r);
            return;
        }
        B = nb;
        p = next;
    }
    // Reached only when len is 0 or less: the loop goes on only while r is above c, so r cannot
    // fall to 0 inside it.
    if (B != main) unlock_buff(B, 1, false);
}

// Returns the number of bytes copied, which is below len when the chain ends early or a position
// leads to no piece; those bad positions are traced, not raised. One block is locked at a time.
int copy_ov_data(Store* s, long long opos, char* dst, int len) {
    int copied = 0;
    while (opos && len > copied) {
        uint32_t part = pos_store((uint64_t)opos);
        Store* h = ov_holder(s, part);
        int16_t blk = pos_blk((uint64_t)opos), slot = pos_slot((uint64_t)opos);
        Buffer* buf = lock_store_blk(h, blk, LOCK_S);
        Block* b = (Block*)buf->frame;
        if (slot < 0 || slot >= b->tup_num) {
            reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d TUP=%d notup", (int)s->store_no, (int)part, blk,
                          slot, (int)b->tup_num);
            unlock_buff(buf, 1, false);
            return copied;
        }
        int n = blk_tup_len(b, slot);
        if (n == 0) {
            reg_sys_trace("OV Error", "MSTO=%d, OSTO=%d BLK=%d ROW=%d LEN=%d nodata", (int)s->store_no, (int)part,
                          blk, slot, n);
            unlock_buff(buf, 1, false);
            return copied;
        }
        char* t = blk_tup(b, slot);
        int want = len - copied;
        if (n - 8 >= want) {
            memcpy(dst + copied, t, (size_t)want);
            unlock_buff(buf, 2, false);
            return copied + want;
        }
        memcpy(dst + copied, t, (size_t)(n - 8));
        copied += n - 8;
        memcpy(&opos, t + n - 8, 8);
        unlock_buff(buf, 2, false);
    }
    return copied;
}

// Removes the pieces one by one but leaves their blocks on the store's list. A slot outside the
// block ends the walk quietly.
void delete_ov(Store* s, long long opos) {
    while (opos) {
        Store* h = ov_holder(s, pos_store((uint64_t)opos));
        int16_t blk = pos_blk((uint64_t)opos), slot = pos_slot((uint64_t)opos);
        Buffer* buf = lock_store_blk(h, blk, LOCK_X);
        Block* b = (Block*)buf->frame;
        if (slot < 0 || slot >= b->tup_num) {
            unlock_buff(buf, 1, false);
            return;
        }
        int n = blk_tup_len(b, slot);
        long long next = 0;
        // Read before the piece is deleted, as the link goes with it; a piece too short to hold
        // one ends the chain.
        if (n >= 8) memcpy(&next, blk_tup(b, slot) + n - 8, 8);
        if (!store_is_tmp(s)) {
            b->change_no++;
            buf->redo_pos = SmallRec(32).put(8, b->change_no).put(16, h->store_no).put(20, blk).put(22, slot).reg(24);
        }
        blk_delete_nth_tup(b, slot);
        unlock_buff(buf, 1, false);
        opos = next;
    }
}

void free_ov_blks(unsigned no, short blk) {
    // Pushes each block of the list onto the front of its pool's free list, so A, B, C end up
    // there as C, B, A. Nothing happens while ov_reuse is off.
    while (ov_reuse && no) {
        Store* m = get_store(no);
        if (!m || (m->mirror_flags & MIR_MEDIA_ERROR) || m->space_id >= MAX_SPACES || !all_spaces[m->space_id]) return;
        Store* o = pool_of(m);
        SpinGuard g(&ov_mutex[o->store_no & 31]);
        Buffer* buf = lock_store_blk(m, blk, LOCK_X);
        Block* b = (Block*)buf->frame;
        // The old link is saved before set_blk_link points the block at the pool's head; without
        // it the rest of the list would be lost.
        uint32_t next_sto = blk_link_sto(b);
        int16_t next_blk = b->own18;
        if (!store_is_tmp(m)) {
            buf->redo_pos =
                SmallRec(33).put(16, m->store_no).put(20, o->ov_sto_no).put(24, blk).put(26, o->ov_blk_no).reg(28);
        }
        set_blk_link(b, o->ov_sto_no, o->ov_blk_no);
        unlock_buff(buf, 1, false);
        o->ov_sto_no = no;
        o->ov_blk_no = blk;
        save_store_ctl(o, false, false);
        no = next_sto;
        blk = next_blk;
    }
}

// Builds the record for an inserted (23) or replaced (27) piece: fixed fields in front, the piece
// from byte 30. A piece of 100 bytes gives a record of 136. A hold_no of 0 becomes main_no, so the
// record names the store that holds the piece.
static uint64_t reg_ov_rec(uint16_t type, uint64_t lsn, uint32_t main_no, uint32_t hold_no, int16_t block, int16_t slot,
                           void* piece, int length) {
    check_rec_body(length);
    int total = length + 36;
    XBuf x(total);
    uint8_t* p = x.p;
    if (!hold_no) hold_no = main_no;
    int16_t l = (int16_t)length;
    memcpy(p, &type, 2);
    memcpy(p + 8, &lsn, 8);
    memcpy(p + 16, &main_no, 4);
    memcpy(p + 20, &hold_no, 4);
    memcpy(p + 24, &block, 2);
    memcpy(p + 26, &slot, 2);
    memcpy(p + 28, &l, 2);
    memcpy(p + 30, piece, (size_t)length);
    return reg_redo_item(p, total);
}

uint64_t xlog_reg_insert_ov(uint64_t lsn, uint32_t main_no, uint32_t hold_no, int16_t block, int16_t slot, void* piece,
                            int length) {
    return reg_ov_rec(23, lsn, main_no, hold_no, block, slot, piece, length);
}
uint64_t xlog_reg_replace_ov(uint64_t lsn, uint32_t main_no, uint32_t hold_no, int16_t block, int16_t slot,
                             void* piece, int length) {
    return reg_ov_rec(27, lsn, main_no, hold_no, block, slot, piece, length);
}

