// The schedule of a partitioned index's build over the processing elements
// (ibuild_sched.h).
#include "cluster/jobs/ibuild_sched.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "catalog/table.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/jobs/ibuild_ej.h"
#include "cluster/jobs/ibuild_prep.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"
#include "sql/exec/query_id.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/store_report.h"
#include "storage/tablet.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

enum {
    SLOT_MAX = 256,
    SCHED_MAX = 64,
    REQ_HEAD = 128,
    FIN_LEN = 48,
    NAME_MAX = 128,
    KEY_MAX = 64,
    FILE_LEN = 12,  // a prepared file in a request: u16 node, u8 unit, u8 0, u64 handle
    FILES_MAX = 1024,
};

// The prepared files of one batch of a global schedule: m producers (the
// node and unit of each), and for partition first + j the m handles from
// j * m on, in producer order.
struct BatchFiles {
    int32_t m = 0;
    int32_t first = 0;
    std::vector<uint16_t> nodes;
    std::vector<uint8_t> units;
    std::vector<uint64_t> handles;
};

// One running schedule: the outstanding slots, the node each was sent to
// and the worst error reported so far.
struct BldBlock {
    int32_t worst_level = 0;
    int32_t worst_err = 0;
    int32_t n = 0;
    uint8_t pending[SLOT_MAX] = {};
    uint16_t node[SLOT_MAX] = {};
};

// The running schedules by registry entry; an entry's generation steps at
// every use, so an answer for an ended schedule finds no match. Every
// access to a block is under the registry's mutex, and a block is freed
// only after it left the registry.
pthread_mutex_t reg_mu = PTHREAD_MUTEX_INITIALIZER;
BldBlock* reg_block[SCHED_MAX];
uint32_t reg_gen[SCHED_MAX];
int32_t reg_count;

uint64_t register_block(BldBlock* b) {
    pthread_mutex_lock(&reg_mu);
    for (int i = 0; i < SCHED_MAX; i++) {
        if (reg_block[i]) continue;
        reg_block[i] = b;
        uint32_t g = ++reg_gen[i];
        if (!g) g = ++reg_gen[i];
        reg_count++;
        pthread_mutex_unlock(&reg_mu);
        return (uint64_t)(uint32_t)i << 32 | g;
    }
    pthread_mutex_unlock(&reg_mu);
    lm_raise(3, ERR_NO_SUPPORT);
    return 0;
}

// The block of a schedule id (the caller holds reg_mu), null when it names
// no running schedule.
BldBlock* find_block(uint64_t id) {
    uint32_t i = (uint32_t)(id >> 32), g = (uint32_t)id;
    if (i >= SCHED_MAX || !g || reg_gen[i] != g) return nullptr;
    return reg_block[i];
}

void unregister_block(uint64_t id) {
    pthread_mutex_lock(&reg_mu);
    uint32_t i = (uint32_t)(id >> 32);
    if (find_block(id)) {
        reg_block[i] = nullptr;
        reg_count--;
    }
    pthread_mutex_unlock(&reg_mu);
}

void note_error(BldBlock* b, int32_t level, int32_t err) {
    if (level > b->worst_level) {
        b->worst_level = level;
        b->worst_err = err;
    }
}

bool node_alive(uint16_t node) {
    if (node && node == (uint16_t)my_node_id) return true;
    if (!node || node > max_node_num || !clu_nodes) return false;
    const CluNode& c = clu_nodes[node - 1];
    return c.node_id == node && c.state == NODE_ALIVE;
}

template <class T>
void put_at(uint8_t* d, size_t at, T v) {
    memcpy(d + at, &v, sizeof v);
}
template <class T>
T get_at(const uint8_t* d, size_t at) {
    T v{};
    memcpy(&v, d + at, sizeof v);
    return v;
}

// The caller's transaction as the slot's node binds it; a proxy there is
// made known to the root first, so that its end reaches it.
void fill_trans(SyncTransId& id, uint16_t node) {
    memset(&id, 0, sizeof id);
    TransCtl* ctl = curr_trans();
    if (!ctl || !ctl->r_tid || !ctl->active) return;
    fill_sync_trans_id(id, ctl);
    if (node == (uint16_t)my_node_id) return;
    if (ctl->is_proxy) {
        if (!rfc_create_rtrans_stub) lm_raise(3, ERR_NO_SUPPORT);
        rfc_create_rtrans_stub(ctl->r_nid, ctl->r_tid, node);
    } else {
        create_rtrans_stub(ctl, node, 0);
    }
}

