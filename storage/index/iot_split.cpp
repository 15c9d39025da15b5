// The iotlet split: when an iotlet's chunk is full, the master of its group
// moves the first half of its leaves into new copy stores of the same
// global store and the second half into a new global store chained after
// it, and the partition's let table gains an entry for the new iotlet.
//
// Steps on the master (sys_split_iotlet): head IX (cluster-wide), group IX,
// iotlet X (LetSplitHold, which refuses another node's request at once
// while a split of the iotlet is under way or asked for); a request whose split count moved on changes nothing; the
// successor record (split count + 1, new copy stores) and the new global
// store are made; the data split fills them; the let table learns of the
// new iotlet; the new record, then the successor are saved; the old copy
// stores are dropped with a delay.
//
// The data split (split_iotlet) holds the iotlet's allocation lock in X for
// its whole run, so no row of the iotlet changes while it is copied. Rows
// are copied byte for byte, whole leaves at a time, into leaves filled to
// about two thirds; the branch levels are then built above the leaf chain
// (iotlet_rebuild_nlblks). The new let entry is the key of the first row of
// the upper half, which is what get_iotlet_info reads back after a restart.
//
// Rows of running transactions move as they stand: their writer, row lock
// owner and before-image position are bytes of the row, so readers find
// the same versions through the undo log, and the transactions' undo items
// name the iotlet by its global store, which the lower half keeps and
// after which the upper half is chained, so a rollback finds each row by
// its record id wherever the split put it (iot_redo.cpp), never in the old
// store, whose number is reused once it is dropped. Each half counts its
// live rows: every running transaction's (the splitter's and the others')
// as they were before it, its counts of the old store going with its rows
// to the halves' major copies (row_nums_move), so each half's count is
// right at its commit and at its rollback; a transaction whose commit is
// applying its counts has its rows counted as they stand, one whose
// rollback is, as they were before it.
//
// Every live copy of each half is built by its own walk of the rows: a
// copy here in place, a copy on another node through build pipe 30
// (cluster/pipe/pipe_iot.cpp serves it), whose rows of running writers
// carry the writers' identities and undo items, linked again under their
// proxies there; a plain copy here gets items of its own likewise. Only
// once every copy holds its rows is the old store frozen. The master's
// split goes to the group's master (op 84), the row move to the node of
// the major copy (op 86).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/ext.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"

