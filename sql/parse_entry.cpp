// The parse entries of the analyser: a client request's text or an internal
// UTF-8 text to its raw statements. A text that yields no statement, or any
// recorded parse error, is refused with error 90 followed by the recorded
// errors.
#include "sql/parse_entry.h"

#include <cstring>

#include "charset/charset.h"
#include "memory/list.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/gram_support.h"
#include "sql/lexer.h"
#include "sql/parser.h"
#include "sql/raw_nodes.h"

namespace {

enum { DIALECT_TSQL = 1 };

struct SavedPos {
    int32_t off, end_off, pos, end_pos;
};

List* parse_text(const char* text, const CharSet* cs, bool client) {
    Thd* t = curr_thd();
    void* saved_errors = t->parse_errors;
    t->parse_errors = nullptr;
    set_err_location(t, 0, 0, 0, 0);
    List* stmts = nullptr;
    raw_parse(text, cs, client, &stmts);
    set_err_location(t, 0, 0, 0, 0);
    if (!stmts || t->parse_errors) {
        // The recorded errors stay on the thread and follow error 90.
        lm_raise(3, ERR_PARSE);
        lm_raise0();
    }
    t->parse_errors = saved_errors;
    return stmts;
}

// The longest unquoted name the scanner takes (longer ones are its error).
constexpr int PLAIN_NAME_MAX = 127;

inline bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A request that is only "?name", the form in which the client library calls
// a prepared statement: the one-statement list the grammar makes for it,
// without the scanner and parser, which would cost the call more than its
// plan does. Only an ASCII name of letters, digits and '_' that is no
// keyword is taken here; anything else (quotes, other bytes, arguments, a
// cursor, spaces, comments, a ';') is parsed as any text is. The node is
// the grammar's: the name folded by the session's rule, the statement's
// offsets and positions those of the whole text.
List* plain_prepare_call(const char* text) {
    if (text[0] != '?' || !ascii_letter(text[1])) return nullptr;
    int n = 1;
    while (ascii_letter(text[n + 1]) || ascii_digit(text[n + 1])) n++;
    if (text[n + 1] != 0 || n > PLAIN_NAME_MAX) return nullptr;
    char name[PLAIN_NAME_MAX + 1];
    IdentFold fold = ident_fold(curr_thd());
    for (int i = 0; i < n; i++) {
        char c = text[i + 1];
        if (fold == FOLD_UPPER && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        else if (fold == FOLD_LOWER && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        name[i] = c;
    }
    name[n] = 0;
    // The keywords are fixed: the thread remembers the last name it found
    // to be none, since a session calls the same statement again and again
    // (the bisection of the keyword table missed the cache at each step).
    static thread_local char no_keyword[PLAIN_NAME_MAX + 1];
    if (strcmp(name, no_keyword) != 0) {
        if (scan_keyword_lookup(name)) return nullptr;
        memcpy(no_keyword, name, (size_t)n + 1);
    }
    auto* e = makeNode(ExePrepareStmt, T_ExePrepareStmt);
    e->name = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(e->name, name, (size_t)n + 1);
    e->rows = 0;
    e->start_off = 0;
    e->end_off = n + 1;
    e->start_pos = 1 << 16;
    e->end_pos = 1 << 16 | (n + 1);
    set_err_location(curr_thd(), 0, 0, 0, 0);
    return lcons(e, nullptr);
}

}  // namespace

const CharSet* request_charset() {
    const CharSet* cs = (const CharSet*)curr_thd()->client_charset;
    if (!cs && def_charset) cs = load_charset(def_charset);
    return cs ? cs : &lm_charset_utf8_general_ci;
}

List* parse_request(DBC* session, const char* text) {
    const CharSet* cs = request_charset();
    if (session && dbc_pl_dialect && dbc_pl_dialect(session) == DIALECT_TSQL) {
        lm_raise(3, ERR_NOT_SUPPORT_TSQL);
        lm_raise0();
    }
    if (List* call = plain_prepare_call(text)) return call;
    return parse_text(text, cs, true);
}

List* parse_str(const char* text, bool in_trigger, int dialect) {
    Thd* t = curr_thd();
    t->pl_text = in_trigger ? 1 : 0;
    if (dialect == DIALECT_TSQL) {
        lm_raise(3, ERR_NOT_SUPPORT_TSQL);
        lm_raise0();
    }
    SavedPos saved{t->src_off, t->src_end_off, t->src_pos, t->src_end_pos};
    List* stmts = parse_text(text, &lm_charset_utf8_general_ci, false);
    set_err_location(t, saved.off, saved.end_off, saved.pos, saved.end_pos);
    return stmts;
}
