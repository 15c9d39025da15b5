// The node parts of the all-nodes backups and restores (pipe_backup.h).
//
// Request of ops 64 to 68 and 71, after the u16 operation number: for ops
// 64, 65 and 66, which act inside the caller's transaction, its context
// (pipe_scan.h); the reads of ops 67, 68 and 71 carry none. Then one frame:
// u32 length L (at most BAK_REQ_MAX) and L bytes:
//   64  i32 database; text directory; key; i32 compress; i32 table id;
//       i32 m; m x u32 local store numbers; u64 waiting id; i32 slot
//   65  i32 database; text directory; text table name; u64 waiting id;
//       i32 slot; text character-set name; key
//   66  i32 database; i32 user; text directory; key
//   67  text directory; text entry name; key
//   68  text file path
//   71  text file path
// A text is an i32 length (0: absent; at most BAK_TEXT_MAX) and its bytes
// without terminator. A key (a backup password) travels sealed with the
// cluster key (sources/crypto/seal.h): i32 length (0: no key) and the seal;
// it never travels in the clear.
//
// Op 66 (a database backup's catalogue applied on the node that holds it)
// writes the catalogue rows in the caller's transaction only (a request
// without one is refused, 578), never in a frame of its own: the caller's
// statement commits them or rolls them back, and the stores it made are
// dropped here when it fails. The asking node checked its user's rights;
// the serving node checks them again on its own catalogue (the database's
// administrator or owner, with the restore right: 168) and acts as that
// user. Its notices to the other nodes' caches wait for the commit
// (notify_at_commit).
//
// Replies: 64 the status only, 65 and 66 the replica tally and the status
// (the row counts of 64 and 65 go to the coordinator as message kind 71); 67 and 68
// i32 length (0: none) and the text; 71 the same and an i32 index count.
// The tally of 65 (u32 n, at most 64; n x u16 node, u32 acknowledgements)
// names the nodes the part's row changes reached and the acknowledgements
// asked of each: they go to the coordinator's node, whose transaction
// waits for them at its commit (the serving thread acts in that
// transaction, so its own senders count nothing).
//
// Outside input: every count and length is checked against the frame, a
// frame with bytes left over after its last field is refused (578), and
// every path is a database path inside a directory mapping with no ".."
// component, whose real path does not leave the mapping (1389).
//
// Message kind 71 (56 bytes): the 24-byte header, u64 waiting id, i64 rows,
// i32 slot, 12 reserved bytes. The id is opaque: the coordinator takes a
// message only when the id names one of its open waiting records, the slot
// is pending there and the sender is the node the slot was given to.
#include "cluster/pipe/pipe_backup.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "backup/restore.h"
#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rfc_row.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/seal.h"
#include "storage/store_report.h"
#include "storage/tablet.h"
#include "memory/xvector.h"
#include "transaction/lock_mode.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

enum { ERR_REQ_BAD = 578, MSG_BAK_FIN_LEN = 56, RIGHT_RESTORE = 42 };

// ---- the request frame ---------------------------------------------------------

struct Frame {
    std::vector<uint8_t> b;
    void i4(int32_t v) { raw(&v, 4); }
    void u4(uint32_t v) { raw(&v, 4); }
    void u8(uint64_t v) { raw(&v, 8); }
    void raw(const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); }
    void text(const char* s) {
        size_t n = s ? strlen(s) : 0;
        if (n > BAK_TEXT_MAX) lm_raise(3, ERR_INVALID_PATH, s);
        i4((int32_t)n);
        if (n) raw(s, n);
    }
    void key(const char* k) {
        size_t n = k ? strlen(k) : 0;
        if (n == 0) {
            i4(0);
            return;
        }
        if (n > BAK_KEY_MAX) lm_raise(3, ERR_REQ_BAD);
        uint8_t sk[SEAL_KEY_LEN];
        if (!cluster_seal_key(sk)) lm_raise(3, ERR_ENCRYPTOR_ERR);
        std::vector<uint8_t> sealed((size_t)seal_len((int)n));
        int sl = seal_secret(sk, (const uint8_t*)k, (int)n, sealed.data());
        memset(sk, 0, sizeof sk);
        if (sl < 0) lm_raise(3, ERR_ENCRYPTOR_ERR);
        i4(sl);
        raw(sealed.data(), (size_t)sl);
    }
    void send(RpcPipe* p) {
        if (b.size() > BAK_REQ_MAX) lm_raise(3, ERR_REQ_BAD);
        uint32_t n = (uint32_t)b.size();
        rpc_send(p, &n, 4);
        if (n) rpc_send(p, b.data(), (int)n);
    }
};

