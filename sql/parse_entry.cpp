// The parse entries of the analyser: a client request's text or an internal
// UTF-8 text to its raw statements. A text that yields no statement, or any
// recorded parse error, is refused with error 90 followed by the recorded
// errors.
#include "sql/parse_entry.h"

#include "charset/charset.h"
#include "memory/list.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/parser.h"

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
