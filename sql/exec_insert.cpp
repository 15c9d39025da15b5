// INSERT execution: one table, from VALUES rows or a source query, row-wise
// or once per parameter group of a bulk request; the 'I' reply of every
// stored row and the 'U' row-count reply; the transaction's change limit.
//
// The working row is allocated once per statement and its cells are
// released after every row. Rows already stored when an error passes stay
// in the transaction: undoing them is the statement frame's business.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <alloca.h>

#include <cstring>
#include <exception>

#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "charset/codec.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/dispatch.h"
#include "sql/dml_into.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec_change.h"
#include "sql/plan.h"
#include "sql/sys_vars.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// Cell flags this executor maintains: the flags byte's 0x04 is cleared on
// every filled column, the assigned mark (second byte) is set on it.
enum : uint8_t { VAR_FLAG_04 = 0x04, VAR_ASSIGNED = 0x02 };
enum { IDENT_DEFAULT = 0, IDENT_NULL_AUTO = 1, IDENT_ZERO_AUTO = 2 };

void put32(DBC* dbc, uint32_t v) {
    char b[4];
    put_be32(b, v);
    dbc->send(dbc, b, 4);
}

void mark_filled(LMVar* v) {
    v->flags &= (uint8_t)~VAR_FLAG_04;
    v->flags2 |= VAR_ASSIGNED;
}

// The first column that is both serial and a primary-key member: its
// value is the generated key the 'I' reply reports; -1 when none.
int32_t key_column(Table* t) {
    for (int32_t i = 0; i < t->field_num; i++)
        if (t->fields[i].is_serial && t->fields[i].is_pkey) return i;
    return -1;
}

// A generated key as a signed 64-bit integer: narrower integers widened,
// any other type (NUMERIC) converted; 0 when the value does not convert.
int64_t key_value(LMVar* v, TType* type) {
    if (var_is_null(v)) return 0;
    switch (type ? type->type_id : TYPE_I8) {
    case TYPE_I1: return v->value.i1;
    case TYPE_I2: return v->value.i2;
    case TYPE_I4: return v->value.i4;
    case TYPE_I8: return v->value.i8;
    default: {
        LMVar out{};
        int64_t r = 0;
        if (convert_data(v, (TypeID)type->type_id, &out, TYPE_I8, -1) && !var_is_null(&out)) r = out.value.i8;
        ReleaseVar(&out);
        return r;
    }
    }
}

// 'I': the new row's ROWID as Base64 of its two words (each little-endian),
// then for protocols above 301 the key column and, when there is one, the
// key value.
void send_auto_inc_pk_val(DBC* dbc, Record* rec, ROWID rowid, int32_t key_col, Table* t) {
    // A statement of procedural code (a procedure or trigger body) answers
    // nothing: the client reads replies of the statement it sent only.
    if (curr_thd()->pl_mode == 2) return;
    uint8_t raw[16];
    for (int w = 0; w < 2; w++)
        for (int b = 0; b < 8; b++) raw[w * 8 + b] = (uint8_t)(rowid.w[w] >> (8 * b));
    char text[32];
    int n = base64_encode(raw, 16, text);
    dbc->send(dbc, "I", 1);
    put32(dbc, (uint32_t)n);
    dbc->send(dbc, text, n);
    if (dbc->version <= 301) return;
    put32(dbc, (uint32_t)key_col);
    if (key_col < 0) return;
    // The key is the cell's inline value word as the row holds it (host
    // order), not a number in network order. A narrower integer fills its
    // word as the type's setters do, sign-extended, so the bytes above its
    // width are never left to chance. A NUMERIC key's cell holds decimal
    // bytes or an address, neither of which means anything to a client (an
    // address must never leave the server): it is sent as the word of the
    // same value as a BIGINT.
    LMVar* v = &rec_cells(rec)[key_col];
    TType* type = t->fields[key_col].type;
    int32_t id = type ? type->type_id : TYPE_I8;
    uint64_t word = 0;
    if (id == TYPE_I8 && !var_is_null(v) && !(v->flags & VAR_OUT_LINE)) {
        word = v->value.u8;
    } else {
        int64_t k = key_value(v, type);
        memcpy(&word, &k, 8);
    }
    dbc->send(dbc, &word, 8);
}


