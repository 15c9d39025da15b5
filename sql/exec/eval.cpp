// compute_expr: one dispatch on the node's tag. Temporaries are cells on the
// stack; values up to 8 bytes are copied into the result, longer ones are
// referenced where they lie (row images, node constants, output cells), so a
// typical filter allocates nothing.
#include "sql/exec/eval.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "catalog/table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "catalog/routine.h"
#include "procedural/interpreter/interp.h"
#include "sql/cursor.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/param.h"
#include "sql/exec/scan.h"
#include "sql/exec/sublink.h"
#include "storage/row.h"
#include "types/core/cast.h"
#include "types/core/json.h"
#include "types/core/registry.h"
#include "types/string/strconv.h"
#include "types/numeric/decimal.h"
#include "types/numeric/int_ops.h"
#include "types/xml/xml.h"

void smemcpy(void* dst, const void* src, int n) {
    // Lengths outside 1 to 8 copy nothing and leave dst as it was: n = 0 and n = 9 are both
    // no-ops.
    if (n >= 1 && n <= 8) memcpy(dst, src, (size_t)n);
}

// Three-valued truth as a number: 1 for TRUE, 0 for FALSE, -1 for UNKNOWN. A NULL cell is UNKNOWN,
// and so is a cell whose first byte is negative.
int truth_of(const LMVar* v) {
    if (var_is_null(v)) return -1;
    int8_t b = (int8_t)var_data(v)[0];
    return b > 0 ? 1 : (b < 0 ? -1 : 0);
}

// The inverse of truth_of: a negative t becomes NULL, 0 becomes FALSE and a positive t TRUE.
void set_truth(LMVar* v, int t) {
    if (t < 0) return SetNull(v);
    set_bool(v, t > 0);
}

// Storage is released only when the cell has a buffer or owns an object; a cell that merely
// references a row or a constant costs just the memset. Zeroing makes a second call harmless,
// which the error paths count on when they free cells that were never computed.
void free_temp(LMVar* v) {
    if (v->buf || (v->flags2 & VAR_OWN_OBJ)) ReleaseVar(v);
    memset(v, 0, sizeof *v);
}

// Takes src as the result by reference: the result keeps its own buffer and
// never owns src's data.
static void take_cell(LMVar* res, const LMVar* src) {
    // Copying the value word covers both cases: up to 8 bytes travel inside it, a longer value
    // travels as the pointer. The result is therefore good only as long as the source's data stays
    // in place. The ownership flag is masked out, or releasing the result would free an object
    // that still belongs to src.
    res->len = src->len;
    res->flags = src->flags;
    res->value = src->value;
    res->flags2 = (uint8_t)(src->flags2 & ~VAR_OWN_OBJ);
}

// Moves a temporary into the result: the result's own storage is freed, the
// temporary's four words are taken over.
static void move_cell(LMVar* res, LMVar* tmp) {
    // The old storage must go first, because the assignment overwrites the only pointer to it.
    if (res->buf || (res->flags2 & VAR_OWN_OBJ)) ReleaseVar(res);
    *res = *tmp;
    // The temporary forgets what it gave away, so a later free_temp on it cannot free the result's
    // data.
    memset(tmp, 0, sizeof *tmp);
}

// With this fixed at false, the zero-length tests in COALESCE, LEAST and GREATEST never fire and
// an empty value counts as a value there.
static bool oracle_mode() {
    // The session's compatibility mode is not reachable yet; the default
    // mode keeps empty values.
    return false;
}

// The NULL test of IS NULL and IS NOT NULL. An empty value passes as NULL only while
// def_empty_str_as_null is set; NVL and COALESCE do not ask here.
static bool empty_as_null(const LMVar* v) {
    return var_is_null(v) || (def_empty_str_as_null && v->len == 0);
}

// ---- columns ----------------------------------------------------------------------

// A stored text read in another character set (the catalog's UTF-8 from a
// database of another set): converted into the result's own buffer. The
// source may be the result's inline bytes, so those are copied first.
static void convert_text(int from, int to, LMVar* res) {
    const CharSet* a = get_charset((uint32_t)from);
    const CharSet* b = get_charset((uint32_t)to);
    // With a set that is not known, or no text, the value stays as it was read.
    if (!a || !b || res->len == 0) return;
    // Eight bytes are enough, since a value without VAR_OUT_LINE fits into the cell's value word.
    char tmp[8];
    const char* src = var_data(res);
    int len = (int)res->len;
    if (!(res->flags & VAR_OUT_LINE)) {
        memcpy(tmp, src, (size_t)len);
        src = tmp;
    }
    strconv(a, b, src, len, res);
}

// A CLOB descriptor of another character set: a copy of the descriptor in
// the result's own buffer that names the set its text is held in, so that
// whoever loads the text converts it.
static void mark_lob_charset(int from, LMVar* res) {
    // Byte 3 is written below, so a descriptor shorter than 4 bytes, or one held inline, is left
    // alone.
    if (res->len < 4 || !(res->flags & VAR_OUT_LINE)) return;
    uint8_t flags = res->flags;
    // The descriptor read from a row points into the row image. It is copied before the change, or
    // the mark would be written into the row itself.
    SetData(res, var_data(res), res->len);
    // The flags saved before the copy are put back, whatever SetData left in them, and the value
    // is aimed at the copy, so that readers see the marked byte.
    res->flags = (uint8_t)(flags | VAR_OUT_LINE);
    res->value.ptr = res->buf;
    res->buf[3] = (char)from;
}

// The position is read when the statement runs: the cursor may have moved
// since it was planned, and a change at its row moves the position along.
static void compute_cursor_col(CursorDataEval* n, LMVar* res) {
    uint64_t at[2];
    // The position comes as two 8-byte words. The row-position column gives the first as an
    // integer; another column gets both as a 16-byte value. A cursor that has no position for this
    // table gives NULL.
    if (!cursor_position(n->cursor, n->table, at)) return SetNull(res);
    if (n->column == PSEUDO_ROWPOS) return set_i8(res, (int64_t)at[0]);
    SetData(res, at, sizeof at);
}

// Sources are tried in a fixed order: the two pseudo columns from the thread's position fields,
// then the stored row, then the record of cells. While cur_srow is set the record is not looked
// at, so code that publishes a record must have the stored row cleared.
static void read_cur_col(FieldVal* n, LMVar* res) {
    Thd* t = curr_thd();
    // The row-position pseudo column: the position the scan published.
    if (n->column == PSEUDO_ROWPOS) return set_i8(res, t->cur_rowpos);
    if (n->column == PSEUDO_ROWID) {
        // The position, then the record id (0 for a heap row).
        uint64_t rid[2] = {(uint64_t)t->cur_rowpos, t->cur_rec_id};
        return SetData(res, rid, sizeof rid);
    }
    if (t->cur_srow) {
        srow_get_col(t->cur_srow, n->column, res);
        if (var_is_null(res)) return;
        char* d = var_data(res);
        // Padding is cut by shortening the length; the row's bytes are untouched. A text "ab"
        // padded with two blanks goes from length 4 to 2, and one made of blanks alone becomes
        // empty, not NULL. The cut comes before the conversion, so padding is not converted.
        if (n->type == TYPE_CHAR) {
            uint32_t l = res->len;
            while (l > 0 && (d[l - 1] == ' ' || d[l - 1] == 0)) l--;
            res->len = l;
            if (n->from_charset != n->to_charset) convert_text(n->from_charset, n->to_charset, res);
        } else if (n->type == TYPE_NUM) {
            // Trailing zero bytes of a number are dropped, but never below a length of 2: a 6-byte
            // value whose last 3 bytes are zero becomes 3 long.
            uint32_t l = res->len;
            while (l > 2 && d[l - 1] == 0) l--;
            res->len = l;
        } else if (n->type == TYPE_CLOB && n->from_charset != n->to_charset) {
            // A CLOB cell holds a descriptor and not the text, so nothing can be converted here;
            // the set is only noted for the later load.
            mark_lob_charset(n->from_charset, res);
        }
        return;
    }
    Record* r = t->cur_record;
    // The record's cell is taken by reference. A column at or beyond col_num, like a missing
    // record, ends in NULL.
    if (r && n->column >= 0 && n->column < r->col_num) return take_cell(res, &rec_cells(r)[n->column]);
    SetNull(res);
}