// The frame as the handler reads it: every field is checked against it.
struct Req {
    std::vector<uint8_t> b;
    size_t at = 0;
    explicit Req(RpcPipe* p) {
        uint32_t n = 0;
        rpc_read(p, &n, 4);
        if (n > BAK_REQ_MAX) lm_raise(3, ERR_REQ_BAD);
        b.resize(n);
        if (n) rpc_read(p, b.data(), (int)n);
    }
    void get(void* out, size_t n) {
        if (n > b.size() - at) lm_raise(3, ERR_REQ_BAD);
        memcpy(out, b.data() + at, n);
        at += n;
    }
    int32_t i4() {
        int32_t v;
        get(&v, 4);
        return v;
    }
    uint32_t u4() {
        uint32_t v;
        get(&v, 4);
        return v;
    }
    uint64_t u8() {
        uint64_t v;
        get(&v, 8);
        return v;
    }
    // A text (null when absent), zero-terminated in the current context.
    char* text() {
        int32_t n = i4();
        if (n < 0 || n > BAK_TEXT_MAX || (size_t)n > b.size() - at) lm_raise(3, ERR_REQ_BAD);
        if (n == 0) return nullptr;
        char* s = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
        get(s, (size_t)n);
        s[n] = 0;
        if (strlen(s) != (size_t)n) lm_raise(3, ERR_REQ_BAD);  // a zero byte inside
        return s;
    }
    // The unsealed key (null when none); a seal that fails is refused.
    char* key() {
        int32_t n = i4();
        if (n == 0) return nullptr;
        if (n < 0 || n > seal_len(BAK_KEY_MAX) || (size_t)n > b.size() - at) lm_raise(3, ERR_REQ_BAD);
        std::vector<uint8_t> sealed((size_t)n);
        get(sealed.data(), (size_t)n);
        uint8_t sk[SEAL_KEY_LEN];
        if (!cluster_seal_key(sk)) lm_raise(3, ERR_ENCRYPTOR_ERR);
        char* k = (char*)mc_alloc0(curr_mem(), BAK_KEY_MAX + 1);
        int kl = unseal_secret(sk, sealed.data(), n, (uint8_t*)k, BAK_KEY_MAX);
        memset(sk, 0, sizeof sk);
        if (kl <= 0 || strlen(k) != (size_t)kl) {
            memset(k, 0, BAK_KEY_MAX + 1);
            lm_raise(3, ERR_REQ_BAD);
        }
        return k;
    }
    // Nothing may follow the last field.
    void end() const {
        if (at != b.size()) lm_raise(3, ERR_REQ_BAD);
    }
};

// A path named by a request: a database path with no "." or ".."
// component, inside a directory mapping and not leaving it (backup_os_path,
// which also refuses a link at its end and the server's own directories).
const char* checked_path(const char* path) {
    if (!path || path[0] != '/') lm_raise(3, ERR_INVALID_PATH, path ? path : "");
    for (const char* c = path; *c;) {
        while (*c == '/' || *c == '\\') c++;
        const char* e = c;
        while (*e && *e != '/' && *e != '\\') e++;
        size_t n = (size_t)(e - c);
        if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) lm_raise(3, ERR_INVALID_PATH, path);
        c = e;
    }
    backup_os_path(path);
    return path;
}

// A directory named by a request, checked as the parent of a file in it.
const char* checked_dir(const char* dir) {
    if (!dir) lm_raise(3, ERR_INVALID_PATH, "");
    size_t n = strlen(dir) + 16;
    char* probe = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(probe, n, "%s/META.INFO", dir);
    checked_path(probe);
    return dir;
}

// Opens op to node with the transaction context (ctx) and the frame, and
// hands the pipe to reply; the pipe is aborted on an error.
template <class F>
void call(uint16_t node, uint16_t op, bool ctx, const Frame& f, F reply) {
    pipe_call(node, op, [&](RpcPipe* p) {
        if (ctx) rpc_send_trans_ctx(p, node);
        const_cast<Frame&>(f).send(p);
        rpc_flush(p);
        reply(p);
    });
}

// A text reply: i32 length (0 or less: none) and the bytes; a length past
// the frame limit is refused.
char* read_text_reply(RpcPipe* p) {
    int32_t n = 0;
    rpc_read(p, &n, 4);
    if (n <= 0) return nullptr;
    if (n > BAK_REQ_MAX) lm_raise(3, ERR_REQ_BAD);
    char* s = (char*)mc_alloc0(curr_mem(), (uint32_t)n + 2);
    rpc_read(p, s, n);
    return s;
}

