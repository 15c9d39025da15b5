// BINARY: the descriptor and its slots, the three text codecs (escape, hex,
// base64) with their SQL functions, ENCODE_PG / DECODE_PG, and the digests.
//
// A value is its bytes: inline up to 8, else in the cell's own buffer. The
// empty binary is a value, not NULL. No declared length is enforced here.
#include <cstring>

#include "charset/codec.h"
#include "charset/hash.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/core/seams.h"

namespace {

const char hex_upper[] = "0123456789ABCDEF";
const char hex_lower[] = "0123456789abcdef";

inline const uint8_t* bytes_of(LMVar* v) { return (const uint8_t*)var_data(v); }

// Value of a hex digit, -1 for any other byte.
inline int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scratch block of the current context, given back on every path.
struct Scratch {
    char* p;
    explicit Scratch(uint32_t n) : p((char*)mc_alloc(curr_mem(), n ? n : 1)) {}
    ~Scratch() { mc_free(p); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

int hex_text(const uint8_t* b, int n, char* out, const char* digits) {
    for (int i = 0; i < n; i++) {
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
    return 2 * n;
}

// Strict decoding (HEXTORAW): (n + 1) / 2 bytes, pairs taken from the end,
// an odd first digit alone; any non-digit is error 93.
int hex_strict(const char* t, int n, uint8_t* out) {
    int m = (n + 1) / 2;
    for (int i = n - 1, o = m - 1; i >= 0; i -= 2, o--) {
        int lo = hex_val((unsigned char)t[i]);
        int hi = i > 0 ? hex_val((unsigned char)t[i - 1]) : 0;
        if (lo < 0 || hi < 0) lm_raise(3, ERR_HEX_STR);  // 16进制字串中含非法字符
        out[o] = (uint8_t)(hi << 4 | lo);
    }
    return m;
}

// Encodes the bytes of args[0] with enc into a CHAR result of the exact
// length computed first.
typedef int (*EncodeFn)(const uint8_t*, int, char*);

void encode_into(LMVar* src, LMVar* r, int len, EncodeFn enc) {
    Scratch s((uint32_t)len + 1);
    int n = enc(bytes_of(src), (int)src->len, s.p);
    SetData(r, s.p, (uint32_t)n);
}

int hex_upper_enc(const uint8_t* b, int n, char* out) { return hex_text(b, n, out, hex_upper); }

int base64_enc(const uint8_t* b, int n, char* out) {
    return (int)base64_encode_lf(b, (uint64_t)n, out);
}

}  // namespace

// ---- codecs ---------------------------------------------------------------------------

// 0x00 and bytes from 0x80 become a backslash and three octal digits; a
// backslash is doubled; every other byte is itself.
int escape_encode_len(const uint8_t* b, int n) {
    int len = 0;
    for (int i = 0; i < n; i++) len += (b[i] == 0 || b[i] >= 0x80) ? 4 : b[i] == '\\' ? 2 : 1;
    return len;
}

int escape_encode(const uint8_t* b, int n, char* out) {
    char* o = out;
    for (int i = 0; i < n; i++) {
        uint8_t c = b[i];
        if (c == 0 || c >= 0x80) {
            *o++ = '\\';
            *o++ = (char)('0' + (c >> 6));
            *o++ = (char)('0' + ((c >> 3) & 7));
            *o++ = (char)('0' + (c & 7));
        } else if (c == '\\') {
            *o++ = '\\';
            *o++ = '\\';
        } else {
            *o++ = (char)c;
        }
    }
    return (int)(o - out);
}

namespace {
// Length of the escape at t[i] (4 for an octal byte, 2 for a doubled
// backslash); error 1336 otherwise.
int escape_at(const char* t, int n, int i) {
    if (i + 3 < n && t[i + 1] >= '0' && t[i + 1] <= '3' && t[i + 2] >= '0' && t[i + 2] <= '7' &&
        t[i + 3] >= '0' && t[i + 3] <= '7')
        return 4;
    if (i + 1 < n && t[i + 1] == '\\') return 2;
    lm_raise(3, ERR_INVALID_INPUT_SYNTAX, "字节");  // 无效的%s类型输入语法
    return 0;
}
}  // namespace

int escape_decode_len(const char* t, int n) {
    int len = 0;
    for (int i = 0; i < n; len++) i += t[i] == '\\' ? escape_at(t, n, i) : 1;
    return len;
}

int escape_decode(const char* t, int n, uint8_t* out) {
    int o = 0;
    for (int i = 0; i < n;) {
        if (t[i] != '\\') {
            out[o++] = (uint8_t)t[i++];
            continue;
        }
        int k = escape_at(t, n, i);
        out[o++] = k == 4 ? (uint8_t)((t[i + 1] - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0'))
                          : (uint8_t)'\\';
        i += k;
    }
    return o;
}

int hex_encode(const uint8_t* b, int n, char* out) { return hex_text(b, n, out, hex_lower); }

// Lenient decoding: blanks between pairs are skipped; a bad digit is error 95
// naming the text from it on, a lone last digit error 1335.
namespace {
[[noreturn]] void bad_hex(const char* t, int n) {
    Scratch rest((uint32_t)n + 1);
    memcpy(rest.p, t, (size_t)n);
    rest.p[n] = 0;
    lm_raise(3, ERR_HEX_INT, rest.p);  // 不正确的16进制数('%s')
    lm_raise0();
}
}  // namespace

int hex_decode(const char* t, int n, uint8_t* out) {
    int o = 0;
    for (int i = 0; i < n;) {
        if (is_blank(t[i])) {
            i++;
            continue;
        }
        int hi = hex_val((unsigned char)t[i]);
        if (hi < 0) bad_hex(t + i, n - i);
        if (i + 1 >= n) lm_raise(3, ERR_HEX_ODD_DIG_ERROR);  // 奇数位数
        int lo = hex_val((unsigned char)t[i + 1]);
        if (lo < 0) bad_hex(t + i + 1, n - i - 1);
        out[o++] = (uint8_t)(hi << 4 | lo);
        i += 2;
    }
    return o;
}

// ---- SQL functions -----------------------------------------------------------------

void raw2hex(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    encode_into(x, r, 2 * (int)x->len, hex_upper_enc);
}

void hex2raw(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    int n = (int)x->len;
    Scratch s((uint32_t)(n + 1) / 2 + 1);
    int m = hex_strict(var_data(x), n, (uint8_t*)s.p);
    SetData(r, s.p, (uint32_t)m);
}

void hex_encode_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    encode_into(x, r, 2 * (int)x->len, hex_encode);
}

void hex_decode_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    Scratch s(x->len / 2 + 1);
    int m = hex_decode(var_data(x), (int)x->len, (uint8_t*)s.p);
    SetData(r, s.p, (uint32_t)m);
}

void escape_encode_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    encode_into(x, r, escape_encode_len(bytes_of(x), (int)x->len), escape_encode);
}

void escape_decode_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    int n = escape_decode_len(var_data(x), (int)x->len);
    Scratch s((uint32_t)n + 1);
    escape_decode(var_data(x), (int)x->len, (uint8_t*)s.p);
    SetData(r, s.p, (uint32_t)n);
}

void base64_encode_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    encode_into(x, r, (int)base64_encode_lf_len(bytes_of(x), x->len), base64_enc);
}

