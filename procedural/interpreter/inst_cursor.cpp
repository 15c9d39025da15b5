// Cursor instructions: OPEN of a declared cursor or a REF CURSOR variable
// on a statement fixed at compile time (CONST_CURSOR) or on a text computed
// at run time (DYNA_CURSOR), the row step of FETCH and of the cursor FOR loop
// (CURSOR_NEXT), one column of the current row (FETCH), a row into a record
// (FETCH_REC), CLOSE (CLOSE_CURSOR) and a named cursor's attributes
// (GET_CUR_ATTR).
//
// A cursor variable's cell holds the cursor as the session's cursor values
// do (set_cursor_value: its serial in line) with flags2 PL_VAR_CURSOR;
// after CLOSE the cell is NULL. The cell never owns the cursor: cursors belong to the session and
// are closed by CLOSE, by re-opening the variable, or by close_proc_cursors
// when the block or call ends. A cell copied from another (a REF CURSOR
// assigned, an IN argument) may name a cursor closed through the other:
// every use looks the serial up among the session's cursors first, so a
// closed cursor is never read, nor one made later at its address.
//
// Bulk fetches (FETCH_BULK into collections of scalars, FETCH_BULK_REC into
// one collection of records) empty their collections first, then append
// each row through the INTO targets of sql/dml_into.h, so a row is
// converted and copied exactly as a SELECT ... BULK COLLECT stores it.
// LIMIT 0 reads every remaining row, n > 0 at most n, a negative LIMIT
// none (the collections are still emptied).
#define LM_CALL_UP  // records are made by the records layer of the interpreter (runtime/seam.h)
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/request.h"
#include "sql/cursor.h"
#include "sql/dml_into.h"
#include "sql/plan.h"
#include "types/core/cast.h"
#include "types/string/strconv.h"

namespace {

constexpr int32_t CURSOR_STMT_MEM_TAG = 106;  // statement memory of an OPEN
constexpr int32_t ERR_FETCH_COLUMN = 530;     // column number beyond the cursor's columns
constexpr int32_t ERR_TYPE_ID = 361;          // no conversion to the target type
constexpr int32_t ERR_FETCH_COUNT = 1072;     // fewer columns than targets
constexpr int32_t ERR_INTO_NO_VAR = 1060;     // a BULK COLLECT target holds no collection

// The cursor a cell names, when it is still one of the session's cursors.
Cursor* cell_cursor(Run& r, LMVar* v) { return v ? cursor_value(r.dbc, v) : nullptr; }

Cursor* open_cursor_of(Run& r, LMVar* v) {
    Cursor* c = cell_cursor(r, v);
    return c && c->is_open ? c : nullptr;
}

// A closed cursor leaves a NULL cell: no copy of it ever reads through the
// pointer.
void store_cursor(LMVar* cell, Cursor* c) {
    ReleaseVar(cell);
    set_cursor_value(cell, c);
    cell->flags2 = PL_VAR_CURSOR;
}

int dispatch_recorded(Run& r) {
    r.thd->pl_func = r.save_func;
    if (r.thd->err_code == 0 && r.thd->err_index == 0) return pl_fail(r, ERR_NO_SUPPORT);
    r.exc_state = r.thd->err_level;
    r.exc_code = r.thd->err_code;
    return PL_DISPATCH;
}

// The thread's parameter block set aside and given back on every exit.
struct ParamSwap {
    Thd* t;
    void* params;
    int32_t num;
    explicit ParamSwap(Thd* thd) : t(thd), params(thd->params), num(thd->param_num) {}
    void install(void* p, int32_t n) {
        t->params = p;
        t->param_num = n;
    }
    ~ParamSwap() {
        t->params = params;
        t->param_num = num;
    }
};

}  // namespace

void pl_set_bind_type(Run& r, LMParam* p, int32_t word) {
    TType* decl = pl_local_type(r.consts, word);
    p->type = decl ? (int32_t)decl->type_id : word;
    p->decl_type = decl;
}

