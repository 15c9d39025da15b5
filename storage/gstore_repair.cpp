// Global stores after a node's death and their repair: on the active master
// of a group, the node-death sequence (its store-switch step) marks every
// copy the dead node held invalid and gives each touched record a
// consistent set of copy states (a surviving major copy stays major; else
// the survivor with the highest change number among those major_field
// allows takes its place, never one that says it is invalid there;
// survivors whose change number differs from the major's become invalid),
// saved and sent to the copy nodes and to every node caching the record.
// Duplicates that depended on the dead node are dropped or detached first.
// The store maintenance thread's repair pass later copies the major copy
// over every invalid copy whose node is alive again (or to a newly chosen
// node when too few copies remain), tracing each copy ("REPGSTO"); a record
// left without a major keeps which copy was its last major and gets one
// elected by the same rule once a sound copy's node is back (that copy's,
// when it is known). A store of one copy has no other copy to be
// repaired from: its copy becomes the major one again once its node has
// ended its start.
//
// The repair pass decides each record on a private copy under the owning
// object's cluster-wide lock (S) and the group's local lock (X), which
// serialise it with the master's own operations on the group. An error in
// one record is traced, its locks are released, and the pass goes on with
// the next record.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "cluster/listen.h"
#include "cluster/member.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "sql/sys_vars.h"
#include "storage/buffer.h"
#include "storage/gstore_pass.h"
#include "storage/space.h"
#include "storage/store_int.h"
#include "storage/store_remote.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

namespace {

// The group's local lock in mode X, without a time-out.
struct GroupX {
    uint64_t id;
    explicit GroupX(int32_t group) : id(group_lock_id(group)) { take_lock(id, LK_X); }
    ~GroupX() { drop_lock(id, LK_X); }
    GroupX(const GroupX&) = delete;
    GroupX& operator=(const GroupX&) = delete;
};

bool bit_set(uint64_t mask, int node) { return node >= 1 && node <= 64 && (mask >> (node - 1) & 1); }

// A record changed in place in the group's cache (the dup_mask is the
// master's and kept as given, the node's own duplicate number as cached).
void write_record(GStore g) {
    if (g.gsto_no > 1) g.crc = gstore_crc(g);
    gstore_cache_put(g, false, true);
}

// A batch call of the record to the partner master (sync_gstore) and to the
// nodes caching its object (renew_gstore).
void tell_record(RbcCtl& ctl, const GStore& g) {
    uint8_t a[RBC_HEAD_LEN + 72] = {};
    memcpy(a + RBC_HEAD_LEN, &g, 72);
    if (mirror_nid > 0 && node_alive(mirror_nid)) rbc_add_call(ctl, (uint16_t)mirror_nid, RBC_SYNC_GSTORE, a, sizeof a);
    rbc_call_listens(ctl, g.obj_key, RBC_RENEW_GSTORE, a, (int32_t)sizeof a);
}

void add_drop_dup(RbcCtl& ctl, uint16_t node, int16_t kind, uint16_t of_node, uint32_t no) {
    uint8_t a[24] = {};
    memcpy(a + 16, &kind, 2);
    memcpy(a + 18, &of_node, 2);
    memcpy(a + 20, &no, 4);
    rbc_add_call(ctl, node, RBC_DROP_DUP, a, 24);
}

// The duplicates of the group's records that depended on the dead node:
// every duplicate of a record whose major copy died is dropped; otherwise
// the dead node leaves the major store's duplicate mask.
void dead_dups(int32_t group, uint16_t dead) {
    RbcCtl ctl(true, true);
    int32_t pages = gstore_tab_pages(group);
    for (int32_t p = 0; p < pages; p++) {
        if (!gstore_page_exists(group, (uint32_t)p << 16)) continue;
        for (int32_t i = 0; i < 65536; i++) {
            GStore r = gstore_read_record(group, p * 65536 + i);
            if (!r.gsto_no || !gs_copy_num(r) || !r.dup_mask) continue;
            int m = gs_state(r, 0) == COPY_MAJOR ? 0 : gs_state(r, 1) == COPY_MAJOR ? 1 : 2;
            if (r.node_ids[m] == dead) {
                for (int n = 1; n <= 64; n++) {
                    if (!bit_set(r.dup_mask, n)) continue;
                    if (n == my_node_id)
                        sys_drop_dup_store(r.gsto_no);
                    else
                        add_drop_dup(ctl, (uint16_t)n, 1, 0, r.gsto_no);
                }
                r.dup_mask = 0;
                write_record(r);
            } else if (bit_set(r.dup_mask, dead)) {
                if (r.node_ids[m] == my_node_id)
                    remove_dup_mask(r.store_nos[m], dead);
                else
                    add_drop_dup(ctl, r.node_ids[m], 2, dead, r.store_nos[m]);
                r.dup_mask &= ~(1ull << (dead - 1));
                write_record(r);
            }
        }
    }
    rbc_call_end(ctl);
}

// The copy states of one touched record from the change numbers gathered:
// a surviving major stays major; else the major is chosen by major_field's
// rule (the cold start's mount follows it too) with the highest number. A
// survivor that says it is invalid there (a failed replica change marked
// it, its notice perhaps lost with the master) misses a change its number
// does not show and is never elected: with no trusted survivor the record
// keeps no major, every copy invalid, and writers and readers are told the
// store is switching until the repair pass finds a sound copy's node back
// (electing such a copy lost acknowledged rows).
void decide_record(GStore& r, const StoLsn& e) {
    int n = gs_copy_num(r);
    int best = -1;
    for (int i = 0; i < n && best < 0; i++)
        if (gs_state(r, i) == COPY_MAJOR) best = i;
    if (best < 0) {
        bool present[3] = {false, false, false}, flag[3] = {false, false, false}, field[3];
        for (int i = 0; i < n; i++)
            present[i] = r.node_ids[i] && node_alive(r.node_ids[i]) && e.state[i] != 127;
        major_field(r, n, present, e.state, e.lsn, flag, field);
        for (int i = 0; i < n; i++)
            if (field[i] && (best < 0 || e.lsn[i] > e.lsn[best])) best = i;
        // No copy on a live node (the nodes left together, as at a stop of
        // the whole cluster): nothing new is known of the copies, and one the
        // record still holds valid is on a node whose own death is not yet
        // handled; it had every change until then (no write passes a dead
        // node), so it stays the major, the others as they are.
        bool any_present = false;
        for (int i = 0; i < n; i++) any_present = any_present || present[i];
        if (!any_present)
            for (int i = 0; i < n && best < 0; i++)
                if (gs_state(r, i) != COPY_INVALID) best = i;
        // Left without a major: the one that died had every change
        // acknowledged, and a survivor elected later by its number alone
        // could be an older major come back that missed them (the record
        // keeps it until a major is elected again).
        if (best < 0 && e.dead_major) r.last_major = e.dead_major;
        if (best < 0)
            reg_sys_trace("GstoErr3",
                          "gstore on node dead no copy valid there gsto_no:%d (state:%d,%d,%d): no major until a "
                          "sound copy's node returns",
                          (int)r.gsto_no, (int)e.state[0], (int)e.state[1], (int)e.state[2]);
    }
    if (best >= 0) r.last_major = 0;
    const uint64_t lsn = best >= 0 ? e.lsn[best] : 0;
    for (int i = 0; i < n; i++) {
        if (i == best) {
            gs_set_state(r, i, COPY_MAJOR);
            continue;
        }
        if (gs_state(r, i) == COPY_INVALID) continue;
        // A copy that says it is invalid holds what its number does not
        // tell, whatever that number.
        if (best >= 0 && e.lsn[i] == lsn && e.state[i] != COPY_INVALID) {
            gs_set_state(r, i, COPY_COPY);
        } else {
            gs_set_state(r, i, COPY_INVALID);
            reg_sys_trace("GstoErr2",
                          "gstore on node dead lsn not match gsto_no:%d,(major_no:%d,lsn:%ld),(cpy_no:%d,lsn:%ld)",
                          (int)r.gsto_no, best, (long)lsn, i, (long)e.lsn[i]);
        }
    }
}

// Where a store switch spends its time (traced by gstore_on_node_dead).
struct SwitchTimes {
    int64_t gather_ms = 0, gather_wait_ms = 0, decide_ms = 0, decide_wait_ms = 0;
    int32_t touched = 0;
};
int64_t wall_ms();

void dead_page(int32_t group, int32_t p, uint16_t dead, StoLsn* tab, SwitchTimes& st) {
    memset(tab, 0, 65536u * sizeof(StoLsn));
    int64_t t0 = wall_ms(), t1 = t0;
    {
        RbcCtl ctl(true, true);
        for (int32_t i = 0; i < 65536; i++) {
            GStore r = gstore_read_record(group, p * 65536 + i);
            int n = gs_copy_num(r);
            if (!r.gsto_no || !n) continue;
            bool touched = false;
            uint8_t dead_major = 0;
            for (int k = 0; k < n; k++)
                if (r.node_ids[k] == dead) {
                    if (gs_state(r, k) == COPY_MAJOR) dead_major = (uint8_t)(k + 1);
                    gs_set_state(r, k, COPY_INVALID);
                    touched = true;
                }
            if (!touched) continue;
            write_record(r);
            StoLsn& e = tab[i];
            e.touched = 1;
            e.dead_major = dead_major;
            for (int k = 0; k < n; k++) {
                uint16_t node = r.node_ids[k];
                if (!node || !node_alive(node)) continue;
                ask_copy_lsn(ctl, r, k, tab, e);
                if (node == my_node_id && e.state[k] == 127)
                    reg_sys_trace("GstoErr1", "gstore on node dead gsto:%ld not match", (long)r.gsto_no);
            }
        }
        t1 = wall_ms();
        rbc_call_end(ctl);
    }
    int64_t t2 = wall_ms();
    RbcCtl ctl(true, true);
    {
        // One redo flush for the page's own store controls, not a flush and
        // a block write for each (new transactions wait meanwhile); the copy
        // nodes do the same for each message of the batch.
        CtlWritesDeferred deferred;
        for (int32_t i = 0; i < 65536; i++) {
            if (!tab[i].touched) continue;
            GStore r = gstore_read_record(group, p * 65536 + i);
            if (!r.gsto_no || !gs_copy_num(r)) continue;
            st.touched++;
            decide_record(r, tab[i]);
            r.lsn++;
            fast_set_mirror(ctl, r);
            sys_save_gstore(r, false);
            tell_record(ctl, r);
        }
    }
    int64_t t3 = wall_ms();
    rbc_call_end(ctl);
    int64_t t4 = wall_ms();
    st.gather_ms += t1 - t0;
    st.gather_wait_ms += t2 - t1;
    st.decide_ms += t3 - t2;
    st.decide_wait_ms += t4 - t3;
}

}  // namespace

