// The document-token rows of the built-in table: a document split into the
// words of a full-text vocabulary, appended to the caller's nested table as
// records of (word, offset or count, length, NULL): every occurrence in
// document order with its byte offset (BLDIN_TOKENS1), or every distinct
// word once with its occurrences (BLDIN_TOKENS2). An unknown vocabulary, a
// NULL document or a NULL collection appends nothing and raises nothing.
#include <cstring>

#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/error.h"
#include "storage/index/ftidx.h"
#include "types/core/lmvar.h"

namespace {

bool same_ascii_ci(const char* a, const char* b, int n) {
    for (int i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

int find_ci(const Word* w, const char* doc, int len, int from) {
    for (int p = from; p >= 0 && p + w->len <= len; p++)
        if (same_ascii_ci(doc + p, w->text, w->len)) return p;
    return -1;
}

// The byte offset of a word of the split in the document: a word that
// points into the document is there; an upper-cased copy (a Latin word) is
// found again past the last one found (words come in document order; two
// words of one start only where the mode keeps both lengths).
struct Offsets {
    int last = -1;  // offset of the last word
    int last_copy = -1;
    int of(const Word* w, const char* doc, int len) {
        int at;
        if (!w->owns && w->text >= doc && w->text < doc + len) {
            at = (int)(w->text - doc);
        } else {
            int from = last_copy + 1 > last ? last_copy + 1 : last;
            at = find_ci(w, doc, len, from);
            if (at < 0 && last_copy >= 0) at = find_ci(w, doc, len, last_copy);
            if (at < 0) at = last > 0 ? last : 0;
            last_copy = at;
        }
        last = at;
        return at;
    }
};

void doc_tokens(SysFuncArgs* a, bool count) {
    // The collection: through the OUT reference, or the cell as it stands.
    LMVar* coll = bl_arg(a, 2);
    if (var_is_null(coll) || !(coll->flags & VAR_DESC) || !coll->value.ptr) return;
    LMVar* doc = bl_arg(a, 1);
    if (var_is_null(doc) || doc->len == 0) return;
    char* name = bl_utf8_arg(a, 0);
    if (!name) return;
    VocableTable* voc = load_vocable_table_of(name);
    if (!voc) {
        clear_thd_error();  // an unknown vocabulary appends nothing
        return;
    }
    int mode = bl_i4(a, 3);
    const char* text = var_data(doc);
    int len = (int)doc->len;
    Word* words = split_text_by_voc_tab(text, len, voc, mode, count);
    // A package variable keeps its members in the package-state pool.
    bool global = coll->flags2 & PV_PKG;
    auto* list = (PlsObj*)coll->value.ptr;
    Offsets offsets;
    try {
        for (Word* w = words; w; w = w->next) {
            PlsObj* rec = append_set_new_rec(list, 0, 4, global);
            LMVar* f = pls_rec_field(rec, 0);
            if (global) f->flags2 |= PV_PKG;
            bl_out_bytes(f, w->text, w->len);
            int second = w->occurs;
            if (!count) second = offsets.of(w, text, len);
            set_i4(pls_rec_field(rec, 1), second);
            set_i4(pls_rec_field(rec, 2), w->len);
        }
    } catch (...) {
        free_words(words);
        throw;
    }
    free_words(words);
}

}  // namespace

void ctx_doc_tokens1(SysFuncArgs* a, LMVar*) { doc_tokens(a, false); }
void ctx_doc_tokens2(SysFuncArgs* a, LMVar*) { doc_tokens(a, true); }