// A message buffer of kind k, len bytes from this node, zeroed.
MsgBuff* new_message(int k, size_t len) {
    MsgBuff* m = alloc_udp_lbuff(-1);
    uint8_t* d = m->data();
    memset(d, 0, len);
    d[2] = (uint8_t)k;
    put_at<uint16_t>(d, 6, (uint16_t)my_node_id);
    put_at<uint32_t>(d, 16, (uint32_t)len);
    return m;
}

size_t name_len(const char* s) { return s ? std::min(strlen(s), (size_t)NAME_MAX) : 0; }

// The request of one slot; the buffer, never posted, is released when the
// request cannot be made.
void send_request(uint64_t id, int32_t slot, uint16_t node, Index* ix, Table* t, int32_t parti, const SlotCols& c,
                  int32_t producers, const BatchFiles* files) {
    const char* voc = c.kind == ISRC_FULLTEXT && c.text.voc ? c.text.voc->name : nullptr;
    size_t vl = name_len(voc), tl = name_len(t->head.name), il = name_len(ix->name);
    if (voc && strlen(voc) > NAME_MAX) lm_raise(3, ERR_DATA_FORMAT);
    int32_t m = files ? files->m : 0;
    if (m > FILES_MAX) lm_raise(3, ERR_NO_SUPPORT);
    size_t total = REQ_HEAD + 10 * (size_t)c.n + vl + tl + il + FILE_LEN * (size_t)m;
    if (total > (size_t)msg_data_size) lm_raise(3, ERR_NO_SUPPORT);
    SyncTransId tid;
    fill_trans(tid, node);
    MsgBuff* msg = new_message(MSG_BLD_IDX, total);
    uint8_t* d = msg->data();
    put_at<uint64_t>(d, 24, id);
    put_at<int32_t>(d, 32, slot);
    put_at<int32_t>(d, 36, parti);
    memcpy(d + 40, &tid, sizeof tid);
    Thd* thd = curr_thd();
    put_at<int32_t>(d, 76, thd && thd->charset ? (int32_t)thd->charset->index : (int32_t)lm_charset_utf8_general_ci.index);
    put_at<int32_t>(d, 80, ix->db_id);
    put_at<int32_t>(d, 84, ix->table_id);
    put_at<int32_t>(d, 88, ix->index_id);
    put_at<int32_t>(d, 92, ix->index_type);
    d[96] = ix->is_unique ? 1 : 0;
    d[97] = ix->is_primary ? 1 : 0;
    d[98] = c.text.lob ? 1 : 0;
    put_at<uint32_t>(d, 100, ix->let_tabs[parti].head_gsto);
    put_at<uint32_t>(d, 104, files ? 0 : t->gsto_nos[parti]);
    put_at<int32_t>(d, 108, producers);
    put_at<int32_t>(d, 112, c.n);
    put_at<int32_t>(d, 116, c.text.word_len);
    put_at<uint16_t>(d, 120, (uint16_t)vl);
    put_at<uint16_t>(d, 122, (uint16_t)tl);
    put_at<uint16_t>(d, 124, (uint16_t)il);
    put_at<uint16_t>(d, 126, (uint16_t)m);
    size_t at = REQ_HEAD;
    for (int j = 0; j < c.n; j++) {
        put_at<int32_t>(d, at, c.cols[j]);
        put_at<int32_t>(d, at + 4, c.types[j]);
        put_at<uint16_t>(d, at + 8, ix->key_types[j]);
        at += 10;
    }
    if (vl) memcpy(d + at, voc, vl);
    at += vl;
    if (tl) memcpy(d + at, t->head.name, tl);
    at += tl;
    if (il) memcpy(d + at, ix->name, il);
    at += il;
    for (int32_t i = 0; i < m; i++) {
        put_at<uint16_t>(d, at, files->nodes[(size_t)i]);
        d[at + 2] = files->units[(size_t)i];
        put_at<uint64_t>(d, at + 4, files->handles[(size_t)(parti - files->first) * (size_t)m + (size_t)i]);
        at += FILE_LEN;
    }
    udp_post_msg(node, msg);
}