bool is_zero(const LMVar* v) { return !var_is_null(v) && v->value.u8 == 0; }

// Identity rule: under NULL_AS_AUTO_INCREMENT a NULL serial value, under
// ZERO_AS_AUTO_INCREMENT also a 0, draws the column's next value.
bool identity_replaces(DBC* dbc, const Field& f, const LMVar* v) {
    int32_t mode = dbc ? dbc->identity_mode : IDENT_DEFAULT;
    if (mode <= IDENT_DEFAULT || !f.is_serial) return false;
    return var_is_null(v) || (mode == IDENT_ZERO_AUTO && is_zero(v));
}

void set_last_identity(DBC* dbc, Table* t, int32_t col, LMVar* v) {
    if (dbc && !var_is_null(v)) dbc->last_insert_id = key_value(v, t->fields[col].type);
}

// System and file tables take no rows from a statement (a system table
// does in maintenance mode, or from an internal user when not bulk).
void refuse_target(Table* t, bool bulk) {
    if (t->head.is_sys && !g_sys_maint_mode && (bulk || curr_thd()->user_id >= 0))
        lm_raise(3, ERR_INSERT_SYS_TAB, t->head.name ? t->head.name : "");
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_INSERT_SYS_TAB, t->head.name ? t->head.name : "");
}

bool stmt_trigger(Table* t, int timing) {
    if (!try_run_trigger) {
        if (t->triggers) lm_raise(3, ERR_NO_SUPPORT);  // a trigger the program cannot run
        return false;
    }
    return try_run_trigger(t, chg::TRIG_STMT, TRIG_INSERT, timing, nullptr, nullptr, false, nullptr);
}

// Stores the filled row; true when a row was stored.
bool store_row(InsertNode* node, Table* t, Record* rec, ROWID& rowid, InsBatch* batch = nullptr) {
    if (node->view_check) check_view_cond(t, node->view_check, rec);
    chg::check_change_limit(node->stmt_flags);
    chg::count_change();
    rowid = batch ? insert_table_row_batched(batch, rec) : insert_table_row(t, rec, node->stmt_flags);
    return rowid.w[0] != ~0ull;
}

// The result cells of RETURNING, one per entry; null without RETURNING.
LMVar* returning_cells(InsertNode* node) {
    if (node->target_num <= 0) return nullptr;
    return (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)node->target_num));
}

void release_cells(InsertNode* node, LMVar* results) {
    if (results)
        for (int32_t k = 0; k < node->target_num; k++) ReleaseVar(&results[k]);
}

// RETURNING over the row just inserted (with its ROWID, when stored); INTO
// targets of procedural code take the values once they exist.
void compute_returning(InsertNode* node, Record* rec, const ROWID* rowid, LMVar* results, char* work) {
    if (!results) return;
    chg::CurrentRow cur(rec, rowid);
    for (int32_t k = 0; k < node->target_num; k++) compute_expr(node->targets[k].eval, &results[k], work);
    if (node->into_num > 0) dml_into(node->target_num, node->targets, results);
}

// VALUES rows, row-wise.
void insert_values(InsertNode* node, Table* t, Record* rec, char* work, int64_t& rows) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    int32_t n = node->column_count;
    int32_t key_col = key_column(t);
    LMVar* cells = rec_cells(rec);
    LMVar* results = returning_cells(node);
    int64_t row_no = 0;
    try {
        for (List* r = node->value_rows; r; r = r->next) {
            row_no++;
            auto** evals = (Eval**)r->datum.ptr;
            for (int32_t i = 0; i < n; i++) {
                const Field& f = t->fields[i];
                LMVar* v = &cells[i];
                if (evals[i]) {
                    try {
                        compute_expr(evals[i], v, work);
                    } catch (const LMEx& e) {
                        chg::column_value_error(e, t, i);
                    }
                    if (identity_replaces(dbc, f, v) || (var_is_null(v) && f.on_null)) {
                        get_default_val(t, rec, i);
                        if (f.is_serial && row_no == 1) set_last_identity(dbc, t, i, v);
                    }
                } else {
                    get_default_val(t, rec, i);
                    if (f.is_serial && row_no == 1) set_last_identity(dbc, t, i, v);
                }
                mark_filled(v);
            }
            ROWID rowid{};
            if (store_row(node, t, rec, rowid)) {
                rows++;
                chg::set_result(dbc, rows);
                compute_returning(node, rec, &rowid, results, work);
                if (dbc) send_auto_inc_pk_val(dbc, rec, rowid, key_col, t);
            }
            chg::release_row(rec);
        }
    } catch (...) {
        chg::release_row(rec);
        release_cells(node, results);
        throw;
    }
    release_cells(node, results);
}

