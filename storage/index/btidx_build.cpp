// The B-tree index build entry (row by row through the ordinary index
// insert) and the merge of an online creation's change log.
//
// Row by row (every row of the index source scan through insert_btidx with
// the unique check, so a duplicate stops the build with 13001) serves
// temporary tables and, on one node, tables below 2^20 rows; the others are
// built by partitions: sorted streams of leaf rows made where the stores
// live (for global partitions routed and sorted there first into files per
// index partition), merged and loaded into fresh lets (BtSlotLoad,
// bt_store_irows here; the jobs in cluster/jobs/ibuild_ej.cpp).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <unistd.h>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/isrc_scan.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"



namespace {

// Test hook of the online build: microseconds slept every 100 rows of the
// bulk build (LM_TEST_INDEX_BUILD_PAUSE_US; unset in service), so that
// writers meet the scan.
int32_t build_pause_us(bool online) {
    const char* p = online ? getenv("LM_TEST_INDEX_BUILD_PAUSE_US") : nullptr;
    return p ? atoi(p) : 0;
}

// Points a record cell at a scan cell's value (the record owns nothing).
void share_cell(LMVar* dst, const LMVar* src) {
    *dst = *src;
    dst->buf = nullptr;
    dst->buf_size = 0;
    dst->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}

void clear_record(Record* r) { memset(rec_cells(r), 0, sizeof(LMVar) * (size_t)r->col_num); }

// A scan built with its own work area: the thread's counter is saved, set
// to 0 for the construction and restored on every path.
template <class S, class... A>
S* build_scan(char*& work, A... args) {
    Thd* t = curr_thd();
    int32_t saved = t->work_area_size;
    t->work_area_size = 0;
    S* s;
    try {
        s = new (mc_alloc0(curr_mem(), sizeof(S))) S(args...);
    } catch (...) {
        t->work_area_size = saved;
        throw;
    }
    work = (char*)mc_alloc0(curr_mem(), (uint32_t)(t->work_area_size + 32));
    t->work_area_size = saved;
    return s;
}

// Runs a scan to its end, calling fn with its cells for every row; the scan
// is stopped, cleaned and freed on every path.
template <class S, class F>
void run_scan(S* scan, char* work, F fn) {
    try {
        scan->init(work);
        if (scan->begin(work))
            while (scan->next(work)) fn(scan->wk(work)->cells);
        scan->stop(work);
    } catch (...) {
        scan->stop(work);
        scan->clean(work);
        scan->~S();
        mc_free(scan);
        mc_free(work);
        throw;
    }
    scan->clean(work);
    scan->~S();
    mc_free(scan);
    mc_free(work);
}

// Every row of the table, or of partition parti alone (>= 0), into the
// index.
void build_row_by_row(Index* ix, Table* t, int32_t parti, int32_t pause_us,
                      void (*ins)(Index*, Record*, long long, void*), void* arg) {
    Record* rec = make_record(curr_mem(), t->field_num);
    char* work = nullptr;
    ISrcScan* scan = build_scan<ISrcScan>(work, t, ix, parti);
    scan->one_parti = parti >= 0;
    // The columns the key entries read, each at its first occurrence.
    int cols[256];
    int ncols = 0;
    for (int j = 0; j < ix->key_num; j++) {
        IndexKeyPart& k = ix->keys[j];
        auto take = [&](int c) {
            for (int i = 0; i < ncols; i++)
                if (cols[i] == c) return;
            if (ncols < 256) cols[ncols++] = c;
        };
        if (k.expr || k.eval)
            for (int r = 0; r < k.ref_num && r < 8; r++) take(k.ref_cols[r]);
        else
            take(k.col_no);
    }
    // In the scan's order: a global index's own partition keys follow.
    if (!ix->is_local) {
        auto take = [&](int c) {
            for (int i = 0; i < ncols; i++)
                if (cols[i] == c) return;
            if (ncols < 256) cols[ncols++] = c;
        };
        for (int i = 0; i < ix->parti.parti_key_num; i++) take(ix->parti.parti_keys[i]);
        for (int i = 0; ix->parti.subparti_type && i < ix->parti.subparti_key_num; i++)
            take(ix->parti.subparti_keys[i]);
    }
    auto put = [&](int c, const LMVar* v) {
        if (c >= 0 && c < rec->col_num) share_cell(&rec_cells(rec)[c], v);
    };
    long built = 0;
    try {
        run_scan(scan, work, [&](LMVar* cells) {
            clear_record(rec);
            int at = 1;
            for (int i = 0; i < t->parti.parti_key_num; i++) put(t->parti.parti_keys[i], &cells[at++]);
            for (int i = 0; i < t->parti.subparti_key_num; i++) put(t->parti.subparti_keys[i], &cells[at++]);
            for (int i = 0; i < ncols; i++) put(cols[i], &cells[at++]);
            ins(ix, rec, (long long)cells[0].value.i8, arg);
            if (pause_us > 0 && ++built % 100 == 0) usleep((useconds_t)pause_us);
        });
    } catch (...) {
        clear_record(rec);
        mc_free(rec);
        throw;
    }
    clear_record(rec);
    mc_free(rec);
}

void insert_checked(Index* ix, Record* rec, long long pos, void*) { insert_btidx(ix, rec, pos, true); }
void insert_through(Index* ix, Record* rec, long long pos, void* fn) {
    ((void (*)(Index*, Record*, long long))fn)(ix, rec, pos);
}

}  // namespace