void gstore_on_node_dead(uint16_t dead) {
    if (g_debug_print) debug_printf("gstore_on_node_dead", "dead_nid=%d", (int)dead);
    bool master = false;
    for (int32_t g = 1; g <= master_grp_num; g++)
        if (grp_active_master(g) == my_node_id) master = true;
    if (!master || !dead) return;
    // The partner master died: what it had registered is dropped, nothing
    // replayed (its registrations applied their records already).
    if (dead == mirror_nid) cleanup_sys_operations();
    StoLsn* tab = (StoLsn*)mc_alloc(g_mem, 65536u * sizeof(StoLsn));
    struct FreeTab {
        StoLsn* t;
        ~FreeTab() { mc_free(t); }
    } ft{tab};
    for (int32_t g = 1; g <= master_grp_num; g++) {
        if (grp_active_master(g) != my_node_id) continue;
        if (g >= MAX_SPACES || !all_spaces[g]) continue;  // the group's GSYS space (id g)
        // Each part's time is traced: new transactions are held meanwhile.
        int64_t t0 = wall_ms();
        GroupX lock(g);
        int64_t t1 = wall_ms();
        dead_dups(g, dead);
        int64_t t2 = wall_ms();
        SwitchTimes st;
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++)
            if (gstore_page_exists(g, (uint32_t)p << 16)) dead_page(g, p, dead, tab, st);
        int64_t t3 = wall_ms();
        flush_space_buffs(all_spaces[g]);
        reg_sys_trace("CLU_STEP",
                      "node %d store switch of group %d: lock %ld ms, duplicates %ld ms, %d records: gather %ld+%ld ms, "
                      "decide %ld+%ld ms; flush %ld ms",
                      (int)dead, (int)g, (long)(t1 - t0), (long)(t2 - t1), st.touched, (long)st.gather_ms,
                      (long)st.gather_wait_ms, (long)st.decide_ms, (long)st.decide_wait_ms, (long)(wall_ms() - t3));
    }
}

