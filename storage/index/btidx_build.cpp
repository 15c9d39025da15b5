// The B-tree index build entry (row by row through the ordinary index
// insert) and the merge of an online creation's change log.
//
// Row by row serves every table on one node: the parallel builds of the
// cluster take over above 2^20 rows once they exist. Every row of the index
// source scan goes through insert_btidx with the unique check, so a
// duplicate stops the build with 13001.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/isrc_scan.h"
#include "storage/index/btidx.h"
#include "storage/row.h"
#include "types/core/lmvar.h"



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

void build_btree_index(Index* ix, Table* t, bool online, int degree, int producers) {
    if (degree <= 0) degree = max_parallel;
    if (producers <= 0) producers = para_eje_seqscan_num;
    // The parallel builds belong to the cluster layer; until they exist the
    // row-by-row build serves every table.
    build_row_by_row(ix, t, -1, build_pause_us(online), insert_checked, nullptr);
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
