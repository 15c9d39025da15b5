// IMPORT [APPEND | REPLACE] TABLE t [(columns)] FROM query: the rows of a
// query copied into an existing table.
//
// The query is analysed and planned here, one computed value per target
// column (cast to the column's type; a column without a target takes its
// default). With REPLACE (append mode 2) on a heap table that is not
// extended by partition, has no key or check each row must pass, and whose
// LOB columns (if any) have no store elsewhere, the table is emptied and
// the rows go through the batch inserter with the index list detached,
// its full batches stored by tasks while the query makes the next rows
// (TableImport1::store_beside); the indexes are built again afterwards.
// Otherwise every row goes through the heap insert with its index entries.
//
// Invariants:
//  1. Mapping errors (112, 220, 90), a query that reads the target (135)
//     and the table checks end the statement before any row is written.
//  2. The index list is back on the descriptor on every exit; after a
//     failed bulk copy the indexes are built again over the rows the table
//     then holds (the bulk rows carry no undo and stay), so no index misses
//     a row.
//  3. The query's tables are read under the session's own rights: the
//     statement's SELECT part is checked as any query is.
//  4. Every stored row passed every check an INSERT makes: a table with a
//     unique or foreign key or a check takes its rows one command each
//     (never the batch inserter, which meets keys only when the indexes
//     are built again); a row that fails is rolled back, named to the
//     client ("row N refused: ...", N its place in the query's rows) and
//     left out, the others stored, and the client is told both counts.
//  5. In a cluster the rows of a heap table without LOB columns or change
//     capture go through the statement batch inserter (those for a major
//     copy on another node many to a call, index entries let by let), a
//     thousand rows to a command (bulk::load_batch_add): a row failing a
//     check before anything of it is written is refused at once; one that
//     fails later (a unique key at the flush) rolls its command back, is
//     refused, and the command's other rows are queued again (when no one
//     row failed, each is stored in a command of its own as invariant 4
//     stores it), so the refused rows are exactly those of invariant 4.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "backup/bulk_load.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "backup/backup.h"
#include "backup/import_int.h"
#include "backup/restore.h"
#include "backup/stream_int.h"
#include "backup/table_import.h"
#include "catalog/auth.h"
#include "catalog/col_stats.h"
#include "catalog/cons_check.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/ddl_truncate.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec_change.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/rewrite.h"
#include "storage/ext.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/checkpoint.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_SYS_TABLE = 402,  // 不能更改系统表%s
    ERR_BAD_KIND = 410,   // 不能更改文件表或虚拟表或函数表
    RIGHT_IMPORT = 42,
};
// The session's identity modes (DEFAULT_IDENTITY_MODE, NULL_AS_AUTO_INCREMENT,
// ZERO_AS_AUTO_INCREMENT).
enum { IDENT_DEFAULT = 0, IDENT_NULL_AUTO = 1, IDENT_ZERO_AUTO = 2 };

bool query_reads(Query* q, Table* t);

bool reads_target(Relation* r, Table* t) {
    if (!r) return false;
    switch ((int32_t)r->tag) {
    case T_RTable: return r->db_id == t->head.db_id && r->obj_id == t->head.obj_id;
    case T_RSubQry: return query_reads(r->subq, t);
    case T_RWithRef: return reads_target((Relation*)r->object, t);
    case T_RSubJoin:
    case T_RSetOp: return reads_target(r->left, t) || reads_target(r->right, t);
    default: return false;
    }
}

// Whether the query reads the table anywhere: its FROM items, set
// operation branches, derived tables and sub-queries. Filling a table from
// itself would meet the rows being stored (or none, after REPLACE emptied
// it).
bool query_reads(Query* q, Table* t) {
    if (!q) return false;
    if (reads_target(q->setop, t)) return true;
    for (List* l = q->from; l; l = l->next)
        if (reads_target((Relation*)l->datum.ptr, t)) return true;
    for (List* l = q->sublinks; l; l = l->next)
        if (query_reads(((ExprSubLink*)l->datum.ptr)->subq, t)) return true;
    for (List* l = q->pulled_sublinks; l; l = l->next)
        if (query_reads(((ExprSubLink*)l->datum.ptr)->subq, t)) return true;
    return false;
}

// The analysed and planned copy: the root operator, one value per column
// (null: the column's default) and the work area the plan needs.
struct Copy {
    Scan* root;
    Eval** evals;
    int32_t work_size;
};

