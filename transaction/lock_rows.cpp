// Rows of the local lock tables SYS_LOCKS, SYS_LOWNERS and SYS_LWAITERS:
// one pass over the lock table, each bucket under its partition mutex, so a
// listing is consistent per bucket, not for the whole table.
#include "transaction/lock_rows.h"

#include <cstdio>
#include <cstring>

#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

// Bit 0 (LOCK_NONE) is never looked at, so a mask of 0 or 1 leaves the empty string set up front.
// With all five modes set the text is "S,X,IS,IX,SIX", 14 bytes with its terminator.
void lock_modes_text(uint16_t mask, char* out) {
    out[0] = 0;
    size_t at = 0;
    for (int m = LOCK_S; m <= LOCK_SIX; m++) {
        if (!(mask & (1u << m))) continue;
        // The offset is 0 only until the first name is written, so a comma goes between names and
        // never leads. Mask 0x12 (bits 1 and 4) gives "S", then ",IX" at offset 1.
        at += (size_t)sprintf(out + at, at ? ",%s" : "%s", lockt_names[m]);
    }
}

// The array is indexed by mode minus one: LOCK_S (1) is granted[0] and LOCK_SIX (5) is granted[4].
void lock_counts_text(const int16_t granted[5], char* out) {
    sprintf(out, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", granted[0], granted[1], granted[2], granted[3], granted[4]);
}

namespace {

// Each count includes the three common columns and must be one more than the highest cell index
// its row function fills, since it also sizes the record.
enum { LOCKS_COLS = 7, LOWNERS_COLS = 6, LWAITERS_COLS = 6 };

// State handed through the walkers' void* argument. One record serves the whole walk: its cells
// are refilled for each row, then make_srow builds the row with ctx.
struct Walk {
    MemCtx* ctx;
    XVector<SRow*>* rows;
    Record* rec;
    LMVar* c;
    int n;
};

// The common columns NODEID, LOCK_TYPE, LOCK_ID.
void head_cols(Walk* w, const LockItem* it) {
    // The cells still hold the previous row's values, so they are reset before being filled again.
    for (int i = 0; i < w->n; i++) ResetVar(&w->c[i]);
    set_i4(&w->c[0], my_node_id);
    // A lock id of 0x3000000000000005 gives type 3 and id 5; with the top four bits masked off,
    // the signed 64-bit id cannot turn negative.
    set_i4(&w->c[1], (int32_t)(it->lock_id >> 60));
    set_i8(&w->c[2], (int64_t)(it->lock_id & ~(0xFull << 60)));
}

void text(LMVar* c, const char* s) { SetData(c, s, (uint32_t)strlen(s)); }

void locks_row(LockItem* it, void* arg) {
    Walk* w = (Walk*)arg;
    char t[96];
    head_cols(w, it);
    lock_counts_text(it->granted, t);
    text(&w->c[3], t);
    lock_modes_text(it->gmodes, t);
    text(&w->c[4], t);
    lock_modes_text(it->greq_modes, t);
    text(&w->c[5], t);
    lock_modes_text(it->revoke_modes, t);
    text(&w->c[6], t);
    w->rows->add(make_srow(w->ctx, w->rec));
}

void owners_rows(LockItem* it, void* arg) {
    Walk* w = (Walk*)arg;
    // The list is circular with its head inside the item, so the walk ends on returning to the
    // head, and an empty list adds no row.
    for (XList* l = it->owners.next; l != &it->owners; l = l->next) {
        LockOwner* o = XLIST_ENTRY(l, LockOwner, item_link);
        head_cols(w, it);
        set_i8(&w->c[3], o->trans ? (int64_t)o->trans->l_tid : 0);
        // The range check keeps the mode a valid index of lockt_names; LOCK_NONE or an unknown
        // value shows as empty text.
        text(&w->c[4], o->mode >= LOCK_S && o->mode <= LOCK_SIX ? lockt_names[o->mode] : "");
        set_i4(&w->c[5], o->trans ? o->trans->sid : 0);
        w->rows->add(make_srow(w->ctx, w->rec));
    }
}

void waiters_rows(LockItem* it, void* arg) {
    Walk* w = (Walk*)arg;
    for (XList* l = it->waiters.next; l != &it->waiters; l = l->next) {
        Thd* t = XLIST_ENTRY(l, Thd, lock_link);
        // The current transaction takes precedence over the thread's own one; with neither, the
        // transaction column is 0.
        TransCtl* tr = t->curr_trans ? t->curr_trans : t->own_trans;
        head_cols(w, it);
        set_i8(&w->c[3], tr ? (int64_t)tr->l_tid : 0);
        set_i4(&w->c[4], (int32_t)t->os_tid);
        text(&w->c[5], t->wait_mode >= LOCK_S && t->wait_mode <= LOCK_SIX ? lockt_names[t->wait_mode] : "");
        w->rows->add(make_srow(w->ctx, w->rec));
    }
}

void ghead_cols(Walk* w, uint64_t gid) {
    for (int i = 0; i < w->n; i++) ResetVar(&w->c[i]);
    set_i4(&w->c[0], my_node_id);
    set_i4(&w->c[1], (int32_t)(gid >> 60));
    set_i8(&w->c[2], (int64_t)(gid & ~(0xFull << 60)));
}

void glocks_row(const GLockView* v, void* arg) {
    Walk* w = (Walk*)arg;
    char t[96];
    // Only a view flagged first yields a row here, while the owner and waiter functions below take
    // every view they are given.
    if (!v->first) return;
    ghead_cols(w, v->gid);
    lock_counts_text(v->counts, t);
    text(&w->c[3], t);
    w->rows->add(make_srow(w->ctx, w->rec));
}

void gowners_rows(const GLockView* v, void* arg) {
    Walk* w = (Walk*)arg;
    char t[32];
    for (int i = 0; i < v->node_num; i++) {
        // A node whose mode mask is zero holds nothing and gets no row.
        if (!v->node_mask[i]) continue;
        ghead_cols(w, v->gid);
        set_i4(&w->c[3], v->nodes[i]);
        lock_modes_text(v->node_mask[i], t);
        text(&w->c[4], t);
        w->rows->add(make_srow(w->ctx, w->rec));
    }
}

void gwaiters_rows(const GLockView* v, void* arg) {
    Walk* w = (Walk*)arg;
    for (int i = 0; i < v->wait_num; i++) {
        int32_t m = v->wait_modes[i];
        ghead_cols(w, v->gid);
        set_i4(&w->c[3], v->wait_nodes[i]);
        text(&w->c[4], m >= LOCK_S && m <= LOCK_SIX ? lockt_names[m] : "");
        w->rows->add(make_srow(w->ctx, w->rec));
    }
}

// A Walk whose record is released on every path.
struct WalkRec {
    Walk w;
    WalkRec(MemCtx* ctx, XVector<SRow*>& rows, int cols) : w{ctx, &rows, nullptr, nullptr, cols} {
        w.rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * cols));
        w.rec->col_num = (int16_t)cols;
        w.c = rec_cells(w.rec);
    }
    // The cells lie in the record's own allocation, so they are released before it is freed.
    ~WalkRec() {
        for (int i = 0; i < w.n; i++) ReleaseVar(&w.c[i]);
        mc_free(w.rec);
    }
};