void send_fin(uint16_t to, uint64_t id, int32_t slot, int32_t level, int32_t err) {
    MsgBuff* m = new_message(MSG_IDX_FIN, FIN_LEN);
    uint8_t* d = m->data();
    put_at<uint64_t>(d, 24, id);
    put_at<int32_t>(d, 32, slot);
    put_at<int32_t>(d, 36, level);
    put_at<int32_t>(d, 40, err);
    udp_post_msg(to, m);
}

struct MemSwitch {
    Thd* t;
    MemCtx* saved;
    explicit MemSwitch(MemCtx* m) : t(curr_thd()), saved(t->curr_mem) { t->curr_mem = m; }
    ~MemSwitch() { t->curr_mem = saved; }
};

void check(bool ok) {
    if (!ok) lm_raise(3, ERR_DATA_FORMAT);
}

// A request read and checked, and the slot's descriptor built from it in
// mem: the ids, the keys and the one head let of its partition.
struct SlotReq {
    int32_t parti = 0;
    SyncTransId tid{};
    int32_t charset = 0;
    uint32_t tab_head = 0;
    int32_t producers = 0;
    SlotCols cols;
    char voc[NAME_MAX + 1] = {};
    char tname[NAME_MAX + 1] = {};
    char iname[NAME_MAX + 1] = {};
    Index* ix = nullptr;
    // A global partition's prepared files (m 0: the table partition's
    // stores).
    int32_t m = 0;
    std::vector<uint16_t> nodes;
    std::vector<uint8_t> units;
    std::vector<uint64_t> handles;
};

void read_request(const uint8_t* d, uint32_t len, MemCtx* mem, SlotReq& q) {
    check(len >= REQ_HEAD && len <= (uint32_t)max_msg_size);
    q.parti = get_at<int32_t>(d, 36);
    memcpy(&q.tid, d + 40, sizeof q.tid);
    q.charset = get_at<int32_t>(d, 76);
    int32_t db = get_at<int32_t>(d, 80), table = get_at<int32_t>(d, 84), index = get_at<int32_t>(d, 88);
    int32_t kind = get_at<int32_t>(d, 92);
    uint32_t let_head = get_at<uint32_t>(d, 100);
    q.tab_head = get_at<uint32_t>(d, 104);
    q.producers = get_at<int32_t>(d, 108);
    int32_t n = get_at<int32_t>(d, 112);
    int32_t word_len = get_at<int32_t>(d, 116);
    uint16_t vl = get_at<uint16_t>(d, 120), tl = get_at<uint16_t>(d, 122), il = get_at<uint16_t>(d, 124);
    q.m = get_at<uint16_t>(d, 126);
    // Stores of a table partition, or the prepared files of a global
    // partition: never both.
    check(q.m <= FILES_MAX && (q.m == 0) == (q.tab_head != 0));
    check(q.parti >= 0 && q.parti < (1 << 20) && let_head && q.producers >= 1 && q.producers <= 128 &&
          n >= 1 && n <= KEY_MAX && d[96] <= 1 && d[97] <= 1 && d[98] <= 1 && vl <= NAME_MAX && tl <= NAME_MAX &&
          il <= NAME_MAX && (kind == IDX_BTREE || kind == IDX_BITMAP || kind == IDX_FULLTEXT));
    check(len == REQ_HEAD + 10 * (uint32_t)n + vl + tl + il + FILE_LEN * (uint32_t)q.m);
    check(kind != IDX_FULLTEXT || (n == 1 && (vl || word_len >= 1)));
    // The root of the caller's transaction is a node of the table, its
    // fields in their ranges, as the pipe's binding checks them.
    if (q.tid.r_tid) {
        uint16_t root = q.tid.r_node;
        check(root >= 1 && root <= max_node_num && clu_nodes && clu_nodes[root - 1].node_id == root &&
              q.tid.iso_level >= 0 &&
              q.tid.iso_level <= 3 && q.tid.sp_level >= 0 && q.tid.ro_begin <= 1 && q.tid.ro_cmd <= 1);
        if (!node_alive(root)) lm_raise(3, ERR_CLU_NODE_LOST);
    }
    check(get_charset((uint32_t)q.charset) != nullptr);
    SlotCols& c = q.cols;
    c.n = n;
    c.kind = kind == IDX_BITMAP ? ISRC_BITMAP : kind == IDX_FULLTEXT ? ISRC_FULLTEXT : ISRC_BTREE;
    uint16_t kt[KEY_MAX];
    size_t at = REQ_HEAD;
    for (int j = 0; j < n; j++) {
        c.cols[j] = get_at<int32_t>(d, at);
        c.types[j] = get_at<int32_t>(d, at + 4);
        kt[j] = get_at<uint16_t>(d, at + 8);
        check(c.cols[j] >= 0 && c.cols[j] < 32768);
        at += 10;
    }
    memcpy(q.voc, d + at, vl);
    at += vl;
    memcpy(q.tname, d + at, tl);
    at += tl;
    memcpy(q.iname, d + at, il);
    at += il;
    for (int32_t i = 0; i < q.m; i++) {
        uint16_t node = get_at<uint16_t>(d, at);
        // A producer is a node of the table; its handle is checked where
        // it was issued.
        check(node >= 1 && node <= max_node_num && d[at + 3] == 0);
        q.nodes.push_back(node);
        q.units.push_back(d[at + 2]);
        q.handles.push_back(get_at<uint64_t>(d, at + 4));
        at += FILE_LEN;
    }
    if (c.kind == ISRC_FULLTEXT) {
        c.text.word_len = word_len;
        c.text.lob = d[98] == 1;
        if (vl) {
            check(voc_name_ok(q.voc));
            // This node's copy of the index's vocabulary.
            c.text.voc = load_vocable_table_of(q.voc);
            if (!c.text.voc) lm_raise0();
        }
    }
    size_t size = sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(n - 1);
    Index* ix = (Index*)mc_alloc0(mem, (uint32_t)size);
    ix->db_id = db;
    ix->table_id = table;
    ix->index_id = index;
    ix->index_type = kind;
    ix->mem = mem;
    ix->is_local = q.m == 0 ? 1 : 0;
    ix->is_unique = d[96];
    ix->is_primary = d[97];
    ix->key_num = n;
    ix->key_types = (uint16_t*)mc_alloc0(mem, (uint32_t)(2 * n));
    memcpy(ix->key_types, kt, 2 * (size_t)n);
    for (int j = 0; j < n; j++) ix->keys[j].col_no = c.cols[j];
    ix->word_len = word_len;
    ix->vocable = (void*)c.text.voc;
    ix->name = q.iname;
    ix->let_tabs = (LetTab*)mc_alloc0(mem, (uint32_t)(sizeof(LetTab) * (size_t)(q.parti + 1)));
    ix->let_tabs[q.parti].head_gsto = let_head;
    q.ix = ix;
}

}  // namespace

