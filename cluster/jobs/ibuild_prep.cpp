// The preparation of a global-partition index build (ibuild_prep.h): the
// simple index on the pipe, the registry of prepared files and pipe op 53.
#include "cluster/jobs/ibuild_prep.h"
#include "cluster/jobs/ej_wire.h"
#include "cluster/jobs/ibuild_ej.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/partition.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/scan.h"
#include "storage/block.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/index/let_form.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/tablet.h"
#include "storage/vfile.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    COL_MAX = 32768,
    KEY_MAX = 64,
    PKEY_MAX = 32,
    PARTI_MAX = 1 << 20,
    BATCH_MAX = 256,
    STORE_MAX = 1 << 20,
    REG_MAX = 4096,
    KEYDEF_LEN = 56,
    REF_MAX = 7,
};

using ej_wire::get;
using ej_wire::put;
using ej_wire::bad;

bool node_alive(uint16_t node) {
    if (node && node == (uint16_t)my_node_id) return true;
    if (!node || node > max_node_num || !clu_nodes) return false;
    const CluNode& c = clu_nodes[node - 1];
    return c.node_id == node && c.state == NODE_ALIVE;
}

// ---- the simple index -------------------------------------------------------------

void send_group(RpcPipe* p, int32_t type, int32_t kn, const int32_t* keys, int32_t num, Key** vals) {
    put<int32_t>(p, type);
    put<int32_t>(p, kn);
    for (int32_t i = 0; i < kn; i++) put<int32_t>(p, keys[i]);
    put<int32_t>(p, num);
    if (type == 3) return;
    // A range or list group routes by its bounds: they must be loaded.
    if (num > 0 && !vals) lm_raise(3, ERR_NO_SUPPORT);
    for (int32_t i = 0; i < num; i++) {
        if (!vals[i]) lm_raise(3, ERR_NO_SUPPORT);
        rpc_send_key(p, vals[i]);
    }
}

// One partition group read and checked: type (1 to 3; 0 allowed for a
// sub-partition group, which then carries nothing more), key columns
// within the table's, a count within PARTI_MAX, the bounds of a range or
// list group.
void read_group(RpcPipe* p, int32_t cols, bool sub, int32_t& type, int32_t& kn, int32_t*& keys, int32_t& num,
                Key**& vals) {
    MemCtx* m = curr_mem();
    type = get<int32_t>(p);
    bad(type >= (sub ? 0 : 1) && type <= 3);
    if (type == 0) {
        kn = 0;
        num = 1;
        return;
    }
    kn = get<int32_t>(p);
    bad(kn >= 1 && kn <= PKEY_MAX);
    keys = (int32_t*)mc_alloc0(m, (uint32_t)(4 * kn));
    for (int32_t i = 0; i < kn; i++) {
        keys[i] = get<int32_t>(p);
        bad(keys[i] >= 0 && keys[i] < cols);
    }
    num = get<int32_t>(p);
    bad(num >= 1 && num <= PARTI_MAX);
    if (type == 3) return;
    // The bounds are read before their array is sized: memory follows the
    // bytes received.
    std::vector<Key*> got;
    for (int32_t i = 0; i < num; i++) got.push_back(rpc_read_key(p, PKEY_MAX));
    vals = (Key**)mc_alloc0(m, (uint32_t)(sizeof(Key*) * got.size()));
    memcpy(vals, got.data(), sizeof(Key*) * got.size());
}

}  // namespace

