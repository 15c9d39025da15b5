// Index entries picked where a table's stores live, and the preloading of
// store blocks: pipe operations 34, 35 and 62 (pipe_pick.h gives the
// streams).
//
// The picking handlers read their stores through the index-source scan
// (the build's visibility) under the caller's transaction, sort every
// entry before they send the first one (no block is held while the reply
// waits for credit) and free the sort, the scan and the vocabulary's words
// on every path. The preload request is answered before any block is read:
// up to four tasks of task kind 21 read the blocks.
#include "cluster/pipe/pipe_pick.h"

#include <cstring>
#include <new>
#include <vector>

#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/isrc_scan.h"
#include "sql/exec/scan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/ext.h"
#include "storage/index/ftidx.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_report.h"
#include "storage/tablet.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"

namespace {

enum {
    KEY_MAX = 64,          // key columns of one index
    STORE_MAX = 1 << 20,   // stores of one request
    VOC_NAME_MAX = 128,    // a vocabulary name
    PRELOAD_TASKS = 4,     // tasks of one preload request
    ERR_NO_STORE = 847,    // 19198
    WORD_HEAD = 4,         // a word value: u16 occurrences, u16 length
};

int32_t get_i4(RpcPipe* p) {
    int32_t v = 0;
    rpc_read(p, &v, 4);
    return v;
}
void put_i4(RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); }
void bad(bool ok) {
    if (!ok) lm_raise(3, ERR_PEXPR_BAD);
}

