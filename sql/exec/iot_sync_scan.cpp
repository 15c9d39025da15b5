// Snapshot scan of an index-organised table (see sync_scan.h for the rules
// of one row and the walk).
#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/sync_scan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/index/btlet.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/rows/iot_table.h"
#include "storage/store.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_SCAN_NO_STORE = 847,  // 19198
    ERR_SCAN_NO_BI = 565,     // 17039: the before image is no longer kept
    ERR_IDX_REOPEN = 1127,    // 5236: the index was dropped or is no longer valid
};

// A deleted image whose writer is 1 is an insert that was rolled back.
constexpr uint64_t ROLLED_BACK_INSERT = 1;

struct UISyncWork {
    ScanWork h;
    uint16_t node;
    uint8_t deleted;
    uint8_t have_page;
    uint32_t store_no;
    Store* store;
    const int* order;  // image position -> table column
    int32_t field_num;
    int16_t blk;       // the copied leaf
    int16_t next_blk;  // the leaf after it, -1 none
    int32_t row;       // the slot of the copy handed out last
    char* page;        // copy of the leaf (block size)
    // Per slot of the copy, as judged under its latch (iot_judge_copy):
    // rows read from the copy, and rows with nothing to see; any other row
    // is judged on the live leaf when it is reached.
    uint8_t* seen;
    uint8_t* none;
    Table* table;
    int32_t slot;  // the iotlet's partition slot
    uint64_t version;
    LMVar img;   // the version returned, prefix included
    LMVar srow;  // that version in table column order
};

bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

// The rules of one row, judged on a current image.
struct SyncJudge {
    uint64_t start, end;
    uint64_t version;  // the writer of the version handed out
};

// 1 the row is handed out (img holds the version), 0 it is not; a broken
// chain raises 565.
int judge_sync(LMVar* img, void* arg) {
    auto* j = (SyncJudge*)arg;
    const BRow* cur = (const BRow*)var_data(img);
    if (brow_deleted(cur) && brow_writer(cur) == ROLLED_BACK_INSERT) return 0;
    // Rule 3 walks from the current image, which rule 4's walk replaces.
    int len = brow_len(cur);
    CtxFree keep{nullptr};
    if (!tid_visible(brow_writer(cur))) {
        keep.p = mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(keep.p, cur, (size_t)len);
    }
    // Rule 4: the version this reader sees.
    uint64_t v = 0;
    int rc = iot_seen_version(img, v);
    if (rc < 0) lm_raise(3, ERR_SCAN_NO_BI);
    if (rc == 0) return 0;
    if (v < j->start && v < j->end) return 0;  // rule 1
    if (v >= j->end) {
        // Rule 3: the version current at the end mark, from the row's
        // whole chain, when a transaction this reader sees wrote it.
        if (keep.p) SetData(img, keep.p, (uint32_t)len);
        rc = iot_window_version(img, j->start, j->end, v);
        if (rc < 0) lm_raise(3, ERR_SCAN_NO_BI);
        if (rc == 0 || !tid_visible(v)) return 0;
    }
    j->version = v;
    return 1;
}

}  // namespace

// ---- the storage half -----------------------------------------------------------------

UISyncScan::UISyncScan() : Scan(808, sizeof(UISyncWork)) {}

void UISyncScan::set_store(char* work, uint16_t node, uint32_t store_no) {
    auto* w = (UISyncWork*)wk(work);
    w->node = node;
    w->store_no = store_no;
}

void UISyncScan::set_order(char* work, const int* order, int field_num) {
    auto* w = (UISyncWork*)wk(work);
    w->order = order;
    w->field_num = field_num;
}

void UISyncScan::set_table(char* work, Table* table, int slot) {
    auto* w = (UISyncWork*)wk(work);
    w->table = table;
    w->slot = slot;
}

bool UISyncScan::deleted(char* work) { return ((UISyncWork*)wk(work))->deleted != 0; }

void UISyncScan::init(char* work) {
    free_cells(work);
    auto* w = (UISyncWork*)wk(work);
    memset(w, 0, sizeof *w);
    init_cells(work);
}

bool UISyncScan::begin(char* work) {
    auto* w = (UISyncWork*)wk(work);
    w->h.end_mark = 0;
    w->h.row_cnt = 0;
    w->deleted = 0;
    w->have_page = 0;
    if (w->node != (uint16_t)my_node_id) {
        // An iotlet kept on another node is read there through the cluster
        // pipe's snapshot scan, which this build does not have.
        lm_raise(3, ERR_NO_SUPPORT);
    }
    w->store = get_store(w->store_no);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    w->blk = -1;
    w->next_blk = w->store->hot_blk_no < 0 ? -1 : 0;
    if (!w->page) w->page = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    if (!w->seen) w->seen = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)g_blk_size / 8 + 1);
    if (!w->none) w->none = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)g_blk_size / 8 + 1);
    return true;
}

