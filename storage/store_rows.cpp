// Rows of the store and global-store virtual tables (see store_rows.h).
//
// The in-memory tables are read without locks (word by word for the cache
// records, as every lock-free reader of the cache does). The store lists
// are read from the control blocks of the local system space, block by
// block in mode S, while its mutex keeps the lists from changing. Numbers
// read from disk are checked against the space's size and every walk is
// bounded, so a damaged list ends the walk instead of looping or reaching
// outside the space.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "storage/store_rows.h"

#include <cstring>
#include <utility>
#include <vector>

#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store_int.h"
#include "storage/store_report.h"
#include "storage/store_remote.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "types/core/lmvar.h"

namespace {

enum { GSTORE_COLS = 21, STORE_COLS = 25, FREE_STORE_ROW_MAX = 100000 };

// One record reused for every row; cells left unset are NULL.
struct Rec {
    Record* rec;
    LMVar* c;
    int n;
    explicit Rec(int cols) : n(cols) {
        rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * cols));
        rec->col_num = (int16_t)cols;
        c = rec_cells(rec);
    }
    ~Rec() { mc_free(rec); }
    void reset() { memset(c, 0, sizeof(LMVar) * n); }
    void add(MemCtx* ctx, XVector<SRow*>& rows) { rows.add(make_srow(ctx, rec)); }
};

GStore copy_words(const GStore* e) {
    uint64_t w[9];
    const uint64_t* p = (const uint64_t*)e;
    for (int i = 0; i < 9; i++) w[i] = __atomic_load_n(&p[i], __ATOMIC_RELAXED);
    GStore g;
    memcpy(&g, w, sizeof g);
    return g;
}

// rep: the replication columns hold 0 (the master's table) or NULL.
// The repair progress a master sent (pipe operation 73), by global store:
// a few records at most (those with a repair tried or waiting).
struct Marks {
    std::vector<std::pair<uint32_t, RepairMark>> v;
    RepairMark of(uint32_t no) const {
        for (const auto& e : v)
            if (e.first == no) return e.second;
        return RepairMark{0, 0};
    }
};

void gstore_row(Rec& r, const GStore& g, bool rep, MemCtx* ctx, XVector<SRow*>& rows, const Marks* m = nullptr) {
    r.reset();
    LMVar* c = r.c;
    bool head = gs_is_head(g);
    set_i4(&c[0], (int32_t)g.gsto_no);
    set_i4(&c[1], (int32_t)(head ? g.gsto_no : g.head_or_tail_no));
    set_i4(&c[2], (int32_t)(head ? g.head_or_tail_no : 0));
    set_i4(&c[3], (int32_t)g.next_no);
    set_i4(&c[4], gs_split_num(g));
    set_i4(&c[5], g.copy_bits & 0x3F);
    set_i4(&c[6], gs_copy_num(g));
    for (int i = 0; i < 3; i++) {
        set_i4(&c[7 + i], g.node_ids[i]);
        set_i4(&c[10 + i], (int32_t)g.store_nos[i]);
    }
    set_i8(&c[13], (int64_t)g.lsn);
    set_i4(&c[14], (int32_t)(g.obj_key >> 32));
    set_i4(&c[15], (int32_t)(uint32_t)g.obj_key);
    set_i4(&c[16], g.encry_id);
    set_i4(&c[17], g.zone_id & 0x7F);
    set_i4(&c[18], my_node_id);
    if (rep) {
        // The repair's progress: the master's own passes, or what it sent.
        RepairMark k = m ? m->of(g.gsto_no) : repair_mark(g.gsto_no);
        set_i8(&c[19], k.clock);
        set_i1(&c[20], (int8_t)k.flag);
    }
    r.add(ctx, rows);
}

void store_row(Rec& r, const Store& s, MemCtx* ctx, XVector<SRow*>& rows) {
    r.reset();
    LMVar* c = r.c;
    int32_t v[21] = {
        my_node_id,
        (int32_t)s.store_no,
        (int32_t)s.prev_no,
        (int32_t)s.next_no,
        (int32_t)s.gsto_no,
        s.chunk_no,
        g_blk_size,
        blocks_per_chunk(),
        s.space_id,
        s.hot_blk_no,
        s.root_blk_no,
        s.store_flags & STO_TYPE,
        (s.store_flags >> 5) & 3,
        s.mirror_flags & MIR_STA,
        s.mirror_nid1,
        s.mirror_nid2,
        (int32_t)s.mirror_sto1,
        (int32_t)s.mirror_sto2,
        s.row_num,
        s.del_num,
        0,
    };
    for (int i = 0; i < 20; i++) set_i4(&c[i], v[i]);
    set_i8(&c[20], (int64_t)s.lsn);
    set_bool(&c[21], s.store_flags & STO_DELAY_DROP);
    set_bool(&c[22], s.mirror_flags & MIR_MEDIA_ERROR);
    set_i4(&c[23], (int32_t)s.ov_sto_no);
    set_i4(&c[24], s.ov_blk_no);
    r.add(ctx, rows);
}

