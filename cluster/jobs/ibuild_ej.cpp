// The parallel B-tree build jobs (ibuild_ej.h).
#include "cluster/jobs/ibuild_ej.h"
#include "cluster/jobs/ej_wire.h"
#include "cluster/jobs/ibuild_prep.h"
#include "cluster/jobs/ibuild_sched.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/query_id.h"
#include "sql/exec/scan.h"
#include "types/core/lmvar.h"
#include "storage/block.h"
#include "storage/index/btidx.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/store_report.h"
#include "storage/tablet.h"
#include "storage/vfile.h"

namespace {

// KEY_MAX sizes the stack arrays the pipe handler reads into, so a key count is tested against it
// before those reads. STORE_MAX keeps the byte counts of a store list small: 4 * (1048576 + 1) =
// 4194308 still fits an int.
enum { KEY_MAX = 64, STORE_MAX = 1 << 20 };

using ej_wire::get;
using ej_wire::put;
using ej_wire::bad;

// Takes the signed 16-bit length from bytes 8 and 9 of a leaf row and drops its sign, so -40 and
// 40 both give 40. The memcpy allows a row at an odd address.
int row_len(const void* row) {
    int16_t l;
    memcpy(&l, (const char*)row + 8, 2);
    return l < 0 ? -l : l;
}

// The key order of the source's sort: the index's key types and two
// aligned buffers of the job whose thread sorts (the sort's records are
// not aligned for a leaf row).
struct SortOrder {
    const uint16_t* kt;
    int n;
    char* a;
    char* b;
    int32_t kind;
};
// The sort's compare callback has no argument for a context, so the running job leaves its order
// here. It points into the stack frame of execute, which must put the former value back on every
// way out.
thread_local SortOrder* tl_order;

// Each call overwrites both aligned buffers, so nothing may rely on their contents across a
// comparison. The kind chooses the comparison, and the build job's merge for that kind has to see
// its inputs in this same order.
int cmp_irows(const void* x, int xl, const void* y, int yl) {
    SortOrder* o = tl_order;
    memcpy(o->a, x, (size_t)xl);
    memcpy(o->b, y, (size_t)yl);
    if (o->kind == ISRC_BITMAP) return bmp_cmp_stream_rows(o->kt, o->n, o->a, o->b);
    if (o->kind == ISRC_FULLTEXT) return ft_cmp_stream_rows(o->a, o->b);
    return bt_cmp_lrows((const BtLRow*)o->a, (const BtLRow*)o->b, o->kt, o->n);
}

// The length is tested before it is narrowed to uint16_t for the sort. An oversized row raises an
// error and so ends the source, as dropping it would leave a stored row without its index entry.
void add_row(void* arg, BtLRow* row, int len) {
    if (len > SORT_MAX_REC) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    sort_add_data((Sort*)arg, (uint16_t)len, (char*)row);
}

// Gives add_row the untyped row parameter that the full-text reader's callback has.
void add_word_row(void* arg, void* row, int len) { add_row(arg, (BtLRow*)row, len); }

// The limit holds on both ends of the pipe: the sender refuses a longer vocabulary name and the
// reader refuses a longer announced length before it fills its fixed buffer.
enum { VOC_NAME_MAX = 128 };

// Test hook of the node-failure tests: milliseconds a source waits, its
// rows sorted, before it streams them (LM_TEST_ISRC_PAUSE_MS; unset in
// service), announced on standard output, so that a node can be stopped
// while a build waits for it.
void pause_for_test() {
    const char* v = getenv("LM_TEST_ISRC_PAUSE_MS");
    // Text that is no number gives 0 from atoi and so no wait, the same as an unset variable.
    int ms = v ? atoi(v) : 0;
    if (ms <= 0) return;
    printf("index source paused\r\n");
    // Flushed before the sleep, or a test reading the output through a pipe might not see the line
    // until the wait was over.
    fflush(stdout);
    usleep((useconds_t)ms * 1000);
}

}  // namespace

// ---- the index-source job ----------------------------------------------------------

