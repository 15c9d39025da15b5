// The table-listener registry.
//
// Every node has the table; entries are made only on masters (a node sends
// its registration to both masters of the key's group, the active one
// first). A key's entries lie in the chain of bucket (u32)obj_id mod the
// bucket count, newest first, at most one per (node, db, obj): no reference
// count, so one unregistration removes a key registered twice.
//
// Invariants:
//  1. listen_lock (writer-preferring) guards every chain; readers hold it
//     only while they walk one chain, and nothing waits for another node
//     while it is held.
//  2. A registration at the active master that fails raises, so that the
//     caller does not cache an object no notice would reach; one at the
//     partner is best effort (a master that joins a running cluster copies
//     its partner's table: pipe op 2). The registering side is
//     listen_reg.cpp.
//  3. A dead node's entries go in its death's clean-up (rnt_on_node_dead),
//     so no fan-out is addressed to it afterwards.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/listen.h"

#include <pthread.h>

#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

namespace {

struct ListenEntry {
    ListenEntry* next;
    int32_t db;
    int32_t obj;
    uint16_t node;
};

enum { RFC_REG_LISTENER = 20, RFC_UNREG_LISTENER = 21, RFC_GET_LISTEN_TAB = 125, DEFAULT_BUCKETS = 1024 };

ListenEntry** listener_tab = nullptr;
int32_t listen_tab_size = 0;
pthread_rwlock_t listen_lock;
pthread_once_t listen_once = PTHREAD_ONCE_INIT;
int32_t wanted_size = DEFAULT_BUCKETS;

void make_table() {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&listen_lock, &a);
    pthread_rwlockattr_destroy(&a);
    int32_t n = wanted_size > 0 ? wanted_size : DEFAULT_BUCKETS;
    listener_tab = (ListenEntry**)mc_alloc0(cata_mem, (uint32_t)(sizeof(ListenEntry*) * (size_t)n));
    listen_tab_size = n;
}

void ensure_table() { pthread_once(&listen_once, make_table); }

inline uint32_t bucket_of(int32_t obj) { return (uint32_t)obj % (uint32_t)listen_tab_size; }

struct ReadLock {
    ReadLock() { pthread_rwlock_rdlock(&listen_lock); }
    ~ReadLock() { pthread_rwlock_unlock(&listen_lock); }
};
struct WriteLock {
    WriteLock() { pthread_rwlock_wrlock(&listen_lock); }
    ~WriteLock() { pthread_rwlock_unlock(&listen_lock); }
};

// ---- the handlers ----

// Entries are made only on masters: a registration that reaches another
// node is refused, so that its sender does not count on it.
void check_master_role() {
    if (clu_nodes && my_node_id >= 1 && my_node_id <= max_node_num &&
        !(clu_nodes[my_node_id - 1].roles & CLU_ROLE_MASTER))
        lm_raise(3, ERR_NO_SUPPORT);
}

void _rfc_reg_listener(MsgReader& in, MsgWriter&, MsgBuff* req) {
    int32_t db = in.i4();
    int32_t obj = in.i4();
    check_master_role();
    sys_reg_listener(req->head.src, db, obj);
}

void _rfc_unreg_listener(MsgReader& in, MsgWriter&, MsgBuff* req) {
    int32_t db = in.i4();
    int32_t obj = in.i4();
    sys_unreg_listener(req->head.src, db, obj);
}

void _rfc_get_listen_tab(MsgReader& in, MsgWriter& out, MsgBuff* req) {
    int32_t db = in.i4();
    int32_t obj = in.i4();
    int32_t cap = max_node_num > 0 ? max_node_num : 1;
    uint16_t* nodes = (uint16_t*)mc_alloc(curr_mem(), (uint32_t)(sizeof(uint16_t) * (size_t)cap));
    int32_t n = get_listen_tab(req->head.src, db, obj, nodes, cap);
    out.put_i4(n);
    for (int32_t i = 0; i < n; i++) out.put_i4(nodes[i]);
    mc_free(nodes);
}

}  // namespace

// The master group of a key: ((db << 32) | obj) - 1, in unsigned 64-bit
// arithmetic with obj sign-extended, modulo the group count.
int32_t key_group(int32_t db, int32_t obj) {
    uint64_t key = ((uint64_t)(uint32_t)db << 32) | (uint64_t)(int64_t)obj;
    return (int32_t)((key - 1) % (uint64_t)master_grp_num);
}

void init_listener_mgr(int32_t n) {
    wanted_size = n;
    ensure_table();
}

void sys_reg_listener(uint16_t node, int32_t db, int32_t obj) {
    ensure_table();
    uint32_t b = bucket_of(obj);
    // Allocated before the lock: an out-of-memory error leaves the table
    // as it was and the lock free.
    ListenEntry* e = (ListenEntry*)mc_alloc0(cata_mem, (uint32_t)sizeof(ListenEntry));
    e->db = db;
    e->obj = obj;
    e->node = node;
    bool there = false;
    {
        WriteLock w;
        for (ListenEntry* p = listener_tab[b]; p && !there; p = p->next)
            there = p->node == node && p->db == db && p->obj == obj;
        if (!there) {
            e->next = listener_tab[b];
            listener_tab[b] = e;
        }
    }
    if (there) mc_free(e);
}