// ---- the repair pass ----

namespace {

// The repair's progress by global store (REP_FLAG and REP_CLOCK of
// SYS_GSTORES): what the passes of this master found and did last.
std::mutex marks_mu;
std::unordered_map<uint32_t, RepairMark> marks;

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void set_mark(uint32_t gsto_no, int flag, bool stamp) {
    std::lock_guard<std::mutex> g(marks_mu);
    auto it = marks.find(gsto_no);
    if (!flag && it == marks.end()) return;
    RepairMark& m = marks[gsto_no];
    m.flag = (uint8_t)flag;
    if (stamp) m.clock = wall_ms();
}


// The change number of copy slot of r; false when it cannot be had (no
// answer, or its node refused: still starting).
bool copy_lsn(const GStore& r, int slot, uint64_t& lsn) {
    lsn = 0;
    if (r.node_ids[slot] == my_node_id) {
        lsn = get_store_lsn(r.store_nos[slot]);
        return true;
    }
    if (!rfc_get_store_lsn) lm_raise(3, ERR_NO_SUPPORT);
    try {
        lsn = rfc_get_store_lsn(r.node_ids[slot], r.store_nos[slot]);
        return true;
    } catch (LMEx&) {
        FreeAllRs(curr_thd());
        return false;
    }
}

struct Classes {
    int major = -1, valid = 0, items = 0, total = 0;
    int item[6];
};

Classes classify(const GStore& r) {
    Classes c;
    for (int i = 0; i < gs_copy_num(r); i++) {
        int st = gs_state(r, i);
        if (st == COPY_MAJOR) {
            if (c.major < 0) c.major = i;
            c.valid++;
        } else if (st == COPY_COPY) {
            c.valid++;
        } else if (st == COPY_INVALID && (!r.node_ids[i] || node_alive(r.node_ids[i]))) {
            c.item[c.items++] = i;
        }
    }
    c.total = c.items ? c.valid + c.items : c.valid;
    return c;
}

// Saves a record the pass changed, here, on the partner master and on the
// nodes that cache it, its copies told their states.
void save_repaired(GStore& r) {
    sys_set_mirror_info(r);
    sys_save_gstore(r, true);
    if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(r);
    rnt_alter_gstore(r);
}

bool copy_said(const GStore& r, int slot, uint8_t& state, uint64_t& lsn);

// A store of one copy has nothing to be repaired from: the death of its
// node left the copy invalid and the store without a major copy (writers
// answer that it is switching). Once that node is back and its start has
// ended (before, its change number is not answered: its rollback may still
// undo rows of the store, and writes reaching it would wait on an undo log
// not yet open), the copy, the latest there is, is the major one again.
void restore_one_copy(GStore& r, const Classes& c) {
    const int slot = c.item[0];
    if (!r.node_ids[slot] || !r.store_nos[slot]) return;
    uint8_t state;
    uint64_t lsn;
    if (!copy_said(r, slot, state, lsn) || state == 127) return;
    gs_set_state(r, slot, COPY_MAJOR);
    r.last_major = 0;
    r.lsn++;
    reg_sys_trace("REPGSTO", "gstore %d: its one copy (%d,%d) is the major copy again", (int)r.gsto_no,
                  (int)r.node_ids[slot], (int)r.store_nos[slot]);
    save_repaired(r);
}

// What copy slot of r says of itself: its own state (127 when its store is
// missing or another's) and its change number; false when its node cannot
// say yet (still starting: its rollback may still change the store, so it
// refuses the change number's call) or did not answer. The change number
// of a store that is missing is 0, as is that of a store at number 0; the
// store's image tells them apart: a node opens its stores before it joins,
// so a store missing from a node that answers is gone for good, that copy
// is none (the election goes on without it). This node serves while it
// elects (the pass runs once its start has ended): its own stores answer.
bool copy_said(const GStore& r, int slot, uint8_t& state, uint64_t& lsn) {
    state = 0;
    lsn = 0;
    if (r.node_ids[slot] == my_node_id) {
        local_sto_lsn(r.gsto_no, r.store_nos[slot], state, lsn);
        return true;
    }
    uint64_t number;
    if (!copy_lsn(r, slot, number)) return false;
    if (!rfc_get_store) lm_raise(3, ERR_NO_SUPPORT);
    Store s;
    if (!rfc_get_store(r.node_ids[slot], r.store_nos[slot], s)) return false;
    if (!s.store_no || s.gsto_no != r.gsto_no) {
        state = 127;
        return true;
    }
    state = (uint8_t)store_state(&s);
    lsn = number;
    return true;
}

// The records whose election waits for their last major's node, by the
// node waited for (the maintenance thread's alone): each is traced once.
std::unordered_map<uint32_t, uint16_t> waits_told;

// A record without a major copy whose invalid copies wait for it: the major
// is elected by major_field's rule, the rule of a death's store switch and
// of the cold start's mount. The copies valid in the record are asked
// first; only when none of them is trusted are the others asked too (a
// copy invalid in its record only because its node was away when the
// major died says it is the major there). Every copy's answer is needed
// (a node still starting cannot say: the next pass asks again), except a
// copy whose store is gone from its node, which is no copy. The elected
// copy is major, a trusted copy level with it a copy, every other copy
// invalid (the repair then ships the major over them); false when nothing
// is elected yet, the record unchanged. A record that knows its last major
// (it lost it with no sound survivor) waits while that copy's node is away
// and then elects it alone.
bool elect_major(GStore& r) {
    const int n = gs_copy_num(r);
    bool present[3] = {false, false, false}, flag[3] = {false, false, false}, field[3];
    uint8_t said[3] = {0, 0, 0};
    uint64_t lsn[3] = {0, 0, 0};
    // Asks the copies held valid (held) or the others; false when a copy
    // could give no number.
    auto ask = [&](bool held) {
        for (int i = 0; i < n; i++) {
            if ((gs_state(r, i) != COPY_INVALID) != held || !r.node_ids[i] || !node_alive(r.node_ids[i])) continue;
            // No number could be had: nothing is decided on zeros.
            if (!copy_said(r, i, said[i], lsn[i])) return false;
            present[i] = said[i] != 127;
        }
        return true;
    };
    const int last = gs_last_major(r);
    if (last >= 0 && last < n && r.node_ids[last] && !node_alive(r.node_ids[last])) {
        // Every other copy may miss what the last major was acknowledged:
        // none is asked, none elected until its node is back (told once).
        auto told = waits_told.find(r.gsto_no);
        if (told == waits_told.end() || told->second != r.node_ids[last]) {
            reg_sys_trace("REPGSTO", "gstore %d: no major; waits for its last major, copy (%d,%d)", (int)r.gsto_no,
                          (int)r.node_ids[last], (int)r.store_nos[last]);
            waits_told[r.gsto_no] = r.node_ids[last];
        }
        set_mark(r.gsto_no, REP_WAITING, true);
        return false;
    }
    waits_told.erase(r.gsto_no);
    if (!ask(true)) return false;
    int rule = major_field(r, n, present, said, lsn, flag, field);
    if (rule != 1 || last >= 0) {
        if (!ask(false)) return false;
        rule = major_field(r, n, present, said, lsn, flag, field);
    }
    int best = -1;
    for (int i = 0; i < n; i++)
        if (field[i] && (best < 0 || lsn[i] > lsn[best])) best = i;
    if (best < 0) return false;
    for (int i = 0; i < n; i++) {
        const bool trusted = gs_state(r, i) != COPY_INVALID && present[i] && said[i] != COPY_INVALID;
        gs_set_state(r, i, i == best ? COPY_MAJOR : trusted && lsn[i] == lsn[best] ? COPY_COPY : COPY_INVALID);
    }
    r.last_major = 0;
    if (rule > 1)
        reg_sys_trace("REPGSTO", "gstore %d: no major; copy (%d,%d) elected%s (its state there %d, lsn %lu)",
                      (int)r.gsto_no, (int)r.node_ids[best], (int)r.store_nos[best],
                      rule == 4 ? ", its last major" : "", (int)said[best], (unsigned long)lsn[best]);
    return true;
}

// One record under both locks; true when blocks were shipped.
bool repair_locked(GStore r) {
    int n = gs_copy_num(r);
    Classes c = classify(r);
    if (n == 1 && c.valid == 0 && c.items == 1) {
        restore_one_copy(r, c);
        return false;
    }
    if (c.items && c.major < 0) {
        if (!elect_major(r)) return false;
        c = classify(r);
    }
    if (c.total < safely_copy_num && n >= 2 && c.total < stosrv_rnum) {
        for (int i = 0; i < n; i++)
            if (gs_state(r, i) == COPY_INVALID && (!r.node_ids[i] || !node_alive(r.node_ids[i]))) {
                r.node_ids[i] = 0;
                r.store_nos[i] = 0;
                c.item[c.items++] = i;
                break;
            }
    }
    if (c.major < 0 || !c.items) {
        // A suspect is the check's to clear.
        if (c.items)
            set_mark(r.gsto_no, REP_WAITING, false);
        else if (repair_mark(r.gsto_no).flag != REP_SUSPECT)
            set_mark(r.gsto_no, REP_DONE, false);
        return false;
    }
    uint16_t src_node = r.node_ids[c.major];
    uint32_t src_sto = r.store_nos[c.major];
    if (src_node != my_node_id && !rfc_replicate_store) lm_raise(3, ERR_NO_SUPPORT);
    if (src_node == my_node_id && !replicate_store) lm_raise(3, ERR_NO_SUPPORT);
    if (partner_call() && (!rfc_reg_modify_gstore || !rfc_rereg_modify_gstore)) lm_raise(3, ERR_NO_SUPPORT);
    bool attempted = false, shipped = false, all_done = true;
    int32_t ops[6];
    int nops = 0;
    int major = c.major;
    for (int k = 0; k < c.items; k++) {
        int slot = c.item[k];
        uint16_t targ = r.node_ids[slot];
        uint32_t targ_sto = r.store_nos[slot];
        if (!targ) {
            targ = sys_alloc_store_nid(r);
            targ_sto = 0;
            if (!targ) {
                all_done = false;
                continue;
            }
        }
        r.lsn++;
        if (partner_call()) ops[nops++] = rfc_reg_modify_gstore(r);
        attempted = true;
        bool sent = false;
        uint32_t res = src_node == my_node_id ? replicate_store(src_sto, targ, targ_sto, sent)
                                              : rfc_replicate_store(src_node, src_sto, targ, targ_sto, sent);
        reg_sys_trace("REPGSTO", "Repaire gstore %d from(%d,%d) to(%d,%d,%d) %s", (int)r.gsto_no, (int)src_node,
                      (int)src_sto, (int)targ, (int)targ_sto, (int)res, sent ? "" : "nocopy");
        if (!res) {
            all_done = false;
            continue;
        }
        r.node_ids[slot] = targ;
        r.store_nos[slot] = res;
        if (slot == 0) {
            if (major != 0) gs_set_state(r, major, COPY_COPY);
            gs_set_state(r, 0, COPY_MAJOR);
            major = 0;
        } else {
            gs_set_state(r, slot, COPY_COPY);
        }
        shipped |= sent;
    }
    if (!attempted) {
        set_mark(r.gsto_no, REP_FAILED, true);
        return false;
    }
    set_mark(r.gsto_no, all_done ? 0 : REP_FAILED, true);
    if (nops) rfc_rereg_modify_gstore(ops[nops - 1], r);
    save_repaired(r);
    for (int k = 0; k < nops; k++)
        if (rfc_unreg_sys_oper) rfc_unreg_sys_oper(ops[k]);
    return shipped;
}

uint64_t obj_lock_id(uint64_t key) { return (key & 0x0FFFFFFFFFFFFFFFull) | 0x3000000000000000ull; }

}  // namespace