Copy plan_copy(MemCtx* mem, Table* t, List* names, SelectStmt* raw) {
    Thd* thd = curr_thd();
    int32_t saved = thd->work_area_size;
    Copy c{};
    try {
        Query* q = raw->op ? parse_setop(nullptr, raw, PREPARE_DIRECT, nullptr)
                           : parse_select(nullptr, raw, PREPARE_DIRECT, nullptr);
        pullup_subqry(q, 1);
        pullup_sublinks(q);
        // Invariant 1: a query that reads the table it fills is refused.
        if (query_reads(q, t)) lm_raise(3, ERR_TARG_SRC, t->head.name);
        // Invariant 3.
        check_access_auth(q);
        int32_t n = t->field_num;
        c.evals = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)(n > 0 ? n : 1)));
        Expr** mapped = (Expr**)mc_alloc0(mem, (uint32_t)(sizeof(Expr*) * (size_t)(n > 0 ? n : 1)));
        List* target = q->targets;
        if (names) {
            // Surplus targets are left out.
            for (List* l = names; l; l = l->next, target = target->next) {
                const char* name = ((Ident*)l->datum.ptr)->name;
                if (!target) lm_raise(3, ERR_VAL_NUM);
                int32_t no = get_field_no(t, name);
                if (no < 0 || no >= n || t->fields[no].deleted) lm_raise(3, ERR_FIELD_NO_EXIST, name);
                if (!target->datum.ptr) lm_raise(3, ERR_PARSE);
                mapped[no] = (Expr*)target->datum.ptr;
            }
        } else {
            // The columns an INSERT without a column list fills.
            int32_t fill = 0;
            for (int32_t i = 0; i < n; i++) fill += !t->fields[i].deleted && !t->fields[i].is_label;
            if (fill != length(q->targets)) lm_raise(3, ERR_VAL_NUM);
            for (int32_t i = 0; i < n; i++) {
                if (t->fields[i].deleted || t->fields[i].is_label) continue;
                if (!target->datum.ptr) lm_raise(3, ERR_PARSE);
                mapped[i] = (Expr*)target->datum.ptr;
                target = target->next;
            }
        }
        thd->work_area_size = 0;
        c.root = path_and_plan(mem, q, false);
        for (int32_t i = 0; i < n; i++)
            if (mapped[i]) {
                Field& f = t->fields[i];
                try {
                    c.evals[i] = plan_expr(mem, cast_expr(mapped[i], f.type, f.scale));
                } catch (const LMEx& x) {
                    chg::column_value_error(x, t, i);
                }
            }
        c.work_size = thd->work_area_size;
    } catch (...) {
        thd->work_area_size = saved;
        throw;
    }
    thd->work_area_size = saved;
    return c;
}

bool is_zero(const LMVar* v) { return !var_is_null(v) && v->value.u8 == 0; }

// The session's identity mode: a NULL serial value, in mode 2 also a zero,
// draws the column's next value.
bool identity_replaces(DBC* dbc, const Field& f, const LMVar* v) {
    int32_t mode = dbc ? dbc->identity_mode : IDENT_DEFAULT;
    if (mode <= IDENT_DEFAULT || !f.is_serial) return false;
    return var_is_null(v) || (mode == IDENT_ZERO_AUTO && is_zero(v));
}

void new_transaction() {
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
}

// The row refused (the thread's error), named to the client by its place
// in the query's rows.
void tell_refused(int64_t row_no) {
    ErrSlot err;
    char msg[ERR_TEXT_MAX + 64];
    snprintf(msg, sizeof msg, get_xmsg("row %ld refused: %s", false), (long)row_no, err.text);
    clear_thd_error();
    backup_send_info(msg);
}

// Invariant 4: the row stored in a command of its own, as an INSERT stores
// it; a row an entry refuses (level 3 or below) is rolled back, named to
// the client by its place in the query's rows, and left out. False then.
bool insert_or_refuse(Table* t, Record* rec, bool lob_store, int64_t row_no) {
    TransCtl* ctl = curr_trans();
    uint32_t cid = ctl ? ctl->curr_cid : 0;
    try {
        bulk::insert_checked(t, rec, lob_store);
    } catch (LMEx1&) {
        bulk::undo_row_command(ctl, cid);
        tell_refused(row_no);
        return false;
    }
    bulk::end_row_command(ctl);
    return true;
}

// Invariant 5: a refused batched row named by its place (its tag).
void tell_refused_tag(void*, const char* tag, int32_t len) {
    int64_t row_no = 0;
    if (len == (int32_t)sizeof row_no) memcpy(&row_no, tag, sizeof row_no);
    tell_refused(row_no);
}

}  // namespace