void rpc_send_simple_index(RpcPipe* p, Index* ix, Table* t) {
    if (!t) t = ix->table;
    if (!t || t->field_num < 1 || t->field_num > COL_MAX || ix->key_num < 1 || ix->key_num > KEY_MAX ||
        ix->parti.parti_type < 1 || ix->parti.parti_type > 3)
        lm_raise(3, ERR_NO_SUPPORT);
    put<int32_t>(p, t->field_num);
    for (int32_t i = 0; i < t->field_num; i++)
        put<int32_t>(p, t->fields[i].type ? (int32_t)t->fields[i].type->type_id : 0);
    put<int32_t>(p, ix->key_num);
    rpc_send(p, ix->key_types, 2 * ix->key_num);
    for (int32_t j = 0; j < ix->key_num; j++) {
        const IndexKeyPart& k = ix->keys[j];
        // The record as the receiver reads it; where the sender's addresses
        // stood it holds zeros: no address leaves this node.
        uint8_t rec[KEYDEF_LEN] = {};
        memcpy(rec, &k.col_no, 4);
        memcpy(rec + 4, &k.type_id, 4);
        rec[34] = k.desc ? 1 : 0;
        int8_t refs = (int8_t)(k.ref_num > REF_MAX ? REF_MAX : k.ref_num);
        rec[35] = (uint8_t)refs;
        memcpy(rec + 36, k.ref_cols, 2 * (size_t)refs);
        rpc_send(p, rec, KEYDEF_LEN);
        rpc_send_eval(nullptr, p, k.eval, false);
    }
    const PartiGroup& g = ix->parti;
    send_group(p, g.parti_type, g.parti_key_num, g.parti_keys, g.parti_num, g.parti_vals);
    if (g.subparti_type == 0) {
        put<int32_t>(p, 0);
        return;
    }
    send_group(p, g.subparti_type, g.subparti_key_num, g.subparti_keys, g.subparti_num, g.subparti_vals);
}

Index* rpc_read_simple_index(RpcPipe* p) {
    MemCtx* m = curr_mem();
    int32_t cols = get<int32_t>(p);
    bad(cols >= 1 && cols <= COL_MAX);
    Table* t = (Table*)mc_alloc0(m, sizeof(Table));
    t->field_num = cols;
    t->fields = (Field*)mc_alloc0(m, (uint32_t)(sizeof(Field) * (size_t)cols));
    for (int32_t i = 0; i < cols; i++) {
        int32_t ty = get<int32_t>(p);
        // The built-in types by number; any other gives no type.
        t->fields[i].type = ty >= 2 && ty <= 79 ? get_sys_type(ty) : nullptr;
    }
    int32_t k = get<int32_t>(p);
    bad(k >= 1 && k <= KEY_MAX);
    Index* ix = (Index*)mc_alloc0(m, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(k - 1)));
    ix->mem = m;
    ix->table = t;
    ix->key_num = k;
    ix->key_types = (uint16_t*)mc_alloc0(m, (uint32_t)(2 * k));
    rpc_read(p, ix->key_types, 2 * k);
    for (int32_t j = 0; j < k; j++) {
        uint8_t rec[KEYDEF_LEN];
        rpc_read(p, rec, KEYDEF_LEN);
        IndexKeyPart& kp = ix->keys[j];
        memcpy(&kp.col_no, rec, 4);
        memcpy(&kp.type_id, rec + 4, 4);
        int8_t refs = (int8_t)rec[35];
        bad(kp.col_no >= 0 && kp.col_no < cols && rec[34] <= 1 && refs >= 0 && refs <= REF_MAX);
        kp.desc = rec[34];
        kp.ref_num = (uint8_t)refs;
        memcpy(kp.ref_cols, rec + 36, 2 * (size_t)refs);
        for (int r = 0; r < refs; r++) bad(kp.ref_cols[r] >= 0 && kp.ref_cols[r] < cols);
        kp.eval = rpc_read_eval(p);
    }
    PartiGroup& g = ix->parti;
    read_group(p, cols, false, g.parti_type, g.parti_key_num, g.parti_keys, g.parti_num, g.parti_vals);
    read_group(p, cols, true, g.subparti_type, g.subparti_key_num, g.subparti_keys, g.subparti_num,
               g.subparti_vals);
    bad((int64_t)g.parti_num * g.subparti_num <= PARTI_MAX);
    return ix;
}

// ---- the registry of prepared files ---------------------------------------------

