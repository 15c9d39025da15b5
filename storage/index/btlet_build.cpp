// B-tree let bounds, the non-leaf rebuild, format conversion, the bulk
// build of a let from a stream of leaf rows in key order, and the row split
// of a full let into two global stores.
//
// A bulk build sets the build marker to -1, writes whole leaves from page 1
// (each shipped and logged once, whole, when it is finished) and ends with
// the rebuild of the non-leaf levels, which sets the marker back to 0 and
// waits for every live copy to apply the build's last control (and with it
// every page before it) before the build answers. Every
// page it takes is checked against the chunk: a stream that does not fit, or
// a rebuild that runs out of pages, stops with error 329.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btlet_build.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"

// ---- bounds ----

static void fill_cells(const char* row, LMVar* vals, int n) {
    KView v = lview(row);
    for (int j = 0; j < n; j++) {
        const char* p;
        int l;
        v.col(j, n, p, l);
        if (p)
            SetData(&vals[j], p, (uint32_t)l);
        else
            vals[j].flags |= VAR_NOT_NULL;
    }
}

static void empty_cells(LMVar* vals, int n) {
    for (int j = 0; j < n; j++) ReleaseVar(&vals[j]);
}

void btlet_get_max_val(uint32_t store_no, LMVar* vals, int n) {
    empty_cells(vals, n);
    Store* s = get_store(store_no);
    if (!s) return;
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    int steps = 0;
    int32_t page = 0;
    while (bt_kind(bt_blk(buf)) != BT_LEAF) {
        Block* b = bt_blk(buf);
        if (b->tup_num == 0) {
            unlock_buff(buf, 1, false);
            return;
        }
        int16_t child = rd16(bt_row(b, b->tup_num - 1));
        unlock_buff(buf, 1, false);
        if (child < 1 || child >= bt_pages() || ++steps > 1000) bt_page_error(s, child);
        page = child;
        buf = bt_lock_page(s, page, LOCK_S);
    }
    Block* b = bt_blk(buf);
    if (b->tup_num > 0) {
        const char* r = bt_row(b, b->tup_num - 1);
        if (rd16(r + BTL_HDR) != 0) fill_cells(r, vals, n);
    }
    unlock_buff(buf, 1, false);
}

void btlet_get_min_val(uint32_t store_no, LMVar* vals, int n) {
    empty_cells(vals, n);
    Store* s = get_store(store_no);
    if (!s) return;
    Buffer* buf = bt_lock_page(s, 1, LOCK_S);
    Block* b = bt_blk(buf);
    int i = 0;
    if (b->tup_num > 0 && rd16(bt_row(b, 0) + BTL_HDR) == 0) i = 1;
    if (i < b->tup_num && rd16(bt_row(b, i) + BTL_HDR) != 0) fill_cells(bt_row(b, i), vals, n);
    unlock_buff(buf, 1, false);
}

int bt_sep_size(const BtLRow* row, int n) { return let_sep_size(bt_form, row, n); }

// ---- shipping and logging a finished page ----

static void ship_page(Store* s, Buffer* buf, int16_t page, bool log) {
    if (store_is_tmp(s)) return;
    Block* b = bt_blk(buf);
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync_block_data) sync_block_data(s, page, b, log);
    if (log) buf->redo_pos = xlog_reg_copy_blk(s->store_no, page, b);
}

// The next page beyond those in use, counted into the store control.
static int16_t take_page(Store* s) {
    if (s->hot_blk_no + 1 > bt_pages() - 1) bt_page_error(s, s->hot_blk_no + 1);
    s->hot_blk_no = (int16_t)(s->hot_blk_no + 1);
    save_store_ctl(s, !store_is_tmp(s), false);
    return s->hot_blk_no;
}

