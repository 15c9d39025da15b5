// Regular-expression functions: REGEXP_LIKE, REGEXP_COUNT, REGEXP_INSTR,
// REGEXP_SUBSTR and REGEXP_REPLACE, over PCRE through str_regex_pcre.h.
//
// Single-byte sessions search their bytes as they are. Multi-byte sessions
// search UTF-8: texts of a set other than utf8 are converted first (bytes
// without a code point are carried through, see RxWork), character positions
// count session characters and become byte offsets of the UTF-8 text and
// back, and matched text is converted back to the session set. The pattern is compiled at every
// call; the compiled pattern is released on every path out.
#include <strings.h>

#include "types/string/str_priv.h"
#include "types/string/str_regex_pcre.h"

namespace {

const CharSet* utf8() { return &lm_charset_utf8_general_ci; }

// Text of a multi-byte session that is not utf8 is searched in UTF-8. A
// session character that has no code point (a stray byte, an unmapped code)
// is carried through as its bytes, each made a code point of the last
// private-use plane: the first byte as U+10FF00 + byte, the bytes after it
// as U+10FE00 + byte. So nothing is dropped, the matched text converts back
// to the same bytes, and one session character stays one unit when
// positions are counted (a U+10FExx code point continues the unit before).
enum : uint32_t { RX_BYTE_FIRST = 0x10FF00, RX_BYTE_NEXT = 0x10FE00 };

// Bytes of the UTF-8 character at p (1 for a byte that begins none) and its
// code point.
inline int u8_char(const char* p, const char* e, uint32_t* wc) {
    int k = utf8()->cset->mb_wc(utf8(), wc, (const uint8_t*)p, (const uint8_t*)e);
    if (k > 0) return k;
    *wc = (uint8_t)*p;
    return 1;
}

// The working form of one call's texts.
struct RxWork {
    bool utf8_mode = false;  // PCRE searches UTF-8
    bool converted = false;  // texts were converted from the session set
    const CharSet* sess = nullptr;

    void init() {
        sess = sess_cs();
        utf8_mode = sess->max_bytes > 1;
        converted = utf8_mode && strcasecmp(sess->charset_name, "utf8") != 0;
    }
    // The session text [p, p + n) in UTF-8, stray bytes carried through.
    char* to_utf8(const char* p, int n, int* out_n) {
        // At most 4 bytes of UTF-8 for every byte of the session text.
        char* o = (char*)mc_alloc(curr_mem(), (uint32_t)n * 4 + 2);
        uint8_t* d = (uint8_t*)o;
        uint8_t* de = d + (size_t)n * 4;
        const char* e = p + n;
        while (p < e) {
            uint32_t wc;
            int k = sess->cset->mb_wc(sess, &wc, (const uint8_t*)p, (const uint8_t*)e);
            if (k > 0) {
                int w = utf8()->cset->wc_mb(utf8(), wc, d, de);
                if (w > 0) {
                    d += w;
                    p += k;
                    continue;
                }
            }
            k = cs_clen(sess, p, e);
            if (k > e - p) k = (int)(e - p);
            for (int i = 0; i < k; i++)
                d += utf8()->cset->wc_mb(utf8(), (i ? RX_BYTE_NEXT : RX_BYTE_FIRST) + (uint8_t)p[i], d, de);
            p += k;
        }
        *out_n = (int)(d - (uint8_t*)o);
        o[*out_n] = o[*out_n + 1] = 0;
        return o;
    }
    // A NUL-terminated working copy of a cell's text (always a new block).
    char* text(LMVar* v, int* n) {
        if (converted) return to_utf8(v_data(v), v_len(v), n);
        *n = v_len(v);
        char* c = (char*)mc_alloc(curr_mem(), (uint32_t)*n + 2);
        memcpy(c, v_data(v), *n);
        c[*n] = c[*n + 1] = 0;
        return c;
    }
    // Bytes of the session character that starts at off: one UTF-8
    // character and the carried bytes that continue it.
    int unit(const char* s, int n, int off) {
        if (!utf8_mode || off >= n) return 1;
        uint32_t wc;
        int k = u8_char(s + off, s + n, &wc);
        while (converted && off + k < n) {
            int j = u8_char(s + off + k, s + n, &wc);
            if (wc < RX_BYTE_NEXT || wc >= RX_BYTE_FIRST) break;
            k += j;
        }
        return k;
    }
    // Byte offset of character position pos (1-based); beyond the end when
    // the text is shorter.
    int64_t offset(const char* s, int n, int64_t pos) {
        if (pos <= 1) return 0;
        if (!utf8_mode) return pos - 1;
        int64_t off = 0;
        for (int64_t k = 1; k < pos; k++) {
            if (off >= n) return n + 1;
            off += unit(s, n, (int)off);
        }
        return off;
    }
    // Session characters before byte offset off.
    int64_t chars(const char* s, int off) {
        if (!utf8_mode) return off;
        int64_t c = 0;
        for (int i = 0; i < off; c++) i += unit(s, off, i);
        return c;
    }
    // Bytes of one character at off (an empty match steps over it).
    int step(const char* s, int n, int off) { return unit(s, n, off); }
    int options(int base) { return utf8_mode ? base | RX_UTF8 : base; }
    // Stores matched or built UTF-8 text in the session set; carried bytes
    // become their bytes again.
    void put(LMVar* res, const char* p, int n) {
        if (n == 0) return r_empty(res);
        if (!converted) return SetData(res, p, (uint32_t)n);
        // A UTF-8 character becomes at most 4 bytes of the session set and
        // never more than twice its own length.
        char* o = (char*)mc_alloc(curr_mem(), (uint32_t)n * 2 + 4);
        uint8_t* d = (uint8_t*)o;
        uint8_t* de = d + (size_t)n * 2 + 4;
        const char* e = p + n;
        while (p < e) {
            uint32_t wc;
            int k = u8_char(p, e, &wc);
            if (wc >= RX_BYTE_NEXT && wc < RX_BYTE_FIRST + 0x100) {
                *d++ = (uint8_t)wc;
            } else {
                int w = sess->cset->wc_mb(sess, wc, d, de);
                if (w > 0) d += w;
            }
            p += k;
        }
        int len = (int)(d - (uint8_t*)o);
        if (len == 0) r_empty(res);
        else SetData(res, o, (uint32_t)len);
        mc_free(o);
    }
};

// Owns the working copies of one call.
struct Blocks {
    void* b[4] = {};
    int n = 0;
    char* add(char* p) { return (char*)(b[n++] = p); }
    ~Blocks() {
        for (int i = 0; i < n; i++) mc_free(b[i]);
    }
};

}  // namespace