BtISrcEj::BtISrcEj(uint64_t qid, uint8_t l, uint32_t target, uint16_t input, int32_t n, const int32_t* c,
                   const int32_t* ct, const uint16_t* kt, int32_t sn, const uint32_t* list, int32_t k,
                   const IsrcText& tx)
    : DataEj(qid, 1, 2, l, input, EJM_SINGLE, 0, 0, nullptr, target, 0, nullptr, 0, nullptr, nullptr),
      key_num(n), cols(nullptr), col_types(nullptr), key_types(nullptr), store_num(sn), stores(nullptr),
      kind(k), text(tx) {
    type = EJ_BT_ISRC;
    // All arguments are tested before the first copy. A full-text source needs exactly one column
    // and either a vocabulary or a word length of at least 1; with a vocabulary the word length is
    // not tested.
    if (n < 1 || n > KEY_MAX || sn < 0 || sn > STORE_MAX || (sn && !list) || !c || !ct || !kt ||
        k < ISRC_BTREE || k > ISRC_FULLTEXT || (k == ISRC_FULLTEXT && (n != 1 || (!tx.voc && tx.word_len < 1))))
        lm_raise(3, ERR_DATA_FORMAT);
    // The arrays are copies, so the caller's may be stack buffers. They belong to the memory
    // context current at construction and must stay valid until execute has run.
    MemCtx* m = curr_mem();
    cols = (int32_t*)mc_alloc0(m, (uint32_t)(4 * n));
    col_types = (int32_t*)mc_alloc0(m, (uint32_t)(4 * n));
    key_types = (uint16_t*)mc_alloc0(m, (uint32_t)(2 * n));
    memcpy(cols, c, 4 * (size_t)n);
    memcpy(col_types, ct, 4 * (size_t)n);
    memcpy(key_types, kt, 2 * (size_t)n);
    // One entry more than needed, so that an empty store list still asks for a block of nonzero
    // size.
    stores = (uint32_t*)mc_alloc0(m, (uint32_t)(4 * (size_t)(sn + 1)));
    if (sn) memcpy(stores, list, 4 * (size_t)sn);
}

// The form for a prepared file. The job owns f once construction succeeds; if it raises, the
// destructor does not run and the file is still the caller's to delete. Column numbers and types
// stay zero, because the rows in the file are already built and execute does not look at them.
BtISrcEj::BtISrcEj(uint64_t qid, uint8_t l, uint32_t target, uint16_t input, int32_t n, const uint16_t* kt,
                   VFile* f, int32_t k)
    : DataEj(qid, 1, 2, l, input, EJM_SINGLE, 0, 0, nullptr, target, 0, nullptr, 0, nullptr, nullptr),
      key_num(n), cols(nullptr), col_types(nullptr), key_types(nullptr), store_num(0), stores(nullptr),
      kind(k), file(f) {
    type = EJ_BT_ISRC;
    if (n < 1 || n > KEY_MAX || !kt || !f || k < ISRC_BTREE || k > ISRC_FULLTEXT || (k == ISRC_FULLTEXT && n != 1))
        lm_raise(3, ERR_DATA_FORMAT);
    MemCtx* m = curr_mem();
    cols = (int32_t*)mc_alloc0(m, (uint32_t)(4 * n));
    col_types = (int32_t*)mc_alloc0(m, (uint32_t)(4 * n));
    key_types = (uint16_t*)mc_alloc0(m, (uint32_t)(2 * n));
    memcpy(key_types, kt, 2 * (size_t)n);
}

BtISrcEj::~BtISrcEj() {
    // The file is still set here when the job was dropped before it ran or when streaming raised;
    // after a full run execute has already cleared it.
    if (file) delete_vfile(file);
    file = nullptr;
}

namespace {

// The shortest row of a kind: a B-tree leaf's header, a bitmap leaf's
// header and its length, a full-text row's word length, one byte and one
// item.
int min_row_len(int32_t kind) {
    return kind == ISRC_BITMAP ? 18 : kind == ISRC_FULLTEXT ? 2 + 1 + FT_ITEM : BTL_HDR;
}

// A prepared file's rows, each as the one column of a stored row, as the
// stores' form sends them; a frame no row of its kind could be ends the
// source (the build job checks each row's own lengths).
void stream_file(BtISrcEj* j, VFile* f) {
    // The 64 bytes beyond a block leave room for the stored-row form around a row as long as the
    // block size, the longest frame accepted below.
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size + 64);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size + 64);
    try {
        vf_seek(f, 0, 0);
        LMVar cell;
        memset(&cell, 0, sizeof cell);
        for (;;) {
            uint16_t len = 0;
            int64_t got = vf_read(f, &len, 2);
            // Zero bytes at the start of a frame is the regular end of the file. A single byte, or
            // a row cut short after its length, is treated as damage and raises.
            if (got == 0) break;
            // The length is held within the kind's minimum and the block size before the row is
            // read, so the read cannot run past buf. A bitmap frame of 17 bytes is refused, one of
            // 18 passes.
            if (got != 2 || len < min_row_len(j->kind) || len > g_blk_size || vf_read(f, buf, len) != len)
                lm_raise(3, ERR_DATA_FORMAT);
            SetRef(&cell, buf, len);
            int total = g_blk_size + 64;
            SRow* r = make_srow(&cell, 1, out, total);
            j->eject_data(0, r, total);
        }
    } catch (...) {
        mc_free(buf);
        mc_free(out);
        throw;
    }
    mc_free(buf);
    mc_free(out);
}

}  // namespace