// Sends the stores of the run and flushes; an error aborts the pipe.
template <class F>
RpcPipe* open_pick(uint16_t node, uint16_t op, const XVector<Tablet>& tabs, int32_t first, int32_t count, F head) {
    if (first < 0 || count < 0 || count > STORE_MAX || first + count > tabs.count) lm_raise(3, ERR_DATA_FORMAT);
    RpcPipe* p = rpc_begin(node, op);
    try {
        head(p);
        put_i4(p, count);
        for (int32_t i = 0; i < count; i++) rpc_send(p, &tabs[first + i].store, 4);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

// The expressions of a picking request: k of them, none absent, then the
// filter (absent allowed).
std::vector<Eval*> read_exprs(RpcPipe* p, int32_t k, Eval*& filter) {
    std::vector<Eval*> e((size_t)k, nullptr);
    for (int32_t i = 0; i < k; i++) {
        e[(size_t)i] = rpc_read_eval(p);
        bad(e[(size_t)i] != nullptr);
    }
    filter = rpc_read_eval(p);
    return e;
}

std::vector<uint32_t> read_stores(RpcPipe* p) {
    int32_t m = get_i4(p);
    bad(m >= 0 && m <= STORE_MAX);
    std::vector<uint32_t> s((size_t)m);
    if (m) rpc_read(p, s.data(), 4 * m);
    return s;
}

// An index-source scan over the request's expressions, its own work area,
// and the sort of the entries; both freed on every path by the owner.
struct Picking {
    UISrcScan* scan = nullptr;
    char* work = nullptr;
    Sort* sort = nullptr;
    CmpItem* keys = nullptr;
    bool running = false;  // a store's scan begun and not stopped

    Picking(Eval** exprs, int32_t k, Eval* filter, int32_t nkeys) {
        Thd* t = curr_thd();
        int32_t saved = t->work_area_size;
        t->work_area_size = 0;
        try {
            scan = new (mc_alloc0(curr_mem(), sizeof(UISrcScan))) UISrcScan(exprs, k, filter);
        } catch (...) {
            t->work_area_size = saved;
            throw;
        }
        work = (char*)mc_alloc0(curr_mem(), (uint32_t)(t->work_area_size + 32));
        t->work_area_size = saved;
        scan->init(work);
        keys = (CmpItem*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * (size_t)nkeys));
        for (int32_t i = 0; i < nkeys; i++) {
            new (&keys[i]) CmpItem{};
            keys[i].next = i + 1 < nkeys ? &keys[i + 1] : nullptr;
            keys[i].column = i;
            keys[i].direction = 1;
        }
        sort = create_sort(curr_mem(), SORT_SROW, false);
        sort->keys = keys;
    }
    ~Picking() {
        if (sort) delete_sort(sort);
        if (keys) mc_free(keys);
        if (scan) {
            if (running) scan->stop(work);
            scan->clean(work);
            scan->~UISrcScan();
            mc_free(scan);
        }
        if (work) mc_free(work);
    }
    Picking(const Picking&) = delete;
    Picking& operator=(const Picking&) = delete;

    // Every row of every store through fn(cells).
    template <class F>
    void each_row(const std::vector<uint32_t>& stores, F fn) {
        for (uint32_t st : stores) {
            if (!get_store(st)) lm_raise(7, ERR_NO_STORE, (int)st);
            scan->set_store(work, (uint16_t)my_node_id, st);
            running = true;
            if (scan->begin(work))
                while (scan->next(work)) fn(scan->wk(work)->cells);
            running = false;
            scan->stop(work);
        }
    }
    // The sorted entries, then the end marker.
    void send(RpcPipe* p) {
        do_sort(sort);
        sort_begin(sort);
        while (SRow* r = sort_next_row(sort)) {
            int32_t len = srow_len(r);
            if (len <= 0 || len > 0xFFFF) lm_raise(3, ERR_REC_LEN, len, (int)MAX_ROW_LEN);
            uint16_t l = (uint16_t)len;
            rpc_send(p, &l, 2);
            rpc_send(p, r, len);
        }
        uint16_t end = 0;
        rpc_send(p, &end, 2);
    }
};

void _rpc_pick_idx_data(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    curr_thd()->work_area_size = 0;
    int32_t n = get_i4(p);
    bad(n >= 1 && n <= KEY_MAX);
    std::vector<TypeID> types((size_t)n);
    for (int32_t i = 0; i < n; i++) {
        types[(size_t)i] = (TypeID)((uint32_t)get_i4(p) & 0xFFFF7FFFu);
        TType* ty = get_type(types[(size_t)i]);
        bad(ty && ty->cmp);
    }
    Eval* filter = nullptr;
    std::vector<Eval*> exprs = read_exprs(p, n + 1, filter);
    std::vector<uint32_t> stores = read_stores(p);
    Picking pk(exprs.data(), n + 1, filter, n);
    for (int32_t i = 0; i < n; i++) {
        pk.keys[i].type = types[(size_t)i];
        pk.keys[i].compare = get_type(types[(size_t)i])->cmp;
    }
    pk.each_row(stores, [&](LMVar* cells) { sort_add_srow(pk.sort, cells, n + 1); });
    pk.send(p);
}

// Word values: the word's bytes in the word order, a prefix first.
int cmp_word_values(const void* a, int al, const void* b, int bl) {
    if (al < WORD_HEAD || bl < WORD_HEAD) return al < bl ? -1 : al > bl;
    return ft_word_cmp((const char*)a + WORD_HEAD, al - WORD_HEAD, (const char*)b + WORD_HEAD, bl - WORD_HEAD);
}

void _rpc_pick_ftidx_data(RpcPipe* p) {
    PipeTransBind bind(p);
    rpc_read_charset(p);
    curr_thd()->work_area_size = 0;
    int32_t n = get_i4(p);
    bad(n == 1);
    uint8_t lob = 0;
    rpc_read(p, &lob, 1);
    bad(lob <= 1);
    int32_t nl = get_i4(p);
    bad(nl >= 0 && nl <= VOC_NAME_MAX);
    char name[VOC_NAME_MAX + 1] = {};
    if (nl) rpc_read(p, name, nl);
    bad(!nl || voc_name_ok(name));
    int32_t word_len = get_i4(p);
    bad(nl || word_len >= 1);
    const VocableTable* voc = nullptr;
    if (nl) {
        // This node's copy of the index's vocabulary.
        voc = load_vocable_table_of(name);
        if (!voc) lm_raise0();
    }
    Eval* filter = nullptr;
    std::vector<Eval*> exprs = read_exprs(p, n + 1, filter);
    std::vector<uint32_t> stores = read_stores(p);
    Picking pk(exprs.data(), n + 1, filter, 2);
    pk.keys[0].type = TYPE_CHAR;
    pk.keys[0].compare = cmp_word_values;
    pk.keys[1].type = TYPE_I8;
    pk.keys[1].compare = get_type(TYPE_I8)->cmp;
    char* value = (char*)mc_alloc(curr_mem(), WORD_HEAD + FT_WORD_MAX + 8);
    Word* words = nullptr;
    try {
        pk.each_row(stores, [&](LMVar* cells) {
            words = ft_words_of_text(&cells[0], lob == 1, voc, word_len);
            for (Word* w = words; w; w = w->next) {
                if (w->len < 1 || w->len > FT_WORD_MAX) continue;
                uint16_t head[2] = {w->occurs, w->len};
                memcpy(value, head, WORD_HEAD);
                memcpy(value + WORD_HEAD, w->text, w->len);
                LMVar row[2];
                memset(row, 0, sizeof row);
                int32_t len = WORD_HEAD + w->len;
                if (len <= 8) {
                    memcpy(&row[0].value, value, (size_t)len);
                    row[0].len = (uint32_t)len;
                    row[0].flags = VAR_NOT_NULL;
                } else {
                    SetRef(&row[0], value, (uint32_t)len);
                }
                set_i8(&row[1], cells[1].value.i8);
                sort_add_srow(pk.sort, row, 2);
            }
            free_words(words);
            words = nullptr;
        });
    } catch (...) {
        free_words(words);
        mc_free(value);
        throw;
    }
    mc_free(value);
    pk.send(p);
}

// ---- preloading ----

void _rpc_preload_store_block(RpcPipe* p) {
    std::vector<uint32_t> stores = read_stores(p);
    int32_t m = (int32_t)stores.size();
    int32_t k = m < 1 ? 1 : m < PRELOAD_TASKS ? m : PRELOAD_TASKS;
    int32_t each = m / k;
    // Every list is made before the first task runs, so that a failure
    // here starts none.
    std::vector<uint32_t*> lists((size_t)k, nullptr);
    try {
        for (int32_t i = 0; i < k; i++) {
            int32_t from = i * each, cnt = i == k - 1 ? m - from : each;
            lists[(size_t)i] = (uint32_t*)mc_alloc0(task_mem, (uint32_t)(4 * (size_t)(cnt + 1)));
            if (cnt) memcpy(lists[(size_t)i], stores.data() + from, 4 * (size_t)cnt);
        }
    } catch (...) {
        for (uint32_t* l : lists)
            if (l) mc_free(l);
        throw;
    }
    for (uint32_t* l : lists) add_task(TASK_PRELOAD, l, 1, 0);
    put_i4(p, k);
}

}  // namespace

