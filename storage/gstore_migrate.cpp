// Migration of global stores: the active master moves copies between
// storage nodes so that each holds copies, and major copies, in proportion
// to its store weight (the whole-cluster pass, task type 15, queued by the
// maintenance thread when enable_store_migrate is on or by
// BLDIN_MIGRATE_STORAGE), or within one storage zone, optionally emptying
// one of its nodes (the zone pass, from the zone task). Single copies move
// with migrate_gstore (also LM_ADMIN.MIGRATE_STORE).
//
// A pass first makes its balance plan (plan_migration): each member's
// deviation from its target (weight x unit), per mille ratios, and the
// under-loaded candidates; it moves nothing when every member is within 5 %
// of its target, when no member is an alive storage node, or when there is
// no store at all. Then it visits every record of the groups this node
// masters under the owning object's cluster lock (S, 500 ms) and the
// group's local lock (X, 200 ms), as the repair pass does; a refused lock
// skips the record. The accumulators spread the moves: a member r per mille
// above its target gives away about r of every 1000 copies. Only a move
// that happened changes the balance figures (a failed copy leaves them).
//
// Invariants: (1) b_migrating is set from queueing until the pass's task
// ends; (2) a record is changed only on a private copy under both locks and
// saved, mirrored and told like every master change; (3) the first 200
// records of each group (the system's own) never move.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "storage/gstore_migrate.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "catalog/zone.h"  // ZoneNode, a plain record
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/sys_vars.h"
#include "storage/gstore_pass.h"
#include "storage/store_int.h"
#include "storage/store_remote.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

volatile uint8_t b_migrating;

// ---- the balance plan ----

bool plan_migration(MigPlan& p, const MigMember* m, int32_t n, int32_t share, int32_t groups) {
    p.ncand = 0;
    int64_t sto_sum = 0, maj_sum = 0, w_sum = 0;
    int32_t counted = 0;
    for (int32_t i = 0; i < n; i++) {
        if (!m[i].storage || m[i].node < 1 || m[i].node > p.nodes) continue;
        counted++;
        sto_sum += m[i].stores;
        maj_sum += m[i].majors;
        if (!m[i].emptying) w_sum += m[i].weight > 0 ? m[i].weight : 0;
    }
    // No storage node, no weight or no store: nothing to balance.
    if (!counted || w_sum <= 0 || sto_sum <= 0) return false;
    int64_t sto_unit = sto_sum / w_sum, maj_unit = maj_sum / w_sum;
    bool needed = false;
    for (int32_t i = 0; i < n; i++) {
        if (m[i].node < 1 || m[i].node > p.nodes) continue;
        MigBalance& b = p.bal[m[i].node - 1];
        b = MigBalance{};
        if (!m[i].storage) continue;
        int64_t w = m[i].weight > 0 ? m[i].weight : 0;
        int64_t sd, md;
        if (m[i].emptying) {
            sd = m[i].stores;
            md = m[i].majors;
            needed = true;
        } else {
            sd = m[i].stores - w * sto_unit;
            md = m[i].majors - w * maj_unit;
            if (w * sto_unit < 20 * (sd < 0 ? -sd : sd) || w * maj_unit < 20 * (md < 0 ? -md : md)) needed = true;
        }
        b.sto_dev = (int32_t)sd;
        b.maj_dev = (int32_t)md;
        b.sto_ratio = m[i].stores > 0 ? (int32_t)((double)sd / m[i].stores * 1000.0) : 0;
        b.maj_ratio = m[i].majors > 0 ? (int32_t)((double)md / m[i].majors * 1000.0) : 0;
    }
    if (!needed) return false;
    srand((unsigned)time(nullptr));
    for (int32_t i = 0; i < n; i++) {
        if (!m[i].storage || m[i].node < 1 || m[i].node > p.nodes) continue;
        MigBalance& b = p.bal[m[i].node - 1];
        if (groups > 0) {
            b.sto_dev = (int32_t)((int64_t)b.sto_dev * share / groups);
            b.maj_dev = (int32_t)((int64_t)b.maj_dev * share / groups);
        }
        if (b.sto_dev < 0 || b.maj_dev < 0) {
            if (p.ncand < MIG_CAND_MAX) p.cand[p.ncand++] = m[i].node;
        } else if (b.sto_dev || b.maj_dev) {
            b.sto_acc = b.maj_acc = rand() % 1000;
        }
    }
    return true;
}