int parse_option(LMVar* mp) {
    if (mp->len == 0 || v_null(mp)) return str_cata_case_sensitive() ? 0 : RX_CASELESS;
    int opt = 0;
    const char* p = v_data(mp);
    for (uint32_t i = 0; i < mp->len; i++) {
        switch (p[i]) {
            case 'c': opt &= ~RX_CASELESS; break;
            case 'i': opt |= RX_CASELESS; break;
            case 'm': opt |= RX_MULTILINE; break;
            case 'n': opt |= RX_DOTALL; break;
            case 'x': opt |= RX_EXTENDED; break;
            default: lm_raise(3, 578 /* 参数错误 */);
        }
    }
    return opt;
}

namespace {

LMVar null_cell() {
    LMVar v;
    memset(&v, 0, sizeof v);
    return v;
}

// One call's search: the working texts of the subject, the pattern and (for
// REGEXP_REPLACE) the replacement, the compiled pattern and its offset vector.
// The pattern is released before the working copies.
struct RxSearch {
    RxWork w;
    Blocks bl;
    RxGuard g;
    char* s = nullptr;
    int sn = 0;
    char* r = nullptr;
    int rn = 0;
    int* ov = nullptr;

    void open(LMVar* src, LMVar* pat, int opt, LMVar* rep = nullptr) {
        w.init();
        int pn;
        s = bl.add(w.text(src, &sn));
        char* p = bl.add(w.text(pat, &pn));
        if (rep) r = bl.add(w.text(rep, &rn));
        g.rx = rx_compile(p, w.options(opt));
        ov = (int*)bl.add((char*)mc_alloc(curr_mem(), (uint32_t)rx_ovec_size(g.rx) * 4));
    }
    // Searches from byte offset off; false past the end or with no match.
    bool find(int64_t off) { return off <= sn && rx_exec(g.rx, s, sn, (int)off, ov); }
    // Where the next search starts after a match: its end, one character on
    // after an empty match.
    int64_t next() { return ov[1] == ov[0] ? ov[1] + w.step(s, sn, ov[1]) : ov[1]; }
};

// ---- REGEXP_LIKE ----------------------------------------------------------------

void rx_like(LMVar* src, LMVar* pat, int opt, LMVar* res) {
    RxSearch x;
    x.open(src, pat, opt);
    r_bool(res, rx_exec(x.g.rx, x.s, x.sn, 0, x.ov));
}

// ---- REGEXP_COUNT ---------------------------------------------------------------

void rx_count(LMVar* src, LMVar* pat, LMVar* pos, LMVar* mp, LMVar* res) {
    if (v_null(src) || v_null(pat) || src->len == 0 || pat->len == 0 || v_null(pos))
        return r_null(res);
    int32_t p0 = a_i4(pos);
    if (p0 < 1) lm_raise(3, 702 /* 函数的第%d个参数错误 */, 3);
    int opt = parse_option(mp);
    RxSearch x;
    x.open(src, pat, opt);
    int64_t off = x.w.offset(x.s, x.sn, p0);
    int count = 0;
    while (x.find(off)) {
        count++;
        off = x.next();
    }
    r_i4(res, count);
}

// ---- REGEXP_INSTR / REGEXP_SUBSTR ---------------------------------------------------

int64_t pos_or_one(LMVar* v) { return v_null(v) || a_i4(v) < 1 ? 1 : a_i4(v); }

void rx_instr(LMVar* src, LMVar* pat, LMVar* pos, LMVar* occ, LMVar* mp, LMVar* res) {
    if (v_null(src) || v_null(pat)) return r_null(res);
    int opt = parse_option(mp);
    int64_t n = pos_or_one(occ);
    RxSearch x;
    x.open(src, pat, opt);
    int64_t off = x.w.offset(x.s, x.sn, pos_or_one(pos));
    int start = -1;
    for (int64_t i = 0; i < n; i++) {
        if (!x.find(off)) return r_i4(res, 0);
        start = x.ov[0];
        off = x.ov[1];
        // An empty match is found again by every further pass: the answer
        // is known (REGEXP_INSTR(s, '', 1, 2147483647) must not run 2^31
        // searches).
        if (x.ov[1] == x.ov[0]) break;
    }
    r_i4(res, (int32_t)(x.w.chars(x.s, start) + 1));
}

void rx_substr(LMVar* src, LMVar* pat, LMVar* pos, LMVar* occ, LMVar* mp, LMVar* res) {
    if (v_null(src) || v_null(pat)) return r_null(res);
    int opt = parse_option(mp);
    int64_t n = pos_or_one(occ);
    RxSearch x;
    x.open(src, pat, opt);
    int64_t off = x.w.offset(x.s, x.sn, pos_or_one(pos));
    for (;;) {
        if (!x.find(off)) return r_null(res);
        int* ov = x.ov;
        if (ov[1] == ov[0]) return r_null(res);
        if (--n == 0) return x.w.put(res, x.s + ov[0], ov[1] - ov[0]);
        off = ov[1];
    }
}

// ---- REGEXP_REPLACE ---------------------------------------------------------------------

void add_replacement(LMVar* res, const char* r, int rn, bool refs, const char* s, const int* ov,
                     int groups) {
    if (!refs) return appendStr(res, r, rn);
    int i = 0;
    while (i < rn) {
        int j = i;
        while (j < rn && r[j] != '\\') j++;
        appendStr(res, r + i, j - i);
        if (j >= rn) break;
        char c = j + 1 < rn ? r[j + 1] : 0;
        if (c >= '1' && c <= '9') {
            int g = c - '0';
            if (g < groups && ov[2 * g] >= 0) appendStr(res, s + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
            i = j + 2;
        } else if (c == '\\') {
            appendStr(res, "\\", 1);
            i = j + 2;
        } else {
            appendStr(res, "\\", 1);  // the next byte is read as ordinary text
            i = j + 1;
        }
    }
}

void rx_replace(LMVar* src, LMVar* pat, LMVar* rep, LMVar* pos, LMVar* occ, LMVar* mp, LMVar* res) {
    if (v_null(pos) || v_null(occ) || a_i4(pos) < 1 || a_i4(occ) < 0) lm_raise(3, 578 /* 参数错误 */);
    if (v_null(src) || src->len == 0 || v_null(pat) || v_null(rep)) return r_null(res);
    int opt = v_null(mp) ? RX_DOTALL : parse_option(mp);
    int64_t occurrence = a_i4(occ);
    RxSearch x;
    x.open(src, pat, opt, rep);
    const char* s = x.s;
    int sn = x.sn;
    const int* ov = x.ov;
    bool refs = memchr(x.r, '\\', x.rn) != nullptr;
    int groups = rx_ovec_size(x.g.rx) / 3;
    // Built in a scratch cell: the result cell is only written once the
    // whole text is done, so a failed search leaves no partial result.
    LMVar out = null_cell();
    r_empty(&out);
    int64_t c = 0, k = 0;
    int64_t off = x.w.offset(s, sn, a_i4(pos));
    try {
        while (x.find(off)) {
            k++;
            if (occurrence == 0 || occurrence == k) {
                appendStr(&out, s + c, (int)(ov[0] - c));
                add_replacement(&out, x.r, x.rn, refs, s, ov, groups);
                c = ov[1];
                if (occurrence) break;
            }
            off = x.next();
        }
        if (c < sn) appendStr(&out, s + c, (int)(sn - c));
    } catch (...) {
        ReleaseVar(&out);
        throw;
    }
    x.w.put(res, v_data(&out), v_len(&out));
    ReleaseVar(&out);
}

typedef void (*RxFive)(LMVar*, LMVar*, LMVar*, LMVar*, LMVar*, LMVar*);

// Calls f with the first given arguments of the call; the ones the call
// leaves out are NULL.
void with_nulls(RxFive f, SysFuncArgs* a, int given, LMVar* r) {
    LMVar n = null_cell();
    LMVar* v[5];
    for (int i = 0; i < 5; i++) v[i] = i < given ? &a->args[i] : &n;
    f(v[0], v[1], v[2], v[3], v[4], r);
}

}  // namespace

void regexp_like2(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    if (v_null(&v[0]) || v_null(&v[1])) return r_null(r);
    rx_like(&v[0], &v[1], 0, r);
}
void regexp_like3(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    if (v_null(&v[0]) || v_null(&v[1])) return r_null(r);
    rx_like(&v[0], &v[1], parse_option(&v[2]), r);
}

void regexp_count2(SysFuncArgs* a, LMVar* r) {
    LMVar one = null_cell(), mp = null_cell();
    set_i4(&one, 1);
    rx_count(&a->args[0], &a->args[1], &one, &mp, r);
}
void regexp_count3(SysFuncArgs* a, LMVar* r) {
    LMVar mp = null_cell();
    rx_count(&a->args[0], &a->args[1], &a->args[2], &mp, r);
}
void regexp_count4(SysFuncArgs* a, LMVar* r) {
    rx_count(&a->args[0], &a->args[1], &a->args[2], &a->args[3], r);
}

void regexp_instr2(SysFuncArgs* a, LMVar* r) { with_nulls(rx_instr, a, 2, r); }
void regexp_instr3(SysFuncArgs* a, LMVar* r) { with_nulls(rx_instr, a, 3, r); }
void regexp_instr4(SysFuncArgs* a, LMVar* r) { with_nulls(rx_instr, a, 4, r); }
void regexp_instr5(SysFuncArgs* a, LMVar* r) { with_nulls(rx_instr, a, 5, r); }

void regexp_substr2(SysFuncArgs* a, LMVar* r) { with_nulls(rx_substr, a, 2, r); }
void regexp_substr3(SysFuncArgs* a, LMVar* r) { with_nulls(rx_substr, a, 3, r); }
void regexp_substr4(SysFuncArgs* a, LMVar* r) { with_nulls(rx_substr, a, 4, r); }
void regexp_substr5(SysFuncArgs* a, LMVar* r) { with_nulls(rx_substr, a, 5, r); }

void regexp_replace6(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    rx_replace(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], r);
}
void regexp_replace5(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    LMVar mp = null_cell();
    rx_replace(&v[0], &v[1], &v[2], &v[3], &v[4], &mp, r);
}
void regexp_replace4(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    LMVar occ = null_cell(), mp = null_cell();
    set_i4(&occ, 0);
    rx_replace(&v[0], &v[1], &v[2], &v[3], &occ, &mp, r);
}
void regexp_replace3(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    LMVar pos = null_cell(), occ = null_cell(), mp = null_cell();
    set_i4(&pos, 1);
    set_i4(&occ, 0);
    rx_replace(&v[0], &v[1], &v[2], &pos, &occ, &mp, r);
}
void regexp_replace2(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    LMVar rep = null_cell(), pos = null_cell(), occ = null_cell(), mp = null_cell();
    r_empty(&rep);
    set_i4(&pos, 1);
    set_i4(&occ, 0);
    rx_replace(&v[0], &v[1], &rep, &pos, &occ, &mp, r);
}