// Sends the rows in key order from either a prepared file, which is streamed as it stands, or the
// listed stores, whose rows are sorted here first. The end mark is sent after the last row, and an
// error leaves without it, so the builder cannot take a broken stream for a complete one.
void BtISrcEj::execute(char*) {
    if (file) {
        pause_for_test();
        stream_file(this, file);
        // Deleted and cleared before the end is announced; clearing the pointer keeps the
        // destructor from deleting the file a second time.
        delete_vfile(file);
        file = nullptr;
        end_eject();
        return;
    }
    MemCtx* m = curr_mem();
    SortOrder order{key_types, key_num, (char*)mc_alloc(m, (uint32_t)g_blk_size + 64),
                    (char*)mc_alloc(m, (uint32_t)g_blk_size + 64), kind};
    Sort* s = create_sort(m, SORT_DATA, false);
    auto* k = (CmpItem*)mc_alloc0(m, sizeof(CmpItem));
    k->direction = 1;
    k->compare = cmp_irows;
    s->keys = k;
    // Passes k to the sort along with its other memory, which is why no path below frees it.
    s->own_keys = true;
    SortOrder* saved = tl_order;
    // Set before the first row is added, since any comparison the sort makes reads it.
    tl_order = &order;
    try {
        for (int32_t i = 0; i < store_num; i++) {
            // A store gone since the builder listed it has no rows here.
            if (!get_store(stores[i])) continue;
            // A full-text source reads one column and splits it into words, by the vocabulary or
            // the word length. The other two kinds share one reader, told by a flag whether to
            // form bitmap rows.
            if (kind == ISRC_FULLTEXT)
                ft_store_irows(stores[i], cols[0], col_types[0], text.lob, text.voc, text.word_len, add_word_row, s);
            else
                bt_store_irows(stores[i], key_num, cols, col_types, kind == ISRC_BITMAP, add_row, s);
        }
        // Every store's rows go into one sort before anything is sent, because the build job
        // expects each input to be in order as a whole, not store by store.
        do_sort(s);
        pause_for_test();
        sort_begin(s);
        // Each leaf row travels as the one column of a stored row.
        int len = 0;
        LMVar cell;
        memset(&cell, 0, sizeof cell);
        while (char* d = sort_next_data(s, &len)) {
            SetRef(&cell, d, (uint32_t)len);
            int total = g_blk_size + 64;
            // The first compare buffer doubles as the output buffer. The row is passed to
            // eject_data before the next sort_next_data, which may compare and so overwrite it.
            SRow* r = make_srow(&cell, 1, order.a, total);
            eject_data(0, r, total);
        }
    } catch (...) {
        delete_sort(s);
        // The outer order returns before the buffers are freed, so the thread's pointer does not
        // outlive what it points to.
        tl_order = saved;
        mc_free(order.a);
        mc_free(order.b);
        throw;
    }
    delete_sort(s);
    tl_order = saved;
    mc_free(order.a);
    mc_free(order.b);
    end_eject();
}

// ---- the build job ---------------------------------------------------------------

BtBldEj::BtBldEj(uint64_t qid, Index* ix, int32_t sl, int32_t sources) : EjResult(qid, 2, 0), index(ix), slot(sl) {
    // Each source gets an input of its own with a single sender, which keeps its rows in the order
    // sent; two senders on one input would mix their runs. The vector holds at least one entry so
    // that its data pointer is usable with no sources.
    std::vector<int32_t> one((size_t)(sources > 0 ? sources : 1), 1);
    open_inputs(sources, one.data());
}

