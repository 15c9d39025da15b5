// Arithmetic, logical and COALESCE/LEAST/GREATEST step instructions.
//
// A binary step pops B and replaces A (now on top) by the result. Integer
// addition, subtraction and multiplication wrap around; division and
// remainder by zero fail with 5 whatever error_for_division_zero says, and
// the most negative integer divided by -1 gives the wrapped quotient and a
// remainder of 0 instead of a hardware trap.
#include <cstring>

#include "charset/charset.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric.h"
#include "types/numeric/numeric_sess.h"

// Turns a cell into NULL by clearing flags, length and the eight value bytes. It frees nothing, so
// it is for cells whose value sits inline; numeric and string cells go through ReleaseVar instead.
static void set_null(LMVar* v) {
    v->flags &= (uint8_t) ~(VAR_NOT_NULL | VAR_OUT_LINE);
    v->len = 0;
    v->value.u8 = 0;
}

// Moves b into a whole; b gives up its buffer.
static void move_into(LMVar* a, LMVar* b) {
    // The old buffer of a goes first, since the assignment overwrites the only pointer to it. b is
    // zeroed afterwards so that one cell alone owns the moved buffer; a and b must be different
    // cells.
    ReleaseVar(a);
    *a = *b;
    memset((void*)b, 0, sizeof *b);
}

// True for a value that is present but has length 0 while the database runs in Oracle mode. A NULL
// cell gives false, and so does a run without a database.
static bool oracle_empty(Run& r, const LMVar* v) {
    return !var_is_null(v) && v->len == 0 && r.dbc && r.dbc->compatible_mode == COMPAT_ORACLE;
}

// Compares under the session's character set collation, not byte by byte, with lengths in bytes.
// The sign is that of a against b, so pair_step passes b first to get the same direction as
// fixed_cmp.
static int str_cmp(Run& r, const LMVar* a, const LMVar* b) {
    const CharSet* cs = r.thd->charset;
    return cs->coll->strnncoll(cs, (const uint8_t*)var_data(a), a->len, (const uint8_t*)var_data(b), b->len, false);
}

// LEAST/GREATEST ordering of b against a for the fixed-width members.
static int fixed_cmp(int32_t k, const LMVar* a, const LMVar* b, bool* unordered) {
    *unordered = false;
    switch (k) {
    case 0:
    case 1: return (b->value.i1 > a->value.i1) - (b->value.i1 < a->value.i1);
    case 2: return (b->value.i2 > a->value.i2) - (b->value.i2 < a->value.i2);
    case 3: return (b->value.i4 > a->value.i4) - (b->value.i4 < a->value.i4);
    case 4: return (b->value.i8 > a->value.i8) - (b->value.i8 < a->value.i8);
    case 5:
        // Only a NaN differs from itself. Both comparisons below would then yield 0, which looks
        // like a tie, so the flag tells the caller that no order exists.
        if (b->value.r4 != b->value.r4 || a->value.r4 != a->value.r4) *unordered = true;
        return (b->value.r4 > a->value.r4) - (b->value.r4 < a->value.r4);
    default:
        if (b->value.r8 != b->value.r8 || a->value.r8 != a->value.r8) *unordered = true;
        return (b->value.r8 > a->value.r8) - (b->value.r8 < a->value.r8);
    }
}