void sys_unreg_listener(uint16_t node, int32_t db, int32_t obj) {
    ensure_table();
    ListenEntry* gone = nullptr;
    {
        WriteLock w;
        for (ListenEntry** at = &listener_tab[bucket_of(obj)]; *at; at = &(*at)->next)
            if ((*at)->node == node && (*at)->db == db && (*at)->obj == obj) {
                gone = *at;
                *at = gone->next;
                break;
            }
    }
    if (gone) mc_free(gone);
}

int32_t get_listen_tab(uint16_t except, int32_t db, int32_t obj, uint16_t* out, int32_t cap) {
    ensure_table();
    int32_t n = 0;
    ReadLock r;
    for (ListenEntry* p = listener_tab[bucket_of(obj)]; p && n < cap; p = p->next)
        if (p->obj == obj && p->db == db && p->node != except) out[n++] = p->node;
    return n;
}

int32_t rfc_get_listen_tab(uint16_t master, int32_t db, int32_t obj, uint16_t* out, int32_t cap) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(db);
    w.put_i4(obj);
    MsgBuff* r = rfc_call(master, RFC_GET_LISTEN_TAB, w);
    int32_t k = 0;
    try {
        MsgReader in = MsgReader::of(r);
        int32_t n = in.i4();
        if (n < 0) lm_raise(3, ERR_DATA_FORMAT);
        for (int32_t i = 0; i < n; i++) {
            int32_t node = in.i4();
            if (node < 1 || node > max_node_num) lm_raise(3, ERR_DATA_FORMAT);
            if (k < cap) out[k++] = (uint16_t)node;
        }
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
    return k;
}

void _rpc_load_listeners(RpcPipe* p) {
    ensure_table();
    // One state of the table: the read lock is held until the opener's
    // answer (released on every path, a failed pipe operation included).
    ReadLock r;
    for (int32_t b = 0; b < listen_tab_size; b++)
        for (ListenEntry* e = listener_tab[b]; e; e = e->next) {
            uint8_t rec[10];
            memcpy(rec, &e->node, 2);
            memcpy(rec + 2, &e->db, 4);
            memcpy(rec + 6, &e->obj, 4);
            rpc_send(p, rec, 10);
        }
    uint16_t end = 0;
    rpc_send(p, &end, 2);
    rpc_flush(p);
    uint16_t ack;
    rpc_read(p, &ack, 2);
}

void sync_all_listener(uint16_t node) {
    RpcPipe* p = rpc_begin(node, RPC_OP_LOAD_LISTENERS);
    // A failure on the way (a broken pipe, a record out of range) aborts
    // the pipe before the error goes on.
    struct Abort {
        RpcPipe* p;
        ~Abort() {
            if (p) rpc_abort(p);
        }
    } abort_on_error{p};
    rpc_flush(p);
    for (;;) {
        uint16_t n = 0;
        rpc_read(p, &n, 2);
        if (!n) break;
        int32_t db, obj;
        rpc_read(p, &db, 4);
        rpc_read(p, &obj, 4);
        if (n > max_node_num && max_node_num > 0) lm_raise(3, ERR_DATA_FORMAT);
        sys_reg_listener(n, db, obj);
    }
    uint16_t ack = 99;
    rpc_send(p, &ack, 2);
    rpc_flush(p);
    abort_on_error.p = nullptr;
    rpc_stop(p);
}

void rnt_on_node_dead(uint16_t node) {
    ensure_table();
    ListenEntry* gone = nullptr;
    {
        WriteLock w;
        for (int32_t b = 0; b < listen_tab_size; b++)
            for (ListenEntry** at = &listener_tab[b]; *at;) {
                ListenEntry* e = *at;
                if (e->node != node) {
                    at = &e->next;
                    continue;
                }
                *at = e->next;
                e->next = gone;
                gone = e;
            }
    }
    while (gone) {
        ListenEntry* next = gone->next;
        mc_free(gone);
        gone = next;
    }
}

bool own_active_master() {
    // No node table (a program that loaded no configuration): this node is
    // the only one.
    if (!clu_nodes) return true;
    return my_node_id >= 1 && my_node_id <= max_node_num && (clu_nodes[my_node_id - 1].roles & 3) == CLU_ROLE_MASTER;
}

int32_t key_master(int32_t db, int32_t obj) {
    if (master_grp_num <= 0 || !masters || !clu_nodes) return my_node_id;
    return active_master(key_group(db, obj));
}

int32_t gstore_master(uint32_t gsto_no) {
    if (master_grp_num <= 0 || !masters || !clu_nodes) return my_node_id;
    return active_master((int32_t)((gsto_no - 1) % (uint32_t)master_grp_num));
}

void register_listen_rfc_ops() {
    set_rfc_op(RFC_REG_LISTENER, _rfc_reg_listener);
    set_rfc_op(RFC_UNREG_LISTENER, _rfc_unreg_listener);
    set_rfc_op(RFC_GET_LISTEN_TAB, _rfc_get_listen_tab);
    set_rpc_op(RPC_OP_LOAD_LISTENERS, _rpc_load_listeners);
}
