// The row hash cache and its scans (see hash_scan.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "sql/exec/hash_scan.h"

#include <cstring>
#include <new>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/hash.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_SCAN_NO_STORE = 847,  // 19198
    ERR_SCAN_NO_BI = 565,     // 17039: the before image is no longer kept
    HASH_BUCKETS = 1 << 20,
};

struct HashRow {
    HashRow* next;
    int32_t hash;
    int32_t len;      // of image
    uint64_t writer;  // the transaction that wrote the image
    int64_t rowpos;   // where the row is stored
    char image[];     // the SRow
};

bool tid_active(uint64_t tid) { return tx_model && tx_model->is_active_trans && tx_model->is_active_trans(tid); }
bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

// The hash of one row image's hash-key columns: each column's raw bytes (a
// NULL none) folded in order.
int32_t row_hash(Table* t, const SRow* s, LMVar* cell) {
    int32_t h = 0;
    for (int32_t i = 0; i < t->hash_key_num; i++) {
        ResetVar(cell);
        srow_get_col(s, t->hash_keys[i], cell);
        if (var_is_null(cell))
            h = tag_hash(h, "", 0);
        else
            h = tag_hash(h, var_data(cell), (int)cell->len);
    }
    return h;
}

}  // namespace

// ---- stored-row scan: one store --------------------------------------------------------

namespace {
struct USRowWork {
    ScanWork h;
    uint16_t node;
    uint8_t uncommitted;
    uint8_t pad;
    uint32_t store_no;
    Store* store;
    int16_t blk, slot, last_blk;
    LMVar row_cell;  // the image handed out, always a copy
    LMVar dec_cell;  // its expanded body when compressed
    RpcPipe* pipe;   // open while another node's store is read
};
}  // namespace

USRowScan::USRowScan() : Scan(803, sizeof(USRowWork)) {}

void USRowScan::set_store(char* work, uint16_t node, uint32_t store_no) {
    auto* w = (USRowWork*)wk(work);
    w->node = node;
    w->store_no = store_no;
}

bool USRowScan::uncommitted(char* work) { return ((USRowWork*)wk(work))->uncommitted != 0; }

void USRowScan::init(char* work) {
    auto* w = (USRowWork*)wk(work);
    memset(w, 0, sizeof *w);
}

bool USRowScan::begin(char* work) {
    auto* w = (USRowWork*)wk(work);
    w->h.end_mark = 0;
    if (w->pipe) {
        rpc_abort(w->pipe);
        w->pipe = nullptr;
    }
    if (w->node != (uint16_t)my_node_id) {
        // A store kept on another node is read there through the cluster
        // pipe (a program without it refuses).
        if (!rpc_usrow_scan) lm_raise(3, ERR_NO_SUPPORT);
        w->pipe = rpc_usrow_scan(work, w->node, w->store_no);
        return true;
    }
    w->store = get_store(w->store_no);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    w->last_blk = w->store->hot_blk_no;
    w->blk = w->slot = -1;
    return true;
}

// A row of another node's store: u16 length (0 ends, then the byte of
// uncommitted), the stored image, its u64 writer and its i64 position.
bool USRowScan::next_remote(char* work) {
    auto* w = (USRowWork*)wk(work);
    Thd* t = curr_thd();
    uint16_t len = 0;
    rpc_read(w->pipe, &len, 2);
    if (!len) {
        uint8_t met = 0;
        rpc_read(w->pipe, &met, 1);
        if (met) w->uncommitted = 1;
        RpcPipe* p = w->pipe;
        w->pipe = nullptr;
        w->h.end_mark = 1;
        t->cur_srow = nullptr;
        rpc_stop(p);
        return false;
    }
    char* img = var_reserve(&w->row_cell, len);
    rpc_read(w->pipe, img, len);
    w->row_cell.len = len;
    uint64_t writer = 0;
    int64_t pos = 0;
    rpc_read(w->pipe, &writer, 8);
    rpc_read(w->pipe, &pos, 8);
    t->cur_srow = (SRow*)img;
    t->cur_row_ver = writer;
    t->cur_rowpos = pos;
    return true;
}