namespace {

// Items one row's list may carry (one per change of a running writer).
enum { MAX_ROW_UNDO = 4096, ERR_NODE_LOST = 1125 };
// Items of one writer's log a split reads at most.
constexpr long MAX_LOG_WALK = 1L << 26;

uint64_t alloc_lock_id(uint32_t store_no) { return 0x7000000000000000ull | store_no; }

// The next block of a store being built, counted into its control record.
// A chunk without a block left: the rows do not fit (47), which the split's
// caller answers as a full iotlet; the store is not damaged.
int16_t take_block(Store* s) {
    if (s->hot_blk_no + 1 > iot_blocks() - 1) lm_raise(3, ERR_DISK_SPACE);
    s->hot_blk_no = (int16_t)(s->hot_blk_no + 1);
    save_store_ctl(s, !store_is_tmp(s), false);
    return s->hot_blk_no;
}

Buffer* fresh_page(Store* s, int16_t blk, int type) {
    Buffer* buf = bt_lock_page(s, blk, LOCK_X, LBF_NEW);
    Block* b = bt_blk(buf);
    memset(b, 0, (size_t)g_blk_size);
    iot_init_page(b, type, s->encry_id, -1);
    return buf;
}

// A finished page: its whole image logged (a temporary store logs nothing)
// and the page released as changed.
void finish_page(Store* s, Buffer* buf, int16_t blk) {
    if (!store_is_tmp(s)) buf->redo_pos = xlog_reg_copy_blk(s->store_no, blk, bt_blk(buf));
    unlock_buff(buf, 1, true);
}

int sep_len(const BtNLRow* sep) { return std::abs((int)rd16((const char*)sep + 2)); }

// Fills an emptied store with rows in key order, leaf after leaf from
// block 0, then builds its branch levels.
struct IotBuild {
    Store* s = nullptr;
    Buffer* buf = nullptr;
    int16_t blk = -1;
    void open(Store* store) {
        s = store;
        s->hot_blk_no = -1;
        s->root_blk_no = -1;
        s->ov_blk_no = -1;
        s->lsn = 1;
        // Not shipped to the other copies: each copy of a split's half is
        // built by its own walk (here or through build pipe 30), and a
        // control record arriving from another copy's build would reset
        // this one's page count midway.
        save_store_ctl(s, !store_is_tmp(s), false);
        bt_wait_barrier();
        blk = take_block(s);
        buf = fresh_page(s, blk, IOT_LEAF);
    }
    void put(const void* row, int len) {
        Block* b = bt_blk(buf);
        if ((b->free_size < g_blk_size / 3 || b->free_size < len + 8) && b->tup_num > 0) {
            int16_t nb = take_block(s);
            bt_next(b) = nb;
            finish_page(s, buf, blk);
            buf = nullptr;
            bt_wait_barrier();
            blk = nb;
            buf = fresh_page(s, blk, IOT_LEAF);
            b = bt_blk(buf);
        }
        blk_insert_tup(b, row, (short)len);
    }
    void close(const uint16_t* kt, int n) {
        finish_page(s, buf, blk);
        buf = nullptr;
        iotlet_rebuild_nlblks(s, kt, n);
    }
    ~IotBuild() {
        if (buf) unlock_buff(buf, 1, true);
    }
};

// One live copy of a half of a split: a store here, or a store of another
// live node (built through build pipe 30).
struct Target {
    uint16_t node = 0;
    uint32_t store_no = 0;
    Store* s = nullptr;
    bool major = false;
};

// The live copies of a global store (major and plain copies, in copy
// order); a copy whose node is not alive is passed over, a record without
// a live major copy is being switched (847).
int half_targets(const GStore& g, Target* out) {
    int n = 0;
    bool major = false;
    for (int i = 0; i < 3; i++) {
        int st = gs_state(g, i);
        if (st != COPY_MAJOR && st != COPY_COPY) continue;
        if (!g.node_ids[i] || !g.store_nos[i]) continue;
        Target t;
        t.node = g.node_ids[i];
        t.store_no = g.store_nos[i];
        t.major = st == COPY_MAJOR;
        if (t.node == my_node_id) {
            t.s = bt_store_or_raise(t.store_no);
        } else {
            if (!node_alive(t.node)) continue;
            // A program without the node transport has no copy elsewhere.
            if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
        }
        major |= t.major;
        out[n++] = t;
    }
    if (!major) lm_raise(3, ERR_STORE_SWITCHING);
    return n;
}

// Whether the version of a row before its writer's changes is a live row.
bool live_before_writer(const BRow* r) {
    LMVar v{};
    SetData(&v, (const char*)r, (uint32_t)brow_len(r));
    uint64_t version = 0;
    int rc = iot_window_version(&v, 0, ~0ull, version);
    bool live = rc == 1 ? !brow_deleted((const BRow*)var_data(&v)) : rc < 0 && !brow_deleted(r);
    ReleaseVar(&v);
    return live;
}

// One running transaction's rows in one half: live before it and live now,
// and those it inserted (live now, not before) and delete-marked (live
// before, not now).
struct WriterRows {
    uint64_t tid = 0;
    int32_t before = 0, now = 0, ins = 0, del = 0;
};

// The rows of one half: tuples, live rows of ended writers (neither the
// minimum row nor delete-marked), and the rows of each running writer,
// which count as they were before it while its own counts of the old store
// go with them (as they stand once those counts are being applied).
struct HalfCount {
    uint32_t rows = 0;
    int32_t live = 0;
    std::vector<WriterRows> writers;
    WriterRows& of(uint64_t tid) {
        for (WriterRows& w : writers)
            if (w.tid == tid) return w;
        writers.push_back(WriterRows{});
        writers.back().tid = tid;
        return writers.back();
    }
};

bool running_writer(uint64_t w, uint64_t mine) {
    if (mine && w == mine) return true;
    return w > 1 && tx_model && tx_model->is_active_trans && tx_model->is_active_trans(w);
}

// What a split needs of running writer w's log, read once a split: the
// command ids of its inserts by record id (an insert's item is not on its
// row's chain, an inserted row having no older version), and the savepoint
// level of each of its items. The items are linked again on the new copies
// after whatever savepoints w took, so each carries its level: a rollback
// to a savepoint then undoes of them only the changes made since it.
// An item's level is the number of the savepoints a rollback can still
// reach (1 to w's level) whose markers stand before it in the log: walking
// from the newest, the marker of the level counted down to ends it.
struct WriterLog {
    uint64_t w = 0;
    bool read = false;  // w's log was walked (w still ran)
    std::unordered_map<uint64_t, uint32_t> cid_of;
    std::unordered_map<uint64_t, int16_t> ins_lvl;   // by record id
    std::unordered_map<uint64_t, int16_t> lvl_at;    // by undo address
};

void read_writer_log(Store* s, uint64_t w, TransCtl* ctl, WriterLog& out) {
    out.w = w;
    if (!ctl || ctl->l_tid != w) return;
    int64_t at;
    int level;
    {
        pthread_mutex_t* m = trans_op_mutex(ctl);
        pthread_mutex_lock(m);
        at = ctl->cmd_undo_pos;
        level = ctl->savepoint_level;
        pthread_mutex_unlock(m);
    }
    if (level < 0 || level > UNDO_MOVED_LVL) bt_page_error(s, 0);
    out.read = true;
    for (long steps = 0; at >= 0; steps++) {
        if (steps > MAX_LOG_WALK) bt_page_error(s, 0);
        uint64_t a = (uint64_t)at;
        UndoItem* it = (UndoItem*)read_undo_item(a, w);
        if (!it) break;
        if (it->kind <= 98) {
            mc_free(it);
            break;
        }
        if (it->kind == UNDO_SAVEPOINT) {
            if (level > 0 && (int32_t)(int16_t)it->cid == level) level--;
        } else {
            // An item an earlier split moved here stands after savepoints
            // taken after its change: its own level counts.
            int lvl = level;
            if ((it->moved_lvl & UNDO_MOVED) && (it->moved_lvl & UNDO_MOVED_LVL) < lvl)
                lvl = it->moved_lvl & UNDO_MOVED_LVL;
            // Only rows' items travel.
            if (it->kind >= UNDO_IOT_INSERT && it->kind <= UNDO_IOT_MKDEL) out.lvl_at[(uint64_t)at] = (int16_t)lvl;
            if (it->kind == UNDO_IOT_INSERT) {
                uint64_t rec;
                memcpy(&rec, (const char*)it + 44, 8);
                out.cid_of.emplace(rec, it->cid);
                out.ins_lvl.emplace(rec, (int16_t)lvl);
            }
        }
        at = it->prev;
        mc_free(it);
    }
}

WriterLog& log_of(Store* s, uint64_t w, uint64_t mine, std::deque<WriterLog>& logs) {
    for (WriterLog& x : logs)
        if (x.w == w) return x;
    logs.emplace_back();
    read_writer_log(s, w, w == mine ? curr_trans() : get_trans_ctl(w), logs.back());
    return logs.back();
}

// The undo items of running writer w for row r, oldest first: the chain
// from the row's before-image position while the versions are w's, with
// the undo address of each. The writer field of the version before each
// item's change is normalised to IOT_TX_SAME (w's) or IOT_TX_ENDED, for
// the node that links them again. reached_origin: the chain ran out with
// every version w's, so w inserted the row.
void read_row_undo(Store* s, const BRow* r, uint64_t w, std::vector<std::string>& out, std::vector<uint64_t>& at,
                   bool& reached_origin) {
    out.clear();
    at.clear();
    reached_origin = false;
    uint64_t pos = brow_bimg(r);
    while (true) {
        if (pos == ~0ull) {
            reached_origin = true;
            break;
        }
        if (out.size() >= MAX_ROW_UNDO) bt_page_error(s, 0);
        char* d = (char*)read_undo_data((int64_t)pos, w);
        // A chain cut short cannot be linked again: the split fails
        // (the old store keeps every row).
        if (!d) lm_raise(3, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 0);
        uint16_t len;
        memcpy(&len, d, 2);
        std::string it(d + 4, len);
        mc_free(d);
        if (len < sizeof(UndoItem)) bt_page_error(s, 0);
        uint16_t kind;
        uint64_t tid;
        memcpy(&kind, it.data(), 2);
        memcpy(&tid, it.data() + 24, 8);
        if (tid != w) break;
        uint64_t ver = 0, next = ~0ull;
        uint8_t* p = (uint8_t*)it.data();
        if (kind == UNDO_IOT_INSERT && len == 52) {
            out.push_back(std::move(it));
            at.push_back(pos);
            break;  // the origin, with its own item
        } else if (kind == UNDO_IOT_UPDATE && len >= 60 + IOT_MIN_ROW_LEN && rd16(p + 52) == len - 60) {
            BRow* old = (BRow*)(p + 54);
            ver = brow_writer(old);
            next = brow_bimg(old);
            uint32_t owner = brow_owner(old);
            set_brow_tid(old, ver == w ? IOT_TX_SAME : IOT_TX_ENDED);
            set_brow_owner(old, owner);
        } else if (kind == UNDO_IOT_MKDEL && len == 68) {
            memcpy(&ver, p + 36, 8);
            memcpy(&next, p + 44, 8);
            uint64_t norm = ver == w ? IOT_TX_SAME : IOT_TX_ENDED;
            memcpy(p + 36, &norm, 8);
        } else {
            bt_page_error(s, 0);
        }
        out.push_back(std::move(it));
        at.push_back(pos);
        if (ver != w) break;
        pos = next;
    }
    std::reverse(out.begin(), out.end());
    std::reverse(at.begin(), at.end());
}

// The item of w's insert of row r (record id, command id), when w's log
// has one: what a rollback undoes the insert by.
bool insert_item_of(const BRow* r, WriterLog& ins, std::string& out) {
    auto f = ins.cid_of.find(brow_rec_id(r));
    if (f == ins.cid_of.end()) return false;
    out.assign(52, '\0');
    uint16_t kind = UNDO_IOT_INSERT;
    memcpy(out.data(), &kind, 2);
    memcpy(out.data() + 32, &f->second, 4);
    uint64_t rec = brow_rec_id(r);
    memcpy(out.data() + 44, &rec, 8);
    return true;
}

// The tuples of leaf p (the minimum row included) into rows, counted, the
// undo items of running writers' rows with them when undo is set; the next
// leaf.
int16_t read_leaf(Store* s, int16_t p, std::vector<IotMovedRow>& rows, HalfCount& hc, uint64_t mine, bool undo,
                  std::deque<WriterLog>& logs) {
    size_t first = rows.size();
    int16_t next;
    {
        Buffer* held = bt_lock_page(s, p, LOCK_S);
        BlkHold hold(held, 1);
        Block* b = bt_blk(held);
        if (iot_kind(b) != IOT_LEAF) bt_page_error(s, p);
        for (int i = 0; i < b->tup_num; i++) {
            BRow* r = iot_slot_row(b, i);
            if (!r) continue;
            IotMovedRow m;
            m.img.assign((const char*)r, (size_t)blk_tup_len(b, i));
            hc.rows++;
            if (!brow_is_min(r)) {
                if (running_writer(brow_writer(r), mine))
                    m.w = brow_writer(r);
                else if (!brow_deleted(r))
                    hc.live++;
            }
            rows.push_back(std::move(m));
        }
        next = bt_next(b);
    }
    // The undo reads come after the leaf's latch is let go.
    for (size_t i = first; i < rows.size(); i++) {
        IotMovedRow& m = rows[i];
        if (!m.w) continue;
        const BRow* r = (const BRow*)m.img.data();
        bool before = live_before_writer(r), now = !brow_deleted(r);
        WriterRows& w = hc.of(m.w);
        w.before += before;
        w.now += now;
        if (now && !before) w.ins++;
        if (before && !now) w.del++;
        if (!undo) continue;
        bool origin = false;
        std::vector<uint64_t> at;
        read_row_undo(s, r, m.w, m.undo, at, origin);
        WriterLog& log = log_of(s, m.w, mine, logs);
        // A writer that ended meanwhile has no log left to read: its items
        // travel without levels, and no node links them (its proxies ended
        // with it).
        if (!log.read) continue;
        m.lvl.clear();
        for (uint64_t a : at) {
            auto f = log.lvl_at.find(a);
            // An item the writer's log does not hold cannot be given its
            // level: the split fails (the old store keeps every row).
            if (f == log.lvl_at.end()) lm_raise(3, ERR_BLK_ERROR, my_node_id, (int)s->store_no, 0);
            m.lvl.push_back(f->second);
        }
        uint16_t oldest = 0;
        if (!m.undo.empty()) memcpy(&oldest, m.undo[0].data(), 2);
        if (origin && oldest != UNDO_IOT_INSERT) {
            std::string it;
            if (insert_item_of(r, log, it)) {
                m.undo.insert(m.undo.begin(), std::move(it));
                m.lvl.insert(m.lvl.begin(), log.ins_lvl[brow_rec_id(r)]);
            }
        }
    }
    return next;
}

// The tuples on the iotlet's leaves.
uint32_t count_tuples(Store* s) {
    uint32_t n = 0;
    auto look = [](void* a, Block* b, int16_t) {
        *(uint32_t*)a += b->tup_num;
        return false;
    };
    iot_each_leaf(s, look, &n);
    return n;
}

// The marker of a row in build pipe 30 and, for a running writer, its
// identity and undo list.
struct WriterId {
    uint16_t root = 0;
    uint64_t id = 0;
    int16_t sp = 0, iso = 0;
    uint32_t cid = 0;
};

void put_writer(RpcPipe* p, const WriterId& w, bool with_root) {
    uint8_t b[18];
    int at = 0;
    if (with_root) {
        memcpy(b, &w.root, 2);
        at = 2;
    }
    memcpy(b + at, &w.id, 8);
    memcpy(b + at + 8, &w.sp, 2);
    memcpy(b + at + 10, &w.iso, 2);
    memcpy(b + at + 12, &w.cid, 4);
    rpc_send(p, b, at + 16);
}

}  // namespace

