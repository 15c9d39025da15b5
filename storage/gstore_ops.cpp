// Global-store operations of a node: where the major copy of a global store
// lives (once per row operation), which copy a reader uses, record reads and
// chain walks, and every change forwarded to the active master of the
// group. On the master itself the sys_ routines run directly; elsewhere the
// remote call of the same name runs them there (a single node is the master
// of every group). Temporary global stores never leave the node.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "cluster/member.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/test_hooks.h"
#include "storage/store_int.h"
#include "storage/store_remote.h"
#include "cluster/rpc.h"
#include "transaction/gts.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

bool is_active_master_of(int32_t group) { return grp_active_master(group) == my_node_id; }

static int32_t master_of(uint32_t n) { return grp_active_master(gsto_group(n, master_grp_num)); }

// After a call to the group's master failed with 1125 (its node was lost):
// pause 100 ms, and on in 100 ms steps while deaths are being handled, then
// say whether asking the group's active master again can help. It cannot
// when that master is not alive once no death is handled (nobody took
// over), nor after LOST_MASTER_RETRIES retries: a live master that keeps
// answering 1125 is not asked for ever. The caller then raises the 1125.
// A program without the cluster layer (deading_num absent) has no deaths to
// wait for.
enum { LOST_MASTER_RETRIES = 50 };
static bool wait_node_deaths(int32_t group, int32_t& retries) {
    if (++retries > LOST_MASTER_RETRIES) return false;
    do usleep(100000);
    while (&deading_num && __atomic_load_n(&deading_num, __ATOMIC_ACQUIRE) > 0);
    int32_t m = grp_active_master(group);
    return m == my_node_id || node_alive(m);
}

static bool is_tmp(uint32_t n) { return n >= TMP_STORE_BASE; }

void get_major_info(uint32_t n, uint16_t& node, uint32_t& store, uint32_t& split) {
    if (is_tmp(n)) {
        GStore* t = get_tmp_gstore(n);
        node = t ? t->node_ids[0] : 0;
        store = t ? t->store_nos[0] : 0;
        split = t ? (uint32_t)gs_split_num(*t) : 0;
        return;
    }
    for (int32_t retries = 0;; retries++) {
        uint8_t num = 0, states = 0;
        uint16_t nodes[3] = {0, 0, 0};
        uint32_t stores[3] = {0, 0, 0};
        uint32_t sp = 0;
        cache_pick_copy_info(n, num, states, nodes, stores, sp);
        split = sp;
        node = 0;
        if (num) {
            for (int i = 0; i < 3; i++)
                if (((states >> (2 * i)) & 3) == COPY_MAJOR) {
                    node = nodes[i];
                    store = stores[i];
                    break;
                }
            if (node && node_alive(node)) return;
        }
        if (retries > major_retry_num) lm_raise(3, ERR_NO_MAJOR);
        usleep(50000);
        reget_gstore(n);
    }
}

namespace {
// Whether the running transaction has a part on node: a proxy there, made
// by its first remote change or call, or its root there when it is itself
// a proxy.
bool trans_has_part_on(uint16_t node) {
    TransCtl* c = curr_trans();
    if (!c || !c->active) return false;
    if (c->is_proxy && c->r_nid == node) return true;
    if (!c->rstubs) return false;
    bool found = false;
    pthread_mutex_lock(trans_op_mutex(c));
    for (RStub* s = (RStub*)c->rstubs; s && !found; s = s->next) found = s->node == node;
    pthread_mutex_unlock(trans_op_mutex(c));
    return found;
}
}  // namespace

namespace {
thread_local int32_t major_reads = 0;
}  // namespace

MajorReads::MajorReads() { major_reads++; }
MajorReads::~MajorReads() { major_reads--; }

bool copy_readable(int32_t mode) {
    if (major_reads > 0) return false;
    // A node that may have missed changes reads the major copies (harmless
    // without the cluster layer: no other node's changes to miss).
    if (copies_current && !copies_current()) return false;
    return enable_read_copy2 ? (mode & 1) != 0 : mode == 3;
}

