// List, comparison, code and base-conversion functions: FIELD, ELT,
// FIND_IN_SET, NUM_NULLS, NUM_NONNULLS, STRCMP, STARTS_WITH, CONTAINS, ASCII,
// CHR, HEX, UNHEX, CONV and INET_ATON.
#include "types/string/str_priv.h"

namespace {

// Answers questions about argument cells, such as position, null count, order or containment, and
// converts between characters, codes, hex digits and number bases. Handlers deal with null first,
// though what null leads to differs: many return null, FIELD returns 0 and the null counters count
// it. Small results go straight into res, while converted text is built in a temporary buffer that
// is passed to SetData and, if allocated, freed on each return path. CONV parses into a 64-bit
// integer and prints it through decimal_to_nbase, which other units can call too.
bool any_null(SysFuncArgs* args, int n) {
    for (int i = 0; i < n; i++)
        if (v_null(&args->args[i])) return true;
    return false;
}

int cmp_cells(LMVar* a, LMVar* b) { return str_cmp(v_data(a), v_len(a), v_data(b), v_len(b)); }

}  // namespace

void str_field(SysFuncArgs* args, LMVar* res) {
    if (args->argc < 2) lm_raise(3, 604 /* 实际参数个数太少 */);
    LMVar* a = args->args;
    if (v_null(&a[0])) return r_i4(res, 0);
    // Positions start at 1 and the first match wins, so 0 is free to mean not found; a null search
    // value also gives 0.
    for (int i = 1; i < args->argc; i++)
        if (cmp_cells(&a[0], &a[i]) == 0) return r_i4(res, i);
    r_i4(res, 0);
}

void str_elt(SysFuncArgs* args, LMVar* res) {
    if (args->argc < 2) lm_raise(3, 604 /* 实际参数个数太少 */);
    LMVar* a = args->args;
    if (v_null(&a[0])) return r_null(res);
    int32_t n = a_i4(&a[0]);
    // The index cell is a[0], so n addresses the chosen value directly and may be at most argc -
    // 1.
    if (n <= 0 || n > args->argc - 1) return r_null(res);
    LMVar* v = &a[n];
    if (v_null(v)) return r_null(res);
    // A cell flagged VF_DESC is passed on with str_copy_desc, as REPLACE does, instead of having
    // its bytes set in res.
    if (v->flags & VF_DESC) return str_copy_desc(v, res);
    SetData(res, v_data(v), v->len);
}

void find_in_set(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 2)) return r_null(res);
    LMVar* a = args->args;
    if (a[1].len == 0) return r_i4(res, 0);
    // Both texts are compared in UTF-8, where bytes of multi-byte characters are all 0x80 or
    // above. A byte equal to ',' or a letter is therefore that very character, which makes the
    // byte scan below sound.
    const CharSet* sess = sess_cs();
    int sl = 0, ll;
    // (a length of 0 would make strconv read up to a terminator)
    char* s = a[0].len ? strconv(curr_mem(), sess, &lm_charset_utf8_general_ci, v_data(&a[0]),
                                 v_len(&a[0]), &sl)
                       : (char*)mc_alloc0(curr_mem(), 2);
    char* l = strconv(curr_mem(), sess, &lm_charset_utf8_general_ci, v_data(&a[1]), v_len(&a[1]), &ll);
    int item = 1, r = 0;
    for (int b = 0;; item++) {
        int e = b;
        while (e < ll && l[e] != ',') e++;
        // Items of another length cannot match. An empty search text has sl = 0 and finds the
        // first empty item: 2 in 'a,,b', and also 2 in 'a,', since a trailing comma opens one more
        // item.
        if (e - b == sl) {
            bool eq = true;
            for (int i = 0; i < sl && eq; i++) {
                uchar x = (uchar)s[i], y = (uchar)l[b + i];
                // Only ASCII letters are folded, so 'b' is found at 2 in 'a,B,c', while other
                // letters must match byte for byte.
                if (x >= 'a' && x <= 'z') x = (uchar)(x - 32);
                if (y >= 'a' && y <= 'z') y = (uchar)(y - 32);
                eq = x == y;
            }
            if (eq) {
                r = item;
                break;
            }
        }
        if (e >= ll) break;
        b = e + 1;
    }
    mc_free(s);
    mc_free(l);
    r_i4(res, r);
}