bool gsys_open(int32_t g) { return g >= 1 && g < MAX_SPACES && all_spaces[g] && all_spaces[g]->kind == SPACE_GSYS; }

// The control records of the local system space: (block size - 12) / 80 a
// block from byte 12.
int32_t per_block() { return (g_blk_size - 12) / 80; }
int32_t sys_blocks() { return sys_space ? blocks_per_chunk() * sys_space->chunk_num : 0; }

bool read_ctl(uint32_t no, Store& out) {
    int32_t pb = per_block();
    uint32_t blk = no / (uint32_t)pb;
    if (pb <= 0 || blk >= (uint32_t)sys_blocks()) return false;
    Buffer* b = lock_space_buff(sys_space_id, (int32_t)blk, LOCK_S, 0);
    if (!b) lm_raise(7, ERR_SBLK_ERROR, my_node_id, sys_space_id, (int32_t)blk);
    memcpy(&out, b->frame + 12 + (no % (uint32_t)pb) * 80, 80);
    unlock_buff(b, 1, false);
    return true;
}

// head: 0 the delayed-drop list, 1 the dropped list, 2 the free list.
void store_list_rows(uint32_t head, int32_t limit, MemCtx* ctx, XVector<SRow*>& rows) {
    if (!sys_space) return;
    Rec r(STORE_COLS);
    sys_space_lock();
    struct Unlock {
        ~Unlock() { sys_space_unlock(); }
    } unlock;
    Store s;
    if (!read_ctl(head, s)) return;
    int64_t bound = (int64_t)sys_blocks() * per_block();
    if (limit < bound) bound = limit;
    uint32_t no = s.next_no;
    for (int64_t k = 0; no && k < bound; k++) {
        if (!read_ctl(no, s)) break;
        store_row(r, s, ctx, rows);
        no = s.next_no;
    }
}

}  // namespace

void sys_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Thd* t = curr_thd();
    int32_t db = t && t->db_id > 0 ? t->db_id : 1;
    int32_t groups = master_grp_num > 0 ? master_grp_num : 1;
    int32_t master = grp_active_master((db - 1) % groups + 1);
    Rec r(GSTORE_COLS);
    Marks marks;
    struct Out {
        Rec* r;
        MemCtx* ctx;
        XVector<SRow*>* rows;
        Marks* marks;
    } out{&r, ctx, &rows, &marks};
    // Another master's records come by pipe operation 6, their repair
    // progress by operation 73; the opening raises 1125 when that master is
    // not alive.
    if (master && master != my_node_id) {
        need_remote(rpc_begin);
        RpcPipe* p = rpc_begin((uint16_t)master, RPC_OP_GET_REPAIRS);
        try {
            rpc_flush(p);
            read_repair_marks(
                p,
                [](uint32_t no, const RepairMark& k, void* a) {
                    ((Marks*)a)->v.emplace_back(no, k);
                },
                &marks);
            RpcPipe* q = p;
            p = nullptr;
            rpc_stop(q);
        } catch (...) {
            if (p) rpc_abort(p);
            throw;
        }
        p = rpc_begin((uint16_t)master, RPC_OP_GET_GSTORES);
        try {
            rpc_flush(p);
            read_gstore_list(
                p,
                [](GStore& g, void* a) {
                    Out* o = (Out*)a;
                    gstore_row(*o->r, g, true, o->ctx, *o->rows, o->marks);
                },
                &out);
            RpcPipe* q = p;
            p = nullptr;
            rpc_stop(q);
        } catch (...) {
            if (p) rpc_abort(p);
            throw;
        }
        return;
    }
    each_gsys_record(
        [](const GStore& g, void* p) {
            auto* o = (Out*)p;
            gstore_row(*o->r, g, true, o->ctx, *o->rows);
            return true;
        },
        &out);
}