// The key row: an 8-byte position, the total length (int16), one int16
// offset per key column, then the values; a column's bytes start at its
// offset when that is positive (a NULL column's offset is negated) and end
// where the next column's (or the row) ends.
static void read_key_row_col(KeyRowCol* n, LMVar* res) {
    // Example with two key columns: the offsets fill bytes 10 to 13 and the values start at 14.
    // With offsets 14 and 18 and a total of 25, column 0 is 4 bytes long and column 1 is 7.
    const char* r = (const char*)cur_index_row;
    int k = n->key_column;
    if (!r || k < 0 || k >= n->key_count) return SetNull(res);
    int16_t total, off, next;
    // The int16 fields are read with memcpy, which asks for no alignment of the row.
    memcpy(&total, r + 8, 2);
    memcpy(&off, r + 10 + 2 * k, 2);
    if (off <= 0) return SetNull(res);
    if (k + 1 < n->key_count)
        memcpy(&next, r + 10 + 2 * (k + 1), 2);
    else
        next = total;
    // The next offset is negative when that column is NULL, yet its size still marks where this
    // one ends. With offsets 14 and -18, column 0 is 18 - 14 = 4 bytes long.
    int len = std::abs((int)next) - (int)off;
    if (len < 0) return SetNull(res);
    const char* d = r + off;
    // The same cuts as in read_cur_col, so that a column reads alike from the index row and from
    // the table row.
    if (n->type == TYPE_CHAR) {
        while (len > 0 && (d[len - 1] == ' ' || d[len - 1] == 0)) len--;
    } else if (n->type == TYPE_NUM) {
        while (len > 2 && d[len - 1] == 0) len--;
    }
    // The cell is built by hand over whatever an earlier row left in it. The out-of-line mark is
    // cleared first, because a short value now may follow a long one.
    res->flags = (uint8_t)((res->flags & ~VAR_OUT_LINE) | VAR_NOT_NULL);
    res->flags2 = (uint8_t)(res->flags2 & ~VAR_OWN_OBJ);
    res->len = (uint32_t)len;
    if (len <= 8) {
        // The unused bytes of the word must be zero: if_truth, for one, reads the whole 8 bytes of
        // a narrower integer.
        memset(&res->value, 0, sizeof res->value);
        memcpy(res->value.bytes, d, (size_t)len);
    } else {
        res->flags |= VAR_OUT_LINE;
        // A long value stays in the key row, so the result must be used before that row is
        // replaced.
        res->value.ptr = (char*)d;
    }
    if (n->type == TYPE_CHAR && n->from_charset != n->to_charset) convert_text(n->from_charset, n->to_charset, res);
}

static void read_old_col(OldData* n, LMVar* res) {
    // Reads the record kept as the old row. With no such record, or a column outside it, the value
    // is NULL.
    Record* r = curr_thd()->old_record;
    if (r && n->column >= 0 && n->column < r->col_num) return take_cell(res, &rec_cells(r)[n->column]);
    SetNull(res);
}

static void read_pair_col(PairCol* n, LMVar* res) {
    Thd* t = curr_thd();
    // Side 1 is the thread's current row and side 2 the second row of the pair; another side
    // number finds no row and gives NULL.
    SRow* row = n->side == 1 ? t->cur_srow : n->side == 2 ? t->pair_srow : nullptr;
    if (!row || n->column < 0) {
        ReleaseVar(res);
        return SetNull(res);
    }
    // A column node made up on the stack lets read_cur_col do the work, so both sides get the same
    // trimming. Its two character sets stay 0 and therefore equal, so no text is converted.
    FieldVal f{};
    f.tag = EV_CUR_COL;
    f.type = n->type;
    f.column = n->column;
    f.length = -1;
    // read_cur_col reads only from cur_srow, so the chosen row is put there for the one call and
    // the former row put back after it.
    SRow* saved = t->cur_srow;
    t->cur_srow = row;
    read_cur_col(&f, res);
    t->cur_srow = saved;
}

static void read_scan_col(ScanData* n, LMVar* res, char* work) {
    // The operator's state lies in the work area, not in the plan node. A row marked null_row
    // gives NULL for each column, whatever its cells still hold.
    ScanWork* w = n->scan->wk(work);
    if (w->null_row || !w->cells) return SetNull(res);
    // By reference: the value lasts only until the operator fills its cells for another row.
    take_cell(res, &w->cells[n->column]);
}

// ---- calls ------------------------------------------------------------------------

enum { MAX_STACK_ARGS = 16 };


// User and schema are saved before either is changed. They are switched together, and only when
// the node names a rights_user; with 0 the body runs under the caller's identity.
CallRightsScope::CallRightsScope(const FuncCall* n) : t(curr_thd()), user(t->user_id), schema(t->schema_id) {
    if (n && n->rights_user) t->user_id = n->rights_user, t->schema_id = n->rights_schema;
}
// Restored unconditionally, also when an error unwinds through the call, so a failed function
// cannot leave the thread under its owner's identity.
CallRightsScope::~CallRightsScope() {
    t->user_id = user;
    t->schema_id = schema;
}

