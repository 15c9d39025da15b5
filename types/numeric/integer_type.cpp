// TINYINT, SMALLINT, INTEGER and BIGINT descriptors: comparators, client
// output, text in and out, import, change-record text, restore and the casts
// into the integer types.
#include <cmath>
#include <cstring>

#include "types/core/seams.h"
#include "types/numeric/decimal.h"
#include "types/numeric/int_internal.h"
#include "types/numeric/numeric_sess.h"

#include "memory/xstring.h"

// Gives the four integer types their behaviour, with macros stamping out one function per width
// and the make_type functions hanging these on a type descriptor. Stored bytes are mostly loaded
// through int_read_width into a 64-bit value, which is then formatted, range-checked or handed to
// a setter for the target width. Text comes in through the str2i parsers, whose codes 2 and 4 turn
// into int_out_of_range and int_bad_format. No return follows those two calls, so the code depends
// on them not coming back. The casts pass NULL through as NULL, and their table is what
// integer_family.cpp registers.
void int_xs_append(XString& out, const char* text) { out += text; }

// Digits come off the low end first, so they are gathered backwards in tmp and then copied out in
// reverse. The longest text, -9223372036854775808, has 20 characters and needs 21 bytes with its
// NUL.
int int_to_text(int64_t v, char* buf) {
    char tmp[24];
    int n = 0;
    // The sign is removed in unsigned arithmetic because the smallest BIGINT has no positive
    // counterpart: negating it as int64_t would overflow, while here it gives 9223372036854775808.
    uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    // The test stands at the end so that 0 still yields one digit. For -120, tmp receives 0, 2, 1
    // and buf ends up as -120.
    do {
        tmp[n++] = (char)('0' + m % 10);
        m /= 10;
    } while (m);
    int len = 0;
    if (v < 0) buf[len++] = '-';
    while (n) buf[len++] = tmp[--n];
    // The NUL is not part of the returned length, but the change-record functions need it, since
    // they pass buf on as a plain C string.
    buf[len] = 0;
    return len;
}

// The text lives in a local buffer that ends with this call, and the length given to SetData
// leaves out the NUL.
void int_text_result(int64_t v, LMVar* r) {
    char buf[24];
    int n = int_to_text(v, buf);
    SetData(r, buf, (uint32_t)n);
}

// ---- comparators -------------------------------------------------------------------

#define INT_CMP(name, T)                                          \
    int name(const void* a, int, const void* b, int) {            \
        if (!a) return b ? 1 : 0;                                 \
        if (!b) return -1;                                        \
        T x, y;                                                   \
        memcpy(&x, a, sizeof x);                                  \
        memcpy(&y, b, sizeof y);                                  \
        return x > y ? 1 : (x == y ? 0 : -1);                     \
    }
// A null pointer sorts after every value and two null pointers are equal. The values are compared
// rather than subtracted, as a difference could overflow for the wider types. The length arguments
// are ignored, so both sides must hold the full width of T.
INT_CMP(tiny_cmp, int8_t)
INT_CMP(short_cmp, int16_t)
INT_CMP(int_cmp, int32_t)
INT_CMP(long_cmp, int64_t)

int64_t int_read_width(const void* p, int w) {
    // memcpy lets p be unaligned, as it may point into the middle of a record. Returning the
    // signed type as int64_t extends the sign, so the single byte 0xFF reads as -1.
    switch (w) {
    case 1: return *(const int8_t*)p;
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    case 8: { int64_t v; memcpy(&v, p, 8); return v; }
    default: return 0;
    }
}

// Both sides are widened with their sign before the comparison, so a one-byte -1 equals an
// eight-byte -1. Null pointers sort last, as in the comparators above.
int w_int_cmp_int_op(const void* a, int wa, const void* b, int wb) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int64_t x = int_read_width(a, wa), y = int_read_width(b, wb);
    return x > y ? 1 : (x == y ? 0 : -1);
}

// ---- client output ---------------------------------------------------------------

static void send_be32(DBC* dbc, uint32_t n) {
    // Shifting puts the high byte first whatever the byte order of the host.
    uint8_t b[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, b, 4);
}