// Merges the sorted inputs into the slot and returns a row count. B-tree rows are merged here with
// a heap that holds one row per live input, while bitmap and full-text loaders pull from stream
// callbacks. On an error the row buffers are freed and the error goes on to run_build, which
// cancels the sources.
int64_t BtBldEj::build_index() {
    int n = index->key_num;
    int inputs = input_num;
    struct Src {
        char* row;
        bool live;
    };
    std::vector<Src> src((size_t)inputs);
    MemCtx* m = curr_mem();
    // One block per input keeps its current row, so the row stays valid while other inputs are
    // being read.
    for (auto& s : src) s = Src{(char*)mc_alloc(m, (uint32_t)g_blk_size), false};
    auto fetch = [&](int i) {
        // Inputs are numbered from 1 and src from 0. A null row means the input has ended.
        SRow* r = get_srow(i + 1);
        if (!r) {
            src[(size_t)i].live = false;
            return;
        }
        int len = 0;
        const char* d = srow_col_data(r, 0, &len);
        // Rows come from this build's own sources; one no leaf could take
        // ends the build rather than reach a page.
        if (!d || len < BTL_HDR + 2 * n || len > g_blk_size - 28 || row_len(d) != len || !rfc_let_row_ok(d, len, n))
            lm_raise(3, ERR_DATA_FORMAT);
        memcpy(src[(size_t)i].row, d, (size_t)len);
        src[(size_t)i].live = true;
    };
    // A min-heap of live inputs by key; equal keys by input number.
    auto after = [&](int a, int b) {
        // The standard heap functions keep the greatest element in front, so the comparison is
        // turned round to bring out the smallest key.
        int c = bt_cmp_lrows((const BtLRow*)src[(size_t)a].row, (const BtLRow*)src[(size_t)b].row,
                             index->key_types, n);
        // The tie rule makes the load order repeatable: with equal keys on inputs 0 and 2,
        // after(2, 0) is true and input 0 goes first.
        return c != 0 ? c > 0 : a > b;
    };
    if (index->index_type == IDX_BITMAP) {
        // The bitmap loader merges its streams itself: each stream reads
        // its input, the row copied out of the received buffer.
        struct In {
            BtBldEj* job;
            int input;
            char* row;
            int64_t* rows;
        };
        // Shared by all streams through a pointer. It counts rows received from the sources, which
        // is also what the bitmap branch returns, not anything reported by the loader.
        int64_t count = 0;
        // Sized once and not grown afterwards, because the streams keep pointers to its elements.
        std::vector<In> ins((size_t)inputs);
        std::vector<BmpStream> streams((size_t)inputs);
        for (int i = 0; i < inputs; i++) {
            ins[(size_t)i] = In{this, i + 1, src[(size_t)i].row, &count};
            // The callback captures nothing; its input number, buffer and counter arrive through
            // the void pointer. The row it returns is valid until the same stream is read again.
            streams[(size_t)i] = BmpStream{[](void* c) -> BmpLRow* {
                                               In* in = (In*)c;
                                               SRow* r = in->job->get_srow(in->input);
                                               if (!r) return nullptr;
                                               int len = 0;
                                               const char* d = srow_col_data(r, 0, &len);
                                               int16_t l = 0;
                                               // The length sits in bytes 16 and 17, so it is read
                                               // only from a row of at least 18 bytes. Its sign is
                                               // ignored in the test that follows: a stored -40
                                               // matches a received length of 40.
                                               if (d && len >= 18) memcpy(&l, d + 16, 2);
                                               if (!d || len < 18 || len > 1024 || (l < 0 ? -l : l) != len)
                                                   lm_raise(3, ERR_DATA_FORMAT);
                                               memcpy(in->row, d, (size_t)len);
                                               (*in->rows)++;
                                               return (BmpLRow*)in->row;
                                           },
                                           &ins[(size_t)i]};
        }
        try {
            build_bmpidx_streams(index, slot, streams.data(), inputs);
        } catch (...) {
            for (auto& s : src) mc_free(s.row);
            throw;
        }
        for (auto& s : src) mc_free(s.row);
        return count;
    }
    if (index->index_type == IDX_FULLTEXT) {
        // The full-text loader merges its streams itself, as the bitmap's.
        struct In {
            BtBldEj* job;
            int input;
            char* row;
            int64_t* rows;
        };
        int64_t count = 0;
        std::vector<In> ins((size_t)inputs);
        std::vector<FtStream> streams((size_t)inputs);
        for (int i = 0; i < inputs; i++) {
            ins[(size_t)i] = In{this, i + 1, src[(size_t)i].row, &count};
            streams[(size_t)i] = FtStream{[](void* c) -> void* {
                                              In* in = (In*)c;
                                              SRow* r = in->job->get_srow(in->input);
                                              if (!r) return nullptr;
                                              int len = 0;
                                              // A row is two leading bytes, the word and one item,
                                              // and these must add up exactly: a five-byte word
                                              // needs 7 + FT_ITEM bytes. The length limits are
                                              // tested first, before the header is read.
                                              const char* d = srow_col_data(r, 0, &len);
                                              // One item of a word no row refuses.
                                              if (!d || len < 2 + 1 + FT_ITEM || len > 2 + FT_WORD_MAX + FT_ITEM ||
                                                  ftl_items(d) != 1 || ftl_wlen(d) < 1 ||
                                                  2 + ftl_wlen(d) + FT_ITEM != len)
                                                  lm_raise(3, ERR_DATA_FORMAT);
                                              memcpy(in->row, d, (size_t)len);
                                              (*in->rows)++;
                                              return in->row;
                                          },
                                          &ins[(size_t)i]};
        }
        try {
            build_ftidx_streams(index, slot, streams.data(), inputs);
        } catch (...) {
            for (auto& s : src) mc_free(s.row);
            throw;
        }
        for (auto& s : src) mc_free(s.row);
        return count;
    }
    // Declared outside the try so that the handler can reach it. A bad first row raises before
    // begin, so abort must also accept a load that was not begun.
    BtSlotLoad load;
    try {
        std::vector<int> heap;
        // Takes the first row of every input; the smallest key overall cannot be known until each
        // has delivered one or ended. An input with no rows stays out of the heap.
        for (int i = 0; i < inputs; i++) {
            fetch(i);
            if (src[(size_t)i].live) heap.push_back(i);
        }
        std::make_heap(heap.begin(), heap.end(), after);
        load.begin(index, slot);
        while (!heap.empty()) {
            // Moves the input with the smallest row to the back of the vector, where it stays
            // while its row is loaded and replaced. With inputs holding 1, 5 and 2, the load order
            // is 1, 2, 5.
            std::pop_heap(heap.begin(), heap.end(), after);
            int i = heap.back();
            // The row must be loaded before the fetch, which writes the input's next row into the
            // same buffer.
            load.put((const BtLRow*)src[(size_t)i].row);
            fetch(i);
            // A live input sinks back into the heap under its new key; an ended one is removed,
            // and the loop stops when none is left.
            if (src[(size_t)i].live)
                std::push_heap(heap.begin(), heap.end(), after);
            else
                heap.pop_back();
        }
        load.finish();
    } catch (...) {
        load.abort();
        for (auto& s : src) mc_free(s.row);
        throw;
    }
    for (auto& s : src) mc_free(s.row);
    return load.loaded;
}