// A user function: its arguments are computed first (an argument may call
// a function itself, which runs above the thread's stack top), then moved
// to the interpreter's stack top, where the function's body takes them. A
// function that ends in NO_DATA_FOUND (a base-class error with index 9, how
// a nested call reports that its query found no row) yields NULL: the
// result cell may still hold the previous row's value, which must not leak
// into this row. Cursors the function opened are closed when it ends (its
// cursor variables end with it), unless it returns one.
static void call_user(FuncCall* n, LMVar* res, char* work) {
    Thd* t = curr_thd();
    int32_t argc = n->argc > 0 ? n->argc : 0;
    auto* proc = (Procedure*)n->func;
    // A PIPELINED function gives rows only when the table-function scan
    // reads it (TABLE(f(...))); computed as a value, its PIPE ROWs would go
    // to the client in the middle of the statement's own reply.
    if (proc && proc->pipelined) lm_raise(3, ERR_NO_SUPPORT);
    // Up to 16 arguments live on the stack; a longer list comes from the current memory context,
    // and release gives it back.
    LMVar stack[MAX_STACK_ARGS];
    LMVar* cells = argc <= MAX_STACK_ARGS ? stack : (LMVar*)mc_alloc(curr_mem(), (uint32_t)(argc * sizeof(LMVar)));
    // Zeroed before the first argument is computed: if the second of three raises, release still
    // walks all three cells and must find the third empty.
    memset(cells, 0, sizeof(LMVar) * (size_t)(argc ? argc : 1));
    DBC* dbc = t->dbc;
    // Taken before the arguments run, so cursors opened while they are computed count as opened by
    // this call too.
    XList* mark = proc_cursor_mark(dbc);
    auto release = [&]() {
        for (int i = 0; i < argc; i++) free_temp(&cells[i]);
        if (cells != stack) mc_free(cells);
    };
    try {
        for (int i = 0; i < argc; i++) compute_expr(n->args[i], &cells[i], work);
        // Asked for after the arguments, since the copy goes to the stack top as it stands at this
        // moment.
        if (!pl_arg_room(t, argc)) lm_raise(3, ERR_FUNC_STACK_OV);
        Executor* ex = pl_executor(t);
        // The body owns the cells from here: the run clears them.
        memcpy(&ex->stack[ex->sp], cells, sizeof(LMVar) * (size_t)argc);
        // The stack now owns the values. Without this memset release would free the same buffers a
        // second time.
        memset(cells, 0, sizeof(LMVar) * (size_t)(argc ? argc : 1));
        // Set only around the body: the arguments were computed under the caller's rights. The
        // scope ends with the try block, so the handlers already run as the caller.
        CallRightsScope as_owner(n);
        call_user_func_args(proc, res, 0, argc);
    } catch (LMEx1&) {
        // LMEx1 and LMEx2 are passed on whatever they carry; only an LMEx can be turned into a
        // NULL result.
        release();
        close_proc_cursors_after(dbc, mark);
        throw;
    } catch (LMEx2&) {
        release();
        close_proc_cursors_after(dbc, mark);
        throw;
    } catch (LMEx& e) {
        release();
        close_proc_cursors_after(dbc, mark);
        // The storage and the cursors are dealt with by now, so the rethrow of another error
        // leaves nothing of this call behind.
        if (e.idx != ERR_NO_DATA_FOUND) throw;
        SetNull(res);
        return;
    }
    release();
    // A function returning a cursor must leave it open, so nothing it opened is closed in that
    // case. A missing procedure or return type is treated as not returning one.
    if (!proc || !proc->ret_type || proc->ret_type->type_id != TYPE_REFCUR) close_proc_cursors_after(dbc, mark);
}

static void call_builtin(FuncCall* n, LMVar* res, char* work) {
    // A user function comes with a Procedure in func, not a Method, so it has to branch off before
    // the cast below.
    if (n->is_user) return call_user(n, res, work);
    LMVar stack[MAX_STACK_ARGS];
    LMVar* cells = n->argc <= MAX_STACK_ARGS ? stack
                                              : (LMVar*)mc_alloc(curr_mem(), n->argc * sizeof(LMVar));
    // Empty cells let the handler free the whole list even when an argument in the middle raised.
    memset(cells, 0, sizeof(LMVar) * (n->argc > 0 ? n->argc : 0));
    SysFuncArgs a{n->argc, n->arg_types, cells};
    try {
        for (int i = 0; i < n->argc; i++) compute_expr(n->args[i], &cells[i], work);
        ((Method*)n->func)->fn(&a, res);
    } catch (...) {
        for (int i = 0; i < n->argc; i++) free_temp(&cells[i]);
        throw;
    }
    // The arguments' own buffers go as soon as the method returns, so a method must not leave its
    // result pointing into one of them.
    for (int i = 0; i < n->argc; i++) free_temp(&cells[i]);
    if (cells != stack) mc_free(cells);
}

// A CONTAINS whose third operand the planner set names the full-text index
// of its column (the planner drops a third operand written in the text,
// which the text function never reads).
static bool is_ft_contains(const OperEval* n) {
    // Operator numbers start at 1, so number n sits at index n - 1. Both bounds and the slot are
    // checked before the name is read.
    return n->third && n->left && n->right && n->op_no >= 1 && n->op_no <= buildin_op_num &&
           buildin_ops[n->op_no - 1] && !strcmp(buildin_ops[n->op_no - 1]->name, "CONTAINS");
}

static void call_oper(OperEval* n, LMVar* res, char* work) {
    LMVar cells[3];
    memset(cells, 0, sizeof cells);
    // Operands are packed without gaps: an operator with only a right operand finds it in cell 0,
    // with k = 1. The full-text branch needs all three operands, so there cells 0, 1 and 2 are
    // surely left, right and third.
    int k = 0;
    Eval* ops[3] = {n->left, n->right, n->third};
    try {
        for (Eval* e : ops)
            if (e) compute_expr(e, &cells[k++], work);
        SysFuncArgs a{k, nullptr, cells};
        if (is_ft_contains(n))
            ft_row_contains(&cells[0], &cells[1], &cells[2], res, work);
        else
            n->fn(&a, res);
    } catch (...) {
        // k was already raised for the operand whose computation failed, so a half-filled cell is
        // freed too.
        for (int i = 0; i < k; i++) free_temp(&cells[i]);
        throw;
    }
    for (int i = 0; i < k; i++) free_temp(&cells[i]);
}

static void do_cast(CastNode* n, LMVar* res, char* work) {
    LMVar tmp{};
    try {
        compute_expr(n->arg, &tmp, work);
        // The source type is the one stored in the node. The value is converted straight into the
        // result, after which the temporary can go.
        convert_data(&tmp, n->from_type, res, n->to_type, n->typmod);
    } catch (...) {
        free_temp(&tmp);
        throw;
    }
    free_temp(&tmp);
}

static void do_xmlcast(CastNode* n, LMVar* res, char* work) {
    LMVar tmp{};
    try {
        compute_expr(n->arg, &tmp, work);
        // NULL is settled here, and xmlcast is called with a value only.
        if (var_is_null(&tmp)) SetNull(res);
        else xmlcast(n->to_type, n->typmod, &tmp, res);
    } catch (...) {
        free_temp(&tmp);
        throw;
    }
    free_temp(&tmp);
}

// ---- logic ------------------------------------------------------------------------

static void bool_test(BoolTest* n, LMVar* res, char* work) {
    // Turns three-valued truth into two values, so the result is never NULL. For an UNKNOWN
    // argument IS_TRUE and IS_FALSE give false, while IS_NOT_TRUE, IS_NOT_FALSE and IS_UNKNOWN
    // give true.
    LMVar tmp{};
    compute_expr(n->arg, &tmp, work);
    int t = truth_of(&tmp);
    free_temp(&tmp);
    bool r = false;
    switch (n->test) {
        case IS_TRUE: r = t == 1; break;
        case IS_NOT_TRUE: r = t != 1; break;
        case IS_FALSE: r = t == 0; break;
        case IS_NOT_FALSE: r = t != 0; break;
        case IS_UNKNOWN: r = t < 0; break;
        case IS_NOT_UNKNOWN: r = t >= 0; break;
    }
    set_bool(res, r);
}