namespace {
// Whether this node's store store_no is a copy of n that a read may take
// as it stands, by the store's own state: a valid copy (major or plain),
// not an old store waiting for its delayed drop. The cached record is not
// enough: a copy whose replica change failed here marks itself invalid at
// once and still acknowledges, and the record names it invalid only once
// the master's notice of it arrives.
bool local_copy_sound(uint32_t n, uint32_t store_no) {
    Store* s = get_store(store_no);
    if (!s || s->gsto_no != n) return false;
    int st = store_state(s);
    return (st == COPY_MAJOR || st == COPY_COPY) && !(s->store_flags & STO_DELAY_DROP);
}
}  // namespace

void get_copy_info2(uint32_t n, uint16_t& node, uint32_t& store, int32_t mode) {
    if (is_tmp(n)) {
        GStore* t = get_tmp_gstore(n);
        node = t ? t->node_ids[0] : 0;
        store = t ? t->store_nos[0] : 0;
        return;
    }
    uint32_t dup = get_cache_store_no(n);
    // A dup shipped here after the statement's clock was taken is passed
    // by, as a fresh copy is below; so is one no longer sound here.
    if (dup && dup != 0xFFFFFFFFu && !image_newer_than_snapshot(dup) && local_copy_sound(n, dup)) {
        node = (uint16_t)my_node_id;
        store = dup;
        return;
    }
    uint8_t num = 0, states = 0;
    uint16_t nodes[3] = {0, 0, 0};
    uint32_t stores[3] = {0, 0, 0};
    uint32_t sp = 0;
    cache_pick_copy_info(n, num, states, nodes, stores, sp);
    node = 0;
    store = 0;
    int local = -1;
    for (int i = 0; i < 3; i++) {
        int st = (states >> (2 * i)) & 3;
        if (local < 0 && nodes[i] == my_node_id && (st == COPY_MAJOR || st == COPY_COPY)) local = i;
        if (st == COPY_MAJOR) node = nodes[i], store = stores[i];
    }
    // A local copy the record holds valid that is no valid copy in its own
    // state is not read: the major is, by the record as the master has it
    // now when the cached one names that very store the major (it moved).
    if (local >= 0 && !local_copy_sound(n, stores[local])) {
        if (nodes[local] == node) reget_gstore(n);
        uint32_t split = 0;
        get_major_info(n, node, store, split);
        return;
    }
    // The local copy, unless it is not the major and the running
    // transaction has a part on the major's node: what it changed there
    // reaches this copy only with the replica sync, and it reads its own
    // changes. A local copy shipped here whole after the running
    // statement's clock is passed by after (pick_read_copy).
    if (local >= 0 && (nodes[local] == node || !node || !trans_has_part_on(node))) {
        node = nodes[local];
        store = stores[local];
        return;
    }
    if (!node || !node_alive(node)) lm_raise(3, ERR_NO_MAJOR);
    if (mode == 3) build_gstore_dup(n);
}