GStore gstore_read_record(int32_t group, int32_t idx) {
    GStore r;
    memset(&r, 0, sizeof r);
    gstore_tab_rdlock(group);
    if (GStore* e = cache_get_gstore(group, idx)) r = *e;
    gstore_tab_unlock(group);
    return r;
}

bool gstore_masters_group(int32_t g) {
    return masters && (masters[g - 1].primary == my_node_id || masters[g - 1].partner == my_node_id);
}

bool gstore_under_locks(int32_t group, int32_t idx, bool (*fn)(GStore& rec, void* arg), void* arg) {
    GStore r = gstore_read_record(group, idx);
    if (!r.gsto_no || !gs_copy_num(r)) return false;
    uint64_t olid = obj_lock_id(r.obj_key);
    int got = glock(olid, LK_S, 500);
    if (got == LOCK_REFUSED) return false;
    struct ObjUnlock {
        uint64_t id;
        bool own;
        ~ObjUnlock() {
            if (own) gunlock(id, LK_S);
        }
    } ou{olid, got != LOCK_HELD};
    uint64_t glid = group_lock_id(group);
    if (!try_lock(glid, LK_X, 200)) return false;
    struct GrpUnlock {
        uint64_t id;
        ~GrpUnlock() { drop_lock(id, LK_X); }
    } gu{glid};
    GStore rec = gstore_read_record(group, idx);
    if (rec.obj_key != r.obj_key || rec.gsto_no != r.gsto_no) return false;
    return fn(rec, arg);
}

