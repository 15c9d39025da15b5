// The scan of an index-organised table (see iot_scan.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/exec/iot_scan.h"

#include <cstring>

#include "catalog/id.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/sublink.h"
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

namespace {

enum { ERR_SCAN_NO_STORE = 847, ERR_STORE_MOVED = 1148 };

struct IotWork {
    ScanWork h;
    Table* table;
    int32_t slot;       // partition slot being read
    int32_t nslots;
    uint32_t* gstos;    // the slot's next iotlet to read (ng 1), none (ng 0)
    int32_t ng, gi;
    Store* store;       // the current iotlet's major copy
    uint32_t gsto;      // its global store
    RpcPipe* pipe;      // the current iotlet read on its major copy's node
    int16_t blk;        // the copied leaf
    int16_t next_blk;
    int32_t row;        // the slot of the copied leaf handed out last
    uint8_t have_page;
    char* page;         // copy of the leaf (block size)
    // Per slot of the copy, whether its row's writer was seen when it was
    // copied (under the leaf's latch): only those rows are read from the
    // copy; the others are judged on the live leaf when they are reached.
    uint8_t* seen;
    // Per slot, whether its row had no version to see when it was copied:
    // another transaction's insert, still running (read as of the copy).
    uint8_t* none;
    int* order;         // image position -> table column
    uint64_t rec_mark;  // the last record id handed out when the pass began
    LMVar img;          // the row's version
    LMVar srow;         // that version in table column order
    // Key ranges (a ranged scan): merged for this pass, the current one.
    Key** lows;
    Key** highs;
    int32_t nranges, range;
    uint8_t seek;       // the current store is entered at the range's start leaf
    uint8_t in_slot;    // the current slot was entered (not left out)
    KeyRanges parti, subparti;  // the partition key ranges of this pass
    uint8_t* met;       // a job's reader: which of its listed stores it met
};

bool tid_visible(uint64_t tid) { return tx_model && tx_model->is_visible_trans(tid); }

// A bound cell holding a NULL value: no key lies in such a range.
bool null_bound(const Key* k) {
    for (int i = 0; i < k->num; i++)
        if (!k->cells[i].bound && (!k->cells[i].val || var_is_null(k->cells[i].val))) return true;
    return false;
}

}  // namespace

IotScan::IotScan(MemCtx*, Table* t, Eval** tg, int n, Eval* f, bool lock, uint16_t s)
    : TabScan(818, sizeof(IotWork)) {
    db_id = t->head.db_id;
    table_id = t->head.obj_id;
    table = t->temp_type == 0 ? t : nullptr;
    targets = tg;
    target_num = n;
    filter = f;
    lock_flag = lock;
    step = s;
}

void IotScan::set_ranges(IKey* low, IKey* high, int count) {
    key_low = low;
    key_high = high;
    range_num = count;
    kind = 819;
}

void IotScan::set_job(const uint32_t* stores, int32_t n, Key** lows, Key** highs, int32_t count) {
    job_stores = stores;
    job_store_num = n < 0 ? 0 : n;
    job_lows = count > 0 ? lows : nullptr;
    job_highs = count > 0 ? highs : nullptr;
    range_num = count > 0 ? count : 0;
    key_low = key_high = nullptr;
    kind = count > 0 ? 819 : 818;
}

int32_t IotScan::read_slot(char* work) { return ((IotWork*)wk(work))->slot; }

uint32_t IotScan::read_iotlet(char* work) { return ((IotWork*)wk(work))->gsto; }