void send_text_reply(RpcPipe* p, const char* s) {
    size_t n = s ? strlen(s) : 0;
    if (n > BAK_REQ_MAX) lm_raise(3, ERR_REQ_BAD);
    int32_t l = (int32_t)n;
    rpc_send(p, &l, 4);
    if (l) rpc_send(p, s, l);
}

// The caller's database for the request, the thread's own back after it.
struct DbScope {
    Thd* t;
    int32_t db;
    explicit DbScope(int32_t to) : t(curr_thd()), db(t->db_id) {
        if (to < 0) lm_raise(3, ERR_REQ_BAD);
        t->db_id = to;
    }
    ~DbScope() { t->db_id = db; }
    DbScope(const DbScope&) = delete;
    DbScope& operator=(const DbScope&) = delete;
};

void wipe(char* k) {
    if (k) memset(k, 0, strlen(k));
}

void send_sync_tally(RpcPipe* p, const SyncTally& t) {
    uint32_t n = 0;
    for (int i = 0; i < 64; i++) n += (t.touched >> i) & 1;
    rpc_send(p, &n, 4);
    for (int i = 0; i < 64; i++) {
        if (!((t.touched >> i) & 1)) continue;
        uint16_t node = (uint16_t)(i + 1);
        rpc_send(p, &node, 2);
        rpc_send(p, &t.asked[i], 4);
    }
}

// The serving node's tally joins the caller's transaction: each node as a
// node of it, each acknowledgement one its commit waits for (a caller that
// is itself a proxy passes it on in its own tally). Nodes outside the node
// table and repeated nodes are refused (a stub for them would hold the
// commit).
void take_sync_tally(RpcPipe* p) {
    uint32_t n = 0;
    rpc_read(p, &n, 4);
    if (n > 64) lm_raise(3, ERR_DATA_FORMAT);
    uint64_t seen = 0;
    TransCtl* ctl = curr_trans();
    for (uint32_t i = 0; i < n; i++) {
        uint16_t node = 0;
        uint32_t asked = 0;
        rpc_read(p, &node, 2);
        rpc_read(p, &asked, 4);
        if (node < 1 || node > max_node_num || node > 64 || (seen >> (node - 1)) & 1 || asked > INT32_MAX)
            lm_raise(3, ERR_DATA_FORMAT);
        seen |= 1ull << (node - 1);
        if (!ctl) continue;
        if (ctl->is_proxy) {
            sync_tally_add(node, false);
            for (uint32_t k = 0; k < asked; k++) sync_tally_add(node, true);
        } else {
            create_rtrans_stub(ctl, node, (int32_t)asked);
        }
    }
}

// ---- the waiting records ----------------------------------------------------------

struct Waiter {
    uint64_t id;
    int32_t slots;
    std::vector<uint8_t> pending;
    std::vector<uint16_t> nodes;
    std::vector<int64_t> rows;
    Waiter* next;
};

pthread_mutex_t waiter_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t waiter_cv = PTHREAD_COND_INITIALIZER;
Waiter* waiters;
uint64_t waiter_seq;

Waiter* find_waiter(uint64_t id) {
    for (Waiter* w = waiters; w; w = w->next)
        if (w->id == id) return w;
    return nullptr;
}

// ---- the handlers -----------------------------------------------------------------

// Every store of the request is a store of the table on this node.
void check_own_stores(Table* t, const std::vector<Tablet>& want) {
    XVector<Tablet> have;
    collect_tab_store(t, have);
    for (const Tablet& w : want) {
        bool found = false;
        for (int32_t i = 0; i < have.count && !found; i++)
            found = have[i].node == (uint16_t)my_node_id && have[i].store == w.store;
        if (!found) lm_raise(3, ERR_REQ_BAD);
    }
}