namespace {
// A read's pick of global store n's local copy store on this node, passed
// to a valid copy on another live node when the local one was shipped here
// whole after the running statement's (or snapshot's) clock: its rows have
// no version that old. The copy it came from, the major while it was
// shipped, holds every commit below that clock. Unchanged otherwise.
//
// A transaction that changed rows (its root counts every row it changed,
// on any node) fails with the retryable serialisation error 372 instead,
// before anything is read: it reads its own changes where it made them,
// and no copy holds both them and its snapshot. What it changed on this
// store since the ship is here only (the other copies get it with the
// replica sync); the versions its snapshot needs are not here. Which
// stores it changed is not known, so it is never passed by: its read would
// meet the image's rows and fail with 372 anyway, partway through. A part
// on another node (rstubs) is no change: a read that asked another node
// for index entries has one.
enum { ERR_TRANS_SERIAL = 372 };

// The valid copy of n on a live node other than past that a read passes
// to (the major first, then any valid copy; a copy here only when it is
// not newer than the read too); false when there is none. A transaction
// that changed rows gets 372.
bool other_copy(uint32_t n, uint16_t past, uint16_t& node, uint32_t& store) {
    TransCtl* c = curr_trans();
    if (c && c->modify_count > 0) {
        reg_sys_trace("TRANS", "trans %ld changed rows, reads gsto %u shipped to node %d after its clock",
                      (long)c->l_tid, n, (int)past);
        lm_raise(3, ERR_TRANS_SERIAL);
    }
    uint8_t num = 0, states = 0;
    uint16_t nodes[3] = {0, 0, 0};
    uint32_t stores[3] = {0, 0, 0};
    uint32_t sp = 0;
    cache_pick_copy_info(n, num, states, nodes, stores, sp);
    for (int want : {COPY_MAJOR, COPY_COPY})
        for (int i = 0; i < 3; i++)
            if (((states >> (2 * i)) & 3) == want && nodes[i] && nodes[i] != past && node_alive(nodes[i]) &&
                (nodes[i] != (uint16_t)my_node_id || !image_newer_than_snapshot(stores[i]))) {
                node = nodes[i];
                store = stores[i];
                return true;
            }
    return false;
}

void pass_fresh_image(uint32_t n, uint16_t& node, uint32_t& store) {
    if (node != (uint16_t)my_node_id || !store || is_tmp(n) || !image_newer_than_snapshot(store)) return;
    if (!curr_trans()) return;
    other_copy(n, (uint16_t)my_node_id, node, store);
}
}  // namespace

void pick_copy_past(uint32_t n, int32_t mode, uint16_t past, uint16_t& node, uint32_t& store) {
    // The record as the master has it now: the copies' states may have
    // moved since the cache took them.
    reget_gstore(n);
    if (!is_tmp(n) && (mode & (1 | PICK_DIRTY)) && other_copy(n, past, node, store)) return;
    lm_raise(3, ERR_TRANS_SERIAL);
}

void pick_read_copy(uint32_t n, int32_t mode, uint16_t& node, uint32_t& store) {
#if LM_TEST_HOOKS
    // A read whose clock is taken waits here before it picks a copy: a
    // copy shipped here whole meanwhile is newer than the read.
    if (const char* ms = getenv("LM_TEST_COPY_PICK_PAUSE_MS"); ms && curr_trans() && curr_trans()->snap_clock)
        usleep((useconds_t)atoi(ms) * 1000);
#endif
    int32_t m = mode & 7;
    if (!(mode & PICK_MAJOR) && copy_readable(m)) {
        get_copy_info2(n, node, store, m);
    } else {
        uint32_t split = 0;
        get_major_info(n, node, store, split);
    }
    // A read that locks reads the latest where it is, and a caller that
    // does not say it reads without locks may be about to write.
    if (mode & (1 | PICK_DIRTY)) pass_fresh_image(n, node, store);
}

static bool ask_master(uint32_t n, GStore& out, bool reget) {
    for (int32_t retries = 0;;) {
        int32_t m = master_of(n);
        memset(&out, 0, sizeof out);
        try {
            if (reget) {
                need_remote(rfc_reget_gstore);
                rfc_reget_gstore(&out, m, n);
            } else {
                need_remote(rfc_get_gstore);
                rfc_get_gstore(&out, m, n);
            }
            return out.gsto_no != 0;
        } catch (LMEx1& e) {
            if (e.idx != ERR_NODE_FAILED || !wait_node_deaths(gsto_group(n, master_grp_num), retries)) throw;
        }
    }
}

static bool fetch_gstore(uint32_t n, GStore& out, bool look_cache) {
    if (is_tmp(n)) {
        GStore* t = get_tmp_gstore(n);
        if (t) {
            out = *t;
            return true;
        }
        memset(&out, 0, sizeof out);
        return false;
    }
    if (master_of(n) == my_node_id) return cache_get_gstore(n, out);
    if (look_cache && cache_get_gstore(n, out)) return true;
    if (!ask_master(n, out, false)) {
        memset(&out, 0, sizeof out);
        return false;
    }
    if (!cache_renew_gstore(out)) cache_get_gstore(n, out);
    return true;
}