void repair_gstores() {
    Thd* t = curr_thd();
    for (int32_t g = 1; g <= master_grp_num; g++) {
        if (!gstore_masters_group(g)) continue;
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++) {
            if (!gstore_page_exists(g, (uint32_t)p << 16)) continue;
            for (int32_t i = 0; i < 65536; i++) {
                if (store_maint_ctl || space_error_msg_num > 0) return;
                bool shipped = false;
                try {
                    // A record waiting for a repair shows so even while its
                    // locks are refused.
                    GStore now = gstore_read_record(g, p * 65536 + i);
                    if (now.gsto_no && gs_copy_num(now) && classify(now).items && !repair_mark(now.gsto_no).flag)
                        set_mark(now.gsto_no, REP_WAITING, false);
                    shipped = gstore_under_locks(g, p * 65536 + i, [](GStore& r, void*) { return repair_locked(r); }, nullptr);
                } catch (LMEx& e) {
                    GStore r = gstore_read_record(g, p * 65536 + i);
                    reg_sys_trace("REPGSTO", "repair of gstore %d failed: error %d", (int)r.gsto_no, e.idx);
                    if (t) FreeAllRs(t);
                }
                if (shipped && store_maint_span > 0) usleep((useconds_t)store_maint_span * 1000);
            }
        }
    }
}

// ---- copies the record holds valid but that are not ----