// ---- the slot's node ---------------------------------------------------------------

void on_msg_bld_idx(MsgBuff* m) {
    const uint8_t* d = m->data();
    uint16_t src = m->head.src;
    uint32_t len = m->head.len;
    if (len < 36 || !node_alive(src)) return;  // no schedule to answer, or a sender that left
    uint64_t id = get_at<uint64_t>(d, 24);
    int32_t slot = get_at<int32_t>(d, 32);
    int32_t level = 0, err = 0;
    Thd* thd = curr_thd();
    CharSet* saved_cs = thd ? thd->charset : nullptr;
    MemCtx* mem = create_link_mem(thd ? thd->curr_mem : g_mem, false);
    bool bound = false;
    try {
        MemSwitch ms(mem);
        SlotReq q;
        read_request(d, len, mem, q);
        if (q.tid.r_tid) {
            touch_proxy_trans(q.tid.r_node, q.tid.r_tid, q.tid.parent_tid, q.tid.sp_level, q.tid.curr_cid,
                              q.tid.iso_level, q.tid.ro_begin != 0, q.tid.ro_cmd != 0, q.tid.snap_clock);
            bound = true;
        }
        if (thd) thd->charset = get_charset((uint32_t)q.charset);
        if (q.m) {
            bt_build_files(q.ix, q.parti, q.m, q.nodes.data(), q.units.data(), q.handles.data(), q.tname,
                           q.iname);
        } else {
            XVector<Tablet> tabs;
            slot_tablets(q.tab_head, tabs);
            bt_build_tablets(q.ix, q.parti, tabs, q.cols, q.producers, q.tname, q.iname);
        }
        if (q.ix->let_tabs[q.parti].lets) free_idx_lets(q.ix, q.parti);
    } catch (LMEx& e) {
        level = e.level > 0 ? e.level : 3;
        err = e.idx;
    } catch (...) {
        level = 3;
        err = ERR_DATA_FORMAT;
    }
    if (level > 1) clear_thd_error();
    if (thd) thd->charset = saved_cs;
    if (bound) rebind_own_trans();
    clear_link_mem(mem);
    mc_free(mem);
    send_fin(src, id, slot, level, err);
}

