// DOUBLE and FLOAT types: comparators, descriptor slots, casts and the
// mixed-type comparators.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/seams.h"
#include "types/numeric/decimal.h"
#include "types/numeric/double.h"
#include "types/numeric/float_text.h"
#include "types/numeric/integer.h"

namespace {

// Orders numbers first, then NaN, then NULL, which arrives as a null pointer. Two NaNs are equal,
// and so are two NULLs. The result is strictly -1, 0 or 1, which w_int_cmp_doule_op relies on when
// it negates it.
template <class T>
int real_cmp(const void* pa, const void* pb) {
    if (!pa) return pb ? 1 : 0;
    if (!pb) return -1;
    T a, b;
    // Copying the bytes avoids any alignment requirement on the cell pointers.
    memcpy(&a, pa, sizeof(T));
    memcpy(&b, pb, sizeof(T));
    if (std::isnan(b)) return std::isnan(a) ? 0 : -1;
    if (std::isnan(a)) return 1;
    return a > b ? 1 : (a < b ? -1 : 0);
}

// The value must be non-null and hold a T; neither is checked here.
template <class T>
T cell_real(const LMVar* v) {
    T x;
    memcpy(&x, var_data(v), sizeof(T));
    return x;
}

// Copies n bytes in reverse order, which turns the host's layout into big-endian.
void put_be(uint8_t* out, const void* src, int n) {
    const uint8_t* s = (const uint8_t*)src;
    for (int i = 0; i < n; i++) out[i] = s[n - 1 - i];  // little-endian host
}

// Sends a 4-byte big-endian length and then the value, as text or as big-endian binary. A DOUBLE
// of 1.0 in binary goes out as 00 00 00 08 3F F0 00 00 00 00 00 00.
template <class T>
void real_output(LMVar* v, DBC* dbc) {
    uint8_t buf[40] = {0};
    // NULL, or an out-of-line value without a pointer, is sent as a bare length of 0.
    if (var_is_null(v) || ((v->flags & VAR_OUT_LINE) && !v->value.ptr)) {
        dbc_send(dbc, buf, 4);
        return;
    }
    T x = cell_real<T>(v);
    if (dbc_result_as_text(dbc)) {
        int n = sizeof(T) == 8 ? double_to_shortest_decimal_bufn((double)x, (char*)buf + 4)
                               : float_to_shortest_decimal_bufn((float)x, (char*)buf + 4);
        // The lengths here fit in one byte, so the zeroed buffer already holds the other three
        // bytes of the prefix.
        buf[3] = (uint8_t)n;
        dbc_send(dbc, buf, 4 + n);
        return;
    }
    buf[3] = (uint8_t)sizeof(T);
    put_be(buf + 4, &x, (int)sizeof(T));
    dbc_send(dbc, buf, 4 + (int)sizeof(T));
}

// Returns -1 for a character that is not a hexadecimal digit, which the caller tests as a negative
// value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text to DOUBLE or FLOAT: "H" + hexadecimal memory bytes, else atof_lm.
template <class T>
void str_to_real(LMVar* src, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    const int local_size = sizeof(T) == 8 ? 64 : 32;
    char local[64];
    uint32_t n = src->len;
    // A short text uses the stack buffer, with room left for the terminator; a longer one is
    // allocated and must be freed on every way out of this function.
    char* s = n < (uint32_t)local_size ? local : (char*)mc_alloc(curr_mem(), n + 10);
    memcpy(s, var_data(src), n);
    s[n] = 0;
    T x = 0;
    bool bad = false;
    if (n > 0 && (s[0] == 'H' || s[0] == 'h')) {
        uint8_t bytes[8];
        // The length must be exactly 17 characters for DOUBLE and 9 for FLOAT. The bytes are in
        // memory order, so on a little-endian host H0000803F is the FLOAT 1.0. The loop does not
        // run after a wrong length, which keeps its reads inside the text.
        if (n != 1 + 2 * sizeof(T)) bad = true;
        for (uint32_t i = 0; !bad && i < sizeof(T); i++) {
            int hi = hex_digit(s[1 + 2 * i]), lo = hex_digit(s[2 + 2 * i]);
            if (hi < 0 || lo < 0) bad = true;
            else bytes[i] = (uint8_t)(hi * 16 + lo);
        }
        if (!bad) memcpy(&x, bytes, sizeof(T));
    } else {
        try {
            x = (T)atof_lm(s, (int)n);
        } catch (...) {
            // A parse error leaves as an exception, so the allocated copy is released before it is
            // passed on.
            if (s != local) mc_free(s);
            throw;
        }
    }
    if (s != local) mc_free(s);
    // Raised after the buffer has been freed, which is why a bad digit only sets a flag above.
    if (bad) lm_raise(3, ERR_DATA_FORMAT);
    if (sizeof(T) == 8) set_r8(r, (double)x);
    else set_r4(r, (float)x);
}

// Stores x in the cell form that belongs to T.
template <class T>
void set_real(LMVar* r, T x) {
    if (sizeof(T) == 8) set_r8(r, (double)x);
    else set_r4(r, (float)x);
}

template <class T>
void int_to_real(LMVar* src, LMVar* r, int width) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    // Integers with more digits than T can hold are rounded without an error: 16777217 becomes
    // 16777216 as a FLOAT.
    set_real<T>(r, (T)int_read_width(var_data(src), width));
}