bool mig_take_move(MigBalance& b, bool major) {
    if (major) {
        b.maj_acc += b.maj_ratio;
        b.sto_acc += b.sto_ratio;
        if (b.maj_acc < 1000) return false;
        b.maj_acc -= 1000;
        if (b.sto_acc >= 1000) b.sto_acc -= 1000;
        return true;
    }
    b.sto_acc += b.sto_ratio;
    if (b.sto_acc < 1000) return false;
    b.sto_acc -= 1000;
    return true;
}

uint16_t mig_pick_target(MigPlan& p, const GStore& r, bool major) {
    for (int32_t k = 0; k < p.ncand; k++) {
        int32_t at = (p.start + k) % p.ncand;
        uint16_t node = p.cand[at];
        bool holds = false;
        for (int s = 0; s < 3; s++)
            if (r.node_ids[s] == node) holds = true;
        const MigBalance& b = p.bal[node - 1];
        if (holds || (major ? b.maj_dev : b.sto_dev) >= 0) continue;
        p.start = at + 1;
        return node;
    }
    return 0;
}

void mig_note_moved(MigPlan& p, uint16_t src, uint16_t targ, bool major) {
    MigBalance& s = p.bal[src - 1];
    MigBalance& t = p.bal[targ - 1];
    s.sto_dev--;
    t.sto_dev++;
    if (major) {
        s.maj_dev--;
        t.maj_dev++;
    }
}

// ---- one copy ----

namespace {

bool bit_set(uint64_t mask, int node) { return node >= 1 && node <= 64 && (mask >> (node - 1) & 1); }

void drop_dup_on(uint16_t node, uint32_t gsto_no) {
    if (node == my_node_id) {
        sys_drop_dup_store(gsto_no);
        return;
    }
    need_remote(rfc_drop_dup_store);
    rfc_drop_dup_store(node, gsto_no);
}

int major_slot(const GStore& g) {
    if (gs_state(g, 0) == COPY_MAJOR) return 0;
    if (gs_state(g, 1) == COPY_MAJOR) return 1;
    return 2;
}

}  // namespace

int32_t migrate_gstore(GStore& g, int32_t copy, int32_t node) {
    if (copy < 0 || copy > 2) return MIG_REFUSED;
    // Only the group's active master changes its records.
    if (grp_active_master(gsto_group(g.gsto_no, master_grp_num > 0 ? master_grp_num : 1)) != my_node_id)
        lm_raise(3, ERR_NO_SUPPORT);
    int src = major_slot(g);
    uint16_t src_node = g.node_ids[src];
    uint32_t src_sto = g.store_nos[src];
    uint16_t old_node = g.node_ids[copy];
    uint32_t old_sto = g.store_nos[copy];
    if (!src_node || !node_alive(src_node) || node < 1 || !node_alive(node)) return MIG_REFUSED;
    if (src_node != my_node_id) need_remote(rfc_replicate_store);
    if (partner_call()) {
        need_remote(rfc_reg_modify_gstore);
        need_remote(rfc_rereg_modify_gstore);
        need_remote(rfc_unreg_sys_oper);
    }
    g.lsn++;
    int32_t op = partner_call() ? rfc_reg_modify_gstore(g) : 0;
    bool sent = false;
    uint32_t res = 0;
    try {
        res = src_node == my_node_id ? replicate_store(src_sto, (uint16_t)node, 0, sent)
                                     : rfc_replicate_store(src_node, src_sto, (uint16_t)node, 0, sent);
    } catch (LMEx1&) {
        FreeAllRs(curr_thd());
        res = 0;
    }
    if (!res) {
        if (op) rfc_unreg_sys_oper(op);
        return MIG_FAILED;
    }
    reg_sys_trace("MIGRATE_STORE", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
                  (int)g.gsto_no, (int)old_node, (int)old_sto, node, (int)res);
    if (g_debug_print)
        debug_printf("migrate_gstore", "Migrate store gsto=%d src_nid=%d src_sto=%d targ_nid=%d targ_sto=%d",
                     (int)g.gsto_no, (int)old_node, (int)old_sto, node, (int)res);
    if (bit_set(g.dup_mask, old_node)) {
        drop_dup_on(old_node, g.gsto_no);
        g.dup_mask &= ~(1ull << (old_node - 1));
    }
    if (src_node == old_node && bit_set(g.dup_mask, node)) {
        drop_dup_on((uint16_t)node, g.gsto_no);
        g.dup_mask &= ~(1ull << (node - 1));
    }
    g.node_ids[copy] = (uint16_t)node;
    g.store_nos[copy] = res;
    if (op) rfc_rereg_modify_gstore(op, g);
    sys_set_mirror_info(g);
    sys_save_gstore(g, true);
    if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(g);
    if (rnt_alter_gstore) rnt_alter_gstore(g);
    if (op) rfc_unreg_sys_oper(op);
    // The old store goes on its node's delayed-drop list; a failure there
    // leaves it to that node's own clean-up.
    try {
        if (old_node == my_node_id)
            delay_drop_store(old_sto);
        else if (old_node && node_alive(old_node) && rfc_delay_drop_store)
            rfc_delay_drop_store(old_node, old_sto);
    } catch (LMEx1&) {
        FreeAllRs(curr_thd());
    }
    return MIG_MOVED;
}