static Buffer* new_page(Store* s, int16_t page, int kind) {
    Buffer* buf = bt_lock_page(s, page, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    blk_init_slotted(b, kind);
    b->encryptor_id = s->encry_id;
    bt_next(b) = -1;
    return buf;
}

// ---- non-leaf rebuild ----

void btlet_rebuild_nlblks(Store* s, int n, int size_hint, bool log) {
    let_rebuild_nlblks(bt_form, s, n, size_hint, log);
}

void let_rebuild_nlblks(const LetForm& f, Store* s, int n, int size_hint, bool log) {
    // The end of a bulk build (marker -1), whose pages the copies took
    // unacknowledged: its last control waits for them.
    const bool bulk = s->ov_blk_no == -1;
    int tenth = g_blk_size / 10;
    int32_t first_read = 1;
    int a = size_hint;
    bool above_leaves = true;
    for (int level = 0; level < 100; level++) {
        bt_wait_barrier();
        if (first_read == 0) break;
        int kind = above_leaves ? f.node_of_leaves : f.node;
        int16_t first = a + tenth < g_blk_size - 24 ? 0 : take_page(s);
        int16_t cur = first;
        Buffer* cbuf = new_page(s, cur, kind);
        Buffer* pbuf = nullptr;
        int next_size = 0;
        try {
            int32_t p = first_read;
            int walked = 0;
            while (p >= 1) {
                if (p >= bt_pages() || ++walked > bt_pages()) bt_page_error(s, p);
                pbuf = bt_lock_page(s, p, LOCK_X);
                Block* pb = bt_blk(pbuf);
                if (pb->tup_num == 0) bt_page_error(s, p);
                void* sep = above_leaves ? f.make_sep(bt_row(pb, 0), (int16_t)p, n)
                                         : let_copy_nlrow(f, bt_row(pb, 0), (int16_t)p);
                int slen = f.nl_len(sep);
                Block* cb = bt_blk(cbuf);
                if (slen + 4 + tenth >= cb->free_size && cb->tup_num > 0) {
                    // The root takes the whole level: a hint that was too
                    // small cannot turn page 0 into one of several pages.
                    if (cur == 0) {
                        mc_free(sep);
                        bt_page_error(s, 0);
                    }
                    int16_t np = take_page(s);
                    bt_next(cb) = np;
                    next_size += blk_tup_len(cb, 0) + 4;
                    ship_page(s, cbuf, cur, log);
                    unlock_buff(cbuf, 1, true);
                    cbuf = nullptr;
                    cbuf = new_page(s, np, kind);
                    cur = np;
                }
                blk_insert_tup(bt_blk(cbuf), sep, (short)slen);
                mc_free(sep);
                int16_t nx = bt_next(pb);
                unlock_buff(pbuf, 1, false);
                pbuf = nullptr;
                p = nx;
            }
            Block* cb = bt_blk(cbuf);
            if (cb->tup_num > 0) next_size += blk_tup_len(cb, 0) + 4;
            ship_page(s, cbuf, cur, log);
            unlock_buff(cbuf, 1, true);
            cbuf = nullptr;
        } catch (...) {
            if (pbuf) unlock_buff(pbuf, 1, false);
            if (cbuf) unlock_buff(cbuf, 1, true);
            throw;
        }
        a = next_size;
        first_read = first;
        above_leaves = false;
    }
    s->lsn++;
    s->store_flags |= STO_CHANGED;
    s->ov_blk_no = 0;
    if (bulk && !store_is_tmp(s) && sync_store_ctl_whole) {
        // Saved first: this node's control is whole also when a copy that
        // does not answer fails the build.
        save_store_ctl(s, true, false);
        sync_store_ctl_whole(s);
        return;
    }
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync_store_ctl) sync_store_ctl(s);
    save_store_ctl(s, !store_is_tmp(s), false);
}

// ---- format conversion ----