static void bool_and_or(BinaryNode* n, LMVar* res, char* work, bool is_and) {
    LMVar tmp{};
    compute_expr(n->left, &tmp, work);
    int l = truth_of(&tmp);
    // FALSE decides AND, TRUE decides OR, without the right side.
    if (l == (is_and ? 0 : 1)) {
        free_temp(&tmp);
        return set_bool(res, !is_and);
    }
    // The same cell takes the right side; the left one is already reduced to l and its data is no
    // longer needed.
    compute_expr(n->right, &tmp, work);
    int r = truth_of(&tmp);
    free_temp(&tmp);
    // An UNKNOWN left side can still be overruled: NULL AND FALSE is FALSE, NULL OR TRUE is TRUE.
    if (r == (is_and ? 0 : 1)) return set_bool(res, !is_and);
    if (l == r) return set_truth(res, l);  // both decided the other way, or both UNKNOWN
    // One side is UNKNOWN and the other did not decide, as in NULL AND TRUE.
    SetNull(res);
}

// The truth of an IF condition, which may have a type other than boolean. NULL counts as false, so
// IF takes its else branch for it.
static bool if_truth(IfNode* n, LMVar* v) {
    if (var_is_null(v)) return false;
    const char* d = var_data(v);
    switch (n->cond->type) {
        case TYPE_BOOL: return (int8_t)d[0] > 0;
        case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_I8:
        case TYPE_TL_D2S: case TYPE_TL_H2S: case TYPE_TL_M2S: case TYPE_TL_S:
            // The whole word is compared for each of these widths, which relies on the bytes
            // beyond a narrow value being zero.
            return v->value.i8 != 0;
        case TYPE_NUM: return numeric2r8((const uint8_t*)d, (int)v->len) != 0;
        case TYPE_R4: return v->value.r4 != 0;
        case TYPE_R8: return v->value.r8 != 0;
        case TYPE_DATE: case TYPE_DATETIME: case TYPE_DATETIMEZ: return true;
        case TYPE_CHAR: case TYPE_BIN: {
            // The leading number of the text, read without the locale.
            const char* p = d;
            // from_chars takes no leading blanks and no plus sign, so both are skipped by hand. It
            // stops at the first character that does not fit: "12abc" reads as 12 and is true,
            // while "abc" leaves x at 0 and is false.
            const char* e = d + v->len;
            while (p < e && (*p == ' ' || *p == '\t')) p++;
            if (p < e && *p == '+') p++;
            double x = 0;
            std::from_chars(p, e, x);
            return x != 0;
        }
        default:
            if (n->cond->type == TYPE_TIME || (n->cond->type >= TYPE_TL_Y && n->cond->type <= TYPE_TL_MI))
                return v->value.i4 != 0;
            return false;
    }
}

// ---- dispatch ---------------------------------------------------------------------

// The values from the root down to the current row, each after the
// separator (a NULL value gives the separator alone).
// JSON_VALUE's six cells: document, path, the ON EMPTY flag and default,
// the ON ERROR flag and default. A default is computed only when its
// behaviour is DEFAULT or NULL; the routine may move it into the result.
static void compute_json_value(JsonValueEval* n, LMVar* res, char* work) {
    LMVar cells[6];
    memset(cells, 0, sizeof cells);
    try {
        compute_expr(n->doc, &cells[0], work);
        compute_expr(n->path, &cells[1], work);
        // The flag is 1 when the node has no expression for the case and 0 when it has one.
        // Without an expression the cell after it stays empty.
        set_i1(&cells[2], n->on_empty ? 0 : 1);
        if (n->on_empty) compute_expr(n->on_empty, &cells[3], work);
        set_i1(&cells[4], n->on_error ? 0 : 1);
        if (n->on_error) compute_expr(n->on_error, &cells[5], work);
        json_value(cells, n->doc_type, n->path_type, n->type, n->ret_len, res);
    } catch (...) {
        for (LMVar& c : cells) free_temp(&c);
        throw;
    }
    // A default the routine moved into the result leaves nothing to free here; the others are
    // released.
    for (LMVar& c : cells) free_temp(&c);
}

static void compute_member_of(MemberOfEval* n, LMVar* res, char* work) {
    LMVar cells[3];
    memset(cells, 0, sizeof cells);
    try {
        compute_expr(n->json, &cells[0], work);
        compute_expr(n->value, &cells[1], work);
        // The value's type travels as a third cell, since json_member_of is handed cells and no
        // type list.
        set_i4(&cells[2], n->value_type);
        json_member_of(cells, res);
    } catch (...) {
        for (LMVar& c : cells) free_temp(&c);
        throw;
    }
    for (LMVar& c : cells) free_temp(&c);
}

// Two passes over the parents: the first adds up the lengths, the second writes. With separator
// "/" and the values "a" at the root and "b" below it, the total is 4 and the result "/a/b".
static void connect_by_path(HierCol* n, LMVar* res) {
    auto* r = (HierRow*)curr_thd()->ltree_srow;
    if (!r) return SetNull(res);
    uint32_t sep = var_is_null(&n->separator) ? 0 : n->separator.len;
    // Kept in 64 bits so that a long chain cannot wrap the sum before it is compared with the
    // limit.
    uint64_t total = 0;
    int depth = 0;
    for (HierRow* a = r; a; a = a->parent, depth++) {
        const LMVar* c = n->column < a->ncols ? &a->cells[n->column] : nullptr;
        total += sep + (c && !var_is_null(c) ? c->len : 0);
    }
    if (total > 0x7FFFFFF0u) lm_raise(3, ERR_REC_LEN);
    // The links lead from the row up to the root but the text starts at the root, so the chain is
    // stored from its last slot backwards and then read forwards.
    HierRow** chain = (HierRow**)mc_alloc(curr_mem(), (uint32_t)(sizeof(HierRow*) * (depth + 1)));
    int i = depth;
    for (HierRow* a = r; a; a = a->parent) chain[--i] = a;
    LMVar out{};
    // One byte more than the text for the closing zero, which the length does not count.
    char* p = var_reserve(&out, (uint32_t)total + 1);
    uint64_t at = 0;
    for (i = 0; i < depth; i++) {
        memcpy(p + at, var_data(&n->separator), sep);
        at += sep;
        const LMVar* c = n->column < chain[i]->ncols ? &chain[i]->cells[n->column] : nullptr;
        if (c && !var_is_null(c)) {
            memcpy(p + at, var_data(c), c->len);
            at += c->len;
        }
    }
    mc_free(chain);
    p[at] = 0;
    out.len = (uint32_t)at;
    // Marked out of line even when the path is short, because the bytes are in the buffer and not
    // in the value word.
    out.flags = VAR_NOT_NULL | VAR_OUT_LINE;
    out.value.ptr = p;
    move_cell(res, &out);
}

// The integer BETWEEN methods: the width of their cells and whether each
// end is inclusive (the digit pair of the name, lower then upper).
namespace {
// One recognised method: its function address, by which a call is matched, the byte width of its
// cells and whether each bound belongs to the range.
struct IntBetween {
    SysFunc fn;
    int8_t width;
    bool lo_in, hi_in;
};
const IntBetween int_betweens[] = {
    {i4_between11, 4, true, true},   {i8_between11, 8, true, true},   {i2_between11, 2, true, true},
    {i1_between11, 1, true, true},   {i4_between00, 4, false, false}, {i4_between01, 4, false, true},
    {i4_between10, 4, true, false},  {i8_between00, 8, false, false}, {i8_between01, 8, false, true},
    {i8_between10, 8, true, false},  {i2_between00, 2, false, false}, {i2_between01, 2, false, true},
    {i2_between10, 2, true, false},  {i1_between00, 1, false, false}, {i1_between01, 1, false, true},
    {i1_between10, 1, true, false},
};

// Reads the cell at its width and widens it with its sign, so that one 64-bit comparison serves
// the four widths.
int64_t int_cell(const LMVar& v, int width) {
    switch (width) {
        case 1: return v.value.i1;
        case 2: return v.value.i2;
        case 4: return v.value.i4;
        default: return v.value.i8;
    }
}
}  // namespace

