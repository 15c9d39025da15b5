// COMPRESS_FLOATS, UNCOMPRESS_FLOATS and UNCOMPRESS_FLOAT: a FLOAT[] packed
// into a BINARY value at one of four precisions, values in ascending order.
//
//   byte 0      precision 0..3
//   bytes 1-4   precisions 0-2: the base line B, int32, most significant first
//   then        one code per value, least significant byte first:
//     0, 1      2 bytes (m << 1) | s, m whole units (0) or tenths (1) from B
//     2         2 bytes (m << 2) | s when m <= 16383, else 3 bytes
//               (m << 2) | 2 | s: hundredths from B; bit 1 tells the size
//     3         2 bytes: sign, a 5-bit exponent (biased by 112, clamped to
//               0..31) and the top 10 mantissa bits of the float
//
// The base line sits 163.83 below the largest value of the densest run of
// values spanning less than 327.66, so that most codes take two bytes.
//
// Limits kept here: a code that does not fit its 16 or 24 bits raises 73
// instead of being cut; an empty array gives the header alone; a NULL
// element raises 702 (argument 1); a packed value too short for its header,
// or whose last code runs past its end, raises 702.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/array/array.h"
#include "types/core/registry.h"

enum { ERR_FUNC_ARG = 702 };

namespace {

[[noreturn]] void bad_arg() {
    lm_raise(3, ERR_FUNC_ARG, 1);
    __builtin_unreachable();
}
[[noreturn]] void too_big() {
    lm_raise(3, ERR_DATA_LEN);
    __builtin_unreachable();
}

int compare(const void* a, const void* b) {
    float x = *(const float*)a, y = *(const float*)b;
    return x > y ? 1 : x < y ? -1 : 0;
}

// A float truncated toward zero to 32 bits; 73 when it does not fit.
int32_t trunc32(float v) {
    if (!(std::fabs((double)v) < 2147483648.0)) too_big();
    return (int32_t)v;
}

void put_be32(uint8_t* p, int32_t v) {
    p[0] = (uint8_t)((uint32_t)v >> 24);
    p[1] = (uint8_t)((uint32_t)v >> 16);
    p[2] = (uint8_t)((uint32_t)v >> 8);
    p[3] = (uint8_t)v;
}
int32_t get_be32(const uint8_t* p) {
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

}  // namespace

// Sorts v ascending and returns the base line.
int getBaseLine(float* v, int n) {
    if (n <= 0) return 0;
    qsort(v, (size_t)n, sizeof(float), compare);
    if (std::fabs((double)v[0]) < 163.83 && std::fabs((double)v[n - 1]) < 163.83) return 0;
    int small = 0, best = 0, bestStart = 0, bestEnd = 1, end = 1;
    for (int j = 0; j < n; j++) {
        if (std::fabs((double)v[j]) < 163.83) {
            small++;
            continue;
        }
        if (end <= j) end = j + 1;
        if (end < n && (double)(float)(v[end] - v[j]) < 327.66) {
            while (end < n && (double)(float)(v[end] - v[j]) < 327.66) end++;
            if (end - j >= best) {
                best = end - j;
                bestStart = j;
                bestEnd = end;
            }
        }
        if (end == n) break;
    }
    float m = v[bestEnd - 1];
    if (std::fabs((double)m) < 163.83 || bestEnd - bestStart < small) return 0;
    double b = std::trunc((double)m - 163.83);
    if (!(std::fabs(b) < 2147483648.0)) too_big();
    return (int32_t)b;
}

namespace {

// The signed distance d from the base line, as (m, s); 73 beyond `limit`.
uint32_t code_of(int64_t d, int shift, uint32_t limit) {
    uint64_t m = d < 0 ? (uint64_t)(-d) : (uint64_t)d;
    if (m >= limit) too_big();
    return (uint32_t)(m << shift) | (d < 0 ? 1u : 0u);
}

}  // namespace

uint8_t* floatTo0(const float* v, int b, int n, int* out_len) {
    auto* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(2 * n + 5));
    memset(p, 0, (size_t)(2 * n + 5));
    int o = 5;
    for (int i = 0; i < n; i++) {
        uint32_t c = code_of((int64_t)trunc32(v[i]) - b, 1, 32768);
        p[o++] = (uint8_t)c;
        p[o++] = (uint8_t)(c >> 8);
    }
    *out_len = o;
    return p;
}