// What a batched row's store answers to the statement: its count and its
// 'I' reply, once its ROWID is known.
struct BatchDone {
    DBC* dbc;
    Table* t;
    int32_t key_col;
    int64_t* rows;
    static void done(void* ctx, Record* rec, const ROWID& rowid) {
        auto* d = (BatchDone*)ctx;
        (*d->rows)++;
        if (d->dbc) send_auto_inc_pk_val(d->dbc, rec, rowid, d->key_col, d->t);
    }
};

// The source query's rows: each value copied out of the source row before
// the source moves on. Without RETURNING, the rows whose major copy is on
// another node go there in batches (ins_batch_open says which tables).
void insert_source(InsertNode* node, Table* t, Record* rec, char* work, int64_t& rows) {
    DBC* dbc = curr_thd()->dbc;
    int32_t n = node->column_count;
    int32_t key_col = key_column(t);
    LMVar* cells = rec_cells(rec);
    auto** evals = (Eval**)node->value_rows->datum.ptr;
    Scan* root = node->root;
    LMVar scratch{};
    LMVar* results = returning_cells(node);
    int64_t row_no = 0;
    BatchDone batch_done{dbc, t, key_col, &rows};
    InsBatch* batch = results || node->into_num > 0
                          ? nullptr
                          : ins_batch_open(t, node->stmt_flags, &BatchDone::done, &batch_done);
    // The next rows are read and queued while the other nodes store the
    // batch before (the done calls, and so the 'I' replies, come as each
    // batch lands, in order).
    ins_batch_let_fly(batch);
    // A source that reads the target would meet the rows the statement
    // stores: its values are taken, row by row, before the first insert.
    List* taken = nullptr;
    if (node->self_read) {
        root->init(work);
        try {
            if (root->begin(work))
                while (root->next(work)) {
                    auto* vals = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
                    for (int32_t i = 0; i < n; i++) {
                        if (!evals[i]) continue;
                        compute_expr(evals[i], &scratch, work);
                        CopyVar(curr_mem(), &vals[i], &scratch);
                        ResetVar(&scratch);
                    }
                    taken = lappend(taken, vals);
                }
        } catch (...) {
            ReleaseVar(&scratch);
            chg::abort_source(root, work);
            throw;
        }
        root->stop(work);
        root->clean(work);
    }
    List* cur_taken = taken;
    auto next_row = [&]() { return node->self_read ? cur_taken != nullptr : root->next(work); };
    if (!node->self_read) root->init(work);
    try {
        if (node->self_read || root->begin(work)) {
            while (next_row()) {
                row_no++;
                LMVar* vals = node->self_read ? (LMVar*)cur_taken->datum.ptr : nullptr;
                if (node->self_read) cur_taken = cur_taken->next;
                for (int32_t i = 0; i < n; i++) {
                    const Field& f = t->fields[i];
                    LMVar* v = &cells[i];
                    if (evals[i]) {
                        if (vals) {
                            CopyVar(curr_mem(), v, &vals[i]);
                        } else {
                            compute_expr(evals[i], &scratch, work);
                            CopyVar(curr_mem(), v, &scratch);
                            ResetVar(&scratch);
                        }
                        if (identity_replaces(dbc, f, v)) {
                            get_default_val(t, rec, i);
                            if (row_no == 1) set_last_identity(dbc, t, i, v);
                        }
                    } else {
                        get_default_val(t, rec, i);
                        if (f.is_serial && row_no == 1) set_last_identity(dbc, t, i, v);
                    }
                    mark_filled(v);
                }
                ROWID rowid{};
                if (store_row(node, t, rec, rowid, batch) && !is_queued(rowid)) {
                    rows++;
                    compute_returning(node, rec, &rowid, results, work);
                    if (dbc) send_auto_inc_pk_val(dbc, rec, rowid, key_col, t);
                }
                chg::release_row(rec);
            }
        }
        // Every queued row stored before the statement ends.
        ins_batch_flush(batch);
    } catch (...) {
        // The batch in flight holds rows that came before the failing one:
        // it lands first, and an error of its rows is the statement's.
        std::exception_ptr earlier;
        if (ins_batch_in_flight(batch)) {
            chg::ErrSlot failing;
            clear_thd_error();
            try {
                ins_batch_land(batch);
                failing.restore();
            } catch (...) {
                earlier = std::current_exception();
            }
        }
        chg::ErrSlot slot;
        ins_batch_drop(batch);
        ReleaseVar(&scratch);
        release_cells(node, results);
        chg::release_row(rec);
        if (!node->self_read) {
            try {
                root->stop(work);
                root->clean(work);
            } catch (...) {
            }
        }
        chg::set_result(dbc, rows);
        slot.restore();
        if (earlier) std::rethrow_exception(earlier);
        throw;
    }
    ReleaseVar(&scratch);
    release_cells(node, results);
    if (!node->self_read) {
        root->stop(work);
        root->clean(work);
    }
    get_table_row_num(t->head.db_id, t->head.obj_id, true);
    chg::set_result(dbc, rows);
}

