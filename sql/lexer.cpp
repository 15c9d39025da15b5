// The hand-written SQL lexer. One call scans one token from the cursor:
// blanks and comments are skipped, then the first byte chooses the kind of
// token (identifier, number, literal, quoted name, operator). Identifiers and
// literals are converted to the character sets the server works in; every
// token's offsets and packed positions (line << 16 | column) are kept for
// error messages.
//
// Invariants:
//   1. The lexer keeps nothing between calls but the cursor and the four
//      positions of LexInfo; a look-ahead that saves and restores them
//      leaves the scanner exactly as it was (base_yylex relies on it).
//   2. Every newline byte, inside literals, comments and hints too, counts
//      a line and restarts the column; every other byte advances the column
//      by one, each byte of a multibyte character included.
//   3. A lexical error is raised at once (level 3) with the thread's error
//      location set to the token being scanned, so no statement results.
#include "sql/lexer.h"

#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_gen.h"
#include "sql/parser.h"
#include "types/core/seams.h"
#include "types/string/strconv.h"

namespace {

enum { COMPAT_NONE = 0, COMPAT_ORACLE = 1, COMPAT_MYSQL = 2, COMPAT_POSTGRESQL = 3 };
enum { IDENT_MAX = 127, QUOTED_MAX = 128 };

// Scanning states of a number (the identifier and start states are the
// callers' loops).
enum NumState { N_INT = 2, N_POINT = 3, N_FRAC = 4, N_EXPMARK = 5, N_EXPDIG = 6, N_SUFFIX = 7 };

struct Scan {
    LexInfo* info;
    const char* p;      // the cursor while scanning
    const char* start;  // first byte of the token
    int32_t line;
    int32_t col;
    int32_t start_pos;

    // Lines count from 1 and columns from 0 (see get_src_pos).
    int32_t pos() const { return line << 16 | (col & 0xFFFF); }
    // Advances over one byte, counting lines at newlines.
    void step() {
        if (*p == '\n') {
            line++;
            col = 0;
        } else {
            col++;
        }
        p++;
    }
    void steps(int n) {
        while (n-- > 0) step();
    }
    void begin_token() {
        start = p;
        start_pos = pos();
    }
};

inline bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == 0xA1; }

// Byte length of a multibyte character at p (at most four bytes, never past
// the terminating zero), 0 for a single byte.
uint32_t mb_len(const CharSet* cs, const char* p) {
    if (!cs || !cs->cset || !cs->cset->ismbchar) return 0;
    const char* e = p;
    while (e < p + 4 && *e) e++;
    return cs->cset->ismbchar(cs, p, e);
}

const CharSet* utf8_cs() { return &lm_charset_utf8_general_ci; }

// A byte at or above 0x80 that begins no character of a multibyte client
// set (a stray continuation byte, an overlong or cut sequence): such text
// cannot be converted, so a literal or quoted name holding it is refused
// as an unquoted name is (it used to lose the bytes in silence). In a
// single-byte set every byte is a character.
bool bad_mb_byte(const CharSet* cs, const char* p) {
    if ((uint8_t)*p < 0x80) return false;
    if (!cs) cs = utf8_cs();
    return cs->max_bytes > 1 && mb_len(cs, p) == 0;
}

// The character set of the current database: string literals are delivered
// in it.
const CharSet* db_cs(Thd* t) { return t && t->charset ? t->charset : utf8_cs(); }

int32_t compat_mode(Thd* t) {
    if (!t || !t->dbc) return COMPAT_NONE;
    return dbc_compat_mode(t->dbc);
}

// Records the error location of the token being scanned and raises.
[[noreturn]] void lex_error(Scan& s, int32_t idx, const char* arg = nullptr, int32_t iarg = 0) {
    LexInfo* in = s.info;
    Thd* t = in->thd ? in->thd : curr_thd();
    if (t) set_err_location(t, (int32_t)(s.start - in->text), (int32_t)(s.p - in->text), s.start_pos, s.pos());
    if (arg) lm_raise(3, idx, arg);
    else lm_raise(3, idx, iarg);
    lm_raise0();
}