uint8_t* floatTo1(const float* v, int b, int n, int* out_len) {
    auto* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(2 * n + 5));
    memset(p, 0, (size_t)(2 * n + 5));
    int o = 5;
    for (int i = 0; i < n; i++) {
        int64_t d = (int64_t)trunc32(v[i] * 10.0f) - 10 * (int64_t)b;
        if (trunc32(v[i] * 100.0f) % 10 >= 6) d += 1;
        uint32_t c = code_of(d, 1, 32768);
        p[o++] = (uint8_t)c;
        p[o++] = (uint8_t)(c >> 8);
    }
    *out_len = o;
    return p;
}

uint8_t* floatTo2(const float* v, int b, int n, int* out_len) {
    auto* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(3 * n + 5));
    memset(p, 0, (size_t)(3 * n + 5));
    int o = 5;
    for (int i = 0; i < n; i++) {
        int64_t d = (int64_t)trunc32(v[i] * 100.0f) - 100 * (int64_t)b;
        uint32_t c = code_of(d, 2, 4194304);
        if ((c >> 2) <= 16383) {
            p[o++] = (uint8_t)c;
            p[o++] = (uint8_t)(c >> 8);
        } else {
            c |= 2;
            p[o++] = (uint8_t)c;
            p[o++] = (uint8_t)(c >> 8);
            p[o++] = (uint8_t)(c >> 16);
        }
    }
    *out_len = o;
    return p;
}

uint8_t* floatTo3(const float* v, int n, int* out_len) {
    auto* p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)(2 * n + 1));
    memset(p, 0, (size_t)(2 * n + 1));
    int o = 1;
    for (int i = 0; i < n; i++) {
        uint32_t bits;
        memcpy(&bits, &v[i], 4);
        uint32_t sign = bits >> 31, exp = (bits >> 23) & 0xFF, f = (bits >> 13) & 0x3FF;
        uint32_t e = exp < 112 ? 0 : exp >= 144 ? 31 : exp - 112;
        uint32_t h = sign << 15 | e << 10 | f;
        p[o++] = (uint8_t)h;
        p[o++] = (uint8_t)(h >> 8);
    }
    *out_len = o;
    return p;
}

uint8_t* compress_choice_precision_func(const float* v, int b, int n, int* out_len, int p) {
    uint8_t* out;
    switch (p) {
    case 0: out = floatTo0(v, b, n, out_len); break;
    case 1: out = floatTo1(v, b, n, out_len); break;
    case 2: out = floatTo2(v, b, n, out_len); break;
    default: out = floatTo3(v, n, out_len); break;
    }
    out[0] = (uint8_t)p;
    if (p != 3) put_be32(out + 1, b);
    return out;
}

void compress_floats(SysFuncArgs* a, LMVar* r) {
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return SetNull(r);
    ArrHead h;
    arr_of_cell(&a->args[0], &h);
    if (h.elem != TYPE_R4) bad_arg();
    int n = h.nitems;
    if (h.bitmap) {
        for (int i = 0; i < n; i++)
            if (!(h.bitmap[i / 8] & (1u << (i % 8)))) bad_arg();
    }
    auto* work = (float*)mc_alloc(curr_mem(), (uint32_t)(4 * n + 4));
    if (n) memcpy(work, h.data, (size_t)4 * n);
    int b = getBaseLine(work, n);
    uint32_t p = (uint32_t)a->args[1].value.i4;
    if (p > 3) {
        mc_free(work);
        lm_raise(3, ERR_INVALID_PERCISION);
    }
    int len = 0;
    uint8_t* out = compress_choice_precision_func(work, b, n, &len, (int)p);
    SetData(r, out, (uint32_t)len);
    mc_free(out);
    mc_free(work);
}

