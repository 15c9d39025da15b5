// NUMERIC type unit: storing results, the descriptor's slots, casts into
// NUMERIC, comparison operators, BETWEEN, the mixed-type comparators and the
// number-to-interval conversions.
#include <cstring>

#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/seams.h"
#include "types/datetime/units.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"
#include "types/numeric/integer.h"
#include "types/numeric/numeric.h"

// Date and time unit names (datetime): 0 YEAR, 2 MONTH, 4 DAY, 5 HOUR,
// 6 MINUTE, 7 SECOND, -1 anything else.

namespace {

// Converts values into NUMERIC cells, compares them, and fills the type descriptor through which
// they are read, sent and restored. The casts share one path: a conversion writes a DEC_LEN-byte
// working value, raise_code stops on a failing code, and numeric_store writes the shortened form.
// Comparison operators and BETWEEN go through cmp_args, which adds a NULL marker to numeric_cmp's
// result. The mixed-type comparators take raw addresses instead of cells and treat a null address
// as NULL. Interval conversion scales by a unit factor, rounds and checks the range.
const uint8_t* dec_arg(const LMVar* v) { return (const uint8_t*)var_data(v); }

// Returns only on DEC_OK, because level 3 errors do not come back. Callers therefore store the
// working value right after it without another test.
void raise_code(int code) {
    if (code == DEC_NAN) lm_raise(3, ERR_DATA_FORMAT);
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
}

}  // namespace

void numeric_store(LMVar* v, const uint8_t* work) {
    // The working value is always DEC_LEN bytes, while the stored one keeps only the length
    // numeric_canon_len reports. The copy in tmp lets the sign be cleared without touching the
    // caller's buffer.
    int len = numeric_canon_len(work);
    uint8_t tmp[DEC_LEN];
    memcpy(tmp, work, (size_t)len);
    // Two bytes with the second one 0 is the shortest form of zero: a flag byte and one magnitude
    // byte.
    if (len == 2 && tmp[1] == 0) tmp[0] &= (uint8_t)~DEC_NEG;  // no negative zero
    SetData(v, tmp, (uint32_t)len);
}

// ---- descriptor slots ------------------------------------------------------------

void numeric_output(LMVar* v, DBC* dbc) {
    // The four-byte header carries the text length in its last byte, so a 5-character text is
    // announced as 0 0 0 5. A NULL is sent as four zero bytes with nothing after them. One length
    // byte means the text must stay below 256 characters.
    uint8_t hdr[4] = {0, 0, 0, 0};
    if (var_is_null(v)) {
        dbc_send(dbc, hdr, 4);
        return;
    }
    char buf[DEC_MAX_TEXT];
    int n = numeric2str(dec_arg(v), (int)v->len, buf);
    hdr[3] = (uint8_t)n;
    dbc_send(dbc, hdr, 4);
    dbc_send(dbc, buf, n);
}

void numeric_in(LMVar* src, int typmod, LMVar* r) { str_to_n(src, typmod, r); }

void numeric_out(LMVar* v, int, LMVar* r) {
    // Wraps the cell as a one-argument call so that numeric_to_str does the work, NULL handling
    // included.
    SysFuncArgs a = {1, nullptr, v};
    numeric_to_str(&a, r);
}

