// B-tree let replica sync (copy side) and redo replay, records 40 to 45.
//
// Every payload and record is checked before it is used: page numbers below
// P, slots within the row count, row lengths within one page and equal to
// the row's own length field, page images whose header and slot array agree
// with their lengths. A bad one reports the store error and raises 329; no
// byte is written outside a page.
//
// Replay rules: records 40, 41 and 44 rewrite their pages whatever their
// change numbers; 42, 43 and 45 apply only to a page of kind 2, 3 or 4 whose
// change number is below the record's. After every record the store's change
// counter is the record's change number (record 40 included: its pages are
// stamped with the record's number, so whether later records apply never
// depends on where the counter started).
#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"

// ---- checks ----

void let_check_page(Store* s, int32_t page) {
    if (page < 0 || page >= bt_pages()) bt_page_error(s, page);
}

static void check_page(Store* s, int32_t page) {
    if (page < 0 || page >= bt_pages()) bt_page_error(s, page);
}

// A row of len bytes as it would go into a page of the given kind: the
// length lies within one page and equals the row's own length field.
void let_check_row(const LetForm& f, Store* s, int32_t page, int kind, const void* row, int len) {
    bool leaf = kind == f.leaf;
    int hdr = leaf ? f.lhdr : f.nlhdr;
    bool own_len = leaf ? f.lrow_len != nullptr : f.nlrow_len != nullptr;
    if (len < (own_len ? hdr : hdr + 2) || len > g_blk_size - 28) bt_page_error(s, page);
    if ((leaf ? f.leaf_len(row) : f.nl_len(row)) != len) bt_page_error(s, page);
}

// A page image of D bytes from its start and S bytes of slots: header and
// slots agree with the lengths and every slot lies in the row area.
static void check_row(Store* s, int32_t page, int kind, const void* row, int len) {
    let_check_row(bt_form, s, page, kind, row, len);
}

static void check_image(const LetForm& f, Store* s, int32_t page, const void* image, int D, const void* slots,
                        int S) {
    if (D < 24 || S < 0 || (S & 3) || D + S > g_blk_size) bt_page_error(s, page);
    const Block* h = (const Block*)image;
    Block hb;
    memcpy(&hb, h, sizeof hb);
    if (4 * (int)hb.tup_num != S || (int)hb.free_size != g_blk_size - D - S) bt_page_error(s, page);
    int kind = hb.blk_kind & 0x7F;
    if (!f.is_kind(kind)) bt_page_error(s, page);
    for (int i = 0; i < S / 4; i++) {
        uint32_t e = rdu32((const char*)slots + 4 * i);
        if (e & 0x80008000u) continue;
        int off = (int)(e & 0x7FFF), len = (int)((e >> 16) & 0x7FFF);
        if (off < 24 || off + len > D) bt_page_error(s, page);
    }
}

void let_check_path(Store* s, const VStack& path);
static void check_path(Store* s, const VStack& path) { let_check_path(s, path); }
void let_check_path(Store* s, const VStack& path) {
    if (path.n < 0 || path.n > 80 || (path.n & 1)) bt_page_error(s, 0);
    for (int i = 2; i < path.n; i += 2) {
        check_page(s, path.v[i]);
        if (path.v[i + 1] < 0 || path.v[i + 1] >= g_blk_size / 4) bt_page_error(s, path.v[i]);
    }
}

// Copies the image into a cleared page locked as new.
static void put_image(Block* b, const void* image, int D, const void* slots, int S) {
    memset(b, 0, (size_t)g_blk_size);
    memcpy(b, image, (size_t)D);
    memcpy((char*)b + g_blk_size - S, slots, (size_t)S);
}

// Slot 0 of a leaf keeps its row with row position -1; others lose it.
static void delete_slot(Block* b, int slot) {
    if (slot > 0)
        blk_delete_nth_tup_i(b, slot);
    else
        wr64(bt_row(b, 0), -1);
}

// Runs change on the page locked X (flags as bt_lock_page takes them); the
// page is unlocked and marked changed on every exit, error or not.
template <class Change>
static void on_page_x(Store* s, int16_t page, int32_t flags, Change change) {
    Buffer* buf = bt_lock_page(s, page, LOCK_X, flags);
    try {
        change(buf, bt_blk(buf));
    } catch (...) {
        unlock_buff(buf, 1, true);
        throw;
    }
    unlock_buff(buf, 1, true);
}

// ---- copy side ----