void iot_send_moved_writer(RpcPipe* p, uint16_t peer, const IotMovedRow& m, std::vector<uint64_t>* told) {
    int16_t marker = -1;
    WriterId w;
    if (m.w) {
        w.id = m.w;
        int32_t sp = 0, iso = 0;
        w.root = get_org_trans_info(w.id, sp, w.cid, iso);
        w.sp = (int16_t)sp;
        w.iso = (int16_t)iso;
    }
    // A writer that ended since it was found running gives no root: its
    // row travels as one of no running transaction (marker -1; a 0 would
    // end the stream).
    if (!w.root) {
        rpc_send(p, &marker, 2);
        return;
    }
    // The root learns of the peer before the peer's proxy exists, so that
    // its end reaches it.
    bool known = told && std::find(told->begin(), told->end(), m.w) != told->end();
    if (w.root != peer && !known) {
        if (!rfc_create_rtrans_stub) lm_raise(3, ERR_NO_SUPPORT);
        rfc_create_rtrans_stub(w.root, w.id, peer);
        if (told) told->push_back(m.w);
    }
    marker = (int16_t)w.root;
    rpc_send(p, &marker, 2);
    put_writer(p, w, false);
    int16_t u = (int16_t)m.undo.size();
    rpc_send(p, &u, 2);
    for (size_t j = 0; j < m.undo.size(); j++) {
        const std::string& it = m.undo[j];
        uint16_t len = (uint16_t)it.size();
        rpc_send(p, &len, 2);
        rpc_send(p, it.data(), len);
        // The item's own savepoint level (at most the writer's), where it
        // is known; the writer's otherwise.
        WriterId own = w;
        if (j < m.lvl.size() && m.lvl[j] >= 0 && m.lvl[j] < w.sp) own.sp = m.lvl[j];
        put_writer(p, own, true);
        uint16_t kind;
        memcpy(&kind, it.data(), 2);
        if (kind == UNDO_IOT_MKDEL) {
            uint64_t before;
            memcpy(&before, it.data() + 36, 8);
            put_writer(p, before == IOT_TX_SAME ? w : WriterId{}, true);
        }
    }
}