// The rows of an INSERT into a view, built over the view's columns and
// handed to its INSTEAD OF row triggers one by one; a statement-level
// INSTEAD OF trigger takes the whole statement instead (and answers no
// count). Nothing is stored here; every row built counts.
void insert_view(InsertNode* node, char* work) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    auto* v = (View*)node->view;
    if (!try_run_view_trigger) lm_raise(3, ERR_NO_SUPPORT);
    chg::set_result(dbc, 0);
    if (try_run_view_trigger(v, chg::TRIG_STMT, TRIG_INSERT, nullptr, nullptr)) return;
    int32_t n = node->column_count;
    Record* rec = make_record(curr_mem(), n);
    LMVar* cells = rec_cells(rec);
    int64_t rows = 0;
    LMVar* results = returning_cells(node);
    List* held = nullptr;  // the source's rows (copy_row) not yet fired
    auto fill = [&](Eval** evals) {
        for (int32_t i = 0; i < n; i++) {
            if (!evals[i]) {
                SetNull(&cells[i]);
                continue;
            }
            compute_expr(evals[i], &cells[i], work);
            mark_filled(&cells[i]);
        }
    };
    try {
        if (node->root) {
            // The source's rows are taken whole before the first trigger
            // runs: what a trigger changes is never under the open scan.
            Scan* root = node->root;
            auto** evals = (Eval**)node->value_rows->datum.ptr;
            root->init(work);
            try {
                if (root->begin(work))
                    while (root->next(work)) {
                        fill(evals);
                        held = lappend(held, chg::copy_row(rec));
                        chg::release_row(rec);
                    }
            } catch (...) {
                chg::abort_source(root, work);
                throw;
            }
            root->stop(work);
            root->clean(work);
            for (List* c = held; c; c = c->next) {
                auto* row = (Record*)c->datum.ptr;
                try_run_view_trigger(v, TRIG_ROW, TRIG_INSERT, row, nullptr);
                rows++;
                compute_returning(node, row, nullptr, results, work);
                c->datum.ptr = nullptr;
                chg::free_row(row);
            }
            chg::free_rows(held);
            held = nullptr;
        } else {
            for (List* r = node->value_rows; r; r = r->next) {
                fill((Eval**)r->datum.ptr);
                try_run_view_trigger(v, TRIG_ROW, TRIG_INSERT, rec, nullptr);
                rows++;
                compute_returning(node, rec, nullptr, results, work);
                chg::release_row(rec);
            }
        }
    } catch (...) {
        chg::ErrSlot slot;
        chg::free_rows(held);
        chg::release_row(rec);
        mc_free(rec);
        release_cells(node, results);
        chg::set_result(dbc, rows);
        slot.restore();
        throw;
    }
    release_cells(node, results);
    mc_free(rec);
    chg::set_result(dbc, rows);
    // No row is stored here, so no 'I' tells the client of one: the count
    // of the rows the triggers took does.
    chg::send_count(dbc, 'U', (uint32_t)rows);
}