void numeric_import(char* text, int, int len, int, LMVar* r) {
    if (len < 1) {
        SetNull(r);
        return;
    }
    // Reserves the 17 value bytes plus a closing NUL in the result cell, and the number is parsed
    // straight into that space instead of going through numeric_store.
    char* buf = var_reserve(r, 18);
    buf[17] = 0;
    raise_code(str2numeric(text, len, (uint8_t*)buf, -1));
    // The pointer, flags and length are set only after raise_code has returned, so text that fails
    // to parse does not mark the cell as holding a value.
    r->value.ptr = buf;
    r->flags = (uint8_t)((r->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    // The full working length is kept here; the value is not shortened as numeric_store would do.
    r->len = DEC_LEN;
}

void numeric_modify(XString& out, char*& cursor, int len) {
    // The text ends at cursor + len (or at a NUL before it); the byte after
    // it belongs to someone else and is neither read nor written.
    if (len < 0) len = 0;
    char local[64];
    // Text of 64 bytes or more goes to the heap, since the local buffer must also hold the closing
    // NUL.
    char* text = len < (int)sizeof local ? local : (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
    int n = 0;
    while (n < len && cursor[n]) {
        text[n] = cursor[n];
        n++;
    }
    text[n] = 0;
    out += text;
    if (text != local) mc_free(text);
    // Moves past the whole field even when a NUL ended the text early, so the cursor lands on
    // whatever follows.
    cursor += len;
}

// Stored and shipped bytes are checked before they become a value: 2 to 17
// bytes, a scale of at most 38 and the overflow marker clear.
void numeric_restore(char* data, LMVar* r, int len, CharSet*) {
    // The length is checked first, so the flag byte below is read only when at least two bytes are
    // there.
    if (len < 2 || len > DEC_LEN) lm_raise(3, ERR_DATA_FORMAT);
    uint8_t flag = (uint8_t)data[0];
    if ((flag & DEC_SCALE) > DEC_MAX_PREC || (flag & DEC_OVF)) lm_raise(3, ERR_DATA_FORMAT);
    SetData(r, data, (uint32_t)len);
}

// numeric_cmp on the descriptor's untyped data addresses.
static int numeric_cmp_raw(const void* a, int la, const void* b, int lb) {
    return numeric_cmp((const uint8_t*)a, la, (const uint8_t*)b, lb);
}

TType* make_type_numeric(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_NUM, "NUMERIC", -1);
    t->cmp = numeric_cmp_raw;
    t->output = numeric_output;
    t->in = numeric_in;
    t->out = numeric_out;
    t->import = numeric_import;
    t->modify = numeric_modify;
    t->restore = numeric_restore;
    return t;
}

// ---- casts into NUMERIC ------------------------------------------------------------

void str_to_n(LMVar* src, int typmod, LMVar* r) {
    // Empty text becomes NULL and does not reach the parser, so it raises no format error.
    if (var_is_null(src) || src->len == 0) {
        SetNull(r);
        return;
    }
    uint8_t w[DEC_LEN];
    raise_code(str2numeric(var_data(src), (int)src->len, w, typmod));
    numeric_store(r, w);
}

static void int_to_num(LMVar* src, int typmod, LMVar* r, int width) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    // Width is the integer's size in bytes: 1, 2, 4 or 8. All sizes are widened to 64 bits, so one
    // conversion serves the four casts.
    int64_t v = int_read_width(var_data(src), width);
    uint8_t w[DEC_LEN];
    raise_code(i82numeric(v, w, typmod));
    numeric_store(r, w);
}

void i1_to_num(LMVar* src, int typmod, LMVar* r) { int_to_num(src, typmod, r, 1); }
void i2_to_num(LMVar* src, int typmod, LMVar* r) { int_to_num(src, typmod, r, 2); }
void i4_to_num(LMVar* src, int typmod, LMVar* r) { int_to_num(src, typmod, r, 4); }
void i8_to_num(LMVar* src, int typmod, LMVar* r) { int_to_num(src, typmod, r, 8); }

// DOUBLE or FLOAT (T) to NUMERIC through conv.
template <class T>
static void real_to_num(LMVar* src, int typmod, LMVar* r, int (*conv)(T, uint8_t*, int32_t)) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    T x;
    // Copied bytewise because the cell's data address carries no promise of alignment for T.
    memcpy(&x, var_data(src), sizeof(T));
    uint8_t w[DEC_LEN];
    raise_code(conv(x, w, typmod));
    numeric_store(r, w);
}

void r8_to_num(LMVar* src, int typmod, LMVar* r) { real_to_num<double>(src, typmod, r, r82numeric); }
void r4_to_num(LMVar* src, int typmod, LMVar* r) { real_to_num<float>(src, typmod, r, r42numeric); }

void num_to_n(LMVar* src, int typmod, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    uint8_t w[DEC_LEN];
    if (numeric_adj_scale(dec_arg(src), (int)src->len, typmod, w) != DEC_OK) {
        // The result is set to NULL before raising, so the cell holds no stale value when the
        // error leaves this function.
        SetNull(r);
        lm_raise(3, ERR_DATA_LEN);
    }
    numeric_store(r, w);
}

