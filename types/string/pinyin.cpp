// PINYIN and PINYIN1: each Chinese character of a text replaced by its
// romanisation (lower case, no tones), every other byte kept. PINYIN runs
// the syllables together; PINYIN1 writes a blank after each syllable and one
// before a syllable that follows copied bytes. The text is read in the
// current database's set: GB2312, GB18030 and GBK share one two-byte table,
// Big5 has its own, UTF-8 one by code point; any other set returns the text
// as it is.
#include <cstring>
#include <strings.h>

#include "charset/charset.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/string/pinyin_dict.h"
#include "types/string/str_priv.h"
#include "types/string/sys_func.h"

namespace {

enum Table { NONE, GB, BIG5, UTF8 };
enum { SEP_AFTER = 1, SEP_BEFORE = 2, ERR_TOO_LONG = 963 };

Table table_of_db() {
    Thd* t = curr_thd();
    const CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    const char* n = cs->charset_name ? cs->charset_name : "";
    if (!strcasecmp(n, "GB2312") || !strcasecmp(n, "GB18030") || !strcasecmp(n, "GBK")) return GB;
    if (!strcasecmp(n, "BIG5")) return BIG5;
    if (!strcasecmp(n, "UTF8")) return UTF8;
    return NONE;
}

const char* text_of(uint16_t n) { return n ? py_pool + py_text[n] : nullptr; }

// The entry of the two-byte pair at p (two bytes present), or -1 when the
// pair is not one of the table's.
int pair_index(Table t, unsigned char b0, unsigned char b1) {
    if (t == GB) {
        if (b0 < 0x81 || b0 > 0xFE || b1 < 0x40 || b1 > 0xFE || b1 == 0x7F) return -1;
        return (b0 - 0x81) * 190 + (b1 - 0x40) - (b1 >= 0x80 ? 1 : 0);
    }
    if (b0 < 0xA1 || b0 > 0xFE) return -1;
    if (b1 >= 0x40 && b1 <= 0x7E) return (b0 - 0xA1) * 157 + (b1 - 0x40);
    if (b1 >= 0xA1 && b1 <= 0xFE) return (b0 - 0xA1) * 157 + (b1 - 0x62);
    return -1;
}

// Writes one syllable text with the separator rules; state: 0 start,
// 1 copied, 2 syllable.
char* put_syllable(char* o, const char* s, int flags, int& state) {
    if ((flags & SEP_BEFORE) && state == 1) *o++ = ' ';
    size_t n = strlen(s);
    memcpy(o, s, n);
    o += n;
    if (flags & SEP_AFTER) *o++ = ' ';
    state = 2;
    return o;
}

char* copy_bytes(char* o, const unsigned char* p, int n, int& state) {
    memcpy(o, p, (size_t)n);
    state = 1;
    return o + n;
}

int convert_two_byte(Table t, const unsigned char* p, const unsigned char* end, int flags, char* out) {
    const uint16_t* tab = t == GB ? gb_py : big_py;
    char* o = out;
    int state = 0;
    while (p < end) {
        int i = p + 1 < end ? pair_index(t, p[0], p[1]) : -1;
        if (i < 0) {
            o = copy_bytes(o, p, 1, state);
            p++;
            continue;
        }
        if (const char* s = text_of(tab[i])) o = put_syllable(o, s, flags, state);
        else o = copy_bytes(o, p, 2, state);
        p += 2;
    }
    return (int)(o - out);
}

}  // namespace

int utf8_charset_pinyin_interval(const char* src, const char* src_end, int flags, char* out) {
    auto* p = (const unsigned char*)src;
    auto* end = (const unsigned char*)src_end;
    char* o = out;
    int state = 0;
    while (p < end) {
        if (p[0] >= 0xE0 && p[0] <= 0xEF && p + 2 < end && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            uint32_t c = (uint32_t)(p[0] & 0x0F) << 12 | (uint32_t)(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            const char* s = c >= UTF8_PY_FIRST ? text_of(utf8_py[c - UTF8_PY_FIRST]) : nullptr;
            if (s) o = put_syllable(o, s, flags, state);
            else o = copy_bytes(o, p, 3, state);
            p += 3;
            continue;
        }
        o = copy_bytes(o, p, 1, state);
        p++;
    }
    return (int)(o - out);
}

namespace {

void to_pinyin(SysFuncArgs* a, LMVar* r, int flags) {
    const LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    Table t = table_of_db();
    if (t == NONE) {
        if (r == v) return;
        r->len = v->len;
        r->flags = v->flags;
        r->value = v->value;
        r->flags2 &= (uint8_t)~VF2_OWNOBJ;
        return;
    }
    const char* src = var_data(v);
    uint32_t len = v->len;
    // Worst cases: a two-byte character becomes 18 bytes, a three-byte one 8.
    uint64_t room = (uint64_t)len * 9 + 1;
    if (room > (1u << 30)) lm_raise(3, ERR_TOO_LONG);
    char* out = str_reserve(r, (uint32_t)room, (uint32_t)room);
    int n = t == UTF8 ? utf8_charset_pinyin_interval(src, src + len, flags, out)
                      : convert_two_byte(t, (const unsigned char*)src, (const unsigned char*)src + len, flags, out);
    out[n] = 0;
    r_own(r, n);
}

}  // namespace

void str_to_py(SysFuncArgs* a, LMVar* r) { to_pinyin(a, r, 0); }
void str_to_py1(SysFuncArgs* a, LMVar* r) { to_pinyin(a, r, SEP_AFTER | SEP_BEFORE); }