// Evaluates an integer BETWEEN of the current row's column and two constants without the general
// call. It returns 1, 0 or -1 for TRUE, FALSE or UNKNOWN, and -2 when the condition has another
// shape: the caller must then compute it with compute_expr.
int int_between_truth(Eval* cond) {
    if (cond->tag != EV_FUNCALL) return -2;
    auto* n = (FuncCall*)cond;
    if (n->is_user || n->argc != 3 || !n->func || n->args[0]->tag != EV_CUR_COL || n->args[1]->tag != EV_CONST ||
        n->args[2]->tag != EV_CONST)
        return -2;
    SysFunc fn = ((Method*)n->func)->fn;
    const IntBetween* b = nullptr;
    for (const IntBetween& e : int_betweens)
        if (e.fn == fn) {
            b = &e;
            break;
        }
    if (!b) return -2;
    const LMVar& lo = ((ConstEval*)n->args[1])->value;
    const LMVar& hi = ((ConstEval*)n->args[2])->value;
    // A NULL bound makes the answer UNKNOWN before the column is even read.
    if (var_is_null(&lo) || var_is_null(&hi)) return -1;
    LMVar x{};
    read_cur_col((FieldVal*)n->args[0], &x);
    int t = -1;
    if (!var_is_null(&x)) {
        int64_t v = int_cell(x, b->width), l = int_cell(lo, b->width), h = int_cell(hi, b->width);
        // With bounds 5 and 9 and only the lower one inclusive, a value of 5 gives 1 and a value
        // of 9 gives 0.
        t = (b->lo_in ? l <= v : l < v) && (b->hi_in ? v <= h : v < h);
    }
    free_temp(&x);
    return t;
}

// Every node kind but the two column reads that compute_expr takes first.
__attribute__((noinline)) static void compute_node(Eval* node, LMVar* res, char* work);

// The column reads are most of what a scan and a grouping compute per row:
// taken before the general switch, they pay neither its frame (large, for
// the temporaries of the kinds it holds inline) nor its indirect jump.
void compute_expr(Eval* node, LMVar* res, char* work) {
    // res must be a zeroed cell or one filled earlier, since its buffer may be reused or freed.
    // What it holds afterwards can point into the row, the node or an operator's cells.
    if (node->tag == EV_SCAN_DATA) return read_scan_col((ScanData*)node, res, work);
    if (node->tag == EV_CUR_COL) return read_cur_col((FieldVal*)node, res);
    compute_node(node, res, work);
}