// ---- comparison ------------------------------------------------------------------------

namespace {

// -2 when either argument is NULL (the result is then NULL).
int cmp_args(SysFuncArgs* a, int i, int j) {
    LMVar* x = &a->args[i];
    LMVar* y = &a->args[j];
    // The marker works only while numeric_cmp never returns -2 itself.
    if (var_is_null(x) || var_is_null(y)) return -2;
    return numeric_cmp(dec_arg(x), (int)x->len, dec_arg(y), (int)y->len);
}

// Test is a template argument, so each operator becomes its own function around the same NULL
// handling.
template <bool (*Test)(int)>
void cmp_op(SysFuncArgs* a, LMVar* r) {
    int c = cmp_args(a, 0, 1);
    // Must be checked before Test runs: -2 is negative and would otherwise pass as "less than".
    if (c == -2) SetNull(r);
    else set_bool(r, Test(c));
}

bool t_eq(int c) { return c == 0; }
bool t_ne(int c) { return c != 0; }
bool t_lt(int c) { return c < 0; }
bool t_gt(int c) { return c > 0; }
bool t_le(int c) { return c <= 0; }
bool t_ge(int c) { return c >= 0; }

void between(SysFuncArgs* a, LMVar* r, bool low_in, bool high_in) {
    // All three arguments are checked up front, so cmp_args cannot return -2 below. A NULL high
    // bound gives NULL even when x is already under the low bound.
    for (int i = 0; i < 3; i++)
        if (var_is_null(&a->args[i])) {
            SetNull(r);
            return;
        }
    int lo = cmp_args(a, 1, 0);  // low against x
    // With x, low and high all 5, an inclusive low bound passes here because lo is 0, and the
    // result then depends on whether the high bound is inclusive.
    if (low_in ? lo > 0 : lo >= 0) {
        set_bool(r, false);
        return;
    }
    int hi = cmp_args(a, 0, 2);  // x against high
    set_bool(r, high_in ? hi <= 0 : hi < 0);
}

}  // namespace

void numeric_e_cmp_n(SysFuncArgs* a, LMVar* r) { cmp_op<t_eq>(a, r); }
void numeric_ne_cmp_n(SysFuncArgs* a, LMVar* r) { cmp_op<t_ne>(a, r); }
void numeric_l_cmp_n(SysFuncArgs* a, LMVar* r) { cmp_op<t_lt>(a, r); }
void numeric_g_cmp_n(SysFuncArgs* a, LMVar* r) { cmp_op<t_gt>(a, r); }
void numeric_le_cmp_n(SysFuncArgs* a, LMVar* r) { cmp_op<t_le>(a, r); }
void numeric_ge_cmp_n(SysFuncArgs* a, LMVar* r) { cmp_op<t_ge>(a, r); }
void num_between00(SysFuncArgs* a, LMVar* r) { between(a, r, false, false); }
void num_between01(SysFuncArgs* a, LMVar* r) { between(a, r, false, true); }
void num_between10(SysFuncArgs* a, LMVar* r) { between(a, r, true, false); }
void num_between11(SysFuncArgs* a, LMVar* r) { between(a, r, true, true); }

// ---- mixed-type comparators --------------------------------------------------------------

int w_numeric_cmp_int_op(const void* d, int len, const void* p, int width) {
    // NULL sorts after every value and equals another NULL: a null d against a value gives 1, a
    // value against a null p gives -1, and two nulls give 0.
    if (!d) return p ? 1 : 0;
    if (!p) return -1;
    int64_t v = int_read_width(p, width);
    uint8_t w[DEC_LEN];
    // The code is not read because any 64-bit integer fits in the 128-bit magnitude.
    i82numeric(v, w, -1);
    return numeric_cmp((const uint8_t*)d, len, w, DEC_LEN);
}

int w_int_cmp_numeric_op(const void* p, int width, const void* d, int len) {
    // Swapping the operands only flips the sign, and this holds for the NULL cases too, so the
    // ordering rules live in one place.
    return -w_numeric_cmp_int_op(d, len, p, width);
}