namespace {

// Writes the undo items of rows whose writer stands here as ctls[i] into
// that transaction's log, named after s, each linked to the item before it
// in its row's list (the oldest to none), and points each row at its
// newest. Items go in command order, each keeping its command id, so that
// a later statement's rollback stops at the earlier statements' items as
// it does in the log they came from. Each is marked moved with the
// savepoint level of its change (the writer's level where the sender did
// not know it): linked after the writer's savepoints, it would otherwise
// be undone by a rollback to a savepoint taken after its change.
void relink_undo(Store* s, std::vector<IotMovedRow>& rows, const std::vector<TransCtl*>& ctls) {
    struct Item {
        uint32_t cid;
        size_t row, at;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < rows.size(); i++) {
        if (!ctls[i]) continue;
        uint32_t top = 0;
        for (size_t j = 0; j < rows[i].undo.size(); j++) {
            uint32_t cid;
            memcpy(&cid, rows[i].undo[j].data() + 32, 4);
            top = std::max(top, cid);  // never before an older item of its row
            items.push_back(Item{top, i, j});
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.cid < b.cid; });
    std::vector<uint64_t> last(rows.size(), ~0ull);
    for (const Item& x : items) {
        TransCtl* c = ctls[x.row];
        std::string& it = rows[x.row].undo[x.at];
        uint8_t* p = (uint8_t*)it.data();
        uint16_t kind;
        memcpy(&kind, p, 2);
        uint64_t prev = last[x.row];
        if (kind == UNDO_IOT_MKDEL) {
            iot_undo_name(p, 52, s);
            uint64_t v;
            memcpy(&v, p + 36, 8);
            v = v == IOT_TX_SAME ? c->l_tid : 1;
            memcpy(p + 36, &v, 8);
            memcpy(p + 44, &prev, 8);
        } else {
            iot_undo_name(p, 36, s);
            if (kind == UNDO_IOT_UPDATE) {
                BRow* old = (BRow*)(p + 54);
                set_brow_bimg(old, prev);
                set_brow_tid(old, brow_writer(old) == IOT_TX_SAME ? c->l_tid : 1);
            }
        }
        // A moved item keeps its command id (undo_reg_item).
        int lvl = x.at < rows[x.row].lvl.size() ? rows[x.row].lvl[x.at] : c->savepoint_level;
        if (lvl < 0 || lvl > c->savepoint_level) lvl = c->savepoint_level;
        uint16_t moved = (uint16_t)(UNDO_MOVED | (lvl & UNDO_MOVED_LVL));
        memcpy(p + offsetof(UndoItem, moved_lvl), &moved, 2);
        last[x.row] = undo_reg_item(c, p, (int32_t)it.size());
    }
    for (size_t i = 0; i < rows.size(); i++)
        if (ctls[i]) {
            BRow* r = (BRow*)rows[i].img.data();
            set_brow_bimg(r, last[i]);
            set_brow_tid(r, ctls[i]->l_tid);
        }
}

}  // namespace