KeyRanges IotScan::eval_ranges(char* work, Index* k) {
    KeyRanges kr{0, (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)(range_num > 0 ? range_num : 1))),
                 (Key**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key*) * (size_t)(range_num > 0 ? range_num : 1)))};
    IKey* lo = key_low;
    IKey* hi = key_high;
    for (int r = 0; r < range_num; r++) {
        Key* a = job_lows ? job_lows[r] : eval_ikey(lo, work);
        Key* b = job_highs ? job_highs[r] : eval_ikey(hi, work);
        if (!job_lows) {
            lo = ikey_next(lo);
            hi = ikey_next(hi);
        }
        for (int i = 0; i < a->num && i < k->key_num; i++) a->cells[i].type_id = k->key_types[i] & 0x7FFF;
        for (int i = 0; i < b->num && i < k->key_num; i++) b->cells[i].type_id = k->key_types[i] & 0x7FFF;
        if (null_bound(a) || null_bound(b) || key_range_cmp(a, b) > 0) continue;
        add_key_range(kr, a, b);
    }
    return kr;
}

void IotScan::set_serving(uint32_t store, uint64_t mark, Key* low, Key* high) {
    serve_store = store;
    serve_mark = mark;
    serving = 1;
    if (low && high) {
        job_lows = (Key**)mc_alloc0(curr_mem(), 2 * sizeof(Key*));
        job_highs = job_lows + 1;
        job_lows[0] = low;
        job_highs[0] = high;
    }
    set_job(&serve_store, 1, low && high ? job_lows : nullptr, low && high ? job_highs : nullptr, low && high ? 1 : 0);
}

const BRow* IotScan::row_image(char* work, int16_t& block, int16_t& slot) {
    IotWork* w = (IotWork*)wk(work);
    int64_t pos = curr_thd()->cur_rowpos;
    block = (int16_t)(pos >> 16);
    slot = (int16_t)pos;
    return (const BRow*)var_data(&w->img);
}

void IotScan::init(char* work) {
    free_cells(work);
    IotWork* w = (IotWork*)wk(work);
    memset(w, 0, sizeof *w);
    init_cells(work);
    w->table = exec_table();
}