// ---- the builder -------------------------------------------------------------------

void slot_tablets(uint32_t head, XVector<Tablet>& tabs) {
    // The chain's entries are loaded before it is walked. A head of 0 means no stores and leaves
    // tabs as it was, apart from the sort.
    if (head) load_gstores(head);
    for (uint32_t g = head; g; g = get_next_gstore(g, nullptr)) {
        uint16_t node;
        uint32_t store, split;
        get_major_info(g, node, store, split);
        tabs.add(Tablet{node, store});
    }
    // tablet_runs joins neighbours only, so the tablets of a node have to stand together.
    sort_tablets(tabs);
}

SlotCols slot_cols(Index* ix, Table* t) {
    int n = ix->key_num;
    // Tested before the loop, which writes one entry per key column into the fixed arrays of
    // SlotCols.
    if (n < 1 || n > KEY_MAX) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    SlotCols c;
    c.n = n;
    for (int j = 0; j < n; j++) {
        int col = ix->keys[j].col_no;
        c.cols[j] = col;
        // A column number outside the table, or a field without a type, gives type 0 here instead
        // of an error.
        c.types[j] = col >= 0 && col < t->field_num && t->fields[col].type ? (int32_t)t->fields[col].type->type_id : 0;
    }
    c.kind = ix->index_type == IDX_BITMAP     ? ISRC_BITMAP
             : ix->index_type == IDX_FULLTEXT ? ISRC_FULLTEXT
                                              : ISRC_BTREE;
    // The text settings are filled for full-text indexes alone. The vocabulary pointer is borrowed
    // from the index, so the index must outlive the result.
    if (c.kind == ISRC_FULLTEXT) {
        int col = c.cols[0];
        c.text.voc = (const VocableTable*)ix->vocable;
        c.text.word_len = ix->word_len;
        c.text.lob = col >= 0 && col < t->field_num && t->fields[col].is_lob;
    }
    return c;
}

namespace {

// The build job of slot `slot` on this node, fed by `sources` sources on
// the nodes listed (the death of one aborts it), which make creates
// (recording each in made); the job is run and freed on every path, every
// source made cancelled on a failure; the trace line of category cat once
// rows were loaded.
int64_t run_build(Index* ix, int32_t slot, int32_t sources, const std::vector<uint16_t>& nodes,
                  const std::function<void(uint64_t qid, XVector<EjeNode>& made)>& make, const char* cat,
                  const char* tn, const char* in) {
    uint64_t qid = new_query_id();
    BtBldEj* job = ej_new<BtBldEj>(qid, ix, slot, sources);
    job->pes_num = (int32_t)nodes.size();
    // At least one entry is allocated, even for an empty node list. The array comes from the job
    // pool and is released in drop, not by deleting the job.
    job->pes = (PE*)mc_alloc0(ej_job_pool(), (uint32_t)(sizeof(PE) * (nodes.size() ? nodes.size() : 1)));
    for (size_t i = 0; i < nodes.size(); i++) job->pes[i] = PE{nodes[i], 0, 0};
    job->started = 1;
    // Registered before any source exists, because a source runs as soon as it is created and may
    // send rows before the next one is made.
    reg_ejector(job);
    XVector<EjeNode> made;
    int64_t rows = 0;
    // Unregisters first, so that no lookup finds a job being torn down, and then clears, frees and
    // deletes it.
    auto drop = [&]() {
        unreg_ejector(job);
        job->clear(nullptr);
        mc_free(job->pes);
        job->pes = nullptr;
        delete job;
    };
    try {
        make(qid, made);
        rows = job->build_index();
    } catch (...) {
        // Every source made ends: cancelled where its node lives.
        try {
            // An error while cancelling is swallowed, so that the job is still dropped and the
            // caller gets the error that ended the build.
            if (made.count) cancel_ejectors(made, 0, nullptr, qid);
        } catch (...) {
        }
        drop();
        throw;
    }
    drop();
    // A build that loaded no rows leaves neither an output line nor a trace.
    if (rows > 0) {
        tn = tn ? tn : "";
        in = in ? in : "";
        printf("%s.%s(part:%d) built,index rows: %lld\r\n", tn, in, slot, (long long)rows);
        fflush(stdout);
        reg_sys_trace(cat, "%s.%s(part:%d) built,index rows: %lld", tn, in, slot, (long long)rows);
    }
    return rows;
}

}  // namespace