bool get_gstore(uint32_t n, GStore& out) { return fetch_gstore(n, out, true); }
bool reget_gstore(uint32_t n, GStore& out) { return fetch_gstore(n, out, false); }

bool reget_gstore(uint32_t n) {
    if (is_tmp(n) || master_of(n) == my_node_id) return false;
    GStore g;
    if (!ask_master(n, g, true) || !gs_copy_num(g)) return false;
    return cache_renew_gstore(g);
}

void renew_gstore(uint32_t n) {
    if (is_tmp(n) || master_of(n) == my_node_id) return;
    GStore g;
    for (;;) {
        if (ask_master(n, g, true) && gs_copy_num(g)) break;
    }
    cache_renew_gstore(g);
}

static uint32_t next_of(uint32_t n, GStore* out, bool reget) {
    if (!n) return 0;
    GStore g;
    if (!(reget ? reget_gstore(n, g) : get_gstore(n, g))) return 0;
    uint32_t next = g.next_no;
    if (out && next) reget ? reget_gstore(next, *out) : get_gstore(next, *out);
    return next;
}

uint32_t get_next_gstore(uint32_t n, GStore* out) { return next_of(n, out, false); }
uint32_t reget_next_gstore(uint32_t n, GStore* out) { return next_of(n, out, true); }

uint32_t get_head_gstore(uint32_t n, GStore* out) {
    if (!n) return 0;
    GStore g;
    get_gstore(n, g);
    if (gs_is_head(g)) {
        if (out) *out = g;
        return n;
    }
    if (out) get_gstore(g.head_or_tail_no, *out);
    return g.head_or_tail_no;
}

uint32_t get_tail_gstore(uint32_t n, GStore* out) {
    if (!n) return 0;
    GStore g;
    get_gstore(n, g);
    if (!gs_is_head(g)) get_gstore(g.head_or_tail_no, g);
    uint32_t tail = g.head_or_tail_no ? g.head_or_tail_no : g.gsto_no;
    if (out) get_gstore(tail, *out);
    return tail;
}

// The chain operations that run on the master of the group: locally when
// that is this node, else through their remote call; a call lost to a dying
// node waits while deaths are processed and asks the new master.
enum ChainOp { OP_INIT, OP_DROP, OP_TRUNC, OP_ENCRY };

static void on_master(ChainOp op, uint32_t n, uint64_t key, int32_t a, int32_t b) {
    int32_t retries = 0;
    for (bool first = true;; first = false) {
        int32_t m = master_of(n);
        if (!first && op == OP_DROP) reg_sys_trace("GSTO", "retry drop gstores %d", (int)n);
        if (!first && op == OP_TRUNC) reg_sys_trace("GSTO", "retry truncate gstores %d", (int)n);
        if (m == my_node_id) {
            if (op != OP_INIT) sys_drop_gstores_dups(n);
            switch (op) {
            case OP_INIT: sys_init_gstore(key, n, a, b); break;
            case OP_DROP: sys_drop_gstores(n, key); break;
            case OP_TRUNC: sys_trunc_gstores(n); break;
            case OP_ENCRY: sys_encry_gstores(n, a); break;
            }
            return;
        }
        try {
            switch (op) {
            case OP_INIT: need_remote(rfc_init_gstore); rfc_init_gstore(m, key, n, a, b); break;
            case OP_DROP: need_remote(rfc_drop_gstores); rfc_drop_gstores(m, n, key); break;
            case OP_TRUNC: need_remote(rfc_trunc_gstores); rfc_trunc_gstores(m, n); break;
            case OP_ENCRY: need_remote(rfc_encry_gstores); rfc_encry_gstores(m, n, a); break;
            }
            return;
        } catch (LMEx1& e) {
            if (e.idx != ERR_NODE_FAILED || !wait_node_deaths(gsto_group(n, master_grp_num), retries)) throw;
        }
    }
}

void init_gstore(uint64_t obj_key, uint32_t n, int32_t copy_num, int32_t type) {
    on_master(OP_INIT, n, obj_key, copy_num, type);
}