bool IotScan::next_store(char* work) {
    IotWork* w = (IotWork*)wk(work);
    Index* k = w->table->org_index;
    for (;;) {
        if (w->gi < w->ng) {
            // The iotlets of a slot are read along their store chain, each
            // record read once for both its major copy and its successor: an
            // iotlet split while the scan runs either was read whole before
            // (its old store keeps every row) or is read as its two halves.
            uint32_t g = w->gstos[0];
            GStore rec{};
            if (!get_gstore(g, rec)) lm_raise(3, ERR_SCAN_NO_STORE, (int)g);
            w->gsto = g;
            w->gstos[0] = rec.next_no;
            w->ng = rec.next_no ? 1 : 0;
            uint16_t node = 0;
            uint32_t sto = 0;
            for (int c = 0; c < 3; c++)
                if (gs_state(rec, c) == COPY_MAJOR) {
                    node = rec.node_ids[c];
                    sto = rec.store_nos[c];
                    break;
                }
            if (!node) lm_raise(3, ERR_SCAN_NO_STORE, (int)g);
            if (node != (uint16_t)my_node_id) {
                // A job reads its own node's iotlets; another node's job
                // reads that node's.
                if (job_store_num >= 0) continue;
                // A serial scan reads it on that node (a program without
                // the cluster pipe refuses).
                if (!rpc_uiot_scan) lm_raise(3, ERR_NO_SUPPORT);
                bool ranged = range_num > 0;
                w->store = nullptr;
                w->gsto = g;
                w->have_page = 0;
                w->pipe = rpc_uiot_scan(work, node, sto, db_id, table_id, lock_flag, w->rec_mark,
                                        ranged ? w->lows[w->range] : nullptr, ranged ? w->highs[w->range] : nullptr);
                w->seek = 0;
                return true;
            }
            bool listed = false;
            for (int32_t i = 0; i < job_store_num; i++)
                if (job_stores[i] == sto) w->met[i] = 1, listed = true;
            // The serving half reads its one iotlet.
            if (serving && !listed) continue;
            w->store = get_store(sto);
            if (!w->store) lm_raise(7, ERR_SCAN_NO_STORE, (int)sto);
            w->gsto = g;
            w->have_page = 0;
            w->next_blk = 0;
            if (w->seek) {
                w->next_blk = iot_start_leaf(w->store, w->lows[w->range], k->key_num);
                w->seek = 0;
            }
            w->blk = -1;
            return true;
        }
        if (range_num > 0 && w->in_slot && ++w->range < w->nranges) {
            // The next range of the slot starts at the iotlet of its start key.
            w->ng = pick_iotlets(k, w->slot, w->lows[w->range], nullptr, w->gstos, 1);
            w->gi = 0;
            w->seek = 1;
            continue;
        }
        w->in_slot = 0;
        if (++w->slot >= w->nslots) {
            // A store of the job's list that no chain led to is no longer
            // a major copy here: its rows would be left out.
            for (int32_t i = 0; i < job_store_num; i++)
                if (!w->met[i]) lm_raise(3, ERR_STORE_MOVED, (int)job_stores[i]);
            return false;
        }
        PartiGroup& pg = k->parti;
        int sub = pg.subparti_num > 0 ? pg.subparti_num : 1;
        if (pg.parti_online && !(pg.parti_online[(w->slot / sub) / 8] & (1u << ((w->slot / sub) % 8)))) continue;
        // The key index is partitioned as its table: a partition clause and
        // the partition key ranges of this pass leave slots out.
        Table* t = w->table;
        if (clip && !(test_parti_name(t, w->slot / sub, clip) && test_subparti_name(t, w->slot % sub, clip))) continue;
        if (t->parti.parti_type && w->parti.num &&
            !test_parti_cond(t, w->parti.low, w->parti.high, w->parti.num, w->slot / sub))
            continue;
        if (sub > 1 && w->subparti.num &&
            !test_subparti_cond(t, w->subparti.low, w->subparti.high, w->subparti.num, w->slot % sub))
            continue;
        if (!w->gstos) w->gstos = (uint32_t*)mc_alloc(curr_mem(), sizeof(uint32_t));
        w->in_slot = 1;
        if (range_num > 0) {
            // The slot's ranges are read from the first (above).
            w->range = -1;
            w->ng = w->gi = 0;
            continue;
        }
        // The first iotlet of the slot (the head of its chain).
        w->ng = pick_iotlets(k, w->slot, nullptr, nullptr, w->gstos, 1);
        w->gi = 0;
    }
}

bool IotScan::begin(char* work) {
    IotWork* w = (IotWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    Index* k = w->table->org_index;
    if (!k || !k->let_tabs) lm_raise(3, ERR_NO_SUPPORT);
    w->nslots = (k->parti.parti_num > 0 ? k->parti.parti_num : 1) *
                (k->parti.subparti_num > 0 ? k->parti.subparti_num : 1);
    w->slot = -1;
    w->ng = w->gi = 0;
    w->store = nullptr;
    w->have_page = 0;
    if (!w->page) w->page = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
    if (!w->seen) w->seen = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)g_blk_size / 8 + 1);
    if (!w->none) w->none = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)g_blk_size / 8 + 1);
    if (!w->order) w->order = iot_image_order(w->table);
    w->rec_mark = serving ? serve_mark : iot_rec_mark();
    w->seek = 0;
    w->in_slot = 0;
    w->range = -1;
    w->nranges = 0;
    if (job_store_num >= 0) {
        if (w->met) mc_free(w->met);
        w->met = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)(job_store_num + 1));
    }
    init_parti_keys(work, w->parti, w->subparti);
    if (range_num > 0) {
        // This pass's bounds (parameters and outer rows may have changed),
        // typed as the key columns, merged into disjoint ascending ranges.
        if (w->lows) mc_free(w->lows);
        if (w->highs) mc_free(w->highs);
        KeyRanges kr = eval_ranges(work, k);
        w->lows = kr.low;
        w->highs = kr.high;
        w->nranges = kr.num;
        if (kr.num == 0) {
            w->h.end_mark = 1;
            return false;
        }
    }
    return true;
}