namespace {

enum { RUN_MAX = 1024, DONE_MAX = 256 };

struct PrepEntry {
    VFile* file;
    uint64_t group;
    uint32_t gen;
    int32_t keys;
    int32_t kind;
    uint16_t owner;
    bool used;
};

// A preparation running on this node: the thread that runs it and whether
// a final release (or its owner's death) stopped it.
struct PrepRun {
    Thd* thd;
    uint64_t group;
    uint16_t owner;
    bool used;
    bool stopped;
};

// Every entry, run and ended group changes under prep_mu; a run's thread
// reads its stopped flag without it.
pthread_mutex_t prep_mu = PTHREAD_MUTEX_INITIALIZER;
PrepEntry prep_tab[REG_MAX];
int32_t prep_held;
PrepRun prep_runs[RUN_MAX];
// The groups a final release ended, the last DONE_MAX of them: a
// preparation request that arrives after its release (it waited for a
// thread, or its message came late) is refused.
struct DoneGroup {
    uint64_t group;
    uint16_t owner;
};
DoneGroup prep_done[DONE_MAX];
uint32_t prep_done_next;

// Stops run r (under prep_mu): its loops see the interrupt word of a kill,
// which the scans and the sort test too.
void stop_run(PrepRun& r) {
    if (r.stopped) return;
    __atomic_store_n(&r.stopped, true, __ATOMIC_SEQ_CST);
    int32_t none = 0;
    __atomic_compare_exchange_n(&r.thd->intr_code, &none, (int32_t)INTR_ABORT, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
}

bool group_done(uint16_t owner, uint64_t group) {
    for (const DoneGroup& d : prep_done)
        if (d.group == group && d.owner == owner) return true;
    return false;
}

std::vector<VFile*> drop_locked(uint16_t owner, uint64_t group) {
    std::vector<VFile*> gone;
    for (PrepEntry& e : prep_tab) {
        if (!e.used || e.owner != owner || (group && e.group != group)) continue;
        gone.push_back(e.file);
        e.file = nullptr;
        e.used = false;
        prep_held--;
    }
    return gone;
}

// The preparation of owner's group on this thread, registered for its
// whole run: refused (the statement's cancel, 19001) when its group has
// ended or its owner is gone.
struct RunGuard {
    PrepRun* run = nullptr;
    RunGuard(uint16_t owner, uint64_t group) {
        Thd* t = curr_thd();
        pthread_mutex_lock(&prep_mu);
        bool refused = !t || group_done(owner, group) || !node_alive(owner);
        for (int32_t i = 0; i < RUN_MAX && !refused && !run; i++)
            if (!prep_runs[i].used) {
                run = &prep_runs[i];
                *run = PrepRun{t, group, owner, true, false};
            }
        pthread_mutex_unlock(&prep_mu);
        if (refused) lm_raise(3, ERR_ABORT);
        if (!run) lm_raise(3, ERR_NO_SUPPORT);
    }
    ~RunGuard() {
        pthread_mutex_lock(&prep_mu);
        // An interrupt this run's stop set and no loop took is not the
        // thread's next task's.
        if (run->stopped) {
            int32_t mine = INTR_ABORT;
            __atomic_compare_exchange_n(&run->thd->intr_code, &mine, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        }
        run->used = false;
        pthread_mutex_unlock(&prep_mu);
    }
    // The loops' test: a stop, or the interrupt word of a kill.
    void check() const {
        if (__atomic_load_n(&run->stopped, __ATOMIC_SEQ_CST) ||
            __atomic_load_n(&run->thd->intr_code, __ATOMIC_SEQ_CST) == INTR_ABORT)
            lm_raise(3, ERR_ABORT);
    }
    // Registers a file of this run, unless the run was stopped: the file
    // is then deleted and the run ends (under prep_mu, so that a release
    // either finds the file or has stopped the run first).
    uint64_t keep(VFile* f, int32_t keys, int32_t kind);
};

uint64_t put_locked(VFile* f, uint16_t owner, uint64_t group, int32_t keys, int32_t kind) {
    for (uint32_t i = 0; i < REG_MAX; i++) {
        PrepEntry& e = prep_tab[i];
        if (e.used) continue;
        uint32_t g = ++e.gen;
        if (!g) g = ++e.gen;
        e = PrepEntry{f, group, g, keys, kind, owner, true};
        prep_held++;
        return (uint64_t)(uint16_t)my_node_id << 48 | (uint64_t)i << 32 | g;
    }
    return 0;
}

uint64_t RunGuard::keep(VFile* f, int32_t keys, int32_t kind) {
    pthread_mutex_lock(&prep_mu);
    bool stopped = run->stopped;
    uint64_t h = stopped ? 0 : put_locked(f, run->owner, run->group, keys, kind);
    pthread_mutex_unlock(&prep_mu);
    if (!h) {
        delete_vfile(f);
        lm_raise(3, stopped ? ERR_ABORT : ERR_NO_SUPPORT);
    }
    return h;
}

}  // namespace

uint64_t prep_file_put(VFile* f, uint16_t owner, uint64_t group, int32_t keys, int32_t kind) {
    pthread_mutex_lock(&prep_mu);
    uint64_t h = put_locked(f, owner, group, keys, kind);
    pthread_mutex_unlock(&prep_mu);
    if (!h) lm_raise(3, ERR_NO_SUPPORT);
    return h;
}

VFile* prep_file_take(uint64_t h, int32_t keys, int32_t kind) {
    uint32_t i = (uint32_t)(h >> 32) & 0xFFFF, g = (uint32_t)h;
    VFile* f = nullptr;
    pthread_mutex_lock(&prep_mu);
    if ((uint16_t)(h >> 48) == (uint16_t)my_node_id && i < REG_MAX && g) {
        PrepEntry& e = prep_tab[i];
        if (e.used && e.gen == g && e.keys == keys && e.kind == kind) {
            f = e.file;
            e.file = nullptr;
            e.used = false;
            prep_held--;
        }
    }
    pthread_mutex_unlock(&prep_mu);
    bad(f != nullptr);
    return f;
}

int32_t prep_files_drop(uint16_t owner, uint64_t group) {
    pthread_mutex_lock(&prep_mu);
    std::vector<VFile*> gone = drop_locked(owner, group);
    pthread_mutex_unlock(&prep_mu);
    for (VFile* f : gone) delete_vfile(f);
    return (int32_t)gone.size();
}

namespace {

// A final release: the group ends here; its running preparations stop and
// its files go.
int32_t end_group(uint16_t owner, uint64_t group) {
    pthread_mutex_lock(&prep_mu);
    if (group && !group_done(owner, group)) {
        prep_done[prep_done_next % DONE_MAX] = DoneGroup{group, owner};
        prep_done_next++;
    }
    for (PrepRun& r : prep_runs)
        if (r.used && r.owner == owner && (!group || r.group == group)) stop_run(r);
    std::vector<VFile*> gone = drop_locked(owner, group);
    pthread_mutex_unlock(&prep_mu);
    for (VFile* f : gone) delete_vfile(f);
    return (int32_t)gone.size();
}

}  // namespace

int32_t prep_files_held() {
    pthread_mutex_lock(&prep_mu);
    int32_t n = prep_held;
    pthread_mutex_unlock(&prep_mu);
    return n;
}

void ibuild_on_node_dead(uint16_t node) {
    if (node && node != (uint16_t)my_node_id) end_group(node, 0);
}

// ---- op 53 -----------------------------------------------------------------------------

namespace {

// The key order of a partition's sort: leaf rows compared by key, copied
// first into two aligned buffers (the sort's records are not aligned).
struct PrepOrder {
    const uint16_t* kt;
    int n;
    char* a;
    char* b;
    int32_t kind;
};
thread_local PrepOrder* tl_prep;

// The order each kind's build merges its streams in.
int cmp_prep(const void* x, int xl, const void* y, int yl) {
    PrepOrder* o = tl_prep;
    memcpy(o->a, x, (size_t)xl);
    memcpy(o->b, y, (size_t)yl);
    if (o->kind == ISRC_BITMAP) return bmp_cmp_stream_rows(o->kt, o->n, o->a, o->b);
    if (o->kind == ISRC_FULLTEXT) return ft_cmp_stream_rows(o->a, o->b);
    return bt_cmp_lrows((const BtLRow*)o->a, (const BtLRow*)o->b, o->kt, o->n);
}

// Test hook of the cancel tests: while the file named by
// LM_TEST_PREP_PAUSE_FILE exists (unset in service; at most two minutes),
// each asked partition's preparation waits before it reads the stores,
// announced on standard output; the wait tests the interrupt word as the
// loops do, and says so when it is stopped.
void pause_for_test(const RunGuard& run) {
    const char* f = getenv("LM_TEST_PREP_PAUSE_FILE");
    if (!f || !*f || access(f, F_OK) != 0) return;
    printf("index preparation paused\r\n");
    fflush(stdout);
    try {
        for (int waited = 0; waited < 120000 && access(f, F_OK) == 0; waited += 10) {
            run.check();
            usleep(10 * 1000);
        }
    } catch (LMEx&) {
        printf("index preparation stopped\r\n");
        fflush(stdout);
        throw;
    }
}

// Every row of the kind a table row gives, handed to fn with its length:
// the B-tree or bitmap leaf row of the k key values and the row position
// (a bitmap index leaves out a row whose first key is NULL), or the
// one-item word row of each distinct word of the text with its
// occurrences (a word no row can carry left out, as the insert does).
template <class F>
void kind_rows(int32_t kind, const IsrcText& text, int32_t k, LMVar* cells, MemCtx* m, F fn) {
    long long pos = (long long)cells[k].value.i8;
    if (kind == ISRC_FULLTEXT) {
        Word* words = ft_words_of_text(&cells[0], text.lob, text.voc, text.word_len);
        void* row = nullptr;
        try {
            for (Word* w = words; w; w = w->next) {
                if (w->len < 1 || w->len > FT_WORD_MAX) continue;
                row = make_ft_irow(w->text, w->len, pos, w->occurs);
                fn(row, ftl_len(row));
                mc_free(row);
                row = nullptr;
            }
        } catch (...) {
            if (row) mc_free(row);
            free_words(words);
            throw;
        }
        free_words(words);
        return;
    }
    const char* data[KEY_MAX];
    int lens[KEY_MAX];
    for (int32_t j = 0; j < k; j++) {
        const LMVar* v = &cells[j];
        data[j] = var_is_null(v) ? nullptr : var_data(v);
        lens[j] = var_is_null(v) ? 0 : (int)v->len;
    }
    bool bitmap = kind == ISRC_BITMAP;
    if (bitmap && !data[0]) return;
    void* row = let_lay_out(bitmap ? bmp_form : bt_form, bitmap ? 1024 : def_index_row_length, k, data, lens, pos, m);
    int16_t l;
    memcpy(&l, (char*)row + (bitmap ? 16 : 8), 2);
    try {
        fn(row, l < 0 ? -l : l);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
}

void share_cell(LMVar* dst, const LMVar* src) {
    *dst = *src;
    dst->buf = nullptr;
    dst->buf_size = 0;
    dst->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}

// One file of the sorted rows of s: each row as u16 length and its bytes;
// the file detached from the thread, so that it outlives the request.
VFile* write_sorted(Sort* s) {
    VFile* f = create_vfile(false);
    try {
        sort_begin(s);
        int len = 0;
        while (char* d = sort_next_data(s, &len)) {
            uint16_t l = (uint16_t)len;
            vf_write(f, &l, 2);
            vf_write(f, d, len);
        }
        vf_release_buff(f);
    } catch (...) {
        delete_vfile(f);
        throw;
    }
    if (f->next) xlist_remove((XList*)f);
    return f;
}

void prepare(RpcPipe* p, uint16_t owner, uint64_t group) {
    Thd* thd = curr_thd();
    thd->work_area_size = 0;
    RunGuard run(owner, group);
    PipeTransBind bind(p);
    rpc_read_charset(p);
    int32_t kind = get<int32_t>(p);
    bad(kind >= ISRC_BTREE && kind <= ISRC_FULLTEXT);
    IsrcText text;
    if (kind == ISRC_FULLTEXT) text = rpc_read_isrc_text(p);
    int32_t k = get<int32_t>(p), e = get<int32_t>(p);
    bad(k >= 1 && k <= KEY_MAX && e >= 0 && e <= KEY_MAX && (kind != ISRC_FULLTEXT || k == 1));
    int32_t extra[KEY_MAX];
    for (int32_t i = 0; i < e; i++) extra[i] = get<int32_t>(p);
    MemCtx* m = curr_mem();
    // The K key expressions, the row position, then the extra columns'
    // values: every one present, the row position a BIGINT.
    Eval** tg = (Eval**)mc_alloc0(m, (uint32_t)(sizeof(Eval*) * (size_t)(1 + k + e)));
    for (int32_t i = 0; i < k + 1 + e; i++) {
        tg[i] = rpc_read_eval(p);
        bad(tg[i] != nullptr);
    }
    bad(tg[k]->type == TYPE_I8);
    Index* ix = rpc_read_simple_index(p);
    bad(ix->key_num == k);
    for (int32_t i = 0; i < e; i++) bad(extra[i] >= 0 && extra[i] < ix->table->field_num);
    int32_t first = get<int32_t>(p), count = get<int32_t>(p);
    int32_t subs = ix->parti.subparti_type ? ix->parti.subparti_num : 1;
    int64_t total = (int64_t)ix->parti.parti_num * subs;
    bad(first >= 0 && count >= 1 && count <= BATCH_MAX && first + (int64_t)count <= total);
    int32_t sn = get<int32_t>(p);
    bad(sn >= 0 && sn <= STORE_MAX);
    XVector<uint32_t> stores;
    for (int32_t i = 0; i < sn; i++) stores.add(get<uint32_t>(p));
    // Where each value goes in the routing record: a key of a plain column
    // at its column, an extra column at its number (-1: nowhere).
    int32_t at[2 * KEY_MAX + 1];
    for (int32_t j = 0; j < k; j++) at[j] = ix->keys[j].eval ? -1 : ix->keys[j].col_no;
    at[k] = -1;
    for (int32_t i = 0; i < e; i++) at[k + 1 + i] = extra[i];

    Record* rec = make_record(m, ix->table->field_num);
    PrepOrder order{ix->key_types, k, (char*)mc_alloc(m, (uint32_t)g_blk_size + 64),
                    (char*)mc_alloc(m, (uint32_t)g_blk_size + 64), kind};
    PrepOrder* saved = tl_prep;
    tl_prep = &order;
    std::vector<uint64_t> handles;
    Sort* s = nullptr;
    int64_t seen = 0;
    try {
        // One sort alive at a time: every asked partition reads the stores
        // once.
        for (int32_t z = first; z < first + count; z++) {
            s = create_sort(m, SORT_DATA, false);
            auto* ci = (CmpItem*)mc_alloc0(m, sizeof(CmpItem));
            ci->direction = 1;
            ci->compare = cmp_prep;
            s->keys = ci;
            s->own_keys = true;
            pause_for_test(run);
            for (int32_t i = 0; i < stores.count; i++) {
                run.check();
                // A store gone since the builder listed it has no rows here.
                if (!get_store(stores[i])) continue;
                store_visible_rows(stores[i], tg, 1 + k + e, [&](LMVar* cells) {
                    if (++seen % 256 == 0) run.check();
                    memset(rec_cells(rec), 0, sizeof(LMVar) * (size_t)rec->col_num);
                    for (int32_t c = 0; c < k + 1 + e; c++)
                        if (at[c] >= 0) share_cell(&rec_cells(rec)[at[c]], &cells[c]);
                    // A row no partition takes is refused, as the index
                    // insert refuses it: the index would lack a row.
                    int pz = get_parti_no(ix, rec);
                    if (pz < 0) lm_raise(3, ERR_NO_PARTI);
                    if (ix->parti.subparti_type) {
                        int sz = get_subparti_no(ix, rec);
                        if (sz < 0) lm_raise(3, ERR_NO_SUBPARTI);
                        pz = pz * subs + sz;
                    }
                    if (pz != z) return;
                    kind_rows(kind, text, k, cells, m, [&](void* row, int len) {
                        // No row is longer than a block; the order's
                        // buffers hold one.
                        if (len > g_blk_size || len > SORT_MAX_REC) lm_raise(3, ERR_IDX_DATA, def_index_row_length);
                        sort_add_data(s, (uint16_t)len, (char*)row);
                    });
                });
            }
            run.check();
            do_sort(s);
            run.check();
            handles.push_back(run.keep(write_sorted(s), k, kind));
            delete_sort(s);
            s = nullptr;
        }
        for (uint64_t h : handles) put<uint64_t>(p, h);
    } catch (...) {
        // Nothing this request made outlives its failure.
        if (s) delete_sort(s);
        for (uint64_t h : handles) {
            try {
                delete_vfile(prep_file_take(h, k, kind));
            } catch (LMEx&) {
            }
        }
        memset(rec_cells(rec), 0, sizeof(LMVar) * (size_t)rec->col_num);
        tl_prep = saved;
        throw;
    }
    memset(rec_cells(rec), 0, sizeof(LMVar) * (size_t)rec->col_num);
    tl_prep = saved;
}

void _rpc_prepare_idx_data(RpcPipe* p) {
    int32_t form = get<int32_t>(p);
    bad(form == 1 || form == 2);
    uint64_t group = get<uint64_t>(p);
    uint16_t owner = rpc_peer(p);
    bad(group != 0 && node_alive(owner));
    if (form == 2) {
        uint8_t final = get<uint8_t>(p);
        bad(final <= 1);
        int32_t n = final ? end_group(owner, group) : prep_files_drop(owner, group);
        printf("prepared index files dropped: %d, held: %d\r\n", n, prep_files_held());
        fflush(stdout);
        return;
    }
    Thd* thd = curr_thd();
    CharSet* cs = thd ? thd->charset : nullptr;
    try {
        prepare(p, owner, group);
    } catch (...) {
        if (thd) thd->charset = cs;
        throw;
    }
    if (thd) thd->charset = cs;
}

}  // namespace

RpcPipe* rpc_prepare_idx_data(uint16_t node, uint64_t group, Index* ix, Table* t, int32_t first, int32_t count,
                              const XVector<Tablet>& tabs, int32_t start, int32_t n) {
    if (start < 0 || n < 0 || start + n > tabs.count || count < 1 || count > BATCH_MAX || !group)
        lm_raise(3, ERR_DATA_FORMAT);
    int32_t k = ix->key_num, e = 0;
    if (k < 1 || k > KEY_MAX) lm_raise(3, ERR_NO_SUPPORT);
    SlotCols c = slot_cols(ix, t);
    // The partition key columns no plain key column holds.
    int32_t extra[KEY_MAX];
    auto add = [&](int32_t c) {
        for (int32_t j = 0; j < k; j++)
            if (!ix->keys[j].eval && ix->keys[j].col_no == c) return;
        for (int32_t i = 0; i < e; i++)
            if (extra[i] == c) return;
        if (e >= KEY_MAX || c < 0 || c >= t->field_num) lm_raise(3, ERR_NO_SUPPORT);
        extra[e++] = c;
    };
    const PartiGroup& g = ix->parti;
    for (int32_t i = 0; i < g.parti_key_num; i++) add(g.parti_keys[i]);
    for (int32_t i = 0; g.subparti_type && i < g.subparti_key_num; i++) add(g.subparti_keys[i]);
    // The expressions: each key's (a plain column's value), the row
    // position, each extra column's value.
    MemCtx* m = curr_mem();
    auto col_val = [&](int32_t c) {
        if (c < 0 || c >= t->field_num) lm_raise(3, ERR_NO_SUPPORT);
        return make_field_val_col(m, c, t->fields[c].type ? t->fields[c].type->type_id : TYPE_NONE);
    };
    std::vector<Eval*> ex;
    for (int32_t j = 0; j < k; j++) ex.push_back(ix->keys[j].eval ? ix->keys[j].eval : col_val(ix->keys[j].col_no));
    ex.push_back(make_field_val_col(m, PSEUDO_ROWPOS, TYPE_I8));
    for (int32_t i = 0; i < e; i++) ex.push_back(col_val(extra[i]));
    RpcPipe* p = rpc_begin(node, RPC_PREPARE_IDX_DATA);
    try {
        put<int32_t>(p, 1);
        put<uint64_t>(p, group);
        rpc_send_trans_ctx(p, node);
        rpc_send_charset(p);
        put<int32_t>(p, c.kind);
        if (c.kind == ISRC_FULLTEXT) rpc_send_isrc_text(p, c.text);
        put<int32_t>(p, k);
        put<int32_t>(p, e);
        for (int32_t i = 0; i < e; i++) put<int32_t>(p, extra[i]);
        for (Eval* x : ex) rpc_send_eval(nullptr, p, x, true);
        rpc_send_simple_index(p, ix, t);
        put<int32_t>(p, first);
        put<int32_t>(p, count);
        put<int32_t>(p, n);
        for (int32_t i = 0; i < n; i++) put<uint32_t>(p, tabs[start + i].store);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return p;
}

void rpc_release_idx_data(uint16_t node, uint64_t group, bool final) {
    if (!node_alive(node)) return;
    pipe_call(node, RPC_PREPARE_IDX_DATA, [&](RpcPipe* p) {
        put<int32_t>(p, 2);
        put<uint64_t>(p, group);
        put<uint8_t>(p, final ? 1 : 0);
        rpc_flush(p);
    });
}

void init_ibuild_prep_ops() { set_rpc_op(RPC_PREPARE_IDX_DATA, _rpc_prepare_idx_data); }