void _rpc_backup_store(RpcPipe* p) {
    PipeTransBind bind(p);
    Req r(p);
    int32_t db = r.i4();
    char* dir = r.text();
    char* key = r.key();
    struct Wipe {
        char* k;
        ~Wipe() { wipe(k); }
    } wk{key};
    int32_t compress = r.i4();
    int32_t table_id = r.i4();
    int32_t m = r.i4();
    if (m < 0 || m > BAK_STORES_MAX || (size_t)m * 4 > r.b.size() - r.at) lm_raise(3, ERR_REQ_BAD);
    std::vector<Tablet> stores;
    for (int32_t i = 0; i < m; i++) stores.push_back(Tablet{(uint16_t)my_node_id, r.u4()});
    uint64_t waiter = r.u8();
    int32_t slot = r.i4();
    r.end();
    if (slot < 0 || slot >= BAK_SLOTS_MAX) lm_raise(3, ERR_REQ_BAD);
    checked_dir(dir);
    DbScope scope(db);
    Table* t = open_table(db, table_id, LOCK_IS);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "");
    check_own_stores(t, stores);
    int64_t rows = export_table_local_data(dir, t, stores.data(), (int32_t)stores.size(), key, compress);
    send_backup_sto_rows(waiter, rows, rpc_peer(p), slot);
}

void _rpc_restore_table_data(RpcPipe* p) {
    PipeTransBind bind(p);
    Req r(p);
    int32_t db = r.i4();
    char* dir = r.text();
    char* name = r.text();
    uint64_t waiter = r.u8();
    int32_t slot = r.i4();
    char* cs = r.text();
    char* key = r.key();
    struct Wipe {
        char* k;
        ~Wipe() { wipe(k); }
    } wk{key};
    r.end();
    if (slot < 0 || slot >= BAK_SLOTS_MAX || !name) lm_raise(3, ERR_REQ_BAD);
    checked_dir(dir);
    DbScope scope(db);
    SyncTallyScope tally;
    int64_t rows = restore_table_data(dir, name, cs, key);
    send_backup_sto_rows(waiter, rows, rpc_peer(p), slot);
    send_sync_tally(p, tally.tally);
}

void _rpc_restore_sys_tables(RpcPipe* p) {
    PipeTransBind bind(p);
    Req r(p);
    int32_t db = r.i4();
    int32_t user = r.i4();
    char* dir = r.text();
    char* key = r.key();
    struct Wipe {
        char* k;
        ~Wipe() { wipe(k); }
    } wk{key};
    r.end();
    // Bound to the caller's transaction (a request without a context leaves
    // the thread in its own).
    TransCtl* ctl = curr_trans();
    if (!ctl || ctl == curr_thd()->own_trans || user < 1) lm_raise(3, ERR_REQ_BAD);
    checked_dir(dir);
    DbScope scope(db);
    DBInfo info;
    if (!get_db_info(db, info)) lm_raise(3, ERR_DB_NO_EXIST, "");
    bool owner = db == 1 && user == info.owner_id;
    if ((!owner && user != 1) || !sys_check_auth(db, user, 0, 0, 0, 0, RIGHT_RESTORE)) lm_raise(3, ERR_NO_AUTH);
    struct UserScope {
        Thd* t;
        int32_t user;
        explicit UserScope(int32_t to) : t(curr_thd()), user(t->user_id) { t->user_id = to; }
        ~UserScope() { t->user_id = user; }
    } as_user(user);
    SyncTallyScope tally;
    restore_sys_tables_for_node(dir, key);
    send_sync_tally(p, tally.tally);
}

void _rfc_restore_meta_info(RpcPipe* p) {
    Req r(p);
    char* dir = r.text();
    char* name = r.text();
    char* key = r.key();
    struct Wipe {
        char* k;
        ~Wipe() { wipe(k); }
    } wk{key};
    r.end();
    if (!name) lm_raise(3, ERR_REQ_BAD);
    checked_dir(dir);
    send_text_reply(p, load_meta_info_here(dir, name, key));
}

void _rpc_restore_table_define(RpcPipe* p) {
    Req r(p);
    char* path = r.text();
    r.end();
    checked_path(path);
    send_text_reply(p, get_table_define_here(path));
}

void _rpc_restore_index_define(RpcPipe* p) {
    Req r(p);
    char* path = r.text();
    r.end();
    checked_path(path);
    int32_t count = 0;
    char* text = get_index_define_here(path, count);
    send_text_reply(p, text);
    rpc_send(p, &count, 4);
}

}  // namespace

// ---- the waiting records --------------------------------------------------------------