// Tablets on nodes 1, 1, 2 give the runs {1, 0, 2} and {2, 2, 1}: node, first index, count. A node
// whose tablets are not adjacent would get several runs.
void tablet_runs(const XVector<Tablet>& tabs, std::vector<TabletRun>& runs) {
    for (int32_t i = 0; i < tabs.count;) {
        int32_t j = i;
        while (j < tabs.count && tabs[j].node == tabs[i].node) j++;
        runs.push_back(TabletRun{tabs[i].node, i, j - i});
        i = j;
    }
}

int64_t bt_build_tablets(Index* ix, int32_t slot, const XVector<Tablet>& tabs, const SlotCols& c, int32_t producers,
                         const char* tn, const char* in) {
    if (producers < 1) producers = 1;
    int n = c.n;
    // The counts must agree, since the sources form rows of c.n columns and the build job checks
    // them by the index's own key_num.
    if (n < 1 || n > KEY_MAX || n != ix->key_num) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    // With no tablets no job is made, and the slot's index is left untouched.
    if (!tabs.count) return 0;
    // One run of tablets per node; up to `producers` sources per run.
    std::vector<TabletRun> runs;
    tablet_runs(tabs, runs);
    int32_t sources = 0;
    std::vector<uint16_t> nodes;
    for (auto& r : runs) {
        // A node gets no more sources than it has tablets. This sum must match the number created
        // below, as the job opens one input for each and would wait on one without a sender.
        sources += std::min(producers, r.count);
        nodes.push_back(r.node);
    }
    return run_build(
        ix, slot, sources, nodes,
        [&](uint64_t qid, XVector<EjeNode>& made) {
            uint32_t target = (uint32_t)(uint16_t)my_node_id;
            int32_t input = 1;
            for (auto& r : runs) {
                int32_t k = std::min(producers, r.count);
                int32_t each = r.count / k;
                for (int32_t i = 0; i < k; i++) {
                    int32_t first = r.first + i * each;
                    // The last source takes the remainder: 10 tablets over 4 sources give each = 2
                    // and counts of 2, 2, 2 and 4.
                    int32_t cnt = i == k - 1 ? r.count - i * each : each;
                    // The unit starts again at 0 on each node, while the input number runs on
                    // across nodes, so every source feeds a different input. The receiver refuses
                    // a unit above 255.
                    rpc_cre_isrc_scan_ej(r.node, target, qid, i, input++, n, c.cols, c.types, ix->key_types, tabs,
                                         first, cnt, c.kind, c.text);
                    // Recorded after the call returns, so the list used for cancelling names
                    // sources whose creation succeeded.
                    made.add(EjeNode{r.node, 1, (uint8_t)i});
                }
            }
        },
        "BUILD_LIDX", tn, in);
}

int64_t bt_build_files(Index* ix, int32_t slot, int32_t m, const uint16_t* nodes, const uint8_t* units,
                       const uint64_t* handles, const char* tn, const char* in) {
    int n = ix->key_num;
    if (n < 1 || n > KEY_MAX || m < 1) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
    int32_t kind = ix->index_type == IDX_BITMAP     ? ISRC_BITMAP
                   : ix->index_type == IDX_FULLTEXT ? ISRC_FULLTEXT
                                                    : ISRC_BTREE;
    std::vector<uint16_t> pn;
    // A node may hold several files but is listed once for the watch on node deaths: files on
    // nodes 3, 3, 5 give two nodes and three inputs. Sources on the same node are told apart by
    // their units.
    for (int32_t i = 0; i < m; i++)
        if (std::find(pn.begin(), pn.end(), nodes[i]) == pn.end()) pn.push_back(nodes[i]);
    return run_build(
        ix, slot, m, pn,
        [&](uint64_t qid, XVector<EjeNode>& made) {
            uint32_t target = (uint32_t)(uint16_t)my_node_id;
            for (int32_t i = 0; i < m; i++) {
                rpc_cre_isrc_file_ej(nodes[i], target, qid, units[i], i + 1, n, ix->key_types, handles[i], kind);
                made.add(EjeNode{nodes[i], 1, units[i]});
            }
        },
        "BUILD_GIDX", tn, in);
}

