// What membership and the multi-node calls ask of the layers above the
// cluster layer (change capture, sessions, storage, encryptors, the redo
// log), reached through their seams so that the cluster layer links alone.
#define LM_CALL_UP
#include "cluster/member.h"

#include <cstdio>
#include <cstring>

#include "capture/modi.h"
#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/marshal.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "runtime/error.h"
#include "runtime/err_names.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "session/manager.h"
#include "sources/crypto/seal.h"
#include "storage/encryptor.h"
#include "storage/store.h"
#include "transaction/redo.h"

// Bridges the cluster layer to functions of the layers above it, testing a function's address
// before calling it because a program may be linked without that layer. Plain queries then answer
// 0 or false, while the remote operations raise ERR_NO_SUPPORT. register_upper_rmc_ops enters
// those operations in the dispatch table, so it has to run before a peer's request for one can be
// served. The remaining functions derive counts and tables from the node configuration.
void init_upper_pipe_ops() {
    if (init_pipe_scan) init_pipe_scan();
}

bool gnode_joining() { return have_gnode_be_joining && have_gnode_be_joining(); }

int32_t local_act_sessions() {
    // The pointer's type picks the overload without arguments and gives the null test something to
    // look at; local_sessions picks the filtered one the same way.
    int (*all)() = get_act_sess_num;
    return all ? all() : 0;
}

int32_t local_sessions(int32_t db, int32_t user) {
    if (db == 0 && user == 0) return local_act_sessions();
    int (*by)(int32_t, int32_t) = get_act_sess_num;
    return by ? by(db, user) : 0;
}

NodeLoad local_node_load() {
    NodeLoad l{};
    l.cpu = get_cpu_load();
    l.stores = get_store_num ? (int32_t)get_store_num() : 0;
    l.majors = get_major_num ? (int32_t)get_major_num() : 0;
    return l;
}

void poll_joined_node_state() {
    if (poll_encryptors) poll_encryptors();
    poll_cluster_config();
}

void recount_storage_nodes() {
    int32_t r = 0;
    // This node counts even when node_alive does not report it. The sum is built in a local, so
    // stosrv_rnum never shows a partial count.
    for (int32_t i = 0; i < stosrv_num; i++)
        if (node_alive(stosrvs[i]) || stosrvs[i] == my_node_id) r++;
    stosrv_rnum = r;
}

namespace {

void _rmc_sync_barrier(MsgBuff*, const uint8_t*, int32_t, uint8_t*, int32_t*) {
    if (!sync_barrier) lm_raise(3, ERR_NO_SUPPORT);
    // The caller waits for this node's lines to drain: a barrier that timed
    // out is repeated rather than answered as drained.
    while (!sync_barrier()) {
    }
}

// Operation 51: the copy of an encryptor the master created, under its id.
// A key whose seal fails (damaged, or another cluster key) is refused.
void _rmc_create_encryptor(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    uint16_t id = in.u2();
    uint16_t name_len = in.u2();
    int32_t nl = 0;
    char* name = in.data(&nl);
    uint16_t key_len = in.u2();
    int32_t sl = 0;
    const uint8_t* sealed = (const uint8_t*)in.data(&sl);
    // The name's length travels twice, as its own field and with the data; a mismatch means a
    // malformed message.
    if (nl != name_len) lm_raise(3, ERR_ENCRYPTOR_ERR);
    uint8_t sk[SEAL_KEY_LEN];
    if (!cluster_seal_key(sk)) lm_raise(3, ERR_ENCRYPTOR_ERR);
    char key[65];
    // At most 64 bytes are unsealed into the 65-byte buffer, which leaves room for the terminator
    // set at key[k].
    int k = sealed ? unseal_secret(sk, sealed, sl, (uint8_t*)key, 64) : -1;
    memset(sk, 0, sizeof sk);
    // An empty key is valid: with key_len 0 and k 0 this test passes, and create gets a null key
    // with length 0.
    if (k < 0 || k != key_len) {
        memset(key, 0, sizeof key);
        lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    key[k] = 0;
    int32_t (*create)(int32_t, const char*, int32_t, const char*, int32_t) = turing_create_encryptor;
    try {
        if (!create) lm_raise(3, ERR_NO_SUPPORT);
        create(id, name, name_len, k ? key : nullptr, k);
    } catch (...) {
        memset(key, 0, sizeof key);
        throw;
    }
    memset(key, 0, sizeof key);
}

void _rmc_flush_xlog(MsgBuff*, const uint8_t*, int32_t, uint8_t*, int32_t*) {
    if (!flush_redo_log) lm_raise(3, ERR_NO_SUPPORT);
    flush_redo_log(0);
}

}  // namespace

void register_upper_rmc_ops() {
    // These are remote-operation numbers, a separate range from the transport's message kinds,
    // where 46 is a call.
    set_rmc_op(46, _rmc_sync_barrier);
    set_rmc_op(48, _rmc_flush_xlog);
    set_rmc_op(51, _rmc_create_encryptor);
}

bool deliver_wlock_upper(MsgBuff* req) {
    if (!deliver_wlock_msg) return false;
    deliver_wlock_msg(req);
    return true;
}

void build_modi_node_tab() {
    int32_t n = 0;
    // Node ids start at 1 and node i sits at index i - 1; an entry whose id differs from its
    // position is skipped.
    for (int32_t i = 1; i <= clu_node_num; i++)
        if (clu_nodes[i - 1].node_id == i && (clu_nodes[i - 1].roles & CLU_ROLE_GATHER)) n++;
    if (n > 2) {
        printf("The number of gather nodes cannot be greater than %u.\r\n", 2u);
        fflush(stdout);
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "The number of gather nodes cannot be greater than %u.", 2u);
        sys_exit(3);
    }
    // The capture layer's variables may be absent too, hence the address test. It follows the
    // limit check, so a third gather node stops the start in every program.
    if (!&modi_node_num || !&modi_srv_tab) return;
    modi_node_num = n;
    int32_t k = 0;
    for (int32_t i = 1; i <= clu_node_num && k < 2; i++)
        if (clu_nodes[i - 1].node_id == i && (clu_nodes[i - 1].roles & CLU_ROLE_GATHER))
            modi_srv_tab[k++] = ModiSrv{(uint16_t)i, (uint8_t)(clu_nodes[i - 1].state == NODE_ALIVE)};
}

