// Conversions into and out of BLOB and CLOB, the descriptors' text slots,
// TO_BLOB and CONTAINS. LOB results are owned-form descriptors over a copy in
// the current context; text and BINARY results are ordinary cells.
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/string/strconv.h"

namespace {

enum { ERR_STR_LONG = 963 };  // 数据异常/字串超长

CharSet* db_charset() {
    Thd* t = curr_thd();
    return t ? t->charset : nullptr;
}

// Cuts text results to typmod characters of the database set (bytes in a
// single-byte set), reporting 963 as a warning or an error.
void cut_to_chars(LMVar* r, int typmod) {
    if (typmod < 1 || var_is_null(r) || r->len <= (uint32_t)typmod) return;
    CharSet* cs = db_charset();
    int64_t cut = typmod;
    if (cs && cs->cset->ismbchar) {
        const char* p = var_data(r);
        cut = (int64_t)cs->cset->charpos(cs, p, p + r->len, (size_t)typmod);
    }
    if (cut < 1 || cut >= (int64_t)r->len) return;
    if (!str_trunc_warning) lm_raise(3, ERR_STR_LONG);
    set_error(1, ERR_STR_LONG);
    r->len = (uint32_t)cut;
}

// The whole data of a LOB cell, or false (the result made NULL) for a value
// without descriptor, an unrecognised kind or an empty stored LOB.
bool lob_data(LMVar* src, LobData& d, LMVar* r) {
    Blob* b = lob_of(src);
    if (!b || !d.load(b) || (d.stored && d.n == 0)) {
        SetNull(r);
        return false;
    }
    return true;
}

}  // namespace

// BINARY to BLOB or CLOB, and CHAR to CLOB: an owned copy of the bytes,
// unconverted and unchecked.
void bin2lob(LMVar* s, int, LMVar* r) {
    if (var_is_null(s)) return set_lob_null(r);
    set_lob_owned(r, var_data(s), s->len);
}

void str2clob(LMVar* s, int typmod, LMVar* r) { bin2lob(s, typmod, r); }

// TO_BLOB: the hexadecimal text decoded (HEXTORAW's rules and errors).
void str2blob_func(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return set_lob_null(r);
    LMVar tmp{};
    SysFuncArgs one{1, nullptr, x};
    hex2raw(&one, &tmp);
    set_lob_owned(r, var_data(&tmp), tmp.len);
    ReleaseVar(&tmp);
}

void str2blob(LMVar* s, int, LMVar* r) {
    SysFuncArgs a{1, nullptr, s};
    str2blob_func(&a, r);
}

void blob_in(LMVar* text, int typmod, LMVar* r) { str2blob(text, typmod, r); }
void clob_in(LMVar* text, int typmod, LMVar* r) { str2clob(text, typmod, r); }

void lob2bin(LMVar* s, int, LMVar* r) {
    LobData d;
    if (!lob_data(s, d, r)) return;
    SetData(r, d.p ? d.p : "", d.n);
}

// CLOB to CHAR: the text, converted from the character set the descriptor
// records (when it records one other than the database set), cut to typmod
// characters.
void clob2str(LMVar* s, int typmod, LMVar* r) {
    LobData d;
    if (!lob_data(s, d, r)) return;
    Blob* b = lob_of(s);
    CharSet* db = db_charset();
    CharSet* from = b->charset ? get_charset(b->charset) : nullptr;
    if (from && db && from->index != db->index && d.n) {
        int n = 0;
        char* conv = strconv(curr_mem(), from, db, d.p, (int)d.n, &n);
        SetData(r, conv, (uint32_t)n);
        mc_free(conv);
    } else {
        SetData(r, d.p ? d.p : "", d.n);
    }
    cut_to_chars(r, typmod);
}

void clob_out(LMVar* v, int typmod, LMVar* r) { clob2str(v, typmod, r); }

// BLOB text: the upper-case hexadecimal digits of the bytes.
void blob2str(LMVar* s, int typmod, LMVar* r) {
    LobData d;
    if (!lob_data(s, d, r)) return;
    LMVar bytes{};
    SetRef(&bytes, d.p ? d.p : "", d.n);
    SysFuncArgs a{1, nullptr, &bytes};
    raw2hex(&a, r);
    cut_to_chars(r, typmod);
}

void blob_out(LMVar* v, int, LMVar* r) { blob2str(v, -1, r); }

// CONTAINS(clob, text): the whole text matched against '%' text '%' with the
// database collation's wildcards ('_' one character, '%' any run, no
// escape); '%' and '_' inside the argument are wildcards too.
void clob_contain_str(SysFuncArgs* a, LMVar* r) {
    LMVar *c = &a->args[0], *w = &a->args[1];
    if (var_is_null(c) || var_is_null(w)) return SetNull(r);
    Blob* b = lob_of(c);
    if (!b) return set_bool(r, false);
    LobData d;
    if (!d.load(b)) return set_bool(r, false);
    char* pat = (char*)mc_alloc0(curr_mem(), w->len + 4);
    pat[0] = '%';
    memcpy(pat + 1, var_data(w), w->len);
    pat[w->len + 1] = '%';
    CharSet* cs = db_charset();
    if (!cs) cs = &lm_charset_utf8_general_ci;
    const char* p = d.p ? d.p : "";
    bool m = cs->coll->wildcmp(cs, p, p + d.n, pat, pat + w->len + 2, 0, '_', '%') == 0;
    mc_free(pat);
    set_bool(r, m);
}