int64_t bt_parallel_build(Index* ix, Table* t, int32_t slot, int32_t producers) {
    SlotCols c = slot_cols(ix, t);
    // The stores of the slot's rows: a local index's partition holds the
    // rows of the table's partition of its number; an unpartitioned index
    // every partition's.
    XVector<Tablet> tabs;
    bool local_parti = ix->parti.parti_type != 0 && ix->parti.parti_num > 1 && ix->is_local;
    if (local_parti) {
        // Slots count subpartitions when there are any: 4 partitions of 3 subpartitions make 12
        // slots, numbered 0 to 11.
        int32_t slots = t->parti.parti_num * (t->parti.subparti_num > 0 ? t->parti.subparti_num : 1);
        if (!t->gsto_nos || slot < 0 || slot >= slots) lm_raise(3, ERR_NO_SUPPORT);
        slot_tablets(t->gsto_nos[slot], tabs);
    } else {
        collect_tab_store(t, tabs);
    }
    return bt_build_tablets(ix, slot, tabs, c, producers, t->head.name, ix->name);
}

// ---- creation over the pipe ----------------------------------------------------------

namespace {

// Reads a creation request in the exact order the senders write it, builds the source, and starts
// it. The query id and unit are kept outside the builder function because they are needed to fire
// the job afterwards.
void _rpc_cre_isrc_scan_ej(RpcPipe* p) {
    SyncTransId id;
    memset(&id, 0, sizeof id);
    uint64_t qid = 0;
    int32_t unit = 0;
    DataEj* job = ej_build_own(
        [&]() -> DataEj* {
            uint32_t target = get<uint32_t>(p);
            qid = get<uint64_t>(p);
            unit = get<int32_t>(p);
            int32_t input = get<int32_t>(p);
            int32_t form = get<int32_t>(p);
            int32_t kind = get<int32_t>(p);
            // Tested at full width before the values are narrowed: the unit becomes 8 bits and the
            // input 16, so 256 would otherwise turn into unit 0. The low half of the target is the
            // builder's node and may not be 0.
            bad(unit >= 0 && unit < 256 && input >= 1 && input <= 0xFFFF && (target & 0xFFFF) != 0 &&
                (form == 1 || form == 2) && kind >= ISRC_BTREE && kind <= ISRC_FULLTEXT);
            ej_pipe_read_trans(p, id);
            if (form == 2) {
                int32_t n = get<int32_t>(p);
                // Must come before the key types are read, because n decides how many bytes go
                // into the stack array.
                bad(n >= 1 && n <= KEY_MAX && (kind != ISRC_FULLTEXT || n == 1));
                uint16_t kt[KEY_MAX];
                rpc_read(p, kt, 2 * n);
                uint64_t handle = get<uint64_t>(p);
                // Checked and taken once: the job owns the file from here.
                VFile* f = prep_file_take(handle, n, kind);
                try {
                    return ej_new<BtISrcEj>(qid, (uint8_t)unit, target, (uint16_t)input, n, kt, f, kind);
                } catch (...) {
                    // If construction fails no job owns the file, and the handle has already been
                    // used up, so it is deleted here.
                    delete_vfile(f);
                    throw;
                }
            }
            int32_t n = get<int32_t>(p);
            bad(n >= 1 && n <= KEY_MAX);
            int32_t cols[KEY_MAX], types[KEY_MAX];
            uint16_t kt[KEY_MAX];
            for (int32_t j = 0; j < n; j++) {
                cols[j] = get<int32_t>(p);
                types[j] = get<int32_t>(p);
                kt[j] = get<uint16_t>(p);
                bad(cols[j] >= 0 && cols[j] < 32768);
            }
            IsrcText text;
            if (kind == ISRC_FULLTEXT) {
                bad(n == 1);
                text = rpc_read_isrc_text(p);
            }
            int32_t t = get<int32_t>(p);
            bad(t >= 0 && t <= STORE_MAX);
            // A temporary list; the constructor makes its own copy.
            auto* stores = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (size_t)(t + 1)));
            if (t) rpc_read(p, stores, 4 * t);
            return ej_new<BtISrcEj>(qid, (uint8_t)unit, target, (uint16_t)input, n, cols, types, kt, t, stores,
                                    kind, text);
        },
        nullptr);
    // The caller's transaction is set before the job is registered and fired, so the source does
    // not start reading without it.
    ej_set_trans(job, id);
    reg_ejector(job);
    // The builder waits for every source: each runs at once.
    on_fire_ejector(qid, 1, (uint8_t)unit);
    // The four-byte answer that both callers ask ej_pipe_call for, sent once the source has been
    // fired.
    put<int32_t>(p, 1);
}

}  // namespace

namespace {

// The head every form of op 43 opens with, up to the caller's transaction
// context.
void put_isrc_head(RpcPipe* p, uint16_t node, uint32_t target, uint64_t qid, int32_t unit, int32_t input,
                   int32_t form, int32_t kind) {
    put<uint32_t>(p, target);
    put<uint64_t>(p, qid);
    put<int32_t>(p, unit);
    put<int32_t>(p, input);
    put<int32_t>(p, form);
    put<int32_t>(p, kind);
    rpc_send_trans_ctx(p, node);
}

}  // namespace