void iotlet_rebuild_nlblks(Store* s, const uint16_t* kt, int n) {
    (void)kt;
    int tenth = g_blk_size / 10;
    int16_t first = 0;
    bool above_leaves = true;
    for (int level = 0;; level++) {
        if (level > 40) bt_page_error(s, first);
        bt_wait_barrier();
        {
            Buffer* fb = bt_lock_page(s, first, LOCK_X);
            int16_t nx = bt_next(bt_blk(fb));
            unlock_buff(fb, 1, false);
            if (nx <= 0) break;
        }
        int type = above_leaves ? IOT_LOWER : IOT_UPPER;
        int16_t up_first = take_block(s), cur = up_first;
        Buffer* cbuf = fresh_page(s, cur, type);
        Buffer* pbuf = nullptr;
        try {
            int walked = 0;
            for (int16_t p = first; p >= 0;) {
                if (p >= iot_blocks() || ++walked > iot_blocks()) bt_page_error(s, p);
                pbuf = bt_lock_page(s, p, LOCK_S);
                Block* pb = bt_blk(pbuf);
                if (pb->tup_num == 0 || !bt_slot_used(pb, 0)) bt_page_error(s, p);
                BtNLRow* sep = above_leaves ? make_prow((BRow*)blk_tup(pb, 0), p, n)
                                            : make_prow1((BtNLRow*)blk_tup(pb, 0), p);
                CtxFree f{sep};
                int sl = sep_len(sep);
                Block* cb = bt_blk(cbuf);
                if (cb->free_size < sl + tenth && cb->tup_num > 0) {
                    int16_t np = take_block(s);
                    bt_next(cb) = np;
                    finish_page(s, cbuf, cur);
                    cbuf = nullptr;
                    cbuf = fresh_page(s, np, type);
                    cur = np;
                }
                blk_insert_tup(bt_blk(cbuf), sep, (short)sl);
                int16_t nx = bt_next(pb);
                unlock_buff(pbuf, 1, false);
                pbuf = nullptr;
                p = nx > 0 ? nx : (int16_t)-1;
            }
            finish_page(s, cbuf, cur);
            cbuf = nullptr;
        } catch (...) {
            if (pbuf) unlock_buff(pbuf, 1, false);
            if (cbuf) unlock_buff(cbuf, 1, true);
            throw;
        }
        first = up_first;
        above_leaves = false;
    }
    s->root_blk_no = first;
    s->store_flags |= STO_CHANGED;
    s->lsn++;
    // Every copy rebuilds its own levels (see IotBuild::open): nothing shipped.
    save_store_ctl(s, !store_is_tmp(s), false);
}

bool iot_moved_undo_ok(const std::string& item, uint64_t rec_id, bool first) {
    size_t len = item.size();
    if (len < sizeof(UndoItem)) return false;
    const uint8_t* p = (const uint8_t*)item.data();
    uint16_t kind;
    memcpy(&kind, p, 2);
    uint64_t rec = 0, v = 0;
    if (kind == UNDO_IOT_INSERT) {
        if (len != 52 || !first) return false;
        memcpy(&rec, p + 44, 8);
        return rec == rec_id;
    }
    if (kind == UNDO_IOT_MKDEL) {
        if (len != 68) return false;
        memcpy(&v, p + 36, 8);
        memcpy(&rec, p + 60, 8);
        return rec == rec_id && (v == IOT_TX_SAME || v == IOT_TX_ENDED);
    }
    if (kind != UNDO_IOT_UPDATE || len < 60 + IOT_MIN_ROW_LEN) return false;
    int L = rd16(p + 52);
    if (L != (int)len - 60 || L > IOT_MAX_ROW) return false;
    const BRow* old = (const BRow*)(p + 54);
    if (brow_len(old) != L || !brow_sane(old, L)) return false;
    v = brow_writer(old);
    memcpy(&rec, p + 44, 8);
    return rec == rec_id && (v == IOT_TX_SAME || v == IOT_TX_ENDED);
}

