// Full-text indexes at index level: the words of a row's text, the insert
// of a row position under each with split-and-retry, the delete deferred to
// the command end (at once for temporary tables), the let table of a
// partition and the row-by-row build.
//
// The let table, its loading and the let split protocol are the B-tree's
// (btidx_let.cpp) with let records whose one key column is a let's first
// word, compared by the word order. A word equal to a let's key goes to the
// let before it, since the rows of one word may lie on both sides of a let
// boundary; a delete therefore tries every let that can hold the word.
//
// Texts are split by the index's vocabulary (longest words, counted) or,
// without one, into grams of the index's word length. A word longer than a
// word row can carry (1023 bytes) is left out by insert and delete alike.
//
// Retries are bounded: at most 100 let splits for one row (error 47 after
// that), and a let that answers "not the major copy" is routed again at
// most major_retry_num times, 50 ms apart.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <unistd.h>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/let_form.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"

namespace {

enum { MAX_SPLIT_REQUESTS = 100, ERR_1132 = 1132 };

const uint16_t word_types[1] = {0};  // bytes, then length: the word order


// A word seen as a let record's one key column (current context).
struct WordView {
    char* p;
    KView v;
    WordView(const char* w, int wl) : p((char*)mc_alloc(curr_mem(), (uint32_t)(8 + wl))), v{p, BTLET_HDR} {
        wr32(p, 0);
        wr16(p + 4, (int16_t)(8 + wl));
        wr16(p + 6, 8);
        memcpy(p + 8, w, (size_t)wl);
    }
    ~WordView() { mc_free(p); }
    WordView(const WordView&) = delete;
    WordView& operator=(const WordView&) = delete;
};

void request_split(Index* ix, int slot, uint32_t let_gstore, unsigned version) {
    request_let_split(ft_form, ix, slot, let_gstore, version, 1);
}

bool storable(const Word* w) { return w->len >= 1 && w->len <= FT_WORD_MAX; }

void insert_words(Index* ix, int slot, Word* words, long long rowpos) {
    int splits = 0;
    for (Word* w = words; w; w = w->next) {
        if (!storable(w)) continue;
        int tries = 0;
        bool refresh = false;
        for (;;) {
            unsigned gstore = 0, version = 0;
            Tablet t;
            {
                WordView wv(w->text, w->len);
                t = route_let_view(ix, slot, wv.v, word_types, true, gstore, version, refresh);
            }
            // A remote insert carries the word's occurrence count too.
            int r = t.node == my_node_id ? ftlet_insert_item(let_major_store(t), w, rowpos)
                    : rfc_ftlet_insert_item ? rfc_ftlet_insert_item(t.node, t.store, w, rowpos)
                                            : remote_let_refused(refresh);
            if (r == BT_OK) break;
            if (r == BT_FULL) {
                if (++splits > MAX_SPLIT_REQUESTS) lm_raise(3, ERR_DISK_SPACE);
                request_split(ix, slot, gstore, version);
                refresh = false;
                continue;
            }
            if (r == BT_NOT_MAJOR) {
                retry_after_not_major(tries);
                refresh = true;
                continue;
            }
            lm_raise(3, r);
        }
    }
}

// The one-item word rows of a text's words (a list in mem).
struct DelRows {
    void** rows;
    int n;
};

DelRows rows_of(Word* words, long long rowpos, MemCtx* mem) {
    int n = 0;
    for (Word* w = words; w; w = w->next)
        if (storable(w)) n++;
    DelRows d{nullptr, 0};
    if (!n) return d;
    d.rows = (void**)mc_alloc0(mem, (uint32_t)(sizeof(void*) * (size_t)n));
    for (Word* w = words; w; w = w->next) {
        if (!storable(w)) continue;
        char* r = (char*)mc_alloc0(mem, (uint32_t)(2 + w->len + FT_ITEM));
        r[0] = (char)(1 | ((w->len & 3) << 6));
        r[1] = (char)(w->len >> 2);
        memcpy(r + 2, w->text, w->len);
        wr64(r + 2 + w->len, rowpos);
        d.rows[d.n++] = r;
    }
    return d;
}

struct Words {
    Word* w;
    explicit Words(Word* x) : w(x) {}
    ~Words() { free_words(w); }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
};

}  // namespace