void convert_btlet_format(Store* s, int n, bool ship) {
    int32_t P = bt_pages();
    char* img = (char*)mc_alloc_size(curr_mem(), (size_t)P * (size_t)g_blk_size);
    int hint = 0;
    try {
        for (int32_t p = 0; p < P; p++) {
            Buffer* buf = bt_lock_page(s, p, LOCK_X);
            memcpy(img + (size_t)p * g_blk_size, buf->frame, (size_t)g_blk_size);
            memset(buf->frame, 0, (size_t)g_blk_size);
            unlock_buff(buf, 1, true);
        }
        s->hot_blk_no = 0;
        s->ov_blk_no = 0;
        int32_t old = 0;
        int walked = 0;
        while (old >= 0) {
            if (old >= P || ++walked > P - 1) bt_page_error(s, old);
            Block* ob = (Block*)(img + (size_t)old * g_blk_size);
            int16_t onext = bt_next(ob);
            int16_t page = (int16_t)(s->hot_blk_no + 1);
            s->hot_blk_no = page;
            Buffer* buf = bt_lock_page(s, page, LOCK_X, LBF_NEW);
            Block* b = bt_blk(buf);
            memcpy(b, ob, (size_t)g_blk_size);
            b->encryptor_id = s->encry_id;
            bt_next(b) = onext < 1 ? -1 : (int16_t)(page + 1);
            if (b->tup_num > 0) hint += let_sep_size(bt_form, bt_row(b, 0), n);
            // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
            if (ship && sync_block_data) sync_block_data(s, page, b, true);
            if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_copy_blk(s->store_no, page, b);
            unlock_buff(buf, 1, true);
            old = onext < 1 ? -1 : onext;
        }
        save_store_ctl(s, !store_is_tmp(s), false);
    } catch (...) {
        mc_free(img);
        throw;
    }
    mc_free(img);
    btlet_rebuild_nlblks(s, n, hint, true);
}

// ---- bulk build from a stream of leaf rows ----

void BtLetBuild::open(Store* store, int key_num, bool log_flag) {
    s = store;
    n = key_num;
    log = log_flag;
    sep_total = 0;
    s->hot_blk_no = 1;
    s->ov_blk_no = -1;
    // Onward from the emptied store's change number, never back to a low
    // one: a copy left stale on a node that was away while the let was
    // emptied and built again may hold any number the let had before, and
    // its node's return takes a copy whose number equals the major's as
    // valid without repairing it. The control shipped below gives every
    // copy this number.
    s->lsn++;
    s->mirror_flags &= (uint8_t)~MIR_FULL;
    // Harmless absent: only a program without the replica sync (a one-node test program) lacks it, and there the store has no copy elsewhere.
    if (sync_store_ctl) sync_store_ctl(s);
    save_store_ctl(s, !store_is_tmp(s), false);
    bt_wait_barrier();
    page = 1;
    buf = new_page(s, 1, f->leaf);
}

void BtLetBuild::finish_page() {
    Block* b = bt_blk(buf);
    if (b->tup_num > 0) sep_total += let_sep_size(*f, bt_row(b, 0), n);
    ship_page(s, buf, page, log);
    unlock_buff(buf, 1, true);
    buf = nullptr;
}

void BtLetBuild::put(const void* row, int len) {
    Block* b = bt_blk(buf);
    if (b->free_size < g_blk_size / 5 && b->tup_num > 0) {
        // Leaves that do not fit the chunk: the let is full (47), as an
        // insert into it would answer, never a damaged page (329).
        if (s->hot_blk_no + 1 > bt_pages() - 1) lm_raise(3, ERR_DISK_SPACE);
        int16_t np = take_page(s);
        bt_next(b) = np;
        finish_page();
        bt_wait_barrier();
        page = np;
        buf = new_page(s, np, f->leaf);
        b = bt_blk(buf);
    }
    blk_insert_tup(b, row, (short)len);
}

void BtLetBuild::close() {
    Block* b = bt_blk(buf);
    if (b->tup_num == 0) {
        // A build without rows leaves an empty let: the minimum row alone.
        blk_insert_tup(b, f->min_leaf, (short)f->min_leaf_len);
    }
    finish_page();
    let_rebuild_nlblks(*f, s, n, sep_total, log);
}

void BtLetBuild::abort() {
    if (buf) unlock_buff(buf, 1, true);
    buf = nullptr;
}

// ---- row split ----

// The local store of a global store's major copy (the first copy in state
// 1); level 3 error 847 when there is none on a node, level 7 when the store
// is missing here.
Store* major_store_of(const GStore& g) {
    for (int i = 0; i < 3; i++) {
        if (gs_state(g, i) != COPY_MAJOR) continue;
        if (g.node_ids[i] == 0) break;
        if (g.node_ids[i] != my_node_id) break;
        return bt_store_or_raise(g.store_nos[i]);
    }
    lm_raise(3, ERR_STORE_SWITCHING);
    __builtin_unreachable();
}

Btlet* split_btlet(uint16_t, uint32_t store_no, GStore& lower, GStore& upper, int n, uint16_t*) {
    return (Btlet*)split_let(bt_form, store_no, lower, upper, n);
}

