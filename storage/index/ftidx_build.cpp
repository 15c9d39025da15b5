// The streamed full-text build of one let-table slot: sorted streams of
// one-item word rows (word, row position, occurrences) are merged, the items
// of one word are gathered into rows of at most 24, and the rows are
// bulk-loaded into fresh lets, a new let appended to the slot's chain each
// time half a chunk of rows has gone into the current one.
//
// The streams are merged by the word order and then by row position, so
// the items of a row ascend. The slot's first let is its head gstore, which
// starts with the empty word's sentinel row; every later let is announced
// with the word of the first row written to it, the key its record has when
// the partition is opened again. Every filled page is logged whole. A let
// whose major copy lives on another node is written there through the
// full-text build pipe.
#include <cstring>
#include <new>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/isrc_scan.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/let_form.h"
#include "storage/row.h"
#include "storage/store_int.h"

int ft_cmp_stream_rows(const void* a, const void* b) {
    int r = ft_word_cmp(ftl_word(a), ftl_wlen(a), ftl_word(b), ftl_wlen(b));
    if (r) return r;
    int64_t p = rd64(ftl_item((void*)a, 0)), q = rd64(ftl_item((void*)b, 0));
    return p < q ? -1 : p > q;
}

namespace {

// The loader of one slot: one let open at a time, and the pending row the
// next items of its word join.
struct BldFtCtl {
    Index* ix = nullptr;
    int slot = 0;
    long long sent = 0;
    long long rows = 0;
    bool open = false;
    bool head_done = false;  // the slot's head gstore took the first let
    GStore img{};
    void* let = nullptr;
    LetSink bld;
    char* pending = nullptr;  // room for FT_BUILD_ITEMS items

    void open_let() {
        LetTab* t = &ix->let_tabs[slot];
        GStore tail{};
        uint32_t tail_no = get_tail_gstore(t->head_gsto, &tail);
        if (head_done) {
            if (!append_gstore(t->head_gsto, tail_no, &img)) lm_raise(3, ERR_STORE_SWITCHING);
        } else {
            if (!get_gstore(t->head_gsto, img)) lm_raise(3, ERR_STORE_SWITCHING);
            head_done = true;
        }
        // Written where the let's major copy lives (the build pipe, op 28,
        // on another node).
        bld.open(ft_form, img, 1);
        open = true;
        sent = 0;
        if (img.gsto_no == t->head_gsto) {
            bld.put(ft_form.min_leaf, ft_form.min_leaf_len);
            sent += ft_form.min_leaf_len;
            let = ft_form.make_let(ft_form.min_leaf, img.gsto_no, 1);
        } else {
            let = ft_form.make_let(pending, img.gsto_no, 1);
        }
    }

    void send_pending() {
        int len = ftl_len(pending);
        bld.put(pending, len);
        sent += len;
        mc_free(pending);
        pending = nullptr;
    }

    // Takes the next one-item row in (word, row position) order.
    void insert_irow(const void* row) {
        if (!open && !head_done) open_let();
        rows++;
        int wl = ftl_wlen(row);
        if (pending && ftl_wlen(pending) == wl && memcmp(ftl_word(pending), ftl_word(row), (size_t)wl) == 0 &&
            ftl_items(pending) < FT_BUILD_ITEMS) {
            int n = ftl_items(pending);
            memcpy(pending + 2 + wl + FT_ITEM * n, ftl_item((void*)row, 0), FT_ITEM);
            pending[0] = (char)((pending[0] & 0xC0) | (n + 1));
            return;
        }
        if (pending) {
            if (!open) open_let();
            send_pending();
            if (sent >= g_chunk_size / 2) flush();
        }
        pending = (char*)mc_alloc(curr_mem(), (uint32_t)(2 + wl + FT_ITEM * FT_BUILD_ITEMS));
        memcpy(pending, row, (size_t)(2 + wl + FT_ITEM));
        pending[0] = (char)((pending[0] & 0xC0) | 1);
        int16_t occ = rd16(ftl_item(pending, 0) + 8);
        if (occ > FT_OCC_CAP || occ < 0) wr16(ftl_item(pending, 0) + 8, FT_OCC_CAP);
    }

    // Closes the open let, announcing an appended one in the let table.
    void flush() {
        if (!open) return;
        if (pending) send_pending();
        bld.close();
        open = false;
        sent = 0;
        if (img.gsto_no != ix->let_tabs[slot].head_gsto) append_new_btlet(ix, slot, (Btlet*)let);
        mc_free(let);
        let = nullptr;
    }

    void finish() {
        if (pending && !open) open_let();
        flush();
    }

    void abort() {
        bld.abort();
        if (pending) mc_free(pending);
        if (let) mc_free(let);
        pending = nullptr;
        let = nullptr;
        open = false;
    }
};

}  // namespace

void build_ftidx_streams(Index* ix, int slot, FtStream* streams, int count) {
    BldFtCtl ctl;
    ctl.ix = ix;
    ctl.slot = slot;
    void** cur = (void**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(void*) * (size_t)(count ? count : 1)));
    try {
        for (int i = 0; i < count; i++) cur[i] = streams[i].next(streams[i].ctx);
        for (;;) {
            // The streams are few (one per data node): a linear pick of the
            // smallest current row; equal rows come stream by stream.
            int at = -1;
            for (int i = 0; i < count; i++)
                if (cur[i] && (at < 0 || ft_cmp_stream_rows(cur[i], cur[at]) < 0)) at = i;
            if (at < 0) break;
            const void* r = cur[at];
            if (ftl_items(r) != 1 || ftl_wlen(r) < 1 || ftl_wlen(r) > FT_WORD_MAX)
                lm_raise(3, ERR_IDX_DATA, (int)FT_WORD_MAX);
            ctl.insert_irow(r);
            cur[at] = streams[at].next(streams[at].ctx);
        }
        ctl.finish();
    } catch (...) {
        ctl.abort();
        mc_free(cur);
        throw;
    }
    mc_free(cur);
}

void ft_store_irows(uint32_t store_no, int32_t col, int32_t col_type, bool lob, const VocableTable* voc,
                    int32_t word_len, void (*fn)(void*, void*, int), void* arg) {
    if (col < 0 || (!voc && word_len < 1)) lm_raise(3, ERR_IDX_DATA, (int)FT_WORD_MAX);
    MemCtx* m = curr_mem();
    Eval** tg = (Eval**)mc_alloc0(m, (uint32_t)(sizeof(Eval*) * 2));
    tg[0] = make_field_val_col(m, PSEUDO_ROWPOS, TYPE_I8);
    tg[1] = make_field_val_col(m, col, (TypeID)col_type);
    Word* words = nullptr;
    void* row = nullptr;
    try {
        store_visible_rows(store_no, tg, 2, [&](LMVar* cells) {
            long long pos = (long long)cells[0].value.i8;
            // Each distinct word once with its occurrences, as the
            // row-by-row insert stores it; a word no row can carry is left
            // out by both.
            words = ft_words_of_text(&cells[1], lob, voc, word_len);
            for (Word* w = words; w; w = w->next) {
                if (w->len < 1 || w->len > FT_WORD_MAX) continue;
                row = make_ft_irow(w->text, w->len, pos, w->occurs);
                fn(arg, row, ftl_len(row));
                mc_free(row);
                row = nullptr;
            }
            free_words(words);
            words = nullptr;
        });
    } catch (...) {
        if (row) mc_free(row);
        free_words(words);
        mc_free(tg);
        throw;
    }
    mc_free(tg);
}