namespace {

// A finding's state of a copy whose change number and state are its
// major's but whose rows are not (their digests differ).
const uint8_t ROWS_APART = 126;

// What the last check pass found wrong with a copy its record holds valid:
// the copy, what it reported and the major's change number beside it. The
// same fault found again at the next pass makes the copy invalid in its
// record (a change in flight, a repair or a store being made gives a
// finding that does not last ten seconds).
struct Finding {
    uint32_t gsto_no;
    uint16_t node;
    uint32_t store_no;
    uint8_t state;
    uint64_t lsn, major_lsn;
    uint64_t digest = 0, major_digest = 0;  // of rows apart: a change read between passes is not the same finding
    // A copy that says it is invalid there, or whose store is missing, is
    // so whatever the change numbers: while its table is written its
    // major's number (and its own: it still applies the changes it is
    // sent) moves between two passes, and a finding that had to repeat
    // them left such a copy invalid for as long as the writes went on. A
    // copy behind its major (this finding) that is still below the number
    // its major had then at the next pass (o) lags: the changes in flight
    // then had a whole pass to arrive, and a copy that stopped taking
    // changes, or lags by more than its major takes in a pass, never
    // repeats its numbers under constant writes. (A smaller steady lag
    // passes that number like a copy merely behind: a heap copy finds it
    // itself by the major's number its row changes carry and says it is
    // invalid there; a let's is found once its table goes quiet.) Any
    // other number or rows apart must repeat
    // exactly: a change in flight moves them.
    bool same_fault(const Finding& o) const {
        if (gsto_no != o.gsto_no || node != o.node || store_no != o.store_no || state != o.state) return false;
        if (state == COPY_INVALID || state == 127) return true;
        if (state != ROWS_APART && lsn < major_lsn && o.lsn < o.major_lsn && o.lsn < major_lsn) return true;
        return lsn == o.lsn && major_lsn == o.major_lsn && digest == o.digest && major_digest == o.major_digest;
    }
};
std::vector<Finding> findings;  // of the last pass (the maintenance thread's alone)

// The digest comparison (the maintenance thread's alone). A record whose
// valid copies all answer their major's change number, unchanged since the
// last pass, is a quiet one; a few quiet records a pass have every copy
// read whole (batch call 1 with its digest), and a number whose digests
// agreed is not read again until it changes. Reading a copy whole costs a
// walk of its blocks on its node (a store is one chunk at most), so at most
// DIGESTS_PER_PASS records a pass are read, those found apart at the last
// pass first, then the others in turn from where the last pass stopped:
// after a start every quiet record is read once within a few passes, and
// then only those that changed and went quiet again.
const int DIGESTS_PER_PASS = 64;
struct Quiet {
    uint32_t gsto_no;
    uint64_t lsn;
};
std::unordered_map<uint32_t, uint64_t> quiet_lsn;  // gstore -> the major's number at the last pass
std::unordered_map<uint32_t, uint64_t> agreed;     // gstore -> the number whose digests agreed
uint32_t digest_cursor;                            // the gstore the next turn starts after

// A copy a finding names, made invalid in its record under both locks (the
// record unchanged in that slot meanwhile); the repair below ships it.
struct Invalidate {
    const Finding* f;
    int slot;
};

bool invalidate_locked(GStore& r, void* arg) {
    const Invalidate* v = (const Invalidate*)arg;
    int k = v->slot;
    if (k >= gs_copy_num(r) || r.node_ids[k] != v->f->node || r.store_nos[k] != v->f->store_no) return false;
    int st = gs_state(r, k);
    if (st != COPY_MAJOR && st != COPY_COPY) return false;
    const char* why = v->f->state == 127            ? "missing"
                      : v->f->state == COPY_INVALID ? "invalid there"
                      : v->f->state == ROWS_APART   ? "rows apart from its major's"
                                                    : "change number apart";
    reg_sys_trace("REPGSTO", "gstore %d: copy (%d,%d) held valid is %s (lsn %lu, major's %lu): invalid, to be repaired",
                  (int)r.gsto_no, (int)v->f->node, (int)v->f->store_no, why, (unsigned long)v->f->lsn,
                  (unsigned long)v->f->major_lsn);
    gs_set_state(r, k, COPY_INVALID);
    if (v->f->state == ROWS_APART) {
        // Its change number is its major's, and a copy invalid in its record
        // only would count as merely behind and get nothing shipped: it is
        // made invalid in its own state too.
        if (r.node_ids[k] == my_node_id)
            set_store_mirror(r.store_nos[k], r.copy_bits & 0x3F, r.node_ids, r.store_nos, 0);
        else if (rfc_set_store_mirror)
            rfc_set_store_mirror(r.node_ids[k], r.store_nos[k], r.copy_bits & 0x3F, r.node_ids, r.store_nos, 0);
        else
            lm_raise(3, ERR_NO_SUPPORT);
    }
    r.lsn++;
    save_repaired(r);
    set_mark(r.gsto_no, REP_WAITING, false);
    return true;
}

// One page's check: every copy a record holds valid (major or copy) on an
// alive node is asked its own state and change number (batch call 1, the
// own copies looked up here); a copy that says it is invalid, whose store is
// missing, or whose change number differs from the major's, is a finding.
void check_page(int32_t group, int32_t p, StoLsn* tab, std::vector<Finding>& next, std::vector<Quiet>& quiet) {
    memset(tab, 0, 65536u * sizeof(StoLsn));
    {
        RbcCtl ctl(true, true);
        for (int32_t i = 0; i < 65536; i++) {
            GStore r = gstore_read_record(group, p * 65536 + i);
            int n = gs_copy_num(r);
            if (!r.gsto_no || n < 2 || r.gsto_no >= TMP_STORE_BASE) continue;
            tab[i].touched = 1;
            for (int k = 0; k < n; k++) {
                int st = gs_state(r, k);
                uint16_t node = r.node_ids[k];
                if ((st != COPY_MAJOR && st != COPY_COPY) || !node || !node_alive(node)) continue;
                ask_copy_lsn(ctl, r, k, tab, tab[i]);
            }
        }
        rbc_call_end(ctl);
    }
    for (int32_t i = 0; i < 65536; i++) {
        if (!tab[i].touched) continue;
        GStore r = gstore_read_record(group, p * 65536 + i);
        int n = gs_copy_num(r);
        if (!r.gsto_no || n < 2) continue;
        const StoLsn& e = tab[i];
        int m = -1;
        for (int k = 0; k < n && m < 0; k++)
            if (gs_state(r, k) == COPY_MAJOR) m = k;
        // The major's own answer is the measure; a major that says it is
        // no longer major (a repair shipping from it says copy) is not.
        bool major_ok = m >= 0 && (e.state[m] == COPY_MAJOR || e.state[m] == COPY_COPY);
        int agreeing = 0;
        bool all_agree = major_ok;
        for (int k = 0; k < n; k++) {
            int st = gs_state(r, k);
            if (st != COPY_MAJOR && st != COPY_COPY) continue;
            uint8_t got = e.state[k];
            if (got == 0) {  // no answer: nothing is known
                all_agree = false;
                continue;
            }
            bool bad = got == 127 || got == COPY_INVALID;
            if (!bad && k != m && major_ok) bad = e.lsn[k] != e.lsn[m];
            if (!bad) {
                agreeing++;
                continue;
            }
            all_agree = false;
            next.push_back({r.gsto_no, r.node_ids[k], r.store_nos[k], got, e.lsn[k], major_ok ? e.lsn[m] : 0});
        }
        if (all_agree && agreeing >= 2) quiet.push_back({r.gsto_no, e.lsn[m]});
    }
}

// The quiet records this pass reads whole, the last pass's finds first.
std::vector<Quiet> pick_digests(const std::vector<Quiet>& quiet) {
    std::vector<Quiet> due, picked;
    for (const Quiet& q : quiet) {
        auto was = quiet_lsn.find(q.gsto_no);
        if (was == quiet_lsn.end() || was->second != q.lsn) continue;  // changed since the last pass
        auto a = agreed.find(q.gsto_no);
        if (a != agreed.end() && a->second == q.lsn) continue;
        bool apart = false;
        for (const Finding& f : findings) apart |= f.gsto_no == q.gsto_no && f.state == ROWS_APART;
        if (apart && (int)picked.size() < DIGESTS_PER_PASS)
            picked.push_back(q);
        else
            due.push_back(q);
    }
    // The rest in turn, from the gstore after the last one read.
    std::sort(due.begin(), due.end(), [](const Quiet& x, const Quiet& y) { return x.gsto_no < y.gsto_no; });
    size_t start = 0;
    while (start < due.size() && due[start].gsto_no <= digest_cursor) start++;
    for (size_t i = 0; i < due.size() && (int)picked.size() < DIGESTS_PER_PASS; i++) {
        const Quiet& q = due[(start + i) % due.size()];
        picked.push_back(q);
        digest_cursor = q.gsto_no;
    }
    return picked;
}

// Every valid copy of the picked records read whole; a copy whose digest is
// not its major's, both read at the same change number, is a finding.
void compare_digests(const std::vector<Quiet>& picked, std::vector<Finding>& next) {
    struct Ask {
        GStore r;
        uint64_t lsn;
        CopyDigest d[3];
    };
    std::vector<Ask> asks(picked.size());
    {
        RbcCtl ctl(true, true);
        for (size_t i = 0; i < picked.size(); i++) {
            Ask& a = asks[i];
            a.lsn = picked[i].lsn;
            int32_t g = gsto_group(picked[i].gsto_no, master_grp_num);
            a.r = gstore_read_record(g, (int32_t)((picked[i].gsto_no - 1) / (uint32_t)master_grp_num));
            for (int k = 0; k < 3; k++) a.d[k] = CopyDigest{a.r.gsto_no, (int16_t)k, 0, false, 0, 0};
            if (a.r.gsto_no != picked[i].gsto_no) continue;
            for (int k = 0; k < gs_copy_num(a.r); k++) {
                int st = gs_state(a.r, k);
                uint16_t node = a.r.node_ids[k];
                if ((st != COPY_MAJOR && st != COPY_COPY) || !node || !node_alive(node)) continue;
                if (node == my_node_id) {
                    try {
                        a.d[k].ok = store_digest(a.r.gsto_no, a.r.store_nos[k], a.d[k].state, a.d[k].lsn,
                                                 a.d[k].digest);
                    } catch (LMEx&) {
                        a.d[k].ok = false;
                        if (Thd* t = curr_thd()) FreeAllRs(t);
                    }
                    continue;
                }
                uint8_t arg[32] = {};
                memcpy(arg + 16, &a.r.gsto_no, 4);
                memcpy(arg + 20, &a.r.store_nos[k], 4);
                int32_t slot = k;
                memcpy(arg + 24, &slot, 4);
                arg[28] = 1;
                rbc_add_call(ctl, node, RBC_GET_LSN, arg, 32, on_rbc_ret_digest, &a.d[k]);
            }
        }
        rbc_call_end(ctl);
    }
    for (Ask& a : asks) {
        int n = gs_copy_num(a.r), m = -1;
        for (int k = 0; k < n && m < 0; k++)
            if (gs_state(a.r, k) == COPY_MAJOR) m = k;
        if (m < 0 || !a.d[m].ok || a.d[m].lsn != a.lsn) continue;
        bool all = true;
        for (int k = 0; k < n; k++) {
            int st = gs_state(a.r, k);
            if (k == m || (st != COPY_MAJOR && st != COPY_COPY)) continue;
            const CopyDigest& d = a.d[k];
            if (!d.ok || d.lsn != a.lsn) {
                all = false;
                continue;
            }
            if (d.digest == a.d[m].digest) continue;
            all = false;
            reg_sys_trace("REPGSTO", "gstore %d: copy (%d,%d) at lsn %lu has rows apart from its major's (%016llx, %016llx)",
                          (int)a.r.gsto_no, (int)a.r.node_ids[k], (int)a.r.store_nos[k], (unsigned long)d.lsn,
                          (unsigned long long)d.digest, (unsigned long long)a.d[m].digest);
            next.push_back(
                {a.r.gsto_no, a.r.node_ids[k], a.r.store_nos[k], ROWS_APART, d.lsn, a.lsn, d.digest, a.d[m].digest});
        }
        if (all) agreed[a.r.gsto_no] = a.lsn;
    }
}

}  // namespace