// Sends the vocabulary by name, not by content. A name length of 0 stands for no vocabulary, and
// the name travels without its terminating zero.
void rpc_send_isrc_text(RpcPipe* p, const IsrcText& text) {
    const char* voc = text.voc ? text.voc->name : nullptr;
    int32_t voc_len = voc ? (int32_t)strlen(voc) : 0;
    if (voc_len > VOC_NAME_MAX) lm_raise(3, ERR_DATA_FORMAT);
    put<int32_t>(p, text.word_len);
    put<int32_t>(p, voc_len);
    if (voc_len) rpc_send(p, voc, voc_len);
    put<uint8_t>(p, text.lob ? 1 : 0);
}

IsrcText rpc_read_isrc_text(RpcPipe* p) {
    IsrcText text;
    text.word_len = get<int32_t>(p);
    int32_t nl = get<int32_t>(p);
    bad(nl >= 0 && nl <= VOC_NAME_MAX);
    // One byte longer than the limit and zeroed, so even a name of 128 bytes ends in a zero.
    char name[VOC_NAME_MAX + 1] = {};
    if (nl) rpc_read(p, name, nl);
    uint8_t lob = get<uint8_t>(p);
    // With a name, the name itself must be acceptable; without one, words are cut by length and
    // that must be at least 1.
    bad(lob <= 1 && (nl ? voc_name_ok(name) : text.word_len >= 1));
    text.lob = lob == 1;
    if (nl) {
        // This node's copy of the index's vocabulary.
        text.voc = load_vocable_table_of(name);
        if (!text.voc) lm_raise0();
    }
    return text;
}

int32_t rpc_cre_isrc_scan_ej(uint16_t node, uint32_t target, uint64_t qid, int32_t unit, int32_t input, int32_t n,
                             const int32_t* cols, const int32_t* col_types, const uint16_t* key_types,
                             const XVector<Tablet>& tabs, int32_t first, int32_t count, int32_t kind,
                             const IsrcText& text) {
    // Tested before the call is opened, so bad arguments raise here without a half-written request
    // on the pipe.
    if (n < 1 || n > KEY_MAX || first < 0 || count < 0 || first + count > tabs.count || kind < ISRC_BTREE ||
        kind > ISRC_FULLTEXT || (kind == ISRC_FULLTEXT && n != 1))
        lm_raise(3, ERR_DATA_FORMAT);
    // rpc_send_isrc_text makes the same test, but by then the head has been written; testing here
    // raises before the call begins.
    if (kind == ISRC_FULLTEXT && text.voc && strlen(text.voc->name) > VOC_NAME_MAX) lm_raise(3, ERR_DATA_FORMAT);
    return ej_pipe_call(
        node, RPC_CRE_ISRC_SCAN_EJ,
        [&](RpcPipe* p) {
            put_isrc_head(p, node, target, qid, unit, input, 1, kind);
            put<int32_t>(p, n);
            for (int32_t j = 0; j < n; j++) {
                put<int32_t>(p, cols[j]);
                put<int32_t>(p, col_types[j]);
                put<uint16_t>(p, key_types[j]);
            }
            if (kind == ISRC_FULLTEXT) rpc_send_isrc_text(p, text);
            put<int32_t>(p, count);
            // Only store numbers travel, and the receiver looks them up on its own node, so the
            // range must lie within one node's run.
            for (int32_t i = 0; i < count; i++) put<uint32_t>(p, tabs[first + i].store);
        },
        4);
}

int32_t rpc_cre_isrc_file_ej(uint16_t node, uint32_t target, uint64_t qid, int32_t unit, int32_t input, int32_t n,
                             const uint16_t* key_types, uint64_t handle, int32_t kind) {
    if (n < 1 || n > KEY_MAX || kind < ISRC_BTREE || kind > ISRC_FULLTEXT || (kind == ISRC_FULLTEXT && n != 1))
        lm_raise(3, ERR_DATA_FORMAT);
    return ej_pipe_call(
        node, RPC_CRE_ISRC_SCAN_EJ,
        [&](RpcPipe* p) {
            // Form 2 goes out under the same operation as the store scan, and the handler branches
            // on this number.
            put_isrc_head(p, node, target, qid, unit, input, 2, kind);
            put<int32_t>(p, n);
            // The key types go as one block here, while the scan form interleaves them with the
            // columns; the handler reads each form accordingly.
            rpc_send(p, key_types, 2 * n);
            put<uint64_t>(p, handle);
        },
        4);
}

void init_ibuild_ej_ops() {
    init_ibuild_prep_ops();
    set_rpc_op(RPC_CRE_ISRC_SCAN_EJ, _rpc_cre_isrc_scan_ej);
    init_ibuild_sched_msgs();
}
