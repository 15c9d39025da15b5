// SQL statement instructions: statement slots (CONST_DML, DYNA_DML,
// FREE_DML), their runs (EXE_DML, EXE_DML_INTO, EXE_DML_REC), EXECUTE
// IMMEDIATE (DYNA_SQL, DYNSQL_INTO), statements run as written
// (DYNA_UTFSQL), sub-queries of expressions (SUB_LINK) and the implicit
// cursor's attributes (GET_SQL_ATTR).
//
// A statement slot holds the UTF-8 text of its statement: a pointer into
// the image's statement entry (CONST_DML) or a buffer of its own
// (DYNA_DML). Each run installs the pushed values as the thread's query
// parameters and runs a plan of the text in a statement memory of its own.
// A statement entry's plan is kept in the entry for later runs
// (plan_cache.h); a dynamic text is planned for its run, its values folded
// in, and the plan freed with the run's memory.
//
// Row rules: a SELECT INTO (static or dynamic) with no row raises
// NO_DATA_FOUND and with two or more rows MORE_DATA_FOUND; a SELECT without
// INTO that finds no row raises NO_DATA_FOUND as a notice, which only the
// innermost frame's handlers see; RETURNING INTO has no rule.
#include <cstring>
#include <initializer_list>

#include "catalog/routine.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/plan_cache.h"
#include "procedural/interpreter/run.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/analyse.h"
#include "sql/dispatch.h"
#include "sql/dml_into.h"
#include "sql/plan.h"
#include "sql/prepare.h"
#include "transaction/trans.h"
#include "types/string/strconv.h"