Bmplet* split_bmplet(uint16_t, uint32_t store_no, GStore& lower, GStore& upper, int n, uint16_t*) {
    return (Bmplet*)split_let(bmp_form, store_no, lower, upper, n);
}

void* split_ftlet(uint16_t, uint32_t store_no, GStore& lower, GStore& upper) {
    return split_let(ft_form, store_no, lower, upper, 1);
}

uint32_t let_get_irow_num(Store* s) { return btlet_get_irow_num(s); }

void LetSink::open(const LetForm& f, const GStore& g, int n) {
    local.f = &f;
    for (int i = 0; i < 3; i++) {
        if (gs_state(g, i) != COPY_MAJOR) continue;
        if (g.node_ids[i] == 0) break;
        if (g.node_ids[i] == my_node_id) {
            local.open(bt_store_or_raise(g.store_nos[i]), n, true);
            return;
        }
        // rpc_build_let itself refuses without the cluster pipe.
        pipe = rpc_build_let(f, g.node_ids[i], g.store_nos[i], n, true);
        return;
    }
    lm_raise(3, ERR_STORE_SWITCHING);
}

void LetSink::put(const void* row, int len) {
    if (!pipe) {
        local.put(row, len);
        return;
    }
    int16_t l = (int16_t)len;
    rpc_send(pipe, &l, 2);
    rpc_send(pipe, row, len);
}

void LetSink::close() {
    if (!pipe) {
        local.close();
        return;
    }
    int16_t end = 0;
    rpc_send(pipe, &end, 2);
    rpc_flush(pipe);
    uint16_t done = 1;
    rpc_read(pipe, &done, 2);
    if (done != 0) lm_raise(3, ERR_DATA_FORMAT);
    RpcPipe* p = pipe;
    pipe = nullptr;
    rpc_stop(p);
}

void LetSink::abort() {
    local.abort();
    if (pipe) rpc_abort(pipe);
    pipe = nullptr;
}

void* split_let(const LetForm& f, uint32_t store_no, GStore& lower, GStore& upper, int n) {
    uint64_t id = store_lock_id(store_no);
    take_lock(id, LOCK_X);
    Buffer* held = nullptr;
    LetSink bld;
    void* rec = nullptr;
    try {
        Store* s = bt_store_or_raise(store_no);
        // A let of one leaf cannot be divided by whole leaves: no split
        // (null), nothing sent anywhere.
        held = bt_lock_page(s, 1, LOCK_S);
        bool one_leaf = bt_next(bt_blk(held)) < 1;
        unlock_buff(held, 1, false);
        held = nullptr;
        if (one_leaf) {
            drop_lock(id, LOCK_X);
            return nullptr;
        }
        uint32_t half = btlet_get_irow_num(s) / 2;
        bld.open(f, lower, n);
        uint32_t sent = 0;
        int32_t p = 1;
        int walked = 0;
        // Whole leaves go to the lower let until it holds at least half of
        // the rows; the last leaf always stays for the upper one.
        while (sent < half && p > 0) {
            if (p >= bt_pages() || ++walked > bt_pages()) bt_page_error(s, p);
            held = bt_lock_page(s, p, LOCK_S);
            Block* b = bt_blk(held);
            int16_t nx = bt_next(b);
            if (nx < 1) {
                unlock_buff(held, 1, false);
                held = nullptr;
                break;
            }
            for (int i = 0; i < b->tup_num; i++)
                if (bt_slot_used(b, i)) bld.put(bt_row(b, i), blk_tup_len(b, i));
            sent += b->tup_num;
            unlock_buff(held, 1, false);
            held = nullptr;
            p = nx;
        }
        bld.close();
        if (p < 1 || sent == 0) bt_page_error(s, p < 1 ? 0 : p);
        held = bt_lock_page(s, p, LOCK_S);
        Block* b = bt_blk(held);
        if (b->tup_num == 0 || f.min_row(bt_row(b, 0))) bt_page_error(s, p);
        rec = f.make_let(bt_row(b, 0), upper.gsto_no, n);
        unlock_buff(held, 1, false);
        held = nullptr;
        bld.open(f, upper, n);
        while (p > 0) {
            if (p >= bt_pages() || ++walked > bt_pages()) bt_page_error(s, p);
            held = bt_lock_page(s, p, LOCK_S);
            b = bt_blk(held);
            for (int i = 0; i < b->tup_num; i++)
                if (bt_slot_used(b, i)) bld.put(bt_row(b, i), blk_tup_len(b, i));
            int16_t nx = bt_next(b);
            unlock_buff(held, 1, false);
            held = nullptr;
            p = nx;
        }
        bld.close();
    } catch (...) {
        if (held) unlock_buff(held, 1, false);
        bld.abort();
        if (rec) mc_free(rec);
        drop_lock(id, LOCK_X);
        throw;
    }
    drop_lock(id, LOCK_X);
    return rec;
}