// ---- the passes ----

namespace {

// The stop checks between records; false ends the pass.
bool may_go_on(bool whole) {
    if (store_maint_ctl) return false;
    Thd* t = curr_thd();
    if (t && t->curr_trans) free_trans_locks(t->curr_trans);
    if (whole && !enable_store_migrate) return false;
    return space_error_msg_num <= 0;
}

void throttle() {
    if (store_maint_span > 0) usleep((useconds_t)store_maint_span * 1000);
}

// Visits every record of the groups this node masters, past the first 200
// of each group; false when a stop check ended the visit.
template <class F>
bool each_record(bool whole, F fn) {
    for (int32_t g = 1; g <= master_grp_num; g++) {
        if (!gstore_masters_group(g)) continue;
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++) {
            if (!gstore_page_exists(g, (uint32_t)p << 16)) continue;
            for (int32_t i = 0; i < 65536; i++) {
                if (!may_go_on(whole)) return false;
                GStore r = gstore_read_record(g, p * 65536 + i);
                if (!r.gsto_no || (r.gsto_no - 1) / (uint32_t)master_grp_num < 200) continue;
                gstore_under_locks(
                    g, p * 65536 + i,
                    [](GStore& rec, void* arg) {
                        (*(F*)arg)(rec);
                        return true;
                    },
                    &fn);
            }
        }
    }
    return true;
}

void record_moves(MigPlan& plan, GStore& r) {
    int n = gs_copy_num(r);
    for (int s = 0; s < n; s++) {
        uint16_t node = r.node_ids[s];
        int st = gs_state(r, s);
        if (!node || st == COPY_INVALID || node > clu_node_num || node > plan.nodes) continue;
        bool major = st == COPY_MAJOR;
        if (!mig_take_move(plan.bal[node - 1], major)) continue;
        uint16_t targ = mig_pick_target(plan, r, major);
        if (!targ) continue;
        if (migrate_gstore(r, s, targ) != MIG_MOVED) continue;
        mig_note_moved(plan, node, targ, major);
        throttle();
    }
}