uint64_t bak_waiter_open(int32_t slots) {
    if (slots < 1 || slots > BAK_SLOTS_MAX) lm_raise(3, ERR_REQ_BAD);
    Waiter* w = new Waiter{0, slots, std::vector<uint8_t>((size_t)slots, 0), std::vector<uint16_t>((size_t)slots, 0),
                           std::vector<int64_t>((size_t)slots, 0), nullptr};
    pthread_mutex_lock(&waiter_mu);
    if (!waiter_seq) {
        // Ids do not repeat across starts, so a late message of an earlier
        // run names no record of this one.
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        waiter_seq = ((uint64_t)ts.tv_sec << 20) ^ (uint64_t)ts.tv_nsec ^ ((uint64_t)getpid() << 40);
    }
    do w->id = ++waiter_seq;
    while (!w->id || find_waiter(w->id));
    w->next = waiters;
    waiters = w;
    uint64_t id = w->id;
    pthread_mutex_unlock(&waiter_mu);
    return id;
}

void bak_waiter_mark(uint64_t id, int32_t slot, uint16_t node) {
    pthread_mutex_lock(&waiter_mu);
    Waiter* w = find_waiter(id);
    if (w && slot >= 0 && slot < w->slots) {
        w->pending[(size_t)slot] = 1;
        w->nodes[(size_t)slot] = node;
        w->rows[(size_t)slot] = 0;
    }
    pthread_mutex_unlock(&waiter_mu);
    if (!w || slot < 0 || slot >= w->slots) lm_raise(3, ERR_REQ_BAD);
}

void bak_waiter_fill(uint64_t id, int32_t slot, int64_t rows) {
    pthread_mutex_lock(&waiter_mu);
    Waiter* w = find_waiter(id);
    bool ok = w && slot >= 0 && slot < w->slots;
    if (ok) {
        w->pending[(size_t)slot] = 0;
        w->rows[(size_t)slot] = rows;
    }
    pthread_mutex_unlock(&waiter_mu);
    if (!ok) lm_raise(3, ERR_REQ_BAD);
}

int64_t bak_waiter_wait(uint64_t id, int32_t used, int32_t wait_ms) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += wait_ms / 1000;
    until.tv_nsec += (long)(wait_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&waiter_mu);
    for (;;) {
        Waiter* w = find_waiter(id);
        if (!w || used < 0 || used > w->slots) {
            pthread_mutex_unlock(&waiter_mu);
            lm_raise(3, ERR_REQ_BAD);
        }
        bool all = true, lost = false;
        int64_t total = 0;
        for (int32_t i = 0; i < used; i++) {
            if (w->pending[(size_t)i]) {
                all = false;
                if (!node_alive(w->nodes[(size_t)i])) lost = true;
            }
            total += w->rows[(size_t)i];
        }
        if (all) {
            pthread_mutex_unlock(&waiter_mu);
            return total;
        }
        if (lost) {
            pthread_mutex_unlock(&waiter_mu);
            lm_raise(3, ERR_CLU_NODE_LOST);
        }
        // Woken by each message; looked at again every 100 ms for a node
        // that died meanwhile.
        struct timespec step;
        clock_gettime(CLOCK_REALTIME, &step);
        step.tv_nsec += 100000000L;
        if (step.tv_nsec >= 1000000000L) {
            step.tv_sec++;
            step.tv_nsec -= 1000000000L;
        }
        bool past = step.tv_sec > until.tv_sec || (step.tv_sec == until.tv_sec && step.tv_nsec >= until.tv_nsec);
        if (past) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) {
                pthread_mutex_unlock(&waiter_mu);
                lm_raise(3, ERR_CLU_NODE_LOST);
            }
            step = until;
        }
        pthread_cond_timedwait(&waiter_cv, &waiter_mu, &step);
    }
}

void bak_waiter_close(uint64_t id) {
    pthread_mutex_lock(&waiter_mu);
    for (Waiter** p = &waiters; *p; p = &(*p)->next) {
        if ((*p)->id == id) {
            Waiter* w = *p;
            *p = w->next;
            delete w;
            break;
        }
    }
    pthread_mutex_unlock(&waiter_mu);
}

void send_backup_sto_rows(uint64_t id, int64_t rows, uint16_t node, int32_t slot) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* d = m->data();
    memset(d, 0, MSG_BAK_FIN_LEN);
    m->head.kind = MSG_BAK_FIN;
    m->head.len = MSG_BAK_FIN_LEN;
    memcpy(d + 24, &id, 8);
    memcpy(d + 32, &rows, 8);
    memcpy(d + 40, &slot, 4);
    udp_post_msg(node, m);
}