void check_held_copies() {
    StoLsn* tab = (StoLsn*)mc_alloc(g_mem, 65536u * sizeof(StoLsn));
    struct FreeTab {
        StoLsn* t;
        ~FreeTab() { mc_free(t); }
    } ft{tab};
    std::vector<Finding> next;
    std::vector<Quiet> quiet;
    for (int32_t g = 1; g <= master_grp_num; g++) {
        if (grp_active_master(g) != my_node_id) continue;
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++) {
            if (store_maint_ctl || space_error_msg_num > 0) return;
            if (gstore_page_exists(g, (uint32_t)p << 16)) check_page(g, p, tab, next, quiet);
        }
    }
    compare_digests(pick_digests(quiet), next);
    // Only the records quiet now are remembered.
    std::unordered_map<uint32_t, uint64_t> now, kept;
    for (const Quiet& q : quiet) {
        now[q.gsto_no] = q.lsn;
        auto a = agreed.find(q.gsto_no);
        if (a != agreed.end() && a->second == q.lsn) kept[q.gsto_no] = q.lsn;
    }
    quiet_lsn.swap(now);
    agreed.swap(kept);
    Thd* t = curr_thd();
    for (const Finding& f : next) {
        bool again = false;
        for (const Finding& o : findings) again |= o.same_fault(f);
        if (!again) {
            set_mark(f.gsto_no, REP_SUSPECT, false);
            continue;
        }
        int32_t g = gsto_group(f.gsto_no, master_grp_num);
        int32_t idx = (int32_t)((f.gsto_no - 1) / (uint32_t)master_grp_num);
        GStore r = gstore_read_record(g, idx);
        for (int k = 0; k < gs_copy_num(r); k++) {
            if (r.gsto_no != f.gsto_no || r.node_ids[k] != f.node || r.store_nos[k] != f.store_no) continue;
            Invalidate v{&f, k};
            try {
                gstore_under_locks(g, idx, invalidate_locked, &v);
            } catch (LMEx& e) {
                reg_sys_trace("REPGSTO", "invalidating a copy of gstore %d failed: error %d", (int)f.gsto_no, e.idx);
                if (t) FreeAllRs(t);
            }
            break;
        }
    }
    // A suspect of the last pass not found again is clear.
    for (const Finding& o : findings) {
        bool still = false;
        for (const Finding& f : next) still |= f.gsto_no == o.gsto_no;
        if (!still && repair_mark(o.gsto_no).flag == REP_SUSPECT) set_mark(o.gsto_no, REP_DONE, false);
    }
    findings.swap(next);
}

RepairMark repair_mark(uint32_t gsto_no) {
    std::lock_guard<std::mutex> g(marks_mu);
    auto it = marks.find(gsto_no);
    return it == marks.end() ? RepairMark{0, 0} : it->second;
}

void each_repair_mark(void (*fn)(uint32_t gsto_no, const RepairMark& m, void* arg), void* arg) {
    std::vector<std::pair<uint32_t, RepairMark>> v;
    {
        std::lock_guard<std::mutex> g(marks_mu);
        for (auto& kv : marks) v.push_back(kv);
    }
    for (auto& kv : v) fn(kv.first, kv.second, arg);
}

// ---- copies the record no longer names ----

int32_t drop_unnamed_copies(const GStore& g, uint32_t keep) {
    if (!g.gsto_no || g.gsto_no >= TMP_STORE_BASE) return 0;
    int32_t dropped = 0;
    int n = gs_copy_num(g);
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (s->gsto_no != g.gsto_no || !s->space_id || s->store_no == keep || (s->store_flags & STO_DELAY_DROP))
                continue;
            int st = store_state(s);
            if (st != COPY_MAJOR && st != COPY_COPY) continue;
            bool named = false;
            for (int k = 0; k < n && !named; k++)
                named = g.node_ids[k] == (uint16_t)my_node_id && g.store_nos[k] == s->store_no;
            if (named) continue;
            reg_sys_trace("STO_NOUSED", "drop store %u of gstore %u: its record names another copy here",
                          s->store_no, s->gsto_no);
            delay_drop_store(s->store_no);
            dropped++;
        }
    }
    return dropped;
}

int32_t drop_stale_stores(uint32_t gsto_no, uint32_t keep) {
    if (!gsto_no || gsto_no >= TMP_STORE_BASE) return 0;
    int32_t dropped = 0;
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (s->gsto_no != gsto_no || !s->space_id || s->store_no == keep || (s->store_flags & STO_DELAY_DROP) ||
                store_state(s) == COPY_NONE)
                continue;
            reg_sys_trace("STO_NOUSED", "drop store %u of gstore %u: a left-over of the number's earlier creation",
                          s->store_no, s->gsto_no);
            delay_drop_store(s->store_no);
            dropped++;
        }
    }
    return dropped;
}

