// Position and substring functions: LENGTH and its byte and bit forms, the
// INSTR family, SUBSTR, SUBSTRING_INDEX, SUBSTRB, LEFT, RIGHT and their byte
// forms.
//
// Searches compare bytes (no collation) at character starts of the session
// character set. The forward search is Knuth-Morris-Pratt over bytes with
// every match required to start and end on a character boundary of the
// source, which finds exactly the character-aligned matches in linear time.
#include <climits>

#include "types/numeric/decimal.h"
#include "types/string/str_priv.h"

namespace {

// b[i] = 1 when byte i of s begins a character (b[n] = 1: the end).
uint8_t* char_starts(const CharSet* cs, const char* s, int n) {
    // One entry more than the text has bytes, zeroed, so that the end can be marked too. The
    // caller frees the block.
    uint8_t* b = (uint8_t*)mc_alloc0(curr_mem(), (uint32_t)n + 1);
    for (int i = 0; i < n;) {
        b[i] = 1;
        // cs_clen returns at least 1, so the walk moves on even over a byte that begins no
        // character.
        i += cs_clen(cs, s + i, s + n);
    }
    b[n] = 1;
    return b;
}

// Skips k characters; returns the byte offset reached (at most n).
int skip_chars(const CharSet* cs, const char* s, int n, int64_t k) { return str_cbytes(cs, s, n, k); }

// Forward search from the start of s for the occ-th (overlapping) aligned
// match of t; returns the 1-based character index of its start, 0 if none.
int kmp_find(const CharSet* cs, const char* s, int n, const char* t, int m, int64_t occ) {
    // fail[i] is the length of the longest proper prefix of the first i bytes of t that is also
    // their suffix; -1 at index 0 means "move on to the next source byte". For t = "aab" the table
    // is -1, 0, 1, 0.
    int* fail = (int*)mc_alloc(curr_mem(), (uint32_t)(m + 1) * 4);
    fail[0] = -1;
    for (int i = 1, k = -1; i <= m; i++) {
        while (k >= 0 && t[k] != t[i - 1]) k = fail[k];
        fail[i] = ++k;
    }
    uint8_t* st = char_starts(cs, s, n);
    int found = 0, pos = 0;
    for (int i = 0, k = 0; i < n; i++) {
        while (k >= 0 && t[k] != s[i]) k = fail[k];
        if (++k == m) {
            int at = i + 1 - m;
            // A byte match counts towards occ only when both its first byte and the byte after it
            // begin a character (or are the end). In a multi-byte set this drops matches that lie
            // across two characters.
            if (st[at] && st[i + 1] && ++found >= occ) {
                pos = at;
                break;
            }
            // Falling back to the longest border instead of 0 keeps overlapping matches: "aa" in
            // "aaa" is found at 1 and at 2.
            k = fail[k];
        }
    }
    int r = 0;
    if (found >= occ && found > 0) {
        // The character index is the number of character starts up to and including pos. After one
        // three-byte character, a match at byte 3 adds st[0] and st[3] and gives 2.
        for (int i = 0; i <= pos; i++) r += st[i];
    }
    mc_free(st);
    mc_free(fail);
    return r;
}

int64_t occ_norm(int64_t n) { return n < 1 ? 1 : n; }

}  // namespace