// A copy of n bytes converted from one set to another (always a new text).
char* conv_copy(const CharSet* from, const CharSet* to, const char* src, int n, int* out_len) {
    MemCtx* mem = curr_mem();
    if (from == to || n == 0) {
        char* r = (char*)mc_alloc(mem, (uint32_t)n + 2);
        memcpy(r, src, (size_t)n);
        r[n] = 0;
        r[n + 1] = 0;
        if (out_len) *out_len = n;
        return r;
    }
    int len = 0;
    char* r = strconv(mem, from, to, src, n, &len);
    if (out_len) *out_len = len;
    return r;
}

// A literal's value in the current database's character set; buf (a block
// of the current context) is returned itself when no conversion is needed,
// else freed.
char* conv_literal(LexInfo* in, char* buf, int n) {
    const CharSet* to = db_cs(in->thd);
    if (in->charset == to || !in->charset) return buf;
    int len = 0;
    char* r = strconv(curr_mem(), in->charset, to, buf, n, &len);
    mc_free(buf);
    return r;
}

char* dup_text(const char* s, int n) {
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(r, s, (size_t)n);
    r[n] = 0;
    return r;
}

int finish(Scan& s, int tok, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    LexInfo* in = s.info;
    in->prev_start_pos = in->start_pos;
    in->prev_end_pos = in->end_pos;
    in->start_pos = s.start_pos;
    in->end_pos = s.pos();
    in->token = s.start;
    in->cursor = s.p;
    loc->start_off = (int32_t)(s.start - in->text);
    loc->start_pos = s.start_pos;
    loc->end_off = (int32_t)(s.p - in->text);
    loc->end_pos = in->end_pos;
    (void)val;
    return tok;
}

// An identifier of bytes [s.start, s.p): converted, folded, looked up.
int end_ident(Scan& s, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    LexInfo* in = s.info;
    int n = 0;
    char* text = conv_copy(in->charset ? in->charset : utf8_cs(), utf8_cs(), s.start, (int)(s.p - s.start), &n);
    if (n > IDENT_MAX) lex_error(s, 586, nullptr, QUOTED_MAX);
    Thd* t = in->thd;
    IdentFold fold = ident_fold(t);
    if (fold == FOLD_LOWER) utf8_cs()->cset->casedn_str(utf8_cs(), text);
    else if (fold == FOLD_UPPER) utf8_cs()->cset->caseup_str(utf8_cs(), text);
    if (!*text) lex_error(s, 593);
    val->str = text;
    int tok = TK_IDENT;
    if (const ScanKeyword* kw = scan_keyword_lookup(text)) {
        tok = kw->token;
        if (t && t->dml_flag && t->dbc && dbc_keyword_filter) {
            const char* filter = dbc_keyword_filter(t->dbc);
            if (filter) {
                size_t k = strlen(text);
                char* pat = (char*)mc_alloc(curr_mem(), (uint32_t)k + 3);
                pat[0] = ',';
                memcpy(pat + 1, text, k);
                pat[k + 1] = ',';
                pat[k + 2] = 0;
                if (strstr(filter, pat)) tok = TK_IDENT;
                mc_free(pat);
            }
        }
    }
    return finish(s, tok, val, loc);
}

// A number token of bytes [s.start, s.p) ending in the given state; a
// suffix letter (the last byte in state N_SUFFIX) is not part of the text.
int end_number(Scan& s, int state, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    int n = (int)(s.p - s.start);
    if (state == N_INT && n <= 10) {
        int64_t v = 0;
        for (const char* q = s.start; q < s.p && is_digit((uint8_t)*q); q++) v = v * 10 + (*q - '0');
        if (n <= 9 || v <= 2147483647) {
            val->ival = (int32_t)v;
            return finish(s, TK_ICONST, val, loc);
        }
    }
    if (state == N_SUFFIX) n--;
    val->str = dup_text(s.start, n);
    return finish(s, TK_FCONST, val, loc);
}