// Makes the row in img the current row: its columns in table order, its
// ROWID; false when the filter rejects it.
bool IotScan::publish(char* work, int16_t blk, int16_t slot) {
    IotWork* w = (IotWork*)wk(work);
    Table* t = w->table;
    const BRow* r = (const BRow*)var_data(&w->img);
    int n = t->field_num;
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
    th->cur_row_ver = brow_writer(r);
    th->cur_rowpos = (int64_t)((uint64_t)w->gsto << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot);
    th->cur_rec_id = brow_rec_id(r);
    if (filter && !cond_true(filter, work)) {
        th->cur_rec_id = 0;
        return false;
    }
    return true;
}

bool IotScan::next(char* work) {
    IotWork* w = (IotWork*)wk(work);
    if (w->h.end_mark) return false;
    check_cancel(work);
    Thd* th = curr_thd();
    for (;;) {
        if (w->pipe) {
            // A row of the iotlet read on its major copy's node: its image,
            // then its block and slot there; u16 0 ends the iotlet.
            uint16_t len = 0;
            rpc_read(w->pipe, &len, 2);
            if (!len) {
                RpcPipe* p = w->pipe;
                w->pipe = nullptr;
                w->next_blk = -1;
                rpc_stop(p);
                continue;
            }
            if (len < IOT_MIN_ROW_LEN || len > IOT_MAX_ROW) lm_raise(3, ERR_DATA_FORMAT);
            char* d = var_reserve(&w->img, len);
            rpc_read(w->pipe, d, len);
            w->img.len = len;
            w->img.value.ptr = d;
            w->img.flags = (uint8_t)((w->img.flags & ~VAR_DESC) | VAR_NOT_NULL | VAR_OUT_LINE);
            int16_t at[2] = {0, 0};
            rpc_read(w->pipe, at, 4);
            if (!brow_sane((const BRow*)d, len) || brow_len((const BRow*)d) != len || brow_is_min((const BRow*)d))
                lm_raise(3, ERR_DATA_FORMAT);
            if (!publish(work, at[0], at[1])) continue;
            eval_targets(work);
            th->cur_rec_id = 0;
            w->h.row_cnt++;
            return true;
        }
        if (!w->have_page) {
            if (!w->store || w->next_blk < 0 || (w->blk >= 0 && w->next_blk < 1)) {
                if (!next_store(work)) {
                    w->h.end_mark = 1;
                    for (int i = 0; i < target_num; i++) ResetVar(&w->h.cells[i]);
                    return false;
                }
                if (w->pipe) continue;
                if (w->store->hot_blk_no < 0) {
                    w->next_blk = -1;
                    continue;
                }
            }
            int16_t b = w->next_blk;
            if (b < 0 || b > w->store->hot_blk_no) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store->store_no, (int)b);
            Buffer* buf = lock_space_buff(w->store->space_id, w->store->chunk_no * iot_blocks() + b, LOCK_S, 0);
            if (!buf) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store->store_no, (int)b);
            Block* blk = (Block*)buf->frame;
            if ((blk->blk_kind & 0x7F) != IOT_LEAF) {
                unlock_buff(buf, 1, false);
                lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store->store_no, (int)b);
            }
            memcpy(w->page, buf->frame, (size_t)g_blk_size);
            // Which rows of the copy can be trusted is judged under the
            // latch; the others are judged on the live leaf when reached.
            iot_judge_copy(w->store, (Block*)w->page, w->seen, w->none);
            unlock_buff(buf, 2, false);
            w->blk = b;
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
        if (range_num > 0) {
            if (key_cmp_brow(w->lows[w->range], r) > 0) continue;  // below the start key
            if (key_cmp_brow(w->highs[w->range], r) < 0) {
                // Past the end key: the range is done, its chain too.
                w->have_page = 0;
                w->next_blk = -1;
                w->ng = 0;
                continue;
            }
        }
        int len = brow_len(r);
        int tl = blk_tup_len(b, w->row);
        if (len > tl || !brow_sane(r, len)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)w->store->store_no, (int)w->blk);
        uint64_t rec_id = brow_rec_id(r);
        // A row stored after the pass began (a row this statement moved to
        // a new key takes a new record id) is not read: the statement never
        // meets its own moved rows again.
        if (iot_rec_after(rec_id, w->rec_mark)) continue;
        // Another transaction's insert, running at the copy: nothing to see
        // while it still runs; once it has committed (the new half of a key
        // it moved, say, whose old half is now gone) it is judged live.
        if ((w->none[w->row / 8] & (1u << (w->row % 8))) && !tid_visible(brow_writer(r))) continue;
        if (w->seen[w->row / 8] & (1u << (w->row % 8))) {
            if (brow_deleted(r)) continue;
            SetData(&w->img, r, (uint32_t)len);
        } else if (!read_live_iot_row(w->table, w->slot, w->store, w->blk, (int16_t)w->row, r, rec_id, &w->img)) {
            continue;
        }
        if (!publish(work, w->blk, (int16_t)w->row)) continue;
        if (lock_flag) {
            // The row is locked, then read again as it stands: a change
            // committed while this scan waited is what the statement sees,
            // also through the sub-links its conditions ask.
            // The row is locked where it lives now: a split since the copy
            // moved it out of this store.
            ROWID at{{(uint64_t)w->store->gsto_no << 32 | (uint64_t)(uint16_t)w->blk << 16 | (uint16_t)w->row,
                      rec_id}};
            int st = lock_iot_table_row(w->table, at);
            if (st == 1 ||
                (!(w->seen[w->row / 8] & (1u << (w->row % 8))) && !(curr_trans() && brow_writer(r) == curr_trans()->l_tid)))
                sublinks_stale();  // waited, or read as another writer's older version: it may have ended since
            if (st < 0) continue;
            load_iot_row(w->table, at, &w->img, false);
            if (var_is_null(&w->img) || brow_deleted((const BRow*)var_data(&w->img))) continue;
            if (!publish(work, w->blk, (int16_t)w->row)) continue;
        }
        eval_targets(work);
        th->cur_rec_id = 0;
        w->h.row_cnt++;
        return true;
    }
}