// COALESCE (64..72), LEAST (73..81), GREATEST (82..90); k is the member:
// 0 BOOL, 1 I1, 2 I2, 3 I, 4 L, 5 F, 6 D, 7 NUM, 8 STR.
static int pair_step(Run& r, int32_t op) {
    // Each family takes nine consecutive opcodes in the same member order. Opcode 83 gives (83 -
    // 64) / 9 = 2 and 19 % 9 = 1, which is GREATEST on I1.
    int32_t fam = (op - 64) / 9, k = (op - 64) % 9;
    LMVar* b = &r.stack[--r.sp];
    LMVar* a = &r.stack[r.sp - 1];
    // NUM and STR cells may own a buffer, so each path below must either release the operand it
    // drops or move it; the other members are copied field by field.
    bool varlen = k >= 7;
    bool oracle_rule = k == 8 || (k == 0 && fam != 2);  // COALESCE_BOOL/STR, MIN_BOOL/STR, MAX_STR
    if (fam == 2 && k == 0) oracle_rule = false;
    auto is_null = [&](const LMVar* v) { return var_is_null(v) || (oracle_rule && oracle_empty(r, v)); };
    if (fam == 0) {
        // COALESCE keeps a when it counts as present and otherwise takes b.
        if (!is_null(a)) {
            if (varlen) ReleaseVar(b);
        } else if (!is_null(b)) {
            if (varlen) move_into(a, b);
            else {
                a->value = b->value;
                a->len = b->len;
                a->flags = b->flags;
            }
        } else {
            // Both count as NULL here, yet in Oracle mode either may be an empty string; releasing
            // a makes the result a real NULL instead of that string.
            if (varlen) {
                ReleaseVar(a);
                ReleaseVar(b);
            } else {
                set_null(a);
            }
        }
        return PL_NEXT;
    }
    // One NULL operand makes LEAST and GREATEST NULL, whatever the other holds.
    if (is_null(a) || is_null(b)) {
        if (varlen) {
            ReleaseVar(a);
            ReleaseVar(b);
        } else {
            set_null(a);
        }
        return PL_NEXT;
    }
    int c;
    bool unordered = false;
    if (k == 7) c = numeric_cmp((const uint8_t*)var_data(b), (int)b->len, (const uint8_t*)var_data(a), (int)a->len);
    else if (k == 8) c = str_cmp(r, b, a);
    else c = fixed_cmp(k, a, b, &unordered);
    // c is the order of b against a. For LEAST of 5 and 3, c is -1 and 3 replaces 5. A tie or a
    // NaN on either side leaves a in place.
    bool replace = !unordered && (fam == 1 ? c < 0 : c > 0);
    if (replace) {
        if (varlen) move_into(a, b);
        else {
            a->value = b->value;
            a->len = b->len;
            a->flags = b->flags;
        }
    } else if (varlen) {
        ReleaseVar(b);
    }
    return PL_NEXT;
}

static int numeric_step(Run& r, int32_t op) {
    LMVar* b = &r.stack[--r.sp];
    LMVar* a = &r.stack[r.sp - 1];
    // The zero test runs only when both operands are present, so NULL divided by zero gives NULL
    // and not an error.
    if (op == OP_DIV_N && !var_is_null(a) && !var_is_null(b)) {
        const uint8_t* d = (const uint8_t*)var_data(b);
        // The value counts as zero when nothing follows its first byte or when all following bytes
        // are 0. The first byte itself is not looked at.
        bool zero = b->len < 2;
        for (uint32_t i = 1; !zero && i < b->len; i++)
            if (d[i]) break;
            else if (i == b->len - 1) zero = true;
        if (zero) {
            // b is already above the stack top, so it is released here; a is still on the stack.
            ReleaseVar(b);
            return pl_fail(r, ERR_DIV_ZERO);
        }
    }
    if (var_is_null(a) || var_is_null(b)) {
        ReleaseVar(a);
        ReleaseVar(b);
        return PL_NEXT;
    }
    // These are shallow copies that share the buffers of a and b, so both cells must stay
    // unreleased until the operation has written res.
    LMVar args[2] = {*a, *b};
    LMVar res;
    memset((void*)&res, 0, sizeof res);
    SysFuncArgs sa{2, nullptr, args};
    // The result is computed with r.ex->mem as the current context, the same one concat allocates
    // from; the session's own context is put back right after.
    MemCtx* saved = r.thd->curr_mem;
    r.thd->curr_mem = r.ex->mem;
    switch (op) {
    case OP_ADD_N: numeric_add_n(&sa, &res); break;
    case OP_SUB_N: numeric_sub_n(&sa, &res); break;
    case OP_MUL_N: numeric_mul_n(&sa, &res); break;
    default: numeric_div_n(&sa, &res); break;
    }
    r.thd->curr_mem = saved;
    ReleaseVar(a);
    ReleaseVar(b);
    *a = res;
    return PL_NEXT;
}