void base64_decode_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    Scratch s((uint32_t)((uint64_t)x->len * 3 / 4) + 1);
    uint64_t m = base64_decode_lf(var_data(x), x->len, (uint8_t*)s.p);
    SetData(r, s.p, (uint32_t)m);
}

namespace {

// The format of ENCODE_PG / DECODE_PG: 1 BASE64, 2 ESCAPE, 3 HEX. Empty is
// error 1333, anything else 1308 naming it.
int codec_of(LMVar* f) {
    static const char* const names[] = {"BASE64", "ESCAPE", "HEX"};
    uint32_t n = f->len;
    if (n == 0) lm_raise(3, ERR_ENCODE_TYPE_EMPTY);  // 编码方式不能为空
    const char* p = var_data(f);
    for (int k = 0; k < 3; k++) {
        if (strlen(names[k]) != n) continue;
        uint32_t i = 0;
        while (i < n && (p[i] >= 'a' && p[i] <= 'z' ? p[i] - 32 : p[i]) == names[k][i]) i++;
        if (i == n) return k + 1;
    }
    Scratch s(n + 1);
    memcpy(s.p, p, n);
    s.p[n] = 0;
    lm_raise(3, ERR_UNSUPPORTED_OP, s.p);  // 暂未支持的操作：%s
    return 0;
}

}  // namespace

