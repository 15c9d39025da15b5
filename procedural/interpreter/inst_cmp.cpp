// Value comparisons (a BOOLEAN, or NULL when an operand is NULL) and the
// list and range tests NOT IN, BETWEEN and NOT BETWEEN, which are
// three-valued as in SQL: a NULL tested value gives NULL; NOT IN without a
// match but with a NULL list value gives NULL; BETWEEN is
// x >= low AND x <= high.
#include <cstring>

#include "charset/charset.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/error.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"

// Ordering of a against b by the suffix (0 I, 1 L, 2 F, 3 D, 4 N, 5 S,
// 6 BIT); *nan set when a float operand is NaN.
int pl_cmp_suffix(Run& r, int32_t suffix, const LMVar* a, const LMVar* b, bool* nan) {
    *nan = false;
    switch (suffix) {
    case 0: return (a->value.i4 > b->value.i4) - (a->value.i4 < b->value.i4);
    case 1: return (a->value.i8 > b->value.i8) - (a->value.i8 < b->value.i8);
    case 2:
        if (a->value.r4 != a->value.r4 || b->value.r4 != b->value.r4) *nan = true;
        return (a->value.r4 > b->value.r4) - (a->value.r4 < b->value.r4);
    case 3:
        if (a->value.r8 != a->value.r8 || b->value.r8 != b->value.r8) *nan = true;
        return (a->value.r8 > b->value.r8) - (a->value.r8 < b->value.r8);
    case 4: return numeric_cmp((const uint8_t*)var_data(a), (int)a->len, (const uint8_t*)var_data(b), (int)b->len);
    case 5: {
        const CharSet* cs = r.thd->charset;
        return cs->coll->strnncoll(cs, (const uint8_t*)var_data(a), a->len, (const uint8_t*)var_data(b), b->len,
                                   false);
    }
    default: {
        TType* t = get_sys_type(62);
        if (!t || !t->cmp) lm_raise(3, ERR_NO_SUPPORT);
        return t->cmp(var_data(a), (int)a->len, var_data(b), (int)b->len);
    }
    }
}

// Whether relation rel (0 G, 1 L, 2 E, 3 NE, 4 GE, 5 LE) holds for c.
bool pl_rel_holds(int32_t rel, int c, bool nan) {
    if (nan) return rel == 3;
    switch (rel) {
    case 0: return c > 0;
    case 1: return c < 0;
    case 2: return c == 0;
    case 3: return c != 0;
    case 4: return c >= 0;
    default: return c <= 0;
    }
}

static void set_bool_cell(LMVar* v, int tri) {  // tri: 1 TRUE, 0 FALSE, -1 NULL
    memset((void*)v, 0, sizeof *v);
    if (tri >= 0) {
        v->len = 1;
        v->flags = VAR_NOT_NULL;
        v->value.bytes[0] = (char)tri;
    }
}

static CmpFunc type_cmp(int32_t tid) {
    if (tid >= 0 && tid < 65536) tid &= ~0x8000;
    TType* t = (tid >= 0 && tid <= 79) ? get_sys_type(tid) : nullptr;
    if (!t || !t->cmp) lm_raise(3, ERR_NO_SUPPORT);
    return t->cmp;
}

static int tri_and(int a, int b) {
    if (a == 0 || b == 0) return 0;
    if (a < 0 || b < 0) return -1;
    return 1;
}

static int generic_test(Run& r, int32_t op) {
    int32_t tid = r.code[r.ip + 1];
    CmpFunc cmp = type_cmp(tid);
    int res;
    int32_t first;
    if (op == OP_TEST_IN || op == OP_TEST_NOT_IN) {
        int32_t n = r.code[r.ip + 2];
        first = r.sp - n - 1;
        LMVar* x = &r.stack[first];
        if (n == 0) res = 1;
        else if (var_is_null(x)) res = -1;
        else {
            res = 1;
            for (int32_t i = 1; i <= n; i++) {
                LMVar* v = &r.stack[first + i];
                if (var_is_null(v)) {
                    res = -1;
                    continue;
                }
                if (cmp(var_data(x), (int)x->len, var_data(v), (int)v->len) == 0) {
                    res = 0;
                    break;
                }
            }
        }
        // IN is the negation of NOT IN, unknown staying unknown.
        if (op == OP_TEST_IN && res >= 0) res = !res;
    } else {
        first = r.sp - 3;
        LMVar* x = &r.stack[first];
        LMVar* lo = x + 1;
        LMVar* hi = x + 2;
        if (var_is_null(x)) res = -1;
        else {
            int ge = var_is_null(lo) ? -1 : cmp(var_data(x), (int)x->len, var_data(lo), (int)lo->len) >= 0;
            int le = var_is_null(hi) ? -1 : cmp(var_data(x), (int)x->len, var_data(hi), (int)hi->len) <= 0;
            res = tri_and(ge, le);
        }
        if (op == OP_TEST_NOT_BETWEEN && res >= 0) res = !res;
    }
    pl_clear_range(r, first, r.sp);
    set_bool_cell(&r.stack[first], res);
    r.sp = first + 1;
    r.ip = r.next;
    return PL_NEXT;
}

int pl_step_cmp(Run& r, int32_t op) {
    if (op >= OP_TEST_IN) return generic_test(r, op);
    int32_t rel = (op - OP_CMPG_FIRST) / 7, suffix = (op - OP_CMPG_FIRST) % 7;
    LMVar* b = &r.stack[--r.sp];
    LMVar* a = &r.stack[r.sp - 1];
    int res = -1;
    if (!var_is_null(a) && !var_is_null(b)) {
        bool nan;
        int c = pl_cmp_suffix(r, suffix, a, b, &nan);
        res = pl_rel_holds(rel, c, nan) ? 1 : 0;
    }
    if (suffix >= 4) {
        ReleaseVar(a);
        ReleaseVar(b);
    }
    set_bool_cell(a, res);
    r.ip = r.next;
    return PL_NEXT;
}