void on_msg_idx_fin(MsgBuff* m) {
    const uint8_t* d = m->data();
    if (m->head.len != FIN_LEN) return;
    uint16_t src = m->head.src;
    uint64_t id = get_at<uint64_t>(d, 24);
    int32_t slot = get_at<int32_t>(d, 32), level = get_at<int32_t>(d, 36), err = get_at<int32_t>(d, 40);
    pthread_mutex_lock(&reg_mu);
    BldBlock* b = find_block(id);
    // Only the node the slot's request went to answers for it, once.
    if (b && slot >= 0 && slot < b->n && b->pending[slot] && b->node[slot] == src && node_alive(src)) {
        b->pending[slot] = 0;
        if (level < 0 || level > 9 || (level > 0 && !get_err_info(err))) {
            level = 3;
            err = ERR_DATA_FORMAT;
        }
        note_error(b, level, err);
    }
    pthread_mutex_unlock(&reg_mu);
}

void init_ibuild_sched_msgs() {
    set_msg_handler(MSG_BLD_IDX, on_msg_bld_idx);
    set_msg_handler(MSG_IDX_FIN, on_msg_idx_fin);
}

uint64_t ibuild_test_open(int32_t n, const uint16_t* nodes) {
    if (n < 1 || n > SLOT_MAX) lm_raise(3, ERR_DATA_FORMAT);
    auto* b = new BldBlock;
    b->n = n;
    for (int32_t i = 0; i < n; i++) {
        b->pending[i] = 1;
        b->node[i] = nodes[i];
    }
    try {
        return register_block(b);
    } catch (...) {
        delete b;
        throw;
    }
}

int32_t ibuild_test_state(uint64_t id, int32_t* level, int32_t* err) {
    pthread_mutex_lock(&reg_mu);
    BldBlock* b = find_block(id);
    int32_t n = -1;
    if (b) {
        n = 0;
        for (int32_t i = 0; i < b->n; i++) n += b->pending[i];
        *level = b->worst_level;
        *err = b->worst_err;
    }
    pthread_mutex_unlock(&reg_mu);
    return n;
}

void ibuild_test_close(uint64_t id) {
    pthread_mutex_lock(&reg_mu);
    BldBlock* b = find_block(id);
    pthread_mutex_unlock(&reg_mu);
    unregister_block(id);
    delete b;
}

int32_t ibuild_schedules_running() {
    pthread_mutex_lock(&reg_mu);
    int32_t n = reg_count;
    pthread_mutex_unlock(&reg_mu);
    return n;
}

// ---- the scheduler -------------------------------------------------------------------