int scan_number(Scan& s, int state, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    bool signed_exp = false;
    for (;;) {
        uint8_t c = (uint8_t)*s.p;
        if (c && c >= 0x80 && mb_len(s.info->charset, s.p)) return end_number(s, state, val, loc);
        if (is_digit(c)) {
            if (state == N_POINT) state = N_FRAC;
            else if (state == N_EXPMARK) state = N_EXPDIG;
            s.step();
            continue;
        }
        if (c == '.') {
            if (state != N_INT) return end_number(s, state, val, loc);
            if (s.p[1] == '.') {
                if (s.p[2] != '.') return end_number(s, state, val, loc);
                s.step();  // 1...5: the first point joins the integer
                continue;
            }
            s.step();
            state = N_POINT;
            continue;
        }
        if ((c == '+' || c == '-') && state == N_EXPMARK && !signed_exp) {
            signed_exp = true;
            s.step();
            continue;
        }
        if (is_letter(c)) {
            if ((state == N_INT || state == N_FRAC) && (c == 'E' || c == 'e')) {
                state = N_EXPMARK;
                s.step();
                continue;
            }
            if ((state == N_INT || state == N_FRAC || state == N_EXPDIG) &&
                (c == 'D' || c == 'd' || c == 'F' || c == 'f')) {
                s.step();
                return end_number(s, N_SUFFIX, val, loc);
            }
        }
        return end_number(s, state, val, loc);
    }
}

// Body of a ' or X'/B' literal: runs to the first quote not followed by a
// second one. Returns the end (the closing quote).
const char* literal_body(Scan& s, char quote, bool escapes) {
    for (;;) {
        uint8_t c = (uint8_t)*s.p;
        if (!c) lex_error(s, 592);
        if (c >= 0x80) {
            uint32_t k = mb_len(s.info->charset, s.p);
            if (k) {
                s.steps((int)k);
                continue;
            }
            if (bad_mb_byte(s.info->charset, s.p)) lex_error(s, 584);
        }
        if (escapes && c == '\\') {
            s.step();
            if (!*s.p) lex_error(s, 592);
            s.step();
            continue;
        }
        if (c == (uint8_t)quote) {
            if (s.p[1] == quote) {
                s.steps(2);
                continue;
            }
            return s.p;
        }
        s.step();
    }
}

int scan_string(Scan& s, char quote, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    bool esc = backslash_escapes;
    s.step();  // the opening quote
    const char* b = s.p;
    const char* e = literal_body(s, quote, esc);
    s.step();  // the closing quote
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)(e - b) + 2);
    int n = 0;
    for (const char* q = b; q < e;) {
        uint8_t c = (uint8_t)*q;
        if (c >= 0x80) {
            uint32_t k = mb_len(s.info->charset, q);
            if (k) {
                memcpy(out + n, q, k);
                n += (int)k;
                q += k;
                continue;
            }
        }
        if (c == (uint8_t)quote) {  // a doubled quote
            out[n++] = quote;
            q += 2;
            continue;
        }
        if (esc && c == '\\') {
            uint8_t d = (uint8_t)q[1];
            switch (d) {
            case 'b': out[n++] = 0x08; break;
            case 'r': out[n++] = 0x0D; break;
            case 't': out[n++] = 0x09; break;
            case 'n': out[n++] = 0x0A; break;
            case '0': out[n++] = 0x00; break;
            case '_':
            case '%':
                out[n++] = '\\';
                out[n++] = (char)d;
                break;
            default: out[n++] = (char)d; break;
            }
            q += 2;
            continue;
        }
        out[n++] = (char)c;
        q++;
    }
    out[n] = 0;
    val->str = conv_literal(s.info, out, n);
    return finish(s, TK_SCONST, val, loc);
}