int w_numeric_cmp_r_op(const void* d, int len, const void* p, int width) {
    if (!d) return p ? 1 : 0;
    if (!p) return -1;
    double x;
    // A width of 4 means FLOAT; any other width is read as an 8-byte DOUBLE.
    if (width == 4) {
        float f;
        memcpy(&f, p, 4);
        x = f;
    } else {
        memcpy(&x, p, 8);
    }
    // NaN sorts above every number; the infinities beyond every DECIMAL.
    if (x != x) return -1;
    if (x == __builtin_inf()) return -1;
    if (x == -__builtin_inf()) return 1;
    uint8_t w[DEC_LEN];
    // Narrowing back to float is exact, since x was widened from one, and it lets a FLOAT take the
    // same conversion as the r4_to_num cast.
    int code = width == 4 ? r42numeric((float)x, w, -1) : r82numeric(x, w, -1);
    if (code != DEC_OK) return x > 0 ? -1 : 1;  // beyond 128 bits
    return numeric_cmp((const uint8_t*)d, len, w, DEC_LEN);
}

int w_r_cmp_numeric_op(const void* p, int width, const void* d, int len) {
    return -w_numeric_cmp_r_op(d, len, p, width);
}

// ---- number to interval ----------------------------------------------------------------

static void num_to_interval(SysFuncArgs* a, LMVar* r, bool ym) {
    LMVar* n = &a->args[0];
    LMVar* u = &a->args[1];
    if (var_is_null(n) || var_is_null(u)) {
        SetNull(r);
        return;
    }
    if (u->len == 0) lm_raise(3, 702, 2);
    char* name = (char*)mc_alloc(curr_mem(), u->len + 1);
    memcpy(name, var_data(u), u->len);
    name[u->len] = 0;
    int unit = get_datetime_unit(name);
    // Released before the unit is judged, so none of the errors raised below leaves the name
    // allocated.
    mc_free(name);
    // Stays 0 for a unit that does not belong to the requested interval kind, such as DAY for a
    // year-month interval; the check below turns that into an error.
    int64_t factor = 0;
    if (ym) {
        // Year-month intervals count months: 2.5 YEAR becomes 2.5 * 12 = 30.
        factor = unit == 0 ? 12 : (unit == 2 ? 1 : 0);
    } else {
        switch (unit) {
        // Day-time intervals count microseconds, so a day is 86400 * 1000000.
        case 4: factor = 86400000000ll; break;
        case 5: factor = 3600000000ll; break;
        case 6: factor = 60000000ll; break;
        case 7: factor = 1000000ll; break;
        }
    }
    if (factor == 0) lm_raise(3, 702, 2);
    uint8_t w[DEC_LEN];
    // Multiplying before rounding keeps fractional units: 1.5 HOUR becomes 5400000000
    // microseconds, while rounding first would lose the half hour.
    if (numeric_mul_int64(dec_arg(n), (int)n->len, factor, w) != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    numeric_round(w, DEC_LEN, 0, w);
    int code;
    int64_t v = numeric2i8(w, DEC_LEN, &code);
    if (code != DEC_OK) lm_raise(3, ERR_DATA_LEN);
    if (ym) {
        // The limit is 99999999 years and 11 months: 99999999 * 12 + 11 = 1199999999. The check
        // also makes the narrowing to 32 bits below lossless.
        if (v < -1199999999 || v > 1199999999) lm_raise(3, ERR_DATA_LEN);
        set_i4(r, (int32_t)v);
    } else {
        // One microsecond short of 10000000 days, that is 9999999 days 23:59:59.999999, in either
        // direction.
        if (v < -863999999999999999ll || v > 863999999999999999ll) lm_raise(3, ERR_DATA_LEN);
        set_i8(r, v);
    }
}

void num_to_tlym_interval(SysFuncArgs* a, LMVar* r) { num_to_interval(a, r, true); }
void num_to_tlds_interval(SysFuncArgs* a, LMVar* r) { num_to_interval(a, r, false); }