bool USRowScan::next(char* work) {
    auto* w = (USRowWork*)wk(work);
    if (w->h.end_mark) return false;
    if (w->pipe) return next_remote(work);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    Thd* t = curr_thd();
    for (;;) {
        if (w->last_blk < 0 || w->blk > w->last_blk) {
            w->h.end_mark = 1;
            t->cur_srow = nullptr;
            return false;
        }
        if (w->blk < 0) w->blk = 0;
        Buffer* buf = lock_store_blk(w->store, w->blk, LOCK_S);
        BlkHold hold(buf, 2);
        Block* b = (Block*)buf->frame;
        if ((b->blk_kind & 0x7F) != HEAP_BLK_KIND || ++w->slot >= b->tup_num) {
            w->blk++;
            w->slot = -1;
            continue;
        }
        uint32_t entry = *blk_slot(b, w->slot);
        if ((entry & (SLOT_OVERFLOW | SLOT_DELETED)) || blk_tup_len(b, w->slot) <= 0) continue;
        Row* row = (Row*)blk_tup(b, w->slot);
        uint64_t v = row_tid(row);
        if (tid_active(v)) {
            // A change of a running transaction: its committed image.
            w->uncommitted = 1;
            if (row_bimg(row) == ~0ull) continue;  // an insert not committed
            uint64_t seen = 0;
            int r = copy_ci_row(w->store, buf, w->slot, &w->row_cell, &seen);
            if (r < 0) lm_raise(3, ERR_SCAN_NO_BI);
            if (r == 0 || var_is_null(&w->row_cell)) continue;
            // Only one delete exists per row: an older version is a live one.
            row_flags((Row*)var_data(&w->row_cell)) &= (uint8_t)~ROW_DELETED;
            v = seen;
        } else if (row_flags(row) & ROW_DELETED) {
            continue;
        } else if (row_flags(row) & ROW_OVERFLOW) {
            copy_ai_row(w->store, buf, w->slot, &w->row_cell);
        } else {
            SetData(&w->row_cell, row, (uint32_t)heap_row_len(row));
        }
        unlock_buff(buf, 2, false);
        buf = nullptr;
        Row* out = (Row*)var_data(&w->row_cell);
        if (row_flags(out) & ROW_COMPRESSED) out = expanded_row(out, &w->dec_cell);
        t->cur_srow = &out->body;
        t->cur_row_ver = v;
        t->cur_rowpos = (int64_t)make_rowpos(w->store->gsto_no, w->blk, w->slot);
        return true;
    }
}

void USRowScan::stop(char* work) {
    auto* w = (USRowWork*)wk(work);
    if (w->pipe) {
        // Stopped before the end marker.
        rpc_abort(w->pipe);
        w->pipe = nullptr;
    }
    ReleaseVar(&w->row_cell);
    ReleaseVar(&w->dec_cell);
    w->store = nullptr;
    curr_thd()->cur_srow = nullptr;
}

void USRowScan::clean(char* work) { stop(work); }

// ---- stored-row scan: the table -------------------------------------------------------

namespace {
struct SRowWork {
    ScanWork h;
    Table* table;
    int32_t pidx, sidx;
    uint32_t gsto, end_gsto;
};
int sub_count(Table* t) { return t->parti.subparti_type != 0 && t->parti.subparti_num > 0 ? t->parti.subparti_num : 1; }
int parti_count(Table* t) { return t->parti.parti_num > 0 ? t->parti.parti_num : 1; }
}  // namespace

SRowScan::SRowScan(MemCtx*, Table* t) : TabScan(804, 0) {
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    table = t->temp_type == 0 ? t : nullptr;
    in_place = half.in_place = 1;
    // The storage half's slice comes first, then the table scan's own.
    work_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(SRowWork) + 7) & ~7ul);
}

void SRowScan::init(char* work) {
    auto* w = (SRowWork*)wk(work);
    memset(w, 0, sizeof *w);
    half.init(work);
    w->table = exec_table();
}

bool SRowScan::open_store(char* work) {
    auto* w = (SRowWork*)wk(work);
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(w->gsto, node, sto, split);
    half.set_store(work, node, sto);
    return half.begin(work);
}

bool SRowScan::next_group(char* work) {
    auto* w = (SRowWork*)wk(work);
    Table* t = w->table;
    uint32_t nx = w->gsto == w->end_gsto ? 0 : get_next_gstore(w->gsto, nullptr);
    while (!nx) {
        if (++w->sidx >= sub_count(t)) {
            w->sidx = 0;
            if (++w->pidx >= parti_count(t)) return false;
        }
        nx = t->gsto_nos ? t->gsto_nos[w->pidx * sub_count(t) + w->sidx] : t->gsto_no;
        w->end_gsto = nx ? get_tail_gstore(nx, nullptr) : 0;
    }
    w->gsto = nx;
    return open_store(work);
}

bool SRowScan::begin(char* work) {
    auto* w = (SRowWork*)wk(work);
    w->h.end_mark = 0;
    Table* t = w->table;
    w->pidx = w->sidx = 0;
    w->gsto = t->gsto_nos ? t->gsto_nos[0] : t->gsto_no;
    if (!w->gsto) {
        w->end_gsto = 0;
        if (!next_group(work)) {
            w->h.end_mark = 1;
            return false;
        }
        return true;
    }
    w->end_gsto = get_tail_gstore(w->gsto, nullptr);
    return open_store(work);
}