uint32_t create_gstore(uint64_t obj_key, int32_t copy_num, int32_t type, int32_t encry_id, int32_t zone_id) {
    if (type & 1) {
        GStore* t = create_tmp_gstore(obj_key, 0, type, encry_id);
        return t ? t->gsto_no : 0;
    }
    int32_t grp = (int32_t)((obj_key - 1) % (uint64_t)master_grp_num) + 1;
    for (int32_t retries = 0;;) {
        int32_t m = grp_active_master(grp);
        if (m == my_node_id) {
            take_lock(group_lock_id(grp), LK_IX);
            uint32_t n;
            try {
                n = sys_create_gstore((uint16_t)my_node_id, obj_key, 0, copy_num, type, nullptr, encry_id, zone_id);
            } catch (...) {
                drop_lock(group_lock_id(grp), LK_IX);
                throw;
            }
            drop_lock(group_lock_id(grp), LK_IX);
            return n;
        }
        try {
            need_remote(rfc_create_gstore);
            GStore g = rfc_create_gstore(m, obj_key, copy_num, type, encry_id, zone_id);
            if (g.gsto_no) cache_renew_gstore(g);
            return g.gsto_no;
        } catch (LMEx1& e) {
            if (e.idx != ERR_NODE_FAILED || !wait_node_deaths(grp, retries)) throw;
        }
    }
}

// A record made on the active master of head_no's group: here (local), or
// there (remote fills g), then cached here; asked again of the next master
// while the one asked was lost.
template <class L, class R>
static uint32_t new_via_master(uint32_t head_no, GStore* out, L local, R remote) {
    for (int32_t retries = 0;;) {
        int32_t m = master_of(head_no);
        if (m == my_node_id) return local();
        try {
            GStore g{};
            remote(m, g);
            if (!g.gsto_no) return 0;
            cache_renew_gstore(g);
            if (out) *out = g;
            return g.gsto_no;
        } catch (LMEx1& e) {
            if (e.idx != ERR_NODE_FAILED || !wait_node_deaths(gsto_group(head_no, master_grp_num), retries)) throw;
        }
    }
}

static uint32_t append_via_master(uint32_t head_no, uint32_t tail_no, GStore* out, bool imp) {
    if (is_tmp(head_no)) {
        if (imp) {
            GStore* h = get_tmp_gstore(head_no);
            if (!h) return 0;
            tail_no = h->head_or_tail_no;
        }
        GStore* g = append_tmp_gstore(head_no, tail_no);
        if (!g) return 0;
        if (out) *out = *g;
        return g->gsto_no;
    }
    return new_via_master(
        head_no, out,
        [&] { return imp ? sys_append_imp_gstore(head_no, out, true) : sys_append_gstore(head_no, tail_no, out, true); },
        [&](int32_t m, GStore& g) {
            if (imp) {
                need_remote(rfc_append_imp_gstore);
                rfc_append_imp_gstore(&g, m, head_no);
            } else {
                need_remote(rfc_append_gstore);
                rfc_append_gstore(&g, m, head_no, tail_no);
            }
        });
}

uint32_t append_gstore(uint32_t head_no, uint32_t tail_no, GStore* out) {
    return append_via_master(head_no, tail_no, out, false);
}
uint32_t append_imp_gstore(uint32_t head_no, GStore* out) { return append_via_master(head_no, 0, out, true); }

uint32_t my_load_mark() {
    // A word of this start beside the node's number, never 0: a mark of
    // this node left by an earlier start is told from the loads running now.
    static const uint32_t word = [] {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        uint32_t w = (uint32_t)(tv.tv_sec ^ tv.tv_usec ^ (uint32_t)getpid()) & 0xFFFF;
        return w ? w : 1u;
    }();
    return (uint32_t)(uint16_t)my_node_id | word << 16;
}

uint32_t create_load_gstore(uint32_t head_no, GStore* out) {
    if (is_tmp(head_no)) return 0;
    return new_via_master(
        head_no, out, [&] { return sys_create_load_gstore(head_no, my_load_mark(), out); },
        [&](int32_t m, GStore& g) {
            need_remote(rfc_create_load_gstore);
            rfc_create_load_gstore(&g, m, head_no, my_load_mark());
        });
}

