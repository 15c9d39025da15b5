// The NULL type: the type of an untyped NULL literal. Every value of it is
// NULL; its handlers accept anything and produce NULL, compare all values as
// equal and print the word NULL. Also the two NULL-operand operators and the
// NULL aggregate, whose state is one value cell holding the first value met.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/pl_objects.h"
#include "types/core/seams.h"
#include "types/string/str_priv.h"
#include "types/array/array.h"

int null_cmp(const void*, int, const void*, int) { return 0; }
void null_in(LMVar*, int, LMVar* res) { r_null(res); }
void null_out(LMVar*, int, LMVar* res) { r_fixed(res, "NULL", 4); }
void null_import(char*, int, int, int, LMVar* res) { r_null(res); }
void null_modify(XString&, char*&, int) {}
void null_restore(char*, LMVar* res, int, CharSet*) { r_null(res); }

void cast_str_to_null_array(LMVar* src, int typmod, LMVar* res) {
    array_cast_from_text(src, typmod, res, TYPE_NULL);
}

void null_op_null_ret_null(SysFuncArgs*, LMVar* res) { r_null(res); }
void null_op_null_ret_bool(SysFuncArgs*, LMVar* res) { r_null(res); }

// ---- cell helpers shared by the aggregates -----------------------------------------

void str_release_cell(LMVar* v) {
    if ((v->flags & VF_DESC) && (v->flags2 & VF2_OWNOBJ)) {
        // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB descriptor
        // is a block of a context, released with it.
        if (free_obj) free_obj(v->value.ptr);
    } else if (v->buf) {
        mc_free(v->buf);
    }
    memset(v, 0, sizeof *v);
}

void str_copy_desc(LMVar* src, LMVar* res) {
    if (!clone_obj) lm_raise(3, ERR_NO_SUPPORT);
    void* obj = clone_obj(curr_mem(), src->value.ptr);
    if ((res->flags & VF_DESC) && (res->flags2 & VF2_OWNOBJ)) {
        // Harmless when absent: no object value exists (types are refused at CREATE), and an owned LOB descriptor
        // is a block of a context, released with it.
        if (free_obj) free_obj(res->value.ptr);
    }
    res->value.ptr = obj;
    res->len = src->len;
    res->flags = VF_NOTNULL | VF_OUTLINE | VF_DESC;
    res->flags2 |= VF2_OWNOBJ;
}

// Stores n bytes as the first value of a state cell: inline up to 8, else
// the state's own buffer (n + 1 first, 2n + 1 regrown) with a zero byte.
static void state_take(LMVar* st, const char* p, int n, uint8_t flags) {
    if (n <= 8) {
        st->value.u8 = 0;
        memcpy(st->value.bytes, p, n);
        st->flags = (uint8_t)(flags & ~(VF_OUTLINE | VF_DESC));
    } else {
        char* b = str_reserve(st, (uint32_t)n + 1, 2u * n + 1);
        memcpy(b, p, n);
        b[n] = 0;
        st->value.ptr = b;
        st->flags = (uint8_t)((flags | VF_OUTLINE) & ~VF_DESC);
    }
    st->len = (uint32_t)n;
}

void agg_null_ini(void* state) { str_release_cell((LMVar*)state); }

void agg_null(void* state, LMVar* v) {
    LMVar* st = (LMVar*)state;
    if (!v_null(st) || v_null(v)) return;
    if (v->flags & VF_DESC) return str_copy_desc(v, st);
    state_take(st, v_data(v), v_len(v), v->flags);
}

void agg_null_final(void*) {}

void agg_null2var(void* state, LMVar* r) {
    LMVar* st = (LMVar*)state;
    int n = v_null(st) ? 0 : v_len(st);
    int32_t n4 = n;
    if (n + 4 <= 8) {
        char tmp[8] = {0};
        memcpy(tmp, &n4, 4);
        if (n) memcpy(tmp + 4, v_data(st), n);
        r_fixed(r, tmp, n + 4);
        return;
    }
    char* b = str_reserve(r, (uint32_t)n + 5, 2u * (n + 4) + 1);
    memcpy(b, &n4, 4);
    memcpy(b + 4, v_data(st), n);
    b[n + 4] = 0;
    r_own(r, n + 4);
}

void agg_null_merge(void* state, const void* other) {
    LMVar* st = (LMVar*)state;
    LMVar* p = (LMVar*)other;
    if (!v_null(st) || v_null(p) || p->len < 4) return;
    const char* d = v_data(p);
    int32_t n;
    memcpy(&n, d, 4);
    if (n <= 0) return;
    if (n > (int)p->len - 4) lm_raise(3, ERR_DATA_FORMAT);  // a damaged image
    state_take(st, d + 4, n, VF_NOTNULL);
}

void agg_null_result(void* state, LMVar* r) {
    LMVar* st = (LMVar*)state;
    r->len = st->len;
    r->flags = st->flags;
    r->value = st->value;
    r->flags2 &= (uint8_t)~VF2_OWNOBJ;
}

TType* make_type_null(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_NULL, "NULL", 0);
    t->cmp = null_cmp;
    t->in = null_in;
    t->out = null_out;
    t->import = null_import;
    t->modify = null_modify;
    t->restore = null_restore;
    SysTypeNull = t;
    return t;
}

TType* make_type_null_array(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_ARR_BASE + TYPE_NULL, "NULL[]", 16);
    str_array_desc(t);
    t->in = null_in;
    t->out = null_out;
    t->import = null_import;
    t->modify = modify_array;
    t->restore = array_restore_ref;
    t->cast_from_text = cast_str_to_null_array;
    SysTypeNullArr = t;
    return t;
}
