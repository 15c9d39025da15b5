// The receiving side of the let and global-store notices that the active
// master fans out (cluster/notice.cpp): a split or appended let goes into
// the let table of the cached table's index; a split noticed while the
// table is being opened is parked on the table and merged when the open
// ends (merge_cached_idxlets), or dropped when the partition it concerns
// is opened afresh (remove_cached_idxlets).
//
// A table opened here but not under its cache keys (being closed, or a
// descriptor its owner keeps outside the cache) takes the notice too.
//
// The race with a table being opened is closed by the table's stripe of
// __op_mutex2 (op_stripe): a notice either finds the table opening and
// parks under the stripe the opener takes to merge, or finds it cached, or
// finds neither and changes nothing.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "catalog/table_int.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "storage/index/btidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/store.h"

namespace {

// A split parked on a table being opened, in the table's memory.
struct ParkedSplit {
    int32_t kind;
    int32_t index_id;
    int32_t slot;
    uint32_t gsto_no;
    GStore old;
    GStore nw;
    void* let;
};

const char* kind_name(int kind) {
    switch (kind) {
    case LET_NOTICE_BMP: return "bmplet";
    case LET_NOTICE_FT: return "ftlet";
    case LET_NOTICE_RT: return "rtlet";
    default: return "btlet";
    }
}

int kind_of_index(const Index* ix) {
    switch (ix->index_type) {
    case IDX_RTREE: return LET_NOTICE_RT;
    case IDX_FULLTEXT: return LET_NOTICE_FT;
    case IDX_BITMAP: return LET_NOTICE_BMP;
    default: return LET_NOTICE_BT;
    }
}

// The cached table of (db, id), or null when the id names no table.
Table* cached_table(int32_t db, int32_t id) {
    LMDBObj* o = (LMDBObj*)cache_get_obj(db, id);
    return o && o->obj_type == OBJ_TABLE ? (Table*)o : nullptr;
}

// The index of the table that takes a notice of kind for slot: of that
// kind, with its let table built and slot inside it.
Index* notice_index(Table* t, int32_t index_id, int kind, int32_t slot) {
    // An index-organised table's let table is its organising index's.
    Index* ix = t->org_index && t->org_index->index_id == index_id ? t->org_index : get_index(t, index_id);
    if (!ix || !ix->let_tabs || kind_of_index(ix) != kind) return nullptr;
    int32_t slots = (ix->parti.parti_num > 0 ? ix->parti.parti_num : 1) * (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1);
    return slot >= 0 && slot < slots ? ix : nullptr;
}

void apply_split(Index* ix, int kind, int32_t slot, uint32_t old_gstore, const void* let, const GStore& old,
                 const GStore& nw) {
    GStore o = old, n = nw;
    // The bitmap and full-text lets share the B-tree let record and its
    // installer.
    if (kind == LET_NOTICE_RT)
        add_new_split_rtlet(ix, slot, old_gstore, (Rtlet*)const_cast<void*>(let), o, n);
    else
        add_new_split_btlet(ix, slot, old_gstore, (Btlet*)const_cast<void*>(let), o, n);
}

uint32_t head_of(const GStore& g) { return gs_is_head(g) ? g.gsto_no : g.head_or_tail_no; }

// A let notice for a table that is opened on this node but not (or no
// longer) under its cache keys.
struct OpenedNotice {
    int kind, db, table, index, slot;
    unsigned old_gstore;
    const void* let;
    const GStore* old;
    const GStore* nw;
    bool append;
    bool done;
};

void notice_opened(Table* t, void* arg) {
    OpenedNotice* a = (OpenedNotice*)arg;
    if (a->done || t->head.db_id != a->db || t->head.obj_id != a->table) return;
    Index* ix = notice_index(t, a->index, a->kind, a->slot);
    if (!ix) return;
    a->done = true;
    if (a->append)
        append_new_btlet(ix, a->slot, (Btlet*)const_cast<void*>(a->let));
    else
        apply_split(ix, a->kind, a->slot, a->old_gstore, a->let, *a->old, *a->nw);
}

}  // namespace