// The copies left on the node being emptied leave their records.
void remove_copies(GStore& r, uint16_t node) {
    int n = gs_copy_num(r);
    for (int s = 0; s < n; s++) {
        if (r.node_ids[s] != node || gs_state(r, s) == COPY_INVALID) continue;
        if (partner_call()) {
            need_remote(rfc_reg_modify_gstore);
            need_remote(rfc_rereg_modify_gstore);
            need_remote(rfc_unreg_sys_oper);
        }
        uint32_t old_sto = r.store_nos[s];
        r.lsn++;
        int32_t op = partner_call() ? rfc_reg_modify_gstore(r) : 0;
        if (bit_set(r.dup_mask, node)) {
            drop_dup_on(node, r.gsto_no);
            r.dup_mask &= ~(1ull << (node - 1));
        }
        r.node_ids[s] = 0;
        if (op) rfc_rereg_modify_gstore(op, r);
        sys_set_mirror_info(r);
        sys_save_gstore(r, true);
        if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(r);
        if (rnt_alter_gstore) rnt_alter_gstore(r);
        if (op) rfc_unreg_sys_oper(op);
        try {
            if (node == my_node_id)
                delay_drop_store(old_sto);
            else if (node_alive(node) && rfc_delay_drop_store)
                rfc_delay_drop_store(node, old_sto);
        } catch (LMEx1&) {
            FreeAllRs(curr_thd());
        }
        throttle();
    }
}

int32_t group_share() {
    int32_t share = 0;
    for (int32_t g = 1; g <= master_grp_num; g++)
        if (gstore_masters_group(g)) share++;
    return share;
}

MigMember member_of(uint16_t node, bool emptying) {
    MigMember m{};
    m.node = node;
    if (node < 1 || node > max_node_num || !clu_nodes) return m;
    const CluNode& c = clu_nodes[node - 1];
    m.storage = c.node_id == node && (c.roles & CLU_ROLE_STORE) && (node == my_node_id || c.state == NODE_ALIVE);
    m.weight = c.store_weight;
    m.stores = c.store_num;
    m.majors = c.major_num;
    m.emptying = emptying;
    return m;
}

void run_pass(MigMember* m, int32_t n, bool whole, uint16_t empty) {
    MigPlan plan{};
    int32_t cap = max_node_num > 0 ? max_node_num : 1;
    plan.bal = (MigBalance*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(MigBalance) * (size_t)cap));
    plan.nodes = cap;
    if (get_nodes_load) get_nodes_load();
    for (int32_t i = 0; i < n; i++) m[i] = member_of(m[i].node, m[i].emptying);
    if (plan_migration(plan, m, n, group_share(), master_grp_num)) {
        if (whole) reg_sys_event("MIGRATE", "SYSTEM", "", "Migrate store begin,detail infomation see TRACE.LOG.");
        bool done = each_record(whole, [&](GStore& r) { record_moves(plan, r); });
        if (whole) reg_sys_event("MIGRATE", "SYSTEM", "", "Migrate store end");
        if (!done) return;
    }
    if (empty) each_record(false, [&](GStore& r) { remove_copies(r, empty); });
}

}  // namespace

void migrate_gstores() {
    int32_t n = clu_node_num > 0 ? clu_node_num : 0;
    if (n < 1) return;
    MigMember* m = (MigMember*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(MigMember) * (size_t)n));
    for (int32_t i = 0; i < n; i++) m[i].node = (uint16_t)(i + 1);
    run_pass(m, n, true, 0);
}

void migrate_gstores(const char*, ZoneNode* nodes, uint16_t count, uint16_t target) {
    if (count <= 1 || !nodes) return;
    MigMember* m = (MigMember*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(MigMember) * count));
    for (uint16_t i = 0; i < count; i++) {
        m[i].node = nodes[i].node_id;
        m[i].emptying = nodes[i].node_id == target || nodes[i].disabled;
    }
    run_pass(m, count, false, target);
}

namespace {

void migrate_task(void*) {
    struct Clear {
        ~Clear() { b_migrating = 0; }
    } clear;
    Thd* t = curr_thd();
    try {
        migrate_gstores();
    } catch (LMEx& e) {
        reg_sys_trace("MIGRATE_STORE", "store migration ended: error %d", e.idx);
        if (t) FreeAllRs(t);
    }
    if (t && t->curr_trans) free_trans_locks(t->curr_trans);
}

}  // namespace

bool queue_store_migration() {
    if (b_migrating) return false;
    b_migrating = 1;
    if (add_task(TASK_MIGRATE, nullptr, 1, 0) < 0) {
        b_migrating = 0;
        return false;
    }
    return true;
}

void init_migrate_task() { set_task_handler(TASK_MIGRATE, migrate_task); }