void iot_build_moved(Store* s, std::vector<IotMovedRow>& rows, const std::vector<TransCtl*>& ctls,
                     const uint16_t* kt, int n, bool stamp_ended) {
    relink_undo(s, rows, ctls);
    int32_t live = 0;
    struct Share {
        TransCtl* c;
        int32_t ins, del;
    };
    std::vector<Share> shares;
    if (stamp_ended) {
        for (size_t i = 0; i < rows.size(); i++) {
            BRow* r = (BRow*)rows[i].img.data();
            if (brow_is_min(r)) continue;
            bool now = !brow_deleted(r);
            if (!ctls[i]) {
                set_brow_tid(r, 1);
                live += now;
                continue;
            }
            bool before = live_before_writer(r);
            live += before;
            auto it = std::find_if(shares.begin(), shares.end(), [&](const Share& x) { return x.c == ctls[i]; });
            if (it == shares.end()) {
                shares.push_back(Share{ctls[i], 0, 0});
                it = shares.end() - 1;
            }
            it->ins += now && !before;
            it->del += before && !now;
        }
    }
    IotBuild to;
    to.open(s);
    for (const IotMovedRow& m : rows) to.put(m.img.data(), (int)m.img.size());
    to.close(kt, n);
    if (!stamp_ended) return;
    {
        SpinGuard g(store_chg_mutex(s->store_no));
        s->row_num = live;
        s->del_num = 0;
        save_store_ctl(s, false, false);
    }
    for (const Share& x : shares) add_trans_row_num(x.c, s, x.ins, x.del);
}

// The rows of the leaves of s from block from up to (not including) block
// stop (-1: to the end of the chain), counted; undo: with the undo items of
// running writers' rows.
static HalfCount collect_half(Store* s, int16_t from, int16_t stop, uint64_t mine, bool undo,
                              std::vector<IotMovedRow>& rows) {
    HalfCount hc;
    std::deque<WriterLog> logs;
    int walked = 0;
    for (int16_t p = from; p >= 0 && p != stop;) {
        if (p >= iot_blocks() || ++walked > iot_blocks()) bt_page_error(s, p);
        int16_t nx = read_leaf(s, p, rows, hc, mine, undo, logs);
        p = nx > 0 ? nx : (int16_t)-1;
    }
    if (hc.rows == 0) bt_page_error(s, from);
    return hc;
}

// Fills the local copy dst with rows. A plain copy gets undo items of its
// own for the rows of running writers (a rollback undoes each copy by the
// items that name it, as replica sync's copy side does); the major copy
// keeps the rows as they stand, their items naming the global store.
static void fill_local(Store* dst, bool major, std::vector<IotMovedRow>& rows, const HalfCount& hc,
                       const uint16_t* kt, int n, uint64_t mine) {
    std::vector<TransCtl*> ctls(rows.size(), nullptr);
    if (!major) {
        TransCtl* own = curr_trans();
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].w) ctls[i] = rows[i].w == mine ? own : get_trans_ctl(rows[i].w);
    }
    iot_build_moved(dst, rows, ctls, kt, n, false);
    // The rows of ended writers for now; split_iotlet adds the running
    // writers' once their counts have moved.
    SpinGuard g(store_chg_mutex(dst->store_no));
    dst->row_num = hc.live;
    dst->del_num = 0;
    save_store_ctl(dst, false, false);
}

void iot_collect_rows(Store* s, std::vector<IotMovedRow>& rows) {
    TransCtl* ctl = curr_trans();
    collect_half(s, 0, -1, ctl ? ctl->l_tid : 0, true, rows);
}