void build_idx_row_by_row(Index* ix, Table* t, void (*ins)(Index*, Record*, long long)) {
    build_row_by_row(ix, t, -1, 0, insert_through, (void*)ins);
}

namespace {

bool index_partitioned(const Index* ix) { return ix->parti.parti_type != 0 && ix->parti.parti_num > 1; }

// A partition key column the preparing nodes can route by: a column of
// the table whose type is the built-in type of its number (the simple
// index carries type numbers; a column of another type, or of a type
// comparing otherwise, could route differently there).
bool routable_col(const Table* t, int32_t c) {
    if (c < 0 || c >= t->field_num || !t->fields[c].type) return false;
    const TType* ty = t->fields[c].type;
    int32_t id = (int32_t)ty->type_id;
    if (id < 2 || id > 79) return false;
    const TType* sys = get_sys_type(id);
    return sys && sys->cmp == ty->cmp;
}

// An index with global partitions whose rows the preparing nodes can
// route (ibuild_prep.h): a B-tree, bitmap or full-text index, partition
// keys of routable columns, bounds loaded for a range or list group.
bool gparti_fits(const Index* ix, const Table* t) {
    const PartiGroup& g = ix->parti;
    bool kind = ix->index_type == IDX_BTREE || ix->index_type == IDX_BITMAP || ix->index_type == IDX_FULLTEXT;
    if (!kind || !ix->let_tabs || g.parti_key_num < 1 || g.parti_key_num > 32) return false;
    if (g.parti_type < 1 || g.parti_type > 3 || (g.parti_type != 3 && !g.parti_vals)) return false;
    for (int i = 0; i < g.parti_key_num; i++)
        if (!routable_col(t, g.parti_keys[i])) return false;
    if (g.subparti_type) {
        if (g.subparti_key_num < 1 || g.subparti_key_num > 32 || (g.subparti_type != 3 && !g.subparti_vals))
            return false;
        for (int i = 0; i < g.subparti_key_num; i++)
            if (!routable_col(t, g.subparti_keys[i])) return false;
    }
    return true;
}

// Whether the partition build can make this index's rows: every key a
// column (an expression key is computed over the record, as the row-by-row
// build does), an unpartitioned or local index, or a global one the
// preparing nodes can route, not online (writers then insert into the lets
// the build is loading), not a system table (its catalogue readers take no
// lock; they see the index only once it is whole, row by row).
bool parallel_form_fits(const Index* ix, const Table* t, bool online) {
    if (online || t->temp_type != TEMP_NONE || t->head.is_sys || ix->key_num < 1 || ix->key_num > 64) return false;
    for (int j = 0; j < ix->key_num; j++) {
        const IndexKeyPart& k = ix->keys[j];
        if (k.expr || k.eval || k.col_no < 0 || k.col_no >= t->field_num) return false;
    }
    return !index_partitioned(ix) || ix->is_local || gparti_fits(ix, t);
}

bool many_nodes() { return &clu_node_num && clu_node_num > 1; }

}  // namespace