void IotScan::stop(char* work) {
    IotWork* w = (IotWork*)wk(work);
    if (w->pipe) {
        // Stopped before the iotlet's end: the serving scan ends too.
        RpcPipe* p = w->pipe;
        w->pipe = nullptr;
        rpc_abort(p);
    }
    w->have_page = 0;
    w->store = nullptr;
    curr_thd()->cur_srow = nullptr;
    curr_thd()->cur_rec_id = 0;
}

void IotScan::clean(char* work) {
    IotWork* w = (IotWork*)wk(work);
    if (w->pipe) {
        RpcPipe* p = w->pipe;
        w->pipe = nullptr;
        rpc_abort(p);
    }
    ReleaseVar(&w->img);
    ReleaseVar(&w->srow);
    if (w->page) mc_free(w->page);
    if (w->seen) mc_free(w->seen);
    if (w->none) mc_free(w->none);
    w->seen = w->none = nullptr;
    if (w->gstos) mc_free(w->gstos);
    if (w->order) mc_free(w->order);
    if (w->lows) mc_free(w->lows);
    if (w->highs) mc_free(w->highs);
    w->lows = w->highs = nullptr;
    if (w->met) mc_free(w->met);
    w->met = nullptr;
    w->page = nullptr;
    w->gstos = nullptr;
    w->order = nullptr;
    free_cells(work);
    w->table = nullptr;
}