Word* ftidx_words_of(Index* ix, Record* rec) {
    int col = ix->keys[0].col_no;
    if (col < 0 || col >= rec->col_num) lm_raise(3, ERR_IDX_DATA, (int)FT_WORD_MAX);
    return ftidx_words_of_cell(ix, &rec_cells(rec)[col]);
}

Word* ftidx_words_of_cell(Index* ix, LMVar* v) {
    int col = ix->keys[0].col_no;
    bool lob = ix->table && col < ix->table->field_num && ix->table->fields[col].is_lob;
    return ft_words_of_text(v, lob, (const VocableTable*)ix->vocable, ix->word_len);
}

Word* ft_words_of_text(LMVar* v, bool lob, const VocableTable* voc, int word_len) {
    if (var_is_null(v)) return nullptr;
    const char* text;
    int len;
    char* loaded = nullptr;
    if (lob) {
        // A row image or a scanned row holds the column in its row form.
        Blob raw;
        Blob* b = cell_desc(v, raw);
        loaded = b ? load_lob_data(b) : nullptr;
        if (!loaded) return nullptr;
        text = loaded;
        len = (int)strlen(loaded);
    } else {
        text = var_data(v);
        len = (int)v->len;
    }
    Word* words = nullptr;
    try {
        if (voc)
            words = split_text_by_voc_tab(text, len, voc, VOC_LONGEST, true);
        else
            words = split_text_by_len(text, len, word_len, true);
        // Words of a loaded LOB take copies of their bytes, so the loaded
        // text goes now.
        if (loaded)
            for (Word* w = words; w; w = w->next) {
                if (w->owns) continue;
                char* c = (char*)mc_alloc(curr_mem(), (uint32_t)w->len + 1);
                memcpy(c, w->text, w->len);
                w->text = c;
                w->owns = 1;
            }
    } catch (...) {
        free_words(words);
        if (loaded) mc_free(loaded);
        throw;
    }
    if (loaded) mc_free(loaded);
    return words;
}

void insert_ftidx(Index* ix, Record* rec, long long rowpos) {
    int slot = idx_slot_of(ix, rec);
    Words words(ftidx_words_of(ix, rec));
    if (!words.w) return;
    insert_words(ix, slot, words.w, rowpos);
}

namespace {
int ft_del_in(Store* s, void* row, bool in_full) { return ftlet_delete(s, row, in_full); }
}  // namespace

void ftidx_del_irow(Index* ix, int slot, void* row) {
    const char* w = ftl_word(row);
    int wl = ftl_wlen(row);
    bool refresh = false;
    int tries = 0;
    for (;;) {
        int count = 0;
        Tablet* lets;
        {
            WordView wv(w, wl);
            lets = del_lets_view(ix, slot, wv.v, word_types, count, refresh);
        }
        bool moved = false, done = false;
        try {
            // The first let that marks the position ends the delete: another
            // item of it may be a new row's, stored since.
            for (int i = 0; i < count && !moved && !done; i++) {
                int r = BT_NOT_MAJOR;
                if (lets[i].node == my_node_id) {
                    Store* s = let_major_store(lets[i]);
                    r = ftlet_delete(s, row);
                    if (r == BT_FULL) r = delete_in_full_let(ix, s, ft_del_in, row);
                } else if (rfc_ftlet_delete) {
                    r = rfc_ftlet_delete(lets[i].node, lets[i].store, row);
                    if (r == BT_FULL) r = BT_NOT_MAJOR;  // a split runs there: ask again
                }
                if (r == BT_NOT_MAJOR) moved = true;
                if (r == BT_OK) done = true;
            }
        } catch (...) {
            if (lets) mc_free(lets);
            throw;
        }
        if (lets) mc_free(lets);
        if (done || !moved) return;
        retry_after_not_major(tries);
        refresh = true;
    }
}