void walk_rows(MemCtx* ctx, XVector<SRow*>& rows, int cols, void (*fn)(LockItem*, void*)) {
    Walk w{ctx, &rows, nullptr, nullptr, cols};
    w.rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * cols));
    w.rec->col_num = (int16_t)cols;
    w.c = rec_cells(w.rec);
    // Declared before the walk starts, so the cells and record are also released when the walk
    // leaves by an exception.
    struct Free {
        Walk* w;
        ~Free() {
            for (int i = 0; i < w->n; i++) ReleaseVar(&w->c[i]);
            mc_free(w->rec);
        }
    } guard{&w};
    walk_lock_items(fn, &w);
}

}  // namespace

void sys_locks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { walk_rows(ctx, rows, LOCKS_COLS, locks_row); }
void sys_lowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { walk_rows(ctx, rows, LOWNERS_COLS, owners_rows); }
void sys_lwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { walk_rows(ctx, rows, LWAITERS_COLS, waiters_rows); }

void sys_glocks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // Four columns: the three common ones and the counts text; the owner and waiter tables below
    // need five, for node and modes.
    WalkRec r(ctx, rows, 4);
    walk_glock_items(glocks_row, &r.w);
}

void sys_gowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    WalkRec r(ctx, rows, 5);
    walk_glock_items(gowners_rows, &r.w);
}

void sys_gwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    WalkRec r(ctx, rows, 5);
    walk_glock_items(gwaiters_rows, &r.w);
}
