// The senders of the storage administration calls on other nodes
// (multi-node calls, kind 49): directories of the database file space (ops
// 28, 29), tablespaces and their data files (30 to 32), the buffer flush
// (33), the table opens and index flags of an index build (49, 50), the
// connect policy (56) and the pre-opening of tables (59). Their handlers
// run the statement's own local work and live with it (sql/ddl_remote.cpp);
// the statement's node has checked the caller's rights before any of these
// is sent.
//
// Node rule of the addressed calls (28 to 33, 56): a node above
// max_node_num is unknown (1274), another node than 0 must be alive (1125)
// and is the only target, node 0 is every alive node, this one included.
// The vector calls (49, 50, 59) refuse a target that is not alive (1125)
// before anything is sent. Every error of a target is raised to the caller
// after all targets answered.
#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/datafile.h"

namespace {

// A request payload grown in the current context.
struct Pay {
    uint8_t* p = nullptr;
    int32_t len = 0;
    int32_t cap = 0;
    void put(const void* v, int32_t n) {
        if (len + n > cap) {
            int32_t want = (len + n) * 2 + 64;
            p = (uint8_t*)(p ? mc_realloc(curr_mem(), p, (uint32_t)want) : mc_alloc(curr_mem(), (uint32_t)want));
            cap = want;
        }
        if (n > 0) memcpy(p + len, v, (size_t)n);
        len += n;
    }
    void i4(int32_t v) { put(&v, 4); }
    void i8(int64_t v) { put(&v, 8); }
    void u1(uint8_t v) { put(&v, 1); }
    // u16 length counting the terminating zero byte, then the bytes with it.
    void text(const char* s) {
        size_t n = s ? strlen(s) + 1 : 0;
        if (n > 65535) lm_raise(3, ERR_DATA_FORMAT);
        uint16_t l = (uint16_t)n;
        put(&l, 2);
        put(s, (int32_t)n);
    }
    // The same with a 32-bit length (the connect policy's form).
    void text32(const char* s) {
        int32_t n = s ? (int32_t)strlen(s) + 1 : 0;
        put(&n, 4);
        put(s, n);
    }
    ~Pay() {
        if (p) mc_free(p);
    }
};

void put_file(Pay& p, const TFile* f) {
    p.text(f->path);
    p.i8(f->maximum);
    p.i8(f->size);
    p.i8(f->step);
}

// The largest node number a call may name (a single node is its own 1).
int32_t node_top() { return max_node_num > my_node_id ? max_node_num : my_node_id; }

bool target_alive(int32_t id) {
    return id == my_node_id ||
           (id >= 1 && id <= max_node_num && clu_nodes[id - 1].node_id == id && clu_nodes[id - 1].state == NODE_ALIVE);
}

// The targets of an addressed call into ids (room for max_node_num);
// their count, 0 when node 0 finds no alive node.
int32_t addressed_targets(int32_t node, int32_t* ids) {
    if (node < 0 || node > node_top()) lm_raise(3, ERR_CLU_NOT_EXIST_NODE, node);  // 集群节点%d不存在
    if (node != 0) {
        if (!target_alive(node)) lm_raise(3, ERR_CLU_NODE_LOST);
        ids[0] = node;
        return 1;
    }
    int32_t n = 0;
    for (int32_t i = 1; i <= node_top(); i++)
        if (target_alive(i)) ids[n++] = i;
    return n;
}

void addressed_call(int32_t node, uint16_t op, const Pay& p) {
    int32_t cap = node_top() > 0 ? node_top() : 1;
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)cap));
    int32_t n = addressed_targets(node, ids);
    if (n > 0) rmc_call(ids, n, op, p.p, p.len, nullptr, 0, 0, RMC_STRICT);
    mc_free(ids);
}

int32_t caller_charset() {
    CharSet* cs = curr_thd()->charset;
    return cs ? (int32_t)cs->index : 0;
}

}  // namespace

// A text as Pay::text wrote it: null for length 0; a text whose bytes do
// not end in its zero byte is malformed.
char* rmc_read_text(MsgReader& in) {
    int32_t n = 0;
    char* s = in.data(&n);
    if (n > 0 && s[n - 1] != 0) lm_raise(3, ERR_DATA_FORMAT);
    return s;
}