void preload_block(void* arg) {
    uint32_t* list = (uint32_t*)arg;
    try {
        for (uint32_t* at = list; *at; at++) {
            Store* s = get_store(*at);
            if (!s) lm_raise(7, ERR_NO_STORE, (int)*at);
            Buffer* b = lock_space_buff(s->space_id, blocks_per_chunk() * s->chunk_no + 1, LOCK_S, 0);
            if (!b) {
                if (report_store_error) report_store_error(s, 1);
                lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 1);
            }
            ((Block*)b->frame)->encryptor_id = s->encry_id;
            unlock_buff(b, 2, false);
        }
    } catch (LMEx&) {
        // Logged by the raise; the rest of this list is not preloaded.
        clear_thd_error();
    }
    mc_free(list);
}

void preload_index_stores(Index* ix, int32_t slots) {
    if (index_preload_cnt <= 0 || !ix->let_tabs) return;
    XVector<Tablet> tabs;
    try {
        for (int32_t i = 0; i < slots; i++)
            for (uint32_t g = ix->let_tabs[i].head_gsto; g; g = get_next_gstore(g, nullptr)) {
                Tablet t{0, 0};
                uint32_t split = 0;
                get_major_info(g, t.node, t.store, split);
                if (t.node) tabs.add(t);
            }
        if (tabs.count > index_preload_cnt) {
            sort_tablets(tabs);
            for (int32_t i = 0; i < tabs.count;) {
                int32_t j = i;
                while (j < tabs.count && tabs[j].node == tabs[i].node) j++;
                rpc_preload_store_block(tabs[i].node, tabs, i, j - i);
                i = j;
            }
        }
    } catch (LMEx&) {
        clear_thd_error();
    }
    tabs.clear();
}