int32_t drop_split_leftovers(uint32_t gsto_no, uint32_t keep_image, uint32_t keep_old) {
    if (!gsto_no || gsto_no >= TMP_STORE_BASE) return 0;
    int32_t dropped = 0;
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (s->gsto_no != gsto_no || !s->space_id || s->store_no == keep_image || s->store_no == keep_old ||
                (s->store_flags & STO_DELAY_DROP))
                continue;
            int st = store_state(s);
            if (st != COPY_MAJOR && st != COPY_COPY) continue;
            reg_sys_trace("STO_NOUSED", "drop store %u of gstore %u: a left-over of a split its master's death cut short",
                          s->store_no, s->gsto_no);
            delay_drop_store(s->store_no);
            dropped++;
        }
    }
    return dropped;
}

// ---- copies no record names, on a node that receives none ----

namespace {

std::mutex fresh_mu;
// Store number -> the second it was last made or filled; -1 while a fill
// runs (a count of fills in progress would need a second map: one fill of a
// store runs at a time, under the sender's ship lock).
std::unordered_map<uint32_t, int64_t> fresh;

int64_t now_s() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the store was made or filled within grace seconds, or is being
// filled now; entries older than that are forgotten.
bool is_fresh(uint32_t no, int64_t now, int grace) {
    std::lock_guard<std::mutex> g(fresh_mu);
    auto it = fresh.find(no);
    if (it == fresh.end()) return false;
    if (it->second < 0 || now - it->second < grace) return true;
    fresh.erase(it);
    return false;
}

bool orphan_candidate(const Store* s) {
    if (!s->gsto_no || s->gsto_no >= TMP_STORE_BASE || !s->space_id) return false;
    if ((s->store_flags & STO_DELAY_DROP) || (s->mirror_flags & MIR_UNCHECKED)) return false;
    int st = store_state(s);
    return st == COPY_MAJOR || st == COPY_COPY;
}

struct UsedAnswer {
    uint32_t gsto_no;
    uint32_t store_no;
    uint16_t master;
    uint8_t answered;
    uint8_t used;
};

void on_used_answer(uint16_t, const uint8_t* res, int len, uint16_t, void* ctx) {
    UsedAnswer* q = (UsedAnswer*)ctx;
    if (!q || len < 24) return;
    uint32_t store;
    memcpy(&store, res + 16, 4);
    if (store != q->store_no) return;
    q->answered = 1;
    q->used = res[20] ? 1 : 0;
}

struct Suspect {
    uint32_t store_no;
    uint32_t gsto_no;
    uint64_t lsn;
};
// The suspects of the last pass (the maintenance thread's, or a test's).
std::vector<Suspect> suspects;

}  // namespace

void note_store_fresh(uint32_t store_no) {
    std::lock_guard<std::mutex> g(fresh_mu);
    fresh[store_no] = now_s();
}

void store_fill_begin(uint32_t store_no) {
    std::lock_guard<std::mutex> g(fresh_mu);
    fresh[store_no] = -1;
}

void store_fill_end(uint32_t store_no) { note_store_fresh(store_no); }

int32_t drop_orphan_copies(int grace_s) {
    const int64_t now = now_s();
    {
        std::lock_guard<std::mutex> g(fresh_mu);
        for (auto it = fresh.begin(); it != fresh.end();)
            it = it->second >= 0 && now - it->second >= grace_s ? fresh.erase(it) : std::next(it);
    }
    std::vector<UsedAnswer> asks;
    for (int32_t bn = 0; bn < store_batch_num; bn++) {
        Store* batch = store_batch_tab[bn];
        if (!batch) continue;
        for (int32_t i = 0; i < 65536; i++) {
            Store* s = &batch[i];
            if (!orphan_candidate(s) || is_fresh(s->store_no, now, grace_s)) continue;
            int32_t m = grp_active_master(gsto_group(s->gsto_no, master_grp_num));
            if (m != my_node_id && (!m || !node_alive(m))) continue;
            // A record cached here that names the store: used (the master
            // is asked only about the others).
            GStore g;
            bool named = false;
            if (m != my_node_id && cache_get_gstore(s->gsto_no, g))
                for (int k = 0; k < gs_copy_num(g) && !named; k++)
                    named = g.node_ids[k] == (uint16_t)my_node_id && g.store_nos[k] == s->store_no;
            if (named) continue;
            UsedAnswer q{s->gsto_no, s->store_no, (uint16_t)m, 0, 0};
            if (m == my_node_id) {
                q.answered = 1;
                q.used = check_store_used(s->gsto_no, (uint16_t)my_node_id, s->store_no) ? 1 : 0;
            }
            asks.push_back(q);
        }
    }
    {
        // Batch call 7 to the masters, all at once (the vector no longer
        // grows: its answers point into it); an unanswered store counts as
        // used.
        RbcCtl ctl(false, true);
        for (UsedAnswer& q : asks) {
            if (q.answered) continue;
            uint8_t a[24] = {};
            memcpy(a + 16, &q.gsto_no, 4);
            memcpy(a + 20, &q.store_no, 4);
            rbc_add_call(ctl, q.master, RBC_CHK_STORE_USED, a, 24, on_used_answer, &q);
        }
        rbc_call_end(ctl);
    }
    std::vector<Suspect> next;
    int32_t dropped = 0;
    for (const UsedAnswer& q : asks) {
        if (!q.answered || q.used) continue;
        Store* s = get_store(q.store_no);
        if (!s || s->gsto_no != q.gsto_no || !orphan_candidate(s) || is_fresh(s->store_no, now, grace_s)) continue;
        bool again = false;
        for (const Suspect& p : suspects)
            again |= p.store_no == q.store_no && p.gsto_no == q.gsto_no && p.lsn == s->lsn;
        if (!again) {
            next.push_back({q.store_no, q.gsto_no, s->lsn});
            continue;
        }
        reg_sys_trace("STO_NOUSED", "drop store %u of gstore %u: its record names it no more", s->store_no,
                      s->gsto_no);
        delay_drop_store(s->store_no);
        dropped++;
    }
    suspects.swap(next);
    return dropped;
}