void sys_lgstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Rec r(GSTORE_COLS);
    for (int32_t g = 1; g <= master_grp_num && g < 256; g++) {
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++) {
            for (int32_t i = 0; i < 65536; i++) {
                GStore* e = cache_get_gstore(g, p << 16 | i);
                if (!e) break;  // the page is not there
                GStore rec = copy_words(e);
                if (rec.gsto_no && gs_copy_num(rec)) gstore_row(r, rec, false, ctx, rows);
            }
        }
    }
}

void sys_free_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Rec r(GSTORE_COLS);
    for (int32_t g = 1; g <= master_grp_num && g < 256; g++) {
        if (!gsys_open(g)) continue;
        SpinGuard guard(&all_spaces[g]->mutex);
        GStore* e = cache_get_gstore(g, 0);
        if (!e) continue;
        GStore rec = copy_words(e);
        gstore_row(r, rec, false, ctx, rows);
        int64_t bound = (int64_t)gstore_tab_pages(g) << 16;
        for (int64_t k = 0; rec.next_no && k < bound; k++) {
            if (!cache_get_gstore(rec.next_no, rec)) break;
            gstore_row(r, rec, false, ctx, rows);
        }
    }
}

void sys_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Rec r(STORE_COLS);
    int32_t batches = __atomic_load_n(&store_batch_num, __ATOMIC_ACQUIRE);
    for (int32_t b = 0; b < batches; b++) {
        Store* batch = __atomic_load_n(&store_batch_tab[b], __ATOMIC_ACQUIRE);
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store s;
            memcpy(&s, &batch[i], sizeof s);
            if (s.gsto_no) store_row(r, s, ctx, rows);
        }
    }
}

void sys_free_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { store_list_rows(2, FREE_STORE_ROW_MAX, ctx, rows); }

void sys_dropped_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { store_list_rows(1, INT32_MAX, ctx, rows); }

void sys_delay_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) { store_list_rows(0, INT32_MAX, ctx, rows); }

namespace {

const char* space_type_text(int32_t kind) {
    switch (kind) {
    case SPACE_GSYS: return "GSYS_SPACE";
    case SPACE_LSYS: return "LSYS_SPACE";
    case SPACE_DATA: return "DATA_SPACE";
    case SPACE_UNDO: return "UNDO_SPACE";
    case SPACE_TEMP: return "TEMP_SPACE";
    case SPACE_USYS: return "USYS_SPACE";
    default: return "";
    }
}

// A size in bytes as whole MB; a maximum below 1 (-1 unlimited, 0) as it is.
int64_t in_mb(int64_t bytes) { return bytes < 1 ? bytes : bytes >> 20; }

// Each open space in id order, under the catalogue lock of the space table.
template <class Fn>
void each_space(Fn fn) {
    SpinGuard guard(&space_cata_lock);
    for (int32_t i = 0; i < MAX_SPACES; i++)
        if (Tablespace* ts = all_spaces[i]) fn(ts);
}

}  // namespace

void sys_tablespaces_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Rec r(8);
    each_space([&](Tablespace* ts) {
        r.reset();
        LMVar* c = r.c;
        set_i4(&c[0], my_node_id);
        set_i4(&c[1], ts->id);
        if (ts->name) SetRef(&c[2], ts->name, (uint32_t)strlen(ts->name));
        set_i4(&c[3], ts->datafile_num);
        const char* kind = space_type_text(ts->kind);
        SetRef(&c[4], kind, (uint32_t)strlen(kind));
        set_bool(&c[5], ts->media_error != 0);
        set_i8(&c[6], ts->chunk_num);
        set_i8(&c[7], ts->free_chunk_num);
        r.add(ctx, rows);
    });
}

void sys_datafiles_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    Rec r(8);
    each_space([&](Tablespace* ts) {
        int32_t no = 0;
        // The chain is bounded by the space's file count, so a damaged link
        // ends the walk.
        for (DataFile* f = ts->files; f && no < 65536; f = f->next) {
            r.reset();
            LMVar* c = r.c;
            set_i4(&c[0], my_node_id);
            set_i4(&c[1], ts->id);
            if (f->name) SetRef(&c[2], f->name, (uint32_t)strlen(f->name));
            set_i4(&c[3], ++no);
            set_i8(&c[4], in_mb(f->maximum));
            set_i4(&c[5], (int32_t)(f->step >> 20));
            set_i8(&c[6], f->size >> 20);
            r.add(ctx, rows);
        }
    });
}