bool SRowScan::next(char* work) {
    auto* w = (SRowWork*)wk(work);
    if (w->h.end_mark) return false;
    check_cancel(work);
    for (;;) {
        if (half.next(work)) {
            w->h.row_cnt++;
            return true;
        }
        half.stop(work);
        if (!next_group(work)) {
            w->h.end_mark = 1;
            return false;
        }
    }
}

void SRowScan::stop(char* work) { half.stop(work); }

void SRowScan::clean(char* work) {
    half.clean(work);
    ((SRowWork*)wk(work))->table = nullptr;
}

// ---- the cache ------------------------------------------------------------------------

void build_tab_hash_cache(Table* t) {
    if (!t || t->org_kind != ORG_HEAP || t->hash_key_num < 1 || !t->hash_keys) return;
    for (int32_t i = 0; i < t->hash_key_num; i++)
        if (t->hash_keys[i] < 0 || t->hash_keys[i] >= t->field_num) return;
    Thd* th = curr_thd();
    MemCtx* caller = th->curr_mem;
    if (!t->sga_ctl) {
        // The cache's contexts for long rows live as long as the table.
        t->sga_ctl = (SGACtl*)mc_alloc0(t->head.mem, sizeof(SGACtl));
        th->curr_mem = t->head.mem;
        init_sga_ctl(*t->sga_ctl);
        th->curr_mem = caller;
    }
    MemCtx* run = create_link_mem(caller, false);
    int32_t counter = th->work_area_size;
    struct Restore {
        Thd* th;
        MemCtx* run;
        MemCtx* back;
        int32_t counter;
        ~Restore() {
            th->curr_mem = back;
            th->work_area_size = counter;
            th->cur_srow = nullptr;
            clear_link_mem(run);
            mc_free(run);
        }
    } restore{th, run, caller, counter};
    th->work_area_size = 0;
    th->curr_mem = run;
    auto* scan = new (mc_alloc0(run, sizeof(SRowScan))) SRowScan(run, t);
    char* work = (char*)mc_alloc0(run, (uint32_t)(th->work_area_size + 8));
    SGACtl& sga = *t->sga_ctl;
    bool begun = false;
    try {
        scan->init(work);
        begun = scan->begin(work);
        if (!begun) {
            scan->clean(work);
            return;
        }
        free_sga_mems(sga);
        if (t->hash_buckets) mc_free(t->hash_buckets);
        auto** buckets = (HashRow**)mc_alloc0(t->head.mem, (uint32_t)(sizeof(HashRow*) * HASH_BUCKETS));
        t->hash_buckets = nullptr;
        t->hash_stale = 0;
        LMVar cell{};
        bool full = false;
        while (scan->next(work)) {
            const SRow* s = th->cur_srow;
            int32_t len = srow_len(s);
            auto* e = (HashRow*)alloc_sga_mem(sga, (int32_t)sizeof(HashRow) + len);
            if (!e) {
                full = true;
                break;
            }
            e->hash = row_hash(t, s, &cell);
            e->len = len;
            e->writer = th->cur_row_ver;
            e->rowpos = th->cur_rowpos;
            memcpy(e->image, s, (size_t)len);
            HashRow** head = &buckets[(uint32_t)e->hash & (HASH_BUCKETS - 1)];
            e->next = *head;
            *head = e;
        }
        ReleaseVar(&cell);
        bool uncommitted = scan->uncommitted(work);
        scan->stop(work);
        scan->clean(work);
        // The blocks are the table's from now on (invariant 3).
        for (XList* l = sga.blocks.next; l != &sga.blocks; l = l->next) {
            SGABlk* b = XLIST_ENTRY(l, SGABlk, link);
            if (b->cleanup_link.next) xlist_remove(&b->cleanup_link);
        }
        if (full) {
            // The shared area cannot hold the rows: no cache.
            free_sga_mems(sga);
            mc_free(buckets);
            return;
        }
        // A change still open when the rows were read makes the cache wrong
        // once it commits: it starts stale (invariant 1).
        t->hash_stale = uncommitted ? 1 : 0;
        __atomic_store_n(&t->hash_buckets, (void*)buckets, __ATOMIC_RELEASE);
    } catch (LMEx&) {
        if (begun) {
            try {
                scan->stop(work);
                scan->clean(work);
            } catch (LMEx&) {
            }
        }
        for (XList* l = sga.blocks.next; l != &sga.blocks; l = l->next) {
            SGABlk* b = XLIST_ENTRY(l, SGABlk, link);
            if (b->cleanup_link.next) xlist_remove(&b->cleanup_link);
        }
        free_sga_mems(sga);
        throw;
    }
}

// The table loader's binding (catalog/table_mgr.h).
void build_hash_cache(Table* table) { build_tab_hash_cache(table); }