static int concat(Run& r) {
    LMVar* b = &r.stack[--r.sp];
    LMVar* a = &r.stack[r.sp - 1];
    // A NULL operand acts as an empty string: the other operand is the result, and only two NULLs
    // give NULL.
    if (var_is_null(b)) {
        ReleaseVar(b);
        return PL_NEXT;
    }
    if (var_is_null(a)) {
        move_into(a, b);
        return PL_NEXT;
    }
    // The sum is taken in 64 bits because two large lengths could wrap in 32; past INT32_MAX the
    // step raises 963 before anything is allocated.
    int64_t n64 = (int64_t)a->len + (int64_t)b->len;
    if (n64 > INT32_MAX) lm_raise(3, 963);
    uint32_t n = (uint32_t)n64;
    LMVar res;
    memset((void*)&res, 0, sizeof res);
    char* dst;
    // Up to 6 bytes fit inline together with two zero bytes. A 7-byte result needs 9 and so gets a
    // buffer of 10.
    if (n + 2 <= 8) {
        dst = res.value.bytes;
        res.flags = VAR_NOT_NULL;
    } else {
        dst = (char*)mc_alloc(r.ex->mem, n + 3);
        res.buf = dst;
        res.buf_size = n + 3;
        res.value.ptr = dst;
        res.flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    memcpy(dst, var_data(a), a->len);
    memcpy(dst + a->len, var_data(b), b->len);
    if (n + 2 <= 8) {
        // two zero bytes follow inside the 8-byte value
    } else {
        dst[n] = dst[n + 1] = dst[n + 2] = 0;
    }
    // The length leaves out the terminating zeros. The operands are released only now, after their
    // bytes have been copied.
    res.len = n;
    ReleaseVar(a);
    ReleaseVar(b);
    *a = res;
    return PL_NEXT;
}

int pl_step_arith(Run& r, int32_t op) {
    // The instruction pointer advances once here, so no branch below sets it.
    r.ip = r.next;
    if (op >= 64 && op <= 90) return pair_step(r, op);
    if (op == OP_ADD_STR) return concat(r);
    if (op == OP_ADD_N || op == OP_SUB_N || op == OP_MUL_N || op == OP_DIV_N) return numeric_step(r, op);
    // The range test relies on the negation opcodes being numbered together.
    if (op >= OP_NEG_I1 && op <= OP_NEG_N) {
        LMVar* a = &r.stack[r.sp - 1];
        if (op == OP_NEG_N) {
            if (var_is_null(a)) return PL_NEXT;
            LMVar res;
            memset((void*)&res, 0, sizeof res);
            SysFuncArgs sa{1, nullptr, a};
            numeric_ssub(&sa, &res);
            ReleaseVar(a);
            *a = res;
            return PL_NEXT;
        }
        if (var_is_null(a)) return PL_NEXT;
        switch (op) {
        case OP_NEG_I1:
            // The smallest value has no positive counterpart (-128 would need 128 in an I1), so
            // negation raises an error here, unlike the wrapping binary steps.
            if (a->value.i1 == INT8_MIN) lm_raise(3, ERR_DATA_LEN);
            set_i1(a, (int8_t)-a->value.i1);
            break;
        case OP_NEG_I2:
            if (a->value.i2 == INT16_MIN) lm_raise(3, ERR_DATA_LEN);
            set_i2(a, (int16_t)-a->value.i2);
            break;
        case OP_NEG_I:
            if (a->value.i4 == INT32_MIN) lm_raise(3, ERR_DATA_LEN);
            set_i4(a, -a->value.i4);
            break;
        case OP_NEG_L:
            if (a->value.i8 == INT64_MIN) lm_raise(3, ERR_DATA_LEN);
            set_i8(a, -a->value.i8);
            break;
        case OP_NEG_F: set_r4(a, -a->value.r4); break;
        default: set_r8(a, -a->value.r8); break;
        }
        return PL_NEXT;
    }
    if (op == OP_AND || op == OP_OR || op == OP_NOT) {
        // The compiler resolves logical operators into jumps and never
        // emits these; their meaning is not settled.
        return pl_not_supported(r);
    }
    // From here on operands are fixed-width, so the popped b needs no release and stays readable
    // in its slot.
    LMVar* b = &r.stack[--r.sp];
    LMVar* a = &r.stack[r.sp - 1];
    // Tested before any divisor, so NULL / 0 is NULL here too.
    if (var_is_null(a) || var_is_null(b)) {
        set_null(a);
        return PL_NEXT;
    }
    switch (op) {
    // Unsigned arithmetic makes the wrap well defined, where signed overflow would not be:
    // 2147483647 + 1 becomes -2147483648.
    case OP_ADD_I: set_i4(a, (int32_t)((uint32_t)a->value.i4 + (uint32_t)b->value.i4)); break;
    case OP_SUB_I: set_i4(a, (int32_t)((uint32_t)a->value.i4 - (uint32_t)b->value.i4)); break;
    case OP_MUL_I: set_i4(a, (int32_t)((uint32_t)a->value.i4 * (uint32_t)b->value.i4)); break;
    case OP_ADD_L: set_i8(a, (int64_t)((uint64_t)a->value.i8 + (uint64_t)b->value.i8)); break;
    case OP_SUB_L: set_i8(a, (int64_t)((uint64_t)a->value.i8 - (uint64_t)b->value.i8)); break;
    case OP_MUL_L: set_i8(a, (int64_t)((uint64_t)a->value.i8 * (uint64_t)b->value.i8)); break;
    case OP_ADD_F: set_r4(a, a->value.r4 + b->value.r4); break;
    case OP_SUB_F: set_r4(a, a->value.r4 - b->value.r4); break;
    case OP_MUL_F: set_r4(a, a->value.r4 * b->value.r4); break;
    case OP_ADD_D: set_r8(a, a->value.r8 + b->value.r8); break;
    case OP_SUB_D: set_r8(a, a->value.r8 - b->value.r8); break;
    case OP_MUL_D: set_r8(a, a->value.r8 * b->value.r8); break;
    case OP_DIV_F:
        // Negative zero compares equal to 0 and fails as well; a NaN divisor passes and yields
        // NaN.
        if (b->value.r4 == 0.0f) return pl_fail(r, ERR_DIV_ZERO);
        set_r4(a, a->value.r4 / b->value.r4);
        break;
    case OP_DIV_D:
        if (b->value.r8 == 0.0) return pl_fail(r, ERR_DIV_ZERO);
        set_r8(a, a->value.r8 / b->value.r8);
        break;
    case OP_DIV_I:
    case OP_MOD_I: {
        int32_t x = a->value.i4, y = b->value.i4;
        if (y == 0) return pl_fail(r, ERR_DIV_ZERO);
        // Dividing by -1 is done as an unsigned negation: -2147483648 comes back as itself.
        if (y == -1) set_i4(a, op == OP_DIV_I ? (int32_t)(0u - (uint32_t)x) : 0);
        else set_i4(a, op == OP_DIV_I ? x / y : x % y);
        break;
    }
    case OP_DIV_L:
    case OP_MOD_L: {
        int64_t x = a->value.i8, y = b->value.i8;
        if (y == 0) return pl_fail(r, ERR_DIV_ZERO);
        if (y == -1) set_i8(a, op == OP_DIV_L ? (int64_t)(0ull - (uint64_t)x) : 0);
        else set_i8(a, op == OP_DIV_L ? x / y : x % y);
        break;
    }
    default:
        return pl_not_supported(r);
    }
    return PL_NEXT;
}