// A cell goes out as a four-byte length, high byte first, followed by the value. Length 0 stands
// for NULL and cannot be mistaken for a value, because a value has at least one byte in either
// format.
static void int_output_w(LMVar* v, DBC* dbc, int w) {
    if (var_is_null(v)) {
        send_be32(dbc, 0);
        return;
    }
    // The length and the value go in one send: a result of many rows makes
    // this call for each integer cell.
    int64_t x = int_read_width(var_data(v), w);
    // Four bytes are kept for the length and the rest holds the longest integer text. The value is
    // written first, behind the gap, because the length of a text is known only after formatting.
    uint8_t b[4 + 24];
    int n = w;
    // SMALLINT 258 becomes the three characters 258 in text mode and the two bytes 01 02
    // otherwise, with a length of 3 or 2.
    if (dbc_result_as_text(dbc))
        n = int_to_text(x, (char*)b + 4);
    else
        for (int i = 0; i < w; i++) b[4 + i] = (uint8_t)((uint64_t)x >> (8 * (w - 1 - i)));
    b[0] = (uint8_t)((uint32_t)n >> 24);
    b[1] = (uint8_t)((uint32_t)n >> 16);
    b[2] = (uint8_t)((uint32_t)n >> 8);
    b[3] = (uint8_t)n;
    // n does not count the NUL that int_to_text wrote, so it stays behind.
    dbc_send(dbc, b, 4 + n);
}

// The output hook receives no width, so each type has its own wrapper that supplies it.
static void tiny_output(LMVar* v, DBC* d) { int_output_w(v, d, 1); }
static void short_output(LMVar* v, DBC* d) { int_output_w(v, d, 2); }
static void int_output(LMVar* v, DBC* d) { int_output_w(v, d, 4); }
static void long_output(LMVar* v, DBC* d) { int_output_w(v, d, 8); }

// ---- text in and out ------------------------------------------------------------

// Parses the whole text of a CHAR cell (up to a NUL byte); code 2 is error 73,
// code 4 error 71.
#define STR_TO(name, parse, setter, T)                                  \
    void name(LMVar* src, int, LMVar* r) {                              \
        if (var_is_null(src) || src->len == 0) {                        \
            SetNull(r);                                                 \
            return;                                                     \
        }                                                               \
        int code;                                                       \
        T v = (T)parse(var_data(src), (int)src->len, &code);            \
        if (code == 2) int_out_of_range();                              \
        if (code == 4) int_bad_format();                                \
        setter(r, v);                                                   \
    }
// An empty cell gives NULL, but one holding only blanks parses as 0. Fractions and exponents are
// accepted: 12.5 gives 13 and 1e2 gives 100. For TINYINT, -128 is taken while 128 raises the range
// error.
STR_TO(str_to_i1, str2i1, set_i1, int8_t)
STR_TO(str_to_i2, str2i2, set_i2, int16_t)
STR_TO(str_to_i4, str2i4, set_i4, int32_t)
STR_TO(str_to_i8, str2i8, set_i8, int64_t)

#define INT_OUT(name, W)                                                \
    static void name(LMVar* src, int, LMVar* r) {                       \
        if (var_is_null(src)) {                                         \
            SetNull(r);                                                 \
            return;                                                     \
        }                                                               \
        int_text_result(int_read_width(var_data(src), W), r);           \
    }
INT_OUT(tiny_out, 1)
INT_OUT(short_out, 2)
INT_OUT(int_out, 4)
INT_OUT(long_out, 8)

// ---- import, change-record text, restore -------------------------------------------

#define INT_IMPORT(name, parse, setter, T)                              \
    static void name(char* text, int, int len, int, LMVar* r) {         \
        if (len < 1) {                                                  \
            SetNull(r);                                                 \
            return;                                                     \
        }                                                               \
        int code;                                                       \
        T v = (T)parse(text, len, &code);                               \
        if (code == 2) int_out_of_range();                              \
        if (code == 4) int_bad_format();                                \
        setter(r, v);                                                   \
    }
INT_IMPORT(tiny_import, str2i1, set_i1, int8_t)
INT_IMPORT(short_import, str2i2, set_i2, int16_t)
INT_IMPORT(int_import, str2i4, set_i4, int32_t)
INT_IMPORT(long_import, str2i8, set_i8, int64_t)

#define INT_MODIFY(name, W)                                             \
    static void name(XString& out, char*& cursor, int) {                \
        char buf[24];                                                   \
        int_to_text(int_read_width(cursor, W), buf);                    \
        int_xs_append(out, buf);                                        \
        cursor += W;                                                    \
    }