char* rmc_read_text32(MsgReader& in) {
    int32_t n = in.i4();
    if (n < 0 || n > in.left()) lm_raise(3, ERR_DATA_FORMAT);
    if (n == 0) return nullptr;
    char* s = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    in.get(s, n);
    s[n] = 0;
    if (s[n - 1] != 0) lm_raise(3, ERR_DATA_FORMAT);
    return s;
}

void rmc_put_text32(MsgWriter& w, const char* s) {
    int32_t n = s ? (int32_t)strlen(s) + 1 : 0;
    w.put_i4(n);
    if (n) w.put_any(s, n);
}

TFile rmc_read_file(MsgReader& in) {
    TFile f{};
    f.path = rmc_read_text(in);
    if (!f.path) lm_raise(3, ERR_DATA_FORMAT);
    f.maximum = (int64_t)in.u8();
    f.size = (int64_t)in.u8();
    f.step = (int64_t)in.u8();
    return f;
}


void rmc_cre_dir(int32_t node, const char* path) {
    Pay p;
    p.text(path);
    addressed_call(node, RMC_CRE_DIR, p);
}

void rmc_drop_dir(int32_t node, const char* path) {
    Pay p;
    p.text(path);
    addressed_call(node, RMC_DROP_DIR, p);
}

void rmc_cre_space(int32_t node, const char* name, TFile* files, int32_t count, int32_t kind) {
    if (count < 1 || count > RMC_SPACE_FILES_MAX) lm_raise(3, ERR_NO_SUPPORT);
    Pay p;
    p.text(name);
    p.i4(count);
    for (int32_t i = 0; i < count; i++) put_file(p, &files[i]);
    p.i4(kind);
    addressed_call(node, RMC_CRE_SPACE, p);
}

void rmc_add_space_file(int32_t node, const char* name, TFile* file) {
    Pay p;
    p.text(name);
    put_file(p, file);
    addressed_call(node, RMC_ADD_FILE, p);
}

void rmc_chg_space_file(int32_t node, const char* name, TFile* file) {
    Pay p;
    p.text(name);
    put_file(p, file);
    addressed_call(node, RMC_CHG_FILE, p);
}

void rmc_flush_buffs() {
    int32_t cap = node_top() > 0 ? node_top() : 1;
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)cap));
    int32_t n = addressed_targets(0, ids);
    if (n > 0) rmc_call(ids, n, RMC_FLUSH_BUFFS, nullptr, 0, nullptr, 0, 0, RMC_STRICT);
    mc_free(ids);
}

void rmc_nlock_open_table(const int32_t* nodes, int32_t n, int32_t db, int32_t table, int32_t index,
                          bool modifying) {
    Pay p;
    p.i4(caller_charset());
    p.i4(db);
    p.i4(table);
    p.i4(index);
    p.i8(modifying ? 1 : 0);
    rmc_call(nodes, n, RMC_NLOCK_OPEN, p.p, p.len, nullptr, 0, 0, RMC_STRICT);
}

void rmc_set_index_valid(const int32_t* nodes, int32_t n, int32_t db, int32_t table, int32_t index, bool valid) {
    Pay p;
    p.i4(caller_charset());
    p.i4(db);
    p.i4(table);
    p.i4(index);
    p.u1(valid ? 1 : 0);
    rmc_call(nodes, n, RMC_INDEX_VALID, p.p, p.len, nullptr, 0, 0, RMC_STRICT);
}

void rmc_alter_conn_policy(uint32_t low, uint32_t high, const char* user, const char* db, int32_t action,
                           int32_t list, bool no_range, int32_t node) {
    Pay p;
    p.put(&low, 4);
    p.put(&high, 4);
    p.text32(user);
    p.text32(db);
    p.i4(action);
    p.i4(list);
    p.u1(no_range ? 1 : 0);
    addressed_call(node, RMC_CONN_POLICY, p);
}

void rmc_open_table(const int32_t* nodes, int32_t n, int32_t db, int32_t schema, int32_t table) {
    Pay p;
    p.i4(caller_charset());
    p.i4(db);
    p.i4(schema);
    p.i4(table);
    rmc_call(nodes, n, RMC_OPEN_TABLE, p.p, p.len, nullptr, 0, 0, RMC_STRICT);
}