// Bulk import: strtod ("C" locale); text that is no number raises 71 and an overflow 73,
// as the integer and NUMERIC imports do.
double import_real(const char* text, int len, bool is_float) {
    char local[64];
    char* s = len < 64 ? local : (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
    memcpy(s, text, (size_t)len);
    s[len] = 0;
    // strtod sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise look like an overflow.
    errno = 0;
    char* end;
    double v = strtod_c(s, &end);
    const char* p = end;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    // Either no number was found, or something other than trailing blanks follows it.
    bool nonum = end == s || *p != 0;
    // ERANGE also reports underflow, so the infinity test is needed to single out overflow. A
    // written infinity does not set ERANGE and is accepted. For FLOAT, a finite double such as
    // 1e39 that narrows to infinity counts as overflow too.
    bool over = (errno == ERANGE && std::isinf(v)) ||
                (is_float && std::isfinite(v) && std::isinf((float)v));
    // Both flags are computed before this point because p points into the buffer, and the errors
    // come after it so that the buffer is not leaked.
    if (s != local) mc_free(s);
    if (nonum) lm_raise(3, ERR_DATA_FORMAT);
    if (over) lm_raise(3, ERR_DATA_LEN);
    return v;
}

}  // namespace

int double_cmp(const void* a, int, const void* b, int) { return real_cmp<double>(a, b); }
int float_cmp(const void* a, int, const void* b, int) { return real_cmp<float>(a, b); }

void double_output(LMVar* v, DBC* dbc) { real_output<double>(v, dbc); }
void float_output(LMVar* v, DBC* dbc) { real_output<float>(v, dbc); }

void str_to_r8(LMVar* src, int, LMVar* r) { str_to_real<double>(src, r); }
void str_to_r4(LMVar* src, int, LMVar* r) { str_to_real<float>(src, r); }
void double_in(LMVar* src, int typmod, LMVar* r) { str_to_r8(src, typmod, r); }
void float_in(LMVar* src, int typmod, LMVar* r) { str_to_r4(src, typmod, r); }

void double_to_str(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) {
        SetNull(r);
        return;
    }
    char buf[32];
    int n = double_to_shortest_decimal_bufn(cell_real<double>(&a->args[0]), buf);
    SetStr(r, buf, (uint32_t)n);
}

void float_to_str(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0])) {
        SetNull(r);
        return;
    }
    char buf[32];
    int n = float_to_shortest_decimal_bufn(cell_real<float>(&a->args[0]), buf);
    SetStr(r, buf, (uint32_t)n);
}

// Wraps the value as a one-element argument list, so that casting to text and TO_CHAR share one
// implementation.
void double_out(LMVar* v, int, LMVar* r) {
    SysFuncArgs a = {1, nullptr, v};
    double_to_str(&a, r);
}

void float_out(LMVar* v, int, LMVar* r) {
    SysFuncArgs a = {1, nullptr, v};
    float_to_str(&a, r);
}

// Empty text is imported as NULL, not as zero or an error.
void double_import(char* text, int, int len, int, LMVar* r) {
    if (len < 1) {
        SetNull(r);
        return;
    }
    set_r8(r, import_real(text, len, false));
}

void float_import(char* text, int, int len, int, LMVar* r) {
    if (len < 1) {
        SetNull(r);
        return;
    }
    // Passing true makes import_real reject values beyond the FLOAT range, so this narrowing
    // cannot turn a finite number into infinity.
    set_r4(r, (float)import_real(text, len, true));
}

// Appends the value at cursor as text and moves cursor past its 8 raw bytes, ready for whatever
// follows. The caller must make sure that those bytes are there.
void double_modify(XString& out, char*& cursor, int) {
    double x;
    memcpy(&x, cursor, 8);
    char buf[32];
    double_to_shortest_decimal_buf(x, buf);
    out += buf;
    cursor += 8;
}

void float_modify(XString& out, char*& cursor, int) {
    float x;
    memcpy(&x, cursor, 4);
    char buf[32];
    float_to_shortest_decimal_buf(x, buf);
    out += buf;
    cursor += 4;
}

// Rebuilds a cell from its stored bytes in host order. A length that is negative or wider than the
// type raises an error before anything is copied.
static void real_restore(char* data, LMVar* r, int len, int width) {
    if (len > width || len < 0) lm_raise(3, ERR_DATA_FORMAT);
    // Clears the whole 8-byte slot, so the bytes beyond len are zero when fewer are copied.
    r->value.u8 = 0;
    if (len) memcpy(r->value.bytes, data, (size_t)len);
    set_inline(r, (uint32_t)len);
}