bool attach_load_gstores(uint32_t head_no, uint32_t load_head) {
    for (int32_t retries = 0;;) {
        int32_t m = master_of(head_no);
        if (m == my_node_id) return sys_attach_load_gstores(head_no, load_head, my_load_mark());
        try {
            need_remote(rfc_attach_load_gstores);
            return rfc_attach_load_gstores(m, head_no, load_head, my_load_mark());
        } catch (LMEx1& e) {
            if (e.idx != ERR_NODE_FAILED || !wait_node_deaths(gsto_group(head_no, master_grp_num), retries)) throw;
        }
    }
}

namespace {
struct LoadArg {
    int32_t group;
    int32_t count;
};
// A record from the master is outside input: it must be of the chain's
// group and not a temporary number, and it is taken only when newer.
void take_loaded(GStore& g, void* arg) {
    LoadArg* a = (LoadArg*)arg;
    if (g.gsto_no >= TMP_STORE_BASE || gsto_group(g.gsto_no, master_grp_num) != a->group || !gs_copy_num(g)) {
        reg_sys_trace("GSTO_WARNING", "load gstores: record %u refused", g.gsto_no);
        return;
    }
    cache_renew_gstore(g);
    a->count++;
}
}  // namespace

void load_gstores(uint32_t first_no) {
    if (!first_no || is_tmp(first_no) || master_grp_num < 1) return;
    // On the master the chain is cached already; other nodes read it from
    // the master by pipe operation 7.
    for (int32_t retries = 0;;) {
        int32_t m = master_of(first_no);
        // No master table (a node set up alone, without the cluster's
        // configuration): this node's cache is the only one.
        if (m == my_node_id || m == 0) return;
        need_remote(rpc_begin);
        RpcPipe* p = nullptr;
        try {
            p = rpc_begin((uint16_t)m, RPC_OP_LOAD_GSTORES);
            rpc_send(p, &first_no, 4);
            rpc_flush(p);
            LoadArg a{gsto_group(first_no, master_grp_num), 0};
            read_gstore_list(p, take_loaded, &a);
            RpcPipe* q = p;
            p = nullptr;
            rpc_stop(q);
            return;
        } catch (LMEx1& e) {
            if (p) rpc_abort(p);
            if (e.idx != ERR_NODE_FAILED || !wait_node_deaths(gsto_group(first_no, master_grp_num), retries)) throw;
        }
    }
}

// ---- delayed drops of the statement: per thread ----
namespace {
struct DropPair {
    uint32_t gsto_no;
    uint64_t obj_key;
};
thread_local DropPair* drop_list;
thread_local int32_t drop_num, drop_cap;
}  // namespace

void delay_drop_gstores(uint32_t n, uint64_t obj_key) {
    if (!n) return;
    if (is_tmp(n)) return drop_tmp_gstores(n);
    for (int32_t i = 0; i < drop_num; i++)
        if (drop_list[i].gsto_no == n) return;
    if (drop_num == drop_cap) {
        int32_t cap = drop_cap + 256;
        DropPair* v = (DropPair*)mc_alloc(g_mem, (uint32_t)(cap * sizeof(DropPair)));
        if (drop_list) {
            memcpy(v, drop_list, drop_num * sizeof(DropPair));
            mc_free(drop_list);
        }
        drop_list = v;
        drop_cap = cap;
    }
    drop_list[drop_num++] = {n, obj_key};
}

void clear_delay_gstores() {
    mc_free(drop_list);
    drop_list = nullptr;
    drop_num = drop_cap = 0;
}

// Chains whose drop failed after the statement that queued them had
// committed (the group's master cut off, 1210, or lost with nobody taking
// over, 1125): no catalogue row names them any more, so nothing else would
// ever drop them. The store maintenance thread asks their master again
// every cycle (retry_failed_gstore_drops). The list lives in memory: a
// node that stops before the retry leaves the chains to its master.
namespace {
std::mutex failed_drops_mu;
std::vector<DropPair> failed_drops;
}  // namespace