// The local store of a copy-side message, or null when it is not a copy.
Store* let_copy_store(uint32_t store_no);
static Store* copy_store(uint32_t store_no) { return let_copy_store(store_no); }
Store* let_copy_store(uint32_t store_no) {
    bt_wait_barrier();
    Store* s = bt_store_or_raise(store_no);
    return store_state(s) == COPY_COPY ? s : nullptr;
}

void on_sync_btlet_init(uint32_t store_no) {
    Store* s = copy_store(store_no);
    if (s) btlet_init_root_page(s, true, false);
}

void on_sync_btlet_insert(uint32_t store_no, int16_t page, int16_t slot, BtLRow* row, int length) {
    on_sync_let_insert(bt_form, store_no, page, slot, row, length);
}

void on_sync_let_insert(const LetForm& f, uint32_t store_no, int16_t page, int16_t slot, const void* row,
                        int length) {
    Store* s = copy_store(store_no);
    if (!s) return;
    check_page(s, page);
    on_page_x(s, page, 0, [&](Buffer* buf, Block* b) {
        if (!f.is_kind(bt_kind(b))) bt_page_error(s, page);
        let_check_row(f, s, page, bt_kind(b), row, length);
        if (slot < 0 || slot > b->tup_num) bt_page_error(s, page);
        if ((int)b->free_size - 4 < length) lm_raise(7, ERR_ROW_SIZE, length, (int)b->free_size - 4);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            uint8_t* r = let_rec_insert(f, c, s->store_no, page, slot, row, length);
            buf->redo_pos = reg_redo_item(r, bt_rec_len(r));
            mc_free(r);
        }
        blk_insert_nth_tup_i(b, slot, row, length);
    });
}

void on_sync_btlet_split_insert(uint32_t store_no, VStack& path, int16_t page, int16_t slot, BtLRow* row, int n) {
    bt_wait_barrier();
    Store* s = bt_store_or_raise(store_no);
    check_path(s, path);
    check_page(s, page);
    int len = std::abs((int)rd16((char*)row + 8));
    check_row(s, page, BT_LEAF, row, len);
    uint64_t id = store_lock_id(store_no);
    take_lock(id, LOCK_X);
    try {
        if (store_state(s) == COPY_COPY) {
            Buffer* buf = bt_lock_page(s, page, LOCK_X);
            if (slot < 0 || slot > bt_blk(buf)->tup_num) {
                unlock_buff(buf, 1, false);
                bt_page_error(s, page);
            }
            btlet_split_insert(s, path, page, slot, buf, row, n);
        }
    } catch (...) {
        drop_lock(id, LOCK_X);
        throw;
    }
    drop_lock(id, LOCK_X);
}

void on_sync_btlet_split1(uint32_t store_no, int16_t page, int16_t new_page, int16_t kept) {
    on_sync_let_split1(bt_form, store_no, page, new_page, kept);
}

void on_sync_let_split1(const LetForm& f, uint32_t store_no, int16_t page, int16_t new_page, int16_t kept) {
    Store* s = copy_store(store_no);
    if (!s) return;
    check_page(s, page);
    check_page(s, new_page);
    on_page_x(s, page, 0, [&](Buffer* buf, Block* b) {
        if (!f.is_kind(bt_kind(b)) || kept < 0 || kept > b->tup_num) bt_page_error(s, page);
        bt_keep_rows(b, kept, new_page);
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            uint8_t* r = bt_rec_split1(c, s->store_no, page, new_page, kept, f.x_split1);
            buf->redo_pos = reg_redo_item(r, 28);
            mc_free(r);
        }
    });
}

void on_sync_btlet_split2(uint32_t store_no, int16_t page, void* image, int D, void* slots, int S) {
    on_sync_let_split2(bt_form, store_no, page, image, D, slots, S);
}

void on_sync_let_split2(const LetForm& f, uint32_t store_no, int16_t page, void* image, int D, void* slots, int S) {
    Store* s = copy_store(store_no);
    if (!s) return;
    check_page(s, page);
    check_image(f, s, page, image, D, slots, S);
    on_page_x(s, page, LBF_NEW, [&](Buffer* buf, Block* b) {
        put_image(b, image, D, slots, S);
        b->encryptor_id = s->encry_id;
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            uint8_t* r = bt_rec_image(c, s->store_no, page, b, f.x_image);
            buf->redo_pos = reg_redo_item(r, bt_rec_len(r));
            mc_free(r);
        }
    });
    s->hot_blk_no = page;
    save_store_ctl(s, true, false);
}