// ---- hash-key look-up -----------------------------------------------------------------

namespace {
struct HashWork {
    ScanWork h;
    Table* table;
    HashRow* cur;
    int32_t hash;
    uint8_t use_fallback;
    LMVar* own_cells;  // this scan's output cells (the fallback has its own)
};
}  // namespace

HashScan::HashScan(MemCtx*, Table* t, Eval** tg, int n, Eval** k, int kn, Eval* f2, SeqScan* fb, uint16_t s)
    : TabScan(810, sizeof(HashWork)) {
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    table = t->temp_type == 0 ? t : nullptr;
    targets = tg;
    target_num = n;
    keys = k;
    key_num = kn;
    filter2 = f2;
    fallback = fb;
    step = s;
    in_place = 1;
}

void HashScan::init(char* work) {
    auto* w = (HashWork*)wk(work);
    if (w->own_cells) w->h.cells = w->own_cells;
    free_cells(work);
    memset(w, 0, sizeof *w);
    init_cells(work);
    w->own_cells = w->h.cells;
    w->table = exec_table();
    if (fallback) ((Scan*)fallback)->init(work);
    // The key of this execution: a parameter is hashed anew each time.
    int32_t h = 0;
    for (int32_t i = 0; i < key_num; i++) {
        LMVar v{};
        compute_expr(keys[i], &v, work);
        if (var_is_null(&v))
            h = tag_hash(h, "", 0);
        else
            h = tag_hash(h, var_data(&v), (int)v.len);
        ReleaseVar(&v);
    }
    w->hash = h;
}

bool HashScan::begin(char* work) {
    auto* w = (HashWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    w->cur = nullptr;
    Table* t = w->table;
    auto** buckets = (HashRow**)__atomic_load_n(&t->hash_buckets, __ATOMIC_ACQUIRE);
    // The cache holds the current rows only: a snapshot may still read a
    // row deleted before the cache was built. The planner gives a snapshot
    // no hash path, and a plan made without one (read committed) that a
    // snapshot runs reads the table by its other path too.
    bool current = buckets && !__atomic_load_n(&t->hash_stale, __ATOMIC_ACQUIRE) && key_num == t->hash_key_num &&
                   !reads_from_snapshot();
    HashRow* head = current ? buckets[(uint32_t)w->hash & (HASH_BUCKETS - 1)] : nullptr;
    // Every image this reader would take must be one it sees.
    for (HashRow* e = head; current && e; e = e->next)
        if (e->hash == w->hash && !tid_visible(e->writer)) current = false;
    w->use_fallback = !current;
    w->h.cells = w->own_cells;
    if (!current) {
        // The table's other path (invariant 2).
        if (!fallback) lm_raise(3, ERR_NO_SUPPORT);
        return ((Scan*)fallback)->begin(work);
    }
    if (filter2 && filter2->tag == EV_CONST && !cond_true(filter2, work)) {
        w->h.end_mark = 1;
        return false;
    }
    w->cur = head;
    return head != nullptr;
}

bool HashScan::next(char* work) {
    auto* w = (HashWork*)wk(work);
    if (w->use_fallback) {
        if (!((Scan*)fallback)->next(work)) return false;
        w->h.row_cnt++;
        w->h.cells = ((Scan*)fallback)->wk(work)->cells;
        return true;
    }
    w->h.row_cnt++;
    if (w->h.end_mark) return false;
    check_cancel(work);
    Thd* th = curr_thd();
    while (HashRow* e = w->cur) {
        w->cur = e->next;
        if (e->hash != w->hash) continue;
        th->cur_srow = (SRow*)e->image;
        th->cur_row_ver = e->writer;
        th->cur_rowpos = e->rowpos;
        bool ok = !filter2 || cond_true(filter2, work);
        if (ok) eval_targets(work);
        th->cur_srow = nullptr;
        if (ok) return true;
    }
    for (int i = 0; i < target_num; i++) ResetVar(&w->h.cells[i]);
    return false;
}

void HashScan::pause(char* work) {
    auto* w = (HashWork*)wk(work);
    if (w->use_fallback) ((Scan*)fallback)->pause(work);
}

void HashScan::stop(char* work) {
    auto* w = (HashWork*)wk(work);
    if (w->use_fallback) ((Scan*)fallback)->stop(work);
}

bool HashScan::skip_positions(char* work, const chg::PosSet* skip) {
    return fallback && fallback->skip_positions(work, skip);
}

void HashScan::clean(char* work) {
    auto* w = (HashWork*)wk(work);
    if (fallback) ((Scan*)fallback)->clean(work);
    w->table = nullptr;
    w->h.cells = w->own_cells;
    w->own_cells = nullptr;
    free_cells(work);
}