INT_MODIFY(tiny_modify, 1)
INT_MODIFY(short_modify, 2)
INT_MODIFY(int_modify, 4)
INT_MODIFY(long_modify, 8)

// Stored bytes: at most the type's width, copied inline (0 bytes give an
// empty not-NULL cell). Longer or negative runs are no value of the type.
#define INT_RESTORE(name, W)                                            \
    static void name(char* data, LMVar* r, int len, CharSet*) {         \
        if (len < 0 || len > W) int_bad_format();                       \
        uint64_t v = 0;                                                 \
        if (len) memcpy(&v, data, (size_t)len);                         \
        r->value.u8 = v;                                                \
        set_inline(r, (uint32_t)len);                                   \
    }
INT_RESTORE(tiny_restore, 1)
INT_RESTORE(short_restore, 2)
INT_RESTORE(int_restore, 4)
INT_RESTORE(long_restore, 8)

// ---- casts ------------------------------------------------------------------------

// Widening: sign extension (a BOOLEAN reads as its one byte).
#define WIDEN(name, SRC_W, setter)                                      \
    static void name(LMVar* s, int, LMVar* r) {                         \
        if (var_is_null(s)) { SetNull(r); return; }                     \
        setter(r, int_read_width(var_data(s), SRC_W));                  \
    }
WIDEN(i1_to_i2, 1, set_i2)
WIDEN(i1_to_i4, 1, set_i4)
WIDEN(i1_to_i8, 1, set_i8)
WIDEN(i2_to_i4, 2, set_i4)
WIDEN(i2_to_i8, 2, set_i8)
WIDEN(i4_to_i8, 4, set_i8)

#define NARROW(name, SRC_W, T, setter)                                  \
    static void name(LMVar* s, int, LMVar* r) {                         \
        if (var_is_null(s)) { SetNull(r); return; }                     \
        int64_t v = int_read_width(var_data(s), SRC_W);                 \
        if (v < INT64_C(-1) - (int64_t)((T)~(T)0 >> 1) ||               \
            v > (int64_t)((T)~(T)0 >> 1))                               \
            int_out_of_range();                                         \
        setter(r, v);                                                   \
    }
NARROW(i2_to_i1, 2, uint8_t, set_i1)
NARROW(i4_to_i1, 4, uint8_t, set_i1)
NARROW(i8_to_i1, 8, uint8_t, set_i1)
NARROW(i4_to_i2, 4, uint16_t, set_i2)
NARROW(i8_to_i2, 8, uint16_t, set_i2)
NARROW(i8_to_i4, 8, uint32_t, set_i4)

#define NUM_TO(name, conv, setter)                                      \
    static void name(LMVar* s, int, LMVar* r) {                         \
        if (var_is_null(s)) { SetNull(r); return; }                     \
        int code = 0;                                                   \
        int64_t v = conv((const uint8_t*)var_data(s), (int)s->len, &code); \
        if (code == 2) int_out_of_range();                              \
        setter(r, v);                                                   \
    }
NUM_TO(num_to_i1, numeric2i1, set_i1)
NUM_TO(num_to_i2, numeric2i2, set_i2)
NUM_TO(num_to_i4, numeric2i4, set_i4)
NUM_TO(num_to_i8, numeric2i8, set_i8)