RpcPipe* rpc_pick_idx_data(uint16_t node, int32_t n, Eval** exprs, const TypeID* types,
                           const XVector<Tablet>& tabs, int32_t first, int32_t count, Eval* filter) {
    if (n < 1 || n > KEY_MAX || !exprs || !types) lm_raise(3, ERR_DATA_FORMAT);
    return open_pick(node, OP_PICK_IDX_DATA, tabs, first, count, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        put_i4(p, n);
        for (int32_t i = 0; i < n; i++) put_i4(p, (int32_t)types[i]);
        for (int32_t i = 0; i <= n; i++) rpc_send_eval(nullptr, p, exprs[i], true);
        rpc_send_eval(nullptr, p, filter, true);
    });
}

RpcPipe* rpc_pick_ftidx_data(uint16_t node, bool lob, const char* vocable, int32_t word_len, Eval** exprs,
                             const XVector<Tablet>& tabs, int32_t first, int32_t count, Eval* filter) {
    int32_t nl = vocable ? (int32_t)strlen(vocable) : 0;
    if (!exprs || nl > VOC_NAME_MAX || (!nl && word_len < 1)) lm_raise(3, ERR_DATA_FORMAT);
    return open_pick(node, OP_PICK_FTIDX_DATA, tabs, first, count, [&](RpcPipe* p) {
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        put_i4(p, 1);
        uint8_t l = lob ? 1 : 0;
        rpc_send(p, &l, 1);
        put_i4(p, nl);
        if (nl) rpc_send(p, vocable, nl);
        put_i4(p, word_len);
        for (int32_t i = 0; i < 2; i++) rpc_send_eval(nullptr, p, exprs[i], true);
        rpc_send_eval(nullptr, p, filter, true);
    });
}

int32_t rpc_pick_next(RpcPipe* p, char* buf, int32_t cap) {
    uint16_t len = 0;
    rpc_read(p, &len, 2);
    if (len == 0) return 0;
    if (len > cap || len > MAX_ROW_LEN) lm_raise(3, ERR_PEXPR_BAD);
    rpc_read(p, buf, len);
    if (srow_len((const SRow*)buf) != len) lm_raise(3, ERR_PEXPR_BAD);
    return len;
}

int32_t rpc_preload_store_block(uint16_t node, const XVector<Tablet>& tabs, int32_t first, int32_t count) {
    RpcPipe* p = open_pick(node, OP_PRELOAD_STORE_BLOCK, tabs, first, count, [](RpcPipe*) {});
    int32_t k = 0;
    try {
        k = get_i4(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return k;
}

void init_pipe_pick() {
    set_rpc_op(OP_PICK_IDX_DATA, _rpc_pick_idx_data);
    set_rpc_op(OP_PICK_FTIDX_DATA, _rpc_pick_ftidx_data);
    set_rpc_op(OP_PRELOAD_STORE_BLOCK, _rpc_preload_store_block);
    set_task_handler(TASK_PRELOAD, preload_block);
}