// Shared search of the INSTR and LOCATE forms and of SUBSTRING_INDEX. Returns the 1-based
// character index of the n-th match, 0 for no match and -1 when the result has to be NULL. A
// positive p searches forward from character p, a negative one backward from the character that
// far from the end.
int str_str_p(const char* s, int sl, const char* t, int tl, int64_t p, int64_t n) {
    // Tested ahead of the empty-text rules, so this position gives 0 and not NULL for an empty
    // source too.
    if (p == INT_MIN && tl > 0) return 0;
    if (tl == 0 || sl == 0) {
        if (str_empty_as_null()) return -1;
        if (tl == 0 && sl == 0) return p == 1 ? 1 : 0;
        if (sl == 0) return 0;
    }
    if (p == 0) return 0;
    const CharSet* cs = sess_cs();
    int64_t c = str_nchars(cs, s, sl);
    int64_t ap = p < 0 ? -p : p;
    // A start outside the text finds nothing, in either direction. For the backward search this
    // also keeps c + p at 0 or above.
    if (tl > 0 && c < ap) return 0;
    int off = p > 1 ? skip_chars(cs, s, sl, p - 1) : 0;
    if (tl == 0) {
        // An empty pattern is found at the start position itself, up to one past the last
        // character: in "abc", p = 4 gives 4 and p = 5 gives 0.
        if (p > 1) return c >= p - 1 ? (int)p : 0;
        return 1;
    }
    if (sl - off < tl) return 0;
    if (p >= 1) {
        int k = kmp_find(cs, s + off, sl - off, t, tl, occ_norm(n));
        // k counts from character p: with p = 3 and k = 2 the match is at character 4.
        return k ? (int)(p - 1 + k) : 0;
    }
    // Backward: candidates from character c + 1 + p down to the first.
    int32_t* at = (int32_t*)mc_alloc(curr_mem(), (uint32_t)(c + 1) * 4);
    int64_t k = 0;
    // Records the byte offset of each character, since a multi-byte text can't simply be decoded
    // from its end.
    for (int i = 0; i < sl && k < c; i += cs_clen(cs, s + i, s + sl)) at[k++] = i;
    c = k;  // the walk and numchars agree; never index past what was walked
    int64_t want = occ_norm(n), got = 0;
    int r = 0;
    // p = -1 starts at the last character. For "abc" in "abcabc", indexes 5 and 4 leave too few
    // bytes, index 3 matches and the result is 4.
    for (int64_t ci = c + p; ci >= 0; ci--) {
        int o = at[ci];
        // The length test comes first so that memcmp stays inside the source.
        if (sl - o >= tl && memcmp(s + o, t, tl) == 0 && ++got >= want) {
            r = (int)(ci + 1);
            break;
        }
    }
    mc_free(at);
    return r;
}

namespace {

// src and pat are argument indexes, which lets INSTR (text first) and LOCATE (pattern first) share
// this code. A result of -1 becomes NULL here.
void search(SysFuncArgs* args, LMVar* res, int src, int pat, int64_t p, int64_t n) {
    LMVar* a = args->args;
    int r = str_str_p(v_data(&a[src]), v_len(&a[src]), v_data(&a[pat]), v_len(&a[pat]), p, n);
    if (r < 0) return r_null(res);
    r_i4(res, r);
}

bool any_null(SysFuncArgs* args, int n) {
    for (int i = 0; i < n; i++)
        if (v_null(&args->args[i])) return true;
    return false;
}

// INSTRB: byte positions of matches at character starts, non-overlapping.
int strb_find(const char* s, int sl, const char* t, int tl, int64_t p, int64_t occ) {
    const CharSet* cs = sess_cs();
    int o = p > 1 ? skip_chars(cs, s, sl, p - 1) : 0;
    occ = occ_norm(occ);
    int64_t got = 0;
    while (o <= sl - tl) {
        if (memcmp(s + o, t, tl) == 0) {
            if (++got >= occ) return o + 1;
            // A match is stepped over whole, so "aa" in "aaaa" is found at 1 and 3. An empty
            // pattern has no length to step over and moves on by one character below.
            o += tl > 0 ? tl : 0;
            if (tl > 0) continue;
        }
        // Reached at the end of the text only with an empty pattern; there is no further character
        // to measure.
        if (o >= sl) break;
        o += cs_clen(cs, s + o, s + sl);
    }
    return 0;
}

void text_or_null(LMVar* res, bool null_when_switch) {
    if (null_when_switch && str_empty_as_null()) r_null(res);
    else r_empty(res);
}

}  // namespace

void str_str_p2(SysFuncArgs* a, LMVar* r) { if (any_null(a, 2)) return r_null(r); search(a, r, 0, 1, 1, 1); }
void str_locate_p2(SysFuncArgs* a, LMVar* r) { if (any_null(a, 2)) return r_null(r); search(a, r, 1, 0, 1, 1); }
void str_str_p3(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 3)) return r_null(r);
    search(a, r, 0, 1, a_i4(&a->args[2]), 1);
}
void str_locate_p3(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 3)) return r_null(r);
    int32_t p = a_i4(&a->args[2]);
    // LOCATE has no backward search: without this test a negative position would get the one INSTR
    // has.
    if (p <= 0) return r_i4(r, 0);
    search(a, r, 1, 0, p, 1);
}
void str_strpos(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    // The pattern is tested first, so two empty texts give 1. Both tests also keep empty texts
    // away from str_str_p, which may answer NULL for them.
    if (a->args[1].len == 0) return r_i4(r, 1);
    if (a->args[0].len == 0) return r_i4(r, 0);
    search(a, r, 0, 1, 1, 1);
}
void str_str_p4(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 4)) return r_null(r);
    int32_t n = a_i4(&a->args[3]);
    // An occurrence out of range is an error here; occ_norm would quietly turn one below 1 into
    // the first.
    if (n < 1 || n > 2147483646) lm_raise(3, 578 /* 参数错误 */);
    search(a, r, 0, 1, a_i4(&a->args[2]), n);
}