void iot_send_rows(uint16_t node, uint32_t store_no, std::vector<IotMovedRow>& rows, const uint16_t* kt, int n) {
    if (n < 1 || n > 32) lm_raise(3, ERR_DATA_FORMAT);
    if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* p = rpc_begin(node, RPC_BUILD_IOT);
    try {
        uint8_t head[5 + 64];
        memcpy(head, &store_no, 4);
        head[4] = (uint8_t)n;
        memcpy(head + 5, kt, (size_t)n * 2);
        rpc_send(p, head, 5 + 2 * n);
        std::vector<uint64_t> told;  // writers whose root knows of the peer
        for (IotMovedRow& m : rows) {
            iot_send_moved_writer(p, node, m, &told);
            int16_t len = (int16_t)m.img.size();
            rpc_send(p, &len, 2);
            rpc_send(p, m.img.data(), len);
        }
        int16_t end = 0;
        rpc_send(p, &end, 2);
        rpc_flush(p);
        uint16_t done = 1;
        rpc_read(p, &done, 2);
        if (done != 0) lm_raise(3, ERR_DATA_FORMAT);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

// Adds n rows to the count of every local copy of a half, saved.
static void add_rows(const Target* t, int num, int32_t n) {
    if (!n) return;
    for (int i = 0; i < num; i++) {
        if (!t[i].s) continue;
        SpinGuard g(store_chg_mutex(t[i].s->store_no));
        t[i].s->row_num += n;
        save_store_ctl(t[i].s, false, false);
    }
}

// Builds every copy of one half: the rows are read once with the undo
// items the plain copies here and the copies elsewhere need.
static HalfCount build_half(Store* s, int16_t from, int16_t stop, Target* t, int num, const uint16_t* kt, int n,
                            uint64_t mine) {
    bool undo = false;
    for (int i = 0; i < num; i++) undo |= !t[i].s || !t[i].major;
    std::vector<IotMovedRow> rows;
    HalfCount hc = collect_half(s, from, stop, mine, undo, rows);
    // The undo links change the rows' images: each copy starts from the
    // rows as read.
    for (int i = 0; i < num; i++) {
        std::vector<IotMovedRow> mine_rows = i + 1 < num ? rows : std::move(rows);
        if (t[i].s)
            fill_local(t[i].s, t[i].major, mine_rows, hc, kt, n, mine);
        else
            iot_send_rows(t[i].node, t[i].store_no, mine_rows, kt, n);
    }
    return hc;
}

Btlet* split_iotlet(uint16_t, uint32_t store_no, GStore& lower, GStore& upper, int n, const uint16_t* kt) {
    HeldLock alloc(alloc_lock_id(store_no), LK_X);
    Store* s = get_store(store_no);
    if (!s) lm_raise(7, ERR_STORE_SWITCHING);
    if (s->hot_blk_no < 0) bt_page_error(s, 0);
    Target los[3];
    Target ups[3];
    int nlo = half_targets(lower, los), nup = half_targets(upper, ups);
    uint32_t half = count_tuples(s) / 2;
    TransCtl* ctl = curr_trans();
    uint64_t mine = ctl ? ctl->l_tid : 0;
    // Whole leaves go to the lower half until it holds at least half of the
    // rows; the last leaf always goes to the upper half.
    uint32_t counted = 0;
    int16_t p = 0;
    int walked = 0;
    while (counted < half) {
        if (p >= iot_blocks() || ++walked > iot_blocks()) bt_page_error(s, p);
        Buffer* b = bt_lock_page(s, p, LOCK_S);
        int16_t nx = bt_next(bt_blk(b));
        int tuples = bt_blk(b)->tup_num;
        unlock_buff(b, 1, false);
        if (nx < 1) break;
        counted += (uint32_t)tuples;
        p = nx;
    }
    // One leaf cannot be divided by whole leaves: no split (null), nothing
    // written, and the store is not reported damaged.
    if (p <= 0) return nullptr;
    Btlet* let = nullptr;
    HalfCount lower_rows, upper_rows;
    {
        Buffer* b = bt_lock_page(s, p, LOCK_S);
        BlkHold hold(b, 1);
        BRow* first = iot_slot_row(bt_blk(b), 0);
        if (!first || brow_is_min(first) || iot_kind(bt_blk(b)) != IOT_LEAF) bt_page_error(s, p);
        let = make_iotlet(first, upper.gsto_no, n);
    }
    try {
        lower_rows = build_half(s, 0, p, los, nlo, kt, n, mine);
        upper_rows = build_half(s, p, -1, ups, nup, kt, n, mine);
    } catch (...) {
        mc_free(let);
        throw;
    }
    // Every copy holds its rows: only now do operations that still reach
    // the old store answer 1132 and route again.
    set_store_state(store_no, COPY_COPY);
    // Each running writer's counts of the old store go with its rows: those
    // of its rows now in the upper half to its counts of that half's major
    // copy, the rest to the lower half's, and the halves count its rows as
    // they were before it, so each half is right at its commit and at its
    // rollback, whoever splits. A writer whose commit is applying its
    // counts (they go with the old store) has its rows counted as they
    // stand; one whose rollback took its counts, as they were before it,
    // which is how its undo leaves them. A half whose major copy is on
    // another node is counted there (its writers' shares in their proxies):
    // the writer's share of it stays with the old store, which no count
    // reads once it is dropped.
    auto major_of = [](Target* t, int num) -> Store* {
        for (int i = 0; i < num; i++)
            if (t[i].major) return t[i].s;
        return nullptr;
    };
    Store* lower_major = major_of(los, nlo);
    Store* upper_major = major_of(ups, nup);
    std::vector<uint64_t> tids;
    for (HalfCount* h : {&lower_rows, &upper_rows})
        for (const WriterRows& w : h->writers)
            if (std::find(tids.begin(), tids.end(), w.tid) == tids.end()) tids.push_back(w.tid);
    int32_t lower_add = 0, upper_add = 0;
    for (uint64_t tid : tids) {
        const WriterRows lo = lower_rows.of(tid), up = upper_rows.of(tid);
        TransCtl* w = tid == mine ? ctl : get_trans_ctl(tid);
        int how = ROWS_AS_THEY_STAND;
        if (w) {
            // An absent major copy's share is left on the old store.
            Store* to_lower = lower_major ? lower_major : s;
            Store* to_upper = upper_major ? upper_major : s;
            if (!lower_major && upper_major)
                how = row_nums_move(w, tid, s, s, upper_major, up.ins, up.del);
            else
                how = row_nums_move(w, tid, s, to_lower, to_upper, up.ins, up.del);
        }
        if (how != ROWS_AS_THEY_STAND) {
            lower_add += lo.before;
            upper_add += up.before;
        } else {
            lower_add += lo.now;
            upper_add += up.now;
        }
    }
    add_rows(los, nlo, lower_add);
    add_rows(ups, nup, upper_add);
    return let;
}


void sys_split_iotlet(int db, int table, int index, int slot, uint32_t head_gstore, uint32_t let_gstore,
                      uint32_t split_count, int copy_count, int n, const uint16_t* kt) {
    LetSplitHold hold(head_gstore, let_gstore);
    GStore rec{};
    if (!lock_cache_get_gstore(let_gstore, rec)) return;
    // A stale request: the iotlet was split since the caller looked.
    if (gs_copy_num(rec) == 0 || (uint32_t)gs_split_num(rec) != (split_count & 0xF)) return;
    uint16_t node = 0;
    uint32_t store = 0;
    for (int c = 0; c < 3; c++)
        if (gs_state(rec, c) == COPY_MAJOR) {
            node = rec.node_ids[c];
            store = rec.store_nos[c];
            break;
        }
    if (node == 0) lm_raise(3, ERR_STORE_SWITCHING);
    if (node != my_node_id && !rfc_split_iotlet) lm_raise(3, ERR_NO_SUPPORT);
    if (rec.dup_mask) {
        sys_drop_gstore_dups(rec);
        rec.dup_mask = 0;
    }
    GStore image = rec;
    image.gstore_bits = (uint8_t)((image.gstore_bits & 0x0F) | (((gs_split_num(rec) + 1) & 0xF) << 4));
    sys_create_gstore_copys(image, copy_count, gs_type(rec), false);
    GStore nw{};
    uint32_t new_no = 0;
    try {
        new_no = sys_create_gstore(rec.node_ids[0], rec.obj_key, head_gstore, copy_count, gs_type(rec), &nw,
                                   rec.encry_id, rec.zone_id & 0x7F);
    } catch (...) {
        sys_delay_drop_gstore_copys(image);
        throw;
    }
    HeldLock new_lk(gsto_lock_id(new_no), LOCK_X);
    lock_cache_get_gstore(new_no, nw);
#if LM_TEST_HOOKS
    // The split's copies are made, nothing of it is registered yet.
    test_hook_pause("LM_TEST_LET_SPLIT_PAUSE");
#endif
    Btlet* let = nullptr;
    auto drop_new = [&] {
        sys_delay_drop_gstore_copys(image);
        sys_delay_drop_gstore_copys(nw);
        nw.next_no = 0;
        release_gstore_ctls(nw.gsto_no);
    };
    for (int attempt = 0;; attempt++) {
        try {
            if (node == my_node_id) {
                let = split_iotlet(node, store, image, nw, n, kt);
            } else {
                // The rows move on the node of the major copy (op 86), which
                // marks its old store a plain copy only once every new copy
                // holds its rows.
                let = rfc_split_iotlet(node, store, image, nw, n, (uint16_t*)kt);
            }
            break;
        } catch (LMEx1&) {
            // Nothing of the split is kept: the old store still holds every
            // row. A row move that failed at level 3 or lower (a copy's node
            // lost, a pipe cut) is tried again on fresh copy stores, at most
            // major_retry_num times; rows that do not fit (47) and a
            // refusal (19067) are not.
            int err = curr_thd() ? curr_thd()->err_index : 0, lvl = curr_thd() ? curr_thd()->err_level : 7;
            if (node == my_node_id) set_store_state(store, COPY_MAJOR);
            if (lvl > 3 || err == ERR_DISK_SPACE || err == ERR_NO_SUPPORT ||
                attempt + 1 >= (major_retry_num > 0 ? major_retry_num : 1)) {
                drop_new();
                throw;
            }
            clear_thd_error();
            usleep(50000);
            sys_set_mirror_info(rec);
            sys_set_mirror_info(image);
            sys_set_mirror_info(nw);
            sys_zero_gstore_copys(image);
            sys_zero_gstore_copys(nw);
        } catch (...) {
            if (node == my_node_id) set_store_state(store, COPY_MAJOR);
            drop_new();
            throw;
        }
    }
    // A let of one leaf was not divided: the new stores go and the insert
    // that found it full fails with 47 at once.
    if (!let) {
        if (node == my_node_id) set_store_state(store, COPY_MAJOR);
        drop_new();
        lm_raise(3, ERR_DISK_SPACE);
    }
    nw.next_no = rec.next_no;
    image.next_no = nw.gsto_no;
    nw.lsn++;
    image.lsn++;
    // Registered with a live partner master first (as a B-tree let's split,
    // op 88), so that a take-over finishes it; a partner that dies during
    // the registration counts as none.
    uint32_t op = 0;
    try {
        op = register_let_split(db, table, index, slot, let_gstore, let, image, nw);
    } catch (...) {
        // Nothing announced or saved: the old store is the major copy again,
        // here or on its node (told from the unchanged record).
        mc_free(let);
        if (node == my_node_id) {
            set_store_state(store, COPY_MAJOR);
        } else {
            try {
                sys_set_mirror_info(rec);
            } catch (LMEx1&) {
                clear_thd_error();  // the error raised is the registration's
            }
        }
        drop_new();
        throw;
    }
    // Every listener, this node included when it caches the table, takes
    // the new let (the organising index's) before the records are saved.
    try {
        rnt_split_btlet(db, table, index, slot, let_gstore, let, image, nw);
        save_split_records(nw, image);
    } catch (...) {
        mc_free(let);
        throw;
    }
    mc_free(let);
    withdraw_let_split(op);
    drop_split_leftovers_on_copies(rec, image);
    sys_delay_drop_gstore_copys(rec);
}

void split_iotlet_at_master(int db, int table, int index, int slot, uint32_t head_gstore, uint32_t let_gstore,
                            uint32_t split_count, int copy_count, int n, const uint16_t* kt) {
    ask_master_split(let_gstore, [&](uint16_t m) {
        if (m == my_node_id) {
            sys_split_iotlet(db, table, index, slot, head_gstore, let_gstore, split_count, copy_count, n, kt);
            return true;
        }
        if (!rfc_sys_split_iotlet) lm_raise(3, ERR_NO_SUPPORT);
        return rfc_sys_split_iotlet(m, db, table, index, slot, head_gstore, let_gstore, split_count, copy_count,
                                    n, (uint16_t*)kt);
    });
}
