// INTO targets of procedural code (see dml_into.h).
#define LM_CALL_UP  // the procedural global memory is the interpreter's (weak here)
#include "sql/dml_into.h"

#include <cstring>

#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/run.h"
#include "procedural/pl_objects.h"
#include "procedural/proc_env.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/cursor.h"
#include "sql/plan.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

// Errors of the INTO targets without a generated name.
enum {
    ERR_INTO_COUNT = 1026,    // 10102
    ERR_INTO_TYPE = 1027,     // 10103
    ERR_INTO_NO_VAR = 1060,   // 19214
    ERR_BAD_TYPE_ID = 361,    // 17024
    ERR_STR_TOO_LONG = 963,   // 17090
};

bool taken_as_is(TypeID from, int32_t to) {
    if ((int32_t)from == to) return true;
    if (to != TYPE_BLOB) return false;
    TType* f = get_type(from);
    return f && f->is_lob;
}

namespace {

enum : int32_t { T_OBJECT = 1001, T_VARRAY = 1004, T_NESTED = 1005, T_ITAB = 1006 };
enum : uint8_t { VAR_GLOBAL = 0x01 };  // flags2 of a procedural variable
// flags2 of a cursor variable (the interpreter's PL_VAR_CURSOR): its value
// is the session's cursor, passed on as the pointer, never as bytes.
enum : uint8_t { VAR_CURSOR = 0x10 };

thread_local DMLIntoCtl* current = nullptr;

[[noreturn]] void refuse() {
    lm_raise(3, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

// A reference cell stands for the variable it points at.
LMVar* var_of(LMVar* c) {
    if (c && (c->flags & PL_VAR_REF) && (c->flags & VAR_NOT_NULL) && (c->flags & VAR_OUT_LINE))
        return (LMVar*)c->value.ptr;
    return c;
}

bool holds_object(const LMVar* v) { return v && !var_is_null(v) && (v->flags & VAR_DESC) && v->value.ptr; }
bool is_global(const LMVar* v) { return v->flags2 & VAR_GLOBAL; }
int32_t int_of(const LMVar& c) { return var_is_null(&c) ? -1 : c.value.i4; }
TypeID type_of(const Target& t) { return t.type ? (TypeID)t.type->type_id : 0; }
bool is_object_type(int32_t id) { return id == T_OBJECT || id == T_VARRAY || id == T_NESTED; }

// The cells of column i's target and of its type words, by kind.
LMVar* target_var(DMLIntoCtl* c, int i) {
    switch (c->kind) {
    case INTO_VARS: return var_of(&c->targets[3 * i]);
    case INTO_BULK: return var_of(&c->targets[4 * i]);
    default: return var_of(&c->targets[0]);
    }
}
int32_t target_type(DMLIntoCtl* c, int i) {
    switch (c->kind) {
    case INTO_VARS: return int_of(c->targets[3 * i + 1]);
    case INTO_BULK: return int_of(c->targets[4 * i + 2]);
    default: return int_of(c->targets[1 + 2 * i]);
    }
}
int32_t target_mod(DMLIntoCtl* c, int i) {
    switch (c->kind) {
    case INTO_VARS: return int_of(c->targets[3 * i + 2]);
    case INTO_BULK: return int_of(c->targets[4 * i + 3]);
    default: return int_of(c->targets[2 + 2 * i]);
    }
}

// A predicate's unknown outcome (x IN a set holding a NULL) is a negative
// truth byte in a row; in a variable it is NULL.
bool unknown_truth(const LMVar* v, TypeID from) {
    return from == TYPE_BOOL && !var_is_null(v) && v->len && (int8_t)var_data(v)[0] < 0;
}

// The common value rule: an unknown truth is NULL; a value of the target's
// own type (or one taken as it is) is checked against the target's modifier
// (and a CHAR may be cut to it); another type is converted into scratch.
// Returns the cell to store.
LMVar* fit_value(LMVar* v, TypeID from, int32_t to, int32_t mod, LMVar* scratch) {
    if (var_is_null(v)) return v;
    // A procedural value for an object or collection target has been
    // checked as it is (into_udt_value): it is stored as it is, whatever
    // the statement's column says (a parameter's is no object type).
    if ((v->flags & VAR_DESC) && is_object_type(to)) return v;
    if (unknown_truth(v, from)) {
        SetNull(scratch);
        return scratch;
    }
    if (!taken_as_is(from, to)) {
        // A conversion that finds no way (a procedural object or collection
        // in a column the statement types as NULL, for a scalar target) is
        // refused, not stored as NULL.
        if (!can_convert(from, -1, (TypeID)to, -1) || !convert_data(v, from, scratch, (TypeID)to, mod))
            lm_raise(3, ERR_BAD_TYPE_ID, to);
        return scratch;
    }
    switch (to) {
    case TYPE_NUM:
        if (check_numeric((const uint8_t*)var_data(v), (int)v->len, mod) != 0) lm_raise(3, ERR_DATA_LEN);
        return v;
    case TYPE_CHAR: {
        if (mod <= 0) return v;
        const CharSet* cs = curr_thd()->charset;
        int bytes = cs ? strnlen(cs, var_data(v), (int)v->len, mod) : mod;
        if (bytes >= (int)v->len) return v;
        if (!str_trunc_warning) lm_raise(3, ERR_STR_TOO_LONG);
        lm_raise(1, ERR_STR_TOO_LONG);  // a warning: the statement goes on
        SetRef(scratch, var_data(v), (uint32_t)bytes);
        return scratch;
    }
    case TYPE_BIT:
    case TYPE_VARBIT: {
        if (mod <= 0 || v->len < 4) return v;
        const uint8_t* p = (const uint8_t*)var_data(v);
        uint32_t bits = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        if ((uint32_t)mod < bits) lm_raise(3, ERR_DATA_LEN);
        return v;
    }
    default:
        return v;
    }
}

// Stores a value into a variable cell: NULL (or no variable) makes it NULL;
// an object is deep-copied; other data copied into the variable's own
// buffer (reused when big enough, else grown to twice the length + 1).
void store_var(LMVar* var, LMVar* v, MemCtx* mem) {
    if (!var) return;
    if (var_is_null(v)) {
        ResetVar(var);
        return;
    }
    // A global variable's data (a package's, or a member of a package's
    // collection) lives as long as the procedural global memory.
    if (is_global(var) && &proc_gmem && proc_gmem) mem = proc_gmem;
    if (v->flags & VAR_DESC) {
        // A deep copy owned by the variable (CopyVar's rule for objects and
        // LOB descriptors).
        MemCtx* where = mem ? mem : curr_mem();
        uint8_t keep = var->flags2 & VAR_GLOBAL;
        CopyVar(where, var, v);
        var->flags2 |= keep;
        return;
    }
    uint8_t keep = var->flags2 & VAR_GLOBAL;
    if (var->flags2 & VAR_OWN_OBJ) ResetVar(var);
    uint32_t n = v->len;
    const char* src = var_data(v);
    if (n <= 8) {
        char tmp[8];
        memcpy(tmp, src, n);
        var->value.u8 = 0;
        memcpy(var->value.bytes, tmp, n);
        var->flags = VAR_NOT_NULL;
    } else {
        if (!var->buf || var->buf_size < n + 1) {
            uint32_t sz = var->buf ? 2 * n + 1 : n + 1;
            char* nb = (char*)mc_alloc(mem ? mem : curr_mem(), sz);
            memcpy(nb, src, n);  // before the old buffer goes: src may lie in it
            if (var->buf) mc_free(var->buf);
            var->buf = nb;
            var->buf_size = sz;
        } else if (src != var->buf) {
            memmove(var->buf, src, n);
        }
        var->buf[n] = 0;
        var->value.ptr = var->buf;
        var->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    var->len = n;
    var->flags2 = keep;
}

void append_to(LMVar* coll, int32_t coll_kind, LMVar* v) {
    bool g = is_global(coll);
    auto* obj = (PlsObj*)coll->value.ptr;
    switch (coll_kind) {
    case T_VARRAY:
        if (!append_varray_with_data) refuse();
        append_varray_with_data(obj, v, g);
        break;
    case T_ITAB:
        if (!append_itab_with_data) refuse();
        append_itab_with_data(obj, v, g);
        break;
    default:
        if (!append_tab_with_data) refuse();
        append_tab_with_data(obj, v, g);
        break;
    }
}

int32_t udt_id_of(const TType* t) {
    switch (t ? (int32_t)t->type_id : 0) {
    case T_OBJECT: return ((const TObject*)t)->udt_id;
    case T_VARRAY: return ((const TVarray*)t)->udt_id;
    case T_NESTED: return ((const TTable*)t)->udt_id;
    default: return 0;
    }
}

// A packed value for an object or collection target becomes the procedural
// value it stands for, held by scratch (owned); v itself otherwise.
LMVar* as_target_value(LMVar* v, const Target& col, int32_t to, int32_t mod, bool global, LMVar* scratch) {
    LMVar tmp{};
    if (!into_udt_value(v, col.type, to, mod, global, &tmp, current ? current->consts : nullptr)) return v;
    ReleaseVar(scratch);
    *scratch = tmp;
    return scratch;
}

}  // namespace

namespace {

// A procedural object or collection (a bound variable, a routine's result)
// for a target of kind want_type and modifier word want_udt: refused (1027)
// unless it reads as a value of the target's type all the way down: the
// catalogue type of that id, or the type of the block the word refers to
// in consts, by its shape (nothing else says which type the value is: a
// bound parameter of dynamic SQL carries no type). The column may be of no
// type of the catalog for a type of the block. The value is then stored as
// it is.
void check_desc_value(const LMVar* v, TType* col_type, int32_t want_type, int32_t want_udt, const char* consts) {
    if (!v->value.ptr || *(const int32_t*)v->value.ptr != want_type) lm_raise(3, ERR_INTO_TYPE);
    int32_t have = udt_id_of(col_type);
    if (have && have != want_udt) lm_raise(3, ERR_INTO_TYPE);
    if (want_udt == 0) return;
    // Harmless when absent: without the procedural objects no target holds an object.
    bool (*fits)(void*, TType*) = pls_value_fits;
    if (!fits) refuse();
    TType* want;
    if (want_udt < 0) {
        want = pl_local_type(consts, want_udt);
        if (!want) refuse();
    } else {
        TType* (*by_id)(int32_t, int32_t) = get_udt;
        if (!by_id) refuse();
        want = by_id(want_udt, curr_thd()->db_id);
    }
    if (!want || (int32_t)want->type_id != want_type || !fits(v->value.ptr, want)) lm_raise(3, ERR_INTO_TYPE);
}

}  // namespace

bool into_udt_value(LMVar* v, TType* col_type, int32_t want_type, int32_t want_udt, bool global, LMVar* out,
                    const char* consts) {
    if (var_is_null(v) || !is_object_type(want_type)) return false;
    if (v->flags & VAR_DESC) {
        check_desc_value(v, col_type, want_type, want_udt, consts);
        return false;
    }
    int32_t have = udt_id_of(col_type);
    if (!have) return false;
    if (have != want_udt || (int32_t)col_type->type_id != want_type) lm_raise(3, ERR_INTO_TYPE);
    // Harmless when absent: without the procedural objects no target holds an object.
    void* (*unpack)(bool, const char*, int, TType*) = unpack_udt_data;
    if (!unpack) refuse();
    MemCtx* saved = curr_thd()->curr_mem;
    struct Back {
        MemCtx* m;
        ~Back() { curr_thd()->curr_mem = m; }
    } back{saved};
    if (global && &proc_gmem && proc_gmem) curr_thd()->curr_mem = proc_gmem;
    void* obj = unpack(global, var_data(v), (int)v->len, col_type);
    if (!obj) lm_raise(3, ERR_INTO_TYPE);
    memset(out, 0, sizeof *out);
    out->len = 8;
    out->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    out->flags2 = VAR_OWN_OBJ;
    out->value.ptr = obj;
    return true;
}

DMLIntoCtl*& thd_dml_into() { return current; }

void set_dml_into(DMLIntoCtl* ctl, DMLNode* node, MemCtx* ctx, LMVar* targets, int count, int kind, int value,
                  bool keep, const char* consts) {
    if (count != node->target_num) lm_raise(3, ERR_INTO_COUNT);
    if (kind < INTO_VARS || kind > INTO_BULK_RECORDS) refuse();
    DMLIntoCtl probe{kind, count, value, targets, ctx, consts};
    // Everything that can refuse comes before the first change of a target.
    if (kind == INTO_BULK || kind == INTO_BULK_RECORDS) {
        int n = kind == INTO_BULK ? count : 1;
        for (int i = 0; i < n; i++)
            if (!holds_object(target_var(&probe, i))) lm_raise(3, ERR_INTO_NO_VAR);
        if (!clr_obj) refuse();
    }
    for (int i = 0; i < count; i++)
        if (!can_convert(type_of(node->targets[i]), -1, (TypeID)target_type(&probe, i), -1))
            lm_raise(3, ERR_INTO_TYPE);
    if ((kind == INTO_BULK || kind == INTO_BULK_RECORDS) && !keep) {
        int n = kind == INTO_BULK ? count : 1;
        for (int i = 0; i < n; i++) clr_obj((PlsObj*)target_var(&probe, i)->value.ptr);
    } else if (kind == INTO_VARS) {
        for (int i = 0; i < count; i++)
            if (is_object_type(target_type(&probe, i))) ResetVar(target_var(&probe, i));
    }
    node->into_num = count;
    *ctl = probe;
    current = ctl;
}

void dml_into(int count, Target* columns, LMVar* values) {
    DMLIntoCtl* c = current;
    if (!c) return;
    if (count > c->count) count = c->count;
    LMVar scratch{};
    struct Release {
        LMVar& v;
        ~Release() { ReleaseVar(&v); }
    } release{scratch};
    switch (c->kind) {
    case INTO_VARS:
        for (int i = 0; i < count; i++) {
            if (target_type(c, i) == TYPE_REFCUR && type_of(columns[i]) == TYPE_REFCUR) {
                // A function's cursor: the variable names the same cursor.
                if (LMVar* var = target_var(c, i)) {
                    Cursor* cur = cursor_value(curr_thd()->dbc, &values[i]);
                    ReleaseVar(var);
                    set_cursor_value(var, cur);
                    var->flags2 = VAR_CURSOR;
                }
                continue;
            }
            LMVar* var = target_var(c, i);
            LMVar* v = as_target_value(&values[i], columns[i], target_type(c, i), target_mod(c, i),
                                       var && is_global(var), &scratch);
            if (v == &values[i])
                v = fit_value(&values[i], type_of(columns[i]), target_type(c, i), target_mod(c, i), &scratch);
            store_var(var, v, c->mem);
            ReleaseVar(&scratch);
        }
        break;
    case INTO_BULK:
        for (int i = 0; i < count; i++) {
            LMVar* coll = target_var(c, i);
            if (!holds_object(coll)) lm_raise(3, ERR_INTO_NO_VAR);
            // A packed object of a select entry becomes the object it stands for;
            // the append copies it.
            LMVar* v = as_target_value(&values[i], columns[i], target_type(c, i), target_mod(c, i), is_global(coll),
                                       &scratch);
            if (v == &values[i])
                v = fit_value(&values[i], type_of(columns[i]), target_type(c, i), target_mod(c, i), &scratch);
            append_to(coll, int_of(c->targets[4 * i + 1]), v);
            ReleaseVar(&scratch);
        }
        break;
    case INTO_RECORD: {
        LMVar* var = target_var(c, 0);
        if (!var) lm_raise(3, ERR_INTO_NO_VAR);
        if (!make_pl_record || !pls_rec_field || !clone_obj) refuse();  // a record needs its deep copy
        PlsObj* rec = make_pl_record(count, false);
        // The record is the statement's until the variable holds its deep
        // copy: freed on every way out, with the objects its fields own
        // (a later field's failed conversion or type check among them).
        LMVar conv[1]{};
        struct FreeRec {
            PlsObj* rec;
            LMVar* conv;
            ~FreeRec() {
                ReleaseVar(conv);
                if (free_obj) free_obj(rec);
            }
        } free_rec{rec, conv};
        for (int i = 0; i < count; i++) {
            LMVar* f = pls_rec_field(rec, i);
            TypeID from = type_of(columns[i]);
            int32_t to = target_type(c, i);
            if (unknown_truth(&values[i], from)) {
                SetNull(f);  // as fit_value makes it
                continue;
            }
            LMVar obj{};
            if (into_udt_value(&values[i], columns[i].type, to, target_mod(c, i), false, &obj, c->consts)) {
                // The field owns the object read from the packed value.
                *f = obj;
                continue;
            }
            if (taken_as_is(from, to) || var_is_null(&values[i]) ||
                ((values[i].flags & VAR_DESC) && is_object_type(to))) {
                // The field shares the column's data, without owning it.
                *f = values[i];
                f->buf = nullptr;
                f->buf_size = 0;
                f->flags2 &= (uint8_t)~VAR_OWN_OBJ;
                continue;
            }
            if (!can_convert(from, -1, (TypeID)to, -1) ||
                !convert_data(&values[i], from, &conv[0], (TypeID)to, target_mod(c, i)))
                lm_raise(3, ERR_BAD_TYPE_ID, to);
            CopyVar(curr_mem(), f, &conv[0]);
            ResetVar(&conv[0]);
        }
        LMVar nv{};
        nv.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        nv.value.ptr = rec;
        store_var(var, &nv, c->mem);
        break;
    }
    case INTO_BULK_RECORDS: {
        LMVar* coll = target_var(c, 0);
        if (!holds_object(coll)) lm_raise(3, ERR_INTO_NO_VAR);
        if (!append_set_new_rec || !pls_rec_field) refuse();
        bool g = is_global(coll);
        MemCtx* saved = curr_thd()->curr_mem;
        struct Back {
            MemCtx* m;
            ~Back() { curr_thd()->curr_mem = m; }
        } back{saved};
        if (c->mem) curr_thd()->curr_mem = c->mem;
        PlsObj* rec = append_set_new_rec((PlsObj*)coll->value.ptr, 0, count, g);
        for (int i = 0; i < count; i++) {
            // An object field takes the object a packed column value
            // stands for, as a single record's field does.
            LMVar* v = as_target_value(&values[i], columns[i], target_type(c, i), target_mod(c, i), g, &scratch);
            if (v == &values[i])
                v = fit_value(&values[i], type_of(columns[i]), target_type(c, i), target_mod(c, i), &scratch);
            LMVar* f = pls_rec_field(rec, i);
            if (g) f->flags2 |= VAR_GLOBAL;
            store_var(f, v, c->mem);
            ReleaseVar(&scratch);
        }
        break;
    }
    default:
        refuse();
    }
}