static void compute_node(Eval* node, LMVar* res, char* work) {
    // The two column kinds handled by compute_expr appear again, so the switch is complete on its
    // own.
    switch (node->tag) {
        case EV_CUR_COL: return read_cur_col((FieldVal*)node, res);
        case EV_PAIR_COL: return read_pair_col((PairCol*)node, res);
        case EV_KEY_COL: return read_key_row_col((KeyRowCol*)node, res);
        case EV_OLD_COL: return read_old_col((OldData*)node, res);
        case EV_SCAN_DATA: return read_scan_col((ScanData*)node, res, work);
        case EV_FUNCALL: return call_builtin((FuncCall*)node, res, work);
        case EV_CAST: return do_cast((CastNode*)node, res, work);
        case EV_XMLCAST: return do_xmlcast((CastNode*)node, res, work);
        case EV_OPER: return call_oper((OperEval*)node, res, work);
        case EV_BOOL_TEST: return bool_test((BoolTest*)node, res, work);
        case EV_ISNULL:
        case EV_NOTNULL: {
            LMVar tmp{};
            compute_expr(((UnaryNode*)node)->arg, &tmp, work);
            bool isnul = empty_as_null(&tmp);
            free_temp(&tmp);
            return set_bool(res, node->tag == EV_ISNULL ? isnul : !isnul);
        }
        case EV_AND: return bool_and_or((BinaryNode*)node, res, work, true);
        case EV_OR: return bool_and_or((BinaryNode*)node, res, work, false);
        case EV_NOT: {
            LMVar tmp{};
            compute_expr(((UnaryNode*)node)->arg, &tmp, work);
            int t = truth_of(&tmp);
            free_temp(&tmp);
            // NOT of UNKNOWN stays UNKNOWN; the plain negation is applied to 0 and 1 only.
            return set_truth(res, t < 0 ? -1 : !t);
        }
        case EV_MAX:
        case EV_MIN: {
            MaxMinNode* n = (MaxMinNode*)node;
            LMVar a{}, b{};
            compute_expr(n->left, &a, work);
            compute_expr(n->right, &b, work);
            int c = n->cmp(var_data(&a), (int)a.len, var_data(&b), (int)b.len);
            // The comparison is strict, so equal values take the right side for both MAX and MIN.
            bool left = node->tag == EV_MAX ? c > 0 : c < 0;
            take_cell(res, left ? &a : &b);
            // The chosen cell's data stays where it is (a reference); only
            // the one not chosen is released.
            free_temp(left ? &b : &a);
            return;
        }
        case EV_COALESCE: {
            ListNode* n = (ListNode*)node;
            // Arguments are computed from the left and the first one that is not NULL ends the
            // loop; those after it are never evaluated. The value is moved, since the temporary
            // may own its buffer and goes out of scope.
            for (int i = 0; i < n->argc; i++) {
                LMVar tmp{};
                compute_expr(n->args[i], &tmp, work);
                if (!var_is_null(&tmp) && !(oracle_mode() && tmp.len == 0)) return move_cell(res, &tmp);
                free_temp(&tmp);
            }
            return SetNull(res);
        }
        case EV_LEAST:
        case EV_GREATEST: {
            ListNode* n = (ListNode*)node;
            // res holds the best value so far. For LEAST(3, 1, 2) it starts as 3, is replaced by
            // 1, and 2 is dropped. A NULL argument ends the loop with NULL, and on a tie the
            // earlier argument stays.
            compute_expr(n->args[0], res, work);
            if (var_is_null(res) || (oracle_mode() && res->len == 0)) return SetNull(res);
            for (int i = 1; i < n->argc; i++) {
                LMVar tmp{};
                compute_expr(n->args[i], &tmp, work);
                if (var_is_null(&tmp) || (oracle_mode() && tmp.len == 0)) {
                    free_temp(&tmp);
                    return SetNull(res);
                }
                int c = n->cmp(var_data(&tmp), (int)tmp.len, var_data(res), (int)res->len);
                if (node->tag == EV_LEAST ? c < 0 : c > 0)
                    move_cell(res, &tmp);
                else
                    free_temp(&tmp);
            }
            return;
        }
        case EV_ROWNUM: {
            RownumNode* n = (RownumNode*)node;
            // The number is the row count of the scan the node is tied to, read from the work area
            // at this moment. A node with a job reads a 32-bit counter there instead; with neither
            // it is NULL.
            if (n->scan) return set_i4(res, (int32_t)n->scan->wk(work)->row_cnt);
            if (n->job) return set_i4(res, *(const int32_t*)n->job);
            return SetNull(res);
        }
        case EV_CASE: {
            CaseEval* n = (CaseEval*)node;
            for (WhenNode* w = n->whens; w; w = w->next) {
                LMVar tmp{};
                compute_expr(w->cond, &tmp, work);
                // An UNKNOWN condition is no hit, the same as FALSE, and the next branch is tried.
                // Only the chosen branch's result is computed.
                bool hit = truth_of(&tmp) == 1;
                free_temp(&tmp);
                if (hit) return compute_expr(w->result, res, work);
            }
            if (n->else_arg) return compute_expr(n->else_arg, res, work);
            return SetNull(res);
        }
        case EV_NVL: {
            NvlEval* n = (NvlEval*)node;
            LMVar tmp{};
            compute_expr(n->arg, &tmp, work);
            if (var_is_null(&tmp)) {
                free_temp(&tmp);
                return compute_expr(n->if_null, res, work);
            }
            // Without if_not_null this is the two-argument form and the tested value is itself the
            // result. With it the value served only for the test and is dropped.
            if (!n->if_not_null) return move_cell(res, &tmp);
            free_temp(&tmp);
            return compute_expr(n->if_not_null, res, work);
        }
        case EV_IF: {
            IfNode* n = (IfNode*)node;
            LMVar tmp{};
            compute_expr(n->cond, &tmp, work);
            bool t = if_truth(n, &tmp);
            free_temp(&tmp);
            return compute_expr(t ? n->then_arg : n->else_arg, res, work);
        }
        case EV_CONST: {
            ConstEval* n = (ConstEval*)node;
            if (var_is_null(&n->value)) return SetNull(res);
            // Longer constants are referenced in the node, so the plan has to outlive the result.
            return take_cell(res, &n->value);
        }
        case EV_COUNT_STAR: return compute_count_star((CountStarEval*)node, res);
        case EV_PARAM: return get_param_data((ParamVal*)node, res);
        case EV_IN:
        case EV_VIN: {
            extern void compute_expr_in(InNode * n, LMVar * res, char* work);
            if (node->tag == EV_IN) return compute_expr_in((InNode*)node, res, work);
            return compute_expr_vin((VInNode*)node, res, work);
        }
        case EV_PRIOR_COL:
        case EV_LTREE_COL:
        case EV_CBY_ROOT: {
            auto* h = (HierCol*)node;
            Thd* t = curr_thd();
            auto* r = (HierRow*)(node->tag == EV_PRIOR_COL ? t->prior_srow : t->ltree_srow);
            // The root is found by climbing the parent links from the current row; a row without a
            // parent is its own root.
            if (node->tag == EV_CBY_ROOT)
                while (r && r->parent) r = r->parent;
            if (!r || h->column < 0 || h->column >= r->ncols || var_is_null(&r->cells[h->column])) {
                ReleaseVar(res);
                return SetNull(res);
            }
            return take_cell(res, &r->cells[h->column]);
        }
        case EV_CBY_PATH: return connect_by_path((HierCol*)node, res);
        case EV_GROUPING:
        case EV_GROUPING_ID: {
            auto* g = (GroupingEval*)node;
            // The argument yields a bit set as an int4. With no argument, or a NULL one, no bit is
            // set and both functions give 0.
            uint32_t bits = 0;
            if (g->arg) {
                LMVar t{};
                compute_expr(g->arg, &t, work);
                if (!var_is_null(&t)) bits = (uint32_t)t.value.i4;
                free_temp(&t);
            }
            if (node->tag == EV_GROUPING) return set_i4(res, (bits & g->mask) ? 1 : 0);
            // The first argument gets the highest bit: with three arguments of which the first and
            // third are set, the result is binary 101, that is 5. At most 32 arguments are looked
            // at.
            uint32_t id = 0;
            for (int32_t i = 0; i < g->argc && i < 32; i++)
                if (bits & g->bits[i]) id |= 1u << (g->argc - 1 - i);
            return set_i4(res, (int32_t)id);
        }
        case EV_SUBLINK: return ((SubLk*)node)->eval(work, res);
        case EV_ARRAY_MEMBER: return compute_array_member((ArrayMember*)node, res, ((ArrayMember*)node)->array_val, work);
        case EV_ARRAY_COMMON: return compute_array_common((ArrayCommon*)node, res, work);
        case EV_SUBLK_REF: return compute_sublk_ref((SubLkRef*)node, res, work);
        case EV_JSON_VALUE: return compute_json_value((JsonValueEval*)node, res, work);
        case EV_MEMBER_OF: return compute_member_of((MemberOfEval*)node, res, work);
        case EV_OBJ_CONS: return compute_obj_cons((ObjConsEval*)node, res, work);
        case EV_REC_MEMBER: return compute_rec_member((RecMemberEval*)node, res, work);
        case EV_CURSOR_DATA: return compute_cursor_col((CursorDataEval*)node, res);
        case EV_TAB_ELEM:
        case EV_ITAB_ELEM:
        case EV_VARRAY_ELEM: return compute_coll_elem((CollElemEval*)node, res, work);
        case EV_UDT_FORM: return compute_udt_form((UdtFormEval*)node, res, work);
        default:
            // A kind without a case here (cursors, collections and
            // hierarchies until their owners land) never yields a value.
            lm_raise(3, ERR_UNKNOW_NODE, (int)node->tag);
    }
}

// ---- parameters -------------------------------------------------------------------