// The bulk form: one row over the view's columns per parameter group,
// handed to the INSTEAD OF row triggers; a statement-level INSTEAD OF
// trigger takes the whole statement. The count is the groups done, which
// a failing group's error follows.
void bulk_insert_view(InsertNode* node, char* work) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    int32_t groups = th->param_groups;
    th->param_groups = 0;
    auto* v = (View*)node->view;
    if (length(node->value_rows) != 1 || node->target_num > 0 || node->root) lm_raise(3, ERR_NO_SUPPORT);
    if (!try_run_view_trigger) lm_raise(3, ERR_NO_SUPPORT);
    chg::set_result(dbc, 0);
    if (try_run_view_trigger(v, chg::TRIG_STMT, TRIG_INSERT, nullptr, nullptr)) return;
    int32_t n = node->column_count;
    auto** evals = (Eval**)node->value_rows->datum.ptr;
    Record* rec = make_record(curr_mem(), n);
    LMVar* cells = rec_cells(rec);
    auto* first = (LMParam*)th->params;
    int32_t done = 0;
    try {
        for (int32_t g = 0; g < groups; g++) {
            th->params = first + (int64_t)g * th->param_num;
            for (int32_t i = 0; i < n; i++) {
                if (!evals[i]) {
                    SetNull(&cells[i]);
                    continue;
                }
                compute_expr(evals[i], &cells[i], work);
                mark_filled(&cells[i]);
            }
            try_run_view_trigger(v, TRIG_ROW, TRIG_INSERT, rec, nullptr);
            chg::release_row(rec);
            done++;
        }
    } catch (...) {
        chg::ErrSlot slot;
        th->params = first;
        chg::release_row(rec);
        mc_free(rec);
        chg::set_result(dbc, done);
        // The client learns how many groups went through before the failure.
        chg::send_count(dbc, 'U', (uint32_t)done);
        slot.restore();
        throw;
    }
    th->params = first;
    mc_free(rec);
    chg::set_result(dbc, groups);
    chg::send_count(dbc, 'U', (uint32_t)groups);
}

}  // namespace

void do_insert_table(InsertNode* node) {
    Thd* th = curr_thd();
    if (node->view) {
        int32_t wsize = chg::Work::size(node);
        chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
        if (th->param_groups > 1)
            bulk_insert_view(node, w.area);
        else
            insert_view(node, w.area);
        chg::release_db_lock();
        return;
    }
    if (th->param_groups > 1) return do_bulk_insert_table(node);
    DBC* dbc = th->dbc;
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    char* work = w.area;
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    chg::set_result(dbc, 0);
    refuse_target(t, false);
    if (!stmt_trigger(t, TRIG_BEFORE)) {
        Record* rec = make_record(curr_mem(), node->column_count);
        int64_t rows = 0;
        if (node->root)
            insert_source(node, t, rec, work, rows);
        else
            insert_values(node, t, rec, work, rows);
        mc_free(rec);
    }
    stmt_trigger(t, TRIG_AFTER);
    chg::release_db_lock();
}