int scan_qquote(Scan& s, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    s.steps(2);  // Q'
    char open = *s.p, close;
    switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    case '!':
    case '\\': close = open; break;
    default: lex_error(s, 584);
    }
    s.step();
    const char* b = s.p;
    for (;;) {
        uint8_t c = (uint8_t)*s.p;
        if (!c) lex_error(s, 592);
        if (c == (uint8_t)close && s.p[1] == '\'') break;
        if (bad_mb_byte(s.info->charset, s.p)) lex_error(s, 584);
        if (c >= 0x80) {
            uint32_t k = mb_len(s.info->charset, s.p);
            if (k) {
                s.steps((int)k);
                continue;
            }
        }
        s.step();
    }
    int n = (int)(s.p - b);
    s.steps(2);
    val->str = conv_literal(s.info, dup_text(b, n), n);
    return finish(s, TK_SCONST, val, loc);
}

// X'..', x'..', H'..' (hex) and B'..', b'..' (bit).
int scan_hexbit(Scan& s, bool hex, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    s.steps(2);
    const char* b = s.p;
    const char* e = literal_body(s, '\'', false);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)(e - b) + 1);
    int n = 0;
    for (const char* q = b; q < e; q++) {
        uint8_t c = (uint8_t)*q;
        if (hex) {
            if (c == 'H' || c == 'h') continue;
            if (!(is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) lex_error(s, 93);
        } else if (c != '0' && c != '1') {
            lex_error(s, 1368);
        }
        out[n++] = (char)c;
    }
    out[n] = 0;
    s.step();  // the closing quote
    val->str = out;
    return finish(s, hex ? TK_HEXCONST : TK_BITCONST, val, loc);
}

// "..." or `...`: a name as typed.
int scan_quoted_ident(Scan& s, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    s.step();
    while (*s.p == ' ') s.step();
    const char* b = s.p;
    bool special = false;
    for (;;) {
        uint8_t c = (uint8_t)*s.p;
        if (!c) lex_error(s, 591);
        if (c >= 0x80) {
            uint32_t k = mb_len(s.info->charset, s.p);
            if (k) {
                s.steps((int)k);
                continue;
            }
            if (bad_mb_byte(s.info->charset, s.p)) lex_error(s, 584);
        }
        if (c == '"' || c == '`') {
            if (s.p[1] == '"') {
                special = true;
                s.steps(2);
                continue;
            }
            break;
        }
        if (c == '\n' || c == '\r') lex_error(s, 1369);
        if (c == '%') lex_error(s, 1011, "%");
        if (c == '.') special = true;
        s.step();
    }
    const char* e = s.p;
    s.step();  // the closing quote
    int len = (int)(e - b);
    if (len > QUOTED_MAX) lex_error(s, 586, nullptr, QUOTED_MAX);
    if (len == 0) lex_error(s, 588);
    char* name = (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
    int n = 0;
    for (const char* q = b; q < e;) {
        uint8_t c = (uint8_t)*q;
        if (special && (c == '"' || c == '`')) {  // a quote pair
            name[n++] = '"';
            q += 2;
            continue;
        }
        name[n++] = (special && c == '.') ? '\x01' : (char)c;
        q++;
    }
    while (n > 0 && name[n - 1] == ' ') n--;
    if (n == 0) lex_error(s, 588);
    name[n] = 0;
    const CharSet* from = s.info->charset ? s.info->charset : utf8_cs();
    if (from != utf8_cs()) {
        int out = 0;
        char* conv = strconv(curr_mem(), from, utf8_cs(), name, n, &out);
        mc_free(name);
        name = conv;
        n = out;
    }
    if (n > IDENT_MAX) lex_error(s, 586, nullptr, QUOTED_MAX);
    val->str = name;
    return finish(s, TK_IDENT, val, loc);
}

// Comment or hint opened by "/*" at s.p; returns the end of the text inside
// and leaves the cursor after "*/".
const char* skip_block(Scan& s, int open_len) {
    s.steps(open_len);
    for (;;) {
        if (!*s.p) lex_error(s, 585);
        if (s.p[0] == '*' && s.p[1] == '/') {
            const char* e = s.p;
            s.steps(2);
            return e;
        }
        s.step();
    }
}

// An operator token of n bytes at s.p.
int op_token(Scan& s, int n, int tok, const char* value, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    const char* b = s.p;
    s.steps(n);
    if (tok == TK_Op) val->str = value ? (char*)value : dup_text(b, n);
    else if (value) val->str = (char*)value;
    return finish(s, tok, val, loc);
}

bool starts(const char* p, const char* t) { return strncmp(p, t, strlen(t)) == 0; }

// The longest of the listed operator texts at p, or 0.
int match_ops(const char* p, const char* const* ops) {
    int best = 0;
    for (; *ops; ops++) {
        int n = (int)strlen(*ops);
        if (n > best && starts(p, *ops)) best = n;
    }
    return best;
}

}  // namespace