// DOUBLE and FLOAT to an integer of min..max. POSTGRESQL mode rounds half to
// even with rint; otherwise the value goes through DECIMAL (15 significant
// digits of a DOUBLE, 6 of a FLOAT) and rounds half away from zero.
static int64_t real_to_int(double x, bool is_float, int64_t min, int64_t max) {
    // NaN has to be stopped here, since it compares false with any bound and would pass the range
    // tests below.
    if (std::isnan(x) || std::isinf(x)) int_out_of_range();
    // 2^63 is exact as a double, whereas INT64_MAX is not and would round up to it. A test of x >
    // (double)max would therefore let 2^63 through, which is why BIGINT has its own branches.
    const double two63 = 9223372036854775808.0;
    bool wide = max == INT64_MAX;
    if (numeric_compat_mode() == COMPAT_POSTGRESQL) {
        // Rounding comes before the range test here. Under the default rounding mode 2.5 gives 2
        // and 3.5 gives 4, and for TINYINT 127.5 becomes 128 and is refused.
        double y = is_float ? (double)rintf((float)x) : rint(x);
        if (wide) {
            if (y >= two63 || y < -two63) int_out_of_range();
        } else if (is_float && max == INT32_MAX) {
            // y is already whole, so refusing 2^31 and above is the same limit as y > max.
            if (y >= 2147483648.0 || y < -2147483648.0) int_out_of_range();
        } else if (y > (double)max || y < (double)min) {
            int_out_of_range();
        }
        // y is whole and within range, so the conversion loses nothing; outside the range it would
        // be undefined.
        return (int64_t)y;
    }
    if (wide) {
        // Unlike the branch above, -2^63 itself is refused. Cut to 15 digits it would be
        // -9223372036854780000, which is below the smallest BIGINT anyway.
        if (x >= two63 || x <= -two63) int_out_of_range();
    } else if (x >= (double)max + 0.5 || x <= (double)min - 0.5) {
        // The half is the room left for rounding: for TINYINT 127.4 passes and becomes 127, while
        // 127.5 would round to 128 and is refused, as is -128.5.
        int_out_of_range();
    }
    uint8_t dec[DEC_LEN];
    // Each source type has its own conversion, because a FLOAT taken as a DOUBLE would show digits
    // beyond its own precision.
    int code = is_float ? r42numeric((float)x, dec, -1) : r82numeric(x, dec, -1);
    if (code != 0) int_out_of_range();
    int64_t v;
    // max alone tells which target is meant, so callers must pass the exact limit of one of the
    // four types.
    if (wide) v = numeric2i8(dec, DEC_LEN, &code);
    else if (max == INT32_MAX) v = numeric2i4(dec, DEC_LEN, &code);
    else if (max == INT16_MAX) v = numeric2i2(dec, DEC_LEN, &code);
    else v = numeric2i1(dec, DEC_LEN, &code);
    // The range is checked again because shortening to decimal digits can push a value over the
    // limit. The FLOAT just under 127.5 passes the first test, becomes 127.500 with six digits and
    // rounds to 128.
    if (code == 2) int_out_of_range();
    return v;
}

// T is the unsigned type of the target's width, from which both limits are derived: for uint8_t,
// 255 >> 1 is 127 and -1 - 127 is -128. The outer cast to T is needed because ~ works on a
// promoted int and would otherwise give -1. Subtracting from -1 reaches the smallest BIGINT
// without overflow.
#define REAL_TO(name, is_float, T, setter)                              \
    static void name(LMVar* s, int, LMVar* r) {                         \
        if (var_is_null(s)) { SetNull(r); return; }                     \
        double x = is_float ? (double)s->value.r4 : s->value.r8;        \
        setter(r, real_to_int(x, is_float, INT64_C(-1) - (int64_t)((T)~(T)0 >> 1), \
                              (int64_t)((T)~(T)0 >> 1)));               \
    }
// Widening a FLOAT to double is exact, so real_to_int gets the original value back when it casts
// to float.
REAL_TO(r4_to_i1, true, uint8_t, set_i1)
REAL_TO(r4_to_i2, true, uint16_t, set_i2)
REAL_TO(r4_to_i4, true, uint32_t, set_i4)
REAL_TO(r4_to_i8, true, uint64_t, set_i8)
REAL_TO(r8_to_i1, false, uint8_t, set_i1)
REAL_TO(r8_to_i2, false, uint16_t, set_i2)
REAL_TO(r8_to_i4, false, uint32_t, set_i4)
REAL_TO(r8_to_i8, false, uint64_t, set_i8)

// BINARY of exactly the target's width, host byte order.
#define BIN_TO(name, W, setter)                                         \
    static void name(LMVar* s, int, LMVar* r) {                         \
        if (var_is_null(s)) { SetNull(r); return; }                     \
        if (s->len != W) int_bad_format();                              \
        setter(r, int_read_width(var_data(s), W));                      \
    }
BIN_TO(bin_to_i2, 2, set_i2)
BIN_TO(bin_to_i4, 4, set_i4)
BIN_TO(bin_to_i8, 8, set_i8)