void on_let_split_notice(int kind, int db, int table, int index, int slot, unsigned old_gstore, const void* let,
                         int let_len, const GStore& old, const GStore& nw) {
    StripeGuard g(op_stripe(table));
    if (Table* opening = (Table*)cache_get_opening_tab(db, table)) {
        MemCtx* mem = opening->head.mem ? opening->head.mem : cata_mem;
        ParkedSplit* p = (ParkedSplit*)mc_alloc0(mem, (uint32_t)sizeof(ParkedSplit));
        p->kind = kind;
        p->index_id = index;
        p->slot = slot;
        p->gsto_no = old_gstore;
        p->old = old;
        p->nw = nw;
        p->let = mc_alloc(mem, (uint32_t)let_len);
        memcpy(p->let, let, (size_t)let_len);
        opening->cached_idxlets = mc_lappend(mem, opening->cached_idxlets, p);
        reg_sys_trace("IDX_SPLIT", "cache split %s num=%d table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                      kind_name(kind), length(opening->cached_idxlets), opening->head.name, index, slot,
                      (int)old_gstore, (int)old.gsto_no, (int)nw.gsto_no);
        return;
    }
    Table* t = cached_table(db, table);
    if (!t) {
        OpenedNotice a{kind, db, table, index, slot, old_gstore, let, &old, &nw, false, false};
        walk_opened_tables(notice_opened, &a);
        return;
    }
    Index* ix = notice_index(t, index, kind, slot);
    if (!ix) return;
    apply_split(ix, kind, slot, old_gstore, let, old, nw);
    reg_sys_trace("IDX_SPLIT", "add split %s table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                  kind_name(kind), t->head.name, index, slot, (int)old_gstore, (int)old.gsto_no, (int)nw.gsto_no);
}

void on_let_append_notice(int kind, int db, int table, int index, int slot, const void* let, int) {
    // An R-tree grows by splits only; appends are not parked on a table
    // being opened (its open reads the chain with the appended let).
    if (kind == LET_NOTICE_RT) return;
    Table* t = cached_table(db, table);
    if (!t) {
        OpenedNotice a{kind, db, table, index, slot, 0, let, nullptr, nullptr, true, false};
        walk_opened_tables(notice_opened, &a);
        return;
    }
    Index* ix = notice_index(t, index, kind, slot);
    if (!ix) return;
    append_new_btlet(ix, slot, (Btlet*)const_cast<void*>(let));
}

void merge_cached_idxlets(Table* t) {
    int32_t n = 0;
    for (List* c = t->cached_idxlets; c; c = c->next) {
        ParkedSplit* p = (ParkedSplit*)c->datum.ptr;
        n++;
        Index* ix = notice_index(t, p->index_id, p->kind, p->slot);
        if (!ix) continue;
        reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s,idx_id=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                      t->head.name, p->index_id, p->slot, (int)p->gsto_no, (int)p->old.gsto_no, (int)p->nw.gsto_no);
        apply_split(ix, p->kind, p->slot, p->gsto_no, p->let, p->old, p->nw);
    }
    if (n) reg_sys_trace("IDX_SPLIT", "merge_cached_idxlets table=%s num=%d", t->head.name, n);
    for (List* c = t->cached_idxlets; c;) {
        List* next = c->next;
        ParkedSplit* p = (ParkedSplit*)c->datum.ptr;
        mc_free(p->let);
        mc_free(p);
        mc_free(c);
        c = next;
    }
    t->cached_idxlets = nullptr;
}

void remove_cached_idxlets(Table* t, uint32_t head) {
    StripeGuard g(op_stripe(t->head.obj_id));
    List* kept = nullptr;
    for (List* c = t->cached_idxlets; c;) {
        List* next = c->next;
        ParkedSplit* p = (ParkedSplit*)c->datum.ptr;
        if (head_of(p->old) == head) {
            reg_sys_trace("IDX_SPLIT",
                          "remove_cached_idxlets table=%s,idx_head_no=%d,parti_no=%d,gsto_no=%d,gsto_no1=%d,gsto_no2=%d",
                          t->head.name, (int)head, p->slot, (int)p->gsto_no, (int)p->old.gsto_no, (int)p->nw.gsto_no);
            mc_free(p->let);
            mc_free(p);
        } else {
            MemCtx* mem = t->head.mem ? t->head.mem : cata_mem;
            kept = mc_lappend(mem, kept, p);
        }
        mc_free(c);
        c = next;
    }
    t->cached_idxlets = kept;
}

void on_gstore_notice(int32_t what, const GStore* g, uint32_t gsto_no) {
    switch (what) {
    case GSTORE_NOTICE_RENEW: {
        GStore copy = *g;
        cache_renew_gstore(copy);
        break;
    }
    case GSTORE_NOTICE_CLEAR: cache_clear_gstore(gsto_no); break;
    case GSTORE_NOTICE_CLEAR_CHAIN: cache_clear_gstores(gsto_no); break;
    default: break;
    }
}