static void count_nulls(SysFuncArgs* args, LMVar* res, bool nulls) {
    if (args->argc < 1) lm_raise(3, 604 /* 实际参数个数太少 */);
    int n = 0;
    // The comparison adds 1 for each cell whose null state is the one asked for, so one loop
    // serves both counters.
    for (int i = 0; i < args->argc; i++) n += v_null(&args->args[i]) == nulls;
    r_i4(res, n);
}
void num_nulls(SysFuncArgs* a, LMVar* r) { count_nulls(a, r, true); }
void num_nonnulls(SysFuncArgs* a, LMVar* r) { count_nulls(a, r, false); }

void str_strcmp(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 2)) return r_null(res);
    int c = cmp_cells(&args->args[0], &args->args[1]);
    // Reduced to -1, 0 or 1 before narrowing, as a larger difference could change sign or become 0
    // in an int8_t.
    r_i1(res, (int8_t)(c < 0 ? -1 : c > 0));
}

void str_starts_with(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 2)) return r_null(res);
    LMVar* a = args->args;
    // Keeps memcmp from reading past the end of a shorter text. An empty prefix compares zero
    // bytes and gives true.
    if (a[1].len > a[0].len) return r_bool(res, false);
    r_bool(res, memcmp(v_data(&a[0]), v_data(&a[1]), a[1].len) == 0);
}

void str_contains(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 2)) return r_null(res);
    LMVar* a = args->args;
    int n = v_len(&a[1]);
    char* w = (char*)mc_alloc(curr_mem(), (uint32_t)n + 2);
    w[0] = '%';
    memcpy(w + 1, v_data(&a[1]), n);
    w[n + 1] = '%';
    const char* s = v_data(&a[0]);
    // The pattern is the second argument between two '%', so n + 2 bytes; it needs no terminator
    // because its end is passed. A return of 0 means a match.
    bool m = cs_wildcmp(sess_cs(), s, s + a[0].len, w, w + n + 2, str_no_escape(w, n + 2), '_', '%') == 0;
    mc_free(w);
    r_bool(res, m);
}

void char_ascii(SysFuncArgs* args, LMVar* res) {
    LMVar* v = args->args;
    if (v_null(v) || v->len == 0) return r_null(res);
    const CharSet* cs = sess_cs();
    const uchar* p = (const uchar*)v_data(v);
    int cl = cs_mb(cs) ? cs_ismb(cs, (const char*)p, (const char*)p + v->len) : 0;
    if (cl > 1) {
        int32_t x = 0;
        // Packs the bytes of a multi-byte character with the first one highest: B0 A1 becomes
        // 45217. A single-byte character gives its byte value.
        for (int i = 0; i < cl; i++) x = (x << 8) | p[i];
        return r_i4(res, x);
    }
    r_i4(res, p[0]);
}

void int_to_char(SysFuncArgs* args, LMVar* res) {
    LMVar* v = args->args;
    if (v_null(v)) return r_null(res);
    int64_t n = a_i8(v);
    if (n < 0) lm_raise(3, 578 /* 参数错误 */);
    // Handled apart because the loop below drops leading zero bytes and would leave nothing for 0.
    if (n < 256) {
        char c = (char)n;
        return r_fixed(res, &c, 1);
    }
    char b[8];
    int k = 0;
    for (int sh = 56; sh >= 0; sh -= 8) {
        uchar c = (uchar)(n >> sh);
        if (k == 0 && c == 0) continue;
        b[k++] = (char)c;
    }
    // The number must spell exactly one character in the session character set. 45217 gives the
    // bytes B0 A1 and passes only if they form one character there.
    if (str_nchars(sess_cs(), b, k) != 1) lm_raise(3, 578 /* 参数错误 */);
    r_fixed(res, b, k);
}

void vc2hex(SysFuncArgs* args, LMVar* res) {
    LMVar* v = args->args;
    if (v_null(v)) return r_null(res);
    static const char hex[] = "0123456789ABCDEF";
    int n = v_len(v);
    if (n == 0) return r_empty(res);
    const uchar* p = (const uchar*)v_data(v);
    char* o = (char*)mc_alloc(curr_mem(), 2u * n + 1);
    for (int i = 0; i < n; i++) {
        // The bytes are read as unsigned, so the shift gives an index of 0 to 15; a signed byte
        // could index before the table.
        o[2 * i] = hex[p[i] >> 4];
        o[2 * i + 1] = hex[p[i] & 15];
    }
    SetData(res, o, 2u * n);
    mc_free(o);
}