bool UISyncScan::next(char* work) {
    auto* w = (UISyncWork*)wk(work);
    if (w->h.end_mark) return false;
    return next_local(work);
}

// Makes the version in img the thread's current row (table column order,
// ROWID, version) and computes the filter: false when it rejects the row.
bool UISyncScan::publish(char* work) {
    auto* w = (UISyncWork*)wk(work);
    const BRow* r = (const BRow*)var_data(&w->img);
    int n = w->field_num;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    int cols = brow_cols(r);
    for (int i = 0; i < n && i < cols; i++) {
        const char* p;
        int l;
        brow_col(r, i, p, l);
        if (!p) continue;
        LMVar* v = &cells[w->order[i]];
        v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        v->len = (uint32_t)l;
        v->value.ptr = (void*)p;
    }
    SRow* s = make_srow(cells, n, &w->srow);
    mc_free(cells);
    Thd* th = curr_thd();
    th->cur_srow = s;
    th->cur_row_ver = w->version;
    th->cur_rowpos =
        (int64_t)((uint64_t)w->store->gsto_no << 32 | (uint64_t)(uint16_t)w->blk << 16 | (uint16_t)w->row);
    th->cur_rec_id = brow_rec_id(r);
    if (filter && !cond_true(filter, work)) {
        th->cur_rec_id = 0;
        return false;
    }
    return true;
}

bool UISyncScan::next_local(char* work) {
    auto* w = (UISyncWork*)wk(work);
    if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)w->store_no);
    Thd* th = curr_thd();
    for (;;) {
        if (!w->have_page) {
            if (w->next_blk < 0) {
                w->h.end_mark = 1;
                for (int i = 0; i < target_num; i++) ResetVar(&w->h.cells[i]);
                return false;
            }
            int16_t b = w->next_blk;
            Store* s = w->store;
            if (b > s->hot_blk_no) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)b);
            Buffer* buf = lock_space_buff(s->space_id, s->chunk_no * iot_blocks() + b, LOCK_S, 0);
            if (!buf) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)b);
            if ((((Block*)buf->frame)->blk_kind & 0x7F) != IOT_LEAF) {
                unlock_buff(buf, 1, false);
                lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, (int)b);
            }
            memcpy(w->page, buf->frame, (size_t)g_blk_size);
            // Which rows of the copy can be trusted is judged under the
            // latch: a writer's rollback after the copy restores the live
            // leaf only.
            iot_judge_copy(s, (Block*)w->page, w->seen, w->none);
            unlock_buff(buf, 2, false);
            w->blk = b;
            // The chain runs to the right; block 0 is its start, so a link
            // below 1 ends it.
            w->next_blk = bt_next((Block*)w->page);
            if (w->next_blk < 1) w->next_blk = -1;
            w->row = -1;
            w->have_page = 1;
        }
        Block* b = (Block*)w->page;
        if (++w->row >= b->tup_num) {
            w->have_page = 0;
            continue;
        }
        BRow* r = iot_slot_row(b, w->row);
        if (!r || brow_is_min(r)) continue;
        int len = brow_len(r);
        if (len > blk_tup_len(b, w->row) || !brow_sane(r, len))
            lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store->store_no, (int)w->blk);
        uint8_t bit = (uint8_t)(1u << (w->row % 8));
        if (w->none[w->row / 8] & bit) continue;
        SyncJudge j{start, end, 0};
        if (w->seen[w->row / 8] & bit) {
            SetData(&w->img, r, (uint32_t)len);
            if (!judge_sync(&w->img, &j)) continue;
        } else if (!read_live_iot_row(w->table, w->slot, w->store, w->blk, (int16_t)w->row, r, brow_rec_id(r), &w->img,
                                      judge_sync, &j)) {
            continue;
        }
        w->version = j.version;
        w->deleted = brow_deleted((const BRow*)var_data(&w->img)) ? 1 : 0;
        if (!publish(work)) continue;
        eval_targets(work);
        th->cur_rec_id = 0;
        w->h.row_cnt++;
        return true;
    }
}

void UISyncScan::pause(char*) {}

void UISyncScan::stop(char* work) {
    auto* w = (UISyncWork*)wk(work);
    w->have_page = 0;
    w->store = nullptr;
    curr_thd()->cur_srow = nullptr;
    curr_thd()->cur_rec_id = 0;
}