bool partition_build_chosen(Index* ix, Table* t, bool online, int degree) {
    // A degree asked for by the statement (PARALLEL, PARALLEL n with n > 1)
    // takes the partition build whatever the table's size.
    bool asked = degree == -1 || degree > 1;
    if (!parallel_form_fits(ix, t, online)) return false;
    if (many_nodes()) return true;
    if (asked) return true;
    int64_t (*count)(Table*, bool, bool) = get_table_row_num;
    int64_t rows = count ? count(t, false, false) : 0;
    return rows > 1048575;
}

void build_by_partitions(Index* ix, Table* t, int degree, int producers) {
    if (producers <= 0) producers = para_eje_seqscan_num;
    if (!bt_parallel_build) lm_raise(3, ERR_NO_SUPPORT);
    int32_t slots = index_partitioned(ix)
                        ? ix->parti.parti_num * (ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1)
                        : 1;
    // PARALLEL alone (-1): every processing element.
    int32_t want = degree == -1 ? -1 : degree > 0 ? degree : max_parallel;
    if (slots > 1 && !ix->is_local) {
        // Global partitions: every node routes and sorts its rows first.
        if (!bt_schedule_gparti) lm_raise(3, ERR_NO_SUPPORT);
        bt_schedule_gparti(ix, t, want, producers);
        return;
    }
    if (slots > 1 && (want > 1 || want == -1) && ix->is_local) {
        if (!bt_schedule_slots) lm_raise(3, ERR_NO_SUPPORT);
        bt_schedule_slots(ix, t, want, producers);
        return;
    }
    for (int32_t z = 0; z < slots; z++) bt_parallel_build(ix, t, z, producers);
}

void build_btree_index(Index* ix, Table* t, bool online, int degree, int producers) {
    if (!partition_build_chosen(ix, t, online, degree)) {
        build_row_by_row(ix, t, -1, build_pause_us(online), insert_checked, nullptr);
        return;
    }
    build_by_partitions(ix, t, degree, producers);
}

// ---- the partition build's halves ----

void store_visible_rows(uint32_t store_no, Eval** tg, int n, const std::function<void(LMVar*)>& each) {
    char* work = nullptr;
    UISrcScan* scan = build_scan<UISrcScan>(work, tg, n, (Eval*)nullptr);
    try {
        scan->init(work);
        scan->set_store(work, (uint16_t)my_node_id, store_no);
        if (scan->begin(work))
            while (scan->next(work)) each(scan->wk(work)->cells);
        scan->stop(work);
    } catch (...) {
        scan->stop(work);
        scan->clean(work);
        scan->~UISrcScan();
        mc_free(scan);
        mc_free(work);
        throw;
    }
    scan->clean(work);
    scan->~UISrcScan();
    mc_free(scan);
    mc_free(work);
}

