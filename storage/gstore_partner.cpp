// The partner master's side of the global stores: the active master repeats
// every change of a group's records here (creation, release of a chain, a
// saved record, a duplicate mask, a re-encryption), registers its multi-step
// operations while they run (the system-operation registry), and a master
// that starts pulls a group's whole table from its partner (pipe op 5).
//
// The partner keeps the same records in its cache and GSYS tablespace as the
// active master, so that it can take over at once. Nothing replays the
// registry: when the registering master dies it is emptied
// (cleanup_sys_operations), leaving what the registrations applied.
//
// Lock order as on the master: group lock -> group mutex (the GSYS space's
// mutex) -> sys_op_spin; the registry's mutex is never held while the group
// mutex is taken.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/partner.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/store_int.h"
#include "storage/store_remote.h"

namespace {

pthread_mutex_t* group_mutex(int32_t g) {
    Tablespace* ts = g >= 1 && g < MAX_SPACES ? all_spaces[g] : nullptr;
    return ts ? &ts->mutex : nullptr;
}

int32_t key_group(uint64_t key) { return (int32_t)((key - 1) % (uint64_t)master_grp_num) + 1; }

bool valid_no(uint32_t n) { return n != 0 && n < TMP_STORE_BASE && master_grp_num >= 1; }

// The group's free-list head as cached (zeros when absent).
GStore raw_entry(uint32_t n) {
    GStore g{};
    cache_get_gstore(n, g);
    return g;
}

// The GSYS tablespace of the group holds the block of record n: a record of
// a page the master added after this node's start is written past the end
// of a tablespace that was never extended here. False when it cannot grow.
bool room_for(uint32_t n) {
    int32_t grp = gsto_group(n, master_grp_num);
    Tablespace* ts = grp >= 1 && grp < MAX_SPACES ? all_spaces[grp] : nullptr;
    if (!ts) return false;
    int32_t per = (g_blk_size - 12) / 72;
    int64_t need = ((int64_t)gsto_index(n, master_grp_num) / per + 1) * g_blk_size;
    while ((int64_t)ts->chunk_num * g_chunk_size < need)
        if (!append_sys_space(ts)) return false;
    return true;
}

// ---- the registry ----
struct SysOper {
    SysOper* prev;
    SysOper* next;
    int32_t kind;
    uint32_t id;
    uint32_t nos[3];  // kind 1: head, previous tail, new
    GStore rec;       // kind 4: the modified record
};

pthread_mutex_t sys_op_spin = PTHREAD_MUTEX_INITIALIZER;
SysOper sys_op_que = {&sys_op_que, &sys_op_que, 0, 0, {}, {}};

void queue_oper(SysOper* e) {
    SpinGuard g(&sys_op_spin);
    e->next = &sys_op_que;
    e->prev = sys_op_que.prev;
    sys_op_que.prev->next = e;
    sys_op_que.prev = e;
}

SysOper* new_oper(int32_t kind, uint32_t id) {
    SysOper* e = (SysOper*)mc_alloc0(cata_mem, sizeof(SysOper));
    e->kind = kind;
    e->id = id;
    return e;
}

// The oldest entry with the id (sys_op_spin held).
SysOper* find_oper(uint32_t id) {
    for (SysOper* e = sys_op_que.next; e != &sys_op_que; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// This node's next number after before on its free list: before is the
// group's free-list head or a free record (the record the master's list had
// before the new number); 0 when this node holds it in use.
uint32_t local_next(uint32_t before) {
    GStore b = raw_entry(before);
    return gs_copy_num(b) ? 0 : b.next_no;
}

// A registration whose free-list position differs from the master's: applied
// while the registering master (this node's partner) is alive, else ignored.
bool drift_ok(const char* what, uint32_t local, const GStore& fh, const GStore* rest[], int n_rest) {
    char extra[96] = "";
    int off = 0;
    static const char* tags[] = {"hgno", "tgno", "ngno"};
    for (int i = 0; i < n_rest; i++)
        off += snprintf(extra + off, sizeof extra - (size_t)off, ",%s:%d",
                        n_rest == 1 ? "ngno" : tags[i], (int)rest[i]->gsto_no);
    if (!has_partner()) {
        reg_sys_trace("GSTO_ERR", "%s ignored local fgno:%d (fgno:%d%s)", what, (int)local, (int)fh.gsto_no, extra);
        return false;
    }
    reg_sys_trace("GSTO_WARNING", "%s exception local fgno:%d (fgno:%d%s)", what, (int)local, (int)fh.gsto_no, extra);
    return true;
}

}  // namespace

// ---- syncs of completed changes ----

void on_sync_create_gstore(GStore& fh, GStore& rec) {
    if (!valid_no(rec.gsto_no) || !valid_no(fh.gsto_no)) lm_raise(3, ERR_DATA_FORMAT);
    int32_t grp = key_group(rec.obj_key);
    if (gsto_group(rec.gsto_no, master_grp_num) != grp || gsto_group(fh.gsto_no, master_grp_num) != grp ||
        fh.gsto_no == rec.gsto_no || gs_copy_num(fh))
        lm_raise(3, ERR_DATA_FORMAT);
    SpinGuard gm(group_mutex(grp));
    uint32_t local = local_next(fh.gsto_no);
    // A master-pair node that comes back is alive to the active master (and
    // gets its syncs) from its join, but takes the group tables from it only
    // later in its start (pipe op 5, under the group lock and mutex of the
    // master): a create synced in between meets the table this node had
    // when it stopped and warns here, and the table taken afterwards
    // replaces every record, so nothing of the drift stays.
    if (local != rec.gsto_no) {
        const GStore* rest[] = {&rec};
        if (!drift_ok("sync create gstore", local, fh, rest, 1)) return;
    }
    if (!room_for(rec.gsto_no)) lm_raise(3, ERR_SYS_SPACE_EXTEND);
    if (rec.gsto_no > 1) rec.crc = gstore_crc(rec);
    if (fh.gsto_no > 1) fh.crc = gstore_crc(fh);
    ChangeAhead ahead;
    RedoRec r(6);
    r.put(16, &fh, 72);
    r.put(88, &rec, 72);
    uint64_t pos = ahead.hold(r.reg(160));
    cache_set_gstore(fh);
    cache_set_gstore(rec);
    save_gstore_ctl(&fh, pos);
    save_gstore_ctl(&rec, pos);
}

void on_sync_drop_gstores(uint32_t first) {
    if (!valid_no(first)) lm_raise(3, ERR_DATA_FORMAT);
    SpinGuard gm(group_mutex(gsto_group(first, master_grp_num)));
    GStore rec = raw_entry(first);
    if (!gs_copy_num(rec)) return;  // the release stops at a record not in use
    release_gstore_ctls(first);
}

void on_sync_dupli_gstore(uint32_t n, uint64_t mask) {
    if (!valid_no(n)) lm_raise(3, ERR_DATA_FORMAT);
    GStore g = raw_entry(n);  // all zero when the cache has no entry
    if (!gs_copy_num(g)) return;
    g.dup_mask = mask;
    gstore_cache_put(g, false, true);
}

void on_sync_encry_gstores(uint32_t head, int32_t encry_id) {
    if (!valid_no(head) || encry_id < 0 || encry_id > 255) lm_raise(3, ERR_DATA_FORMAT);
    SpinGuard gm(group_mutex(gsto_group(head, master_grp_num)));
    encry_gstore_ctls(head, encry_id);
}

// A record saved on the master: only a record of a group this node keeps.
void on_sync_save_gstore(GStore& g) {
    if (!valid_no(g.gsto_no)) lm_raise(3, ERR_DATA_FORMAT);
    int32_t grp = gsto_group(g.gsto_no, master_grp_num);
    if (!group_mutex(grp)) lm_raise(3, ERR_DATA_FORMAT);
    if (!room_for(g.gsto_no)) lm_raise(3, ERR_SYS_SPACE_EXTEND);
    sys_save_gstore(g, false);
}

// ---- the system-operation registry ----

uint32_t xlog_reg_append_gstore(const GStore& fh, const GStore& head, const GStore& tail, const GStore& g,
                                uint64_t* pos) {
    RedoRec r(7);
    r.put(16, &fh, 72);
    r.put(88, &head, 72);
    r.put(160, &tail, 72);
    r.put(232, &g, 72);
    *pos = r.reg(304);
    return 304;
}

void on_reg_append_gstore(uint32_t id, GStore& fh, GStore& head, GStore& tail, GStore& g) {
    for (const GStore* r : {&fh, &head, &tail, &g})
        if (!valid_no(r->gsto_no)) lm_raise(3, ERR_DATA_FORMAT);
    int32_t grp = gsto_group(head.gsto_no, master_grp_num);
    if (gsto_group(fh.gsto_no, master_grp_num) != grp || gsto_group(g.gsto_no, master_grp_num) != grp ||
        gsto_group(tail.gsto_no, master_grp_num) != grp || gs_copy_num(fh) || fh.gsto_no == g.gsto_no ||
        fh.gsto_no == head.gsto_no || fh.gsto_no == tail.gsto_no)
        lm_raise(3, ERR_DATA_FORMAT);
    {
        SpinGuard gm(group_mutex(grp));
        uint32_t local = local_next(fh.gsto_no);
        if (local != g.gsto_no) {
            const GStore* rest[] = {&head, &tail, &g};
            if (!drift_ok("append reg gstore", local, fh, rest, 3)) return;
        }
        if (!room_for(g.gsto_no)) lm_raise(3, ERR_SYS_SPACE_EXTEND);
        for (GStore* r : {&fh, &head, &tail, &g})
            if (r->gsto_no > 1) r->crc = gstore_crc(*r);
        uint64_t pos = 0;
        ChangeAhead ahead;
        xlog_reg_append_gstore(fh, head, tail, g, &pos);
        ahead.hold(pos);
        cache_set_gstore(fh);
        cache_set_gstore(head);
        if (tail.gsto_no != head.gsto_no) cache_set_gstore(tail);
        cache_set_gstore(g);
        save_gstore_ctl(&fh, pos);
        save_gstore_ctl(&head, pos);
        if (tail.gsto_no != head.gsto_no) save_gstore_ctl(&tail, pos);
        save_gstore_ctl(&g, pos);
    }
    SysOper* e = new_oper(1, id);
    e->nos[0] = head.gsto_no;
    e->nos[1] = tail.gsto_no;
    e->nos[2] = g.gsto_no;
    queue_oper(e);
}

// A let split of the active master (kind 5) while it moves the rows and
// announces the new let: kept until the master withdraws it (op 6), after
// it saved both records, which reach this node by their own syncs. When the
// master dies first the entry goes unused, as every pending one does.
void on_reg_split_btlet(uint32_t id, int32_t, int32_t, int32_t, int32_t slot, uint32_t let_gsto, Btlet* let,
                        GStore& lower, GStore& upper) {
    if (!id || slot < 0 || !let || !valid_no(let_gsto) || lower.gsto_no != let_gsto || !valid_no(upper.gsto_no) ||
        upper.gsto_no == let_gsto)
        lm_raise(3, ERR_DATA_FORMAT);
    SysOper* e = new_oper(5, id);
    e->nos[0] = let_gsto;
    e->nos[1] = lower.gsto_no;
    e->nos[2] = upper.gsto_no;
    e->rec = upper;
    queue_oper(e);
}

void on_reg_modify_gstore(uint32_t id, GStore& g) {
    if (!valid_no(g.gsto_no)) lm_raise(3, ERR_DATA_FORMAT);
    SysOper* e = new_oper(4, id);
    e->rec = g;
    queue_oper(e);
}

void on_rereg_modify_gstore(uint32_t id, GStore& g) {
    if (!valid_no(g.gsto_no)) lm_raise(3, ERR_DATA_FORMAT);
    SpinGuard s(&sys_op_spin);
    if (SysOper* e = find_oper(id)) e->rec = g;
}

void on_unreg_sys_oper(uint32_t id) {
    SysOper* e;
    {
        SpinGuard s(&sys_op_spin);
        e = find_oper(id);
        if (!e) return;
        e->prev->next = e->next;
        e->next->prev = e->prev;
    }
    mc_free(e);
}

void cleanup_sys_operations() {
    SysOper* list;
    {
        SpinGuard s(&sys_op_spin);
        if (sys_op_que.next == &sys_op_que) return;
        list = sys_op_que.next;
        sys_op_que.prev->next = nullptr;
        sys_op_que.next = sys_op_que.prev = &sys_op_que;
    }
    while (list) {
        SysOper* n = list->next;
        mc_free(list);
        list = n;
    }
}

int32_t sys_oper_list(uint32_t* ids, int32_t* kinds, int32_t cap) {
    SpinGuard s(&sys_op_spin);
    int32_t n = 0;
    for (SysOper* e = sys_op_que.next; e != &sys_op_que; e = e->next, n++)
        if (n < cap) {
            if (ids) ids[n] = e->id;
            if (kinds) kinds[n] = e->kind;
        }
    return n;
}

// ---- pipe op 5: one group's whole table ----

void _rpc_sync_gstores(RpcPipe* p) {
    int32_t g = -1;
    rpc_read(p, &g, 4);
    static const GStore end{};
    int32_t grp = g >= 0 && g < master_grp_num ? g + 1 : 0;
    Tablespace* ts = grp >= 1 && grp < MAX_SPACES ? all_spaces[grp] : nullptr;
    if (!ts || ts->kind != SPACE_GSYS) {
        int32_t zero = 0;
        rpc_send(p, &zero, 4);
        rpc_send(p, &end, 72);
        rpc_flush(p);
        uint16_t ack;
        rpc_read(p, &ack, 2);
        return;
    }
    // The group lock in X and the group mutex for the whole stream: no record
    // of the group changes meanwhile. Both are released on every path (a
    // failed pipe operation raises through here).
    struct HeldGroupX {
        uint64_t id;
        explicit HeldGroupX(int32_t g) : id(group_lock_id(g)) { take_lock(id, LK_X); }
        ~HeldGroupX() { drop_lock(id, LK_X); }
    } gl(grp);
    SpinGuard gm(group_mutex(grp));
    int32_t chunks = ts->chunk_num;
    rpc_send(p, &chunks, 4);
    int32_t pages = gstore_tab_pages(grp);
    for (int32_t pg = 0; pg < pages; pg++) {
        if (!gstore_page_exists(grp, (uint32_t)pg << 16)) continue;
        for (int32_t i = 0; i < 65536; i++) {
            GStore rec;
            uint32_t n = (uint32_t)grp + (uint32_t)master_grp_num * (((uint32_t)pg << 16) | (uint32_t)i);
            cache_get_gstore(n, rec);  // free records too
            if (!rec.gsto_no) continue;
            rpc_send(p, &rec, 72);
        }
    }
    rpc_send(p, &end, 72);
    rpc_flush(p);
    uint16_t ack;
    rpc_read(p, &ack, 2);
}

void sync_all_gstores(uint16_t mirror, int32_t mode) {
    if (!node_alive(mirror)) return;
    for (int32_t g = 0; g < master_grp_num && g + 1 < MAX_SPACES; g++) {
        Tablespace* ts = all_spaces[g + 1];
        if (!ts || ts->kind != SPACE_GSYS) continue;
        RpcPipe* p;
        try {
            p = rpc_begin(mirror, RPC_OP_SYNC_GSTORES);
        } catch (const LMEx1&) {
            continue;  // no pipe to the partner: the next group
        }
        struct Abort {
            RpcPipe* p;
            ~Abort() {
                if (p) rpc_abort(p);
            }
        } abort_on_error{p};
        rpc_send(p, &g, 4);
        rpc_flush(p);
        int32_t want = 0;
        rpc_read(p, &want, 4);
        // A tablespace that cannot grow stops the start (1144) rather than
        // trying for ever: a master whose table is shorter than its
        // partner's cannot hold the records.
        while (ts->chunk_num < want) {
            printf("sync append gstore own=%d,want=%d\r\n", ts->chunk_num, want);
            fflush(stdout);
            if (!append_sys_space(ts)) lm_raise(3, ERR_SYS_SPACE_EXTEND);
        }
        for (;;) {
            GStore rec;
            rpc_read(p, &rec, 72);
            if (!rec.gsto_no) break;
            if (!valid_no(rec.gsto_no) || gsto_group(rec.gsto_no, master_grp_num) != g + 1)
                lm_raise(3, ERR_DATA_FORMAT);
            if (mode == 1) {
                GStore keep = rec;
                if (!cache_renew_gstore(keep)) continue;
            }
            sys_save_gstore(rec, false);
        }
        uint16_t ack = 99;
        rpc_send(p, &ack, 2);
        rpc_flush(p);
        abort_on_error.p = nullptr;
        rpc_stop(p);
    }
}

// ---- op 17: a node grows one of its GSYS tablespaces ----

void _rfc_append_sys_space(MsgReader& in, MsgWriter& out, MsgBuff*) {
    int32_t id = in.i4();
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    uint8_t done = 0;
    Tablespace* ts = id >= 1 && id < MAX_SPACES ? all_spaces[id] : nullptr;
    if (ts && ts->kind == SPACE_GSYS) done = append_sys_space(ts) ? 1 : 0;
    out.put_u1(done);
}

// ---- op 132: the version of a cached record (a master that starts with the
// cluster compares its own with its partner's) ----

void _rfc_get_free_gstore_lsn(MsgReader& in, MsgWriter& out, MsgBuff*) {
    uint32_t n = in.u4();
    if (in.left() != 0 || !valid_no(n)) lm_raise(3, ERR_DATA_FORMAT);
    GStore g{};
    cache_get_gstore(n, g);
    out.put_u8(g.lsn);
}