namespace {

float from_code(int32_t b, uint32_t m, bool neg, float div) {
    float x = (float)m;
    if (div != 1.0f) x = x / div;
    if (neg) x = -x;
    return x + (float)b;
}

// The precision-2 code at p (2 or 3 bytes by bit 1), or false when it does
// not lie wholly before end.
bool code2_at(const uint8_t* p, const uint8_t* end, uint32_t* c) {
    if (end - p < 2) return false;
    if (p[0] & 2) {
        if (end - p < 3) return false;
        *c = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
    } else {
        *c = (uint32_t)p[0] | (uint32_t)p[1] << 8;
    }
    return true;
}

}  // namespace

// The decoded values of a packed value, into cells of the current context.
LMVar* uncompress_choice_precision_func(const uint8_t* b, int len, int* count) {
    if (len < 1 || b[0] > 3) bad_arg();
    int p = b[0];
    if (p < 3 && len < 5) bad_arg();
    int cap = p == 3 ? (len - 1) / 2 : (len - 5) / 2 + 1;
    auto* cells = (LMVar*)mc_alloc(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(cap > 0 ? cap : 1)));
    int n = 0;
    if (p == 3) {
        for (int o = 1; o + 2 <= len; o += 2) {
            uint32_t h = (uint32_t)b[o] | (uint32_t)b[o + 1] << 8;
            uint32_t bits = (h >> 15) << 31 | (((h >> 10) & 31) + 112) << 23 | (h & 0x3FF) << 13;
            float f;
            memcpy(&f, &bits, 4);
            memset(&cells[n], 0, sizeof(LMVar));
            set_r4(&cells[n++], f);
        }
    } else if (len >= 7) {
        int32_t base = get_be32(b + 1);
        const uint8_t *q = b + 5, *end = b + len;
        while (q < end && (p == 2 || end - q >= 2)) {
            uint32_t c;
            float v;
            if (p == 2) {
                if (!code2_at(q, end, &c)) bad_arg();
                q += (c & 2) ? 3 : 2;
                v = from_code(base, c >> 2, c & 1, 100.0f);
            } else {
                c = (uint32_t)q[0] | (uint32_t)q[1] << 8;
                q += 2;
                v = from_code(base, c >> 1, c & 1, p == 1 ? 10.0f : 1.0f);
            }
            memset(&cells[n], 0, sizeof(LMVar));
            set_r4(&cells[n++], v);
        }
    }
    *count = n;
    return cells;
}

void uncompress_floats(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    int n = 0;
    LMVar* cells = uncompress_choice_precision_func((const uint8_t*)var_data(x), (int)x->len, &n);
    ArrayType* arr = n ? construct_array(cells, n, TYPE_R4) : construct_empty_array(TYPE_R4);
    mc_free(cells);
    set_arraytype_to_blob(arr, r);
}

// k is a byte offset into the codes; the code there is read in the
// precision-2 form whatever byte 0 says.
void uncompress_float(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *k = &a->args[1];
    if (var_is_null(x) || var_is_null(k) || k->value.i4 < 0 || x->len < 7) return SetNull(r);
    const uint8_t* b = (const uint8_t*)var_data(x);
    const uint8_t* end = b + x->len;
    if ((int64_t)k->value.i4 > (int64_t)x->len - 5) return SetNull(r);
    uint32_t c;
    if (!code2_at(b + 5 + k->value.i4, end, &c)) return SetNull(r);
    set_r4(r, from_code(get_be32(b + 1), c >> 2, c & 1, 100.0f));
}