static void instrb(SysFuncArgs* a, LMVar* r, int64_t p, int64_t n) {
    LMVar* v = a->args;
    r_i4(r, strb_find(v_data(&v[0]), v_len(&v[0]), v_data(&v[1]), v_len(&v[1]), p, n));
}
void strb_str_p2(SysFuncArgs* a, LMVar* r) { if (any_null(a, 2)) return r_null(r); instrb(a, r, 1, 1); }
void strb_str_p3(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 3)) return r_null(r);
    instrb(a, r, a_i4(&a->args[2]), 1);
}
void strb_str_p4(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 4)) return r_null(r);
    instrb(a, r, a_i4(&a->args[2]), a_i4(&a->args[3]));
}

// ---- substrings ---------------------------------------------------------------------

void str_substr(const char* s, const char* e, int64_t start, int64_t length, LMVar* res) {
    if (length < 0) return text_or_null(res, true);
    const CharSet* cs = sess_cs();
    int n = (int)(e - s);
    int64_t c = str_nchars(cs, s, n);
    // Positions 0 and 1 both mean the first character; a negative one counts from the end: with 5
    // characters, -2 gives d = 3.
    int64_t d = start > 0 ? start - 1 : (start == 0 ? 0 : c + start);
    if (d < 0 || d > c) return r_empty(res);
    // Cut to the characters that remain, which is why str_substr2 can pass the largest int as "up
    // to the end".
    int64_t k = length < c - d ? length : c - d;
    if (k <= 0) return r_empty(res);
    int b0 = str_cbytes(cs, s, n, d);
    int b1 = b0 + str_cbytes(cs, s + b0, n - b0, k);
    SetData(res, s + b0, (uint32_t)(b1 - b0));
}

void str_substr3(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 3)) return r_null(r);
    LMVar* v = a->args;
    str_substr(v_data(&v[0]), v_data(&v[0]) + v[0].len, a_i4(&v[1]), a_i4(&v[2]), r);
}
void str_substr2(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    LMVar* v = a->args;
    str_substr(v_data(&v[0]), v_data(&v[0]) + v[0].len, a_i4(&v[1]), 2147483647, r);
}

void str_substr_idx(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 3)) return r_null(r);
    LMVar* v = a->args;
    int64_t count = a_i4(&v[2]);
    const char* s = v_data(&v[0]);
    int sl = v_len(&v[0]);
    const char* d = v_data(&v[1]);
    int dl = v_len(&v[1]);
    if (count == 0 || dl == 0) return text_or_null(r, true);
    if (sl == 0) return text_or_null(r, true);
    const CharSet* cs = sess_cs();
    if (count > 0) {
        int k = str_str_p(s, sl, d, dl, 1, count);
        if (k <= 0) return SetData(r, s, (uint32_t)sl);
        // Keeps what precedes the delimiter: for "a.b.c", "." and 2, k is 4 and the first 3
        // characters, "a.b", remain.
        SetData(r, s, (uint32_t)str_cbytes(cs, s, sl, k - 1));
        return;
    }
    int k = str_str_p(s, sl, d, dl, -1, -count);
    if (k <= 0) return SetData(r, s, (uint32_t)sl);
    int64_t c = str_nchars(cs, s, sl), m = str_nchars(cs, d, dl);
    // Characters after the delimiter: for "a.b.c" and -2, k is 2 and keep is 5 - 2 - 1 + 1 = 3,
    // giving "b.c". It is 0 when the delimiter ends the text.
    int64_t keep = c - k - m + 1;
    if (keep <= 0) return r_empty(r);
    int off = str_cbytes(cs, s, sl, c - keep);
    SetData(r, s + off, (uint32_t)(sl - off));
}