namespace {

// How one schedule ended: the worst error (level 0: every slot built) and
// whether it is the scheduler's own (a cancel, a request it could not
// send), whose text is in the thread's error slot.
struct SchedEnd {
    int32_t level = 0;
    int32_t err = 0;
    bool own = false;
};

// Builds index partitions first .. first + count - 1 over slots pes[0 ..
// n), from the table partitions' stores or, with files, from the prepared
// files; marks in took_part every node a slot or a source of it used.
SchedEnd run_slots(Index* ix, Table* t, int32_t n, const PE* pes, const SlotCols& c, int32_t producers,
                   int32_t first, int32_t count, const BatchFiles* files, std::vector<uint8_t>& took_part) {
    auto* b = new BldBlock;
    b->n = n;
    uint64_t id = 0;
    try {
        id = register_block(b);
    } catch (...) {
        delete b;
        throw;
    }
    int32_t own_level = 0, own_err = 0;
    // The task threads a slot's build takes: its build job on the slot's
    // node and its sources on the nodes of its stores. Builds running at
    // once keep within half of each node's task threads, so that no build
    // holds a thread while the sources it merges wait for one (a build
    // needs every input before its first row); one runs whatever it takes.
    std::vector<std::vector<std::pair<uint16_t, int32_t>>> held((size_t)n);
    std::vector<int32_t> used((size_t)max_node_num + 1, 0);
    const int32_t budget = std::max(1, task_thd_num / 2);
    int32_t running = 0;
    auto release_done = [&]() {  // under reg_mu
        for (int32_t i = 0; i < n; i++) {
            if (b->pending[i] || held[(size_t)i].empty()) continue;
            for (auto& [node, k] : held[(size_t)i]) used[node] -= k;
            held[(size_t)i].clear();
            running--;
        }
    };
    for (int32_t z = first; z < first + count && !own_level; z++) {
        std::vector<std::pair<uint16_t, int32_t>> need;
        if (files) {
            if (!ix->let_tabs[z].head_gsto) continue;
            // One source per producer's file, on the producer's node.
            for (int32_t i = 0; i < files->m; i++) {
                uint16_t node = files->nodes[(size_t)i];
                bool seen = false;
                for (auto& [nd, k] : need)
                    if (nd == node) {
                        k++;
                        seen = true;
                    }
                if (!seen && node && node <= max_node_num) need.emplace_back(node, 1);
            }
        } else {
            // A partition whose table partition has no stores builds nothing.
            if (!t->gsto_nos[z] || !ix->let_tabs[z].head_gsto) continue;
            XVector<Tablet> tabs;
            slot_tablets(t->gsto_nos[z], tabs);
            std::vector<TabletRun> runs;
            tablet_runs(tabs, runs);
            for (auto& r : runs)
                if (r.node && r.node <= max_node_num) need.emplace_back(r.node, std::min(producers, r.count));
        }
        if (need.empty()) continue;
        int32_t s = -1;
        for (;;) {
            // A cancel or an abort of the statement sends no more; the
            // slots running end on their own.
            Thd* me = curr_thd();
            bool killed = me && me->intr_code == 101;
            if (me && (killed || poll_client_cancel(me))) {
                // A kill's abort is of the transaction (level 4), a cancel
                // of the statement.
                if (killed) me->intr_code = 0;
                int32_t lv = killed ? 4 : 3;
                try {
                    lm_raise(lv, ERR_ABORT);
                } catch (LMEx&) {
                }
                own_level = lv;
                own_err = ERR_ABORT;
                break;
            }
            pthread_mutex_lock(&reg_mu);
            if (b->worst_level) {
                pthread_mutex_unlock(&reg_mu);
                break;
            }
            release_done();
            for (int32_t i = 0; i < n && s < 0; i++)
                if (!b->pending[i] && held[(size_t)i].empty()) s = i;
            if (s >= 0) {
                std::vector<std::pair<uint16_t, int32_t>> take = need;
                take.emplace_back(pes[s].node_id, 1);
                bool fits = true;
                for (auto& [node, k] : take) {
                    int32_t sum = 0;
                    for (auto& [m, l] : take) sum += m == node ? l : 0;
                    if (used[node] + sum > budget) fits = false;
                }
                if (fits || running == 0) {
                    for (auto& [node, k] : take) {
                        used[node] += k;
                        took_part[node] = 1;
                    }
                    held[(size_t)s] = take;
                    running++;
                    b->pending[s] = 1;
                    b->node[s] = pes[s].node_id;
                } else {
                    s = -1;
                }
            }
            // A busy slot whose node left will never answer.
            for (int32_t i = 0; i < n; i++)
                if (b->pending[i] && i != s && !node_alive(b->node[i])) {
                    b->pending[i] = 0;
                    note_error(b, 3, ERR_CLU_NODE_LOST);
                }
            pthread_mutex_unlock(&reg_mu);
            if (s >= 0) break;
            usleep(100 * 1000);
        }
        if (s < 0 || own_level) break;
        try {
            if (!node_alive(pes[s].node_id)) lm_raise(3, ERR_CLU_NODE_LOST);
            send_request(id, s, pes[s].node_id, ix, t, z, c, producers, files);
        } catch (LMEx& e) {
            pthread_mutex_lock(&reg_mu);
            b->pending[s] = 0;
            pthread_mutex_unlock(&reg_mu);
            own_level = e.level > 0 ? e.level : 3;
            own_err = e.idx;
        }
    }
    // Every slot still running answers, or its node leaves.
    for (;;) {
        bool busy = false;
        pthread_mutex_lock(&reg_mu);
        for (int32_t i = 0; i < n; i++) {
            if (!b->pending[i]) continue;
            if (!node_alive(b->node[i])) {
                b->pending[i] = 0;
                note_error(b, 3, ERR_CLU_NODE_LOST);
            } else {
                busy = true;
            }
        }
        pthread_mutex_unlock(&reg_mu);
        if (!busy) break;
        usleep(100 * 1000);
    }
    unregister_block(id);
    SchedEnd end;
    end.own = own_level != 0;
    end.level = own_level ? own_level : b->worst_level;
    end.err = own_level ? own_err : b->worst_err;
    delete b;
    return end;
}

// The slot snapshot: the first processing elements of the table, which
// lists the first unit of every working node before any second unit. A
// cluster of one node, which builds no table (its start joins nobody),
// has its units 0 .. max_parallel - 1 as its slots.
int32_t take_slots(int32_t slots, int32_t total, PE* pes) {
    pthread_rwlock_rdlock(&pe_op_rwlock);
    int32_t n = 0;
    if (PE_NUM > 0) {
        n = std::min({slots < 0 ? PE_NUM : slots, (int32_t)SLOT_MAX, PE_NUM, total});
        for (int32_t i = 0; i < n; i++) pes[i] = PE_TAB[i];
    } else if (clu_node_num < 2 && my_node_id >= 1) {
        int32_t units = std::max(1, std::min(max_parallel, 255));
        n = std::min({slots < 0 ? units : slots, units, (int32_t)SLOT_MAX, total});
        for (int32_t i = 0; i < n; i++) pes[i] = PE{(uint16_t)my_node_id, (uint8_t)i, 0};
    }
    pthread_rwlock_unlock(&pe_op_rwlock);
    if (n < 1) lm_raise(3, ERR_CLU_NODE_LOST);
    return n;
}

// The end of a schedule: a failure while a node of the build left is that
// node's (the other slots' errors, a let whose major copy was there, a
// source gone, are its consequences, and the statement tries a node
// failure again); after success the statement's descriptor reads every
// partition's lets again from its chain, which the slots loaded with
// descriptors of their own; the worst error is raised.
void finish_schedule(Index* ix, Table* t, int32_t total, SchedEnd end, const std::vector<uint8_t>& took_part,
                     bool global) {
    auto a_node_left = [&]() {
        for (int32_t node = 1; node <= max_node_num; node++)
            if (took_part[(size_t)node] && !node_alive((uint16_t)node)) return true;
        return false;
    };
    if (end.level == 3 && end.err != ERR_CLU_NODE_LOST && !end.own && a_node_left()) end.err = ERR_CLU_NODE_LOST;
    for (int32_t z = 0; z < total && !end.level; z++) {
        uint32_t head = ix->let_tabs[z].head_gsto;
        if ((!global && !t->gsto_nos[z]) || !head) continue;
        free_idx_lets(ix, z);
        bool ok = ix->index_type == IDX_BITMAP     ? open_bmpidx_parti(ix, z, head)
                  : ix->index_type == IDX_FULLTEXT ? open_ftidx_parti(ix, z, head)
                                                   : open_btidx_parti(ix, z, head);
        // Lets that cannot be read again because a node of the build left
        // are that node's failure too.
        if (!ok) lm_raise(3, a_node_left() ? ERR_CLU_NODE_LOST : ERR_STORE_SWITCHING);
    }
    if (end.level > 1) {
        // Its own failure keeps its text in the thread's error slot; a
        // slot's arrives as its error alone.
        if (end.own) lm_raise0();
        lm_raise2(end.level, end.err);
    }
}

int32_t parti_total(const PartiGroup& g) { return g.parti_num * (g.subparti_num > 0 ? g.subparti_num : 1); }

}  // namespace