void UISyncScan::clean(char* work) {
    auto* w = (UISyncWork*)wk(work);
    ReleaseVar(&w->img);
    ReleaseVar(&w->srow);
    if (w->page) mc_free(w->page);
    if (w->seen) mc_free(w->seen);
    if (w->none) mc_free(w->none);
    w->page = nullptr;
    w->seen = w->none = nullptr;
    free_cells(work);
}

// ---- the table level ------------------------------------------------------------------

namespace {
struct ISyncWork {
    ScanWork h;
    Table* table;
    Index* index;
    int32_t slot;    // partition slot being read
    int32_t nslots;
    uint32_t gsto;   // the slot's next iotlet to read, 0 none
    int* order;
};
}  // namespace

ISyncScan::ISyncScan(MemCtx* mem, Table* t, const SyncCtl* ctl) : TabScan(0, 0) {
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    table = t->temp_type == 0 ? t : nullptr;
    Eval** cols = nullptr;
    int k = sync_scan_columns(mem, t, &cols, &field_pos);
    targets = half.targets = cols;
    target_num = half.target_num = k;
    half.start = ctl->start;
    half.end = ctl->end;
    in_place = half.in_place = 0;
    // The storage half's slice comes first, then the table scan's own.
    work_off = curr_thd()->work_area_size;
    curr_thd()->work_area_size += (int32_t)((sizeof(ISyncWork) + 7) & ~7ul);
}

int32_t ISyncScan::column_of(int32_t field) const { return sync_scan_column_of(table, field_pos, field); }

void ISyncScan::init(char* work) {
    auto* w = (ISyncWork*)wk(work);
    memset(w, 0, sizeof *w);
    half.init(work);
    w->table = exec_table();
    w->index = w->table->org_index;
    if (!w->index || !w->index->let_tabs) lm_raise(3, ERR_IDX_REOPEN);
}

// The next iotlet of the slot's store chain (each record of the chain read
// once: an iotlet split while the scan runs was either read whole before or
// is read as its two halves), else the first of the next slot.
bool ISyncScan::switch_iotlet(char* work) {
    auto* w = (ISyncWork*)wk(work);
    Index* k = w->index;
    for (;;) {
        if (w->gsto) {
            GStore rec{};
            if (!get_gstore(w->gsto, rec)) lm_raise(3, ERR_SCAN_NO_STORE, (int)w->gsto);
            w->gsto = rec.next_no;
            uint16_t node = 0;
            uint32_t sto = 0;
            for (int c = 0; c < 3; c++)
                if (gs_state(rec, c) == COPY_MAJOR) {
                    node = rec.node_ids[c];
                    sto = rec.store_nos[c];
                    break;
                }
            if (!node) lm_raise(3, ERR_SCAN_NO_STORE, (int)rec.gsto_no);
            half.set_store(work, node, sto);
            half.set_table(work, w->table, w->slot);
            half.begin(work);
            return true;
        }
        if (++w->slot >= w->nslots) return false;
        PartiGroup& pg = k->parti;
        int sub = pg.subparti_num > 0 ? pg.subparti_num : 1;
        if (pg.parti_online && !(pg.parti_online[(w->slot / sub) / 8] & (1u << ((w->slot / sub) % 8)))) continue;
        uint32_t first = 0;
        if (pick_iotlets(k, w->slot, nullptr, nullptr, &first, 1) > 0) w->gsto = first;
    }
}

bool ISyncScan::begin(char* work) {
    auto* w = (ISyncWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    Index* k = w->index;
    w->nslots = (k->parti.parti_num > 0 ? k->parti.parti_num : 1) *
                (k->parti.subparti_num > 0 ? k->parti.subparti_num : 1);
    w->slot = -1;
    w->gsto = 0;
    if (!w->order) w->order = iot_image_order(w->table);
    half.set_order(work, w->order, w->table->field_num);
    if (!switch_iotlet(work)) {
        w->h.end_mark = 1;
        return false;
    }
    return true;
}

bool ISyncScan::next(char* work) {
    auto* w = (ISyncWork*)wk(work);
    if (w->h.end_mark) return false;
    check_cancel(work);
    for (;;) {
        if (half.next(work)) {
            w->h.row_cnt++;
            w->h.cells = half.wk(work)->cells;
            return true;
        }
        half.stop(work);
        if (!switch_iotlet(work)) {
            w->h.end_mark = 1;
            return false;
        }
    }
}

void ISyncScan::pause(char* work) { half.pause(work); }
void ISyncScan::stop(char* work) { half.stop(work); }

void ISyncScan::clean(char* work) {
    half.clean(work);
    auto* w = (ISyncWork*)wk(work);
    if (w->order) mc_free(w->order);
    w->order = nullptr;
    w->h.cells = nullptr;
    w->table = nullptr;
    w->index = nullptr;
}

bool ISyncScan::isdel(char* work) { return half.deleted(work); }
