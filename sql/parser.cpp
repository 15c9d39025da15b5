// The token stream between the lexer and the generated parser, the
// recording of syntax errors and the keyword lookup.
#include "sql/parser.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_gen.h"

int32_t keyword_num;

void init_lexer_keyword() { keyword_num = SCAN_KEYWORD_NUM; }

// Bisection with a-z mapped to A-Z and bytes compared as signed values, so
// that a text holding bytes of 0x80 and above never matches a keyword.
const ScanKeyword* scan_keyword_lookup(const char* text) {
    int lo = 0, hi = SCAN_KEYWORD_NUM - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        const char* k = ScanKeywords[mid].text;
        const char* t = text;
        int cmp = 0;
        for (;; k++, t++) {
            signed char a = (signed char)*k;
            signed char b = (signed char)*t;
            if (b >= 'a' && b <= 'z') b = (signed char)(b - 'a' + 'A');
            if (!a && !b) break;
            if (a != b) {
                cmp = a < b ? -1 : 1;  // an ended text (0) sorts first
                break;
            }
        }
        if (cmp == 0) return &ScanKeywords[mid];
        if (cmp > 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

namespace {

// Reads the token after the current one; restores the scanner unless the
// caller merges the two.
struct Peek {
    LexInfo saved;
    PSQL_YYSTYPE value;
    PSQL_YYLTYPE loc;
    int token;
};

void peek(LexInfo* info, Peek* p) {
    p->saved = *info;
    p->value.ptr = nullptr;
    p->token = next_token(info, &p->value, &p->loc);
}

void unpeek(LexInfo* info, const Peek* p) { *info = p->saved; }

// The first tokens of each statement (the text's start, after ';') tell
// whether it is an index statement: CREATE [UNIQUE] INDEX or REINDEX.
void note_stmt_head(LexInfo* info, int tok) {
    info->name_next = tok == TK_REINDEX || tok == '.' || tok == TK_PARTITION;
    if (tok == ';') {
        info->stmt_tokens = 0;
        info->index_stmt = 0;
        return;
    }
    int at = info->stmt_tokens;
    if (at == 0)
        info->index_stmt = tok == TK_REINDEX ? 1 : tok == TK_CREATE ? 2 : 0;
    else if (info->index_stmt == 2)
        info->index_stmt = tok == TK_INDEX ? 1 : tok == TK_UNIQUE && at == 1 ? 2 : 0;
    if (at < 3) info->stmt_tokens = (uint8_t)(at + 1);
}

// A bare PARALLEL that ends an index statement (before its end, ';' or the
// wait clause) asks for the configured degree; anywhere else a PARALLEL
// without a number stays a name (an alias, a column), and so does one
// where the statement names its index or partition.
bool parallel_ends_index_stmt(const LexInfo* info, int next) {
    return info->index_stmt == 1 && !info->name_next &&
           (next == 0 || next == ';' || next == TK_WAIT || next == TK_NOWAIT);
}

}  // namespace

int base_yylex(PSQL_YYSTYPE* value, PSQL_YYLTYPE* loc, LexInfo* info) {
    Thd* t = info->thd;
    int tok = next_token(info, value, loc);
    switch (tok) {
    case TK__DELETE:
    case TK_INSERT:
    case TK_SELECT:
    case TK_UPDATE:
    case TK_MERGE:
        if (t) t->dml_flag = 1;
        break;
    case TK_TABLE:
        if (t && (t->prev_token == TK_ALTER || t->prev_token == TK_CREATE || t->prev_token == TK_DROP)) {
            t->dml_flag = 1;
            t->prev_token = TK_TABLE;
            return tok;
        }
        break;
    case TK_UNION:
    case TK__DOUBLE: {
        Peek p;
        peek(info, &p);
        int second = tok == TK_UNION ? TK_JOIN : TK_PRECISION;
        if (p.token == second) {
            // One token: the first word's value, both words' location.
            loc->end_off = p.loc.end_off;
            loc->end_pos = p.loc.end_pos;
            if (tok == TK_UNION) tok = TK_UNIONJOIN;
        } else {
            unpeek(info, &p);
        }
        break;
    }
    case TK_PARALLEL:
    case TK_ACCOUNT: {
        Peek p;
        peek(info, &p);
        unpeek(info, &p);
        bool keep = tok == TK_PARALLEL ? p.token == TK_ICONST || parallel_ends_index_stmt(info, p.token)
                                       : (p.token == TK_UNLOCK || p.token == TK__LOCK);
        if (!keep) tok = TK_IDENT;
        break;
    }
    case TK_REVERSE:
        if (!t || t->prev_token != TK__IN) tok = TK_IDENT;
        break;
    default: break;
    }
    note_stmt_head(info, tok);
    if (t) t->prev_token = tok;
    return tok;
}

void base_yyerror(LexInfo* info, const char* message) {
    Thd* t = info->thd ? info->thd : curr_thd();
    if (!t) return;
    // The error stands where the last good token ended; before the first
    // token that is the start of the text, line 1 and column 0.
    int32_t at = info->prev_end_pos ? info->prev_end_pos : 1 << 16;
    set_err_location(t, (int32_t)(info->token - info->text), (int32_t)(info->cursor - info->text), at, at);
    add_parse_error(1009, message);
}

int raw_parse(const char* text, const CharSet* charset, bool client, List** result) {
    LexInfo info;
    memset(&info, 0, sizeof info);
    info.thd = curr_thd();
    info.client = client ? 1 : 0;
    info.charset = charset;
    info.text = info.token = info.cursor = text;
    if (info.thd) info.thd->placeholder_no = 0;
    int r;
    try {
        r = psql_yyparse(result, &info);
    } catch (...) {
        if (info.thd) info.thd->dml_flag = 0;
        throw;
    }
    if (info.thd) info.thd->dml_flag = 0;
    return r;
}