void bt_store_irows(uint32_t store_no, int32_t n, const int32_t* cols, const int32_t* col_types, bool bitmap,
                    void (*fn)(void*, BtLRow*, int), void* arg) {
    if (n < 1 || n > 64) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    MemCtx* m = curr_mem();
    Eval** tg = (Eval**)mc_alloc0(m, (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    tg[0] = make_field_val_col(m, PSEUDO_ROWPOS, TYPE_I8);
    for (int j = 0; j < n; j++) tg[j + 1] = make_field_val_col(m, cols[j], (TypeID)col_types[j]);
    const char* data[64];
    int lens[64];
    BtLRow* row = nullptr;
    try {
        store_visible_rows(store_no, tg, n + 1, [&](LMVar* cells) {
            for (int j = 0; j < n; j++) {
                const LMVar* v = &cells[j + 1];
                data[j] = var_is_null(v) ? nullptr : var_data(v);
                lens[j] = var_is_null(v) ? 0 : (int)v->len;
            }
            // A bitmap index leaves out a row whose first key is NULL.
            if (bitmap && !data[0]) return;
            row = (BtLRow*)let_lay_out(bitmap ? bmp_form : bt_form, bitmap ? 1024 : def_index_row_length, n, data,
                                       lens, (long long)cells[0].value.i8, m);
            int16_t len;
            memcpy(&len, (char*)row + (bitmap ? 16 : 8), 2);
            fn(arg, row, len < 0 ? -len : len);
            mc_free(row);
            row = nullptr;
        });
    } catch (...) {
        if (row) mc_free(row);
        mc_free(tg);
        throw;
    }
    mc_free(tg);
}

struct BtSlotLoad::Impl {
    Index* ix = nullptr;
    int32_t slot = 0;
    int n = 0;
    uint32_t head = 0;
    bool open = false;
    LetSink sink;  // the let being written, here or through the build pipe
    int64_t sent = 0;
    char* prev = nullptr;  // the last row of a unique index
    bool have_prev = false;

    void send(const void* row, int len) {
        sink.put(row, len);
        sent += len + 4;
    }
    GStore g{};
    Btlet* let = nullptr;  // the record of an appended let, announced at its close

    void open_let(bool first, const BtLRow* row) {
        g = GStore{};
        if (first) {
            if (!reget_gstore(head, g)) lm_raise(3, ERR_STORE_SWITCHING);
        } else {
            uint32_t tail = get_tail_gstore(head, nullptr);
            if (!tail || !append_gstore(head, tail, &g)) lm_raise(3, ERR_STORE_SWITCHING);
        }
        sink.open(bt_form, g, n);
        open = true;
        sent = 0;
        // An appended let's low key is its first row.
        if (!first) let = make_btlet((BtLRow*)row, g.gsto_no, n);
        if (first) {
            // The first let begins with the minimum row: every key is above it.
            char min[BT_MIN_ROW_LEN] = {};
            memset(min, 0xFF, 8);
            int16_t l = BT_MIN_ROW_LEN;
            memcpy(min + 8, &l, 2);
            send(min, BT_MIN_ROW_LEN);
        }
    }
    void close_let() {
        open = false;
        sink.close();
        if (let) announce();
    }
    // An appended let reaches the let tables of every node that has the
    // index open (a rebuilt index: REINDEX, a restore) through the master
    // of its group, as a split's new let does; for an index that only this
    // statement knows nothing changes elsewhere.
    void announce() {
        Btlet* l = let;
        let = nullptr;
        try {
            uint16_t master = let_master_node(g.gsto_no);
            if (master == (uint16_t)my_node_id || master == 0) {
                sys_append_btlet(ix->db_id, ix->table_id, ix->index_id, slot, head, l);
            } else {
                if (!rfc_sys_append_btlet) lm_raise(3, ERR_NO_SUPPORT);
                rfc_sys_append_btlet(master, ix->db_id, ix->table_id, ix->index_id, slot, head, l);
            }
        } catch (...) {
            mc_free(l);
            throw;
        }
        mc_free(l);
    }
};

BtSlotLoad::BtSlotLoad() : impl(new Impl) {}
BtSlotLoad::~BtSlotLoad() {
    if (!impl) return;
    abort();
    if (impl->prev) mc_free(impl->prev);
    delete impl;
}

void BtSlotLoad::begin(Index* ix, int32_t slot) {
    if (!ix->let_tabs || slot < 0 || !ix->let_tabs[slot].head_gsto) lm_raise(3, ERR_STORE_SWITCHING);
    impl->ix = ix;
    impl->slot = slot;
    impl->n = ix->key_num;
    impl->head = ix->let_tabs[slot].head_gsto;
}

namespace {
bool row_has_null(const BtLRow* r, int n) {
    for (int j = 0; j < n; j++) {
        int16_t off;
        memcpy(&off, (const char*)r + 10 + 2 * j, 2);
        if (off <= 0) return true;
    }
    return false;
}
}  // namespace

void BtSlotLoad::put(const BtLRow* row) {
    Impl& m = *impl;
    int16_t l;
    memcpy(&l, (const char*)row + 8, 2);
    int len = l < 0 ? -l : l;
    if (m.ix->is_unique || m.ix->is_primary) {
        if (m.have_prev && !row_has_null(row, m.n) &&
            bt_cmp_lrows((const BtLRow*)m.prev, row, m.ix->key_types, m.n) == 0)
            lm_raise(3, ERR_DUP_VAL_ON_INDEX);
        if (!m.prev) m.prev = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size);
        if (len <= g_blk_size) {
            memcpy(m.prev, row, (size_t)len);
            m.have_prev = true;
        }
    }
    if (m.open && m.sent >= 3 * g_chunk_size / 5) m.close_let();
    if (!m.open) {
        m.open_let(loaded == 0, row);
        lets++;
    }
    m.send(row, len);
    loaded++;
}

void BtSlotLoad::finish() {
    Impl& m = *impl;
    if (m.open) m.close_let();
    if (!loaded) return;
    // The let table of the slot is read again from the chain just loaded.
    free_idx_lets(m.ix, m.slot);
    if (!open_btidx_parti(m.ix, m.slot, m.head)) lm_raise(3, ERR_STORE_SWITCHING);
}

void BtSlotLoad::abort() {
    Impl& m = *impl;
    if (!m.open) return;
    m.open = false;
    m.sink.abort();
    if (m.let) mc_free(m.let);
    m.let = nullptr;
}

void build_btidx_lparti(Index* ix, Table* t, int32_t parti, bool online) {
    // A local index's partition p holds the rows of the table's partition p.
    if (!ix->is_local || parti < 0 || parti >= t->parti.parti_num) lm_raise(3, ERR_NO_SUPPORT);
    build_row_by_row(ix, t, parti, build_pause_us(online), insert_checked, nullptr);
}

void merge_btree_index(Index* ix, Table* log, Table* t) {
    try {
        Record* rec = make_record(curr_mem(), t->field_num);
        int n = log->field_num;
        Eval** targets = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n ? n : 1)));
        for (int i = 0; i < n; i++)
            targets[i] =
                make_field_val_col(curr_mem(), i, log->fields[i].type ? log->fields[i].type->type_id : TYPE_NONE);
        char* work = nullptr;
        SeqScan* scan =
            build_scan<SeqScan>(work, curr_mem(), log, targets, n, (Eval*)nullptr, (Eval*)nullptr, false, false);
        auto put = [&](int c, const LMVar* v) {
            if (c >= 0 && c < rec->col_num) share_cell(&rec_cells(rec)[c], v);
        };
        try {
            run_scan(scan, work, [&](LMVar* cells) {
                if (n < 4 || var_is_null(&cells[2]) || var_is_null(&cells[3])) return;
                int op = (uint8_t)var_data(&cells[2])[0];
                long long pos = cells[3].value.i8;
                clear_record(rec);
                // The log's layout (make_onlinelog_rec): the index's own
                // partition keys, which are the table's for a local index
                // and none or its own columns for a global one.
                int at = 4;
                for (int i = 0; i < ix->parti.parti_key_num && at < n; i++) put(ix->parti.parti_keys[i], &cells[at++]);
                for (int i = 0; i < ix->parti.subparti_key_num && at < n; i++)
                    put(ix->parti.subparti_keys[i], &cells[at++]);
                for (int j = 0; j < ix->key_num && at < n; j++) put(ix->keys[j].col_no, &cells[at++]);
                // The bulk build may already hold the entry of a logged
                // insert (its scan met the committed row), and a row's later
                // record may restore a key an earlier one removed: each
                // record leaves exactly its own outcome, at once.
                if (op == 1) {
                    delete_btidx_immediate(ix, rec, pos);
                    insert_btidx(ix, rec, pos, false);
                } else if (op == 0) {
                    delete_btidx_immediate(ix, rec, pos);
                }
            });
        } catch (...) {
            clear_record(rec);
            throw;
        }
        clear_record(rec);
        mc_free(rec);
        mc_free(targets);
    } catch (LMEx&) {
        lm_raise(3, ERR_IDX_12022);
    }
}