void on_sync_btlet_delete(uint32_t store_no, int16_t page, int16_t slot) {
    Store* s = copy_store(store_no);
    if (!s) return;
    check_page(s, page);
    on_page_x(s, page, 0, [&](Buffer* buf, Block* b) {
        uint64_t c = bt_stamp(s, b);
        if (!store_is_tmp(s)) {
            uint8_t* r = bt_rec_delete(c, s->store_no, page, slot);
            buf->redo_pos = reg_redo_item(r, 24);
            mc_free(r);
        }
        if (slot < 0 || slot >= b->tup_num || !bt_slot_used(b, slot)) lm_raise(7, ERR_COPY_IROW_NULL);
        if (slot == 0 && bt_kind(b) != BT_LEAF) bt_page_error(s, page);
        delete_slot(b, slot);
    });
}

void on_sync_btlet_convert(uint32_t gsto_no, uint32_t store_no, int n) {
    bt_wait_barrier();
    Store* s = bt_store_or_raise(store_no);
    if (s->gsto_no != gsto_no) bt_no_store();
    if (n < 1 || n > (g_blk_size - 28) / 2) bt_page_error(s, 0);
    convert_btlet_format(s, n, false);
}

LetBytes::LetBytes(const char* from, int n) : p((char*)mc_alloc(curr_mem(), (uint32_t)(n > 0 ? n : 1))) {
    memcpy(p, from, (size_t)n);
}
LetBytes::~LetBytes() { mc_free(p); }

void on_sync_btlet(int op, uint32_t gsto_no, uint32_t store_no, const void* payload, int length) {
    const char* p = (const char*)payload;
    Store* s = get_store(store_no);
    auto need = [&](int n) {
        if (length < n) bt_page_error(s, 0);
    };
    switch (op) {
    case 19: on_sync_btlet_init(store_no); return;
    case 20: need(4); on_sync_btlet_convert(gsto_no, store_no, rd32(p)); return;
    case 21: {
        need(6);
        int L = rdu16(p + 4);
        need(6 + L);
        LetBytes row(p + 6, L);
        on_sync_btlet_insert(store_no, rd16(p), rd16(p + 2), (BtLRow*)row.p, L);
        return;
    }
    case 22: {
        need(6);
        int k = rd32(p), bytes = rdu16(p + 4);
        if (k < 0 || k > 80 || bytes != 4 * k) bt_page_error(s, 0);
        need(6 + bytes + 6);
        VStack path;
        path.n = k;
        memcpy(path.v, p + 6, (size_t)bytes);
        const char* q = p + 6 + bytes;
        int L = rdu16(q + 4);
        need(6 + bytes + 6 + L + 4);
        LetBytes row(q + 6, L);
        int n = rd32(q + 6 + L);
        if (n < 1 || std::abs((int)rd16(row.p + 8)) != L) bt_page_error(s, rd16(q));
        on_sync_btlet_split_insert(store_no, path, rd16(q), rd16(q + 2), (BtLRow*)row.p, n);
        return;
    }
    case 23: need(6); on_sync_btlet_split1(store_no, rd16(p), rd16(p + 2), rd16(p + 4)); return;
    case 24: {
        need(4);
        int D = rdu16(p + 2);
        need(4 + D + 2);
        int S = rdu16(p + 4 + D);
        need(4 + D + 2 + S);
        if (D < (int)sizeof(Block)) bt_page_error(s, rd16(p));
        LetBytes img(p + 4, D + S);
        memcpy(img.p + D, p + 6 + D, (size_t)S);
        on_sync_btlet_split2(store_no, rd16(p), img.p, D, img.p + D, S);
        return;
    }
    case 25: need(4); on_sync_btlet_delete(store_no, rd16(p), rd16(p + 2)); return;
    default: bt_page_error(s, 0);
    }
}

// ---- replay ----

namespace {
struct Replay {
    Store* s = nullptr;
    int rc = 0;
    uint64_t c = 0;
    explicit Replay(void* rec) {
        const uint8_t* r = (const uint8_t*)rec;
        c = rdu64(r + 8);
        s = get_store(rdu32(r + 16));
        if (!s) return;
        rc = 1;
        int st = store_state(s);
        if (st != COPY_MAJOR && st != COPY_COPY) s = nullptr;
    }
    void done() {
        s->lsn = c;
        s->store_flags |= STO_CHANGED;
    }
};

bool page_test(const LetForm& f, Block* b, uint64_t c) { return f.is_kind(bt_kind(b)) && b->change_no < c; }

// The replay of a record that changes one existing page: the change runs
// only on a B-tree page older than the record and, when it applied, stamps
// the page with the record's change number; the store's counter follows
// the record either way.
template <class Change>
int replay_on_page(const LetForm& f, Replay& r, int16_t page, Change change) {
    check_page(r.s, page);
    on_page_x(r.s, page, 0, [&](Buffer*, Block* b) {
        if (page_test(f, b, r.c) && change(b)) b->change_no = r.c;
    });
    r.done();
    return 1;
}
}  // namespace