namespace {

int64_t table_key(const Table* t) { return (int64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id; }

// The keys of the session's local temporary tables.
List* local_temps(DBC* dbc, MemCtx* mem) {
    List* keys = nullptr;
    for (List* l = dbc ? dbc->open_tables : nullptr; l; l = l->next) {
        auto* t = (Table*)l->datum.ptr;
        if (t && t->temp_type == TEMP_LOCAL) keys = mc_lappendl(mem, keys, table_key(t));
    }
    return keys;
}

// A statement of the body run as text (CREATE [LOCAL TEMPORARY] TABLE
// among them): the local temporary tables it made belong to this
// invocation, which drops them when it ends. Made means listed now and not
// before (ids are not reused meanwhile), so a table the session had before
// is never one, whatever the statement's text.
void note_made_temps(Run& r, List* before) {
    for (List* l = r.dbc ? r.dbc->open_tables : nullptr; l; l = l->next) {
        auto* t = (Table*)l->datum.ptr;
        if (!t || t->temp_type != TEMP_LOCAL) continue;
        int64_t key = table_key(t);
        bool old = false;
        for (List* b = before; b && !old; b = b->next) old = b->datum.lval == key;
        for (List* m = r.made_temps; m && !old; m = m->next) old = m->datum.lval == key;
        if (!old) r.made_temps = mc_lappendl(r.ex->mem, r.made_temps, key);
    }
}

constexpr int32_t SQL_STMT_MEM_TAG = 0x5053514c;  // statement memory of a procedural statement

// The text of a cell in the thread's character set, as UTF-8 in mem
// (nul-terminated).
char* utf8_text(Run& r, MemCtx* mem, LMVar* v) {
    const char* d = var_is_null(v) ? "" : var_data(v);
    int len = var_is_null(v) ? 0 : (int)v->len;
    const CharSet* from = r.thd->charset;
    if (len > 0 && from && from->charset_name &&
        strcmp(from->charset_name, lm_charset_utf8_general_ci.charset_name) != 0) {
        int out = 0;
        char* conv = strconv(mem, from, &lm_charset_utf8_general_ci, d, len, &out);
        char* text = (char*)mc_alloc(mem, (uint32_t)out + 1);
        memcpy(text, conv, (size_t)out);
        text[out] = 0;
        mc_free(conv);
        return text;
    }
    char* text = (char*)mc_alloc(mem, (uint32_t)len + 1);
    if (len) memcpy(text, d, (size_t)len);
    text[len] = 0;
    return text;
}

// Records error idx at the given level on the thread and asks for dispatch.
int raise_at(Run& r, int32_t level, int32_t idx) {
    int rc = pl_fail(r, idx);
    r.thd->err_level = level;
    r.exc_state = level;
    return rc;
}

// The failure of a statement: the error recorded on the thread is
// dispatched; a failure that recorded none is refused as not supported
// (a text that plans to nothing).
int dispatch_failure(Run& r) {
    r.thd->pl_func = r.save_func;
    if (r.thd->err_code == 0 && r.thd->err_index == 0) return pl_fail(r, ERR_NO_SUPPORT);
    r.exc_state = r.thd->err_level;
    r.exc_code = r.thd->err_code;
    return PL_DISPATCH;
}

struct StmtRun {
    int32_t pn = 0;        // parameter pairs below the targets
    int32_t into_cells = 0;
    int32_t into_count = 0;
    int32_t into_kind = -1;  // -1: no INTO
    bool select = false;
    bool failed = false;
    bool leave = false;      // an error that leaves the invocation (binding the targets)
    bool slot = false;       // a statement slot's run (EXE_DML and its forms)
    int32_t target_skip = 0; // cells of the target list the INTO binding does not read
    bool keep = false;       // BULK COLLECT appends to what earlier runs of the slot collected
};

// Second flag byte of a statement slot's cell: a BULK COLLECT run of the
// loaded statement has bound its collections. CONST_DML and DYNA_DML load
// the slot afresh (clearing it), so a plain statement empties its
// collections at each run, while a FORALL, which loads its slot once and
// runs it per element, empties them at the first run and appends after.
constexpr uint8_t SLOT_COLLECTED = 0x40;
// Second flag byte of a statement slot's cell: the text is a statement
// entry's (CONST_DML), whose plan the entry keeps.
constexpr uint8_t SLOT_ENTRY = 0x20;

constexpr int ENTRY_TEXT_AT = 29;  // the text of a statement entry (make_const_sql)

// The statements of the running image keep their plans in their entries.
bool keeps_plans(const Run& r) { return r.proc && !r.proc->keeps_no_plans; }

// The run's plan of a statement entry, released on every exit.
struct RunPlan {
    EntryPlan p;
    ~RunPlan() { release_entry_plan(p); }
};

// The plan of a statement entry for this run, its objects locked: the kept
// one, made again when it is outdated; null when planning failed.
DMLNode* entry_plan(Run& r, char* entry, char* text, MemCtx* mem, RunPlan& rp, const LockMark& mark) {
    for (int pass = 0;; pass++) {
        // A kept plan that keeps proving outdated (its objects change
        // between runs of other sessions) is not chased: the run plans its
        // own.
        rp.p = pass < 3 ? take_entry_plan(r.consts, entry, text, pass > 0) : EntryPlan{};
        if (pass >= 3) rp.p.per_run = true;
        if (rp.p.per_run) {
            // Planned as a dynamic text is; a statement that plans so where
            // it did not plan for reuse is planned so from now on.
            bool retry = r.thd->err_code != 0 || r.thd->err_index != 0;
            clear_thd_error();
            DMLNode* node = parse_and_plan(mem, text, true, false);
            if (!node) return nullptr;
            if (retry) set_entry_per_run(r.consts, entry);
            check_and_lock(node, mark);
            return node;
        }
        if (rp.p.failed) return nullptr;
        // A run is audited once, by the plan it took first.
        if (pass == 0) reg_prepared_audits(rp.p.node->audits);
        check_and_lock(rp.p.node, mark);
        // A plan this call made is current; one another run made (also
        // on a later pass, stored meanwhile) is checked like any kept one.
        if (rp.p.made || !entry_plan_changed(entry, rp.p)) return rp.p.node;
        release_entry_plan(rp.p);
    }
}

// Runs text with the PN pairs ending at cell first_target as parameters
// and the cells first_target .. first_target + into_cells - 1 as INTO
// targets; entry is the statement entry the text is of, or null.
void run_text(Run& r, char* text, int32_t first_target, StmtRun& s, char* entry = nullptr) {
    Thd* t = r.thd;
    void* saved_params = t->params;
    int32_t saved_param_num = t->param_num;
    DMLIntoCtl* saved_into = thd_dml_into();
    MemCtx* saved_mem = t->curr_mem;
    MemCtx* mem = create_bin_mem(saved_mem, 8192, false, SQL_STMT_MEM_TAG);
    LMParam* block = s.pn ? (LMParam*)mc_alloc0(mem, (uint32_t)(sizeof(LMParam) * (size_t)s.pn)) : nullptr;
    int32_t first_param = first_target - 2 * s.pn;
    for (int32_t i = 0; i < s.pn; i++) {
        LMVar* v = &r.stack[first_param + 2 * i];
        pl_set_bind_type(r, &block[i], r.stack[first_param + 2 * i + 1].value.i4);
        block[i].data_len = (int32_t)v->len;
        block[i].value = *v;  // borrowed: the cells stay on the stack until the end
        block[i].value.buf = nullptr;
        block[i].value.buf_size = 0;
    }
    t->params = block;
    t->param_num = s.pn;
    DMLIntoCtl ctl{};
    clear_thd_error();
    t->curr_mem = mem;
    // Planning may call functions (a row policy's, or one folded as a
    // constant), which push their frames at the published stack top: it
    // must lie above this statement's parameters and targets.
    pl_publish(r);
    RunPlan rp;
    LockMark mark = lock_mark();
    AnalyseAsRun as_run(t);
    try {
        DMLNode* node = entry ? entry_plan(r, entry, text, mem, rp, mark) : parse_and_plan(mem, text, true, false);
        if (!node) {
            s.failed = true;
        } else {
            s.select = (int)node->tag == 886;
            if (s.into_kind >= 0) {
                try {
                    set_dml_into(&ctl, node, r.ex->mem, &r.stack[first_target + s.target_skip], s.into_count,
                                 s.into_kind, -1, s.keep, r.consts);
                } catch (LMEx&) {
                    s.leave = true;
                    throw;
                }
            }
            if (t->curr_trans) t->curr_trans->curr_cid++;
            if (!entry) check_and_lock(node, mark);
            exec_dml(node, false);
        }
    } catch (LMEx&) {
        s.failed = true;
    }
    release_entry_plan(rp.p);  // now, before the statement's memory goes; the guard then finds nothing
    t->curr_mem = saved_mem;
    thd_dml_into() = saved_into;
    t->params = saved_params;
    t->param_num = saved_param_num;
    clr_bin_mem_context(mem);
    mc_free(mem);
}

// The row rule of a successful run; PL_NEXT when it holds.
int row_rule(Run& r, const StmtRun& s) {
    DBC* d = r.thd->dbc;
    int32_t rows = d ? d->row_count : 0;
    if (s.into_kind == INTO_VARS || s.into_kind == INTO_RECORD) {
        if (!s.select) return PL_NEXT;
        if (rows == 0) return raise_at(r, 3, ERR_NO_DATA_FOUND);
        if (rows > 1) return raise_at(r, 3, ERR_MORE_DATA_FOUND);
        return PL_NEXT;
    }
    if (s.into_kind < 0 && s.select && rows == 0) return raise_at(r, 1, ERR_NO_DATA_FOUND);
    if (s.slot && s.into_kind < 0 && r.thd->err_code == 19010) return raise_at(r, 1, ERR_MORE_DATA_FOUND);
    return PL_NEXT;
}

LMVar* slot_cell(Run& r, int32_t slot) {
    if (slot < 0 || slot > PL_LOCAL_MAX) lm_raise(3, 172);
    return &r.stack[r.base + slot];
}

// EXE_DML, EXE_DML_INTO, EXE_DML_REC.
int exe_dml(Run& r, int32_t op) {
    const int32_t* w = &r.code[r.ip];
    StmtRun s;
    s.slot = true;
    int32_t slot = w[1];
    if (op == OP_EXE_DML) {
        s.pn = w[2];
    } else {
        s.into_count = w[2];
        s.pn = w[3];
        switch (op) {
        case OP_EXE_DML_INTO: s.into_kind = INTO_VARS, s.into_cells = 3 * s.into_count; break;
        case OP_EXE_DML_REC: s.into_kind = INTO_RECORD, s.into_cells = 1 + 2 * s.into_count; break;
        case OP_EXE_DML_BULK: s.into_kind = INTO_BULK, s.into_cells = 4 * s.into_count; break;
        default: s.into_kind = INTO_BULK_RECORDS, s.into_cells = 2 + 2 * s.into_count; break;
        }
    }
    int32_t first_target = r.sp - s.into_cells;
    if (op == OP_EXE_DML_BULK_REC) {
        // Reference, kind, then the field pairs: the binding reads the
        // reference followed by the pairs, so the reference takes the
        // kind's cell.
        ReleaseVar(&r.stack[first_target + 1]);
        r.stack[first_target + 1] = r.stack[first_target];
        memset((void*)&r.stack[first_target], 0, sizeof(LMVar));
        s.target_skip = 1;
    }
    int32_t first = first_target - 2 * s.pn;
    LMVar* cell = slot_cell(r, slot);
    if (var_is_null(cell) || !cell->value.ptr) {
        s.failed = true;
    } else {
        char* text = (char*)mc_alloc(r.ex->mem, cell->len + 1);
        memcpy(text, var_data(cell), cell->len);
        text[cell->len] = 0;
        bool bulk = s.into_kind == INTO_BULK || s.into_kind == INTO_BULK_RECORDS;
        s.keep = bulk && (cell->flags2 & SLOT_COLLECTED);
        // SELECT ... INTO a new table of the body (its text CREATE TEMP
        // TABLE ... AS SELECT) makes a table of this invocation.
        bool creates = strncmp(text, "CREATE ", 7) == 0;
        List* before = creates ? local_temps(r.dbc, r.ex->mem) : nullptr;
        char* entry = !creates && (cell->flags2 & SLOT_ENTRY) && keeps_plans(r)
                          ? (char*)cell->value.ptr - ENTRY_TEXT_AT
                          : nullptr;
        run_text(r, text, first_target, s, entry);
        if (creates) {
            note_made_temps(r, before);
            freeList(before);
        }
        mc_free(text);
        if (bulk && !s.failed && !s.leave) cell->flags2 |= SLOT_COLLECTED;
    }
    pl_clear_range(r, first, r.sp);
    r.sp = first;
    r.ip = r.next;
    if (s.leave) {
        ReleaseVar(cell);
        lm_raise0();
    }
    if (s.failed) {
        ReleaseVar(cell);
        return dispatch_failure(r);
    }
    int rc = row_rule(r, s);
    if (rc != PL_NEXT) ReleaseVar(cell);
    return rc;
}

// DYNA_SQL (no INTO) and DYNSQL_INTO: the text cell lies below the
// parameter pairs.
int dyna_sql(Run& r, int32_t op) {
    const int32_t* w = &r.code[r.ip];
    StmtRun s;
    if (op == OP_DYNA_SQL) {
        s.pn = w[1];
    } else if (op == OP_DYNSQL_INTO) {
        s.into_count = w[1];
        s.pn = w[2];
        s.into_kind = INTO_VARS;
        s.into_cells = 3 * s.into_count;
    } else if (op == OP_DYNSQL_INTO_REC) {
        // The record's reference, then a type id and modifier per field.
        s.into_count = w[1];
        s.pn = w[2];
        s.into_kind = INTO_RECORD;
        s.into_cells = 1 + 2 * s.into_count;
    } else {
        // DYNSQL_BULK, DYNSQL_BULK_REC: FN, LIMIT (not read by a statement
        // run: every row is collected), PN.
        s.into_count = w[1];
        s.pn = w[3];
        s.into_kind = op == OP_DYNSQL_BULK ? INTO_BULK : INTO_BULK_RECORDS;
        s.into_cells = op == OP_DYNSQL_BULK ? 4 * s.into_count : 2 + 2 * s.into_count;
    }
    int32_t first_target = r.sp - s.into_cells;
    if (op == OP_DYNSQL_BULK_REC) {
        ReleaseVar(&r.stack[first_target + 1]);
        r.stack[first_target + 1] = r.stack[first_target];
        memset((void*)&r.stack[first_target], 0, sizeof(LMVar));
        s.target_skip = 1;
    }
    int32_t text_cell = first_target - 2 * s.pn - 1;
    char* text = utf8_text(r, r.ex->mem, &r.stack[text_cell]);
    if (op == OP_DYNA_SQL) {
        Thd* t = r.thd;
        void* saved_params = t->params;
        int32_t saved_param_num = t->param_num;
        LMParam* block = s.pn ? (LMParam*)mc_alloc0(r.ex->mem, (uint32_t)(sizeof(LMParam) * (size_t)s.pn)) : nullptr;
        for (int32_t i = 0; i < s.pn; i++) {
            LMVar* v = &r.stack[text_cell + 1 + 2 * i];
            pl_set_bind_type(r, &block[i], r.stack[text_cell + 2 + 2 * i].value.i4);
            block[i].data_len = (int32_t)v->len;
            block[i].value = *v;
            block[i].value.buf = nullptr;
            block[i].value.buf_size = 0;
        }
        t->params = block;
        t->param_num = s.pn;
        pl_publish(r);
        clear_thd_error();
        {
            AnalyseAsRun as_run(t);
            s.failed = !exec_sql(text, 0);
        }
        t->params = saved_params;
        t->param_num = saved_param_num;
        if (block) mc_free(block);
    } else {
        run_text(r, text, first_target, s);
    }
    mc_free(text);
    pl_clear_range(r, text_cell, r.sp);
    r.sp = text_cell;
    r.ip = r.next;
    if (s.leave) lm_raise0();
    if (s.failed) return dispatch_failure(r);
    return row_rule(r, s);
}

// SUB_LINK text, slot, type id, PN, type modifier: a sub-query of an
// expression, run as the statement SELECT <expression> (a one-row query)
// with the PN pairs as parameters and the hidden slot as its INTO target;
// the slot's value then moves onto the stack in place of the pairs. The
// session's row count and found flag are put back: SQL%ROWCOUNT and
// SQL%FOUND still tell of the last statement of the body. A failure
// leaves the stack as it was before the pairs were pushed and is
// dispatched to the body's handlers.
int sub_link(Run& r) {
    const int32_t* w = &r.code[r.ip];
    StmtRun s;
    s.pn = w[4];
    s.into_kind = INTO_VARS;
    s.into_count = 1;
    s.into_cells = 3;
    LMVar* slot = slot_cell(r, w[2]);
    ReleaseVar(slot);
    int32_t first = r.sp - 2 * s.pn;
    if (r.sp + 3 >= r.stack_limit) {
        pl_clear_range(r, first, r.sp);
        r.sp = first;
        return pl_fail(r, ERR_FUNC_STACK_OV);
    }
    int32_t first_target = r.sp;
    LMVar* ref = &r.stack[r.sp++];
    ReleaseVar(ref);
    ref->flags = VAR_NOT_NULL | VAR_OUT_LINE | PL_VAR_REF;
    ref->value.ptr = slot;
    for (int32_t k : {w[3], w[5]}) {
        LMVar* v = &r.stack[r.sp++];
        ReleaseVar(v);
        v->flags = VAR_NOT_NULL;
        v->len = 4;
        v->value.i4 = k;
    }
    DBC* d = r.thd->dbc;
    int32_t rows = d ? d->row_count : 0;
    uint8_t found = d ? d->found : 0;
    char* e = r.consts + w[1];
    char* text = (char*)mc_alloc(r.ex->mem, (uint32_t)strlen(e + ENTRY_TEXT_AT) + 1);
    strcpy(text, e + ENTRY_TEXT_AT);
    run_text(r, text, first_target, s, keeps_plans(r) ? e : nullptr);
    mc_free(text);
    if (d) {
        d->row_count = rows;
        d->found = found;
    }
    pl_clear_range(r, first, r.sp);
    r.sp = first;
    r.ip = r.next;
    if (s.leave) {
        ReleaseVar(slot);
        lm_raise0();
    }
    if (s.failed) {
        ReleaseVar(slot);
        return dispatch_failure(r);
    }
    // The value's ownership passes to the stack cell.
    LMVar* top = &r.stack[r.sp++];
    *top = *slot;
    top->flags = (uint8_t)(top->flags & ~PL_VAR_REF);
    memset((void*)slot, 0, sizeof(LMVar));
    return PL_NEXT;
}

void set_bool_var(LMVar* v, bool b) {
    memset(v, 0, sizeof *v);
    v->flags = VAR_NOT_NULL;
    v->len = 1;
    v->value.bytes[0] = b ? 1 : 0;
}

}  // namespace

int pl_step_sql(Run& r, int32_t op) {
    const int32_t* w = &r.code[r.ip];
    switch (op) {
    case OP_CONST_DML: {
        LMVar* cell = slot_cell(r, w[2]);
        ReleaseVar(cell);
        const char* e = r.consts + w[1];
        int32_t n;
        memcpy(&n, e + 24, 4);
        cell->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        cell->flags2 = SLOT_ENTRY;
        cell->value.ptr = (void*)(e + ENTRY_TEXT_AT);
        cell->len = (uint32_t)n;
        if (!pl_push_check(r)) return PL_DISPATCH;
        r.ip = r.next;
        return PL_NEXT;
    }
    case OP_DYNA_DML: {
        // The text cell is taken off the stack here: a FORALL over a
        // dynamic statement inside a loop must not pile its texts up.
        LMVar* top = &r.stack[r.sp - 1];
        char* text = utf8_text(r, r.ex->mem, top);
        ReleaseVar(top);
        r.sp--;
        LMVar* cell = slot_cell(r, w[1]);
        ReleaseVar(cell);
        uint32_t n = (uint32_t)strlen(text);
        cell->buf = text;
        cell->buf_size = n + 1;
        cell->value.ptr = text;
        cell->len = n;
        cell->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        r.ip = r.next;
        return PL_NEXT;
    }
    case OP_FREE_DML:
        ReleaseVar(slot_cell(r, w[1]));
        r.ip = r.next;
        return PL_NEXT;
    case OP_EXE_DML:
    case OP_EXE_DML_INTO:
    case OP_EXE_DML_REC:
    case OP_EXE_DML_BULK:
    case OP_EXE_DML_BULK_REC:
        return exe_dml(r, op);
    case OP_DYNA_SQL:
    case OP_DYNSQL_INTO:
    case OP_DYNSQL_INTO_REC:
    case OP_DYNSQL_BULK:
    case OP_DYNSQL_BULK_REC:
        return dyna_sql(r, op);
    case OP_DYNA_UTFSQL: {
        // The text is UTF-8 already (a statement of the body run as written).
        LMVar* top = &r.stack[r.sp - 1];
        uint32_t n = var_is_null(top) ? 0 : top->len;
        char* text = (char*)mc_alloc(r.ex->mem, n + 1);
        if (n) memcpy(text, var_data(top), n);
        text[n] = 0;
        pl_publish(r);
        clear_thd_error();
        List* before = local_temps(r.dbc, r.ex->mem);
        bool ok = exec_sql(text, 0);
        note_made_temps(r, before);
        freeList(before);
        mc_free(text);
        ReleaseVar(top);
        r.sp--;
        r.ip = r.next;
        if (!ok) return dispatch_failure(r);
        return PL_NEXT;
    }
    case OP_SUB_LINK:
        return sub_link(r);
    case OP_GET_SQL_ATTR: {
        DBC* d = r.thd->dbc;
        int32_t which = w[1];
        if (which < 0 || which > 3) {
            r.ip = r.next;
            return PL_NEXT;
        }
        LMVar* v = &r.stack[r.sp++];
        ReleaseVar(v);
        if (which == 3) {
            memset(v, 0, sizeof *v);
            v->flags = VAR_NOT_NULL;
            v->len = 4;
            v->value.i4 = d ? d->row_count : 0;
        } else {
            bool found = d && d->found;
            set_bool_var(v, which == 0 ? found : which == 1 ? !found : false);
        }
        if (!pl_push_check(r)) return PL_DISPATCH;
        r.ip = r.next;
        return PL_NEXT;
    }
    default:
        return pl_not_supported(r);
    }
}
