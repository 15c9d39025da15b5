// Whether a request text is a routine call, the one rule by which the
// server picks the table of a reply's output values and the client reads
// them: both link this file, so the two never disagree.

#include "charset/charset.h"
#include "charset/strutil.h"

#include <string.h>
#include <strings.h>

namespace {

// Bytes of the multibyte character at p in cs (never past the zero), 0 for
// a single byte; the lexer measures characters the same way.
uint32_t char_len(const CharSet* cs, const char* p) {
    if (!cs || !cs->cset || !cs->cset->ismbchar) return 0;
    const char* e = p;
    while (e < p + 4 && *e) e++;
    return cs->cset->ismbchar(cs, p, e);
}

bool word_byte(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The start of the next token after what the lexer skips before one:
// blanks (space, tab, form feed, CR, LF, a lone 0xA1 byte, a character of a
// multibyte set led by 0xA1 such as the GB full-width blank), line comments
// and block comments. Null inside an unclosed block comment.
const char* skip_space(const CharSet* cs, const char* p) {
    for (;;) {
        uint8_t c = (uint8_t)*p;
        if (c >= 0x80) {
            uint32_t k = char_len(cs, p);
            if (k) {
                if (c != 0xA1) return p;
                p += k;
                continue;
            }
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n' || c == 0xA1) {
            p++;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') p++;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            if (!end) return nullptr;
            p = end + 2;
        } else {
            return p;
        }
    }
}

// The length of the name-like token at p (letters, digits, '_', '$' and
// multibyte characters), 0 when p starts none.
int word_len(const CharSet* cs, const char* p) {
    uint8_t c = (uint8_t)*p;
    if (!(c >= 0x80 || word_byte(c)) || (c >= '0' && c <= '9')) return 0;
    int n = 0;
    for (;;) {
        uint8_t d = (uint8_t)p[n];
        if (!d) break;
        if (d >= 0x80) {
            uint32_t k = char_len(cs, p + n);
            if (!k || d == 0xA1) break;
            n += (int)k;
            continue;
        }
        // N'..', X'..' and their kin are literals after the name.
        if (n && p[n + 1] == '\'' && strchr("NMBbXxHQq", (char)d)) break;
        if (!word_byte(d)) break;
        n++;
    }
    return n;
}

bool is_word(const char* p, int n, const char* w) { return (int)strlen(w) == n && strncasecmp(p, w, (size_t)n) == 0; }

}  // namespace

bool sql_call_request(const CharSet* cs, const char* text) {
    if (!text) return false;
    if (!cs) cs = &lm_charset_utf8_general_ci;
    const char* p = skip_space(cs, text);
    if (!p) return false;
    int n = word_len(cs, p);
    if (!is_word(p, n, "EXECUTE") && !is_word(p, n, "EXEC") && !is_word(p, n, "CALL")) return false;
    p = skip_space(cs, p + n);
    if (!p) return false;
    return !is_word(p, word_len(cs, p), "IMMEDIATE");
}