int64_t import_table_from_select(const char* name, int32_t append_mode, List* columns, SelectStmt* query,
                                 bool lob_store) {
    Thd* thd = curr_thd();
    if (thd->trig_depth) lm_raise(3, ERR_TRIG_NO_DDL);
    if (!enable_stream_import) lm_raise(3, ERR_NO_SUPPORT);
    DBC* dbc = thd->dbc;
    reg_sys_trace("LOAD_DATA", "Load by : %s", dbc ? dbc->user_name : "");
    Table* t = open_table(thd->db_id, name, append_mode == 2 ? LOCK_X : LOCK_IX, ddl_timeout);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    if (t->dropped) lm_raise(3, ERR_RECYCLE_DDL);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, name);
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_BAD_KIND);

    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    bulk::RunMem run_guard{thd, run, caller};
    thd->curr_mem = run;

    Copy c = plan_copy(run, t, columns, query);
    if (append_mode == 2) truncate_table(t, false);
    // A table with LOB columns and a store with a copy on another node takes
    // the rows through the heap insert (TableImport1::needs_ordinary_inserts).
    // So does a table whose keys or checks each row must pass (invariant 4).
    bool bulk = append_mode == 2 && t->org_kind == ORG_HEAP && !t->auto_parti_type &&
                !TableImport1::needs_ordinary_inserts(t) && !bulk::checks_each_row(t);
    int32_t n = t->field_num;
    char* work = (char*)mc_alloc0(run, (uint32_t)(c.work_size + 8));
    Record* rec = make_record(run, n);
    LMVar* cells = rec_cells(rec);
    LMVar scratch{};
    struct Detached {
        Table* t;
        List* saved;
        ~Detached() { t->indexes = saved; }
    } detached{t, t->indexes};
    TableImport1* imp = nullptr;
    int64_t rows = 0, seen = 0, refused = 0;
    // Invariant 5.
    bulk::LoadBatch* batch = bulk ? nullptr : bulk::load_batch_open(t, tell_refused_tag, nullptr);
    bool root_done = false;
    try {
        if (bulk) {
            t->indexes = nullptr;
            imp = new (mc_alloc0(run, sizeof(TableImport1))) TableImport1(t);
            // Full batches are stored by tasks while the query makes the
            // next rows.
            imp->store_beside();
        }
        c.root->init(work);
        if (c.root->begin(work))
            while (c.root->next(work)) {
                for (int32_t i = 0; i < n; i++) {
                    LMVar* v = &cells[i];
                    if (c.evals[i]) {
                        compute_expr(c.evals[i], &scratch, work);
                        CopyVar(run, v, &scratch);
                        ResetVar(&scratch);
                        if (identity_replaces(dbc, t->fields[i], v)) get_default_val(t, rec, i);
                    } else {
                        get_default_val(t, rec, i);
                    }
                    bulk::mark_filled(v);
                }
                seen++;
                if (imp) {
                    check_insert_record(t, rec);
                    if (lob_store)
                        try_insert_blob(t, rec, 2);
                    else
                        try_insert_mblob(t, rec, 2);
                    imp->insert(rec);
                } else if (batch) {
                    bulk::load_batch_add(batch, rec, (const char*)&seen, (int32_t)sizeof seen);
                    chg::release_row(rec);
                    continue;
                } else if (!insert_or_refuse(t, rec, lob_store, seen)) {
                    refused++;
                    chg::release_row(rec);
                    continue;
                }
                chg::count_change();
                rows++;
                chg::release_row(rec);
            }
        if (batch) {
            bulk::load_batch_flush(batch);
            rows = bulk::load_batch_stored(batch);
            refused = bulk::load_batch_refused(batch);
        }
        c.root->stop(work);
        c.root->clean(work);
        root_done = true;
        if (imp) {
            imp->flush();
            imp->attach_stores();
        }
    } catch (LMEx&) {
        ErrSlot err;
        ReleaseVar(&scratch);
        chg::release_row(rec);
        if (!root_done) chg::abort_source(c.root, work);
        if (imp) {
            try {
                imp->flush();
            } catch (LMEx&) {
            }
            imp->~TableImport1();
            t->indexes = detached.saved;
            bulk::rebuild_after_failure(t);
        }
        err.restore();
        throw;
    }
    if (imp) imp->~TableImport1();

    sys_checkpoint();
    try {
        int64_t (*count_rows)(Table*, bool, bool) = get_table_row_num;
        int64_t count = count_rows ? count_rows(t, false, true) : 0;
        if (count > 0) t->record_num = count;
        compute_field_repeat(t);
    } catch (LMEx&) {
        clear_thd_error();
    }
    if (imp) {
        t->indexes = detached.saved;
        bulk::build_indexes_again(t);
    }
    t->indexes = detached.saved;
    new_transaction();
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,total rows:%ld,import rows:%ld", t->head.name,
                  (long)t->record_num, (long)rows);
    if (refused) {
        char msg[160];
        snprintf(msg, sizeof msg, get_xmsg("import %ld rows stored, %ld rows refused", false), (long)rows,
                 (long)refused);
        backup_send_info(msg);
    }
    return rows;
}

void do_import(ImportStmt* s) {
    Thd* thd = curr_thd();
    if (thd->trig_depth) lm_raise(3, ERR_TRIG_NO_DDL);
    if (s->kind < 5) {
        do_restore(s);
        return;
    }
    if (s->kind != 5 && s->kind != 6) return;
    new_transaction();
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, RIGHT_IMPORT)) lm_raise(3, ERR_NO_AUTH);
    if (s->kind == 6)
        bulk::load_table_from_stream(s);
    else if (s->query)
        import_table_from_select(s->name, s->append_mode, s->cols, s->query, true);
    else
        import_table_from_stream(s->name, s->append_mode, s->import_mode, s->field_term ? s->field_term[0] : 0);
    new_transaction();
}