namespace {

// The PN pairs starting at cell first as a parameter block in mem: shallow
// copies of the values (the cells stay on the stack until the end).
LMParam* param_block(Run& r, MemCtx* mem, int32_t first, int32_t pn) {
    if (pn <= 0) return nullptr;
    auto* block = (LMParam*)mc_alloc0(mem, (uint32_t)(sizeof(LMParam) * (size_t)pn));
    for (int32_t i = 0; i < pn; i++) {
        LMVar* v = &r.stack[first + 2 * i];
        pl_set_bind_type(r, &block[i], r.stack[first + 2 * i + 1].value.i4);
        block[i].kind = 1;
        block[i].data_len = (int32_t)v->len;
        block[i].value = *v;
        block[i].value.buf = nullptr;
        block[i].value.buf_size = 0;
    }
    return block;
}

// CONST_CURSOR and DYNA_CURSOR.
int open_cursor_op(Run& r, int32_t op) {
    const int32_t* w = &r.code[r.ip];
    Thd* t = r.thd;
    int32_t name_off = w[1];
    int32_t text_off = op == OP_CONST_CURSOR ? w[2] : -1;
    int32_t addr = op == OP_CONST_CURSOR ? w[3] : w[2];
    int32_t pn = op == OP_CONST_CURSOR ? w[4] : w[3];
    if (pn < 0 || 2 * pn + (op == OP_CONST_CURSOR ? 0 : 1) > r.sp - r.base) lm_raise(3, 172);
    if (session_cursor_count(r.dbc) > max_cursor_num) {
        r.thd->pl_func = r.save_func;
        return pl_fail(r, ERR_19243, max_cursor_num);
    }
    int32_t first = r.sp - 2 * pn;
    int32_t bottom = op == OP_CONST_CURSOR ? first : first - 1;
    MemCtx* saved_mem = t->curr_mem;
    MemCtx* mem = create_bin_mem(saved_mem, 8192, false, CURSOR_STMT_MEM_TAG);
    const char* name = name_off >= 0 ? pl_const_data(r.consts, name_off) : nullptr;
    bool failed = false;
    {
        ParamSwap swap(t);
        AnalyseAsRun as_run(t);
        try {
            char* text;
            if (op == OP_CONST_CURSOR) {
                text = (char*)r.consts + text_off + 29;
            } else {
                LMVar* tv = &r.stack[bottom];
                const char* d = var_is_null(tv) ? "" : var_data(tv);
                int len = var_is_null(tv) ? 0 : (int)tv->len;
                const CharSet* from = t->charset;
                if (len > 0 && from && from->charset_name &&
                    strcmp(from->charset_name, lm_charset_utf8_general_ci.charset_name) != 0) {
                    int out = 0;
                    char* conv = strconv(mem, from, &lm_charset_utf8_general_ci, d, len, &out);
                    text = (char*)mc_alloc(mem, (uint32_t)out + 1);
                    memcpy(text, conv, (size_t)out);
                    text[out] = 0;
                } else {
                    text = (char*)mc_alloc(mem, (uint32_t)len + 1);
                    if (len) memcpy(text, d, (size_t)len);
                    text[len] = 0;
                }
            }
            swap.install(param_block(r, mem, first, pn), pn);
            t->placeholder_no = 0;
            pl_publish(r);
            clear_thd_error();
            t->curr_mem = mem;
            Cursor* c = create_proc_cursor(name, text);
            t->curr_mem = saved_mem;
            if (c) open_proc_cursor(c);
            LMVar* cell = pl_resolve(r, addr);
            if (Cursor* old = cell_cursor(r, cell)) close_cursor(r.dbc, old);
            store_cursor(cell, c);
        } catch (LMEx1&) {
            failed = true;
        }
    }
    t->curr_mem = saved_mem;
    clr_bin_mem_context(mem);
    mc_free(mem);
    pl_clear_range(r, bottom, r.sp);
    r.sp = bottom;
    r.ip = r.next;
    if (failed) return dispatch_recorded(r);
    return PL_NEXT;
}

// One row step with the cursor's own parameters bound; errors pass.
bool step_row(Run& r, Cursor* c) {
    ParamSwap swap(r.thd);
    swap.install(c->params, c->param_num);
    pl_publish(r);
    return cursor_next(c, true);
}

// An object, varray or nested-table target: the types whose values
// into_udt_value checks or unpacks.
bool is_udt_target(int32_t type) {
    return type == TYPE_OBJECT || type == TYPE_VARRAY || type == TYPE_NESTED_TAB;
}

// Column col of the cursor's current row into dst as type/typmod; false
// (error recorded) when no conversion exists.
bool fetch_column(Run& r, Cursor* c, int32_t col, int32_t type, int32_t typmod, LMVar* dst) {
    memset(dst, 0, sizeof *dst);
    LMVar* src = &c->cells[col];
    if (c->last_fetch != 1 || var_is_null(src)) return true;
    TType* ct = c->targets[col].type;
    TypeID from = ct ? ct->type_id : TYPE_NONE;
    // A packed object or collection (an SQL constructor's result) for an object or
    // collection target: the procedural value it stands for, in the call's
    // memory; an error (another type, 1027) is dispatched.
    MemCtx* saved_mem = r.thd->curr_mem;
    r.thd->curr_mem = r.ex->mem;
    bool unpacked;
    try {
        unpacked = into_udt_value(src, ct, type, typmod, false, dst, r.consts);
    } catch (LMEx1&) {
        r.thd->curr_mem = saved_mem;
        r.exc_state = r.thd->err_level;
        r.exc_code = r.thd->err_code;
        return false;
    }
    r.thd->curr_mem = saved_mem;
    if (unpacked) return true;
    // A procedural object or collection in the row (a variable the query
    // selects, bound as a parameter: the statement types that column as
    // NULL) has just been checked against the target's type: it is copied
    // as it is, as SELECT ... INTO stores it.
    if ((src->flags & VAR_DESC) && is_udt_target(type)) {
        CopyVar(r.ex->mem, dst, src);
        return true;
    }
    // The same type, or a CLOB for a BLOB target, is taken as SELECT ...
    // INTO takes it.
    if (taken_as_is(from, type)) {
        CopyVar(r.ex->mem, dst, src);
        return true;
    }
    if (!can_convert(from, c->targets[col].len, (TypeID)type, typmod)) {
        pl_fail(r, ERR_TYPE_ID, type);
        return false;
    }
    MemCtx* saved = r.thd->curr_mem;
    r.thd->curr_mem = r.ex->mem;
    bool ok;
    try {
        ok = convert_data(src, from, dst, (TypeID)type, typmod);
    } catch (...) {
        r.thd->curr_mem = saved;
        throw;
    }
    r.thd->curr_mem = saved;
    if (!ok) pl_fail(r, ERR_TYPE_ID, type);
    return ok;
}

int fetch_op(Run& r) {
    const int32_t* w = &r.code[r.ip];
    int32_t col = w[1], type = w[2], typmod = w[3];
    LMVar* top = &r.stack[r.sp - 1];
    Cursor* c = open_cursor_of(r, top);
    if (!c) {
        ReleaseVar(top);
        r.sp--;
        r.thd->pl_func = r.save_func;
        return pl_fail(r, ERR_CUR_NO_OPEN);
    }
    if (c->last_fetch == 1 && (col < 0 || col >= c->target_num)) {
        ReleaseVar(top);
        r.sp--;
        return pl_fail(r, ERR_FETCH_COLUMN);
    }
    LMVar v;
    if (!fetch_column(r, c, col, type, typmod, &v)) {
        memset(top, 0, sizeof *top);
        r.sp--;
        return PL_DISPATCH;
    }
    *top = v;
    r.ip = r.next;
    return PL_NEXT;
}

int fetch_rec_op(Run& r) {
    const int32_t* w = &r.code[r.ip];
    int32_t fn = w[2];
    int32_t b = r.sp - 2 * fn;
    if (fn < 0 || b < r.base) lm_raise(3, 172);
    Cursor* c = open_cursor_of(r, pl_resolve(r, w[1]));
    auto finish = [&](int rc) {
        pl_clear_range(r, b, r.sp);
        r.sp = b;
        return rc;
    };
    if (!c) {
        r.thd->pl_func = r.save_func;
        return finish(pl_fail(r, ERR_CUR_NO_OPEN));
    }
    bool row;
    try {
        row = step_row(r, c);
    } catch (LMEx1&) {
        return finish(dispatch_recorded(r));
    }
    if (!row) {
        finish(PL_NEXT);
        memset(&r.stack[r.sp++], 0, sizeof(LMVar));
        r.ip = r.next;
        return PL_NEXT;
    }
    if (c->target_num < fn) return finish(pl_fail(r, ERR_FETCH_COUNT));
    // Record values are made by the records layer of the interpreter.
    PlsObj* (*make)(int, bool) = make_pl_record;
    LMVar* (*field)(PlsObj*, int) = pls_rec_field;
    if (!make || !field) return finish(pl_not_supported(r));
    PlsObj* rec = make(c->target_num, false);
    for (int32_t k = 0; k < fn && k < c->target_num; k++) {
        LMVar v;
        if (!fetch_column(r, c, k, r.stack[b + 2 * k].value.i4, r.stack[b + 2 * k + 1].value.i4, &v)) {
            LMVar tmp{};
            tmp.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
            tmp.flags2 = VAR_OWN_OBJ;
            tmp.len = 8;
            tmp.value.ptr = rec;
            ReleaseVar(&tmp);
            return finish(PL_DISPATCH);
        }
        *field(rec, (int)k) = v;
    }
    finish(PL_NEXT);
    LMVar* out = &r.stack[r.sp++];
    memset(out, 0, sizeof *out);
    out->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    out->flags2 = VAR_OWN_OBJ;
    out->len = 8;
    out->value.ptr = rec;
    r.ip = r.next;
    return PL_NEXT;
}

// The collection a target cell names (a reference stands for its cell), or
// null when the variable holds no collection value.
LMVar* bulk_collection(LMVar* cell) {
    if (cell && (cell->flags & PL_VAR_REF))
        cell = (cell->flags & VAR_NOT_NULL) && (cell->flags & VAR_OUT_LINE) ? (LMVar*)cell->value.ptr : nullptr;
    if (!cell || var_is_null(cell) || !(cell->flags & VAR_DESC) || !cell->value.ptr) return nullptr;
    return cell;
}

// FETCH_BULK (FN quadruples: reference, collection kind, element type id,
// modifier) and FETCH_BULK_REC (reference, collection kind, FN pairs).
int fetch_bulk_op(Run& r, int32_t op) {
    const int32_t* w = &r.code[r.ip];
    int32_t fn = w[2], limit = w[3];
    bool recs = op == OP_FETCH_BULK_REC;
    if (fn < 1 || fn > PL_LOCAL_MAX) lm_raise(3, 172);
    int32_t b = r.sp - (recs ? 2 + 2 * fn : 4 * fn);
    if (b < r.base) lm_raise(3, 172);
    auto finish = [&](int rc) {
        pl_clear_range(r, b, r.sp);
        r.sp = b;
        r.ip = r.next;
        return rc;
    };
    Cursor* c = open_cursor_of(r, pl_resolve(r, w[1]));
    int32_t colls = recs ? 1 : fn;
    int32_t stride = recs ? 0 : 4;
    if (recs && !bulk_collection(&r.stack[b])) return finish(pl_fail(r, ERR_INTO_NO_VAR));
    if (!c) {
        r.thd->pl_func = r.save_func;
        return finish(pl_fail(r, ERR_CUR_NO_OPEN));
    }
    if (c->target_num < fn) return finish(pl_fail(r, ERR_FETCH_COUNT));
    for (int32_t i = 0; i < colls; i++)
        if (!bulk_collection(&r.stack[b + stride * i])) return finish(pl_fail(r, ERR_INTO_NO_VAR));
    if (!clr_obj) return finish(pl_not_supported(r));
    for (int32_t i = 0; i < colls; i++) clr_obj((PlsObj*)bulk_collection(&r.stack[b + stride * i])->value.ptr);
    LMVar* targets = &r.stack[b];
    if (recs) {
        // The records' layout is the reference followed by the field pairs:
        // the reference takes the kind's cell.
        ReleaseVar(&r.stack[b + 1]);
        r.stack[b + 1] = r.stack[b];
        memset((void*)&r.stack[b], 0, sizeof(LMVar));
        targets = &r.stack[b + 1];
    }
    // The image's constants give a target of a type of the block its
    // descriptor (its modifier word refers to it there).
    DMLIntoCtl ctl{recs ? INTO_BULK_RECORDS : INTO_BULK, fn, -1, targets, r.ex->mem, r.consts};
    // The thread's INTO control and context come back on every exit, also
    // when a severe error leaves the invocation.
    struct Restore {
        Thd* t;
        DMLIntoCtl* into;
        MemCtx* mem;
        ~Restore() {
            thd_dml_into() = into;
            t->curr_mem = mem;
        }
    } restore{r.thd, thd_dml_into(), r.thd->curr_mem};
    bool failed = false;
    try {
        for (int32_t n = 0; limit >= 0 && (limit == 0 || n < limit); n++) {
            thd_dml_into() = restore.into;
            if (!step_row(r, c)) break;
            thd_dml_into() = &ctl;
            dml_into(fn, c->targets, c->cells);
        }
    } catch (LMEx1&) {
        failed = true;
    }
    thd_dml_into() = restore.into;
    r.thd->curr_mem = restore.mem;
    // Rows appended before an error stay in the collections.
    if (failed) return finish(dispatch_recorded(r));
    return finish(PL_NEXT);
}

void push_bool(LMVar* v, bool b) {
    memset(v, 0, sizeof *v);
    v->flags = VAR_NOT_NULL;
    v->len = 1;
    v->value.bytes[0] = b ? 1 : 0;
}

int cur_attr_op(Run& r) {
    const int32_t* w = &r.code[r.ip];
    int32_t which = w[2];
    Cursor* c = open_cursor_of(r, pl_resolve(r, w[1]));
    if (which < 0 || which > 3) {
        r.ip = r.next;
        return PL_NEXT;
    }
    if (!c && which != 2) {
        r.thd->pl_func = r.save_func;
        return pl_fail(r, ERR_CUR_NO_OPEN);
    }
    LMVar* v = &r.stack[r.sp++];
    memset(v, 0, sizeof *v);
    switch (which) {
    case 0:
    case 1:
        if (c->last_fetch != 255) push_bool(v, which == 0 ? c->last_fetch == 1 : c->last_fetch == 0);
        break;
    case 2: push_bool(v, c != nullptr); break;
    default:
        v->flags = VAR_NOT_NULL;
        v->len = 4;
        v->value.i4 = c->fetched;
        break;
    }
    if (!pl_push_check(r)) return PL_DISPATCH;
    r.ip = r.next;
    return PL_NEXT;
}

}  // namespace