static int hexval(uchar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void hex2char(SysFuncArgs* args, LMVar* res) {
    LMVar* v = args->args;
    if (v_null(v)) return r_null(res);
    int n = v_len(v);
    if (n == 0) return r_empty(res);
    const uchar* p = (const uchar*)v_data(v);
    int k = (n + 1) / 2;
    char* o = (char*)mc_alloc(curr_mem(), (uint32_t)k + 1);
    int i = 0, j = 0;
    // With an odd count the first digit forms a byte alone, as if a 0 stood before it: 'ABC'
    // becomes 0A BC. The digits left are then even in number, so p[i + 1] stays in range.
    if (n & 1) {
        int h = hexval(p[0]);
        if (h < 0) {
            mc_free(o);
            return r_null(res);
        }
        o[j++] = (char)h;
        i = 1;
    }
    for (; i < n; i += 2) {
        int h = hexval(p[i]), l = hexval(p[i + 1]);
        if (h < 0 || l < 0) {
            mc_free(o);
            return r_null(res);
        }
        o[j++] = (char)(h << 4 | l);
    }
    SetData(res, o, (uint32_t)k);
    mc_free(o);
}

int decimal_to_nbase(char* out, int64_t value, int8_t base) {
    static const char dig[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int b = base < 0 ? -base : base;
    char tmp[72];
    int k = 0, n = 0;
    uint64_t u;
    bool neg = false;
    // The sign of base selects the reading of value: -1 prints as '-1' in base -16 but as sixteen
    // F digits in base 16. Negating in unsigned arithmetic also covers the smallest int64_t.
    if (base < 0 && value < 0) {
        neg = true;
        u = (uint64_t)0 - (uint64_t)value;
    } else {
        u = (uint64_t)value;
    }
    // Digits come out lowest first and are reversed below. Testing at the end makes 0 print as
    // '0'.
    do {
        tmp[k++] = dig[u % b];
        u /= b;
    } while (u);
    if (neg) out[n++] = '-';
    while (k) out[n++] = tmp[--k];
    out[n] = 0;
    return n;
}

void nbase_to_nbase(SysFuncArgs* args, LMVar* res) {
    if (any_null(args, 3)) return r_null(res);
    LMVar* a = args->args;
    if (a[0].len == 0) return r_null(res);
    int from = a_i1(&a[1]), to = a_i1(&a[2]);
    // Accepts 2 to 36 and -36 to -2, the range decimal_to_nbase can handle.
    auto bad = [](int b) { return b >= -1 && b <= 1 ? true : (b > 36 || b < -36); };
    if (bad(from) || bad(to)) return r_null(res);
    const CharSet* cs = sess_cs();
    char* end = nullptr;
    int err = 0;
    int64_t val;
    // A negative source base parses the text as signed, a positive one as unsigned, matching how
    // decimal_to_nbase reads its base.
    if (from > 0)
        val = (int64_t)cs->cset->strntoull(cs, v_data(&a[0]), a[0].len, from, &end, &err);
    else
        val = cs->cset->strntoll(cs, v_data(&a[0]), a[0].len, -from, &end, &err);
    // An error reported by the parser is not raised; the result is then '0' in the target base.
    if (err) val = 0;
    char out[72];
    int n = decimal_to_nbase(out, val, (int8_t)to);
    SetData(res, out, (uint32_t)n);
}

void inet4_aton(SysFuncArgs* args, LMVar* res) {
    LMVar* v = args->args;
    if (v_null(v) || v->len == 0) return r_null(res);
    const char* p = v_data(v);
    int n = v_len(v);
    int64_t acc = 0, part = 0;
    int dots = 0;
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c == ' ') return r_null(res);
        if (c == '.') {
            if (++dots > 3 || part > 255) lm_raise(3, ERR_DATA_FORMAT);
            acc = acc * 256 + part;
            part = 0;
            continue;
        }
        if (c >= '0' && c <= '9') {
            part = part * 10 + (c - '0');
            // Checked at every digit, so a long run of digits raises the error before part can
            // overflow.
            if (part > 255) lm_raise(3, ERR_DATA_FORMAT);
        }
    }
    if (part > 255) lm_raise(3, ERR_DATA_FORMAT);
    r_i8(res, acc * 256 + part);
}

void inet6_aton(SysFuncArgs*, LMVar*) {}
void inet6_ntoa(SysFuncArgs*, LMVar*) {}