void bt_schedule_slots(Index* ix, Table* t, int32_t slots, int32_t producers) {
    int32_t total = parti_total(ix->parti);
    int32_t tab_total = parti_total(t->parti);
    if (!ix->is_local || !ix->let_tabs || !t->gsto_nos || total != tab_total || total < 1)
        lm_raise(3, ERR_NO_SUPPORT);
    SlotCols c = slot_cols(ix, t);
    if (producers < 1) producers = 1;
    PE pes[SLOT_MAX];
    int32_t n = take_slots(slots, total, pes);
    std::vector<uint8_t> took_part((size_t)max_node_num + 1, 0);  // slot and source nodes
    SchedEnd end = run_slots(ix, t, n, pes, c, producers, 0, total, nullptr, took_part);
    finish_schedule(ix, t, total, end, took_part, false);
}

void bt_schedule_gparti(Index* ix, Table* t, int32_t slots, int32_t producers) {
    int32_t total = parti_total(ix->parti);
    if (ix->is_local || !ix->let_tabs || total < 1 ||
        (ix->index_type != IDX_BTREE && ix->index_type != IDX_BITMAP && ix->index_type != IDX_FULLTEXT))
        lm_raise(3, ERR_NO_SUPPORT);
    SlotCols c = slot_cols(ix, t);
    XVector<Tablet> tabs;
    collect_tab_store(t, tabs);
    sort_tablets(tabs);
    if (!tabs.count) return;
    if (producers < 1) producers = 1;
    // One run of tablets per node, up to `producers` files from each; a
    // request's producer list fits in one message.
    std::vector<TabletRun> runs;
    tablet_runs(tabs, runs);
    size_t names = name_len(t->head.name) + name_len(ix->name);
    auto files_of = [&](int32_t k) {
        int32_t m = 0;
        for (auto& r : runs) m += std::min(k, r.count);
        return m;
    };
    while (producers > 1 &&
           REQ_HEAD + 10 * (size_t)c.n + names + FILE_LEN * (size_t)files_of(producers) > (size_t)msg_data_size)
        producers--;
    PE pes[SLOT_MAX];
    int32_t n = take_slots(slots, total, pes);
    std::vector<uint8_t> took_part((size_t)max_node_num + 1, 0);
    std::vector<uint16_t> prep_nodes;
    for (auto& r : runs) prep_nodes.push_back(r.node);
    uint64_t group = new_query_id();
    // Whatever the batch left on the preparing nodes goes, however it ends;
    // the final release, once the build ends, also stops a preparation
    // still running there (a cancel stops waiting for its handles).
    auto release = [&](bool final) {
        for (uint16_t node : prep_nodes) {
            try {
                rpc_release_idx_data(node, group, final);
            } catch (LMEx&) {
                clear_thd_error();
            }
        }
    };
    SchedEnd end;
    for (int32_t first = 0; first < total && !end.level; first += n) {
        int32_t batch = std::min(n, total - first);
        BatchFiles f;
        f.first = first;
        std::vector<RpcPipe*> pipes;
        try {
            for (auto& r : runs) {
                uint16_t node = r.node;
                int32_t k = std::min(producers, r.count), each = r.count / k;
                for (int32_t i = 0; i < k; i++) {
                    int32_t start = r.first + i * each;
                    int32_t cnt = i == k - 1 ? r.count - i * each : each;
                    took_part[node] = 1;
                    pipes.push_back(rpc_prepare_idx_data(node, group, ix, t, first, batch, tabs, start, cnt));
                    f.nodes.push_back(node);
                    f.units.push_back((uint8_t)i);
                }
            }
            f.m = (int32_t)pipes.size();
            f.handles.assign((size_t)batch * (size_t)f.m, 0);
            for (size_t i = 0; i < pipes.size(); i++) {
                for (int32_t j = 0; j < batch; j++) rpc_read(pipes[i], &f.handles[(size_t)j * f.m + i], 8);
                RpcPipe* p = pipes[i];
                pipes[i] = nullptr;
                rpc_stop(p);
            }
        } catch (...) {
            for (RpcPipe* p : pipes)
                if (p) rpc_abort(p);
            // The thread's error (a cancel's, a node's) survives the
            // release calls.
            ErrSlot err;
            release(true);
            err.restore();
            // A preparing node that left fails the build as a node failure.
            for (uint16_t node : prep_nodes)
                if (!node_alive(node)) {
                    clear_thd_error();
                    lm_raise(3, ERR_CLU_NODE_LOST);
                }
            throw;
        }
        try {
            end = run_slots(ix, t, n, pes, c, producers, first, batch, &f, took_part);
        } catch (...) {
            ErrSlot err;
            release(true);
            err.restore();
            throw;
        }
        {
            ErrSlot err;
            release(end.level || first + batch >= total);
            err.restore();
        }
        if (!end.level) reg_sys_trace("BldGIdx", "build global parti index suffix:%d", first + batch);
    }
    finish_schedule(ix, t, total, end, took_part, true);
}
