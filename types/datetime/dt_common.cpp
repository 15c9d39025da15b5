// Helpers shared by the temporal type units: literal texts of the casts,
// client sends and text results.
#include <cstdio>
#include <cstring>

#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/string/char_type.h"

namespace {
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// The end of s differs from any letter of word, so a short text stops the loop before it reads
// past its terminator.
bool has_prefix(const char* s, const char* word) {
    for (; *word; s++, word++)
        if (upper(*s) != *word) return false;
    return true;
}
}  // namespace

namespace {
inline bool lit_blank(char c, bool all_blanks) {
    return c == ' ' || (all_blanks && (c == '\t' || c == '\n' || c == '\r'));
}
}  // namespace

// Returns false for NULL or empty input, which str_to_dt turns into a NULL result. Otherwise buf,
// which needs max_len bytes, receives the quoted part after a keyword, or the text without leading
// blanks: DATETIME '2024-01-02' and plain 2024-01-02 both give 2024-01-02.
bool dt_literal_text(LMVar* src, const DtLiteral& rule, char* buf) {
    if (var_is_null(src) || src->len == 0) return false;
    if (src->len > rule.max_len) {
        char n[16];
        snprintf(n, sizeof n, "%u", src->len);
        lm_raise(3, 607, n);
    }
    // One place is kept for the terminator, so max_len must not exceed the 64 bytes of tmp.
    uint32_t n = src->len < rule.max_len - 1 ? src->len : rule.max_len - 1;
    char tmp[64];
    memcpy(tmp, var_data(src), n);
    tmp[n] = 0;
    const char* s = tmp;
    while (lit_blank(*s, rule.all_blanks)) s++;
    bool keyword = false;
    for (const char* const* k = rule.keywords; *k && !keyword; k++) keyword = has_prefix(s, *k);
    if (!keyword) {
        strcpy(buf, s);
        return true;
    }
    // The length test keeps s + 4 inside the text; a shorter one counts as having no opening
    // quote.
    const char* open = strlen(s) > 4 ? strchr(s + 4, '\'') : nullptr;
    if (!open) lm_raise(3, 608, rule.rest_in_error ? s : "");
    const char* close = strchr(open + 1, '\'');
    if (!close) lm_raise(3, 608, rule.rest_in_error ? open : "");
    for (const char* t = close + 1; *t; t++)
        if (!lit_blank(*t, rule.all_blanks)) lm_raise(3, 608, close + 1);
    // Copies what lies between the quotes; an empty pair leaves buf empty and still returns true.
    memcpy(buf, open + 1, close - open - 1);
    buf[close - open - 1] = 0;
    return true;
}

// Takes at most two digits and returns how many it found: "123" gives 12 and leaves p at the 3,
// while a non-digit gives 0 and leaves p in place.
int dt_read2(const char*& p, int32_t* v) {
    int n = 0;
    *v = 0;
    while (n < 2 && dt_is_digit(*p)) {
        *v = *v * 10 + (*p++ - '0');
        n++;
    }
    return n;
}

// Returns microseconds, cutting rather than rounding: "1239" with frac 2 keeps 12 and scales it to
// 120000. Surplus digits are still consumed, so p ends after the fraction.
int32_t dt_read_fraction(const char*& p, int frac) {
    if (frac < 0 || frac > 6) frac = 6;
    int32_t v = 0;
    int kept = 0;
    while (dt_is_digit(*p)) {
        if (kept < frac) {
            v = v * 10 + (*p - '0');
            kept++;
        }
        p++;
    }
    for (int k = kept; k < 6; k++) v *= 10;
    return v;
}

// Returns milliseconds since midnight, dropping finer digits: 9:05:07.25 with frac 6 gives
// 32400000 + 300000 + 7000 + 250 = 32707250. Seconds may be left out, but a fraction needs them.
int32_t dt_read_clock(const char*& p, const char* text, int frac) {
    while (dt_is_blank(*p)) p++;
    int32_t h, m, s = 0, us = 0;
    dt_read2(p, &h);
    if (*p++ != ':') lm_raise(3, 608, text);
    dt_read2(p, &m);
    if (*p == ':') {
        p++;
        dt_read2(p, &s);
        if (*p == '.') {
            p++;
            us = dt_read_fraction(p, frac);
        }
    } else if (*p == '.') {
        lm_raise(3, 608, text);
    }
    if (h > 23 || m > 59 || s > 59) lm_raise(3, 608, text);
    return h * 3600000 + m * 60000 + s * 1000 + us / 1000;
}

// Cuts without an error; buf needs max + 1 bytes for the terminator.
const char* dt_cut(const LMVar* f, char* buf, uint32_t max) {
    uint32_t n = f->len < max ? f->len : max;
    memcpy(buf, var_data(f), n);
    buf[n] = 0;
    return buf;
}

void dt_quoted(XString& out, const tagDateTime* tm, const char* format) {
    char buf[80];
    buf[0] = '\'';
    // The two quotes and the terminator leave 77 of the 80 bytes for the formatted text.
    tm2str(tm, buf + 1, format);
    strcat(buf, "'");
    out += buf;
}

void dt_copy_inline(LMVar* res, const char* data, int length) {
    // Clearing all eight bytes first leaves zeros behind an image shorter than eight bytes.
    res->value.u8 = 0;
    memcpy(res->value.bytes, data, (size_t)(length < 0 ? 0 : length > 8 ? 8 : length));
}

// Sends a four-byte length, high byte first, then the bytes. With n 0 just the length goes out, so
// bytes may be null, as when datetime_output sends a NULL.
void dt_send(DBC* dbc, const void* bytes, uint32_t n) {
    unsigned char b[4] = {(unsigned char)(n >> 24), (unsigned char)(n >> 16), (unsigned char)(n >> 8),
                          (unsigned char)n};
    dbc_send(dbc, b, 4);
    if (n) dbc_send(dbc, bytes, (int)n);
}

void dt_send_be(DBC* dbc, uint64_t v, int width) {
    unsigned char b[8];
    // The highest byte goes first, and width may be at most 8: 0x0102 with width 2 sends 01 02.
    for (int i = 0; i < width; i++) b[i] = (unsigned char)(v >> (8 * (width - 1 - i)));
    dt_send(dbc, b, (uint32_t)width);
}

bool dt_as_text(DBC* dbc) { return dbc && dbc_result_as_text(dbc); }

char* dt_text_begin(LMVar* res, uint32_t room) { return var_reserve(res, room); }

// Closes what dt_text_begin opened: the terminated text must already be in res->buf, since the
// length is measured there.
void dt_text_end(LMVar* res) {
    res->len = (uint32_t)strlen(res->buf);
    res->flags = (uint8_t)((res->flags | VAR_NOT_NULL | VAR_OUT_LINE) & ~VAR_DESC);
    res->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    res->value.ptr = res->buf;
}

void dt_text_result(LMVar* res, const tagDateTime* tm, const char* format, int len) {
    char* b = dt_text_begin(res, tm2str_room(format));
    tm2str(tm, b, format);
    dt_text_end(res);
    // The length rule comes last because it needs the finished text and its length in res.
    str_apply_len_rule(res, len);
}

int zone_suffix(char* out, int zone) {
    if (zone > 0) return sprintf(out, "+%02d:%02d", zone / 60, zone % 60);
    // Both parts are negated to print without a second sign: -330 minutes gives -05:30.
    return sprintf(out, "-%02d:%02d", -zone / 60, -(zone % 60));
}