void encode_func(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    switch (codec_of(f)) {
    case 1: return base64_encode_func(a, r);
    case 2: return escape_encode_func(a, r);
    default: return hex_encode_func(a, r);
    }
}

void decode_func(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *f = &a->args[1];
    if (var_is_null(x) || var_is_null(f)) return SetNull(r);
    switch (codec_of(f)) {
    case 1: return base64_decode_func(a, r);
    case 2: return escape_decode_func(a, r);
    default: return hex_decode_func(a, r);
    }
}

// The digests are always held out of line, in a 17-byte buffer.
static void digest_result(LMVar* r, const uint8_t d[16]) {
    char* p = var_reserve(r, 17);
    memcpy(p, d, 16);
    p[16] = 0;
    r->len = 16;
    r->flags = (uint8_t)((r->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    r->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    r->value.ptr = p;
}

void binary_md5_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    uint8_t d[16];
    str_md5_new(var_data(x), x->len, d);
    digest_result(r, d);
}

void binary_md5_func_old(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    uint8_t d[16];
    str_md5(var_data(x), x->len, d);
    digest_result(r, d);
}

// ---- descriptor slots -----------------------------------------------------------------

// NULL and the empty binary both go as the length 0.
void binary_output(LMVar* v, DBC* dbc) {
    uint32_t n = var_is_null(v) ? 0 : v->len;
    uint8_t len[4] = {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
    dbc_send(dbc, len, 4);
    if (n) dbc_send(dbc, var_data(v), (int)n);
}

void str_to_bin(LMVar* src, int, LMVar* r) {
    SysFuncArgs a{1, nullptr, src};
    hex2raw(&a, r);
}

void bin_in(LMVar* text, int typmod, LMVar* r) { str_to_bin(text, typmod, r); }

// Text of a BINARY is the BINARY to CHAR cast's; this slot gives NULL.
void bin_out(LMVar*, int, LMVar* r) { SetNull(r); }

// A loaded field is taken as its bytes, undecoded.
void binary_import(char* text, int, int len, int, LMVar* r) {
    if (len <= 0) return SetNull(r);
    SetData(r, text, (uint32_t)len);
}

void binary_modify(XString& sql, char*& cursor, int len) {
    if (len < 0) len = 0;
    Scratch s((uint32_t)(2 * len + 2));
    int n = hex_text((const uint8_t*)cursor, len, s.p, hex_upper);
    sql += "HEXTORAW('";
    sql.append(s.p, (size_t)n);
    sql += "')";
    cursor += len;
}

void binary_restore(char* data, LMVar* r, int len, CharSet*) {
    if (len < 0) len = 0;
    SetData(r, data, (uint32_t)len);
}

TType* make_type_binary(MemCtx* mem) {
    TType* t = new_sys_type(mem, TYPE_BIN, "BINARY", -1);
    t->output = binary_output;
    t->in = bin_in;
    t->out = bin_out;
    t->import = binary_import;
    t->modify = binary_modify;
    t->restore = binary_restore;
    return t;
}