int let_redo_init(void* rec, void (*init_pages)(Store*, uint64_t, uint64_t)) {
    Replay r(rec);
    if (!r.s) return r.rc;
    init_pages(r.s, r.c, 0);
    r.s->ov_blk_no = 0;
    r.s->hot_blk_no = 1;
    r.s->mirror_flags &= (uint8_t)~MIR_FULL;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_btlet_init(void* rec) { return let_redo_init(rec, bt_init_pages); }

int let_redo_on_page(const LetForm& f, void* rec, int16_t page, bool (*change)(Store*, Block*, void*), void* ctx) {
    Replay r(rec);
    if (!r.s) return r.rc;
    return replay_on_page(f, r, page, [&](Block* b) { return change(r.s, b, ctx); });
}

int let_redo_root(const LetForm& f, void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int X = f.wide_recs ? rd32(p + 20) : rdu16(p + 20), Y = f.wide_recs ? rd32(p + 24) : rdu16(p + 22);
    if (X < 0 || Y < 0 || X + Y + 8 > g_blk_size - 24) bt_page_error(r.s, 0);
    p += f.wide_recs ? 4 : 0;  // the rows from 28
    let_check_row(f, r.s, 0, f.node, p + 24, X);
    let_check_row(f, r.s, 0, f.node, p + 24 + X, Y);
    Buffer* buf = bt_lock_page(r.s, 0, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    blk_init_slotted(b, f.node);
    b->encryptor_id = r.s->encry_id;
    bt_next(b) = -1;
    blk_insert_tup(b, p + 24, (short)X);
    blk_insert_tup(b, p + 24 + X, (short)Y);
    b->change_no = r.c;
    unlock_buff(buf, 1, true);
    r.done();
    return 1;
}

int redo_btlet_root(void* rec) { return let_redo_root(bt_form, rec); }

int let_redo_insert(const LetForm& f, void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    int L = f.wide_recs ? rd32(p + 24) : rdu16(p + 24);
    const char* row = p + (f.wide_recs ? 28 : 26);
    if (L < 0 || L > g_blk_size) bt_page_error(r.s, page);
    return replay_on_page(f, r, page, [&](Block* b) {
        let_check_row(f, r.s, page, bt_kind(b), row, L);
        if (slot < 0 || slot > b->tup_num) bt_page_error(r.s, page);
        if (L < (int)b->free_size - 4) blk_insert_nth_tup_i(b, slot, row, L);
        return true;
    });
}

int redo_btlet_insert(void* rec) { return let_redo_insert(bt_form, rec); }

int let_redo_split1(const LetForm& f, void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), np = rd16(p + 22), kept = rd16(p + 24);
    check_page(r.s, page);
    check_page(r.s, np);
    return replay_on_page(f, r, page, [&](Block* b) {
        if (kept < 0 || kept > b->tup_num) bt_page_error(r.s, page);
        bt_keep_rows(b, kept, np);
        return true;
    });
}

int redo_btlet_split1(void* rec) { return let_redo_split1(bt_form, rec); }

int let_redo_split2(const LetForm& f, void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20);
    int D = rdu16(p + 22), S = rdu16(p + 24);
    check_page(r.s, page);
    check_image(f, r.s, page, p + 26, D, p + 26 + D, S);
    Buffer* buf = bt_lock_page(r.s, page, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    put_image(b, p + 26, D, p + 26 + D, S);
    b->encryptor_id = r.s->encry_id;
    b->change_no = r.c;
    unlock_buff(buf, 1, true);
    if (page > r.s->hot_blk_no) r.s->hot_blk_no = page;
    r.done();
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_btlet_split2(void* rec) { return let_redo_split2(bt_form, rec); }

int redo_btlet_del(void* rec) {
    Replay r(rec);
    if (!r.s) return r.rc;
    const char* p = (const char*)rec;
    int16_t page = rd16(p + 20), slot = rd16(p + 22);
    return replay_on_page(bt_form, r, page, [&](Block* b) {
        // A slot the page no longer has: already gone, nothing to stamp.
        if (slot < 0 || slot >= b->tup_num) return false;
        if (!bt_slot_used(b, slot) || (slot == 0 && bt_kind(b) != BT_LEAF)) bt_page_error(r.s, page);
        delete_slot(b, slot);
        return true;
    });
}
