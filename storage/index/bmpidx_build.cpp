// The streamed bitmap build of one let-table slot: sorted streams of
// (key, row position) leaf rows are merged, runs of one key and one base are
// folded into one leaf row, and the rows are bulk-loaded into fresh lets,
// a new let appended to the slot's chain each time three fifths of a chunk
// of rows has gone into the current one.
//
// The streams are merged by key and then row position, so the rows of one
// (key, base) arrive one after the other and fold into one leaf row, in
// base order. The slot's first let is its head gstore, which starts with
// the minimum leaf row. Every filled page is logged whole, so a build that
// a crash interrupts leaves pages that replay as they were written. A let
// whose major copy lives on another node is written there through the
// bitmap build pipe.
#include <cstring>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/bmplet.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/let_form.h"
#include "storage/store_int.h"

namespace {

int cmp_keys(Index* ix, const void* a, const void* b) {
    KView x{(const char*)a, BMPL_HDR}, y{(const char*)b, BMPL_HDR};
    for (int j = 0; j < ix->key_num; j++) {
        const char *ap, *bp;
        int al, bl;
        x.col(j, ix->key_num, ap, al);
        y.col(j, ix->key_num, bp, bl);
        int r = bt_cmp_col(ix->key_types[j] & 0x7FFF, ap, al, bp, bl);
        if (r) return r;
    }
    return 0;
}

// Key columns, then the row position in the first word.
int cmp_stream_rows(Index* ix, const BmpLRow* a, const BmpLRow* b) {
    int r = cmp_keys(ix, a, b);
    if (r) return r;
    int64_t p = rd64(a), q = rd64(b);
    return p < q ? -1 : p > q;
}

int row_len(const void* r) { return std::abs((int)rd16((const char*)r + 16)); }

}  // namespace

int bmp_cmp_stream_rows(const uint16_t* kt, int n, const void* a, const void* b) {
    KView x{(const char*)a, BMPL_HDR}, y{(const char*)b, BMPL_HDR};
    for (int j = 0; j < n; j++) {
        const char *ap, *bp;
        int al, bl;
        x.col(j, n, ap, al);
        y.col(j, n, bp, bl);
        int r = bt_cmp_col(kt[j] & 0x7FFF, ap, al, bp, bl);
        if (r) return r;
    }
    int64_t p = rd64(a), q = rd64(b);
    return p < q ? -1 : p > q;
}

// The loader of one slot: one let open at a time, and the pending row that
// later bits of its key and base fold into.
struct BldBmpCtl {
    Index* ix = nullptr;
    int slot = 0;
    int bytes = 0;
    long rows = 0;
    bool open = false;
    bool head_done = false;  // the slot's head gstore took the first let
    GStore img{};
    Bmplet* let = nullptr;
    LetSink bld;
    BmpLRow* pending = nullptr;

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
        // Written where the let's major copy lives (the build pipe, op 29,
        // on another node).
        bld.open(bmp_form, img, ix->key_num);
        open = true;
        bytes = 0;
        if (img.gsto_no == t->head_gsto) {
            bld.put(bmp_form.min_leaf, bmp_form.min_leaf_len);
            bytes += bmp_form.min_leaf_len;
            let = (Bmplet*)mc_alloc0(curr_mem(), 8);
            wr32(let, img.gsto_no);
            wr16((char*)let + 4, 8);
        } else {
            let = make_bmplet(pending, img.gsto_no, ix->key_num);
        }
    }

    void send_pending() {
        int len = row_len(pending);
        bld.put(pending, len);
        bytes += len;
        mc_free(pending);
        pending = nullptr;
    }

    // Takes the next leaf row (its first word the full row position).
    void insert_irow(const BmpLRow* row) {
        if (!open && !head_done) open_let();
        rows++;
        int64_t p = rd64(row);
        if (pending && rd16((char*)pending + BMPL_HDR) != 0 && cmp_keys(ix, pending, row) == 0 &&
            rd64(pending) == (p & ~(int64_t)63)) {
            pending->map[(p >> 3) & 7] |= (uint8_t)(1u << (p & 7));
            return;
        }
        if (pending) {
            if (!open) open_let();
            send_pending();
            if (bytes >= g_chunk_size * 3 / 5) flush();
        }
        int len = row_len(row);
        pending = (BmpLRow*)mc_alloc(curr_mem(), (uint32_t)len);
        memcpy(pending, row, (size_t)len);
        wr64(pending, p & ~(int64_t)63);
        memset(pending->map, 0, 8);
        pending->map[(p >> 3) & 7] = (uint8_t)(1u << (p & 7));
    }

    // Closes the open let, announcing an appended one in the let table.
    void flush() {
        if (!open) return;
        if (pending) send_pending();
        bld.close();
        open = false;
        bytes = 0;
        if (img.gsto_no != ix->let_tabs[slot].head_gsto) append_new_btlet(ix, slot, (Btlet*)let);
        mc_free(let);
        let = nullptr;
    }

    // The end of the stream: a pending row that has no let yet opens one.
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

void build_bmpidx_streams(Index* ix, int slot, BmpStream* streams, int count) {
    BldBmpCtl ctl;
    ctl.ix = ix;
    ctl.slot = slot;
    BmpLRow** cur = (BmpLRow**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(BmpLRow*) * (size_t)(count ? count : 1)));
    try {
        for (int i = 0; i < count; i++) cur[i] = streams[i].next(streams[i].ctx);
        for (;;) {
            // The streams are few (one per data node): a linear pick of the
            // smallest current row; equal rows come stream by stream.
            int at = -1;
            for (int i = 0; i < count; i++)
                if (cur[i] && (at < 0 || cmp_stream_rows(ix, cur[i], cur[at]) < 0)) at = i;
            if (at < 0) break;
            if (row_len(cur[at]) > BMP_ROW_MAX || row_len(cur[at]) < BMPL_HDR + 2 * ix->key_num)
                lm_raise(3, ERR_IDX_DATA, (int)BMP_ROW_MAX);
            ctl.insert_irow(cur[at]);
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