void drop_delay_gstores() {
    if (!drop_list) return;
    DropPair* v = drop_list;
    int32_t n = drop_num;
    drop_list = nullptr;
    drop_num = drop_cap = 0;
    // The statement is committed: a failed drop is not its failure. The
    // chain goes to the retry list and the thread's error slot is put back
    // as it was, so the client sees the statement succeed.
    ErrSlot slot;
    for (int32_t i = 0; i < n; i++) {
        try {
            drop_gstores(v[i].gsto_no, v[i].obj_key);
        } catch (LMEx& e) {
            reg_sys_trace("GSTO", "drop gstores %u failed with %d: retried later", v[i].gsto_no, e.idx);
            std::lock_guard<std::mutex> g(failed_drops_mu);
            failed_drops.push_back(v[i]);
        }
    }
    slot.restore();
    mc_free(v);
}

int32_t retry_failed_gstore_drops() {
    std::vector<DropPair> todo;
    {
        std::lock_guard<std::mutex> g(failed_drops_mu);
        todo.swap(failed_drops);
    }
    std::vector<DropPair> left;
    int32_t dropped = 0;
    for (const DropPair& d : todo) {
        // A master that is not alive is not waited for: the next cycle
        // asks again.
        int32_t m = master_of(d.gsto_no);
        bool ok = false;
        if (m == my_node_id || (m && node_alive(m))) {
            try {
                drop_gstores(d.gsto_no, d.obj_key);
                ok = true;
            } catch (LMEx&) {
                clear_thd_error();
            }
        }
        if (!ok) {
            left.push_back(d);
            continue;
        }
        reg_sys_trace("GSTO", "drop gstores %u retried: dropped", d.gsto_no);
        dropped++;
    }
    if (!left.empty()) {
        std::lock_guard<std::mutex> g(failed_drops_mu);
        failed_drops.insert(failed_drops.end(), left.begin(), left.end());
    }
    return dropped;
}

void drop_load_gstores(uint32_t n, uint64_t obj_key) {
    ErrSlot slot;
    try {
        drop_gstores(n, obj_key);
    } catch (LMEx& e) {
        // A master cut off now: asked again every cycle; a loader that dies
        // meanwhile leaves the chain to its master's sweep of dead loads.
        reg_sys_trace("GSTO", "drop of load chain %u failed with %d: retried later", n, e.idx);
        std::lock_guard<std::mutex> g(failed_drops_mu);
        failed_drops.push_back(DropPair{n, obj_key});
    }
    slot.restore();
}

void drop_gstores(uint32_t n, uint64_t obj_key) {
    if (!n) return;
    if (is_tmp(n)) return drop_tmp_gstores(n);
    on_master(OP_DROP, n, obj_key, 0, 0);
}

void truncate_gstores(uint32_t n) {
    if (is_tmp(n)) return truncate_tmp_gstores(n);
    on_master(OP_TRUNC, n, 0, 0, 0);
}

void encry_gstores(uint32_t n, int32_t encry_id) {
    if (!n) return;
    if (is_tmp(n)) return encry_tmp_gstores(n, encry_id);
    on_master(OP_ENCRY, n, 0, encry_id, 0);
}

void drop_native_dups(uint32_t first_no) {
    uint32_t n = first_no;
    while (n) {
        GStore* e = cache_get_gstore(n);
        if (!e) break;
        GStore g;
        cache_get_gstore(n, g);
        if (g.dup_store_no) {
            int m = gs_state(g, 0) == COPY_MAJOR ? 0 : gs_state(g, 1) == COPY_MAJOR ? 1 : 2;
            // The major's node and the masters clear this node's bits; on one
            // node those are this node's own records.
            if (g.node_ids[m] == my_node_id) remove_dup_mask(g.store_nos[m], (uint16_t)my_node_id);
            if (master_of(n) == my_node_id) {
                GStore rec;
                cache_get_gstore(n, rec);
                if (my_node_id >= 1 && my_node_id <= 64) rec.dup_mask &= ~(1ull << (my_node_id - 1));
                gstore_cache_put(rec, false, true);
            }
            sys_drop_dup_store(n);
        }
        n = g.next_no;
    }
}