namespace {
struct DelItem {
    Index* index;
    DelRows rows;
    int slot;
    Key* parti_key;  // a local index of an auto-partitioned table: the row's partition key
};
bool auto_parti(Index* ix) { return ix->table && ix->table->auto_parti_type; }
bool partitioned(Index* ix) { return ix->parti.parti_type != 0 && ix->parti.parti_num > 1; }
void del_in_slot(Index* ix, int slot, void* arg) {
    DelRows* d = (DelRows*)arg;
    for (int i = 0; i < d->n; i++) ftidx_del_irow(ix, slot, d->rows[i]);
}
}  // namespace

void delay_del_ftidx(void* data, bool) {
    DelItem* item = (DelItem*)data;
    if (!item || !item->index) return;
    if (item->parti_key)
        idx_run_in_parti(item->index, item->parti_key, item->slot, del_in_slot, &item->rows);
    else
        del_in_slot(item->index, item->slot, &item->rows);
}

void delete_ftidx(Index* ix, Record* rec, long long rowpos) {
    Words words(ftidx_words_of(ix, rec));
    if (!words.w) return;
    TransCtl* ctl = curr_trans();
    if (is_tmp_index(ix) || !ctl) {
        DelRows d = rows_of(words.w, rowpos, curr_mem());
        try {
            del_in_slot(ix, 0, &d);
        } catch (...) {
            for (int i = 0; i < d.n; i++) mc_free(d.rows[i]);
            if (d.rows) mc_free(d.rows);
            throw;
        }
        for (int i = 0; i < d.n; i++) mc_free(d.rows[i]);
        if (d.rows) mc_free(d.rows);
        return;
    }
    int slot = partitioned(ix) && !auto_parti(ix) ? idx_slot_of(ix, rec) : 0;
    MemCtx* mem = &ctl->mem.head;
    DelItem* item;
    {
        SpinGuard g(trans_op_mutex(ctl));
        DelRows d = rows_of(words.w, rowpos, mem);
        if (!d.n) return;
        item = (DelItem*)mc_alloc0(mem, sizeof(DelItem));
        item->index = ix;
        item->rows = d;
        item->slot = slot;
        if (auto_parti(ix) && ix->is_local) item->parti_key = idx_parti_key_of(ix, rec, mem);
    }
    on_cmd_idx_delay(delay_del_ftidx, item);
}

namespace {
// A let's record, made on the node of its store (op 57 elsewhere).
void* ft_info(uint16_t node, uint32_t store, int n) {
    if (node == my_node_id) return get_ftlet_info(node, store, n);
    if (!rfc_get_ftlet_info) lm_raise(3, ERR_NO_SUPPORT);
    return rfc_get_ftlet_info(node, store);
}
}  // namespace

namespace {
void pick_ftlets_into(Index* ix, int slot, const char* word, XVector<Tablet>& out, int read_mode) {
    int n = 0;
    Tablet* lets = pick_ftlets(ix, slot, word, n, read_mode);
    for (int i = 0; i < n; i++) out.add(lets[i]);
    if (lets) mc_free(lets);
}
}  // namespace

const FtLetOps ftidx_let_ops = {pick_ftlets_into, ftlet_get_rowposs, ftidx_words_of_cell, free_words};

bool open_ftidx_parti(Index* ix, int32_t slot, uint32_t head) { return open_let_parti(ix, slot, head, ft_info, "ftidx"); }

void build_fullt_index(Index* ix, Table* t, bool online, int32_t p1, int32_t p2) {
    // By partitions as a B-tree index is: sorted word streams made where
    // the stores live, merged into lets on their major copies' nodes. A
    // vocabulary travels by name: each node splits by its own copy, as its
    // inserts do later, and a node that cannot load it fails the build
    // with that error.
    if (partition_build_chosen(ix, t, online, p1)) {
        build_by_partitions(ix, t, p1, p2);
        return;
    }
    build_idx_row_by_row(ix, t, insert_ftidx);
}