// ---- the build pipes (operations 26 B-tree, 29 bitmap, 28 full-text) ----

namespace {

int build_op_of(const LetForm& f) {
    if (&f == &bmp_form) return RPC_BUILD_BMP;
    if (&f == &ft_form) return RPC_BUILD_FT;
    return RPC_BUILD_BT;
}

// Whether len bytes hold one leaf row of the form, as long as its own
// length says and, for the key-offset rows, with its n key columns inside
// it and in order; a full-text word row of at most 1023 bytes and 32 items.
bool build_row_ok(const LetForm& f, const char* row, int len, int n) {
    if (&f == &bt_form) return len >= BT_MIN_ROW_LEN && rfc_let_row_ok(row, len, n);
    if (&f == &bmp_form) return len >= BMP_MIN_ROW_LEN && len <= BMP_ROW_MAX && rfc_bmplet_row_ok(row, len, n);
    if (len < 2) return false;
    if (ftl_wlen(row) > FT_WORD_MAX || ftl_items(row) > FT_ROW_ITEMS) return false;
    return ftl_len(row) == len;
}

}  // namespace

RpcPipe* rpc_build_let(const LetForm& f, uint16_t node, uint32_t store_no, int n, bool log) {
    if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    if (n < 1 || n > 32) lm_raise(3, ERR_DATA_FORMAT);
    int op = build_op_of(f);
    RpcPipe* p = rpc_begin(node, op);
    try {
        uint8_t head[6];
        int at = 4;
        memcpy(head, &store_no, 4);
        if (op != RPC_BUILD_FT) head[at++] = (uint8_t)n;
        head[at++] = log ? 1 : 0;
        rpc_send(p, head, at);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

RpcPipe* rpc_build_bt(uint16_t node, uint32_t store_no, int n, bool log) {
    return rpc_build_let(bt_form, node, store_no, n, log);
}

static void serve_build(RpcPipe* p, const LetForm& f) {
    bool ft = &f == &ft_form;
    uint8_t head[6];
    rpc_read(p, head, ft ? 5 : 6);
    uint32_t store_no;
    memcpy(&store_no, head, 4);
    int n = ft ? 1 : head[4];
    uint8_t log_byte = ft ? head[4] : head[5];
    bool log = log_byte != 0;
    if (n < 1 || n > 32 || log_byte > 1) lm_raise(3, ERR_DATA_FORMAT);
    Store* s = bt_store_or_raise(store_no);
    BtLetBuild bld;
    bld.f = &f;
    char* row = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    try {
        bld.open(s, n, log);
        for (;;) {
            int16_t len = 0;
            rpc_read(p, &len, 2);
            if (len == 0) break;
            // A row that no leaf could take, or whose image disagrees with
            // its length or its key offsets, ends the build.
            if (len < 2 || len > g_blk_size - 28) lm_raise(3, ERR_DATA_FORMAT);
            rpc_read(p, row, len);
            if (!build_row_ok(f, row, len, n)) lm_raise(3, ERR_DATA_FORMAT);
            bld.put(row, len);
        }
        bld.close();
    } catch (...) {
        bld.abort();
        mc_free(row);
        throw;
    }
    mc_free(row);
    uint16_t done = 0;
    rpc_send(p, &done, 2);
}

void _rpc_build_bt(RpcPipe* p) { serve_build(p, bt_form); }
void _rpc_build_bmp(RpcPipe* p) { serve_build(p, bmp_form); }
void _rpc_build_ft(RpcPipe* p) { serve_build(p, ft_form); }