void do_bulk_insert_table(InsertNode* node) {
    Thd* th = curr_thd();
    DBC* dbc = th->dbc;
    int32_t groups = th->param_groups;
    th->param_groups = 0;
    if (length(node->value_rows) != 1 || node->target_num > 0 || node->root) lm_raise(3, ERR_NO_SUPPORT);
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    char* work = w.area;
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    chg::set_result(dbc, 0);
    refuse_target(t, true);
    if (!stmt_trigger(t, TRIG_BEFORE)) {
        int32_t n = node->column_count;
        int32_t key_col = key_column(t);
        auto** evals = (Eval**)node->value_rows->datum.ptr;
        Record* rec = make_record(curr_mem(), n);
        LMVar* cells = rec_cells(rec);
        // Each group's Evals read their parameters from the group the
        // thread's parameters point at; the first group is restored after.
        auto* first = (LMParam*)th->params;
        int32_t done = 0;
        try {
            for (int32_t g = 0; g < groups; g++) {
                th->params = first + (int64_t)g * th->param_num;
                for (int32_t i = 0; i < n; i++) {
                    if (evals[i])
                        compute_expr(evals[i], &cells[i], work);
                    else
                        get_default_val(t, rec, i);
                    mark_filled(&cells[i]);
                }
                ROWID rowid{};
                if (store_row(node, t, rec, rowid) && dbc) send_auto_inc_pk_val(dbc, rec, rowid, key_col, t);
                chg::release_row(rec);
                done++;
            }
        } catch (...) {
            chg::ErrSlot slot;
            th->params = first;
            chg::release_row(rec);
            mc_free(rec);
            // The client learns how many groups went in before the failure.
            chg::send_count(dbc, 'U', (uint32_t)done);
            slot.restore();
            throw;
        }
        th->params = first;
        mc_free(rec);
        chg::set_result(dbc, groups);
    }
    stmt_trigger(t, TRIG_AFTER);
    chg::release_db_lock();
}

void insert_one_table(InsertNode* node, char* work) {
    DBC* dbc = curr_thd()->dbc;
    Table* t = chg::target_table(node->table, node->db_id, node->table_id);
    int32_t n = node->column_count;
    Record* rec = make_record(curr_mem(), n);
    LMVar* cells = rec_cells(rec);
    auto** evals = (Eval**)node->value_rows->datum.ptr;
    try {
        for (int32_t i = 0; i < n; i++) {
            LMVar* v = &cells[i];
            if (evals[i]) {
                try {
                    compute_expr(evals[i], v, work);
                } catch (const LMEx& e) {
                    chg::column_value_error(e, t, i);
                }
                if (identity_replaces(dbc, t->fields[i], v)) get_default_val(t, rec, i);
            } else {
                get_default_val(t, rec, i);
            }
            mark_filled(v);
        }
        chg::check_change_limit(node->stmt_flags);
        chg::count_change();
        insert_table_row(t, rec, node->stmt_flags);
        if (dbc) chg::set_result(dbc, (int64_t)dbc->row_count + 1);
    } catch (...) {
        chg::release_row(rec);
        mc_free(rec);
        throw;
    }
    chg::release_row(rec);
    mc_free(rec);
}

void do_insert_multi_tab(InsertMultiTabNode* node) {
    Thd* th = curr_thd();
    if (th->param_groups > 1) lm_raise(3, ERR_TAB_5266);
    DBC* dbc = th->dbc;
    chg::set_result(dbc, 0);
    int32_t wsize = chg::Work::size(node);
    chg::Work w(node, wsize <= chg::STACK_WORK ? (char*)alloca((size_t)wsize) : nullptr);
    char* work = w.area;
    Scan* root = node->root;
    LMVar cond{};
    auto insert_all_of = [&](List* targets) {
        for (List* c = targets; c; c = c->next) insert_one_table((InsertNode*)c->datum.ptr, work);
    };
    root->init(work);
    try {
        if (root->begin(work)) {
            while (root->next(work)) {
                bool taken = false, done = false;
                for (int32_t i = 0; i < node->when_count && !done; i++) {
                    Eval* e = node->when_conds[i];
                    if (!e) {
                        // An unconditional clause of INSERT ALL.
                        insert_all_of(node->when_targets[i]);
                        continue;
                    }
                    ResetVar(&cond);
                    compute_expr(e, &cond, work);
                    if (var_is_null(&cond) || (uint8_t)cond.value.bytes[0] == 0) continue;
                    insert_all_of(node->when_targets[i]);
                    taken = true;
                    done = !node->insert_all;
                }
                if (!taken) insert_all_of(node->else_targets);
            }
        }
    } catch (...) {
        ReleaseVar(&cond);
        chg::abort_source(root, work);
        throw;
    }
    ReleaseVar(&cond);
    root->stop(work);
    root->clean(work);
    chg::send_count(dbc, 'U', dbc ? (uint32_t)dbc->row_count : 0);
}