extern const CastEntry integer_casts[] = {
    {TYPE_BOOL, TYPE_I2, i1_to_i2, 1},  {TYPE_BOOL, TYPE_I4, i1_to_i4, 1},
    {TYPE_BOOL, TYPE_I8, i1_to_i8, 1},
    {TYPE_I1, TYPE_I2, i1_to_i2, 0},    {TYPE_I1, TYPE_I4, i1_to_i4, 0},
    {TYPE_I1, TYPE_I8, i1_to_i8, 0},
    {TYPE_I2, TYPE_I1, i2_to_i1, 1},    {TYPE_I2, TYPE_I4, i2_to_i4, 0},
    {TYPE_I2, TYPE_I8, i2_to_i8, 0},
    {TYPE_I4, TYPE_I1, i4_to_i1, 1},    {TYPE_I4, TYPE_I2, i4_to_i2, 1},
    {TYPE_I4, TYPE_I8, i4_to_i8, 0},
    {TYPE_I8, TYPE_I1, i8_to_i1, 1},    {TYPE_I8, TYPE_I2, i8_to_i2, 1},
    {TYPE_I8, TYPE_I4, i8_to_i4, 1},
    {TYPE_NUM, TYPE_I1, num_to_i1, 1},  {TYPE_NUM, TYPE_I2, num_to_i2, 1},
    {TYPE_NUM, TYPE_I4, num_to_i4, 1},  {TYPE_NUM, TYPE_I8, num_to_i8, 1},
    {TYPE_R4, TYPE_I1, r4_to_i1, 1},    {TYPE_R4, TYPE_I2, r4_to_i2, 1},
    {TYPE_R4, TYPE_I4, r4_to_i4, 1},    {TYPE_R4, TYPE_I8, r4_to_i8, 1},
    {TYPE_R8, TYPE_I1, r8_to_i1, 1},    {TYPE_R8, TYPE_I2, r8_to_i2, 1},
    {TYPE_R8, TYPE_I4, r8_to_i4, 1},    {TYPE_R8, TYPE_I8, r8_to_i8, 1},
    {TYPE_CHAR, TYPE_I1, str_to_i1, 1}, {TYPE_CHAR, TYPE_I2, str_to_i2, 1},
    {TYPE_CHAR, TYPE_I4, str_to_i4, 1}, {TYPE_CHAR, TYPE_I8, str_to_i8, 0},
    {TYPE_BIN, TYPE_I2, bin_to_i2, 1},  {TYPE_BIN, TYPE_I4, bin_to_i4, 1},
    {TYPE_BIN, TYPE_I8, bin_to_i8, 1},
};
extern const int32_t integer_cast_num = sizeof integer_casts / sizeof integer_casts[0];

// ---- descriptors -----------------------------------------------------------------

#define MAKE_TYPE(fn, id, name, W, pfx)                                 \
    TType* fn(MemCtx* mem) {                                            \
        TType* t = new_sys_type(mem, id, name, W);                      \
        t->cmp = pfx##_cmp;                                             \
        t->output = pfx##_output;                                       \
        t->out = pfx##_out;                                             \
        t->import = pfx##_import;                                       \
        t->modify = pfx##_modify;                                       \
        t->restore = pfx##_restore;                                     \
        return t;                                                       \
    }
// Adds the text input hook, whose functions do not follow the prefix naming that MAKE_TYPE relies
// on. It changes t in place and hands the same pointer back, so it can wrap the constructor call.
static TType* set_in(TType* t, CastFunc in) {
    t->in = in;
    return t;
}
// The descriptors made by these four have no text input function set yet; the make_type functions
// below complete them and are the ones to register.
MAKE_TYPE(make_tiny0, TYPE_I1, "TINYINT", 1, tiny)
MAKE_TYPE(make_short0, TYPE_I2, "SMALLINT", 2, short)
MAKE_TYPE(make_int0, TYPE_I4, "INTEGER", 4, int)
MAKE_TYPE(make_long0, TYPE_I8, "BIGINT", 8, long)
TType* make_type_tinyint(MemCtx* mem) { return set_in(make_tiny0(mem), str_to_i1); }
// The input hook is the same function as the CHAR cast in integer_casts, so both accept the same
// texts and raise the same errors.
TType* make_type_smallint(MemCtx* mem) { return set_in(make_short0(mem), str_to_i2); }
TType* make_type_integer(MemCtx* mem) { return set_in(make_int0(mem), str_to_i4); }
TType* make_type_bigint(MemCtx* mem) { return set_in(make_long0(mem), str_to_i8); }