// count bytes from byte b; characters cut at either end become spaces.
void str_substrb(const char* s, int L, int b, int count, LMVar* res) {
    if (count <= 0) return r_empty(res);
    char tmp[8];
    // Up to 8 bytes are built in tmp and stored inline; a longer result is built directly in the
    // buffer of res, with one byte more for the closing zero.
    char* o = count <= 8 ? tmp : str_reserve(res, (uint32_t)count + 1, 2u * count + 1);
    // The blanks are laid down first and whole characters copied over them, so a cut character
    // leaves its spaces. With two three-byte characters, b = 1 and count = 5, the result is two
    // spaces and the second character.
    memset(o, ' ', count);
    const CharSet* cs = sess_cs();
    for (int pos = 0; pos < L;) {
        int cl = cs_mb(cs) ? (int)cs_charpos(cs, s + pos, s + L, 1) : 1;
        // A length outside the remaining text counts as one byte, which keeps the loop moving and
        // the copy inside the source.
        if (cl < 1 || cl > L - pos) cl = 1;
        if (pos >= b) {
            if (pos + cl > b + count) break;
            memcpy(o + (pos - b), s + pos, cl);
        }
        pos += cl;
    }
    if (o == tmp) return r_fixed(res, tmp, count);
    o[count] = 0;
    r_own(res, count);
}

static int32_t num_arg(LMVar* v) {
    uint8_t t[DEC_LEN + 8];
    numeric_remove_dec((const uint8_t*)v_data(v), v_len(v), t);
    int code = 0;
    return numeric2i4(t, v_len(v) > DEC_LEN ? DEC_LEN : v_len(v), &code);
}

void str_substrb2(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    LMVar* v = a->args;
    int L = v_len(&v[0]);
    int64_t start = a_i4(&v[1]);
    // With the position within L in both directions, b stays between 0 and L. start is 64 bits
    // wide, so negating the smallest int32 does not overflow.
    if ((start < 0 ? -start : start) > L) return r_null(r);
    int b = start > 0 ? (int)start - 1 : (start == 0 ? 0 : L + (int)start);
    str_substrb(v_data(&v[0]), L, b, L - b, r);
}

void str_substrb3(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 3)) return r_null(r);
    LMVar* v = a->args;
    int L = v_len(&v[0]);
    int64_t start = num_arg(&v[1]);
    int64_t len = num_arg(&v[2]);
    if ((start < 0 ? -start : start) > L || len <= 0) return r_null(r);
    int b = start > 0 ? (int)start - 1 : (start == 0 ? 0 : L + (int)start);
    int64_t count = len < L - b ? len : L - b;
    if (start < 0 && count > -start) count = -start;
    str_substrb(v_data(&v[0]), L, b, (int)count, r);
}

void str_left(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    LMVar* v = a->args;
    int32_t n = a_i4(&v[1]);
    if (v->len == 0 || n <= 0) return text_or_null(r, true);
    SetData(r, v_data(v), (uint32_t)str_cbytes(sess_cs(), v_data(v), v_len(v), n));
}

void str_right(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    LMVar* v = a->args;
    int32_t n = a_i4(&v[1]);
    if (v->len == 0 || n <= 0) return text_or_null(r, true);
    const CharSet* cs = sess_cs();
    const char* s = v_data(v);
    int L = v_len(v);
    int64_t c = str_nchars(cs, s, L);
    // RIGHT becomes a skip from the front: 2 of 5 characters means stepping over 3.
    int off = n >= c ? 0 : str_cbytes(cs, s, L, c - n);
    SetData(r, s + off, (uint32_t)(L - off));
}

void str_leftb(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    LMVar* v = a->args;
    int32_t n = a_i4(&v[1]);
    // Always NULL here, while LEFT lets the empty-string setting choose between NULL and an empty
    // text.
    if (v->len == 0 || n <= 0) return r_null(r);
    SetData(r, v_data(v), (uint32_t)(n < v_len(v) ? n : v_len(v)));
}

void str_rightb(SysFuncArgs* a, LMVar* r) {
    if (any_null(a, 2)) return r_null(r);
    LMVar* v = a->args;
    int32_t n = a_i4(&v[1]);
    if (v->len == 0 || n <= 0) return r_null(r);
    // Limited to the text length, so the start computed from the end does not fall before the
    // text.
    int k = n < v_len(v) ? n : v_len(v);
    SetData(r, v_data(v) + v_len(v) - k, (uint32_t)k);
}

void str_len(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    if (v_null(v)) return r_null(r);
    r_i4(r, str_nchars(sess_cs(), v_data(v), v_len(v)));
}
void str_blen(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    if (v_null(v)) return r_null(r);
    r_i4(r, v_len(v));
}
void str_bit_length(SysFuncArgs* a, LMVar* r) {
    LMVar* v = a->args;
    if (v_null(v)) return r_null(r);
    // Multiplied in 64 bits so that the limit can be tested: 268435455 bytes still fit as
    // 2147483640 bits, one byte more raises the error.
    int64_t bits = (int64_t)v->len * 8;
    if (bits > 2147483647) lm_raise(3, ERR_DATA_LEN);
    r_i4(r, (int32_t)bits);
}