int pl_step_cursor(Run& r, int32_t op) {
    switch (op) {
    case OP_CONST_CURSOR:
    case OP_DYNA_CURSOR:
        return open_cursor_op(r, op);
    case OP_CURSOR_NEXT: {
        Cursor* c = open_cursor_of(r, pl_resolve(r, r.code[r.ip + 1]));
        r.ip = r.next;
        if (!c) {
            r.cursor_end = 1;
            if (r.dbc) r.dbc->found = 0;
            return PL_NEXT;
        }
        try {
            r.cursor_end = step_row(r, c) ? 0 : 1;
        } catch (LMEx1&) {
            r.cursor_end = 1;
            return dispatch_recorded(r);
        }
        return PL_NEXT;
    }
    case OP_FETCH:
        return fetch_op(r);
    case OP_FETCH_REC:
        return fetch_rec_op(r);
    case OP_CLOSE_CURSOR: {
        LMVar* cell = pl_resolve(r, r.code[r.ip + 1]);
        if (Cursor* c = open_cursor_of(r, cell)) {
            pl_publish(r);
            store_cursor(cell, nullptr);
            close_cursor(r.dbc, c);
            if (r.dbc) r.dbc->found = 0;
        }
        r.ip = r.next;
        return PL_NEXT;
    }
    case OP_FETCH_BULK:
    case OP_FETCH_BULK_REC:
        return fetch_bulk_op(r, op);
    case OP_GET_CUR_ATTR:
        return cur_attr_op(r);
    default:
        return pl_not_supported(r);
    }
}