void double_restore(char* data, LMVar* r, int len, CharSet*) { real_restore(data, r, len, 8); }
void float_restore(char* data, LMVar* r, int len, CharSet*) { real_restore(data, r, len, 4); }

// Builds the DOUBLE descriptor in mem. The size of 8 and the functions in the slots belong
// together, since those functions read cells of that width.
TType* make_type_double(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_R8, "DOUBLE", 8);
    t->cmp = double_cmp;
    t->output = double_output;
    t->in = double_in;
    t->out = double_out;
    t->import = double_import;
    t->modify = double_modify;
    t->restore = double_restore;
    return t;
}

// The same slots as for DOUBLE, filled with the 4-byte variants.
TType* make_type_float(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_R4, "FLOAT", 4);
    t->cmp = float_cmp;
    t->output = float_output;
    t->in = float_in;
    t->out = float_out;
    t->import = float_import;
    t->modify = float_modify;
    t->restore = float_restore;
    return t;
}

// ---- casts -------------------------------------------------------------------------------

void bin_to_r8(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    // The binary value is taken as the memory image of the number, so its length must match
    // exactly; no byte order conversion takes place.
    if (src->len != 8) lm_raise(3, ERR_DATA_FORMAT);
    set_r8(r, cell_real<double>(src));
}

void bin_to_r4(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    if (src->len != 4) lm_raise(3, ERR_DATA_FORMAT);
    set_r4(r, cell_real<float>(src));
}

void i1_to_r8(LMVar* s, int, LMVar* r) { int_to_real<double>(s, r, 1); }
void i2_to_r8(LMVar* s, int, LMVar* r) { int_to_real<double>(s, r, 2); }
void i4_to_r8(LMVar* s, int, LMVar* r) { int_to_real<double>(s, r, 4); }
void i8_to_r8(LMVar* s, int, LMVar* r) { int_to_real<double>(s, r, 8); }
void i1_to_r4(LMVar* s, int, LMVar* r) { int_to_real<float>(s, r, 1); }
void i2_to_r4(LMVar* s, int, LMVar* r) { int_to_real<float>(s, r, 2); }
void i4_to_r4(LMVar* s, int, LMVar* r) { int_to_real<float>(s, r, 4); }
void i8_to_r4(LMVar* s, int, LMVar* r) { int_to_real<float>(s, r, 8); }

void num_to_r8(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    set_r8(r, numeric2r8((const uint8_t*)var_data(src), (int)src->len));
}

void num_to_r4(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    set_r4(r, numeric2r4((const uint8_t*)var_data(src), (int)src->len));
}

void r4_to_r8(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    // Widening is exact, so the rounding of the FLOAT becomes visible: a FLOAT 0.1 turns into
    // about 0.10000000149.
    set_r8(r, (double)cell_real<float>(src));
}

void r8_to_r4(LMVar* src, int, LMVar* r) {
    if (var_is_null(src)) {
        SetNull(r);
        return;
    }
    double x = cell_real<double>(src);
    float f = (float)x;
    // A finite value too large for FLOAT, such as 1e39, raises an error, while infinity and NaN
    // pass through.
    if (std::isfinite(x) && std::isinf(f)) lm_raise(3, ERR_DATA_LEN);
    // A nonzero value that narrows to zero, such as 1e-50, is refused as well. Ordinary loss of
    // digits is accepted.
    if (x != 0 && f == 0) lm_raise(3, ERR_DATA_LEN);
    set_r4(r, f);
}

// ---- mixed-type comparators ------------------------------------------------------------------

int w_doule_cmp_float_op(const void* a, int la, const void* b, int lb) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    double x, y;
    if (la == 4) x = *(const float*)a;
    else memcpy(&x, a, 8);
    if (lb == 4) y = *(const float*)b;
    else memcpy(&y, b, 8);
    if (x > y) return 1;
    if (x == y) return 0;
    return -1;
}

int w_doule_cmp_int_op(const void* a, int la, const void* b, int width) {
    // With a null pointer on either side real_cmp returns before it reads a value, so the other
    // operand is not misread as a DOUBLE.
    if (!a || !b) return real_cmp<double>(a, b);
    double x, y;
    if (la == 4) x = *(const float*)a;
    else memcpy(&x, a, 8);
    // width is the size of the integer in bytes; widths other than 1, 2 and 4 are read as 8.
    switch (width) {
    case 1: y = *(const int8_t*)b; break;
    case 2: y = *(const int16_t*)b; break;
    case 4: y = *(const int32_t*)b; break;
    default: y = (double)*(const int64_t*)b; break;
    }
    return real_cmp<double>(&x, &y);
}

int w_int_cmp_doule_op(const void* a, int width, const void* b, int lb) {
    // Swaps the operands and negates the result, so both directions agree, including on where NULL
    // and NaN sort.
    return -w_doule_cmp_int_op(b, lb, a, width);
}