void on_msg_backup_ret(MsgBuff* m) {
    if (m->head.len < 44) return;
    const uint8_t* d = m->data();
    uint64_t id;
    int64_t rows;
    int32_t slot;
    memcpy(&id, d + 24, 8);
    memcpy(&rows, d + 32, 8);
    memcpy(&slot, d + 40, 4);
    pthread_mutex_lock(&waiter_mu);
    Waiter* w = find_waiter(id);
    // Only the node a pending slot was given to clears it, once.
    if (w && slot >= 0 && slot < w->slots && w->pending[(size_t)slot] && w->nodes[(size_t)slot] == m->head.src &&
        rows >= 0) {
        w->pending[(size_t)slot] = 0;
        w->rows[(size_t)slot] = rows;
        pthread_cond_broadcast(&waiter_cv);
    }
    pthread_mutex_unlock(&waiter_mu);
}

// ---- the stubs ------------------------------------------------------------------------

void rpc_backup_store(uint16_t node, const Tablet* tablets, int32_t first, int32_t count, const char* dir, int32_t db,
                      int32_t table_id, const char* key, int32_t compress, uint64_t waiter, int32_t slot) {
    if (first < 0 || count < 0 || count > BAK_STORES_MAX) lm_raise(3, ERR_REQ_BAD);
    Frame f;
    f.i4(db);
    f.text(dir);
    f.key(key);
    f.i4(compress);
    f.i4(table_id);
    f.i4(count);
    for (int32_t i = 0; i < count; i++) f.u4(tablets[first + i].store);
    f.u8(waiter);
    f.i4(slot);
    call(node, RPC_OP_BACKUP_STORE, true, f, [](RpcPipe*) {});
}

void rpc_restore_table_data(uint16_t node, const char* dir, const char* name, uint64_t waiter, int32_t slot,
                            const char* charset, const char* key) {
    Frame f;
    f.i4(curr_thd()->db_id);
    f.text(dir);
    f.text(name);
    f.u8(waiter);
    f.i4(slot);
    f.text(charset);
    f.key(key);
    // The part's copies acknowledge to this node while it runs, before its
    // tally names them: they count meanwhile (RowChangeInFlight).
    RowChangeInFlight flight(curr_trans());
    call(node, RPC_OP_RESTORE_TABLE_DATA, true, f, [](RpcPipe* p) { take_sync_tally(p); });
}

void rpc_restore_sys_tables(uint16_t node, const char* dir, const char* key) {
    Thd* t = curr_thd();
    if (!curr_trans()) lm_raise(3, ERR_REQ_BAD);
    Frame f;
    f.i4(t->db_id);
    f.i4(t->user_id);
    f.text(dir);
    f.key(key);
    RowChangeInFlight flight(curr_trans());
    call(node, RPC_OP_RESTORE_SYS_TABLES, true, f, [](RpcPipe* p) { take_sync_tally(p); });
}

char* rfc_restore_meta_info(uint16_t node, const char* dir, const char* name, const char* key) {
    Frame f;
    f.text(dir);
    f.text(name);
    f.key(key);
    char* out = nullptr;
    call(node, RPC_OP_RESTORE_META_INFO, false, f, [&](RpcPipe* p) { out = read_text_reply(p); });
    return out;
}

char* rpc_restore_table_define(uint16_t node, const char* path) {
    Frame f;
    f.text(path);
    char* out = nullptr;
    call(node, RPC_OP_RESTORE_TABLE_DEFINE, false, f, [&](RpcPipe* p) { out = read_text_reply(p); });
    return out;
}

char* rpc_restore_index_define(uint16_t node, const char* path, int32_t& count) {
    Frame f;
    f.text(path);
    char* out = nullptr;
    int32_t n = 0;
    call(node, RPC_OP_RESTORE_INDEX_DEFINE, false, f, [&](RpcPipe* p) {
        out = read_text_reply(p);
        rpc_read(p, &n, 4);
    });
    count = n;
    return out;
}

void init_pipe_backup() {
    set_rpc_op(RPC_OP_BACKUP_STORE, _rpc_backup_store);
    set_rpc_op(RPC_OP_RESTORE_TABLE_DATA, _rpc_restore_table_data);
    set_rpc_op(RPC_OP_RESTORE_SYS_TABLES, _rpc_restore_sys_tables);
    set_rpc_op(RPC_OP_RESTORE_META_INFO, _rfc_restore_meta_info);
    set_rpc_op(RPC_OP_RESTORE_TABLE_DEFINE, _rpc_restore_table_define);
    set_rpc_op(RPC_OP_RESTORE_INDEX_DEFINE, _rpc_restore_index_define);
    set_msg_handler(MSG_BAK_FIN, on_msg_backup_ret);
}