static bool name_eq(const char* a, const char* b) {
    // Without g_cata_caps the names must match byte for byte. With it the letters a to z are
    // raised on both sides, so "Abc" equals "aBC", while bytes outside that range still have to be
    // identical.
    if (!g_cata_caps) return strcmp(a, b) == 0;
    for (;; a++, b++) {
        char x = (*a >= 'a' && *a <= 'z') ? *a - 32 : *a;
        char y = (*b >= 'a' && *b <= 'z') ? *b - 32 : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

void get_param_data(ParamVal* node, LMVar* res) {
    Thd* t = curr_thd();
    LMParam* ps = (LMParam*)t->params;
    // Counted as 0 when no parameter array is bound, so that the count never promises an entry
    // that is not there.
    int n = t->params ? t->param_num : 0;
    LMParam* p = nullptr;
    if (node->name && ps)
        for (int i = 0; i < n; i++)
            if (ps[i].name && name_eq(ps[i].name, node->name)) {
                // The first parameter of that name wins. A node whose name is not found falls back
                // on its position.
                p = &ps[i];
                break;
            }
    if (!p) {
        int pos = node->pos;
        if (pos < 0 || (n == 0 && pos <= n)) {
            // Error 533 carries the name; 534 carries the position counted from 1, while the node
            // counts from 0.
            if (node->name) lm_raise(3, 533, node->name);
            lm_raise(3, 534, pos + 1);
        }
        // A position behind the last bound parameter is read as NULL and does not raise.
        if (pos >= n) return SetNull(res);
        p = &ps[pos];
    }
    if (var_is_null(&p->value)) return SetNull(res);
    TypeID g = node->type, h = p->type;
    // Equal types need no conversion, and the value is referenced in the parameter array. The
    // node's typmod is not applied on this path.
    if (g == h) return take_cell(res, &p->value);
    // A procedural object or collection bound into the statement is taken
    // as it is: its kind names no type the statement's analysis could
    // resolve (a local type has no catalog id), so its node is untyped.
    bool udt = h == TYPE_OBJECT || h == TYPE_VARRAY || h == TYPE_NESTED_TAB;
    if (udt && (p->value.flags & VAR_DESC) && (g == TYPE_NULL || g == TYPE_NONE)) return take_cell(res, &p->value);
    // Typed by its context (a cast to JSON): the cast rows of its kind.
    if (udt && (p->value.flags & VAR_DESC) && g < SYS_TYPE_NUM && convert_func(h, g) &&
        convert_data(&p->value, h, res, g, node->typmod))
        return;
    if ((g < SYS_TYPE_NUM || is_array_type(g)) && h < SYS_TYPE_NUM) {
        // A stream is handed over as it is for a CLOB or BLOB and not converted.
        if (h == TYPE_STREAM && (g == TYPE_CLOB || g == TYPE_BLOB)) return take_cell(res, &p->value);
        if (convert_data(&p->value, h, res, g, node->typmod)) return;
    }
    // Reached when no conversion applied or the one tried reported failure. A type that get_type
    // does not find is shown as "?" in the message.
    TType* tg = get_type(g);
    TType* th = get_type(h);
    lm_raise(3, ERR_TYPE_CONVER, th ? th->name : "?", tg ? tg->name : "?");
}

// ---- makers -----------------------------------------------------------------------

template <class T>
static T* new_node(MemCtx* mem, int32_t tag, TypeID type = 0) {
    // The memory comes zeroed, so a maker sets only what differs from zero, and a field left out
    // reads as null or 0.
    T* n = (T*)mc_alloc0(mem, sizeof(T));
    n->tag = tag;
    n->type = type;
    return n;
}

Eval* make_const_node(MemCtx* mem, LMVar* value, TypeID type) {
    ConstEval* n = new_node<ConstEval>(mem, EV_CONST, type);
    // Copied into the node's context, so the caller's cell may go. For a null pointer or a NULL
    // cell nothing is copied, and the zeroed value reads as NULL.
    if (value && !var_is_null(value)) CopyVar(mem, &n->value, value);
    return n;
}

Eval* make_param_node(MemCtx* mem, TypeID type, const char* name, int pos, int typmod) {
    ParamVal* n = new_node<ParamVal>(mem, EV_PARAM, type);
    n->typmod = typmod;
    n->pos = pos;
    // An empty name counts as no name: the parameter is then found by its position alone.
    if (name && *name) n->name = mc_strdup(mem, name);
    return n;
}

Eval* make_scan_data(MemCtx* mem, Scan* scan, int column, TypeID type) {
    ScanData* n = new_node<ScanData>(mem, EV_SCAN_DATA, type);
    n->scan = scan;
    n->column = column;
    return n;
}

Eval* make_pair_col(MemCtx* mem, int side, int column, TypeID type) {
    PairCol* n = new_node<PairCol>(mem, EV_PAIR_COL, type);
    n->column = column;
    n->side = (uint16_t)side;
    return n;
}

Eval* make_cursor_data(MemCtx* mem, Cursor* cursor, Table* table, int column, TypeID type) {
    auto* n = new_node<CursorDataEval>(mem, EV_CURSOR_DATA, type);
    n->cursor = cursor;
    n->table = table;
    n->column = column;
    return n;
}

Eval* make_field_val_col(MemCtx* mem, int column, TypeID type) {
    FieldVal* n = new_node<FieldVal>(mem, EV_CUR_COL, type);
    n->column = column;
    // The character sets are left at 0 and equal, so a column made this way is read without
    // conversion.
    n->length = -1;
    return n;
}

// The index of the thread's character set, or 0 when there is no thread or it has no set.
int reading_charset() {
    Thd* t = curr_thd();
    return t && t->charset ? (int)t->charset->index : 0;
}

// An index that names no known set counts as agreeing, in line with convert_text, which would
// leave such text alone anyway.
bool charsets_agree(int from_charset, int to_charset) {
    if (from_charset == to_charset) return true;
    const CharSet* a = get_charset((uint32_t)from_charset);
    const CharSet* b = get_charset((uint32_t)to_charset);
    return !a || !b || same_encoding(a, b);
}

Eval* make_field_val(MemCtx* mem, int column, TypeID type, int from_charset, int to_charset) {
    auto* n = (FieldVal*)make_field_val_col(mem, column, type);
    // The sets are noted only when the text really has to be converted, so the comparison of the
    // two fields at each row is the whole decision. Negative column numbers are left out.
    if (column >= 0 && (type == TYPE_CHAR || type == TYPE_CLOB) && !charsets_agree(from_charset, to_charset)) {
        n->from_charset = from_charset;
        n->to_charset = to_charset;
    }
    return n;
}

Eval* make_key_row_col(MemCtx* mem, int key_column, int key_count, TypeID type, int from_charset, int to_charset) {
    KeyRowCol* n = new_node<KeyRowCol>(mem, EV_KEY_COL, type);
    n->key_column = (int16_t)key_column;
    n->key_count = (int16_t)key_count;
    // Only text is considered: unlike the table row, the key row has no path for a CLOB.
    if (type == TYPE_CHAR && !charsets_agree(from_charset, to_charset)) {
        n->from_charset = from_charset;
        n->to_charset = to_charset;
    }
    return n;
}

Eval* make_old_data(MemCtx* mem, int column, TypeID type, int from_charset, int to_charset) {
    OldData* n = new_node<OldData>(mem, EV_OLD_COL, type);
    n->column = column;
    n->from_charset = from_charset;
    n->to_charset = to_charset;
    return n;
}

Eval* make_oper_node(MemCtx* mem, Operator* op, Eval* left, Eval* right, Eval* third) {
    OperEval* n = new_node<OperEval>(mem, EV_OPER);
    n->op_no = op->number;
    // The function is copied into the node so that a call needs no lookup; the number is kept
    // beside it because is_ft_contains finds the operator's name through it.
    n->fn = op->fn;
    n->left = left;
    n->right = right;
    n->third = third;
    return n;
}

Eval* make_funcall_node(MemCtx* mem, Method* m, Eval** args, int argc, int is_user, TypeID* types) {
    FuncCall* n = new_node<FuncCall>(mem, EV_FUNCALL);
    // For a user function the pointer is really a Procedure, which call_user casts back. That is
    // why the method number may be read only when is_user is 0.
    n->func = m;
    n->is_user = is_user;
    if (!is_user) n->method_no = m->number;
    n->argc = argc;
    n->args = args;
    if (types) {
        // The types are copied, while the args array is kept as passed and must live as long as
        // the node.
        n->arg_types = (TypeID*)mc_alloc(mem, sizeof(TypeID) * (argc > 0 ? argc : 1));
        memcpy(n->arg_types, types, sizeof(TypeID) * argc);
    }
    return n;
}

Eval* make_cast_node(MemCtx* mem, Eval* arg, TypeID from, TypeID to, int typmod) {
    CastNode* n = new_node<CastNode>(mem, EV_CAST, to);
    n->arg = arg;
    n->from_type = from;
    n->to_type = to;
    n->typmod = typmod;
    return n;
}

// Shares the cast's node layout; only the tag sends it to do_xmlcast.
Eval* make_xmlcast_node(MemCtx* mem, Eval* arg, TypeID from, TypeID to, int typmod) {
    CastNode* n = new_node<CastNode>(mem, EV_XMLCAST, to);
    n->arg = arg;
    n->from_type = from;
    n->to_type = to;
    n->typmod = typmod;
    return n;
}

Eval* make_bool_test(MemCtx* mem, Eval* arg, BoolTestType test) {
    BoolTest* n = new_node<BoolTest>(mem, EV_BOOL_TEST, TYPE_BOOL);
    n->arg = arg;
    n->test = test;
    return n;
}

// The three makers below differ in nothing but the tag; their result is boolean.
static Eval* unary(MemCtx* mem, int32_t tag, Eval* arg) {
    UnaryNode* n = new_node<UnaryNode>(mem, tag, TYPE_BOOL);
    n->arg = arg;
    return n;
}
Eval* make_isnul(MemCtx* mem, Eval* arg) { return unary(mem, EV_ISNULL, arg); }
Eval* make_notnul(MemCtx* mem, Eval* arg) { return unary(mem, EV_NOTNULL, arg); }
Eval* make_bool_not(MemCtx* mem, Eval* arg) { return unary(mem, EV_NOT, arg); }

static Eval* binary(MemCtx* mem, int32_t tag, Eval* l, Eval* r) {
    BinaryNode* n = new_node<BinaryNode>(mem, tag, TYPE_BOOL);
    n->left = l;
    n->right = r;
    return n;
}
Eval* make_bool_and(MemCtx* mem, Eval* l, Eval* r) { return binary(mem, EV_AND, l, r); }
Eval* make_bool_or(MemCtx* mem, Eval* l, Eval* r) { return binary(mem, EV_OR, l, r); }

static Eval* maxmin(MemCtx* mem, int32_t tag, CmpFunc cmp, Eval* l, Eval* r) {
    MaxMinNode* n = new_node<MaxMinNode>(mem, tag);
    n->cmp = cmp;
    n->left = l;
    n->right = r;
    return n;
}
Eval* make_max(MemCtx* mem, CmpFunc cmp, Eval* l, Eval* r) { return maxmin(mem, EV_MAX, cmp, l, r); }
Eval* make_min(MemCtx* mem, CmpFunc cmp, Eval* l, Eval* r) { return maxmin(mem, EV_MIN, cmp, l, r); }

Eval* make_coalesce_args(MemCtx* mem, Eval** args, int argc) {
    ListNode* n = new_node<ListNode>(mem, EV_COALESCE);
    // The caller's array is kept, not copied. With argc 0 the node evaluates to NULL.
    n->args = args;
    n->argc = argc;
    return n;
}

Eval* make_least_args(MemCtx* mem, CmpFunc cmp, Eval** args, int argc, bool greatest) {
    // At least one argument is needed, because the evaluation computes args[0] before it looks at
    // argc.
    ListNode* n = new_node<ListNode>(mem, greatest ? EV_GREATEST : EV_LEAST);
    n->cmp = cmp;
    n->args = args;
    n->argc = argc;
    return n;
}

Eval* make_case_node(MemCtx* mem, WhenNode* whens, Eval* else_arg) {
    CaseEval* n = new_node<CaseEval>(mem, EV_CASE);
    // The order of the list is the order in which the conditions are tested. else_arg may be null,
    // and then a CASE without a hit is NULL.
    n->whens = whens;
    n->else_arg = else_arg;
    return n;
}

Eval* make_nvl_node(MemCtx* mem, Eval* arg, Eval* if_null, Eval* if_not_null) {
    NvlEval* n = new_node<NvlEval>(mem, EV_NVL);
    n->arg = arg;
    n->if_null = if_null;
    // Null here makes the node the two-argument form.
    n->if_not_null = if_not_null;
    return n;
}

Eval* make_if_node(MemCtx* mem, Eval* cond, Eval* then_arg, Eval* else_arg) {
    IfNode* n = new_node<IfNode>(mem, EV_IF);
    n->cond = cond;
    // Unlike the else of a CASE, both branches must be given: the evaluation computes the chosen
    // one without a null test.
    n->then_arg = then_arg;
    n->else_arg = else_arg;
    return n;
}

Eval* make_json_value_node(MemCtx* mem, TypeID ret_type, int32_t ret_len, Eval* doc, TypeID doc_type, Eval* path,
                           TypeID path_type, Eval* on_empty, Eval* on_error) {
    JsonValueEval* n = new_node<JsonValueEval>(mem, EV_JSON_VALUE, ret_type);
    n->doc = doc;
    n->path = path;
    n->on_empty = on_empty;
    n->on_error = on_error;
    n->doc_type = doc_type;
    n->path_type = path_type;
    n->ret_len = ret_len;
    return n;
}

Eval* make_member_of_node(MemCtx* mem, Eval* value, TypeID value_type, Eval* json) {
    MemberOfEval* n = new_node<MemberOfEval>(mem, EV_MEMBER_OF, TYPE_I4);
    n->value = value;
    n->json = json;
    n->value_type = value_type;
    return n;
}

Eval* make_rownum_node(MemCtx* mem, Scan* scan) {
    RownumNode* n = new_node<RownumNode>(mem, EV_ROWNUM, TYPE_I4);
    // job stays null, so the number comes from the scan alone until someone sets the other field.
    n->scan = scan;
    return n;
}

Eval* make_grouping_node(MemCtx* mem, bool id, Eval* arg, const uint32_t* bits, int argc) {
    auto* n = new_node<GroupingEval>(mem, id ? EV_GROUPING_ID : EV_GROUPING, TYPE_I4);
    n->arg = arg;
    n->argc = argc;
    n->bits = (uint32_t*)mc_alloc0(mem, (uint32_t)(sizeof(uint32_t) * (argc > 0 ? argc : 1)));
    for (int i = 0; i < argc; i++) {
        n->bits[i] = bits[i];
        // The mask is the union of the bits: for the bits 1 and 4 it is 5, and GROUPING then gives
        // 1 when either of them is set.
        n->mask |= bits[i];
    }
    return n;
}

static Eval* hier_col(MemCtx* mem, int32_t tag, int column, TypeID type) {
    auto* n = new_node<HierCol>(mem, tag, type);
    n->column = column;
    return n;
}

Eval* make_prior_col(MemCtx* mem, int column, TypeID type) { return hier_col(mem, EV_PRIOR_COL, column, type); }
Eval* make_ltree_col(MemCtx* mem, int column, TypeID type) { return hier_col(mem, EV_LTREE_COL, column, type); }
Eval* make_connect_by_root(MemCtx* mem, int column, TypeID type) { return hier_col(mem, EV_CBY_ROOT, column, type); }

Eval* make_connect_by_path(MemCtx* mem, int column, const LMVar* separator) {
    auto* n = (HierCol*)hier_col(mem, EV_CBY_PATH, column, TYPE_CHAR);
    // The separator is copied into the node's context. A NULL separator is read as length 0, so
    // the values then follow each other directly.
    CopyVar(mem, &n->separator, separator);
    return n;
}