IdentFold ident_fold(Thd* t) {
    int32_t mode = compat_mode(t);
    if (mode == COMPAT_POSTGRESQL) return FOLD_LOWER;
    if (mode == COMPAT_MYSQL) return FOLD_NONE;
    return FOLD_UPPER;
}

void set_err_location(Thd* t, int32_t start_off, int32_t end_off, int32_t start_pos, int32_t end_pos) {
    t->src_off = start_off;
    t->src_end_off = end_off;
    t->src_pos = start_pos;
    t->src_end_pos = end_pos;
}

int next_token(LexInfo* info, PSQL_YYSTYPE* val, PSQL_YYLTYPE* loc) {
    Scan s;
    s.info = info;
    s.p = info->cursor;
    // A new text (no token read yet) starts at line 1, column 0.
    s.line = info->end_pos ? src_pos_line(info->end_pos) : 1;
    s.col = info->end_pos & 0xFFFF;
    for (;;) {
        s.begin_token();
        uint8_t c = (uint8_t)*s.p;
        if (!c) return finish(s, 0, val, loc);
        if (c >= 0x80) {
            uint32_t k = mb_len(info->charset, s.p);
            if (k) {
                s.steps((int)k);
                if (c == 0xA1) continue;  // a full-width blank of the GB sets
                goto ident;
            }
        }
        if (is_blank(c) || c == '\n') {
            s.step();
            continue;
        }
        if (s.p[1] == '\'') {
            switch (c) {
            case 'N':
            case 'M':
                s.step();
                s.begin_token();
                return scan_string(s, '\'', val, loc);
            case 'B':
            case 'b': return scan_hexbit(s, false, val, loc);
            case 'X':
            case 'x':
            case 'H': return scan_hexbit(s, true, val, loc);
            case 'Q':
            case 'q': return scan_qquote(s, val, loc);
            default: break;
            }
        }
        if (is_letter(c)) {
            s.step();
            goto ident;
        }
        if (is_digit(c)) {
            s.step();
            return scan_number(s, N_INT, val, loc);
        }
        switch (c) {
        case ':':
            if (s.p[1] == ':') return op_token(s, 2, TK_TYPECAST, nullptr, val, loc);
            if (s.p[1] == '=') return op_token(s, 2, TK_ASSIGN, nullptr, val, loc);
            return op_token(s, 1, ':', nullptr, val, loc);
        case '(':
            if (starts(s.p, "(+)")) return op_token(s, 3, TK__O_JOIN, nullptr, val, loc);
            return op_token(s, 1, '(', nullptr, val, loc);
        case '!':
            if (s.p[1] == '=') return op_token(s, 2, TK_NE, "<>", val, loc);
            return op_token(s, 1, '!', nullptr, val, loc);
        case '<': {
            if (s.p[1] == '>') return op_token(s, 2, TK_NE, "<>", val, loc);
            if (s.p[1] == '=') return op_token(s, 2, TK_LE, "<=", val, loc);
            static const char* const ops[] = {"<<|", "<->", "<^", "<~", "<@", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '<', nullptr, val, loc);
        }
        case '>': {
            if (s.p[1] == '=') return op_token(s, 2, TK_GE, ">=", val, loc);
            static const char* const ops[] = {">^", ">~", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '>', nullptr, val, loc);
        }
        case '-': {
            if (s.p[1] == '-') {  // a line comment
                while (*s.p && *s.p != '\n') s.step();
                if (!*s.p) {
                    s.begin_token();
                    return finish(s, 0, val, loc);
                }
                s.step();
                continue;
            }
            static const char* const ops[] = {"->>", "->", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '-', nullptr, val, loc);
        }
        case '&': {
            static const char* const ops[] = {"&<|", "&<", "&>", "&&", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '&', nullptr, val, loc);
        }
        case '|': {
            static const char* const ops[] = {"||", "|>>", "|&>", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '|', nullptr, val, loc);
        }
        case '~':
            if (s.p[1] == '=') return op_token(s, 2, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '~', "~", val, loc);
        case '?': {
            static const char* const ops[] = {"?#", "?-|", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '?', nullptr, val, loc);
        }
        case '@': {
            static const char* const ops[] = {"@>", "@@", "@-@", nullptr};
            if (int n = match_ops(s.p, ops)) return op_token(s, n, TK_Op, nullptr, val, loc);
            return op_token(s, 1, '@', nullptr, val, loc);
        }
        case '#':
            if (s.p[1] == '#') return op_token(s, 2, TK_Op, nullptr, val, loc);
            return op_token(s, 1, TK_Op, "#", val, loc);
        case '.':
            if (s.p[1] == '.') return op_token(s, 2, TK_TWO_DOT, nullptr, val, loc);
            if (is_digit((uint8_t)s.p[1])) {
                s.steps(2);
                return scan_number(s, N_POINT, val, loc);
            }
            return op_token(s, 1, '.', nullptr, val, loc);
        case '/':
            if (starts(s.p, "/*+")) {
                const char* b = s.p + 3;
                const char* e = skip_block(s, 3);
                const CharSet* from = info->charset ? info->charset : utf8_cs();
                val->str = conv_copy(from, utf8_cs(), b, (int)(e - b), nullptr);
                return finish(s, TK__HINT_TEXT, val, loc);
            }
            if (s.p[1] == '*') {
                skip_block(s, 2);
                continue;
            }
            return op_token(s, 1, '/', nullptr, val, loc);
        case '\'': return scan_string(s, '\'', val, loc);
        case '"':
            if (info->client && info->thd && info->thd->dbc && compat_mode(info->thd) == COMPAT_MYSQL)
                return scan_string(s, '"', val, loc);
            return scan_quoted_ident(s, val, loc);
        case '`': return scan_quoted_ident(s, val, loc);
        case '+':
        case '%':
        case ')':
        case '*':
        case ',':
        case ';':
        case '=':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '{':
        case '}': return op_token(s, 1, c, nullptr, val, loc);
        default: {
            // A byte with no meaning: the error names the token returned last.
            Thd* t = info->thd ? info->thd : curr_thd();
            if (t)
                set_err_location(t, (int32_t)(info->token - info->text), (int32_t)(info->cursor - info->text),
                                 info->start_pos, info->end_pos);
            lm_raise(3, 584);
            lm_raise0();
        }
        }
    ident:
        for (;;) {
            uint8_t d = (uint8_t)*s.p;
            if (!d) break;
            if (d >= 0x80) {
                uint32_t k = mb_len(info->charset, s.p);
                if (k && d != 0xA1) {
                    s.steps((int)k);
                    continue;
                }
                break;
            }
            if (s.p[1] == '\'' && strchr("NMBbXxHQq", (char)d)) break;
            if (is_letter(d) || is_digit(d)) {
                s.step();
                continue;
            }
            break;
        }
        return end_ident(s, val, loc);
    }
}
